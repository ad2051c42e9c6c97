// Font size rewrites: outer bracketing, conversion to big and small, both
// together, unbalanced nesting, and properties over the corpus.
#include "passes/font_size_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <utility>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "passes/blockquote_to_list.h"
#include "passes/bold_to_headers.h"
#include "passes/merge_emphasis.h"
#include "passes/optimize_centering.h"
#include "passes/remove_ineffective_tags.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::RecordingReporter;
using test::Show;
using test::ShowBytes;
using test::U;

const std::string kHead = "<html><body>";
const std::string kTail = "</body></html>";

// The pass on a fragment inside a document, as the first pass of a run.
std::string Rewrite(int mode, const std::string& fragment) {
  RunState s;
  Text d = U(kHead + fragment + kTail);
  test::ChooseFontModes(s, mode);
  test::Apply(FontSizePass, s, d);
  EXPECT_TRUE(s.TokensValid);
  return Show(d);
}

struct Case {
  const char* in;
  const char* out;  // nullptr: unchanged
};

void ExpectRewrites(int mode, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string expected = kHead + (c.out ? c.out : c.in) + kTail;
    EXPECT_EQ(Rewrite(mode, c.in), Show(U(expected))) << "mode " << mode << ": " << c.in;
  }
}

TEST(FontSizePass, OuterBracketing) {
  ExpectRewrites(
      1,
      {
          {"<font size=2>a</font> <font size=2>b</font>", "<font size=2>a b</font>"},
          {"<font size=2 color=red>a</font> <font size=2>b</font>", "<font size=2><font color=red>a</font> b</font>"},
          {"<font size=2>a</font> <font size=2 color=red>b</font>", "<font size=2>a <font color=red>b</font></font>"},
          {"<font size=2>a</font> <font size=2 color=red>b</font>\r\n<font size=2>c</font>",
           "<font size=2>a <font color=red>b</font>\r\nc</font>"},
          {"<font size=3>a</font><font size=3>b</font><font size=4>c</font><font size=4>d</font>",
           "<font size=3>ab</font><font size=4>cd</font>"},
          {"<font size=2>a</font><br><font size=2>b</font>", "<font size=2>a<br>b</font>"},
          {"<p><font size=2>a</font></p>\r\n<p><font size=2>b</font></p>", "<p><font size=2>a</p>\r\n<p>b</font></p>"},
          // Spaces around a single line break still count as blank.
          {"<font size=2>a</font>  \r\n <font size=2>b</font>", "<font size=2>a  \r\n b</font>"},
          // Matched in any letter case; relative sizes were made bare numbers first.
          {"<FONT SIZE=2>a</FONT> <FONT SIZE=2>b</FONT>", "<font size=2>a b</font>"},
          {"<font size=\"-1\">a</font><font size=2>b</font>", "<font size=2>ab</font>"},
          // Runs that end: text, cells, cell-like markup, other sizes, no size.
          {"<font size=2>a</font>x<font size=2>b</font>", nullptr},
          {"<font size=2>a</font></td><td><font size=2>b</font>", nullptr},
          {"<font size=2>a</font><table width=1><font size=2>b</font>", nullptr},
          {"<font size=2>a</font><thead><font size=2>b</font>", nullptr},
          {"<font size=2>a</font>\r\n\r\n<font size=2>b</font>", nullptr},
          {"<font size=2>a</font>\t<font size=2>b</font>", nullptr},
          {"<font size=2>a</font>&nbsp;<font size=2>b</font>", nullptr},
          {"<font size=2>a</font> <font size=3>b</font>", nullptr},
          {"<font size=2>a</font> <font color=red>b</font>", nullptr},
          {"<font size=2>a</font>", nullptr},
          // A font end tag that closes nothing is dropped.
          {"<p>a</font>b</p>", "<p>ab</p>"},
          // Runs whose members hold font elements of their own are left alone.
          {"<font size=2><font color=red><font size=2>a</font></font></font>", nullptr},
          {"<font size=2>a</font> <font size=2>b<font color=red>c</font></font>", nullptr},
          // A flat run after a nested element is still found.
          {"<font size=5>x<font color=red>y</font></font><font size=2>a</font> <font size=2>b</font>",
           "<font size=5>x<font color=red>y</font></font><font size=2>a b</font>"},
          // Inside another font element the members' start tags are not among
          // the tags the scan visits (every other one from the first).
          {"<font color=red><font size=2>a</font> <font size=2>b</font></font>", nullptr},
          // Sizes of two digits are read whole ("+7" becomes 10), never as their first digit.
          {"<p><font size=+7>a</font> <font size=+7>b</font></p>", "<p><font size=10>a b</font></p>"},
          {"<font size=1>a</font> <font size=10>b</font>", "<font size=1>a</font> <font size=10>b</font>"},
          // A "/" inside a start tag's attribute value does not make it an end tag.
          {"<p><font size=2 face=\"a/b\">a</font>x</p>", nullptr},
          {"<font size=2 face=\"a/b\">a</font> <font size=2>b</font>",
           "<font size=2><font face=\"a/b\">a</font> b</font>"},
      });
}

TEST(FontSizePass, ConversionToBigAndSmall) {
  ExpectRewrites(2,
                 {
                     {"<font size=4>a</font>", "<big>a</big>"},
                     {"<FONT SIZE=4>a</FONT>", "<big>a</big>"},
                     {"<font size=+1>a</font>", "<big>a</big>"},
                     {"<font size=3>a</font>", "a"},
                     {"<font size=2>a</font>", "<small>a</small>"},
                     {"<font size=4 color=red>a</font>", nullptr},
                     {"<font size=4 >a</font>", nullptr},
                     {"<font size=1>a</font><font size=5>b</font><font size=6>c</font><font size=7>d</font>", nullptr},
                     {"<font size=4>a<font size=2>b</font>c</font>", "<big>a<small>b</small>c</big>"},
                     {"<font size=2>a<font size=3>b</font>c</font>", "<small>abc</small>"},
                     {"<font color=red><font size=2>b</font></font>", "<font color=red><small>b</small></font>"},
                     {"<font size=2>a<font color=red>b</font>c</font>", "<small>a<font color=red>b</font>c</small>"},
                     // The same tag nested in itself: each end tag gets its own replacement.
                     {"<font size=4>a<font size=4>b</font>c</font>", "<big>a<big>b</big>c</big>"},
                     {"<font size=2>a<font size=4>b<font size=2>c</font></font>d</font>",
                      "<small>a<big>b<small>c</small></big>d</small>"},
                     // A "/" in an inner start tag's value leaves the nesting count right.
                     {"<font size=4><font face=\"a/b\">x</font>y</font>", "<big><font face=\"a/b\">x</font>y</big>"},
                 });
}

// Through the run driver: options 1 and 2 together give one call with both modes.
TEST(FontSizePass, BothOptionsBracketThenConvert) {
  const Case cases[] = {
      {"<font size=4>a</font><font size=4>b</font>", "<big>ab</big>"},
      {"<font size=4 color=red>a</font><font size=4>b</font>", "<big><font color=red>a</font>b</big>"},
      {"<font size=2>a</font> <FONT SIZE=\"-1\">b</font><br><font size=+1>c</font><font size=4>d</font>",
       "<small>a b</small><br><big>cd</big>"},
      {"<font size=3>a</font>\r\n<font size=3>b</font>", "a\r\nb"},
  };
  for (const auto& c : cases) {
    RunState s;
    s.Check1 = Options{};
    s.SetOption(Option::kFontBracketing, kTicked);
    s.SetOption(Option::kBigSmall, kTicked);
    EXPECT_EQ(ShowBytes(RewriteBytes(s, kHead + c.in + kTail)), ShowBytes(kHead + c.out + kTail)) << c.in;
  }
}

TEST(FontSizePass, UnbalancedNestingShowsTheDepthAndKeepsTheDocument) {
  struct Nesting {
    const char* in;
    const char* message;
  } cases[] = {
      {"<font size=2>a", "1 <font>分の階層が違います"},
      {"<FONT SIZE=+1>a<font color=red>b", "2 <font>分の階層が違います"},
      // The stray end tag is dropped from the list, but not from the document.
      {"</font><font size=\"-1\">a</font><font size=2>b", "1 <font>分の階層が違います"},
  };
  for (int mode : {1, 2, 3}) {
    for (const auto& c : cases) {
      RunState s;
      RecordingReporter r;
      s.reporter = &r;
      const Text original = U(kHead + c.in + kTail);
      Text d = original;
      test::ChooseFontModes(s, mode);
      test::Apply(FontSizePass, s, d);
      EXPECT_EQ(Show(d), Show(original)) << c.in;
      EXPECT_TRUE(s.TokensValid);
      ASSERT_EQ(r.messages.size(), 1u) << c.in;
      EXPECT_EQ(Show(r.messages[0]), Show(U(c.message))) << c.in;
      // Stopped before either half showed its status.
      EXPECT_EQ(r.statuses, std::vector<Text>{U("タグ解析中")}) << c.in;
    }
  }
}

// An end tag with no open font element is emptied and left out of the list.
TEST(FontSizePass, StrayEndTagsAreEmptiedAndNotListed) {
  RunState s;
  Tokenize(s, U(kHead + "</font><font size=2>a</font></font><font size=3>b</font>" + kTail));
  FontTagList list;
  ASSERT_TRUE(BuildFontTagList(s, list));
  std::vector<std::string> listed;
  for (int64_t e = 2; e <= list.LastFontEntry; ++e) listed.push_back(Show(list.entries[e].Text()));
  EXPECT_EQ(listed, (std::vector<std::string>{"<font size=2>", "</font>", "<font size=3>", "</font>"}));
  int end_tags = 0;
  for (int64_t i = 0; i <= s.LastIndex(); ++i) end_tags += s.TokenList.At(i) == u"</font>" ? 1 : 0;
  EXPECT_EQ(end_tags, 2);
}

// A long page, whose font tags are found in stretches on several threads,
// comes out as by the plain route: nested fonts of several sizes with stray
// end tags between them, balanced at the end and then not, in each mode.
TEST(FontSizePassModel, AgreesOnLongPagesInStretches) {
  const char* opens[] = {"<font size=2>",    "<font size=4>",  "<FONT SIZE=5>",
                         "<font color=red>", "<font size=+1>", "<font size=3>"};
  const char* texts[] = {"x", "\r\n", " ", "<br>", "<b>y</b>", "<td>"};
  std::mt19937 rng(13);
  std::string page = kHead;
  int depth = 0;
  while (page.size() < 6000000) {
    const unsigned pick = rng() % 8;
    if (pick < 3) {
      page += opens[rng() % std::size(opens)];
      ++depth;
    } else if (pick < 6) {
      page += "</font>";  // with none open, a stray one
      depth = std::max(depth - 1, 0);
    } else {
      page += texts[rng() % std::size(texts)];
    }
  }
  while (depth-- > 0) page += "</font>";
  page += kTail;
  const auto rewrite = [](void (*pass)(zempral::Run&), const std::string& input, int mode, int threads) {
    RunState s;
    s.Threads = threads;
    RecordingReporter r;
    s.reporter = &r;
    Text d = U(input);
    test::ChooseFontModes(s, mode);
    test::Apply(pass, s, d);
    return std::make_pair(d, r.messages);
  };
  for (const std::string& input : {page, page + "<font size=3>"}) {
    for (const int mode : {1, 2, 3}) {
      const auto expected = rewrite(FontSizePassRetokenizing, input, mode, 1);
      EXPECT_EQ(expected.second.size(), input == page ? 0u : 1u);
      if (input == page) {
        EXPECT_TRUE(expected.first != U(input)) << "mode " << mode;
      }
      for (const int threads : {1, 2, 5, 8}) {
        const auto out = rewrite(FontSizePass, input, mode, threads);
        EXPECT_TRUE(out.first == expected.first) << "mode " << mode << ", " << threads << " threads";
        EXPECT_EQ(out.second, expected.second) << "mode " << mode << ", " << threads << " threads";
      }
    }
  }
}

TEST(FontSizePass, StatusOfEachHalfWithTheLengthOfItsOwnInput) {
  RunState s;
  RecordingReporter r;
  s.reporter = &r;
  s.InputLength = 500;
  const std::string doc = kHead + "<font size=4>a</font> <font size=4>b</font>" + kTail;
  Text d = U(doc);
  test::ChooseFontModes(s, 3);
  test::Apply(FontSizePass, s, d);
  const std::string bracketed = kHead + "<font size=4>a b</font>" + kTail;
  ASSERT_EQ(Show(d), kHead + "<big>a b</big>" + kTail);
  const std::vector<Text> statuses = {
      U("タグ解析中"),
      U("(" + std::to_string(doc.size()) + "/500バイト)フォントサイズ－外括り実行中"),
      U("タグ解析中"),
      U("(" + std::to_string(bracketed.size()) + "/500バイト)フォントサイズ－<big><small>変換実行中"),
  };
  EXPECT_EQ(r.statuses, statuses);
  // Tokenizer, bracketing over 4 tags (LastFontEntry 5), tokenizer, conversion
  // over the 2 tags left (LastFontEntry 3).
  EXPECT_EQ(r.starts,
            (std::vector<int64_t>{static_cast<int64_t>(doc.size()), 6, static_cast<int64_t>(bracketed.size()), 9}));
}

// Font tags and their look-alikes, and what stands around them.
constexpr const char* kFontVocabulary[] = {
    "<font size=2>",
    "<font size=2>",
    "<font size=4>",
    "<FONT SIZE=3>",
    "<font size=+1>",
    "<font size=\"-1\">",
    "<font size=2 color=red>",
    "<font color=red size=2>",
    "<font>",
    "<font size=2 size=2>",
    "<font\r\nsize=2>",
    "<font size=2 <b>",
    "<font size=10>",
    "<font size =2>",
    "</font>",
    "</font>",
    "</font>",
    "</FONT >",
    "</font width=1>",
    "</font></font>",
    "<b>",
    "</b>",
    "<b>x</b>",
    "<center>",
    "</center>",
    "<p align=\"center\">",
    "</p>",
    "<td>",
    "</td>",
    "<tr><th>",
    "<blockquote>",
    "</blockquote>",
    "<br>",
    "<script><font size=2></script>",
    "<xmp>",
    "</xmp>",
    " ",
    "\r\n",
    "\r\n ",
    "a",
    "b",
};
// What a page may end with: nothing, or a tag or raw block left open.
constexpr const char* kPageEndings[] = {"", "<font size=2", "<script>", "<textarea><font size=4>"};

// The pass lists the font tags by the fast paths, splits the bracketed tags
// apart where the tokens allow it, and converts in one sweep; the plain
// route lists them one token after another, tokenizes the bracketed page
// again and converts row by row. Pages drawn from font tags and their look-alikes
// (raw blocks holding font tags, tags with no end, tags with a "<" inside,
// cells, stray end tags), alone and after the rewrites that run before.
TEST(FontSizePassModel, AgreesWithTokenizingAgainOnGeneratedPages) {
  std::mt19937 rng(26);
  int stand_alone = 0;
  const int rounds = 6000;
  for (int round = 0; round < rounds; ++round) {
    std::string page = "<html><body>";
    const int length = static_cast<int>(rng() % 40);
    for (int k = 0; k < length; ++k) page += kFontVocabulary[rng() % std::size(kFontVocabulary)];
    page += "</body></html>";
    page += kPageEndings[round % 16 == 0 ? rng() % std::size(kPageEndings) : 0];
    const bool others_first = round % 3 == 0;
    {
      RunState s;
      Text d = U(page);
      Tokenize(s, d);
      stand_alone += AllTokensStandAlone(s);
    }
    for (const int mode : {1, 2, 3}) {
      std::string out[2];
      RecordingReporter reported[2];
      for (const int plain : {0, 1}) {
        RunState s;
        s.reporter = &reported[plain];
        Text d = U(page);
        if (others_first) {
          test::Apply(RemoveIneffectiveTags, s, d);
          test::Apply(BlockquoteToList, s, d);
          test::Apply(MergeEmphasis, s, d);
          s.SetOption(Option::kBoldHeadings, kTicked);
          test::Apply(BoldToHeaders, s, d);
          test::Apply(OptimizeCentering, s, d);
        }
        test::ChooseFontModes(s, mode);
        test::Apply(plain != 0 ? FontSizePassRetokenizing : FontSizePass, s, d);
        out[plain] = Show(d);
      }
      ASSERT_EQ(out[0], out[1]) << "mode " << mode << (others_first ? " after the others: " : ": ") << page;
      EXPECT_EQ(reported[0].statuses, reported[1].statuses) << page;
      EXPECT_EQ(reported[0].messages, reported[1].messages) << page;
      EXPECT_EQ(reported[0].starts, reported[1].starts) << page;
    }
  }
  // Most pages do take the split.
  EXPECT_GT(stand_alone, rounds / 2);
}

// Where every token stands alone the bracketed tags are split apart in the
// list, not tokenized again: the rewrites after this one (and so the
// output of a whole run) see the outer start tag with the member's, and
// "</font></font>", as one token each. The plain route cuts them apart.
TEST(FontSizePass, BracketedTagsStayOneTokenForTheRewritesAfter) {
  const std::string page = kHead + "<font size=2 color=red>a</font> <font size=2 color=blue>b</font>" + kTail;
  for (const int plain : {0, 1}) {
    RunState s;
    Text d = U(page);
    test::ChooseFontModes(s, 1);
    test::Apply(plain != 0 ? FontSizePassRetokenizing : FontSizePass, s, d);
    ASSERT_EQ(Show(d), kHead + "<font size=2><font color=red>a</font> <font color=blue>b</font></font>" + kTail);
    std::vector<std::string> tags;
    for (int64_t i = 0; i < s.TokenList.Size(); ++i) {
      if (Contains(s.TokenList.At(i), u"font")) tags.push_back(Show(s.TokenList.At(i)));
    }
    const std::vector<std::string> split = {"<font size=2><font color=red>", "</font>", "<font color=blue>",
                                            "</font></font>"};
    const std::vector<std::string> tokenized = {"<font size=2>",     "<font color=red>", "</font>",
                                                "<font color=blue>", "</font>",          "</font>"};
    EXPECT_EQ(tags, plain != 0 ? tokenized : split);
  }
}

// A list whose tokens a new tokenization would split otherwise (a text
// run together with a font tag, which the list does not see as one) takes
// the plain route, and so ends as that route does: the tag found again has
// lost its end tag, which the first listing dropped as stray.
TEST(FontSizePassModel, TokensThatDoNotStandAloneAreTokenizedAgain) {
  const std::vector<TextView> tokens = {u"<font size=2>",  u"a", u"</font>", u" ", u"<font size=2>", u"b", u"</font>",
                                        u"y<font size=4>", u"c", u"</font>"};
  std::string out[2];
  std::vector<Text> messages[2];
  for (const int plain : {0, 1}) {
    RunState s;
    RecordingReporter r;
    s.reporter = &r;
    s.TokenList.AssignCopies(tokens);
    s.TokensValid = true;
    EXPECT_FALSE(AllTokensStandAlone(s));
    Text d;
    test::ChooseFontModes(s, 3);
    test::Apply(plain != 0 ? FontSizePassRetokenizing : FontSizePass, s, d);
    out[plain] = Show(d);
    messages[plain] = r.messages;
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[0], "<font size=2>a b</font>y<font size=4>c");
  EXPECT_EQ(messages[0], messages[1]);
  EXPECT_EQ(messages[0].size(), 1u);
}

// The check that every token stands alone, told from the types, against
// the same check reading every token in full: lists made by hand of tokens
// that do and do not stand alone (texts and tags holding a "<" or ">" out
// of place, raw blocks with and without their end, tags with no end), with
// a prefix or none, under the raw-content names a run reads and under names
// the types do not know.
TEST(FontSizePassModel, StandAloneCheckFromTypesAgreesWithReadingEveryToken) {
  const std::vector<TextView> vocabulary = {
      u"",
      u"a",
      u" ",
      u"\r\n",
      u"\t",
      u"a<b",
      u" <i>",
      u"x>y",
      u"<b>",
      u"</font>",
      u"<font size=2>",
      u"<font size=2",
      u"<b>x",
      u"<a>>",
      u"<p <b>",
      u"<p\r\n>",
      u"</font></font>",
      u"<font size=2><font>",
      u"<>",
      u"<",
      u"<script>x</script>",
      u"<script>",
      u"<SCRIPT>a</Script >",
      u"<script>a</script>b",
      u"<textarea>q</textarea>",
      u"<xmp>",
      u"<!-- <xml> -->",
      u"<b><scr",
      u"<scrip>",
      u"<!-- c -->",
  };
  const Text prefixes[] = {u"", u"pre ", u"p<q"};
  const std::vector<std::vector<Text>> raw_name_sets = {
      {},                                                   // as loaded
      {u"", u"script", u"textarea", u"xml", u"plaintext"},  // one the types do not know
      {u"", u"scripts"},
      {u"", u""},
  };
  std::mt19937 rng(7);
  int agreed[2] = {0, 0};
  for (int round = 0; round < 4000; ++round) {
    RunState s;
    const auto& names = raw_name_sets[static_cast<size_t>(round) % raw_name_sets.size()];
    if (!names.empty()) s.RawContentTags = names;
    std::vector<TextView> tokens;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < length; ++k) {
      // Mostly tokens that stand alone, so that lists of them all are common.
      const size_t pick = rng() % 3 == 0 ? rng() % vocabulary.size() : rng() % 11;
      tokens.push_back(vocabulary[pick]);
    }
    s.TokenList.AssignCopies(tokens);
    s.TokenList.SetPrefix(prefixes[rng() % 4 == 0 ? 1 + rng() % 2 : 0]);
    const bool plain = PlainAllTokensStandAlone(s);
    ASSERT_EQ(AllTokensStandAlone(s), plain) << "round " << round;
    ++agreed[plain ? 1 : 0];
  }
  EXPECT_GT(agreed[0], 500);
  EXPECT_GT(agreed[1], 500);
}

// What the listing reads from each font tag, told at once for the usual
// tags, against each question asked of the text in turn: the vocabulary's
// tags and tags drawn from pieces of them (sizes of many digits, leading
// zeros, other cases, "size" in other attributes, broken ends).
TEST(FontSizePassModel, FactsOfFontTagsAgreeWithReadingEachQuestion) {
  std::vector<Text> tags;
  for (const char* word : kFontVocabulary) tags.push_back(U(word));
  const char* heads[] = {"<font", "<FONT", "<Font", "</font", "</FONT", "<font\r\n"};
  const char* attributes[] = {" size=",     " SIZE=",  " size =", " sizes=", " face=size", " size=\"",
                              " color=red", " size=0", " size",   "",        " Size=+",    " size=-"};
  const char* numbers[] = {"", "0", "1", "2", "3", "4", "02", "10", "999999", "1234567", "x"};
  const char* ends[] = {">", " >", "", ">>", "\">"};
  std::mt19937 rng(41);
  for (int k = 0; k < 20000; ++k) {
    std::string tag = heads[rng() % std::size(heads)];
    if (k % 4 == 0) {
      // One size attribute alone, the usual tag when the number is right.
      tag = std::string(heads[rng() % 3]) + attributes[rng() % 2] + numbers[rng() % std::size(numbers)] + ">";
      tags.push_back(U(tag));
      continue;
    }
    for (int a = static_cast<int>(rng() % 3); a > 0; --a) {
      tag += attributes[rng() % std::size(attributes)];
      tag += numbers[rng() % std::size(numbers)];
    }
    tag += ends[rng() % std::size(ends)];
    tags.push_back(U(tag));
  }
  int only_size = 0, rows = 0;
  for (const Text& tag : tags) {
    const FontTagFacts facts = FactsOfFontTag(tag);
    ASSERT_EQ(facts.bits, PlainFactsOfFontTag(tag).bits) << Show(tag);
    only_size += facts.OnlySize();
    rows += facts.Row() >= 0;
  }
  // The shortcut is taken, and by the rows' tags too.
  EXPECT_GT(only_size, 1000);
  EXPECT_GT(rows, 500);
}

// ---- Properties over the corpus ----

struct Scan {
  Text other_markup_and_text;  // the document without font, big and small tags
  // Start minus end tags of each name.
  int64_t font = 0, big = 0, small = 0;
  bool font_never_negative = true;
  // Each non-blank text with the font size in effect ("" when none).
  std::vector<std::pair<Text, Text>> sized_text;
};

Text SizeValue(TextView tag) {
  const size_t p = FindIgnoreCase(tag, u"size=");
  if (p == kNpos) return {};
  const size_t begin = p + 5;
  size_t end = begin;
  while (end < tag.size() && tag[end] != u' ' && tag[end] != u'>') ++end;
  return Text(tag.substr(begin, end - begin));
}

Scan ScanDocument(const Text& document) {
  RunState s;
  s.TokensValid = true;  // split only
  Tokenize(s, document);
  Scan scan;
  std::vector<Text> sizes;  // size in effect inside each open font element
  for (int64_t i = 0; i <= s.LastIndex(); ++i) {
    const TextView t = s.TokenList.At(i);
    const Text name = TagName(t);
    if (name != u"font" && name != u"big" && name != u"small") {
      scan.other_markup_and_text += t;
      if (name.empty() && !IsBlank(t)) scan.sized_text.emplace_back(Text(t), sizes.empty() ? Text() : sizes.back());
      continue;
    }
    const bool end = Contains(t, u"/");
    int64_t& open = name == u"big" ? scan.big : name == u"small" ? scan.small : scan.font;
    open += end ? -1 : 1;
    if (name != u"font") continue;
    if (open < 0) scan.font_never_negative = false;
    if (end) {
      if (!sizes.empty()) sizes.pop_back();
    } else {
      const Text own = SizeValue(t);
      sizes.push_back(!own.empty() ? own : sizes.empty() ? Text() : sizes.back());
    }
  }
  return scan;
}

// The page as the pass receives it when it tokenizes first: sizes normalised.
Text Normalised(const Text& page) {
  RunState s;
  s.Check1 = Options{};
  Tokenize(s, page);
  Text d;
  JoinTokens(s, d);
  return d;
}

// The page with every text that is not blank wrapped in a font element, the
// sizes cycling so that equal neighbours form runs across the page's own
// markup, and every fifth element carrying a colour as well.
Text WrapTextsInFonts(const Text& page) {
  static constexpr TextView kSizes[] = {u"2", u"2", u"2", u"4", u"4", u"3", u"+1", u"\"-1\"", u"5"};
  RunState s;
  s.TokensValid = true;  // split only
  Tokenize(s, page);
  Text out(s.TokenList.Prefix());
  size_t k = 0;
  for (int64_t i = 0; i <= s.LastIndex(); ++i) {
    const TextView t = s.TokenList.At(i);
    if (t.empty() || t[0] == u'<' || IsBlank(t)) {
      out += t;
      continue;
    }
    out += u"<font size=";
    out += kSizes[k % std::size(kSizes)];
    if (k % 5 == 4) out += u" color=red";
    out += u">";
    out += t;
    out += u"</font>";
    ++k;
  }
  return out;
}

struct Tally {
  int completed = 0, stopped = 0, bracketed = 0, converted = 0;
};

void CheckProperties(const Text& page, const std::string& name, Tally& tally) {
  const Text input = Normalised(page);
  const Scan before = ScanDocument(input);
  for (int mode : {1, 2, 3}) {
    RunState s;
    RecordingReporter r;
    s.reporter = &r;
    Text out = page;
    test::ChooseFontModes(s, mode);
    test::Apply(FontSizePass, s, out);
    const std::string where = name + " mode " + std::to_string(mode);
    if (!r.messages.empty()) {
      ++tally.stopped;
      EXPECT_EQ(out, page) << where;
      continue;
    }
    ++tally.completed;
    const Scan after = ScanDocument(out);
    // Only font tags change, big and small tags come in pairs, and the
    // font elements of the result balance.
    EXPECT_EQ(Show(after.other_markup_and_text), Show(before.other_markup_and_text)) << where;
    EXPECT_EQ(after.big, before.big) << where;
    EXPECT_EQ(after.small, before.small) << where;
    EXPECT_EQ(after.font, 0) << where;
    EXPECT_TRUE(after.font_never_negative) << where;
    if (mode == 1) {
      // Every visible text keeps the font size it had.
      EXPECT_EQ(after.sized_text, before.sized_text) << where;
      if (out != input) ++tally.bracketed;
    }
    if (mode == 2) {
      // Nothing is left to convert: a second run changes nothing.
      RunState again;
      Text twice = out;
      test::ChooseFontModes(again, 2);
      test::Apply(FontSizePass, again, twice);
      EXPECT_EQ(Show(twice), Show(out)) << where;
      if (out != input) ++tally.converted;
    }
  }
}

TEST(FontSizePass, CorpusProperties) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  Tally as_is, wrapped;
  for (const auto& path : pages) {
    const Text page = DecodeAnsi(test::ReadFileBytes(path));
    CheckProperties(page, path.string(), as_is);
    CheckProperties(WrapTextsInFonts(page), path.string() + " (texts wrapped)", wrapped);
  }
  EXPECT_GT(as_is.completed, 0);
  // The wrapped pages do exercise both halves.
  EXPECT_GT(wrapped.bracketed, 0);
  EXPECT_GT(wrapped.converted, 0);
  for (const auto& [name, t] : {std::pair{"as is", as_is}, std::pair{"texts wrapped", wrapped}}) {
    std::printf("corpus %s: %zu pages, runs %d completed, %d stopped; %d bracketed, %d converted\n", name, pages.size(),
                t.completed, t.stopped, t.bracketed, t.converted);
  }
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// With the font size rewrite alone, the first tokenization of a long page
// writes its changes over the page only once it has found that the font
// tags balance, as the rewrite then joins. Through the driver, a long page
// read in parts on several threads comes out as on one thread: balanced,
// with a stray open tag at the end (the page as given), and with a font tag
// to change that holds a second "<".
TEST(FontSizePass, AloneOnLongPagesComesOutAsOnOneThread) {
  const char* pieces[] = {"<font size=\"+1\">a</font>",
                          "<font size=2>b</font>\r\n<font size=2>c</font>",
                          "<FONT SIZE='-1'>d<font size=4>e</font></FONT>",
                          "</font>",
                          "<b>f</b> ",
                          "<td>g"};
  std::mt19937 rng(29);
  std::string page = kHead;
  while (page.size() < 3000000) page += pieces[rng() % std::size(pieces)];
  const std::string odd = page + "<font size=\"+1\"<i>h</font>";
  page += kTail;
  for (const std::string& input : {page, page + "<font size=\"+2\">", odd + kTail, odd + "<font>" + kTail}) {
    for (const int mode : {1, 2, 3}) {
      std::string outs[2];
      std::vector<Text> messages[2];
      for (const int threads : {1, 8}) {
        RunState s;
        s.Check1 = InitialOptions();
        test::ChooseFontModes(s, mode);
        s.Threads = threads;
        RecordingReporter r;
        s.reporter = &r;
        outs[threads == 8] = RewriteBytes(s, input);
        messages[threads == 8] = r.messages;
      }
      EXPECT_TRUE(outs[1] == outs[0]) << "mode " << mode << ", input " << input.size();
      EXPECT_EQ(messages[1], messages[0]) << "mode " << mode;
      // Unbalanced: the page as given; balanced: changed.
      EXPECT_EQ(outs[1] == input, !messages[1].empty()) << "mode " << mode << ", input " << input.size();
    }
  }
}

}  // namespace
}  // namespace zempral
