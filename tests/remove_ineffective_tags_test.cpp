// Remove ineffective tags (option 9): fragments run through the driver, the
// corpus, and a plain model of the walk compared with it on generated pages.
#include "passes/remove_ineffective_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::kBody;
using test::kBodyEnd;
using test::Show;
using test::U;

// Option 9 alone through the driver.
Text RunOption9(Text document, int threads = 1) {
  return test::RunOptionAlone(Option::kIneffective, std::move(document), nullptr, threads);
}
void ExpectRewrites(std::string_view before, std::string_view after, std::initializer_list<test::RewriteCase> cases) {
  test::ExpectRewrites(Option::kIneffective, before, after, cases);
}

constexpr std::string_view kRow = "<html><body><table><tr>";
constexpr std::string_view kRowEnd = "</tr></table></body></html>";

TEST(RemoveIneffectiveTags, FontAroundBreak) {
  ExpectRewrites(
      kBody, kBodyEnd,
      {
          {"<font size=2 color=red><br></font>", "<br>"},
          {"<FONT SIZE=2><BR></FONT>", "<BR>"},
          {"<font><br>\r\n</font>", "<br>\r\n"},
          {"<font>\r\n<br></font>", "<font>\r\n<br></font>"},
          {"<font><br>a</font>", "<font><br>a</font>"},
          // The inner pair goes first, then the outer start tag is examined again.
          {"<font><font><br></font></font>", "<br>"},
          // Only the token that stood before the start tag is examined again.
          {"<font size=1><font size=5>\r\n<font><br></font></font>", "<font size=1><font size=5>\r\n<br></font>"},
          // The second tag only needs the name: a start tag goes as well.
          {"<font><br><font>text</font></font>", "<br>text</font></font>"},
          {"</font><br></font>", "</font><br></font>"},
          {"<font><br/></font>", "<font><br/></font>"},
      });
}

TEST(RemoveIneffectiveTags, CentringInHeaderCell) {
  ExpectRewrites(kRow, kRowEnd,
                 {
                     {"<th><center>text</center></th>", "<th>text</th>"},
                     {"<th><p align=\"center\">text</p></th>", "<th><p>text</p></th>"},
                     {"<th><p ALIGN=\"CENTER\">text</p></th>", "<th><p>text</p></th>"},
                     {"<th>x align=\"center\" y</th>", "<th>x y</th>"},  // text tokens too
                     {"<th align=left><center>x</center></th>", "<th align=left><center>x</center></th>"},
                     {"<th valign=top><center>x</center></th>", "<th valign=top><center>x</center></th>"},
                     {"<th ALIGN=left><center>x</center></th>", "<th ALIGN=left>x</th>"},
                     {"<th><table><tr><td><center>x</center></td></tr></table></th>",
                      "<th><table><tr><td><center>x</center></td></tr></table></th>"},
                     {"<th></th><td><center>x</center>", "<th></th><td><center>x</center>"},
                     // The first cell's walk ends at the second th, whose own walk removes them.
                     {"<th>a<th><center>b</center>", "<th>a<th>b"},
                 });
}

// Whole documents: matches at the front of the list, where the emptied
// tokens still end at the front, and the list's last token, never changed.
TEST(RemoveIneffectiveTags, AtTheEndsOfTheList) {
  ExpectRewrites("", "",
                 {
                     {"<font><br></font>x", "<br>x"},                          // match at index 0
                     {"<html><font><br></font></html>", "<html><br></html>"},  // match at index 1
                     {"<font><font><br></font></font>", "<br>"},               // second tag is the last token
                     {"<th><center>x</center>", "<th>x</center>"},
                     {"<font><br>", "<font><br>"},
                     {"<font>", "<font>"},
                     {"", ""},
                 });
}

// A tag whose name starts at its third character (a "</" further in it puts
// it there) starts no removal, whether it is named font or th.
TEST(RemoveIneffectiveTags, NamesAfterTheSecondCharacterStartNothing) {
  ExpectRewrites(kRow, kRowEnd,
                 {
                     {"<xfont a</b><br></font>", "<xfont a</b><br></font>"},
                     {"<xth a</b><center>x</center>", "<xth a</b><center>x</center>"},
                     {"<Th><center>x</center>", "<Th>x"},
                 });
}

// Compaction merges the CR LF texts the inner removal brought together, so
// only the next run sees the outer font element around one blank.
TEST(RemoveIneffectiveTags, SecondRunRewritesFurther) {
  const Text first = RunOption9(U("<body><font size=1><font><br>\r\n</font>\r\n</font></body>"));
  EXPECT_EQ(Show(first), "<body><font size=1><br>\\r\\n</font></body>");
  EXPECT_EQ(Show(RunOption9(first)), "<body><br>\\r\\n</body>");
}

// Every corpus page: the run ends, and a second run on its output changes
// nothing (no page holds the pattern above).
TEST(RemoveIneffectiveTags, CorpusPagesAreStable) { test::ExpectCorpusPagesStable(Option::kIneffective); }

// ---- A plain model of the rewrite on an array of tokens: every index is
// visited, names come from the text by TagName, and an emptied token is
// taken to the front by rotating the array.
std::vector<Text> Model(std::vector<Text> t) {
  const int64_t last = static_cast<int64_t>(t.size()) - 1;
  const auto name = [&](int64_t k) { return k >= 0 && k <= last ? TagName(t[k]) : Text(); };
  const auto to_front = [&](int64_t k) {
    t[k].clear();
    std::rotate(t.begin(), t.begin() + k, t.begin() + k + 1);
  };
  for (int64_t i = 0; i < last; ++i) {
    if (Contains(t[i], u"</")) continue;
    if (name(i) == u"font" && name(i + 1) == u"br") {
      int64_t second = -1;
      if (name(i + 2) == u"font") {
        second = i + 2;
      } else if (i + 2 <= last && IsBlank(t[i + 2]) && name(i + 3) == u"font") {
        second = i + 3;
      }
      if (second >= 0) {
        to_front(i);
        to_front(second);
      }
    } else if (name(i) == u"th" && !Contains(t[i], u"align")) {
      for (int64_t j = i + 1; j < last && name(j) != u"th" && name(j) != u"table"; ++j) {
        if (name(j) == u"center") {
          t[j].clear();
        } else {
          ReplaceAll(t[j], u" align=\"center\"", u"");
        }
      }
    }
  }
  return t;
}

// The tokens of the document, compacted as a rewrite finds them.
std::vector<Text> CompactedTokens(const Text& document) {
  RunState state;
  Tokenize(state, document);
  CompactTokens(state);
  std::vector<Text> tokens;
  for (int64_t i = 0; i < state.TokenList.Size(); ++i) tokens.emplace_back(state.TokenList.At(i));
  return tokens;
}

// The model's tokens compacted and joined, as the rewrite leaves them.
Text Joined(const std::vector<Text>& tokens) {
  Text out;
  bool after_break = false;
  for (const Text& token : tokens) {
    if (token.empty() || (token == u"\r\n" && after_break)) continue;
    out += token;
    after_break = token == u"\r\n";
  }
  return out;
}

// Font and th tags and their look-alikes (names after a "</", end tags,
// capitals, names that only begin alike), breaks, cell bounds, blanks and
// text with the attribute.
const char* const kVocabulary[] = {
    "<font>",
    "<FONT size=2>",
    "</font>",
    "<font\r\nsize=1>",
    "<xfont a</b>",
    "<ffont a</b>",
    "<fontx>",
    "<br>",
    "<BR>",
    "<br/>",
    "<br clear=all>",
    "<th>",
    "<TH>",
    "<th a</b>",
    "<tth a</b>",
    "<th valign=t>",
    "<th ALIGN=left>",
    "<thead>",
    "</th>",
    "<td>",
    "<table>",
    "</table>",
    "<center>",
    "</CENTER>",
    "<center >",
    "<p align=\"center\">",
    "x align=\"CENTER\" y",
    "\r\n",
    " ",
    "\r\n ",
    "A",
};

Text GeneratedPage(std::mt19937& rng, int tokens) {
  std::string page = "<html><body>";
  for (int k = 0; k < tokens; ++k) page += kVocabulary[rng() % std::size(kVocabulary)];
  return U(page + "</body></html>");
}

TEST(RemoveIneffectiveTagsModel, AgreesOnGeneratedPages) {
  std::mt19937 rng(29);
  for (int round = 0; round < 20000; ++round) {
    const Text page = GeneratedPage(rng, static_cast<int>(rng() % 30));
    ASSERT_EQ(Show(RunOption9(page)), Show(Joined(Model(CompactedTokens(page))))) << Show(page);
  }
}

// The starts found by stretches are those found token by token, also where
// a pattern runs across the end of a stretch or of the list.
TEST(RemoveIneffectiveTagsModel, RemovalStartsByStretches) {
  std::mt19937 rng(37);
  size_t found = 0;
  for (int round = 0; round < 200; ++round) {
    const Text page = GeneratedPage(rng, static_cast<int>(rng() % 400));
    RunState state;
    Tokenize(state, page);
    const TokenStore& list = state.TokenList;
    const std::vector<int64_t> one = PlainFindRemovalStarts(list, list.Size());
    found += one.size();
    for (const size_t stretches : {1, 2, 3, 7, 16}) {
      EXPECT_EQ(FindRemovalStarts(list, list.Size(), stretches), one) << stretches << " stretches of " << Show(page);
    }
    // Up to an end before the last token, as the walk asks.
    const int64_t end = list.Size() / 2;
    const std::vector<int64_t> half = PlainFindRemovalStarts(list, end);
    EXPECT_TRUE(std::all_of(half.begin(), half.end(), [end](int64_t i) { return i < end; }));
    EXPECT_EQ(FindRemovalStarts(list, end, 5), half);
  }
  EXPECT_GT(found, 1000u);
}

// Long pages, read in parts on several threads, come out as the model has
// them on one.
TEST(RemoveIneffectiveTagsModel, AgreesOnLongPagesOnSeveralThreads) {
  std::mt19937 rng(31);
  for (int round = 0; round < 2; ++round) {
    const Text page = GeneratedPage(rng, 150000);
    const Text expected = Joined(Model(CompactedTokens(page)));
    ASSERT_NE(expected, page);
    for (const int threads : {1, 3, 8}) EXPECT_TRUE(RunOption9(page, threads) == expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace zempral
