// The powers of ten behind the scaled-product path, entry by entry, against
// exact integer arithmetic: 10^k = significand * 2^binaryExponent exactly
// for k >= 0, and for k < 0 the significand is 2^t / 5^k rounded to nearest
// with a top bit of 1; and the integer parser's divisions by powers of ten.
#include <gtest/gtest.h>

#include <vector>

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

#if defined(FERROLUND_SSE2)
// The divisions that the integer parser makes by a product, at the ends of
// the range it is used on (below 2^54) and around multiples of the divisor,
// where a quotient rounded down by one too few or too many would show.
TEST(PowerOfTenDivisors, GiveTheQuotientRoundedDown) {
  using numbers_detail::kPowerOfTenDivisors;
  using numbers_detail::kPowersOfTen;
  using numbers_detail::MultiplyWide;
  const uint64_t limit = uint64_t{1} << 54;
  for (int k = 1; k < 16; ++k) {
    const uint64_t divisor = kPowersOfTen[k];
    std::vector<uint64_t> numbers = {0, 1, divisor - 1, divisor, limit - 1};
    for (uint64_t multiple :
         {limit / divisor * divisor, uint64_t{9999999999999999} / divisor * divisor, divisor * 7})
      for (uint64_t n : {multiple - 1, multiple, multiple + 1, multiple + divisor - 1})
        if (n < limit) numbers.push_back(n);
    for (uint64_t n : numbers) {
      const uint64_t quotient =
          MultiplyWide(n, kPowerOfTenDivisors.multiplier[k]).high >> kPowerOfTenDivisors.shift[k];
      EXPECT_EQ(quotient, n / divisor) << n << " / 10^" << k;
    }
  }
}
#endif

}  // namespace
