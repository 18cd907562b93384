// The binary fractions of 2/pi and of pi/2 - 1 that the correctly rounded
// sine and cosine need (rotate/exact_trig.cpp says how many bits, and why).
// Word j holds the bits 64j+1 to 64j+64 after the binary point, the most
// significant first. Made by tests/print_trig_tables.cpp from MPFR; a test
// recomputes every word.
#pragma once

#include <cstdint>

namespace veerix {

inline constexpr int kTwoOverPiWordCount = 48;
inline constexpr int kHalfPiMinusOneWordCount = 24;

// clang-format off
inline constexpr std::uint64_t kTwoOverPiWords[48] = {
    0xa2f9836e4e441529u, 0xfc2757d1f534ddc0u, 0xdb6295993c439041u,
    0xfe5163abdebbc561u, 0xb7246e3a424dd2e0u, 0x06492eea09d1921cu,
    0xfe1deb1cb129a73eu, 0xe88235f52ebb4484u, 0xe99c7026b45f7e41u,
    0x3991d639835339f4u, 0x9c845f8bbdf9283bu, 0x1ff897ffde05980fu,
    0xef2f118b5a0a6d1fu, 0x6d367ecf27cb09b7u, 0x4f463f669e5fea2du,
    0x7527bac7ebe5f17bu, 0x3d0739f78a5292eau, 0x6bfb5fb11f8d5d08u,
    0x56033046fc7b6babu, 0xf0cfbc209af4361du, 0xa9e391615ee61b08u,
    0x6599855f14a06840u, 0x8dffd8804d732731u, 0x06061556ca73a8c9u,
    0x60e27bc08c6b47c4u, 0x19c367cddce8092au, 0x8359c4768b961ca6u,
    0xddaf44d15719053eu, 0xa5ff07053f7e33e8u, 0x32c2de4f98327dbbu,
    0xc33d26ef6b1e5ef8u, 0x9f3a1f35caf27f1du, 0x87f121907c7c246au,
    0xfa6ed5772d30433bu, 0x15c614b59d19c3c2u, 0xc4ad414d2c5d000cu,
    0x467d862d71e39ac6u, 0x9b0062337cd2b497u, 0xa7b4d55537f63ed7u,
    0x1810a3fc764d2a9du, 0x64abd770f87c6357u, 0xb07ae715175649c0u,
    0xd9d63b3884a7cb23u, 0x24778ad623545ab9u, 0x1f001b0af1dfce19u,
    0xff319f6a1e666157u, 0x9947fbacd87f7eb7u, 0x652289e83260bfe6u,
};
inline constexpr std::uint64_t kHalfPiMinusOneWords[24] = {
    0x921fb54442d18469u, 0x898cc51701b839a2u, 0x52049c1114cf98e8u,
    0x04177d4c76273644u, 0xa29410f31c6809bbu, 0xdf2a33679a748636u,
    0x605614dbe4be286eu, 0x9fc26adadaa3848bu, 0xc90b6aecc4bcfd8du,
    0xe89885d34c6fdad6u, 0x17feb96de80d6fdbu, 0xdc70d7f6b5133f4bu,
    0x5d3e4822f8963fccu, 0x9250cca3d9c8b67bu, 0x8400f97142c77e0bu,
    0x31b4906c38aba734u, 0xd22c7f51fa499ebfu, 0x06caba47b9475b2cu,
    0x38c5e6ac410aa577u, 0x3daa520ee12d2cdau, 0xce186a9c95793009u,
    0xe2e8d811943042f8u, 0x6520bc8c5c6d9c77u, 0xc73cee58301d0c07u,
};
// clang-format on

}  // namespace veerix
