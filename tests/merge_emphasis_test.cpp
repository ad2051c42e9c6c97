// The readings of a long list in stretches that the removal of ineffective
// tags makes ahead of its walk: any number of stretches must give what one
// reading gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "passes/remove_ineffective_tags.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

// Next from every index, for lists around whole words of marks and ends
// short of the list's end, is the first token taken from there on.
TEST(TokenMarks, StretchesMarkWhatAReadingFinds) {
  const auto accept = [](TextView t) { return t.size() == 1; };
  std::mt19937 rng(9);
  for (const int64_t size : {0, 1, 63, 64, 65, 130, 1000}) {
    std::vector<TextView> texts;
    for (int64_t i = 0; i < size; ++i) texts.push_back(rng() % 5 == 0 ? TextView(u"x") : TextView(u"<p>"));
    // A stretch with nothing marked, and a mark on the last index.
    if (size >= 1000) std::fill(texts.begin() + 300, texts.begin() + 600, TextView(u"<p>"));
    if (size > 0) texts.back() = u"y";
    TokenStore list;
    list.AssignCopies(texts);
    for (const int64_t end : {size, size - 1}) {
      for (const size_t parts : {1, 2, 3, 7}) {
        const TokenMarks marks(list, end, parts, accept);
        for (int64_t from = 0; from <= std::max<int64_t>(end, 0); ++from) {
          EXPECT_EQ(marks.Next(from), list.FindToken(from, end, accept))
              << "size " << size << " end " << end << " parts " << parts << " from " << from;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zempral
