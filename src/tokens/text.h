// The engine's text type and the small character helpers the whole engine
// shares.
//
// Text is one 16-bit unit per character (see app/codec.h). Case folding here
// folds ASCII letters only: every other character, full-width letters
// included, equals only itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokens/fast_paths.h"

namespace zempral {

using Text = std::u16string;
using TextView = std::u16string_view;

constexpr size_t kNpos = TextView::npos;

constexpr char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

inline Text ToLower(TextView text) {
  Text out(text);
  for (char16_t& c : out) c = LowerAscii(c);
  return out;
}

inline bool Contains(TextView hay, TextView needle) { return hay.find(needle) != kNpos; }

inline bool StartsWith(TextView text, TextView prefix) { return text.substr(0, prefix.size()) == prefix; }

// `text` lower-cased equals `lower` exactly (`lower` must be lower case).
inline bool EqualsLower(TextView text, TextView lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (LowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

inline bool StartsWithLower(TextView text, TextView lower) {
  return text.size() >= lower.size() && EqualsLower(text.substr(0, lower.size()), lower);
}

// The searches below read many units at once; each has a plain twin
// beside it that reads one unit at a time and gives the same answers, and
// that it takes when the fast paths are off.

// First position of `c` at or after `from` (kNpos when none), searched
// eight units at a time.
size_t FindChar(TextView text, char16_t c, size_t from = 0);
size_t PlainFindChar(TextView text, char16_t c, size_t from = 0);

// First position at or after `from` of a unit that is not a space, tab,
// CR or LF (kNpos when none), searched eight units at a time.
size_t FindNotBlank(TextView text, size_t from = 0);
size_t PlainFindNotBlank(TextView text, size_t from = 0);

// The first position at or after `from` that holds c ("<" or ">"), or
// kNpos. `seen` gets bit 0 when a "<" lies in [from, that position), and
// bit 1 when a CR does (up to the end when there is no c). The plain twin
// of BracketScanner::Find.
size_t PlainFindBracket(TextView text, char16_t c, size_t from, unsigned& seen);
// The first "<" at or after `from`, or kNpos, for a text that starts at
// `from`: `seen` gets bit 1 when a CR lies in [from, that position) (up to
// the end when there is none), and bit 2 when a unit other than a space,
// tab, CR or LF does. The plain twin of BracketScanner::FindTextEnd.
size_t PlainFindTextEnd(TextView text, size_t from, unsigned& seen);
// Finds "<" and ">" in a text from left to right, sixteen units at a time:
// the marks of a block are worked out once, however many finds fall in it.
class BracketScanner {
 public:
  explicit BracketScanner(TextView text) : data_(text.data()), size_(text.size()) {}

  // PlainFindBracket over the scanner's text.
  size_t Find(char16_t c, size_t from, unsigned& seen) {
    if constexpr (!kFastPaths) return PlainFindBracket(TextView(data_, size_), c, from, seen);
    seen = 0;
    size_t block = from & ~(kBlock - 1);
    uint32_t from_here = ~uint32_t{0} << (from - block);
    while (block < size_) {
      if (block != block_) Load(block);
      const uint32_t hits = (c == u'<' ? lt_ : gt_) & from_here;
      // The units passed over: up to the first hit, or the whole block.
      const uint32_t passed = (hits != 0 ? (hits & (0u - hits)) - 1 : 0xFFFFu) & from_here;
      seen |= ((lt_ & passed) != 0 ? 1u : 0u) | ((cr_ & passed) != 0 ? 2u : 0u);
      if (hits != 0) return block + static_cast<size_t>(std::countr_zero(hits));
      block += kBlock;
      from_here = ~uint32_t{0};
    }
    return kNpos;
  }

  // PlainFindTextEnd over the scanner's text. Blank units are marked only
  // while the text has shown none other: most texts are told not blank by
  // their first unit.
  size_t FindTextEnd(size_t from, unsigned& seen) {
    if constexpr (!kFastPaths) return PlainFindTextEnd(TextView(data_, size_), from, seen);
    seen = 0;
    if (from >= size_) return kNpos;
    if (data_[from] == u'<') return from;
    bool blank = IsBlankUnit(data_[from]);
    if (!blank) seen = 4;
    size_t block = from & ~(kBlock - 1);
    uint32_t from_here = ~uint32_t{0} << (from - block);
    while (block < size_) {
      if (block != block_ || (blank && !blank_held_)) Load(block, blank);
      const uint32_t hits = lt_ & from_here;
      const uint32_t passed = (hits != 0 ? (hits & (0u - hits)) - 1 : 0xFFFFu) & from_here;
      if ((cr_ & passed) != 0) seen |= 2;
      if (blank && (~blank_ & passed) != 0) {
        seen |= 4;
        blank = false;
      }
      if (hits != 0) return block + static_cast<size_t>(std::countr_zero(hits));
      block += kBlock;
      from_here = ~uint32_t{0};
    }
    return kNpos;
  }

 private:
  static constexpr size_t kBlock = 16;
  static constexpr bool IsBlankUnit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
  // Works out the marks of a block, its blank units too when `blank`.
  void Load(size_t block, bool blank = false) {
#if defined(__SSE2__)
    if (size_ - block >= kBlock) {
      block_ = block;
      blank_held_ = blank;
      const char16_t* p = data_ + block;
      // The sixteen units packed into bytes: a unit above 255 becomes 255
      // and one of 0x8000 or more 0, so that a byte equals an ASCII
      // character exactly where its unit does.
      const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
      const auto equal = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
      const auto marks = [](__m128i hits) { return static_cast<uint32_t>(_mm_movemask_epi8(hits)); };
      const __m128i cr = equal('\r');
      lt_ = marks(equal('<'));
      gt_ = marks(equal('>'));
      cr_ = marks(cr);
      if (blank) blank_ = marks(_mm_or_si128(_mm_or_si128(equal(' '), equal('\t')), _mm_or_si128(equal('\n'), cr)));
      return;
    }
#endif
    LoadShort(block, blank);
  }
  // The same for the last block, and for every block without SSE2.
  void LoadShort(size_t block, bool blank);

  const char16_t* data_;
  size_t size_;
  size_t block_ = kNpos;  // the block whose marks are held
  uint32_t lt_ = 0, gt_ = 0, cr_ = 0;
  // The blank units of that block (and the bits past the text's end),
  // when held.
  uint32_t blank_ = 0;
  bool blank_held_ = false;
};
// How many times a and b occur in text, in one reading, eight units at a
// time.
std::pair<size_t, size_t> CountChars(TextView text, char16_t a, char16_t b);
std::pair<size_t, size_t> PlainCountChars(TextView text, char16_t a, char16_t b);

// First position at or after `from` where `needle` matches ignoring ASCII
// case (`from` itself for an empty needle, when at most hay's size), kNpos
// when there is none. The candidates are found by a search for the
// needle's first character in either case, eight units at a time.
size_t FindIgnoreCase(TextView hay, TextView needle, size_t from = 0);
size_t PlainFindIgnoreCase(TextView hay, TextView needle, size_t from = 0);

inline bool ContainsIgnoreCase(TextView hay, TextView needle) {
  // Most tokens are shorter than what is looked for in them.
  if (hay.size() < needle.size()) return needle.empty();
  return FindIgnoreCase(hay, needle) != kNpos;
}

// The text without leading and trailing space characters (spaces only:
// tabs, CR and LF stay).
inline TextView TrimSpaces(TextView text) {
  const size_t begin = text.find_first_not_of(u' ');
  if (begin == kNpos) return {};
  return text.substr(begin, text.find_last_not_of(u' ') - begin + 1);
}

// Decimal digits of a signed number.
Text ToDecimal(int64_t value);

}  // namespace zempral
