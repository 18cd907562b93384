// One fused multiply-add on purpose, so that the disassembly check is shown
// to recognise the target's fused instructions. Never linked into anything.
double fusedMultiplyAdd(double a, double b, double c)
{
    return __builtin_fma(a, b, c);
}

float fusedMultiplySubtract(float a, float b, float c)
{
    return __builtin_fmaf(a, b, -c);
}
