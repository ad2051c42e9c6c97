// The engine's text type and the small character helpers every part shares.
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

// The first position at or after `from` that holds c ("<" or ">"), or
// kNpos. `seen` gets bit 0 when a "<" lies in [from, that position), and
// bit 1 when a CR does (up to the end when there is no c). The plain twin
// of BracketScanner::Find.
size_t PlainFindBracket(TextView text, char16_t c, size_t from, unsigned& seen);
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

 private:
  static constexpr size_t kBlock = 16;
  void Load(size_t block);

  const char16_t* data_;
  size_t size_;
  size_t block_ = kNpos;  // the block whose marks are held
  uint32_t lt_ = 0, gt_ = 0, cr_ = 0;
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
