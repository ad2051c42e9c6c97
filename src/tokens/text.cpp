#include "tokens/text.h"

namespace zempral {

size_t FindIgnoreCase(TextView hay, TextView needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : kNpos;
  if (hay.size() < needle.size()) return kNpos;
  const char16_t first_lower = LowerAscii(needle[0]);
  const char16_t first_upper =
      (first_lower >= u'a' && first_lower <= u'z') ? static_cast<char16_t>(first_lower - 32) : first_lower;
  const size_t last = hay.size() - needle.size();
  for (size_t i = from; i <= last; ++i) {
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
