// The readings of a long list in stretches that emphasis merging and the
// removal of ineffective tags make ahead of their walks: any number of
// stretches must give what one reading gives.
#include "passes/merge_emphasis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/test_support.h"
#include "tokens/token_marks.h"

namespace zempral {
namespace {

using test::Show;

struct Coded {
  const char16_t* token;
  uint8_t code;
};

// Bare tags in either case, and tokens that only look like them.
constexpr Coded kCoded[] = {
    {u"<strong>", 1},  {u"<STRONG>", 1}, {u"<b>", 2},        {u"<B>", 2},       {u"<u>", 3},      {u"<em>", 4},
    {u"<Em>", 4},      {u"<i>", 5},      {u"</strong>", 6},  {u"</b>", 7},      {u"</B>", 7},     {u"</u>", 8},
    {u"</em>", 9},     {u"</i>", 10},    {u"<b >", 0},       {u"<br>", 0},      {u"<bb>", 0},     {u"<b", 0},
    {u"< b>", 0},      {u"</ b>", 0},    {u"<strong x>", 0}, {u"<strongs>", 0}, {u"</stron>", 0}, {u"<e>", 0},
    {u"<\u00e9m>", 0}, {u"b", 0},        {u"<i/>", 0},       {u"</ii>", 0},     {u"\r\n", 0},     {u"", 0},
    {u"text", 0},
};

TEST(EmphasisCodes, StretchesGiveEachTokenItsCode) {
  const std::vector<Coded> order = test::ShuffledRounds(kCoded, 40, 5);
  std::vector<TextView> texts;
  for (const Coded& c : order) texts.emplace_back(c.token);
  TokenStore list;
  list.AssignCopies(texts);
  for (const size_t parts : {1, 2, 3, 7, 64}) {
    const EmphasisCodeList codes = EmphasisCodes(list, parts);
    ASSERT_EQ(codes.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(codes[i], order[i].code) << Show(order[i].token) << " at " << i << " in " << parts;
    }
  }
  TokenStore empty;
  EXPECT_TRUE(EmphasisCodes(empty, 3).empty());
}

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
