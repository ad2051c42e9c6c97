// Emphasis merging (option 3) run through the driver alone on documents and
// on every page of the corpus, and the driver's order of options 9, 3 and 7.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

using test::Show;
using test::U;

// With a reporter given, the run's reports go to it.
Text RunOption(int option, Text document, Reporter* reporter = nullptr) {
  RunState state;
  state.Check1 = Options{};
  state.Check1[option] = 1;
  if (reporter != nullptr) state.reporter = reporter;
  RunPasses(state, document);
  return document;
}

struct Case {
  const char* input;
  const char* expected;
};

constexpr std::string_view kBody = "<html><body>";
constexpr std::string_view kBodyEnd = "</body></html>";

Text Wrap(std::string_view before, const char* fragment, std::string_view after) {
  return U(std::string(before) + fragment + std::string(after));
}

// Each input and expected text is a fragment placed between `before` and
// `after`, so that the walk reaches it with neighbours on both sides.
void ExpectRewrites(int option, std::string_view before, std::string_view after, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Show(RunOption(option, Wrap(before, c.input, after))), Show(Wrap(before, c.expected, after)))
        << "option " << option << ": " << c.input;
  }
}

TEST(MergeEmphasis, JoinsRunsAcrossGaps) {
  ExpectRewrites(3, kBody, kBodyEnd,
                 {
                     {"<b>A</b>\r\n<b>B</b>", "<b>A\r\nB</b>"},
                     {"<b>A</b><br><b>B</b>", "<b>A<br>B</b>"},
                     {"<b>A</b>  <BR> <b>B</b>", "<b>A  <BR> B</b>"},
                     {"<b>A</b>   <b>B</b>", "<b>A   B</b>"},
                     {"<b>A</b><b>B</b>", "<b>AB</b>"},
                     {"<b>A</b>\r\n<b>B</b>\r\n<b>C</b>", "<b>A\r\nB\r\nC</b>"},
                     {"<B>A</B>\r\n<B>B</B>", "<B>A\r\nB</B>"},
                     {"<strong>A</strong>\r\n<strong>B</strong>", "<strong>A\r\nB</strong>"},
                     {"<u>A</u> <u>B</u><em>C</em> <em>D</em><i>E</i><i>F</i>", "<u>A B</u><em>C D</em><i>EF</i>"},
                     {"<b>A</b>xy<b>B</b>", "<b>A</b>xy<b>B</b>"},
                     {"<b>A</b>\r\n\t<b>B</b>", "<b>A</b>\r\n\t<b>B</b>"},
                     {"<b>A</b>\t<b>B</b>", "<b>A</b>\t<b>B</b>"},  // only spaces are trimmed
                     {"<b>A</b>\r\n\r\n<b>B</b>", "<b>A</b>\r\n\r\n<b>B</b>"},
                     {"<b class=x>A</b>\r\n<b>B</b>", "<b class=x>A</b>\r\n<b>B</b>"},
                     {"<b>A</b >\r\n<b>B</b>", "<b>A</b >\r\n<b>B</b>"},
                     {"<b>A</b><i>x</i><b>B</b>", "<b>A</b><i>x</i><b>B</b>"},
                 });
}

TEST(MergeEmphasis, CrossesInlineBoundaries) {
  ExpectRewrites(
      3, kBody, kBodyEnd,
      {
          // Both start tags leave their paragraphs, the end tags follow.
          {"<p><b>A</b></p><p><b>B</b></p>", "<b><p>A</p><p>B</p></b>"},
          {"<p>\r\n<a href=x><b>A</b></a></p>\r\n<p><b>B</b></p>", "<b><p>\r\n<a href=x>A</a></p>\r\n<p>B</p></b>"},
          // The start tag cannot pass the text, the end tag still passes the
          // font end tag: nesting is crossed.
          {"<font color=red>t<b>A</b></font>", "<font color=red>t<b>A</font></b>"},
          // strong goes first; its emptied pair counts as a gap for b, whose last
          // end tag then passes the strong end tag.
          {"<b><strong>A</strong></b><b><strong>B</strong></b>", "<strong><b>AB</strong></b>"},
      });
}

// Bare tags side by side, of every name and in either case, each found
// where it stands.
TEST(MergeEmphasis, NestedRunsSideBySide) {
  ExpectRewrites(3, kBody, kBodyEnd,
                 {
                     {"<i><b>A</b></i>\r\n<i><b>B</b></i>", "<b><i>A\r\nB</b></i>"},
                     {"<u><I><b>A</b></I></u> <u><I><b>B</b></I></u>", "<b><u><I>A B</b></u></I>"},
                     {"<em><strong><i><u>A</u></i></strong></em><em><strong><i><u>B</u></i></strong></em>",
                      "<u><strong><em><i>AB</strong></u></em></i>"},
                 });
}

// Whole documents: the start tag travelling left stops at the front of the
// list, and a one-token list does not run the walk past its end.
TEST(MergeEmphasis, AtTheEndsOfTheList) {
  ExpectRewrites(3, "", "",
                 {
                     {"<p><b>A</b></p><p><b>B</b></p>", "<b><p>A</p><p>B</p></b>"},
                     {"<b>A</b>\r\n<b>", "<b>A\r\n"},  // the last token takes part as a neighbour
                     {"<b>", "<b>"},
                     {"", ""},
                 });
}

// A long page, read in stretches on several threads, comes out as on one:
// runs, gaps and inline tags in random order, so that tags and the tokens
// next to them stand on either side of the stretch ends.
TEST(MergeEmphasis, LongPageOnSeveralThreadsAsOnOne) {
  const char* pieces[] = {"<b>",
                          "</b>",
                          "<i>",
                          "</i>",
                          "<strong>",
                          "</strong>",
                          "\r\n",
                          " ",
                          "<br>",
                          "<p>",
                          "</p>",
                          "<a href=x>",
                          "</a>",
                          "x",
                          "<font color=red>",
                          "</font>",
                          "<B>",
                          "</I>",
                          "<b>A</b>\r\n<b>B</b>"};
  std::mt19937 rng(11);
  Text page;
  while (page.size() < 2500000) page += U(pieces[rng() % std::size(pieces)]);
  Text expected;
  for (const int threads : {1, 2, 5, 8}) {
    RunState state;
    state.Check1 = Options{};
    state.Check1[3] = 1;
    state.Threads = threads;
    Text document = page;
    RunPasses(state, document);
    if (threads == 1) {
      expected = document;
      ASSERT_NE(expected, page);
    }
    EXPECT_TRUE(document == expected) << threads << " threads";
  }
}

// The driver calls the three rewrites in its fixed order, each showing its
// caption with the byte length the document has when it starts.
TEST(RunPasses, RemoveMergeCentreInOrderWithStatusTexts) {
  RunState state;
  test::RecordingReporter recorder;
  state.reporter = &recorder;
  state.Check1 = Options{};
  state.Check1[3] = state.Check1[7] = state.Check1[9] = 1;
  state.InputLength = 99;
  Text doc = U("<body><font><br></font><b>a</b><b>b</b><p align=\"center\">c</p></body>");
  RunPasses(state, doc);
  EXPECT_EQ(Show(doc), "<body><br><b>ab</b><p align=\"center\">c</p></body>");
  const std::vector<Text> want = {
      U("タグ解析中"),
      U("(69/99バイト)影響のないタグを削る実行中"),
      U("(56/99バイト)<b><i><strong><em>の最適化実行中"),
      U("(49/99バイト)align=\"center\"と<center>タグの最適化実行中"),
      U("(49/99バイト)終了"),
  };
  ASSERT_EQ(recorder.statuses.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(Show(recorder.statuses[k]), Show(want[k]));
}

// Where a second run of the same option changes the first run's output.
TEST(RunPasses, SecondRunRewritesFurther) {
  struct Twice {
    int option;
    const char* input;
    const char* first;
    const char* second;
  } cases[] = {
      // The first run leaves crossed nesting; in the second, strong and then
      // b carry their tags past each other's, which nests them again.
      {3, "<b><strong>A</strong></b><b><strong>B</strong></b>", "<strong><b>AB</strong></b>",
       "<b><strong>AB</strong></b>"},
  };
  for (const auto& c : cases) {
    const Text first = RunOption(c.option, Wrap(kBody, c.input, kBodyEnd));
    EXPECT_EQ(Show(first), Show(Wrap(kBody, c.first, kBodyEnd))) << c.input;
    EXPECT_EQ(Show(RunOption(c.option, first)), Show(Wrap(kBody, c.second, kBodyEnd))) << c.input;
  }
}

// Every corpus page, with each option alone: the run ends, and a second run
// on its output changes nothing (no page holds the patterns above).
TEST(Corpus, EachOptionAloneIsStable) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  for (const int option : {3}) {
    int changed = 0;
    for (const auto& page : pages) {
      const Text input = DecodeAnsi(test::ReadFileBytes(page));
      const Text once = RunOption(option, input);
      if (once != input) ++changed;
      EXPECT_EQ(RunOption(option, once), once) << "option " << option << ": " << page;
    }
    // The corpus must exercise each rewrite, or the property says nothing.
    EXPECT_GT(changed, 0) << "option " << option;
  }
}

// Emphasis merging, with every progress value it reports: the bar starts
// once a name, and a name with a start tag steps through every index, while
// end tags are carried and runs tracked. The first values are the
// tokenizer's.
TEST(MergeEmphasis, ProgressThroughCarriedEndTags) {
  struct Run {
    const char* input;
    const char* expected;
    std::vector<int64_t> starts;
    std::vector<int64_t> steps;
  };
  const std::vector<Run> runs = {
      {"<b>a</b>\r\n<b>b</b> <i><b>c</b></i><b>d</b>",
       "<b>a\r\nb <i>c</i>d</b>",
       {42, 15, 15, 15, 15, 15},
       {4,  9,  14, 19, 23, 26, 31, 35, 38, 1, 2, 3, 4, 5,  6,  7,  8,  9,  10, 11,
        12, 13, 14, 15, 1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"<p><i>x</i><u>y</u></p>",
       "<p><i>x</i><u>y</p></u>",
       {23, 7, 7, 7, 7, 7},
       {4, 7, 12, 15, 20, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& r : runs) {
    test::RecordingReporter recorder;
    EXPECT_EQ(Show(RunOption(3, U(r.input), &recorder)), Show(U(r.expected))) << r.input;
    EXPECT_EQ(recorder.starts, r.starts) << r.input;
    EXPECT_EQ(recorder.steps, r.steps) << r.input;
  }
}

}  // namespace
}  // namespace zempral
