/*
 * Searches and counts over 16-bit text, each written as a plain loop of one unit at a time and,
 * for most, also as a faster loop over blocks. The fast functions hand over to their plain twins
 * when kFastPaths is off, so the pairs must keep giving equal answers. A block loop stops before
 * it would read past the text, and a tail loop finishes the last units. FindIgnoreCase builds on
 * FindChar and FindEither to find its candidates, while LoadShort fills the block marks that
 * BracketScanner's inline finds read.
 */
#include "tokens/text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zempral {

// A `from` at or past the end gives kNpos, since the loop never starts.
size_t PlainFindChar(TextView text, char16_t c, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == c) return i;
  }
  return kNpos;
}

size_t FindChar(TextView text, char16_t c, size_t from) {
  if constexpr (!kFastPaths) return PlainFindChar(text, c, from);
  const size_t n = text.size();
  const char16_t* data = text.data();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // The compare sets both bytes of an equal unit, so a match in unit 3 sets bits 6 and 7; the
    // lowest set bit, 6, halved gives 3.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, pattern)));
    // Two mask bits a unit.
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask)) / 2;
  }
#else
  // The multiplication copies c into each of the four units; c fits in 16 bits, so no copy carries
  // into the next.
  const uint64_t pattern = 0x0001000100010001ull * c;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    // A borrow from a zero unit can also flag the unit above it, so the test tells only that the
    // word holds a match, not where. The loop therefore breaks with i at the word's start, and the
    // tail loop finds the exact position.
    const uint64_t x = word ^ pattern;
    // A unit of x is zero where the text holds c.
    if (((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) != 0) break;
  }
#endif
  for (; i < n; ++i) {
    if (data[i] == c) return i;
  }
  return kNpos;
}

namespace {
constexpr bool IsBlankUnit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
}  // namespace

size_t PlainFindNotBlank(TextView text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (!IsBlankUnit(text[i])) return i;
  }
  return kNpos;
}

size_t FindNotBlank(TextView text, size_t from) {
  if constexpr (!kFastPaths) return PlainFindNotBlank(text, from);
  const size_t n = text.size();
  const char16_t* data = text.data();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi16(u' ');
  const __m128i tab = _mm_set1_epi16(u'\t');
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i lf = _mm_set1_epi16(u'\n');
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, space), _mm_cmpeq_epi16(units, tab)),
                                       _mm_or_si128(_mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf)));
    // The mask fills only the low 16 bits, so its complement has the high ones set. Without the
    // cut to 0xFFFF, a block of eight blanks would look like a hit at unit 8.
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other != 0) return i + static_cast<size_t>(std::countr_zero(other)) / 2;
  }
#endif
  // Without SSE2 this loop does the whole search, not just the tail.
  for (; i < n; ++i) {
    if (!IsBlankUnit(data[i])) return i;
  }
  return kNpos;
}

size_t PlainFindBracket(TextView text, char16_t c, size_t from, unsigned& seen) {
  seen = 0;
  for (size_t i = from; i < text.size(); ++i) {
    // The hit is tested before the marks, so it never counts in `seen`; when c is "<", bit 0
    // therefore stays clear.
    if (text[i] == c) return i;
    if (text[i] == u'<') seen |= 1;
    if (text[i] == u'\r') seen |= 2;
  }
  return kNpos;
}

size_t PlainFindTextEnd(TextView text, size_t from, unsigned& seen) {
  seen = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == u'<') return i;
    if (text[i] == u'\r') seen |= 2;
    // A CR sets bit 1 above but is itself blank, so it does not set bit 2.
    if (!IsBlankUnit(text[i])) seen |= 4;
  }
  return kNpos;
}

// `block` must be below size_, or the subtraction for n wraps; the scanner's loops check this
// before loading. Bit k of each mark stands for unit block + k.
void BracketScanner::LoadShort(size_t block, bool blank) {
  block_ = block;
  blank_held_ = blank;
  const char16_t* p = data_ + block;
  lt_ = gt_ = cr_ = blank_ = 0;
  const size_t n = std::min(kBlock, size_ - block);
  for (size_t k = 0; k < n; ++k) {
    lt_ |= static_cast<uint32_t>(p[k] == u'<') << k;
    gt_ |= static_cast<uint32_t>(p[k] == u'>') << k;
    cr_ |= static_cast<uint32_t>(p[k] == u'\r') << k;
    blank_ |= static_cast<uint32_t>(IsBlankUnit(p[k])) << k;
  }
  // Bits past the text's end count as blank, so that FindTextEnd, which looks for unset bits, does
  // not take them for text. With n = 5 this sets bits 5 to 15; with n = 16 it adds none.
  blank_ |= 0xFFFFu << n & 0xFFFFu;
}

std::pair<size_t, size_t> PlainCountChars(TextView text, char16_t a, char16_t b) {
  size_t count_a = 0, count_b = 0;
  for (const char16_t c : text) {
    count_a += c == a ? 1 : 0;
    count_b += c == b ? 1 : 0;
  }
  return {count_a, count_b};
}

std::pair<size_t, size_t> CountChars(TextView text, char16_t a, char16_t b) {
  if constexpr (!kFastPaths) return PlainCountChars(text, a, b);
  const size_t n = text.size();
  const char16_t* data = text.data();
  size_t i = 0, count_a = 0, count_b = 0;
#if defined(__SSE2__)
  const __m128i pa = _mm_set1_epi16(static_cast<short>(a));
  const __m128i pb = _mm_set1_epi16(static_cast<short>(b));
  // Eight counters of 16 bits for each: each match subtracts -1 from its
  // lane; they are added up before any of them can overflow.
  while (i + 8 <= n) {
    __m128i lanes_a = _mm_setzero_si128();
    __m128i lanes_b = _mm_setzero_si128();
    // The first bound leaves a whole number of blocks from i: with n = 20 and i = 0 it is 16, and
    // the last four units go to the tail loop.
    const size_t stop = std::min(n - (n - i) % 8, i + 8 * 0x7FFF);
    for (; i < stop; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      lanes_a = _mm_sub_epi16(lanes_a, _mm_cmpeq_epi16(units, pa));
      lanes_b = _mm_sub_epi16(lanes_b, _mm_cmpeq_epi16(units, pb));
    }
    alignas(16) uint16_t sums_a[8];
    alignas(16) uint16_t sums_b[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums_a), lanes_a);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums_b), lanes_b);
    for (int k = 0; k < 8; ++k) {
      count_a += sums_a[k];
      count_b += sums_b[k];
    }
  }
#endif
  for (; i < n; ++i) {
    count_a += data[i] == a;
    count_b += data[i] == b;
  }
  return {count_a, count_b};
}

namespace {

// First position at or after `from` holding a or b.
size_t FindEither(TextView text, char16_t a, char16_t b, size_t from) {
  const size_t n = text.size();
  const char16_t* data = text.data();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i pa = _mm_set1_epi16(static_cast<short>(a));
  const __m128i pb = _mm_set1_epi16(static_cast<short>(b));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(units, pa), _mm_cmpeq_epi16(units, pb));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask)) / 2;
  }
#endif
  for (; i < n; ++i) {
    if (data[i] == a || data[i] == b) return i;
  }
  return kNpos;
}

}  // namespace

size_t PlainFindIgnoreCase(TextView hay, TextView needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : kNpos;
  // The bound is written as a sum because hay.size() - needle.size() would wrap for a needle
  // longer than hay.
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return kNpos;
}

size_t FindIgnoreCase(TextView hay, TextView needle, size_t from) {
  if constexpr (!kFastPaths) return PlainFindIgnoreCase(hay, needle, from);
  if (needle.empty()) return from <= hay.size() ? from : kNpos;
  // Keeps the subtraction for `last` from wrapping.
  if (hay.size() < needle.size()) return kNpos;
  const char16_t first_lower = LowerAscii(needle[0]);
  // Only a letter has two forms: "k" gives "K", while "7" gives itself and needs just the
  // single-character search below.
  const char16_t first_upper =
      (first_lower >= u'a' && first_lower <= u'z') ? static_cast<char16_t>(first_lower - 32) : first_lower;
  const size_t last = hay.size() - needle.size();
  // Candidates are where the first character is, in either case.
  const TextView starts = hay.substr(0, last + 1);
  // `starts` ends at the last place where the needle still fits, so hay[i + k] stays in range.
  // With 10 units in hay and 4 in the needle, last is 6 and the highest unit read is 9.
  for (size_t i = from; i <= last; ++i) {
    i = first_lower == first_upper ? FindChar(starts, first_lower, i) : FindEither(starts, first_lower, first_upper, i);
    if (i == kNpos) return kNpos;
    // The candidate search has already matched the first character, so comparing starts at the
    // second.
    size_t k = 1;
    while (k < needle.size() && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return kNpos;
}

Text ToDecimal(int64_t value) {
  // The string holds only digits and perhaps a minus sign, all ASCII, so widening each char to one
  // unit is exact.
  std::string digits = std::to_string(value);
  return Text(digits.begin(), digits.end());
}

}  // namespace zempral
