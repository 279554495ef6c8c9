// The powers of ten behind the scaled-product path, entry by entry, against
// exact integer arithmetic: 10^k = significand * 2^binaryExponent exactly
// for k >= 0, and for k < 0 the significand is 2^t / 5^k rounded to nearest
// with a top bit of 1.
#include <gtest/gtest.h>

#include "numbers.h"

namespace {

using numbers_detail::kDecimalScales;
using numbers_detail::kScaledExponentLimit;

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

TEST(DecimalScales, EveryEntryIsExactOrCorrectlyRounded) {
  Wide fivePower = 1;
  for (int k = 0; k <= kScaledExponentLimit; ++k, fivePower *= 5) {
    const uint64_t up = kDecimalScales.significand[kScaledExponentLimit + k];
    const int upExponent = kDecimalScales.binaryExponent[kScaledExponentLimit + k];
    EXPECT_EQ(up >> 63, 1u) << "10^" << k;
    // up * 2^upExponent == 5^k * 2^k: up is 5^k shifted left by k - upExponent.
    const int shift = k - upExponent;
    ASSERT_GE(shift, 0) << "10^" << k;
    EXPECT_TRUE(Wide{up} == fivePower << shift) << "10^" << k;
    if (k == 0) continue;

    const uint64_t down = kDecimalScales.significand[kScaledExponentLimit - k];
    const int downExponent = kDecimalScales.binaryExponent[kScaledExponentLimit - k];
    EXPECT_EQ(down >> 63, 1u) << "10^-" << k;
    // 10^-k = 2^-k * 5^-k, so down * 2^downExponent ~ 2^-k / 5^k, that is,
    // down ~ 2^t / 5^k with t = -k - downExponent.
    const int t = -k - downExponent;
    ASSERT_GT(t, 0) << "10^-" << k;
    ASSERT_LT(t, 128) << "10^-" << k;
    const Wide numerator = Wide{1} << t;
    const Wide quotient = numerator / fivePower;
    const Wide remainder = numerator % fivePower;
    const Wide rounded = quotient + (2 * remainder > fivePower ? 1 : 0);
    EXPECT_TRUE(Wide{down} == rounded) << "10^-" << k;
  }
}
#endif

}  // namespace
