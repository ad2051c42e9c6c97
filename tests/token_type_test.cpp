// Token types: the kind, the tag name id and the flags every walk reads
// instead of the token's text, and that they follow TagName's rule.
#include "tokens/token_type.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tokens/token_ops.h"

namespace zempral {
namespace {

using test::U;

TEST(TokenType, Table) {
  struct Case {
    const char* token;
    TokenKind kind;
    TagId name;
    uint8_t flags;
  } cases[] = {
      {"", TokenKind::kEmpty, TagId::kNone, kBlankFlag},
      {"\r\n", TokenKind::kText, TagId::kNone, kLineBreakFlag | kBlankFlag},
      {" \t\r\n\r\n", TokenKind::kText, TagId::kNone, kBlankFlag},
      {"text", TokenKind::kText, TagId::kNone, 0},
      {"<p>", TokenKind::kStartTag, TagId::kP, 0},
      {"<P align=center>", TokenKind::kStartTag, TagId::kP, 0},
      {"</FONT>", TokenKind::kEndTag, TagId::kFont, 0},
      {"<font\r\nsize=2>", TokenKind::kStartTag, TagId::kFont, 0},
      {"<h3>", TokenKind::kStartTag, TagId::kH3, 0},
      {"<blink>", TokenKind::kStartTag, TagId::kOther, 0},
      {"<>", TokenKind::kStartTag, TagId::kNone, 0},
      {"<!-- c -->", TokenKind::kStartTag, TagId::kOther, 0},
      {"<b", TokenKind::kStartTag, TagId::kNone, 0},  // runs to the end of the page: the name loses its last letter
      {"<script>x</script>", TokenKind::kRawBlock, TagId::kOther, 0},
      {"<TextArea name=a></textarea>", TokenKind::kRawBlock, TagId::kOther, 0},
      {"<a onclick=\"<xml\">", TokenKind::kRawBlock, TagId::kA, 0},
      {"<a href=\"</b\">", TokenKind::kStartTag, TagId::kNone, 0},  // "</" anywhere: the name starts after it
  };
  for (const Case& c : cases) {
    const Text token = U(c.token);
    const TokenType t = ClassifyToken(token);
    EXPECT_EQ(t.kind, c.kind) << c.token;
    EXPECT_EQ(t.name, c.name) << c.token;
    EXPECT_EQ(t.flags, c.flags) << c.token;
    // The id is the table's spelling of TagName, whenever the name is listed.
    if (t.name != TagId::kNone && t.name != TagId::kOther) {
      EXPECT_EQ(kTagSpellings[static_cast<size_t>(t.name)], TagName(token)) << c.token;
    }
  }
}

TEST(TokenType, EveryListedNameIsFoundInAnyCase) {
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    Text upper(kTagSpellings[k]);
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    EXPECT_EQ(TagIdOf(kTagSpellings[k]), static_cast<TagId>(k));
    EXPECT_EQ(TagIdOf(upper), static_cast<TagId>(k));
  }
}

}  // namespace
}  // namespace zempral
