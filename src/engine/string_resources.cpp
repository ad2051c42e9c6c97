#include "engine/string_resources.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tokens/run_state.h"

namespace zempral {

namespace {

struct Resource {
  int number;
  TextView text;
};

constexpr Resource kResources[] = {
#include "resources/strings.inc"
};

// The counts are stored as decimal text and read as signed 16-bit numbers.
int ReadCount(int number) {
  int value = 0;
  for (char16_t c : StringResource(number)) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    if (value > INT16_MAX) return 0;
  }
  return value;
}

}  // namespace

TextView StringResource(int number) {
  for (const auto& r : kResources) {
    if (r.number == number) return r.text;
  }
  return {};
}

void ThrowPageTooLarge() {
  // In UTF-8, as every message of the program is (the texts of the table
  // hold no surrogate pairs).
  std::string utf8;
  for (const char16_t c : StringResource(kPageTooLargeText)) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  throw std::length_error(utf8);
}

void LoadTagTables(RunState& state) {
  const int n = ReadCount(1000);
  state.InlineTagNames.assign(static_cast<size_t>(n) + 1, Text());
  for (int i = 1; i <= n; ++i) state.InlineTagNames[i] = Text(StringResource(i));
  const int m = ReadCount(100);
  state.RawContentTags.assign(static_cast<size_t>(m) + 1, Text());
  for (int i = 1; i <= m; ++i) state.RawContentTags[i] = Text(StringResource(100 + i));
}

}  // namespace zempral
