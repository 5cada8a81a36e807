#ifndef VELUMO_ANALYSIS_DUPLICATESIGNATURE_H
#define VELUMO_ANALYSIS_DUPLICATESIGNATURE_H

// The signature that tells the same photograph from a different one: a
// 64-bit hash of the low frequencies of the picture's luma. Resizing,
// re-compression, conversion and a slight re-toning move few of its bits; a
// mirror image flips about half of them (the odd horizontal frequencies change
// sign), a different photograph about half.
//
// Threads: pure functions; callable from any thread.

#include <cstdint>

namespace duplicateSignature {

// Side of the luma grid the hash is computed from.
constexpr int gridSide = 32;

// The hash of a gridSide x gridSide luma grid (row by row, any linear scale):
// one bit per low DCT-II coefficient (the 8 x 8 lowest, the constant term
// replaced by the ninth horizontal one), set when the coefficient lies above
// the median of the 64. A flat grid gives 0.
uint64_t dctHash(const float *luma);

// Bits in which two hashes differ.
inline int distance(uint64_t a, uint64_t b)
{
    return __builtin_popcountll(a ^ b);
}

} // namespace duplicateSignature

#endif
