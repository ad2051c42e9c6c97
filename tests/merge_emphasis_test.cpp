// Emphasis merging (option 3): fragments run through the driver, with the
// progress it reports, and the rewrite compared with a plain model of its
// rules on generated pages, short ones and long ones read in stretches on
// several threads. Also the marks that walks over a long list find ahead of
// them.
#include "passes/merge_emphasis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::ExpectRewrites;
using test::kBody;
using test::kBodyEnd;
using test::Show;
using test::U;
using test::Wrap;

// Option 3 alone through the driver; with a reporter given, the run's
// reports go to it.
Text RunOption3(Text document, Reporter* reporter = nullptr) {
  return test::RunOptionAlone(Option::kEmphasis, std::move(document), reporter);
}

TEST(MergeEmphasis, JoinsRunsAcrossGaps) {
  ExpectRewrites(Option::kEmphasis, kBody, kBodyEnd,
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
      Option::kEmphasis, kBody, kBodyEnd,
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
  ExpectRewrites(Option::kEmphasis, kBody, kBodyEnd,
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
  ExpectRewrites(Option::kEmphasis, "", "",
                 {
                     {"<p><b>A</b></p><p><b>B</b></p>", "<b><p>A</p><p>B</p></b>"},
                     {"<b>A</b>\r\n<b>", "<b>A\r\n"},  // the last token takes part as a neighbour
                     {"<b>", "<b>"},
                     {"", ""},
                 });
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
    EXPECT_EQ(Show(RunOption3(U(r.input), &recorder)), Show(U(r.expected))) << r.input;
    EXPECT_EQ(recorder.starts, r.starts) << r.input;
    EXPECT_EQ(recorder.steps, r.steps) << r.input;
  }
}

// The rewrite's rules read the plain way, on the tokens as texts: each
// question is asked of a token's text when the walk comes to it.
class Model {
 public:
  Model(std::vector<Text>& tokens, const RunState& state) : tokens_(tokens), state_(state) {}

  void Run() {
    for (const char* name : {"strong", "b", "u", "em", "i"}) {
      const Text start = U(std::string("<") + name + ">");
      const Text end = U(std::string("</") + name + ">");
      CarryEndTags(start, end);
      RemoveTouchingPairs(start, end);
    }
  }

 private:
  int64_t Last() const { return static_cast<int64_t>(tokens_.size()) - 1; }
  bool InRange(int64_t i) const { return i >= 0 && i <= Last(); }
  bool Is(int64_t i, const Text& bare) const { return InRange(i) && EqualsLower(tokens_[i], bare); }
  bool IsGap(int64_t i) const {
    if (!InRange(i)) return false;
    const TextView v = TrimSpaces(tokens_[i]);
    return v.empty() || v == u"\r\n" || EqualsLower(v, u"<br>");
  }
  bool IsInline(int64_t i, bool end) const {
    return InRange(i) && IsInlineTag(state_, tokens_[i]) && Contains(tokens_[i], u"</") == end;
  }
  void Swap(int64_t a, int64_t b) { std::swap(tokens_[a], tokens_[b]); }

  void CarryEndTags(const Text& start, const Text& end) {
    bool tracking = false;
    int64_t k = 0;
    for (int64_t i = 0; i < Last(); ++i) {
      if (!tracking) {
        if (Is(i, start)) {
          tracking = true;
          k = i;
        }
      } else if (Is(i, end)) {
        if (IsGap(i + 1)) {
          Swap(i, i + 1);
        } else if (IsInline(i + 1, true)) {
          for (; IsGap(k - 1) || IsInline(k - 1, false); --k) Swap(k - 1, k);
          Swap(i, i + 1);
        } else {
          tracking = false;
        }
      }
    }
  }

  void RemoveTouchingPairs(const Text& start, const Text& end) {
    for (int64_t i = 0; i < Last(); ++i) {
      if (Is(i, end) && Is(i + 1, start)) tokens_[i] = tokens_[i + 1] = Text();
    }
  }

  std::vector<Text>& tokens_;
  const RunState& state_;
};

// The run's inline names: those of the string resources unless given.
using Names = std::vector<Text>;

// The model's output for a document, tokenized and compacted as the
// rewrite finds it.
Text ModelOutput(const Text& document, const Names& inline_names = {}) {
  RunState state;
  if (!inline_names.empty()) state.InlineTagNames = inline_names;
  Tokenize(state, document);
  CompactTokens(state);
  std::vector<Text> tokens;
  for (int64_t i = 0; i < state.TokenList.Size(); ++i) tokens.emplace_back(state.TokenList.At(i));
  Model(tokens, state).Run();
  Text out(state.TokenList.Prefix());
  for (const Text& t : tokens) out += t;
  return out;
}

Text Rewritten(const Text& document, int threads, const Names& inline_names = {}) {
  RunState state;
  state.Threads = threads;
  if (!inline_names.empty()) state.InlineTagNames = inline_names;
  Text out = document;
  test::Apply(MergeEmphasis, state, out);
  return out;
}

// Bare tags of every name in either case, tokens that only look like them,
// gaps and what is none, inline tags, and a raw block holding an end tag.
constexpr const char* kVocabulary[] = {
    "<b>",        "</b>",      "<B>",
    "</B>",       "<i>",       "</i>",
    "<I>",        "</I>",      "<u>",
    "</u>",       "<em>",      "</Em>",
    "<strong>",   "</strong>", "<STRONG>",
    "<b >",       "</b >",     "<bb>",
    "< b>",       "</ b>",     "<strong x>",
    "<strongs>",  "</stron>",  "<e>",
    "<i/>",       "</ii>",     "<b class=x>",
    "\r\n",       " ",         "  ",
    "\t",         "<br>",      "<BR>",
    "<br clear>", "<p>",       "</p>",
    "<a href=x>", "</a>",      "<font color=red>",
    "</font>",    "<span>",    "</span>",
    "x",          "y",         "<script></b></script>",
};

// Tokens whose type alone does not tell what they are to the walk: "<br>"
// with spaces after it (a gap, of no listed name), a line break inside a
// tag, a start tag whose name is read after a "</" in it, and tags of
// names the tag table does not list.
constexpr const char* kTypeVocabulary[] = {
    "<br >", "<bR> ", "<p\r\nx>", "<xb q</i>", "<tt>", "</tt>", "<Tt x>", "</s>",
};

std::string GeneratedPage(std::mt19937& rng, size_t units, bool with_type_vocabulary = false) {
  std::string page;
  const size_t words = std::size(kVocabulary) + (with_type_vocabulary ? std::size(kTypeVocabulary) : 0);
  while (page.size() < units) {
    const size_t w = rng() % words;
    page += w < std::size(kVocabulary) ? kVocabulary[w] : kTypeVocabulary[w - std::size(kVocabulary)];
  }
  return page;
}

TEST(MergeEmphasisModel, AgreesOnGeneratedPages) {
  std::mt19937 rng(31);
  int changed = 0;
  for (int round = 0; round < 3000; ++round) {
    const Text page = U(GeneratedPage(rng, rng() % 400));
    const Text expected = ModelOutput(page);
    changed += expected != page;
    ASSERT_EQ(Show(Rewritten(page, 1)), Show(expected)) << Show(page);
  }
  // The pages must exercise the rewrite, or the agreement says little.
  EXPECT_GT(changed, 1500);
}

// Tokens that the walk must read as well as their types, with the
// resources' inline names and with names the tag table does not list, one
// in upper case (which no tag matches) and one empty: a tag's type then no
// longer tells alone whether it is inline.
TEST(MergeEmphasisModel, AgreesWhereTypesDoNotTellAll) {
  const Names other_names = {Text(), U("tt"), U("s"), U("P"), Text(), U("b"), U("i"), U("a")};
  for (const Names& names : {Names{}, other_names}) {
    std::mt19937 rng(7);
    int changed = 0;
    for (int round = 0; round < 1000; ++round) {
      const Text page = U(GeneratedPage(rng, rng() % 400, true));
      const Text expected = ModelOutput(page, names);
      changed += expected != page;
      ASSERT_EQ(Show(Rewritten(page, 1, names)), Show(expected)) << Show(page);
    }
    EXPECT_GT(changed, 400);
  }
}

// Tokens that no tokenization makes but that a rewrite before may leave:
// a tag with spaces after it and a text with spaces before a tag. The list
// is made by hand and run through the rewrite, and the model is given the
// same tokens, compacted as the rewrite finds them.
TEST(MergeEmphasisModel, AgreesOnListsMadeByHand) {
  constexpr const char* kHandMade[] = {
      "<b>", "</b>", "<i>", "</i>", "x", " ", "<br> ", "<BR>  ", " <br>", "  <Br> ", " <br>x", "<brx", "<p>", "</p>",
  };
  std::vector<Text> words;
  for (const char* w : kHandMade) words.push_back(U(w));
  std::mt19937 rng(5);
  int changed = 0;
  for (int round = 0; round < 500; ++round) {
    std::vector<TextView> texts;
    for (size_t n = rng() % 60; texts.size() < n;) texts.push_back(words[rng() % words.size()]);
    RunState state;
    state.TokenList.AssignCopies(texts);
    state.TokensValid = true;
    CompactTokens(state);
    std::vector<Text> tokens;
    for (int64_t i = 0; i < state.TokenList.Size(); ++i) tokens.emplace_back(state.TokenList.At(i));
    const std::vector<Text> before = tokens;
    Model(tokens, state).Run();
    Text expected;
    for (const Text& t : tokens) expected += t;
    changed += tokens != before;
    Text document;
    test::Apply(MergeEmphasis, state, document);
    ASSERT_EQ(Show(document), Show(expected));
  }
  EXPECT_GT(changed, 100);
}

// A long page is read in stretches on several threads: tags and the tokens
// next to them stand on either side of the stretch ends.
TEST(MergeEmphasisModel, AgreesOnLongPagesInStretches) {
  std::mt19937 rng(11);
  const Text page = U(GeneratedPage(rng, 2500000));
  const Text expected = ModelOutput(page);
  ASSERT_NE(expected, page);
  for (const int threads : {1, 2, 5, 8}) EXPECT_TRUE(Rewritten(page, threads) == expected) << threads << " threads";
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

// Where a second run changes the first run's output.
TEST(MergeEmphasis, SecondRunRewritesFurther) {
  struct Twice {
    const char* input;
    const char* first;
    const char* second;
  } cases[] = {
      // The first run leaves crossed nesting; in the second, strong and then
      // b carry their tags past each other's, which nests them again.
      {"<b><strong>A</strong></b><b><strong>B</strong></b>", "<strong><b>AB</strong></b>",
       "<b><strong>AB</strong></b>"},
  };
  for (const auto& c : cases) {
    const Text first = RunOption3(Wrap(kBody, c.input, kBodyEnd));
    EXPECT_EQ(Show(first), Show(Wrap(kBody, c.first, kBodyEnd))) << c.input;
    EXPECT_EQ(Show(RunOption3(first)), Show(Wrap(kBody, c.second, kBodyEnd))) << c.input;
  }
}

// Every corpus page: the run ends, and a second run on its output changes
// nothing (no page holds the pattern above).
TEST(MergeEmphasis, EveryCorpusPageIsStable) { test::ExpectCorpusPagesStable(Option::kEmphasis); }

}  // namespace
}  // namespace zempral
