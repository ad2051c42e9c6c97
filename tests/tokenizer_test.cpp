// The tokenizer, its first-tokenization normalisations, joining, and ReplaceAll.
#include "tokens/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codec/codec.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"

namespace zempral {
namespace {

using test::Show;
using test::U;

std::vector<std::string> Tokens(const RunState& s) {
  std::vector<std::string> out;
  for (int64_t i = 0; i <= s.LastIndex(); ++i) out.push_back(Show(s.TokenList.At(i)));
  return out;
}

std::vector<std::string> TokenizeWith(const std::string& doc, int option0 = 0, int option4 = 0) {
  RunState s;
  s.Check1[0] = option0;
  s.Check1[4] = option4;
  Tokenize(s, U(doc));
  return Tokens(s);
}

using V = std::vector<std::string>;

TEST(Tokenize, SplitsTagsAndTexts) {
  struct Case {
    const char* doc;
    V tokens;
  } cases[] = {
      {"\r\n<html>", {"<html>", ""}},  // text before the first tag is no token
      {"<p>", {"<p>", ""}},
      {"<p><b>", {"<p>", "", "<b>", ""}},
      {"<p>a<b>c", {"<p>", "a", "<b>", "c"}},
      {"a > b <i>x", {"<i>", "x"}},
      // A ">" inside a quoted value ends the tag.
      {"<a title=\"x>y\">z", {"<a title=\"x>", "y\">z"}},
      // Raw blocks, any letter case, with "<" inside.
      {"<SCRIPT>if (a<b) x();</ScRiPt>z", {"<SCRIPT>if (a<b) x();</ScRiPt>", "z"}},
      {"<!-- <script> -->a</script>b", {"<!-- <script> -->a</script>", "b"}},
      {"<textarea><b>x</b></textarea><i>", {"<textarea><b>x</b></textarea>", "", "<i>", ""}},
      // Unclosed tag and unclosed raw block run to the end, an empty text follows.
      {"<p>a<b", {"<p>", "a", "<b", ""}},
      {"<p><script>x<y", {"<p>", "", "<script>x<y", ""}},
      {"<script>x</script", {"<script>x</script", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeWith(c.doc), c.tokens) << c.doc;
}

TEST(Tokenize, NoTagGivesEmptyListAndKeepsText) {
  for (const char* doc : {"", "plain text\r\n", "a > b"}) {
    RunState s;
    Text d = U(doc);
    Tokenize(s, d);
    EXPECT_EQ(s.LastIndex(), -1);
    Text joined;
    JoinTokens(s, joined);
    EXPECT_EQ(joined, d);
  }
}

TEST(Tokenize, JoinKeepsTextBeforeFirstTag) {
  RunState s;
  Text d = U("\xEF\xBB\xBF  intro\r\n<html><body>x</body></html>\r\n");
  Tokenize(s, d);
  Text joined;
  JoinTokens(s, joined);
  EXPECT_EQ(joined, d);
}

TEST(Tokenize, FontSizeNormalisation) {
  struct Case {
    const char* tag;
    const char* out;
  } cases[] = {
      {"<font size=+1>", "<font size=4>"},
      {"<font size=-2>", "<font size=1>"},
      {"<font size=\"+1\">", "<font size=4>"},
      {"<font size=\"-1\">", "<font size=2>"},
      {"<font size=\"3\">", "<font size=3>"},
      {"<font size=\"10\">", "<font size=1>"},
      {"<font size=+7>", "<font size=10>"},
      {"<font size=-5>", "<font size=-2>"},
      {"<font size=4>", "<font size=4>"},
      {"<font size='2'>", "<font size='2'>"},
      {"<font size=>", "<font size=>"},
      {"<FONT SIZE=\"+1\">", "<FONT SIZE=4>"},
      {"<font size=-2 color=red>", "<font size=1 color=red>"},
      // The value ends at a line break too, so the next line's attributes stay.
      {"<font size=+1\r\ncolor=red>", "<font size=4\\r\\ncolor=red>"},
      {"<font size=+1\tcolor=red>", "<font size=4\\tcolor=red>"},
      // Both signs: the first one counts; a sign without a digit reads as 0.
      {"<font size=+-2>", "<font size=3>"},
      {"<font size=-+2>", "<font size=3>"},
      {"<font size=+x>", "<font size=3>"},
      // No closing ">": the value runs to the end of the token.
      {"<font size=+2", "<font size=5"},
      // End tags are not font start tags.
      {"</font size=+1>", "</font size=+1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeWith(c.tag)[0], c.out) << c.tag;
}

TEST(Tokenize, NormalisesOnlyOnTheFirstTokenization) {
  RunState s;
  Text d = u"<FONT SIZE=\"+1\">a";
  Tokenize(s, d);
  EXPECT_EQ(Show(s.TokenList.At(0)), "<FONT SIZE=4>");
  Tokenize(s, d);
  EXPECT_EQ(Show(s.TokenList.At(0)), "<FONT SIZE=\"+1\">");
}

TEST(Tokenize, Trimming) {
  struct Case {
    const char* doc;
    V tokens;
  } cases[] = {
      // Text tokens: spaces after CR LF go, runs of line breaks become one; the last text stays.
      {"<p>\r\n   a\r\n\r\n\r\nb<br>\r\n   a\r\n\r\nb", {"<p>", "\\r\\na\\r\\nb", "<br>", "\\r\\n   a\\r\\n\\r\\nb"}},
      {"<p>\r\n \r\n  \r\nx<br>", {"<p>", "\\r\\nx", "<br>", ""}},
      // Tabs and spaces before a line break stay.
      {"<p>a  \r\n\tb<br>", {"<p>", "a  \\r\\n\\tb", "<br>", ""}},
      // Tags lose indentation after line breaks; font start tags become one line.
      {"<td\r\n  width=1>", {"<td\\r\\nwidth=1>", ""}},
      {"<font\r\n  color=red   size=+1>", {"<font color=red size=4>", ""}},
      // Raw blocks are never trimmed.
      {"<script>\r\n  x\r\n\r\n</script>", {"<script>\\r\\n  x\\r\\n\\r\\n</script>", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeWith(c.doc, 0, 1), c.tokens) << c.doc;
  // Only the value 1 switches trimming on.
  EXPECT_EQ(TokenizeWith("<p>\r\n  a<br>", 0, 2), (V{"<p>", "\\r\\n  a", "<br>", ""}));
}

// Preformatted elements keep their spaces and line breaks: nothing between
// a start tag named pre, xmp, listing or plaintext and its end tag is
// trimmed, the four names nesting together; their own tags are trimmed.
TEST(Tokenize, NoTrimmingInsidePreformattedElements) {
  struct Case {
    const char* doc;
    V tokens;
  } cases[] = {
      // Indented code and blank lines stay; the text after the element is trimmed.
      {"<pre>\r\n  int x;\r\n\r\n  y();\r\n</pre>\r\n  a\r\n\r\nb<br>",
       {"<pre>", "\\r\\n  int x;\\r\\n\\r\\n  y();\\r\\n", "</pre>", "\\r\\na\\r\\nb", "<br>", ""}},
      // Tags inside keep their lines too; a font size is still normalised.
      {"<pre><font size=+1\r\n  color=red>a\r\n\r\n</font><b\r\n  c>x</pre>",
       {"<pre>", "", "<font size=4\\r\\n  color=red>", "a\\r\\n\\r\\n", "</font>", "", "<b\\r\\n  c>", "x", "</pre>",
        ""}},
      // The element's own tags are trimmed, in any letter case.
      {"<PRE\r\n  class=x>\r\n  a</Pre\r\n >\r\n  b<br>",
       {"<PRE\\r\\nclass=x>", "\\r\\n  a", "</Pre\\r\\n>", "\\r\\nb", "<br>", ""}},
      // The four names nest together: the stretch ends when all are closed.
      {"<pre>a\r\n  <xmp>b\r\n  </pre>c\r\n  </xmp>d\r\n  <br>",
       {"<pre>", "a\\r\\n  ", "<xmp>", "b\\r\\n  ", "</pre>", "c\\r\\n  ", "</xmp>", "d\\r\\n", "<br>", ""}},
      {"<listing>\r\n  a</listing>\r\n  b<plaintext>\r\n  c\r\n\r\n<br>\r\n  d<br>",
       {"<listing>", "\\r\\n  a", "</listing>", "\\r\\nb", "<plaintext>", "\\r\\n  c\\r\\n\\r\\n", "<br>", "\\r\\n  d",
        "<br>", ""}},
      // An element never closed runs to the end.
      {"<pre>\r\n  a<p>\r\n  b<br>", {"<pre>", "\\r\\n  a", "<p>", "\\r\\n  b", "<br>", ""}},
      // Names that only begin like one are not preformatted; the name is
      // read as everywhere, so a "</" further in puts it at the third character.
      {"<prefix>\r\n  a<xmpl>\r\n  b<br>", {"<prefix>", "\\r\\na", "<xmpl>", "\\r\\nb", "<br>", ""}},
      {"<xpre </b>\r\n  a<br>", {"<xpre </b>", "\\r\\n  a", "<br>", ""}},
      // An end tag with none open closes nothing.
      {"</pre>\r\n  a<pre>\r\n  b</pre></xmp>\r\n  c<br>",
       {"</pre>", "\\r\\na", "<pre>", "\\r\\n  b", "</pre>", "", "</xmp>", "\\r\\nc", "<br>", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeWith(c.doc, 0, 1), c.tokens) << c.doc;
}

TEST(Tokenize, GeneratorRemoval) {
  const char* head = "<head>\r\n<meta name=\"GENERATOR\" content=\"x\">\r\n<title>";
  EXPECT_EQ(TokenizeWith(head, 1), (V{"<head>", "\\r\\n", "<title>", ""}));
  EXPECT_EQ(TokenizeWith(head, 0),
            (V{"<head>", "\\r\\n", "<meta name=\"GENERATOR\" content=\"x\">", "\\r\\n", "<title>", ""}));
  // Only the first token containing the marker, in any letter case, goes.
  EXPECT_EQ(TokenizeWith("<a>1<meta name=generator>2<b>3<meta name=GENERATOR>4", 1),
            (V{"<a>", "2", "<b>", "3", "<meta name=GENERATOR>", "4"}));
  // The marker in a text, or cut by a tag's end, marks no tag; the page is
  // searched for it once, and so also between the tags that hold it.
  EXPECT_EQ(TokenizeWith("<p>generator<b>x<i>GENERATO<u>R<!-- Generator -->y", 1),
            (V{"<p>", "generator", "<b>", "x", "<i>", "GENERATO", "<u>", "y"}));
  EXPECT_EQ(TokenizeWith("<p>a<b GENERATO>R<i>generator</i>", 1),
            (V{"<p>", "a", "<b GENERATO>", "R", "<i>", "generator", "</i>", ""}));
  // As the very first tag it becomes empty in place.
  EXPECT_EQ(TokenizeWith("<meta name=GENERATOR>\r\n<html>", 1), (V{"", "\\r\\n", "<html>", ""}));
  // The tag before it is not rewritten again (its font size is already normal).
  EXPECT_EQ(TokenizeWith("<font size=\"+1\">\r\n<meta name=GENERATOR>x", 1, 1), (V{"<font size=4>", "x"}));
  // A raw block two places back gets the trimming of tags.
  EXPECT_EQ(TokenizeWith("<script>a\r\n  b</script>\r\n<meta name=GENERATOR>x", 1, 1),
            (V{"<script>a\\r\\nb</script>", "x"}));
  // Not inside a preformatted element.
  EXPECT_EQ(TokenizeWith("<pre><script>a\r\n  b</script>\r\n<meta name=GENERATOR>x</pre>", 1, 1),
            (V{"<pre>", "", "<script>a\\r\\n  b</script>", "x", "</pre>", ""}));
}

// A later tokenization followed by a join gives the document back unchanged,
// which lets the run driver skip its closing split-and-join.
TEST(Tokenize, LaterSplitAndJoinIsTheIdentityOnEveryCorpusPage) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "the shared corpus is not beside this checkout";
  for (const auto& page : pages) {
    RunState s;
    s.Check1 = AllOptions();
    Text d = DecodeAnsi(test::ReadFileBytes(page));
    Tokenize(s, d);
    JoinTokens(s, d);
    const Text first = d;
    Tokenize(s, d);
    JoinTokens(s, d);
    ASSERT_EQ(d, first) << page;
  }
}

// A token said to stand alone comes back whole from a tokenization of any
// page it stands in between tokens that stand alone; the others are those
// the tokenizer would read otherwise in some page.
TEST(StandAloneTokens, AreReadBackWholeWhereverTheyStand) {
  const struct {
    const char* token;
    bool alone;
  } cases[] = {
      {"", true},
      {"text > more", true},
      {"\r\n", true},
      {"<b>", true},
      {"<font size=2 color=\"#FF0000\">", true},
      {"<p <b>", true},
      {"<script>if (a<b) x();</script>", true},
      {"<SCRIPT>x</Script >", true},
      {"<p <script>x</script>", true},
      {"a<b>", false},    // text before a tag
      {"<b>a", false},    // a tag and text
      {"<b><i>", false},  // two tags
      {"<b", false},      // no end: it runs on into what follows
      {"<b>>", false},
      {"<script>x", false},  // a raw block that is not closed here
      {"<script>x</script", false},
      {"<script>x</script>y", false},
      {"<p <script>x", false},
  };
  const RunState state;
  const StandAloneTokens check(state);
  // Each page starts with a tag: text before the first "<" is no token.
  const std::string around[][2] = {{"<p>", ""}, {"<p>", "<br>x"}, {"<i>a", "<script>y</script>b"}, {"<i>", "</i>"}};
  for (const auto& c : cases) {
    EXPECT_EQ(check.StandsAlone(U(c.token)), c.alone) << c.token;
    if (!c.alone || *c.token == '\0') continue;
    for (const auto& [before, after] : around) {
      const V tokens = TokenizeWith(before + c.token + after);
      const bool text = c.token[0] != '<';
      // A text may run together with texts next to it; a tag never does.
      const bool found = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
        return text ? t.find(Show(U(c.token))) != std::string::npos : t == Show(U(c.token));
      });
      EXPECT_TRUE(found) << before << c.token << after;
    }
  }
}

// The quick reading of a tag that holds a name alone answers as the plain
// one does, on tokens of names, raw-content names and what ends or breaks
// a name.
TEST(StandAloneTokens, QuickReadingAgreesWithThePlainOne) {
  const char* const bits[] = {"<", "</", "/", ">", " ", "\r\n", "b", "FONT", "7", "script", "Xml", "xm", "textareas"};
  const RunState state;
  const StandAloneTokens check(state);
  std::mt19937 rng(3);
  for (int round = 0; round < 20000; ++round) {
    Text token = rng() % 4 != 0 ? u"<" : u"";
    for (int k = static_cast<int>(rng() % 5); k >= 0; --k) token += U(bits[rng() % std::size(bits)]);
    if (rng() % 2 == 0) token += u">";
    ASSERT_EQ(check.StandsAlone(token), check.PlainStandsAlone(token)) << Show(token);
  }
}

TEST(ReplaceAll, CollapsesRunsCompletely) {
  struct Case {
    std::u16string text, search, replacement, result;
  } cases[] = {
      {u"\r\n\r\n\r\n\r\n", u"\r\n\r\n", u"\r\n", u"\r\n"},
      {u"          ", u"  ", u" ", u" "},
      {u"<BLOCKQUOTE Class=Blockquote>", u"blockquote", u"ul", u"<ul Class=ul>"},
      {u"a\r\n   b", u"\r\n ", u"\r\n", u"a\r\nb"},
      {u"xAbAbAby", u"ab", u"", u"xy"},
      {u"aabb", u"ab", u"", u""},  // the join of what remains is searched again
      {u"<p ALIGN=\"CENTER\">", u" align=\"center\"", u"", u"<p>"},
      {u"abc", u"abcd", u"", u"abc"},
      {u"q.Q_X.q_x", u".q_x", u"", u"q"},
      {u"aXa", u"a", u"bb", u"bbXbb"},  // a longer replacement
  };
  for (const auto& c : cases) {
    Text t = c.text;
    ReplaceAll(t, c.search, c.replacement);
    EXPECT_EQ(t, c.result) << Show(c.text) << " / " << Show(c.search);
  }
}

// The literal algorithm: every search starts again at the first character.
Text LiteralReplaceAll(Text text, TextView search, TextView replacement) {
  while (true) {
    const size_t p = FindIgnoreCase(text, search);
    if (p == kNpos) return text;
    text.replace(p, search.size(), replacement);
  }
}

TEST(ReplaceAll, AgreesWithRestartingFromTheBeginning) {
  const TextView searches[] = {u"\r\n\r\n", u"  ", u"\r\n ", u"aba", u"aab"};
  const TextView replacements[] = {u"\r\n", u" ", u"\r\n", u"a", u"b"};
  const char16_t alphabet[] = {u'a', u'b', u'\r', u'\n', u' ', u'A'};
  uint32_t seed = 7;
  for (int round = 0; round < 3000; ++round) {
    Text text;
    const int len = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 24;
    for (int k = 0; k < len; ++k) text.push_back(alphabet[((seed = seed * 1103515245 + 12345) >> 16) % 6]);
    const int which = round % 5;
    Text fast = text;
    ReplaceAll(fast, searches[which], replacements[which]);
    ASSERT_EQ(fast, LiteralReplaceAll(text, searches[which], replacements[which])) << Show(text);
  }
}

TEST(ReplaceAll, EmptySearchIsAProgrammingError) {
  Text t = u"abc";
  EXPECT_THROW(ReplaceAll(t, u"", u"x"), std::logic_error);
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// The tokenizer sizes its list from these counts; long texts cross the
// point where the counter lanes are added up.
TEST(CountChars, CountsEveryOccurrence) {
  using Counts = std::pair<size_t, size_t>;
  EXPECT_EQ(CountChars(u"", u'<', u'>'), (Counts{0, 0}));
  EXPECT_EQ(CountChars(u"<a<b<>", u'<', u'>'), (Counts{3, 1}));
  Text many(300007, u'<');
  many[5] = u'x';
  many[300006] = u'>';
  EXPECT_EQ(CountChars(many, u'<', u'>'), (Counts{300005, 1}));
  EXPECT_EQ(CountChars(TextView(many).substr(3), u'x', u'<'), (Counts{1, 300002}));
  EXPECT_EQ(FindChar(many, u'x', 2), 5u);
  EXPECT_EQ(FindChar(many, u'x', 6), kNpos);
}

// What the tag and text scans find and note: only what lies before the
// bracket found, also where both sit in one block of sixteen, across
// blocks, and in the short block at the end.
TEST(BracketScanner, NotesOnlyWhatItPassedOver) {
  const Text t = u"0123<5>7\r9abcdef<ghijklmnopqrstuvwxyz\r>ab<\rc";
  struct Case {
    char16_t c;
    size_t from;
    size_t found;
    unsigned seen;
  } cases[] = {
      {u'>', 0, 6, 1},   {u'>', 5, 6, 0},      {u'<', 5, 16, 2},     {u'>', 7, 38, 3},           {u'>', 17, 38, 2},
      {u'<', 39, 41, 0}, {u'>', 39, kNpos, 3}, {u'<', 42, kNpos, 2}, {u'<', t.size(), kNpos, 0},
  };
  for (const Case& c : cases) {
    // A new scanner, and one that has been used before (its block held).
    BracketScanner fresh(t);
    BracketScanner used(t);
    unsigned ignored = 0;
    used.Find(c.c, c.from > 3 ? c.from - 3 : 0, ignored);
    for (BracketScanner* scanner : {&fresh, &used}) {
      unsigned seen = 99;
      EXPECT_EQ(scanner->Find(c.c, c.from, seen), c.found) << static_cast<char>(c.c) << c.from;
      EXPECT_EQ(seen, c.seen) << static_cast<char>(c.c) << c.from;
    }
  }
}

// Each search that reads many units at once gives its plain twin's answer,
// from every start, on texts of the characters they look for and of
// letters in both cases, long enough to cross blocks and with short tails.
TEST(FastSearches, AgreeWithTheirPlainTwins) {
  // The first few kinds alone make blank texts.
  const char16_t alphabet[] = {u' ', u'\r', u'\n', u'\t', u'<', u'>', u'a', u'A', u'b', u'B', u'/', u'\u3042'};
  const TextView needles[] = {u"a", u"ab", u"AbA", u"<b", u"b>", u"\u3042a", u"aaaa"};
  std::mt19937 rng(77);
  for (int round = 0; round < 400; ++round) {
    Text text(rng() % 70, u' ');
    const size_t kinds = 1 + rng() % std::size(alphabet);
    for (char16_t& c : text) c = alphabet[rng() % kinds];
    const TextView t = text;
    BracketScanner scanner(t);
    for (size_t from = 0; from <= t.size() + 1; ++from) {
      for (const char16_t c : {u'<', u'>', u'\r', u'b'}) {
        ASSERT_EQ(FindChar(t, c, from), PlainFindChar(t, c, from)) << test::Show(t) << " " << from;
      }
      ASSERT_EQ(FindNotBlank(t, from), PlainFindNotBlank(t, from)) << test::Show(t) << " " << from;
      for (const char16_t c : {u'<', u'>'}) {
        unsigned seen = 0, plain_seen = 0;
        // The same scanner for every search: its block is held from one to
        // the next.
        ASSERT_EQ(scanner.Find(c, from, seen), PlainFindBracket(t, c, from, plain_seen))
            << test::Show(t) << " " << from;
        ASSERT_EQ(seen, plain_seen) << test::Show(t) << " " << from;
      }
      unsigned seen = 0, plain_seen = 0;
      ASSERT_EQ(scanner.FindTextEnd(from, seen), PlainFindTextEnd(t, from, plain_seen)) << test::Show(t) << " " << from;
      ASSERT_EQ(seen, plain_seen) << test::Show(t) << " " << from;
      for (const TextView needle : needles) {
        ASSERT_EQ(FindIgnoreCase(t, needle, from), PlainFindIgnoreCase(t, needle, from))
            << test::Show(t) << " " << from;
      }
      ASSERT_EQ(CountChars(t.substr(std::min(from, t.size())), u'<', u'a'),
                PlainCountChars(t.substr(std::min(from, t.size())), u'<', u'a'))
          << test::Show(t);
    }
  }
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// The tokenizer hands the token list its length and byte count instead of
// having them counted; it must be that of the joined tokens after every normalisation.
TEST(Tokenize, KnowsTheByteCountOfItsTokens) {
  std::vector<std::string> pages = {
      "",
      "plain text",
      "<meta name=GENERATOR content=x>\r\n <p>a</p>",
      "\x82\xA0<head>\r\n<meta name=\"generator\" content=x>\r\n  <title>\x8A\xBF</title>",
      "<html><FONT SIZE=\"+1\"\r\n  color=red>a</font>\r\n\r\n\r\n   b<font  size=-2>c</font>",
      "<script>\r\n  x<y\r\n</script>\r\n \r\n<p>",
      "<p>unclosed <b",
  };
  for (const auto& path : test::CorpusPages()) pages.push_back(test::ReadFileBytes(path));
  for (const std::string& page : pages) {
    Text first_joined;
    // The document in its variable, handed over, and handed over with the
    // changes written over the source: the same tokens every time.
    for (int mode = 0; mode < 3; ++mode) {
      RunState s;
      s.Check1 = AllOptions();
      Text d = DecodeAnsi(page);
      if (mode >= 1) AdoptDocument(s, d);
      s.MayOverwriteSource = mode == 2;
      Tokenize(s, d);
      Text joined;
      s.TokenList.JoinInto(joined);
      if (mode == 0) first_joined = joined;
      ASSERT_EQ(joined, first_joined) << page.substr(0, 200);
      ASSERT_EQ(s.TokenList.JoinedBytes(), AnsiByteLength(joined)) << page.substr(0, 200);
      ASSERT_EQ(s.TokenList.JoinedUnits(), static_cast<int64_t>(joined.size())) << page.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// The trims of line breaks are done in one reading of each token; they must
// give what the replacements give one after the other, done literally, on
// every token but the last text, copied or written over the source, except
// inside preformatted elements (counted here by their tag names).
TEST(Tokenize, TrimsAgreeWithTheLiteralReplacements) {
  // Runs of spaces and line breaks long enough to be read sixteen units at
  // a time, one with a CR alone at its end.
  const char* const pieces[] = {"<p",
                                "<td",
                                ">",
                                "\r\n",
                                "\r",
                                "\n",
                                " ",
                                "  ",
                                "a",
                                "\r\n\r\n",
                                "\r\n   \r\n\r\n        \r\n \r\n",
                                "     \r\n\r\n\r\n\r\n\r\n\r\n\r\n\r",
                                "<pre",
                                "</PRE",
                                "<xmp>",
                                "</listing>",
                                "<Plaintext"};
  const auto preformat_name = [](TextView token) {
    const Text name = TagName(token);
    return name == u"pre" || name == u"xmp" || name == u"listing" || name == u"plaintext";
  };
  uint32_t seed = 11;
  for (int round = 0; round < 3000; ++round) {
    std::string doc = "<p>";
    const int len = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 30;
    // Two rounds in three have no preformatted element.
    const size_t kinds = round % 3 == 0 ? std::size(pieces) : 12;
    for (int k = 0; k < len; ++k) doc += pieces[((seed = seed * 1103515245 + 12345) >> 16) % kinds];
    doc += "<br>";
    RunState plain;
    Tokenize(plain, U(doc));
    for (bool over_source : {false, true}) {
      RunState s;
      s.Check1[4] = 1;
      Text d = U(doc);
      AdoptDocument(s, d);
      s.MayOverwriteSource = over_source;
      Tokenize(s, d);
      ASSERT_EQ(s.LastIndex(), plain.LastIndex()) << Show(U(doc));
      int open = 0;
      for (int64_t i = 0; i < s.LastIndex(); ++i) {
        Text expected(plain.TokenList.At(i));
        bool trimmed = open == 0;
        if (i % 2 == 0 && preformat_name(expected)) {
          trimmed = true;
          if (!StartsWith(expected, u"</")) {
            ++open;
          } else if (open > 0) {
            --open;
          }
        }
        if (trimmed) {
          expected = LiteralReplaceAll(expected, u"\r\n ", u"\r\n");
          if (i % 2 == 1) expected = LiteralReplaceAll(expected, u"\r\n\r\n", u"\r\n");
        }
        ASSERT_EQ(Show(s.TokenList.At(i)), Show(expected)) << "token " << i << " of " << Show(U(doc));
      }
    }
  }
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// The size value rewrite as a plain statement: on a lower-cased copy, the
// value after the first "size=" up to a space, tab, CR, LF, the closing ">"
// or the end; a sign and a digit (or a lone sign, as 0) become the number
// plus 3, a quoted value its first character.
Text LiteralFontSize(TextView t) {
  const Text c = ToLower(t);
  const size_t p = c.find(u"size=");
  if (p == kNpos) return Text(t);
  size_t e = t.find_first_of(u" \t\r\n", p);
  if (e == kNpos) e = (!t.empty() && t.back() == u'>') ? t.size() - 1 : t.size();
  const TextView v = t.substr(p + 5, e - (p + 5));
  Text value(v);
  if (const size_t sign = v.find_first_of(u"-+"); sign != kNpos) {
    int number = 0;
    if (sign + 1 < v.size() && v[sign + 1] >= u'0' && v[sign + 1] <= u'9')
      number = (v[sign] == u'-' ? -1 : 1) * (v[sign + 1] - u'0');
    value = ToDecimal(number + 3);
  } else if (const size_t quote = v.find(u'"'); quote != kNpos) {
    value = v.substr(quote + 1, 1);
  }
  return Text(t.substr(0, p + 5)) + value + Text(t.substr(e));
}

// Font start tags are rewritten in place in one go; they must come out as
// the size rewrite and then the replacements, done literally, would leave
// them, with the right byte count, whether copied or written over the page.
TEST(Tokenize, FontTagsAgreeWithTheLiteralRewrites) {
  const char* const pieces[] = {" ", "  ", "\r\n", "\r", "\t", "size=", "SIZE=",    "+",
                                "-", "\"", "1",    "7",  "9",  "x",     "\x8A\xBF", "c=r"};
  uint32_t seed = 5;
  for (int round = 0; round < 3000; ++round) {
    std::string tag = round % 2 ? "<font" : "<FONT ";
    const int len = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 12;
    for (int k = 0; k < len; ++k) tag += pieces[((seed = seed * 1103515245 + 12345) >> 16) % 16];
    if (round % 3 != 0) tag += ">";
    const std::string doc = "<p>" + tag + (round % 3 != 0 ? "x<br>" : "");
    for (int trim : {0, 1}) {
      Text expected = LiteralFontSize(DecodeAnsi(tag));
      if (trim == 1) expected = LiteralReplaceAll(LiteralReplaceAll(expected, u"\r\n", u" "), u"  ", u" ");
      for (bool over_source : {false, true}) {
        RunState s;
        s.Check1[4] = trim;
        Text d = DecodeAnsi(doc);
        AdoptDocument(s, d);
        s.MayOverwriteSource = over_source;
        Tokenize(s, d);
        ASSERT_EQ(Show(s.TokenList.At(2)), Show(expected)) << doc << " trim " << trim;
        Text joined;
        s.TokenList.JoinInto(joined);
        ASSERT_EQ(s.TokenList.JoinedBytes(), AnsiByteLength(joined)) << doc;
        ASSERT_EQ(s.TokenList.JoinedUnits(), static_cast<int64_t>(joined.size())) << doc;
      }
    }
  }
}

// The plain statement of the split: a tag from a "<" to the first ">"
// after it, or to the end; a tag that holds "<" and a raw-content name (the
// first in table order that occurs) runs to the first ">" from the first
// "</" and that name on, or to the end; a text up to the next "<".
std::vector<Text> PlainSplit(const RunState& s, TextView page) {
  std::vector<Text> tokens;
  const Text lower = ToLower(page);
  size_t lt = page.find(u'<');
  while (lt != kNpos) {
    size_t gt = page.find(u'>', lt + 1);
    size_t end = gt == kNpos ? page.size() : gt + 1;
    const TextView tag = TextView(lower).substr(lt, end - lt);
    for (size_t k = 1; k < s.RawContentTags.size(); ++k) {
      if (tag.find(u"<" + s.RawContentTags[k]) == kNpos) continue;
      const size_t close = lower.find(u"</" + s.RawContentTags[k], lt);
      gt = close == kNpos ? kNpos : page.find(u'>', close);
      end = gt == kNpos ? page.size() : gt + 1;
      break;
    }
    tokens.emplace_back(page.substr(lt, end - lt));
    lt = end < page.size() ? page.find(u'<', end) : kNpos;
    tokens.emplace_back(page.substr(end, (lt == kNpos ? page.size() : lt) - std::min(end, page.size())));
  }
  return tokens;
}

// The tokenizer reads each tag's name once, and each text's kind from the
// scan that finds its end; it must split as the plain statement does, give
// every token the type of its text, and find the font tags the size
// rewrite applies to (a "<font" in any case), in one reading and in parts.
// The pages are made of names in either case, some a letter longer or
// shorter than a listed one or than ten, of what ends a name and what does
// not, and of raw-content names.
TEST(Tokenize, ReadsTagsAndTextsAsThePlainSplitDoes) {
  const char* const bits[] = {"<",  "</",  ">",           " ",          "\r\n",       "\r",           "\n",
                              "\t", "/",   "=",           "\"",         "!--",        "\xe3\x81\x82", "x",
                              "7",  "",    "blockquotes", "plaintexts", "abcdefghij", "scriptx",      "SCRIPT",
                              "xm", "Xml", "fontx",       "FoN",        "size=+1",    "size=\"2"};
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    const int count = static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      if (rng() % 2 == 0) {
        std::string name = rng() % 3 == 0 ? "<" : "";
        for (const char16_t unit : kTagSpellings[2 + rng() % (kTagSpellings.size() - 2)]) {
          const auto c = static_cast<char>(unit);
          name += rng() % 3 == 0 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        page += name;
      } else {
        page += bits[rng() % std::size(bits)];
      }
    }
    const Text text = U(page);
    for (const bool first : {false, true}) {
      for (const size_t parts : {1, 3}) {
        RunState s;
        s.Check1[0] = 0;
        s.Check1[4] = 0;
        s.TokensValid = !first;
        Text d = text;
        TokenizeWithParts(s, d, parts);
        const std::vector<Text> expected = PlainSplit(s, text);
        ASSERT_EQ(s.TokenList.Size(), static_cast<int64_t>(expected.size())) << page;
        for (int64_t i = 0; i < s.TokenList.Size(); ++i) {
          const TextView token = s.TokenList.At(i);
          Text want = expected[static_cast<size_t>(i)];
          if (first && i % 2 == 0 && ToLower(want).find(u"<font") != kNpos &&
              s.TokenList.Type(i).kind != TokenKind::kRawBlock) {
            want = LiteralFontSize(want);
          }
          ASSERT_EQ(Show(token), Show(want)) << "token " << i << " of " << page;
          ASSERT_EQ(s.TokenList.Type(i), ClassifyToken(token)) << "token " << i << " of " << page;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// A page read in parts must give what a single reading gives: the same
// tokens, changes, byte count and progress values, also where a part
// starts inside a raw block, where the generator tag is the first tag of
// a part, where a raw block opened inside another runs past parts, and
// where preformatted elements, not trimmed, run across parts. Either way
// each token's stored type is the one its text has.
TEST(Tokenize, InPartsAsInOneReading) {
  const char* pieces[] = {
      "<p>",
      "a > b",
      "\r\n",
      "\r\n  \r\n\r\n   ",
      "<font size=\"+1\"\r\n  color=red>",
      "</font>",
      "<FONT SIZE=-2>",
      "<script>x<y\r\n  z",
      "</script>",
      "<SCRIPT>",
      "<textarea>",
      "</TEXTAREA>",
      "<xml>",
      "<meta name=GENERATOR>",
      "<a<b\r\n c>",
      "<",
      ">",
      "text",
      "\x82\xA0\x8A\xBF",
      "<!-- <script> -->",
      "<pre>",
      "</PRE>",
      "<xmp\r\n  x>",
      "</listing>",
      "<a onclick=\"<script>\">",
      "< b>",
      "</ b>",
  };
  // Long pages leave no raw block open, which would take all the rest.
  const char* long_pieces[] = {
      "<p>",
      "a > b",
      "\r\n",
      "\r\n  \r\n\r\n   ",
      "<font size=\"+1\"\r\n  color=red>",
      "</font>",
      "<FONT SIZE=-2>",
      "<script>x<y\r\n  z</script>",
      "<meta name=GENERATOR>",
      "<a<b\r\n c>",
      "text",
      "\x82\xA0\x8A\xBF",
      " \r\n x",
      "<pre>",
      "</pre>",
      "<XMP>",
      "</xmp\r\n  >",
  };
  uint32_t seed = 12345;
  const auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int round = 0; round < 406; ++round) {
    std::string page;
    // The last rounds read long pages, whose parts hold many tokens each.
    const int count = static_cast<int>(round < 400 ? next() % 120 : 30000 + next() % 20000);
    for (int k = 0; k < count; ++k) {
      page += round < 400 ? pieces[next() % std::size(pieces)] : long_pieces[next() % std::size(long_pieces)];
    }
    const int option0 = static_cast<int>(next() % 2);
    // Long pages are trimmed with the changes written over the source,
    // which are made in stretches of the parts.
    const int option4 = round < 400 ? static_cast<int>(next() % 3) : 1;
    const int mode = round < 400 ? static_cast<int>(next() % 3) : 2;
    const size_t parts = round < 400 ? 2 + next() % 15 : 2 + next() % 4;
    const auto read = [&](size_t in_parts, std::vector<int64_t>& steps) {
      auto s = std::make_unique<RunState>();
      test::RecordingReporter reporter;
      s->reporter = &reporter;
      s->Check1[0] = option0;
      s->Check1[4] = option4;
      Text d = DecodeAnsi(page);
      // The document in its variable, handed over, and handed over with
      // the changes written over the source.
      if (mode >= 1) AdoptDocument(*s, d);
      s->MayOverwriteSource = mode == 2;
      TokenizeWithParts(*s, d, in_parts);
      steps = reporter.steps;
      s->reporter = nullptr;
      return s;
    };
    std::vector<int64_t> one_steps, parts_steps;
    const auto one = read(1, one_steps);
    const auto split = read(parts, parts_steps);
    ASSERT_EQ(Tokens(*split), Tokens(*one))
        << page << " in " << parts << " option0 " << option0 << " option4 " << option4;
    EXPECT_EQ(parts_steps, one_steps) << page;
    for (const TokenStore* list : {&one->TokenList, &split->TokenList}) {
      for (int64_t i = 0; i < list->Size(); ++i) {
        ASSERT_EQ(list->Type(i), ClassifyToken(list->At(i))) << page << " token " << i;
      }
    }
    EXPECT_EQ(split->TokenList.JoinedBytes(), one->TokenList.JoinedBytes()) << page;
    EXPECT_EQ(split->TokenList.JoinedUnits(), one->TokenList.JoinedUnits()) << page;
  }
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// A preformatted element opened in one part and closed in a later one keeps
// every token between untouched, the tag before a generator tag inside it
// too, whether its page is read in one part or in several.
TEST(Tokenize, PreformattedElementAcrossParts) {
  // Units with an element of their own inside the outer one, and without,
  // so that some parts hold tags of such elements and some none.
  const std::string nested = "<b\r\n  c>x\r\n\r\n  y<xmp>\r\n  q</xmp>";
  const V nested_tokens = {"<b\\r\\n  c>", "x\\r\\n\\r\\n  y", "<xmp>", "\\r\\n  q", "</xmp>", ""};
  const std::string plain = "<b\r\n  c>x\r\n\r\n  y";
  const V plain_tokens = {"<b\\r\\n  c>", "x\\r\\n\\r\\n  y"};
  std::string page = "<p>\r\n  a<pre>";
  for (int k = 0; k < 3000; ++k) page += nested;
  for (int k = 0; k < 3000; ++k) page += plain;
  page += "<i\r\n  d>\r\n<meta name=GENERATOR>";
  for (int k = 0; k < 3000; ++k) page += nested;
  page += "</pre>\r\n  z<br>";
  for (const size_t parts : {1, 2, 5, 8}) {
    RunState s;
    s.Check1[0] = 1;
    s.Check1[4] = 1;
    Text d = U(page);
    AdoptDocument(s, d);
    s.MayOverwriteSource = true;
    TokenizeWithParts(s, d, parts);
    const V tokens = Tokens(s);
    ASSERT_EQ(tokens.size(), 4u + 3000 * (6 + 2 + 6) + 2 + 4) << parts << " parts";
    EXPECT_EQ(tokens[1], "\\r\\na") << parts << " parts";
    size_t at = 4;
    const auto expect_units = [&](const V& unit) {
      for (int k = 0; k < 3000; ++k, at += unit.size()) {
        const auto from = tokens.begin() + static_cast<std::ptrdiff_t>(at);
        ASSERT_EQ(V(from, from + static_cast<std::ptrdiff_t>(unit.size())), unit) << at << " in " << parts << " parts";
      }
    };
    expect_units(nested_tokens);
    expect_units(plain_tokens);
    // The generator tag and the line break before it have gone.
    EXPECT_EQ(tokens[at], "<i\\r\\n  d>") << parts << " parts";
    EXPECT_EQ(tokens[at + 1], "") << parts << " parts";
    at += 2;
    expect_units(nested_tokens);
    EXPECT_EQ(tokens[at + 1], "\\r\\nz") << parts << " parts";
  }
}

}  // namespace
}  // namespace zempral
