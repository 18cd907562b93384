// A shared library that exports one function of a list and a C++ function
// that no list names, for the test exported_symbols_check_reports_a_difference.
extern "C" int veerix_probe_listed(int value)
{
    return value + 1;
}

int probeStray(int value)
{
    return value * 2;
}
