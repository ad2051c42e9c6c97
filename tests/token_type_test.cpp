// Token types: the kind, the tag name id and the flags every walk reads
// instead of the token's text; that they follow TagName's rule; that the
// quick rules agree with the plain ones; and that the types the store keeps
// are those of its texts, however the tokens were made.
#include "tokens/token_type.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/codec.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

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
    EXPECT_EQ(FastTagIdOf(upper), static_cast<TagId>(k));
    // As a tag, and one letter short.
    const Text tag = u"</" + upper + u">";
    EXPECT_EQ(FastClassifyToken(tag).name, static_cast<TagId>(k)) << test::Show(tag);
    const TextView cut = TextView(tag).substr(0, upper.size() + 1);
    EXPECT_EQ(FastClassifyToken(cut), ClassifyToken(cut)) << test::Show(cut);
  }
}

// Random tokens made of what the rule turns on: "<" and "</" anywhere,
// spaces and CR LF that end a name, raw-content names, listed names in
// either case, one letter more or less than a listed name, and characters
// no name holds.
Text RandomToken(std::mt19937& rng) {
  static const char* const bits[] = {
      "<",           "</",         "/",  " ",      "\r\n",   "\r",           "\n",          "\t",
      ">",           "=",          "\"", "script", "SCRIPT", "textarea",     "xml",         "Xm",
      "blockquotes", "blockquote", "h7", "1",      "x",      "\xe6\xbc\xa2", "\xef\xbd\x82"};
  Text token;
  if (rng() % 3 != 0) token = u"<";
  const int count = static_cast<int>(rng() % 5);
  for (int k = 0; k < count; ++k) {
    if (rng() % 2 == 0) {
      Text name(kTagSpellings[2 + rng() % (kTagSpellings.size() - 2)]);
      for (char16_t& c : name) {
        if (rng() % 3 == 0 && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      }
      token += name;
    } else {
      token += U(bits[rng() % std::size(bits)]);
    }
  }
  return token;
}

// The quick rules give the plain rule's answers: for whole tokens, for
// names alone, and for a token whose kind the reader has told.
TEST(TokenType, QuickRulesAgreeWithThePlainOnes) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 200000; ++round) {
    const Text token = RandomToken(rng);
    const TokenType plain = ClassifyToken(token);
    ASSERT_EQ(FastClassifyToken(token), plain) << test::Show(token);
    if (token.empty() || token[0] != u'<') {
      ASSERT_EQ(ClassifyText(token), plain) << test::Show(token);
    } else {
      const bool end_name = token.find(u"</") != kNpos;
      ASSERT_EQ(ClassifyTag(token, plain.kind, end_name), plain) << test::Show(token);
    }
    const TextView name = RawTagName(token);
    ASSERT_EQ(FastTagIdOf(name), TagIdOf(name)) << test::Show(token);
    ASSERT_EQ(FastTagIdOf(token), TagIdOf(token)) << test::Show(token);
  }
}

// The plain model of the stored types: each token's type is what the plain
// rule makes of its text. (Generated pages are checked so in the tokenizer's
// test of reading in parts.)
void ExpectTypesOfTheTexts(const TokenStore& list, const std::string& where) {
  for (int64_t i = 0; i < list.Size(); ++i) {
    ASSERT_EQ(list.Type(i), ClassifyToken(list.At(i))) << where << ": token " << i << " " << test::Show(list.At(i));
  }
}

// A page of millions of units read in parts by several threads, with texts
// and a raw block too long for a slot's length field.
TEST(TokenType, StoredForALongPageReadInParts) {
  std::string page = "<html>";
  for (int k = 0; k < 40000; ++k) page += "<P align=center>\r\n  a <b>bold</b>\r\n\r\n <font size=-1>x</font>\r\n";
  page += "<pre>" + std::string(600000, 'x') + "</pre><script>" + std::string(700000, ';') + "</script>";
  for (int k = 0; k < 10000; ++k) page += "<td>\r\n</td>\r\n<BR>";
  page += std::string(530000, ' ');
  for (const int overwrite : {0, 1}) {
    RunState s;
    s.Threads = 4;
    s.Check1 = AllOptions();
    Text d = DecodeAnsi(page);
    AdoptDocument(s, d);
    s.MayOverwriteSource = overwrite == 1;
    Tokenize(s, d);
    ExpectTypesOfTheTexts(s.TokenList, "the long page");
  }
}

TEST(TokenType, StoredForEveryCorpusPage) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "the shared corpus is not beside this checkout";
  for (const auto& page : pages) {
    for (const size_t parts : {1, 4}) {
      RunState s;
      s.Check1 = AllOptions();
      Text d = DecodeAnsi(test::ReadFileBytes(page));
      AdoptDocument(s, d);
      s.MayOverwriteSource = true;
      TokenizeWithParts(s, d, parts);
      ExpectTypesOfTheTexts(s.TokenList, page.string());
      // A later tokenization reads the joined tokens.
      JoinTokens(s, d);
      TokenizeWithParts(s, d, parts);
      ExpectTypesOfTheTexts(s.TokenList, page.string() + " again");
    }
  }
}

// Tokens shortened while they are read, in the source and into the arena,
// and tokens of every length, some too long for a slot's length field,
// whether they lie in the source or in the arena.
TEST(TokenType, StoredForShortenedAndLongTokens) {
  TokenStore store;
  const Text long_text(600000, u' ');
  const std::vector<Text> texts = {
      u"<b\r\n  x>", u"\r\n \r\n", u"<FONT size=+1>", long_text, u"<script>" + long_text + u"</script>", u"\r\n"};
  Text source;
  for (const Text& t : texts) source += t;
  store.Reset(source);
  TokenStore::SlotList list;
  size_t at = 0;
  for (const Text& t : texts) {
    list.push_back(store.SourceSlot(at, t.size(), FastClassifyToken(t)));
    at += t.size();
  }
  // Each shortening takes the last unit off, or keeps only the first two:
  // "<b" of a tag, "\r\n" of a text.
  Text scratch;
  for (size_t k = 0; k + 1 < list.size(); ++k) {
    const bool in_place = k % 2 == 0;
    list[k] = store.ShortenToken(list[k], in_place, scratch, [k](const char16_t* in, size_t n, char16_t* out) {
      const size_t m = k % 3 == 0 ? std::min<size_t>(n, 2) : n - 1;
      std::copy(in, in + m, out);
      return m;
    });
  }
  store.AssignTokens(std::move(list));
  store.Insert(store.Size(), long_text + u"x");
  store.Insert(store.Size(), u"<xml>" + long_text);
  store.Insert(store.Size(), u"");
  store.Set(store.LastIndex(), u"\r\n");
  ExpectTypesOfTheTexts(store, "shortened");
  EXPECT_EQ(store.At(0), u"<b");
  EXPECT_EQ(store.At(4).size(), long_text.size() + 16);
  EXPECT_EQ(store.At(6).size(), long_text.size() + 1);
  EXPECT_EQ(store.At(7).size(), long_text.size() + 5);
}

// Texts put in by Set and Insert, drawn from a small pool so that each
// comes back many times (short tags that differ in one unit among them),
// keep the types of their own texts.
TEST(TokenType, StoredForTextsPutInAgainAndAgain) {
  std::mt19937 rng(7);
  std::vector<Text> pool = {u"<b>",      u"<B>",     u"</b>",   u"<br>",   u"<bR>",    u"<big>",  u"<bog>",
                            u"</small>", u"</smal>", u"<ul>",   u"<u1>",   u"<xmp>",   u"<xml>",  u"<",
                            u"<<",       u"<a</b",   u"<font>", u"<fonx>", u"<small>", u"<smal >"};
  for (int k = 0; k < 200; ++k) pool.push_back(RandomToken(rng));
  TokenStore store;
  store.AssignCopies(std::vector<TextView>(64, u"x"));
  for (int round = 0; round < 20000; ++round) {
    const Text& text = pool[rng() % pool.size()];
    const auto i = static_cast<int64_t>(rng() % static_cast<uint32_t>(store.Size()));
    if (round % 4 == 0) {
      store.Insert(i, text);
      store.Remove(i + 1, 1);
    } else {
      store.Set(i, text);
    }
    ASSERT_EQ(store.Type(i), ClassifyToken(text)) << test::Show(text);
  }
  ExpectTypesOfTheTexts(store, "put in again");
}

}  // namespace
}  // namespace zempral
