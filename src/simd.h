// The few byte-parallel operations that the field cutter and the number
// parsers use, on 16 bytes at a time: SSE2 on x86-64, NEON on 64-bit ARM, and
// everywhere else two 64-bit words (SWAR). Each form gives the same bits for
// the same bytes, so the code above it has one path; only the digit
// conversions SixteenLanesValue, SixteenNibblesScaled and
// SixteenDigitsOrZeros are SSE2 alone, and their callers keep a word path.
// Lane k is byte k of memory on every machine, big-endian ones included.
//
// FERROLUND_PORTABLE compiles out both vector forms (and the 128-bit integer
// products of numbers.h), to build and measure what a processor without them
// runs.
#ifndef FERROLUND_SIMD_H
#define FERROLUND_SIMD_H

#include <cstdint>
#include <cstring>

#if !defined(FERROLUND_PORTABLE) && defined(__SSE2__)
#define FERROLUND_SSE2 1
#include <emmintrin.h>
#elif !defined(FERROLUND_PORTABLE) && defined(__ARM_NEON) && defined(__aarch64__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define FERROLUND_NEON 1
#include <arm_neon.h>
#endif

#if !defined(FERROLUND_PORTABLE) && defined(__SIZEOF_INT128__)
#define FERROLUND_INT128 1
#endif

// For the parsers and the marking that run once per field or word: as
// calls (the compiler's choice for the longer ones) they cost a tenth or
// more of a read.
#if defined(__GNUC__)
#define FERROLUND_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define FERROLUND_ALWAYS_INLINE inline
#endif

namespace simd {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Eight bytes from p as a number whose lowest byte is the first, on every
// machine.
inline uint64_t LoadLittleWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return kLittleEndian ? word : __builtin_bswap64(word);
}

inline void StoreLittleWord(char* p, uint64_t word) {
  if (!kLittleEndian) word = __builtin_bswap64(word);
  std::memcpy(p, &word, sizeof word);
}

#if defined(FERROLUND_SSE2)

// Sixteen bytes, and a mask over them (whole lanes of ones).
using Bytes = __m128i;
using Mask = __m128i;

inline Bytes Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(char* p, Bytes bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes); }
inline Mask Equal(Bytes bytes, char ch) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(ch)); }
// '0'..'9' moved to the ten lowest signed byte values.
inline Mask Digits(Bytes bytes) {
  const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + 10)));
}
inline Bytes WithBits(Bytes bytes, char bits) { return _mm_or_si128(bytes, _mm_set1_epi8(bits)); }
inline Mask Either(Mask a, Mask b) { return _mm_or_si128(a, b); }
inline Bytes Cleared(Bytes bytes, Mask where) { return _mm_andnot_si128(where, bytes); }
// Bit k set when lane k is in the mask.
inline uint32_t Bits(Mask mask) { return static_cast<uint32_t>(_mm_movemask_epi8(mask)); }

#elif defined(FERROLUND_NEON)

using Bytes = uint8x16_t;
using Mask = uint8x16_t;

inline Bytes Load(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }
inline void Store(char* p, Bytes bytes) { vst1q_u8(reinterpret_cast<uint8_t*>(p), bytes); }
inline Mask Equal(Bytes bytes, char ch) {
  return vceqq_u8(bytes, vdupq_n_u8(static_cast<uint8_t>(ch)));
}
inline Mask Digits(Bytes bytes) {
  return vcltq_u8(vsubq_u8(bytes, vdupq_n_u8('0')), vdupq_n_u8(10));
}
inline Bytes WithBits(Bytes bytes, char bits) {
  return vorrq_u8(bytes, vdupq_n_u8(static_cast<uint8_t>(bits)));
}
inline Mask Either(Mask a, Mask b) { return vorrq_u8(a, b); }
inline Bytes Cleared(Bytes bytes, Mask where) { return vbicq_u8(bytes, where); }
// Each lane keeps its own bit, and the two halves are summed across.
inline uint32_t Bits(Mask mask) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weighted = vandq_u8(mask, weights);
  return vaddv_u8(vget_low_u8(weighted)) | (uint32_t{vaddv_u8(vget_high_u8(weighted))} << 8);
}

#else

// Two words, lanes 0 to 7 in low; a mask has the top bit of each lane.
struct Bytes {
  uint64_t low, high;
};
using Mask = Bytes;

namespace swar {
constexpr uint64_t kEach = 0x0101010101010101ULL;
constexpr uint64_t kTops = 0x8080808080808080ULL;
// The top bit of each lane that is zero; exact, as no sum carries into the
// next lane.
inline uint64_t ZeroLanes(uint64_t word) {
  const uint64_t lows = kEach * 0x7F;
  return ~(((word & lows) + lows) | word) & kTops;
}
// The same in three operations for the lowest zero lane only: a borrow out
// of it may mark lanes above it too.
inline uint64_t LowestZeroLane(uint64_t word) { return (word - kEach) & ~word & kTops; }
// Whether some lane is below limit (at most 0x80), in three operations.
inline bool AnyLaneBelow(uint64_t word, unsigned char limit) {
  return ((word - kEach * limit) & ~word & kTops) != 0;
}
inline uint64_t DigitLanes(uint64_t word) {
  const uint64_t low = word & (kEach * 0x7F);
  const uint64_t atLeastZero = low + kEach * (0x80 - '0');
  const uint64_t aboveNine = low + kEach * (0x80 - '9' - 1);
  return atLeastZero & ~aboveNine & ~word & kTops;
}
// The top bits of the eight lanes gathered into bits 0 to 7.
inline uint32_t Gather(uint64_t tops) {
  return static_cast<uint32_t>(((tops >> 7) * 0x0102040810204080ULL) >> 56);
}
// Every bit of a masked lane.
inline uint64_t Spread(uint64_t tops) { return tops | (tops - (tops >> 7)); }
}  // namespace swar

inline Bytes Load(const char* p) { return {LoadLittleWord(p), LoadLittleWord(p + 8)}; }
inline void Store(char* p, Bytes bytes) {
  StoreLittleWord(p, bytes.low);
  StoreLittleWord(p + 8, bytes.high);
}
inline Mask Equal(Bytes bytes, char ch) {
  const uint64_t each = swar::kEach * static_cast<unsigned char>(ch);
  return {swar::ZeroLanes(bytes.low ^ each), swar::ZeroLanes(bytes.high ^ each)};
}
inline Mask Digits(Bytes bytes) {
  return {swar::DigitLanes(bytes.low), swar::DigitLanes(bytes.high)};
}
inline Bytes WithBits(Bytes bytes, char bits) {
  const uint64_t each = swar::kEach * static_cast<unsigned char>(bits);
  return {bytes.low | each, bytes.high | each};
}
inline Mask Either(Mask a, Mask b) { return {a.low | b.low, a.high | b.high}; }
inline Bytes Cleared(Bytes bytes, Mask where) {
  return {bytes.low & ~swar::Spread(where.low), bytes.high & ~swar::Spread(where.high)};
}
inline uint32_t Bits(Mask mask) { return swar::Gather(mask.low) | (swar::Gather(mask.high) << 8); }

#endif

// The same for 32 bytes read from p: bit k for byte k.
inline uint64_t Bits(Mask first, Mask second) {
  return uint64_t{Bits(first)} | (uint64_t{Bits(second)} << 16);
}

// Where the block reader cuts: the 16 bytes at p with their commas and line
// feeds turned into NULs, and which of them were line feeds and which NULs
// before.
struct Cuts {
  uint32_t stops, nuls;  // stops: the line feeds, or a CSV-mode marking's stops
};

#if defined(FERROLUND_SSE2) || defined(FERROLUND_NEON)

// p is aligned to 16 bytes. The plain marking cuts at commas and stops at
// line feeds; the CSV-mode one cuts at its delimiter and also stops at
// carriage returns and double quotes, the bytes at which a record may end or
// a quoted field begin.
template <bool kCsv>
inline Cuts MarkCutsWith(char* p, char delimiter) {
#if defined(FERROLUND_SSE2)
  const Bytes bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
#else
  const Bytes bytes = Load(p);
#endif
  const Mask lineFeeds = Equal(bytes, '\n');
  const Bytes marked = Cleared(bytes, Either(lineFeeds, Equal(bytes, delimiter)));
#if defined(FERROLUND_SSE2)
  _mm_store_si128(reinterpret_cast<__m128i*>(p), marked);
#else
  Store(p, marked);
#endif
  const Mask stops =
      kCsv ? Either(lineFeeds, Either(Equal(bytes, '\r'), Equal(bytes, '"'))) : lineFeeds;
  return {Bits(stops), Bits(Equal(bytes, '\0'))};
}

// The first NUL at or after p, 32 bytes at a time.
FERROLUND_ALWAYS_INLINE char* FindNul(char* p) {
  for (;; p += 32) {
    const uint64_t nuls = Bits(Equal(Load(p), '\0'), Equal(Load(p + 16), '\0'));
    if (nuls != 0) return p + __builtin_ctzll(nuls);
  }
}

// How many ASCII digits the 16 bytes at p start with.
inline int LeadingDigitsIn16(const char* p) {
  // Bits 16 and up stand for non-digits, so that the count ends at 16.
  return __builtin_ctz(~Bits(Digits(Load(p))));
}

#if defined(FERROLUND_SSE2)
// Sixteen lanes of values 0 to 15 as the digits of one number, the first
// lane the most significant: the pairs, the quads and the eights combined by
// multiply-adds.
inline uint64_t SixteenLanesValue(Bytes lanes) {
  // Little-endian 16-bit lanes hold lane 2k low and 2k + 1 high.
  const __m128i pairs =
      _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                    _mm_srli_epi16(lanes, 8));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(100 | (1 << 16)));
  const __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(10000 | (1 << 16)));
  uint64_t both;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&both), eights);
  return (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
}

// The low nibbles of the first count (0 to 16) of the 16 bytes at p, digits
// for digit bytes, taken as one number of sixteen digits whose last
// 16 - count are zeros, with no branch on count.
inline uint64_t SixteenNibblesScaled(const char* p, int count) {
  // count lanes of 0x0F from kLanes + 16 - count, then zeros
  alignas(16) static constexpr unsigned char kLanes[32] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                                           0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                                           0x0F, 0x0F, 0x0F, 0x0F};
  return SixteenLanesValue(
      _mm_and_si128(Load(p), Load(reinterpret_cast<const char*>(kLanes) + 16 - count)));
}

// The 16 bytes at p as sixteen digits, a byte that is no digit as a zero.
inline uint64_t SixteenDigitsOrZeros(const char* p) {
  const Bytes bytes = Load(p);
  return SixteenLanesValue(_mm_and_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), Digits(bytes)));
}
#endif

#else

template <bool kCsv>
FERROLUND_ALWAYS_INLINE Cuts MarkCutsInWord(char* p, char delimiter) {
  const uint64_t word = LoadLittleWord(p);
  const uint64_t delimiters =
      swar::ZeroLanes(word ^ (swar::kEach * static_cast<unsigned char>(delimiter)));
  // A word without a byte up to the double quote (0x22; the line feed in the
  // plain marking) holds no stop and no NUL, which one test tells: most
  // words of numbers, at a third of the operations of finding each stop.
  if (!swar::AnyLaneBelow(word, kCsv ? '"' + 1 : '\n' + 1)) {
    StoreLittleWord(p, word & ~swar::Spread(delimiters));
    return {0, 0};
  }
  const uint64_t lineFeeds = swar::ZeroLanes(word ^ (swar::kEach * '\n'));
  const uint64_t cuts = lineFeeds | delimiters;
  StoreLittleWord(p, word & ~swar::Spread(cuts));
  const uint64_t stops = kCsv ? lineFeeds | swar::ZeroLanes(word ^ (swar::kEach * '\r')) |
                                    swar::ZeroLanes(word ^ (swar::kEach * '"'))
                              : lineFeeds;
  // A quick test that can only err when a lane is zero, as the file's NULs
  // are rare.
  const bool anyNul = ((word - swar::kEach) & ~word & swar::kTops) != 0;
  return {swar::Gather(stops), anyNul ? swar::Gather(swar::ZeroLanes(word)) : 0};
}

// The plain and the CSV-mode marking, as in the vector forms; inline, or
// the CSV-mode one stays a call that makes its constants every time.
template <bool kCsv>
FERROLUND_ALWAYS_INLINE Cuts MarkCutsWith(char* p, char delimiter) {
  const Cuts low = MarkCutsInWord<kCsv>(p, delimiter);
  const Cuts high = MarkCutsInWord<kCsv>(p + 8, delimiter);
  return {low.stops | (high.stops << 8), low.nuls | (high.nuls << 8)};
}

// The same sixteen bytes at a time: as many as the vector forms would cost
// more than they save, as most fields are short. The first word's lowest
// zero lane if it has one, else the second's, chosen without a branch and
// without gathering the lanes into bits.
FERROLUND_ALWAYS_INLINE char* FindNul(char* p) {
  for (;; p += 16) {
    const uint64_t low = swar::LowestZeroLane(LoadLittleWord(p));
    const uint64_t high = swar::LowestZeroLane(LoadLittleWord(p + 8));
    if ((low | high) != 0) {
      const uint64_t lanes = low != 0 ? low : high;
      return p + (low != 0 ? 0 : 8) + (__builtin_ctzll(lanes) >> 3);
    }
  }
}

inline int LeadingDigitsIn16(const char* p) {
  const uint32_t digits = swar::Gather(swar::DigitLanes(LoadLittleWord(p))) |
                          (swar::Gather(swar::DigitLanes(LoadLittleWord(p + 8))) << 8);
  return __builtin_ctz(~digits);
}

#endif

}  // namespace simd

#endif
