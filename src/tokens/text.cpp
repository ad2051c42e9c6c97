#include "tokens/text.h"

#include <cstring>

namespace zempral {

size_t FindChar(TextView text, char16_t c, size_t from) {
  const size_t n = text.size();
  const char16_t* data = text.data();
  size_t i = from;
  const uint64_t pattern = 0x0001000100010001ull * c;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    const uint64_t x = word ^ pattern;
    // A unit of x is zero where the text holds c.
    if (((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) != 0) break;
  }
  for (; i < n; ++i) {
    if (data[i] == c) return i;
  }
  return kNpos;
}

size_t FindIgnoreCase(TextView hay, TextView needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : kNpos;
  if (hay.size() < needle.size()) return kNpos;
  const char16_t first_lower = LowerAscii(needle[0]);
  const char16_t first_upper =
      (first_lower >= u'a' && first_lower <= u'z') ? static_cast<char16_t>(first_lower - 32) : first_lower;
  const size_t last = hay.size() - needle.size();
  for (size_t i = from; i <= last; ++i) {
    if (first_lower == first_upper) {
      // No letter case to fold: jump to the next occurrence directly.
      i = FindChar(hay.substr(0, last + 1), first_lower, i);
      if (i == kNpos) return kNpos;
    }
    const char16_t c = hay[i];
    if (c != first_lower && c != first_upper) continue;
    size_t k = 1;
    while (k < needle.size() && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return kNpos;
}

Text ToDecimal(int64_t value) {
  std::string digits = std::to_string(value);
  return Text(digits.begin(), digits.end());
}

}  // namespace zempral
