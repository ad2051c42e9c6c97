// Token operations: names, blanks, moves, inserts, compaction, and the
// gap-buffer store behind them checked against a plain array.
#include "tokens/token_ops.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/codec.h"
#include "tests/test_support.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::U;

void SetList(RunState& s, const std::vector<Text>& tokens) {
  s.TokenList.Clear();
  s.TokenList.AssignCopies(std::vector<TextView>(tokens.begin(), tokens.end()));
}

std::vector<Text> GetList(const RunState& s) {
  std::vector<Text> out;
  for (int64_t i = 0; i <= s.LastIndex(); ++i) out.emplace_back(s.TokenList.At(i));
  return out;
}

std::vector<Text> Split(const std::string& letters) {
  std::vector<Text> out;
  for (char c : letters) out.push_back(Text(1, static_cast<char16_t>(c)));
  return out;
}

TEST(TagName, Table) {
  struct Case {
    const char* token;
    const char* name;
  } cases[] = {
      {"<p>", "p"},
      {"</font>", "font"},
      {"<FONT size=2 color=red>", "font"},
      {"<td\r\nwidth=10>", "td"},
      {"<br/>", "br/"},
      {"<!-- c -->", "!--"},
      {"text", ""},
      {"", ""},
      {"<", ""},
      {"</", ""},
      {"<\r\nfont>", ""},
      {"<p\tclass=x>", "p\\tclass=x"},  // only CR LF and space end a name
      {"<a href=\"x</y\">", ""},        // "</" anywhere: the name starts at the third character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::Show(TagName(U(c.token))), c.name) << c.token;
  }
}

TEST(StripWhitespace, BlankOnlyForTabLfCrSpace) {
  EXPECT_TRUE(IsBlank(u"\r\n\t  "));
  EXPECT_TRUE(IsBlank(u""));
  EXPECT_FALSE(IsBlank(U("　")));  // full-width space
  EXPECT_EQ(StripWhitespace(u" a\tb\r\nc "), u"abc");
}

TEST(IsInlineTag, Table) {
  RunState s;
  EXPECT_TRUE(IsInlineTag(s, u"</font>"));
  EXPECT_TRUE(IsInlineTag(s, u"<P align=center>"));
  EXPECT_FALSE(IsInlineTag(s, u"<br>"));
  EXPECT_FALSE(IsInlineTag(s, u"<td>"));
  EXPECT_FALSE(IsInlineTag(s, u"font"));
}

// The quick name checks answer as their plain twins do, on tags made of
// names, their first letters, "<", "/", "</" (which moves the name),
// spaces, tabs, CRs and CR LF.
TEST(TagNameIs, QuickChecksAgreeWithTheirPlainTwins) {
  RunState s;
  const char* const bits[] = {"<", "/",  " ", "\r\n", "\r", "\t",     ">",      "</", " </", "font", "FONT",
                              "f", "fo", "b", "big",  "p",  "strong", "Strong", "td", "x",   "7"};
  const TextView names[] = {u"font", u"b", u"big", u"p", u"", u"fo"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    // Most of them start as tags do.
    Text token = rng() % 3 != 0 ? u"<" : u"";
    for (int k = static_cast<int>(rng() % 6); k >= 0; --k) token += U(bits[rng() % std::size(bits)]);
    for (const TextView name : names) {
      ASSERT_EQ(TagNameIs(token, name), PlainTagNameIs(token, name)) << test::Show(token);
    }
    ASSERT_EQ(IsInlineTag(s, token), PlainIsInlineTag(s, token)) << test::Show(token);
  }
}

TEST(MoveToken, LandsOneBeyondTarget) {
  struct Case {
    int from, to;
    const char* result;
  } cases[] = {
      {1, 3, "ACDEB"}, {4, 2, "AEBCD"}, {2, 2, "ABDCE"},
      {3, 1, "DABCE"}, {4, 1, "EABCD"},  // the emptied-token idiom: to the front
      {4, 4, "ABCDE"},                   // destination past the end: nothing happens
      {0, 0, "BACDE"}, {1, 0, "ABCDE"},  // destination -1: nothing happens
  };
  for (const auto& c : cases) {
    RunState s;
    SetList(s, Split("ABCDE"));
    MoveToken(s, c.from, c.to);
    std::string got;
    for (auto& t : GetList(s)) got += test::Show(t);
    EXPECT_EQ(got, c.result) << c.from << "->" << c.to;
  }
}

// A moved token ends at the index it is moved to; those between shift by
// one towards where it was.
TEST(TokenStore, MoveEndsAtItsDestination) {
  struct Case {
    int from, to;
    const char* result;
  } cases[] = {
      {1, 4, "ACDEB"}, {4, 1, "AEBCD"}, {2, 3, "ABDCE"}, {3, 0, "DABCE"},
      {4, 0, "EABCD"}, {0, 1, "BACDE"}, {2, 2, "ABCDE"},
  };
  for (const auto& c : cases) {
    RunState s;
    SetList(s, Split("ABCDE"));
    s.TokenList.Move(c.from, c.to);
    std::string got;
    for (auto& t : GetList(s)) got += test::Show(t);
    EXPECT_EQ(got, c.result) << c.from << "->" << c.to;
  }
}

TEST(InsertTokenBefore, AdvancesIndex) {
  RunState s;
  SetList(s, Split("ABC"));
  int64_t index = 1;
  InsertTokenBefore(s, index, u"X");
  EXPECT_EQ(GetList(s), Split("AXBC"));
  EXPECT_EQ(index, 2);
  index = 3;  // the old last index: in front of the last token
  InsertTokenBefore(s, index, u"Y");
  EXPECT_EQ(GetList(s), Split("AXBYC"));
  EXPECT_EQ(index, 4);
}

TEST(SkipBlankTokens, CarriesPastBlanksBothWays) {
  RunState s;
  SetList(s, {u"A", u" ", u"\r\n", u"D"});
  int64_t index = 0;
  SkipBlankTokens(s, index, +1);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u" ", u"\r\n", u"A", u"D"}));
  EXPECT_EQ(index, 2);
  SetList(s, {u"A", u"D", u" ", u"\r\n"});
  index = 3;
  SetList(s, {u"A", u" ", u"\r\n", u"D"});
  SkipBlankTokens(s, index, -1);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"A", u"D", u" ", u"\r\n"}));
  EXPECT_EQ(index, 1);
  // At the ends of the list it stops.
  SetList(s, {u" ", u"A", u" "});
  index = 1;
  SkipBlankTokens(s, index, -1);
  EXPECT_EQ(index, 0);
  index = 1;
  SkipBlankTokens(s, index, +1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"A", u" ", u" "}));
}

TEST(CompactTokens, DropsEmptiesAndMergesCrLf) {
  RunState s;
  SetList(s, {u"A", u"", u"\r\n", u"", u"\r\n", u"\r\n", u"B"});
  CompactTokens(s);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"A", u"\r\n", u"B"}));
  EXPECT_EQ(s.LastIndex(), 2);
  SetList(s, {u"\r\n", u"\r\n", u"\r\n\r\n", u"\r\n", u"\r\n "});
  CompactTokens(s);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"\r\n", u"\r\n\r\n", u"\r\n", u"\r\n "}));
  SetList(s, {u"", u""});
  CompactTokens(s);
  EXPECT_EQ(s.LastIndex(), -1);
}

// A token emptied and taken to the front (as a removal does) is there and
// counts for nothing; it goes at the next compaction, and so does the second
// of two line breaks it stood between.
TEST(CompactTokens, DropsEmptiesTakenToTheFront) {
  RunState s;
  SetList(s, {u"A", u"X", u"B", u"\r\n", u"Y", u"\r\n", u"C"});
  CompactTokens(s);
  s.TokenList.EmptyToFront(1);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"", u"A", u"B", u"\r\n", u"Y", u"\r\n", u"C"}));
  EXPECT_EQ(s.TokenList.JoinedUnits(), 8);
  CompactTokens(s);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"A", u"B", u"\r\n", u"Y", u"\r\n", u"C"}));
  s.TokenList.EmptyToFront(3);
  s.TokenList.EmptyToFront(0);  // already empty and at the front
  s.TokenList.EmptyToFront(1);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"", u"", u"B", u"\r\n", u"\r\n", u"C"}));
  CompactTokens(s);
  EXPECT_EQ(GetList(s), (std::vector<Text>{u"B", u"\r\n", u"C"}));
  EXPECT_EQ(s.TokenList.JoinedUnits(), 4);
}

// A long list is compacted in pieces on several threads; the pieces must
// meet as one reading would: runs of line breaks and empties across piece
// ends, pieces that keep nothing, and pieces of line breaks only.
TEST(CompactTokens, MergesOnlyLineBreaksOfThePage) {
  // Two-unit texts read from the page, trimmed or not: only a CR LF is a
  // line break, and the result is that of the same texts set by hand.
  for (const int trim : {0, 1}) {
    RunState s;
    s.Check1.fill(0);
    s.Check1[4] = trim;
    Tokenize(s, u"<p>\r\n<i>\r\n<b>\n\r<u>\r\n<s> \r\n <a>\r\n<q>ab<q>\r\n");
    for (const int64_t i : {2, 4, 6, 8, 10, 12, 14}) s.TokenList.Set(i, u"");
    std::vector<Text> expected;
    for (Text& t : GetList(s)) {
      if (!t.empty() && !(t == u"\r\n" && expected.back() == u"\r\n")) expected.push_back(std::move(t));
    }
    CompactTokens(s);
    EXPECT_EQ(GetList(s), expected);
    if (trim == 0) {
      EXPECT_EQ(GetList(s), (std::vector<Text>{u"<p>", u"\r\n", u"\n\r", u"\r\n", u" \r\n ", u"\r\n", u"ab", u"\r\n"}));
    }
  }
}

TEST(CompactTokens, InPiecesAsInOneReading) {
  std::mt19937 rng(5);
  // Tags are numbered, so that a token in the wrong place shows.
  size_t tags = 0;
  const auto tag = [&tags] { return u"<p" + ToDecimal(static_cast<int64_t>(tags++)) + u">"; };
  for (int round = 0; round < 6; ++round) {
    std::vector<Text> tokens;
    const size_t n = 300000 + rng() % 500000;
    if (round >= 4) {
      // Few tokens go, so that each piece moves down by only a little.
      while (tokens.size() < n) {
        const unsigned what = rng() % 20000;
        tokens.push_back(what == 0 ? Text() : what == 1 ? Text(u"\r\n") : tag());
        if (what == 1 && rng() % 2 == 0) tokens.push_back(u"\r\n");
      }
    }
    while (tokens.size() < n) {
      const unsigned kind = rng() % 100;
      // Long stretches of one kind, so that whole pieces hold nothing else.
      // A long run of empties stands between line breaks.
      const size_t run = kind < 3 ? 140000 + rng() % 100000 : 1 + rng() % 5;
      if (kind == 0) tokens.push_back(u"\r\n");
      for (size_t k = 0; k < run; ++k) {
        const unsigned what = kind < 3 ? kind : rng() % 3;
        tokens.push_back(what == 0 ? Text() : what == 1 ? Text(u"\r\n") : tag());
      }
      if (kind == 0) tokens.push_back(u"\r\n");
    }
    std::vector<std::vector<Text>> results;
    std::vector<int64_t> bytes;
    for (const int threads : {1, 2, 3, 8}) {
      RunState s;
      s.Threads = threads;
      SetList(s, tokens);
      s.TokenList.JoinedBytes();
      // An insert opens the store's gap inside a piece.
      s.TokenList.Insert(static_cast<int64_t>(n / 3), u"\r\n");
      CompactTokens(s);
      results.push_back(GetList(s));
      bytes.push_back(s.TokenList.JoinedBytes());
    }
    for (size_t k = 1; k < results.size(); ++k) {
      ASSERT_EQ(results[k], results[0]) << "round " << round << " case " << k;
      EXPECT_EQ(bytes[k], bytes[0]);
    }
  }
}

// The places every so many units of the joined text, found in stretches of
// the list at once, are those of one reading from the start: a place at a
// token's end belongs to that token, a long token holds several, empty
// tokens hold none, and the prefix comes first.
TEST(TokenStore, CutsInStretchesAsInOneReading) {
  std::mt19937 rng(11);
  std::vector<Text> tokens;
  while (tokens.size() < 300000) {
    const unsigned what = rng() % 200;
    tokens.push_back(what < 4 ? Text() : what == 4 ? Text(3000 + rng() % 2000, u'x') : Text(1 + rng() % 12, u'y'));
  }
  for (const size_t units : {size_t{7}, size_t{4096}, size_t{131072}}) {
    RunState s;
    SetList(s, tokens);
    s.TokenList.SetPrefix(u"prefix");
    // An insert opens the store's gap inside a stretch.
    s.TokenList.Insert(100001, u"<p>");
    // One reading of the lengths, token after token.
    std::vector<std::pair<int64_t, size_t>> expected;
    size_t at = 0;
    for (int64_t i = -1; i <= s.LastIndex(); ++i) {
      const size_t len = i < 0 ? 6 : s.TokenList.At(i).size();
      for (size_t m = (at / units + 1) * units; m <= at + len; m += units) expected.emplace_back(i, m - at);
      at += len;
    }
    for (const size_t parts : {1, 3, 8}) {
      const TokenStore::Cuts cuts = s.TokenList.CutEvery(units, parts);
      std::vector<std::pair<int64_t, size_t>> got;
      for (const TokenStore::Place& p : cuts.places) got.emplace_back(p.index, p.offset);
      ASSERT_EQ(got, expected) << units << " units, " << parts << " parts";
      EXPECT_EQ(cuts.rest, at % units);
    }
  }
}

TEST(TokenAt, BeyondTheEndsIsNoToken) {
  RunState s;
  SetList(s, {u"", u"<b>"});
  EXPECT_FALSE(TokenAt(s, -1).has_value());
  EXPECT_FALSE(TokenAt(s, 2).has_value());
  EXPECT_FALSE(TokenIsBlank(s, 2));
  EXPECT_TRUE(TokenIsBlank(s, 0));
  EXPECT_FALSE(TokenEqualsLower(s, -1, u""));
  EXPECT_TRUE(TokenTagNameIs(s, 1, u"b"));
}

Text Joined(const std::vector<Text>& list) {
  Text out;
  for (const Text& t : list) out += t;
  return out;
}

// The store must behave exactly like an array of strings under every mix of
// operations the rewrites use, including its fast paths for empty tokens
// moved to the front and for many insertions at once. Its running byte count must match the joined list,
// a checkpoint must give back the list's text of that moment as long as
// only Set has been used since, and every token's stored type must be the
// one its text has.
TEST(TokenStore, MatchesPlainArrayUnderRandomOperations) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    RunState s;
    std::vector<Text> ref;
    const int n = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) ref.push_back(rng() % 3 == 0 ? Text() : ToDecimal(k));
    SetList(s, ref);
    Text at_checkpoint;
    bool only_sets = false;
    for (int step = 0; step < 300; ++step) {
      const int64_t size = static_cast<int64_t>(ref.size());
      const int op = static_cast<int>(rng() % 11);
      if (op != 3 && op != 7 && op != 8) only_sets = false;
      const int64_t a = size ? static_cast<int64_t>(rng() % size) : 0;
      const int64_t b = size ? static_cast<int64_t>(rng() % size) : 0;
      if (op == 0 && size) {  // empty a token and take it to the front
        s.TokenList.Set(a, u"");
        ref[a].clear();
        const int64_t dest = a <= 1 ? 2 : 0;
        if (dest < size) {
          s.TokenList.Move(a, dest);
          ref.erase(ref.begin() + a);
          ref.insert(ref.begin() + dest, Text());
        }
      } else if (op == 1 && size) {
        const int64_t dest = a <= b ? b + 1 : b - 1;
        if (dest >= 0 && dest < size) {
          s.TokenList.Move(a, dest);
          Text t = ref[a];
          ref.erase(ref.begin() + a);
          ref.insert(ref.begin() + dest, t);
        }
      } else if (op == 2) {
        int64_t index = size ? a : 0;
        Text t = rng() % 2 ? Text() : u"i" + ToDecimal(step);
        InsertTokenBefore(s, index, t);
        ref.insert(ref.begin() + (size ? a : 0), t);
      } else if (op == 3 && size) {
        const int kind = static_cast<int>(rng() % 6);
        Text t = kind == 0   ? Text()
                 : kind == 1 ? Text(u"\r\n")
                 : kind == 2 ? U("漢" + std::to_string(step))
                 : kind == 3 ? u"s" + ToDecimal(step)
                 : kind == 4 ? (rng() % 2 ? Text(u"<B>") : Text(u"</font>"))
                             : Text(u" \t");
        s.TokenList.Set(a, t);
        ref[a] = t;
      } else if (op == 4 && size) {
        s.TokenList.Swap(a, b);
        std::swap(ref[a], ref[b]);
      } else if (op == 5 && size) {
        int64_t index = a;
        const int dir = rng() % 2 ? 1 : -1;
        SkipBlankTokens(s, index, dir);
        int64_t r = a;
        while (r + dir >= 0 && r + dir < size && IsBlank(ref[r + dir])) {
          std::swap(ref[r], ref[r + dir]);
          r += dir;
        }
        EXPECT_EQ(index, r);
      } else if (op == 6 && rng() % 10 == 0) {
        CompactTokens(s);
        std::vector<Text> kept;
        for (auto& t : ref) {
          if (t.empty()) continue;
          if (t == u"\r\n" && !kept.empty() && kept.back() == u"\r\n") continue;
          kept.push_back(t);
        }
        ref = kept;
      } else if (op == 7) {
        s.TokenList.Checkpoint();
        at_checkpoint = Joined(ref);
        only_sets = true;
      } else if (op == 9 && size) {
        s.TokenList.EmptyToFront(a);
        ref.erase(ref.begin() + a);
        ref.insert(ref.begin(), Text());
      } else if (op == 10 && size) {
        const int64_t count = std::min<int64_t>(size - a, static_cast<int64_t>(rng() % 3));
        s.TokenList.Remove(a, count);
        ref.erase(ref.begin() + a, ref.begin() + a + count);
      } else if (op == 8) {
        // Held whenever only Set has run since; rearranging may have been a
        // no-op, and then a held checkpoint must still give the text back.
        if (only_sets) {
          ASSERT_TRUE(s.TokenList.CheckpointHeld());
        }
        if (s.TokenList.CheckpointHeld()) {
          s.TokenList.RevertToCheckpoint();
          ref = GetList(s);
          EXPECT_EQ(Joined(ref), at_checkpoint);
        }
      }
      EXPECT_EQ(s.TokenList.JoinedBytes(), AnsiByteLength(Joined(ref)));
      EXPECT_EQ(s.TokenList.JoinedUnits(), static_cast<int64_t>(Joined(ref).size()));
      ASSERT_EQ(GetList(s), ref) << "round " << round << " step " << step << " op " << op;
      // Finding a token: across the gap and the empties at the front.
      const auto now = static_cast<int64_t>(ref.size());
      const int64_t from = now ? static_cast<int64_t>(rng() % (now + 1)) : 0;
      const int64_t to = from + static_cast<int64_t>(rng() % (now - from + 1));
      const bool want_empty = rng() % 2 == 0;
      const auto accept = [want_empty](TextView t) { return want_empty ? t.empty() : !t.empty() && t[0] == u'i'; };
      int64_t expected = from;
      while (expected < to && !accept(ref[static_cast<size_t>(expected)])) ++expected;
      ASSERT_EQ(s.TokenList.FindToken(from, to, accept), expected) << "round " << round << " step " << step;
      for (int64_t i = 0; i < now; ++i) {
        ASSERT_EQ(s.TokenList.Type(i), ClassifyToken(ref[static_cast<size_t>(i)]))
            << "round " << round << " step " << step;
      }
      const auto tag_or_blank = [want_empty](TokenType t) { return want_empty ? t.IsBlank() : t.IsTag(); };
      expected = from;
      while (expected < to && !tag_or_blank(ClassifyToken(ref[static_cast<size_t>(expected)]))) ++expected;
      ASSERT_EQ(s.TokenList.FindType(from, to, tag_or_blank), expected) << "round " << round << " step " << step;
    }
  }
}

// Changed tokens are copied into blocks of 64 Ki units; longer ones take
// several blocks side by side. Every token must read back whole, whatever
// its size and wherever its copy lands.
// The running byte count as tokens are replaced by short and long texts:
// ASCII (one byte a unit), kanji and kana (two bytes), half-width kana (one
// byte but not ASCII), and a non-ASCII unit at either end of a text just
// short enough, or just too long, to be counted the quick way.
TEST(TokenStore, CountsBytesOfReplacedTokensOfEveryKind) {
  const Text ascii32(32, u'a');
  const std::vector<Text> texts = {
      u"",
      u"<small>",
      u"\r\n",
      u"\u65e5\u8a18",
      u"\uff76\uff80",
      u"<font size=2>\u3042</font>",
      ascii32.substr(1) + u"\u3042",
      u"\u3042" + ascii32.substr(1),
      ascii32,
      ascii32 + u"\u3042",
      u"\uff76" + ascii32,
      Text(1, u'\x7f'),
      Text(1, u'\x80'),
  };
  RunState s;
  std::vector<Text> ref(texts.size(), u"x");
  SetList(s, ref);
  ASSERT_EQ(s.TokenList.JoinedBytes(), static_cast<int64_t>(ref.size()));
  std::mt19937 rng(7);
  for (int step = 0; step < 500; ++step) {
    const size_t at = rng() % ref.size();
    ref[at] = texts[rng() % texts.size()];
    s.TokenList.Set(static_cast<int64_t>(at), ref[at]);
    ASSERT_EQ(s.TokenList.JoinedBytes(), AnsiByteLength(Joined(ref))) << "step " << step;
  }
}

// The quick ASCII test behind the byte count reads a short text in
// overlapping blocks: a unit beyond ASCII anywhere in a text of any short
// length must be seen, as the plain reading sees it.
TEST(TokenStore, TellsShortAsciiTextsAsThePlainReadingDoes) {
  for (size_t n = 0; n <= 32; ++n) {
    const Text ascii(n, u'\x7f');
    EXPECT_TRUE(TokenStore::IsShortAscii(ascii)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (const char16_t unit : {u'\x80', u'\xff', u'\u0100', u'\u3042', u'\uff76'}) {
        Text t = ascii;
        t[at] = unit;
        ASSERT_FALSE(TokenStore::IsShortAscii(t)) << n << " " << at << " " << static_cast<int>(unit);
        ASSERT_EQ(TokenStore::IsShortAscii(t), TokenStore::PlainIsShortAscii(t));
      }
    }
  }
}

TEST(TokenStore, KeepsTokensOfEverySizeAcrossArenaBlocks) {
  RunState s;
  const std::vector<size_t> sizes = {1, 65535, 2, 65536, 65537, 3, 200000, 65534, 1, 1, 131072, 7};
  std::vector<Text> texts;
  for (size_t k = 0; k < sizes.size(); ++k) {
    Text t(sizes[k], static_cast<char16_t>(u'a' + k));
    t.front() = u'<';
    t.back() = static_cast<char16_t>(u'0' + k);
    texts.push_back(t);
  }
  SetList(s, std::vector<Text>(texts.size(), u"x"));
  for (size_t k = 0; k < texts.size(); ++k) s.TokenList.Set(static_cast<int64_t>(k), texts[k]);
  s.TokenList.Insert(0, texts[6]);
  texts.insert(texts.begin(), texts[6]);
  EXPECT_EQ(GetList(s), texts);
  Text joined;
  s.TokenList.JoinInto(joined);
  EXPECT_EQ(joined, Joined(texts));
}

// SetAll leaves the list as Set one token after another does: the texts,
// the types, the counts, the need for a compaction, and a checkpoint that
// gives the text before them back; with empty tokens counted at the front,
// on one thread and on several.
TEST(TokenStore, SetAllAsSetOneAfterAnother) {
  std::mt19937 rng(77);
  const Text pieces[] = {u"<font size=4>", u"</font>", u"", u"\r\n", u"\u3042\u3044", u"<big>", u"x"};
  for (int round = 0; round < 40; ++round) {
    const int n = 20000 + static_cast<int>(rng() % 20000);
    std::vector<Text> start;
    for (int k = 0; k < n; ++k) start.push_back(pieces[rng() % std::size(pieces)]);
    RunState one, all;
    for (RunState* s : {&one, &all}) {
      SetList(*s, start);
      // A few tokens emptied and taken to the front, counted there.
      for (int k = 0; k < 5; ++k) s->TokenList.EmptyToFront(1 + k * 7);
      s->TokenList.Compact();
      s->TokenList.EmptyToFront(3);
      s->TokenList.Checkpoint();
      (void)s->TokenList.JoinedBytes();
      (void)s->TokenList.JoinedUnits();
    }
    const Text before = [&] {
      Text t;
      one.TokenList.JoinInto(t);
      return t;
    }();
    std::vector<TokenStore::NewText> changes;
    for (int64_t i = 0; i < one.TokenList.Size(); ++i) {
      if (rng() % 3 == 0) changes.push_back({i, pieces[rng() % std::size(pieces)]});
    }
    for (const auto& c : changes) one.TokenList.Set(c.index, c.text);
    all.TokenList.SetAll(changes, round % 2 == 0 ? 1 : 8);
    ASSERT_EQ(GetList(all), GetList(one)) << "round " << round;
    for (int64_t i = 0; i < one.TokenList.Size(); ++i) {
      ASSERT_TRUE(all.TokenList.Type(i) == one.TokenList.Type(i)) << "token " << i;
    }
    EXPECT_EQ(all.TokenList.JoinedBytes(), one.TokenList.JoinedBytes());
    EXPECT_EQ(all.TokenList.JoinedUnits(), one.TokenList.JoinedUnits());
    all.TokenList.Compact();
    one.TokenList.Compact();
    EXPECT_EQ(GetList(all), GetList(one)) << "round " << round;
    RunState back;
    SetList(back, start);
    for (int k = 0; k < 5; ++k) back.TokenList.EmptyToFront(1 + k * 7);
    back.TokenList.Compact();
    back.TokenList.EmptyToFront(3);
    back.TokenList.Checkpoint();
    std::vector<TokenStore::NewText> again;
    for (int64_t i = 0; i < back.TokenList.Size(); ++i) {
      if (rng() % 2 == 0) again.push_back({i, pieces[rng() % std::size(pieces)]});
    }
    back.TokenList.SetAll(again, 8);
    back.TokenList.RevertToCheckpoint();
    Text reverted;
    back.TokenList.JoinInto(reverted);
    EXPECT_TRUE(reverted == before) << "round " << round;
  }
}

}  // namespace
}  // namespace zempral
