// Blockquote to list, inside a document.
#include "passes/blockquote_to_list.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"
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

}  // namespace
}  // namespace zempral
