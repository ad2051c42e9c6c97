// Blockquote to list (option 8), inside a document, and a plain model of
// the rewrite compared with it on generated pages.
#include "passes/blockquote_to_list.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::Show;
using test::U;

std::string Rewrite(const std::string& doc) {
  RunState s;
  Text d = U(doc);
  test::Apply(BlockquoteToList, s, d);
  return Show(d);
}

TEST(BlockquoteToList, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<body><blockquote>a</blockquote></body></html>", "<body><ul>a</ul></body></html>"},
      {"<body><BLOCKQUOTE>a</BlockQuote></body></html>", "<body><ul>a</ul></body></html>"},
      {"<body><blockquote cite=\"x\">a</blockquote></body></html>", "<body><ul cite=\"x\">a</ul></body></html>"},
      {"<body><blockquote class=blockquote>a</blockquote></body></html>", "<body><ul class=ul>a</ul></body></html>"},
      // Text never changes.
      {"<body>blockquote<p>BLOCKQUOTE</body></html>", "<body>blockquote<p>BLOCKQUOTE</body></html>"},
      // The last token is never examined: an end tag with no text after it stays.
      {"<body><blockquote>a</blockquote>", "<body><ul>a</blockquote>"},
      // Other tags that merely contain the word keep it.
      {"<body><a title=blockquote>x</a></body></html>", "<body><a title=blockquote>x</a></body></html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewrite(c.in), c.out) << c.in;
}

TEST(BlockquoteToList, CompactsAndReportsItsProgress) {
  RunState s;
  Text d = u"<p>\r\n<blockquote>\r\n</blockquote>\r\n</p>";
  test::Apply(BlockquoteToList, s, d);
  EXPECT_EQ(d, u"<p>\r\n<ul>\r\n</ul>\r\n</p>");
  EXPECT_TRUE(s.TokensValid);
  EXPECT_EQ(s.LastIndex(), 6);  // the empty last text token was compacted away
}

// The bar steps through every token but the last, once each and in order,
// on a list with tags named blockquote near either end and between.
TEST(BlockquoteToList, StepsOnceThroughEveryTokenButTheLast) {
  RunState s;
  Text d = U("<blockquote>a<p></blockquote><BLOCKQUOTE x>b</blockquote>\r\n<blockquote>");
  Tokenize(s, d);
  CompactTokens(s);
  const int64_t last = s.LastIndex();
  test::RecordingReporter recorder;
  s.reporter = &recorder;
  test::Apply(BlockquoteToList, s, d);
  std::vector<int64_t> every;
  for (int64_t v = 0; v < last; ++v) every.push_back(v);
  EXPECT_EQ(recorder.starts, std::vector<int64_t>{last});
  EXPECT_EQ(recorder.steps, every);
  EXPECT_EQ(recorder.hides, 1);
}

// ---- A plain model: every token but the last whose tag name, from its
// text by TagName, is blockquote has the word replaced; then compaction and
// joining, as the rewrite ends.
Text Model(const Text& document) {
  RunState s;
  Tokenize(s, document);
  CompactTokens(s);
  Text out;
  bool after_break = false;
  for (int64_t i = 0; i < s.TokenList.Size(); ++i) {
    Text token(s.TokenList.At(i));
    if (i < s.TokenList.LastIndex() && TagName(token) == u"blockquote") ReplaceAll(token, u"blockquote", u"ul");
    if (token.empty() || (token == u"\r\n" && after_break)) continue;
    out += token;
    after_break = token == u"\r\n";
  }
  return out;
}

// Blockquote tags and look-alikes: the bare tags in either case, capitals,
// attributes holding the word, a name after a "</", names that only begin
// alike, and the word as text.
const char* const kVocabulary[] = {
    "<blockquote>",
    "</blockquote>",
    "<BlockQuote>",
    "</BLOCKQUOTE>",
    "</blockquote x>",
    "<blockquote >",
    "<BLOCKQUOTE class=blockquote>",
    "<blockquote\r\ncite=x>",
    "<xblockquote a</b>",
    "<blockquotes>",
    "<a title=blockquote>",
    "blockquote",
    "<p>",
    "</p>",
    "\r\n",
    " ",
    "x",
};

Text GeneratedPage(std::mt19937& rng, int tokens) {
  std::string page = "<html><body>";
  for (int k = 0; k < tokens; ++k) page += kVocabulary[rng() % std::size(kVocabulary)];
  return U(page + "</body></html>");
}

Text Rewritten(const Text& page, int threads) { return test::ApplyOnThreads(BlockquoteToList, page, threads); }

TEST(BlockquoteToListModel, AgreesOnGeneratedPages) {
  std::mt19937 rng(5);
  for (int round = 0; round < 5000; ++round) {
    const Text page = GeneratedPage(rng, static_cast<int>(rng() % 20));
    ASSERT_EQ(Show(Rewritten(page, 1)), Show(Model(page))) << Show(page);
  }
}

// Long pages, read in parts on several threads, come out as the model has
// them.
TEST(BlockquoteToListModel, AgreesOnLongPagesOnSeveralThreads) {
  std::mt19937 rng(6);
  const Text page = GeneratedPage(rng, 300000);
  const Text expected = Model(page);
  ASSERT_NE(expected, page);
  for (const int threads : {1, 3, 8}) EXPECT_TRUE(Rewritten(page, threads) == expected) << threads << " threads";
}

}  // namespace
}  // namespace zempral
