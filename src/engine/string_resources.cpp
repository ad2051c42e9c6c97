/*
 * Looks up compiled-in texts by number and fills the run state's two tag tables from them, each
 * sized by a count that is itself a resource.
 */
#include "engine/string_resources.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "codec/utf8.h"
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
    // Tested after each digit, so value is at most 32767 before the next multiplication and int
    // cannot overflow: "32768" gives 0, "12a" gives 12.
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

void ThrowPageTooLarge() { throw std::length_error(ToUtf8(StringResource(kPageTooLargeText))); }

void LoadTagTables(RunState& state) {
  const int n = ReadCount(1000);
  // One slot more than the count, so index i matches resource i; a missing count reads as 0.
  state.InlineTagNames.assign(static_cast<size_t>(n) + 1, Text());
  for (int i = 1; i <= n; ++i) state.InlineTagNames[i] = Text(StringResource(i));
  const int m = ReadCount(100);
  state.RawContentTags.assign(static_cast<size_t>(m) + 1, Text());
  for (int i = 1; i <= m; ++i) state.RawContentTags[i] = Text(StringResource(100 + i));
}

}  // namespace zempral
