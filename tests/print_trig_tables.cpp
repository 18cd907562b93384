// Prints the constant tables of rotate/exact_trig_tables.h from MPFR. Run
// once to make the header; a test recomputes the tables and compares.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "mpfr_support.h"
#include "rotate/exact_trig_tables.h"

namespace {

void printWords(const char* name, const std::vector<std::uint64_t>& words)
{
    std::printf("inline constexpr std::uint64_t %s[%zu] = {\n", name, words.size());
    for (std::size_t j = 0; j < words.size(); ++j) {
        std::printf("%s0x%016" PRIx64 "u,%s", j % 3 == 0 ? "    " : " ", words[j], j % 3 == 2 ? "\n" : "");
    }
    std::printf("%s};\n", words.size() % 3 == 0 ? "" : "\n");
}

}  // namespace

int main()
{
    printWords("kTwoOverPiWords", veerix::testing::twoOverPiWords(veerix::kTwoOverPiWordCount));
    printWords("kHalfPiMinusOneWords", veerix::testing::halfPiMinusOneWords(veerix::kHalfPiMinusOneWordCount));
    return 0;
}
