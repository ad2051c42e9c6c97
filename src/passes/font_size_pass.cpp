// Font size rewrites (options 1 and 2).
//
// The rules. A font tag is a start or end tag whose name is "font"; it is
// an end tag when its text begins with "</" (a "/" elsewhere, in an
// attribute value such as a face list or a path, does not make a start tag
// an end tag). The font tags are listed in order; an end tag with no open
// font element closes nothing and is emptied. When the font tags do not
// balance, the user is told how many stay open and the document is given
// back as it stood.
//
// Outer bracketing (option 1): the walk visits every other listed tag from
// the first, as the start tags of flat elements (a start tag followed in
// the list directly by its own end tag). A visited tag holding "size"
// starts a run with the number after "size" + one character; the next
// visited tag goes on with the run when it holds "size=" with the same
// number and every token between the previous tag and it is blank text
// (spaces around nothing or one CR LF) or a tag that holds neither "th"
// nor "td" anywhere, attributes included (a table cell between members
// would move into the outer element). A run of two or more flat members
// gets one outer font element of that size; each member's start tag loses
// its " size=N" attributes, and a member left with a bare "<font>" loses
// both of its tags. The members' text keeps its size, now given by the
// outer element, and what also falls inside it is only blank text and
// markup that shows no text of its own.
//
// Conversion (option 2), after the bracketing and on the font tags of its
// output. When every token stands alone, a bracketed token is split into
// the font tags it now holds, which stay one token for the rewrites after
// this one (the outer start tag with the member's, "</font></font>");
// otherwise the bracketed document is tokenized again. A font element
// whose start tag is exactly a size 4, 3 or 2 font tag (in any case)
// becomes big, plain content or small, its end tag with it. Big and small
// step one size up and down from the surrounding text, which around text
// of the default size 3 gives sizes 4 and 2. A start tag with any further
// attribute is left alone.
//
// Both halves only ever edit font tags, never text or other markup.
#include "passes/font_size_pass.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codec/codec.h"
#include "engine/string_resources.h"
#include "tokens/fast_paths.h"
#include "tokens/options.h"
#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/token_type.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr int kNestingMessage = 10000;

// One row of the conversion: the whole start tag to match (lower case), the
// text that replaces it and the text that replaces its end tag.
struct SizeTagRow {
  TextView start;
  TextView start_replacement;
  TextView end_replacement;
};

constexpr SizeTagRow SizeTagTable[] = {
    {u"<font size=4>", u"<big>", u"</big>"},
    {u"<font size=3>", u"", u""},
    {u"<font size=2>", u"<small>", u"</small>"},
};

// An object rather than a function, so that the loops of FindType take
// the test in line instead of calling it for every token.
constexpr auto IsFontName = [](TokenType type) { return type.name == TagId::kFont; };

// Whether a listed font tag is an end tag (see the rules above).
bool IsEndTag(TextView tag) { return tag.size() >= 2 && tag[0] == u'<' && tag[1] == u'/'; }

// The size number at `pos`; no digit there counts as 0. The whole number is
// read, so that a size of 10 (what "+7" normalises to) is not taken for 1,
// which would cut " size=1" out of " size=10" and leave a broken tag.
int SizeDigit(TextView text, size_t pos) {
  int value = 0;
  for (int digits = 0; pos < text.size() && digits < 6; ++pos, ++digits) {
    const char16_t c = text[pos];
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// ContainsIgnoreCase(text, u"th") || ContainsIgnoreCase(text, u"td") in one
// reading of the text.
bool ContainsThOrTd(TextView text) {
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    if (LowerAscii(text[k]) != u't') continue;
    const char16_t next = LowerAscii(text[k + 1]);
    if (next == u'h' || next == u'd') return true;
  }
  return false;
}

// Every token strictly between the two indexes is blank text (nothing or
// one CR LF once spaces are trimmed) or a tag that holds neither "th" nor
// "td", each token's text read.
bool PlainOnlyMarkupBetween(const TokenStore& tokens, int64_t first, int64_t last) {
  for (int64_t t = first + 1; t < last; ++t) {
    const auto token = tokens.Peek(t);
    if (!token) continue;
    const TextView x = TrimSpaces(*token);
    if (Contains(x, u"<")) {
      // Any "th" or "td" in the markup, also in attributes, may be a cell.
      if (ContainsThOrTd(x)) return false;
    } else if (!x.empty() && x != u"\r\n") {
      return false;
    }
  }
  return true;
}

// The same, passing over empty tokens and bare line breaks by their types,
// which are most of what lies between the members of a run, and telling
// each other token by its kind: a tag (or a text with a "<" run into it) by
// its "th" and "td", a blank text by what is left once spaces are trimmed,
// any other text at once.
bool OnlyMarkupBetween(const TokenStore& tokens, int64_t first, int64_t last) {
  if constexpr (!kFastPaths) return PlainOnlyMarkupBetween(tokens, first, last);
  const int64_t from = std::max<int64_t>(first + 1, 0);
  const int64_t to = std::min(last, tokens.Size());
  const auto to_read = [](TokenType type) { return type.kind != TokenKind::kEmpty && !type.IsLineBreak(); };
  for (int64_t t = tokens.FindType(from, to, to_read); t < to; t = tokens.FindType(t + 1, to, to_read)) {
    const TextView text = tokens.At(t);
    const TokenType type = tokens.Type(t);
    if (type.kind == TokenKind::kText) {
      if (type.IsBlank()) {
        const TextView x = TrimSpaces(text);
        if (!x.empty() && x != u"\r\n") return false;
        continue;
      }
      if (FindChar(text, u'<', 0) == kNpos) return false;
    }
    if (ContainsThOrTd(text)) return false;
  }
  return true;
}

// Where "size" (or "size=", with `equals`) first occurs in a tag, ignoring
// case, or kNpos.
size_t PlainFindSize(TextView tag, bool equals) { return FindIgnoreCase(tag, equals ? u"size=" : u"size", 0); }

// "<font>" with any whitespace inside: a start tag left with no attribute.
// Counts what StripWhitespace would keep, without building it.
bool IsBareFontStartTag(TextView tag) {
  size_t kept = 0;
  for (const char16_t c : tag) kept += !(c == u'\t' || c == u'\n' || c == u'\r' || c == u' ');
  return kept == 6;
}

// The row whose start tag `text` is, or -1.
int SizeTagRowOf(TextView text) {
  if (text.size() != SizeTagTable[0].start.size()) return -1;
  for (int r = 0; r < static_cast<int>(std::size(SizeTagTable)); ++r) {
    if (EqualsLower(text, SizeTagTable[r].start)) return r;
  }
  return -1;
}

// Whether a tag is exactly "<font size=" (in any case), a number written
// as ToDecimal writes it (no leading zero, at most the six digits SizeDigit
// reads) and ">": then taking " size=" and that number out leaves "<font>".
bool IsOnlySizeTagAfterHead(TextView tag);

bool PlainIsOnlySizeTag(TextView tag) {
  return tag.size() >= 13 && StartsWithLower(tag, u"<font size=") && IsOnlySizeTagAfterHead(tag);
}

// The same with the head "<font size=" compared four units at a time: a
// letter's unit matches in either case once its 0x20 bit is set, every
// other unit exactly.
bool IsOnlySizeTag(TextView tag) {
  if constexpr (!kFastPaths) return PlainIsOnlySizeTag(tag);
  if (tag.size() < 13) return false;
  const auto word = [&tag](size_t at) {
    uint64_t w;
    std::memcpy(&w, tag.data() + at, sizeof w);
    return w;
  };
  const auto units = [](char16_t a, char16_t b, char16_t c, char16_t d) {
    return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
  };
  // Units 0-3, 4-7 and 7-10.
  constexpr uint64_t kCase0 = 0x0020002000200000ull, kCase1 = 0x0020002000000020ull, kCase2 = 0x0000002000200020ull;
  if ((word(0) | kCase0) != units(u'<', u'f', u'o', u'n') || (word(4) | kCase1) != units(u't', u' ', u's', u'i') ||
      (word(7) | kCase2) != units(u'i', u'z', u'e', u'=')) {
    return false;
  }
  return IsOnlySizeTagAfterHead(tag);
}

// The rest of the test for a tag that begins with the head.
bool IsOnlySizeTagAfterHead(TextView tag) {
  constexpr size_t kDigitsAt = 11;
  if (tag.back() != u'>') return false;
  const size_t digits = tag.size() - kDigitsAt - 1;
  if (digits > 6 || (digits > 1 && tag[kDigitsAt] == u'0')) return false;
  for (size_t k = kDigitsAt; k + 1 < tag.size(); ++k) {
    if (tag[k] < u'0' || tag[k] > u'9') return false;
  }
  return true;
}

// ---- Listing the font tags ----

}  // namespace

FontTagFacts PlainFactsOfFontTag(TextView tag) {
  uint32_t bits = 0;
  if (IsEndTag(tag)) bits |= FontTagFacts::kEnd;
  bits |= static_cast<uint32_t>(SizeTagRowOf(tag) + 1) << FontTagFacts::kRowShift;
  const size_t equals = PlainFindSize(tag, true);
  if (equals != kNpos) {
    bits |= FontTagFacts::kEquals | static_cast<uint32_t>(SizeDigit(tag, equals + 5)) << FontTagFacts::kNumberShift;
  }
  const size_t first = PlainFindSize(tag, false);
  if (first != kNpos) bits |= first == equals ? FontTagFacts::kFirstSizeIsEquals : FontTagFacts::kOtherSize;
  if (PlainIsOnlySizeTag(tag)) bits |= FontTagFacts::kOnlySize;
  return FontTagFacts{bits};
}

FontTagFacts FactsOfFontTag(TextView tag) {
  if constexpr (!kFastPaths) return PlainFactsOfFontTag(tag);
  // The usual end tag holds no "size" and is no row's tag.
  if (tag.size() == 7 && EqualsLower(tag, u"</font>")) return FontTagFacts{FontTagFacts::kEnd};
  if (!IsOnlySizeTag(tag)) {
    // No row's tag (each is an exact "<font size=N>"). The first "size="
    // is not before the first "size", and is that one when "=" follows it.
    uint32_t bits = IsEndTag(tag) ? FontTagFacts::kEnd : 0;
    const size_t first = FindIgnoreCase(tag, u"size", 0);
    if (first == kNpos) return FontTagFacts{bits};
    size_t equals = first;
    if (first + 4 < tag.size() && tag[first + 4] == u'=') {
      bits |= FontTagFacts::kFirstSizeIsEquals;
    } else {
      bits |= FontTagFacts::kOtherSize;
      equals = FindIgnoreCase(tag, u"size=", first + 1);
    }
    if (equals != kNpos) {
      bits |= FontTagFacts::kEquals | static_cast<uint32_t>(SizeDigit(tag, equals + 5)) << FontTagFacts::kNumberShift;
    }
    return FontTagFacts{bits};
  }
  // A start tag whose first "size" is its only "size=", at 6, and whose
  // number is all that follows it; a one-digit 4, 3 or 2 is a row's tag.
  const int number = SizeDigit(tag, 11);
  uint32_t bits = FontTagFacts::kOnlySize | FontTagFacts::kEquals | FontTagFacts::kFirstSizeIsEquals |
                  static_cast<uint32_t>(number) << FontTagFacts::kNumberShift;
  if (tag.size() == SizeTagTable[0].start.size() && number >= 2 && number <= 4) {
    bits |= static_cast<uint32_t>(4 - number + 1) << FontTagFacts::kRowShift;
  }
  return FontTagFacts{bits};
}

namespace {

// Whether entry k is an end tag: by its facts on the fast route, else by
// its text.
bool EntryIsEnd(const FontTagList& list, int64_t k, bool fast) {
  const FontTagEntry& entry = list.entries[static_cast<size_t>(k)];
  return fast ? entry.facts.End() : IsEndTag(entry.Text());
}

// Appends an entry for every font tag of the list, in order, reading the
// tokens one after another.
void PlainListFontTags(const TokenStore& tokens, FontTagEntries& entries) {
  const int64_t size = tokens.Size();
  for (int64_t i = tokens.FindType(0, size, IsFontName); i < size; i = tokens.FindType(i + 1, size, IsFontName)) {
    const TextView text = tokens.At(i);
    entries.emplace_back(text, i, FactsOfFontTag(text));
  }
}

// The same with the list read in stretches at once, twice: first to count
// each stretch's font tags, which gives the entries their room once
// (instead of the list holding its old and new array while it grows) and
// each stretch its place in them, then to write them with their facts.
// With `gaps`, for the bracketing, a tag that holds "size=" is told
// whether only markup stands between the tag before (in its stretch) and
// it, which the bracketing asks of just such tags.
void ListFontTags(const RunState& state, FontTagEntries& entries, bool gaps) {
  const TokenStore& tokens = state.TokenList;
  const int64_t size = tokens.Size();
  const size_t stretches = StretchesFor(state, size);
  if constexpr (!kFastPaths) return PlainListFontTags(tokens, entries);
  const auto from = [size, stretches](size_t k) {
    return k == stretches ? size : size / static_cast<int64_t>(stretches) * static_cast<int64_t>(k);
  };
  const auto for_each_font_tag = [&tokens, &from](size_t k, const auto& visit) {
    const int64_t to = from(k + 1);
    for (int64_t i = tokens.FindType(from(k), to, IsFontName); i < to; i = tokens.FindType(i + 1, to, IsFontName))
      visit(i);
  };
  // firsts[k]: where stretch k's entries begin.
  std::vector<size_t> firsts(stretches + 1, 0);
  RunParts(stretches, [&](size_t k) { for_each_font_tag(k, [&firsts, k](int64_t) { ++firsts[k + 1]; }); });
  firsts[0] = entries.size();
  for (size_t k = 1; k <= stretches; ++k) firsts[k] += firsts[k - 1];
  // Room for the two empty entries that follow the last.
  entries.reserve(firsts[stretches] + 2);
  entries.resize(firsts[stretches]);
  RunParts(stretches, [&](size_t k) {
    size_t e = firsts[k];
    int64_t before = -1;
    for_each_font_tag(k, [&](int64_t i) {
      const TextView text = tokens.At(i);
      FontTagFacts facts = FactsOfFontTag(text);
      if (gaps && before >= 0 && facts.Equals()) {
        facts.bits |= FontTagFacts::kGapKnown;
        if (OnlyMarkupBetween(tokens, before, i)) facts.bits |= FontTagFacts::kGapOnlyMarkup;
      }
      entries[e++] = FontTagEntry(text, i, facts);
      before = i;
    });
  });
}

// Checks the nesting of the listed tags in order. An end tag with no open
// font element closes nothing: it is emptied in the list of tokens and its
// entry dropped; the gap before the entry kept next, which spans it, is no
// longer known. Returns how many start tags stay open at the end.
int64_t DropStrayEndTags(TokenStore& tokens, FontTagList& list, bool fast) {
  auto& e = list.entries;
  size_t kept = 2;
  int64_t depth = 0;
  bool dropped = false;
  for (size_t k = 2; k < e.size(); ++k) {
    if (!fast) list.PrefetchAhead(static_cast<int64_t>(k));
    depth += EntryIsEnd(list, static_cast<int64_t>(k), fast) ? -1 : 1;
    if (depth == -1) {
      tokens.Set(e[k].token, {});
      depth = 0;
      dropped = true;
      continue;
    }
    e[kept] = e[k];
    if (dropped) e[kept].facts.bits = e[kept].facts.OfText();
    dropped = false;
    ++kept;
  }
  e.resize(kept);
  return depth;
}

// BuildFontTagList, the list read in stretches (`fast`) or one token after
// another; with `gaps`, the gaps the bracketing asks about found as well.
bool BuildFontTagList(RunState& state, FontTagList& list, bool fast, bool gaps) {
  list.entries.clear();
  list.entries.assign(2, FontTagEntry{});
  if (fast) {
    ListFontTags(state, list.entries, gaps);
  } else {
    PlainListFontTags(state.TokenList, list.entries);
  }
  const int64_t depth = DropStrayEndTags(state.TokenList, list, fast);
  if (depth != 0) {
    list.entries = {};
    state.reporter->Message(ToDecimal(depth) + Text(StringResource(kNestingMessage)));
    return false;
  }
  list.LastFontEntry = static_cast<int64_t>(list.entries.size()) - 1;
  list.entries.insert(list.entries.end(), 2, FontTagEntry{});
  return true;
}

// ---- Outer bracketing ----

// Every member s, s + 2, ..., l is a start tag directly followed by its end
// tag, so the entry after each member really is that member's end tag.
bool IsFlatRun(const FontTagList& list, int64_t s, int64_t l, bool fast) {
  for (int64_t m = s; m <= l; m += 2) {
    if (EntryIsEnd(list, m, fast) || !EntryIsEnd(list, m + 1, fast)) return false;
  }
  return true;
}

// The texts a run of size n is bracketed with, made once for each size in
// turn: most runs of a page share a few sizes.
struct RunTexts {
  int size = -1;
  TextView outer;  // "<font size=N>", kept in the store's arena
  Text attribute;  // " size=N"
  Text scratch;

  void For(TokenStore& store, int n) {
    if (n == size) return;
    size = n;
    const Text digits = ToDecimal(n);
    outer = store.Intern(u"<font size=" + digits + u">");
    attribute = u" size=" + digits;
  }
};

// Takes every `attribute` out of an entry's text; a changed text is kept in
// the store's arena.
void Strip(TokenStore& store, FontTagEntry& entry, TextView attribute, Text& scratch) {
  if (ReplaceAllInto(entry.Text(), attribute, u"", scratch)) entry.SetText(store.Intern(scratch));
}

// Takes the run's size attributes out of a member's start tag and tells
// whether it is then a bare "<font>"; the text of a bare one is left to the
// caller, which replaces it.
bool PlainStripsToBare(TokenStore& store, FontTagEntry& entry, RunTexts& texts) {
  Strip(store, entry, texts.attribute, texts.scratch);
  return IsBareFontStartTag(entry.Text());
}

// The same, told by its facts for the usual member, which is exactly the
// outer tag in any case: with its one attribute taken out it is "<font>".
// (An entry listed without facts is read.)
bool StripsToBare(TokenStore& store, FontTagEntry& entry, RunTexts& texts) {
  if constexpr (!kFastPaths) return PlainStripsToBare(store, entry, texts);
  if (entry.facts.OnlySize() && entry.facts.EqualsNumber() == texts.size) return true;
  return PlainStripsToBare(store, entry, texts);
}

// Wraps the members s, s + 2, ..., l (at least two) in one font element of
// size n and takes the size attribute off each member.
void BracketRun(TokenStore& store, FontTagList& list, int64_t s, int64_t l, int n, RunTexts& texts, bool fast) {
  if (!IsFlatRun(list, s, l, fast)) return;
  auto& e = list.entries;
  texts.For(store, n);
  if (StripsToBare(store, e[s], texts)) {
    e[s].SetText(texts.outer);
    e[s + 1].SetText({});
  } else {
    texts.scratch.assign(texts.outer);
    texts.scratch += e[s].Text();
    e[s].SetText(store.Intern(texts.scratch));
  }
  // The last member's end tag also closes the outer element.
  e[l + 1].SetText(u"</font></font>");

  for (int64_t m = s + 2; m <= l; m += 2) {
    if (!StripsToBare(store, e[m], texts)) continue;
    e[m].SetText({});
    if (m == l) {
      e[m + 1].SetText(u"</font>");
    } else {
      e[m + 1].SetText({});
    }
  }
}

// Whether a tag holds "size=" with the number n after it (the first
// "size=").
bool EqualsSizeNumber(TextView tag, int n) {
  const size_t p = PlainFindSize(tag, true);
  return p != kNpos && SizeDigit(tag, p + 5) == n;
}

// The number after the first "size" of a tag and one character more, or -1
// with no "size".
int PlainFirstSizeNumber(TextView tag) {
  const size_t p = PlainFindSize(tag, false);
  return p == kNpos ? -1 : SizeDigit(tag, p + 5);
}

// The same told by the entry's facts: the usual first "size" is that of
// the first "size=", whose number they hold; any other is read.
int FirstSizeNumber(const FontTagEntry& entry) {
  if constexpr (!kFastPaths) return PlainFirstSizeNumber(entry.Text());
  if ((entry.facts.bits & FontTagFacts::kFirstSizeIsEquals) != 0) return entry.facts.EqualsNumber();
  if ((entry.facts.bits & FontTagFacts::kOtherSize) != 0) return PlainFirstSizeNumber(entry.Text());
  return -1;
}

// OnlyMarkupBetween the tokens of entries k - 1 and k, as the listing
// found it where it did.
bool OnlyMarkupBefore(const TokenStore& tokens, const FontTagList& list, int64_t k) {
  const FontTagFacts facts = list.entries[static_cast<size_t>(k)].facts;
  if (facts.GapKnown()) return facts.GapOnlyMarkup();
  return OnlyMarkupBetween(tokens, list.entries[static_cast<size_t>(k - 1)].token,
                           list.entries[static_cast<size_t>(k)].token);
}

// Visits every other entry (the start tags of flat elements) and brackets
// each run of two or more equal-size members.
void BracketRuns(Run& run, FontTagList& list, bool fast) {
  RunState& state = run.State();
  ShowStatus(state, StatusKindOf(Option::kFontBracketing), run.ByteLength());
  const int64_t last = list.LastFontEntry;
  ProgressCursor progress = state.Progress();
  progress.Start(last + 1);
  const auto& e = list.entries;
  RunTexts texts;
  bool in_run = false;
  int64_t run_start = 0;
  int run_size = 0;
  // The scan reaches the first empty entry after the last tag, which closes
  // a run that lasts to the end of the list.
  for (int64_t i = 0; i <= last + 1; i += 2) {
    // The members' texts are read when their run is bracketed.
    list.PrefetchAhead(i);
    if (in_run) {
      const bool same_size =
          fast ? e[i].facts.Equals() && e[i].facts.EqualsNumber() == run_size : EqualsSizeNumber(e[i].Text(), run_size);
      const bool goes_on = same_size && (fast ? OnlyMarkupBefore(state.TokenList, list, i)
                                              : PlainOnlyMarkupBetween(state.TokenList, e[i - 1].token, e[i].token));
      if (!goes_on) {
        in_run = false;
        // Back to the last member; the entry that ended the run is visited
        // again next, now free to start a run of its own.
        i -= 2;
        if (i != run_start) BracketRun(state.TokenList, list, run_start, i, run_size, texts, fast);
      }
    } else {
      const int size = fast ? FirstSizeNumber(e[i]) : PlainFirstSizeNumber(e[i].Text());
      if (size >= 0) {
        in_run = true;
        run_start = i;
        run_size = size;
      }
    }
    progress.Step(i);
  }
}

// ---- Storing the list back ----

// Asks the processor to fetch, ahead of a walk over the list that writes
// tokens back, the slot of the token two look-aheads after k and the old
// text of the token one look-ahead after it: each is far from the last in
// a large page, and the write reads both. Without the fast paths it asks
// nothing.
void PrefetchTokenAhead(const TokenStore& tokens, const FontTagList& list, int64_t k) {
  if constexpr (!kFastPaths) return;
  constexpr int64_t kAhead = FontTagList::kAhead;
  const auto& e = list.entries;
  if (k + 2 * kAhead < static_cast<int64_t>(e.size())) tokens.Prefetch(e[static_cast<size_t>(k + 2 * kAhead)].token);
  if (k + kAhead < static_cast<int64_t>(e.size()))
    __builtin_prefetch(tokens.At(e[static_cast<size_t>(k + kAhead)].token).data());
}

// Writes every listed tag's text back into TokenList at its token index;
// entries side by side that share a token are written to it joined. Entries
// not marked changed are passed over unread (they still hold their token's
// view), or, with `compare_all`, each is compared with its token, the plain
// way that needs no marks. One entry after another, each by Set.
void PlainStoreFontTagList(RunState& state, const FontTagList& list, bool compare_all) {
  TokenStore& tokens = state.TokenList;
  const auto& e = list.entries;
  Text joined;
  for (int64_t k = 2; k <= list.LastFontEntry; ++k) {
    PrefetchTokenAhead(tokens, list, k);
    const FontTagEntry& entry = e[k];
    if (k < list.LastFontEntry && e[k + 1].token == entry.token) {
      const TextView now = tokens.At(entry.token);
      joined.clear();
      for (; k <= list.LastFontEntry && e[k].token == entry.token; ++k) joined += e[k].Text();
      --k;
      if (now != joined) tokens.Set(entry.token, joined);
      continue;
    }
    // Unchanged tags are left as they are rather than copied again; they
    // are still the very view of their token, which needs no reading.
    if (!compare_all && !entry.Changed()) {
      assert(tokens.At(entry.token).data() == entry.Text().data() &&
             tokens.At(entry.token).size() == entry.Text().size());
      continue;
    }
    const TextView now = tokens.At(entry.token);
    const TextView text = entry.Text();
    if (now.data() == text.data() && now.size() == text.size()) continue;
    if (now != text) tokens.Set(entry.token, text);
  }
}

// How many stretches a walk over `count` entries of a list reads them in, at
// once: one a thread the run may use, each of at least 2^13 entries, at
// most 16.
size_t EntryStretchesFor(const RunState& state, int64_t count) {
  constexpr int64_t kStretchEntries = int64_t{1} << 13;
  return static_cast<size_t>(std::clamp<int64_t>(std::min<int64_t>(state.Threads, count / kStretchEntries), 1, 16));
}

// Where stretch k of those over entries [first, first + count) begins;
// stretch `stretches` begins at the end.
int64_t EntryStretchStart(int64_t first, int64_t count, size_t stretches, size_t k) {
  return first + (k == stretches ? count : count / static_cast<int64_t>(stretches) * static_cast<int64_t>(k));
}

// The list BuildFontTagList would give after the bracketed list is stored,
// joined and tokenized again, found without doing so: an entry whose text
// the bracketing changed is split into the tags it now holds, which share
// its token. For a list taken from tokens that all stand alone. Returns
// false, with `next` left empty, when that is not sure to give the same
// list: a tag in it that is no font tag or does not stand alone, or tags that
// do not balance.
bool SplitBracketedList(const RunState& state, const FontTagList& bracketed, FontTagList& next) {
  const StandAloneTokens check(state);
  const auto& e = bracketed.entries;
  // Visits the tags that entries [begin, end) hold, in order, each with
  // whether it is an end tag: an unchanged entry's own (told by its facts),
  // and those cut from a changed one. Returns false at a cut that is not
  // sure to be read again as it stands.
  const auto for_each_tag = [&e, &check](int64_t begin, int64_t end, const auto& visit) {
    for (int64_t k = begin; k < end; ++k) {
      if (!e[k].Changed()) {
        // Unchanged: the font tag it was, still the view of its token.
        visit(e[k], e[k].Text(), false, e[k].facts.End());
        continue;
      }
      const TextView text = e[k].Text();
      // Each tag runs from a "<" to the first ">" after it, as the
      // tokenizer would read them one after another.
      for (size_t at = 0; at < text.size();) {
        const size_t gt = text[at] == u'<' ? FindChar(text, u'>', at + 1) : kNpos;
        if (gt == kNpos) return false;
        const TextView tag = text.substr(at, gt + 1 - at);
        if (!IsFontName(FastClassifyToken(tag)) || !check.StandsAlone(tag)) return false;
        visit(e[k], tag, true, IsEndTag(tag));
        at = gt + 1;
      }
    }
    return true;
  };
  // An unchanged entry keeps the facts it was listed with; a tag cut from a
  // changed entry gets its own, and stays marked changed: it is not the
  // view of its token.
  const auto entry_of = [](const FontTagEntry& from, TextView tag, bool cut) {
    if (!cut) return from;
    FontTagEntry entry(tag, from.token, FactsOfFontTag(tag));
    entry.SetText(tag);
    return entry;
  };
  const int64_t count = bracketed.LastFontEntry + 1 - 2;
  const size_t stretches = EntryStretchesFor(state, count);
  next.entries.clear();
  if (stretches == 1) {
    next.entries.reserve(static_cast<size_t>(count + count / 4 + 4));
    next.entries.assign(2, FontTagEntry{});
    int64_t depth = 0;
    bool balanced = true;
    const bool sure = for_each_tag(2, 2 + count, [&](const FontTagEntry& from, TextView tag, bool cut, bool end) {
      depth += end ? -1 : 1;
      balanced = balanced && depth >= 0;
      next.entries.push_back(entry_of(from, tag, cut));
    });
    if (!sure || !balanced || depth != 0) {
      next = FontTagList{};
      return false;
    }
    next.LastFontEntry = static_cast<int64_t>(next.entries.size()) - 1;
    next.entries.insert(next.entries.end(), 2, FontTagEntry{});
    return true;
  }
  // In stretches at once, twice: first to check each stretch's cuts and
  // count its tags, with what it does to the nesting (how deep it ends and
  // how low it goes, from where it starts), then to write its entries in
  // their place, once the list has its room. The nesting of the whole list
  // never goes below 0, and ends at 0, when each stretch's lowest point,
  // from the depth the stretches before it leave, is not below 0 and the
  // depths add up to 0.
  struct Stretch {
    size_t tags = 0;
    int64_t depth = 0;
    int64_t lowest = 0;
    bool sure = true;
  };
  std::vector<Stretch> parts(stretches);
  const auto begin_of = [count, stretches](size_t k) { return EntryStretchStart(2, count, stretches, k); };
  RunParts(stretches, [&](size_t k) {
    Stretch& part = parts[k];
    part.sure = for_each_tag(begin_of(k), begin_of(k + 1), [&part](const FontTagEntry&, TextView, bool, bool end) {
      part.depth += end ? -1 : 1;
      part.lowest = std::min(part.lowest, part.depth);
      ++part.tags;
    });
  });
  int64_t depth = 0;
  std::vector<size_t> places(stretches + 1, 2);
  for (size_t k = 0; k < stretches; ++k) {
    if (!parts[k].sure || depth + parts[k].lowest < 0) {
      next = FontTagList{};
      return false;
    }
    depth += parts[k].depth;
    places[k + 1] = places[k] + parts[k].tags;
  }
  if (depth != 0) {
    next = FontTagList{};
    return false;
  }
  const size_t total = places[stretches] - 2;
  next.entries.resize(total + 4);
  RunParts(stretches, [&](size_t k) {
    size_t at = places[k];
    for_each_tag(begin_of(k), begin_of(k + 1), [&](const FontTagEntry& from, TextView tag, bool cut, bool) {
      next.entries[at++] = entry_of(from, tag, cut);
    });
  });
  for (const size_t k : {size_t{0}, size_t{1}, total + 2, total + 3}) next.entries[k] = FontTagEntry{};
  next.LastFontEntry = static_cast<int64_t>(total) + 1;
  return true;
}

// StoreFontTagList: the texts to write are found by stretches of the list
// on the run's threads (a stretch starts at an entry that shares no token
// with the one before) and written by the store all at once.
void StoreFontTagList(RunState& state, const FontTagList& list, bool compare_all) {
  if constexpr (!kFastPaths) return PlainStoreFontTagList(state, list, compare_all);
  if (compare_all) return PlainStoreFontTagList(state, list, compare_all);
  const int64_t count = list.LastFontEntry - 1;
  const size_t stretches = EntryStretchesFor(state, count);
  const TokenStore& tokens = state.TokenList;
  const auto& e = list.entries;
  const int64_t last = list.LastFontEntry;
  std::vector<int64_t> starts(stretches + 1, last + 1);
  for (size_t k = 0; k < stretches; ++k) {
    int64_t at = EntryStretchStart(2, count, stretches, k);
    while (at > 2 && at <= last && e[at - 1].token == e[at].token) ++at;
    starts[k] = std::min(at, last + 1);
  }
  state.TokenList.SetFound(stretches, state.Threads, [&](size_t k, const auto& set) {
    Text joined;
    for (int64_t j = starts[k]; j < starts[k + 1]; ++j) {
      const FontTagEntry& entry = e[j];
      if (j < last && e[j + 1].token == entry.token) {
        joined.clear();
        for (; j <= last && e[j].token == entry.token; ++j) joined += e[j].Text();
        --j;
        if (tokens.At(entry.token) != joined) set(entry.token, joined);
        continue;
      }
      if (!entry.Changed()) continue;
      const TextView now = tokens.At(entry.token);
      const TextView text = entry.Text();
      if (now.data() == text.data() && now.size() == text.size()) continue;
      if (now != text) set(entry.token, text);
    }
  });
}

// ---- Conversion ----

// The plain form of the conversion, one sweep per table row. Each matched
// start tag remembers the depth it opened at, so its own end tag is found
// also when the same tag is nested in itself. Tags emptied by an earlier row
// no longer count.
void ConvertSizesByRows(RunState& state, FontTagList& list) {
  const int64_t last = list.LastFontEntry;
  std::vector<int64_t> open_depths;
  ProgressCursor progress = state.Progress();
  int64_t r = 0;
  for (const SizeTagRow& row : SizeTagTable) {
    open_depths.clear();
    int64_t depth = 0;
    for (int64_t e = 2; e <= last; ++e) {
      FontTagEntry& entry = list.entries[e];
      const TextView text = entry.Text();
      if (EqualsLower(text, row.start)) {
        open_depths.push_back(depth);
        entry.SetText(row.start_replacement);
        ++depth;
      } else if (text.empty()) {
        // removed by an earlier row
      } else if (IsEndTag(text)) {
        --depth;
        if (!open_depths.empty() && depth == open_depths.back()) {
          entry.SetText(row.end_replacement);
          open_depths.pop_back();
        }
      } else {
        ++depth;
      }
      progress.Step(e + r * last);
    }
    ++r;
  }
}

// The same in one sweep, for a list whose tags balance (as BuildFontTagList
// leaves it, with no empty entry). There the end tag a row's sweep finds
// for a start tag is the one that closes it, and a row only ever empties
// such pairs or gives them other tags that still open and close, so every
// row pairs the same tags: one stack of the open tags' rows finds them all
// at once, each tag told by the facts it was listed with, its text unread.
// The progress is that of the three sweeps.
void ConvertSizesInOneSweep(RunState& state, FontTagList& list) {
  const int64_t last = list.LastFontEntry;
  std::vector<int8_t> open_rows;
  for (int64_t e = 2; e <= last; ++e) {
    FontTagEntry& entry = list.entries[e];
    if (entry.Text().empty()) continue;
    if (entry.facts.End()) {
      if (open_rows.empty()) continue;
      const int r = open_rows.back();
      open_rows.pop_back();
      if (r >= 0) entry.SetText(SizeTagTable[r].end_replacement);
    } else {
      const int r = entry.facts.Row();
      open_rows.push_back(static_cast<int8_t>(r));
      if (r >= 0) entry.SetText(SizeTagTable[r].start_replacement);
    }
  }
  ProgressCursor progress = state.Progress();
  for (int64_t r = 0; r < 3; ++r) progress.Steps(2 + r * last, last + r * last);
}

void ConvertSizes(Run& run, FontTagList& list, bool one_sweep) {
  RunState& state = run.State();
  ShowStatus(state, StatusKindOf(Option::kBigSmall), run.ByteLength());
  state.Progress().Start(3 * list.LastFontEntry);
  if (one_sweep) {
    ConvertSizesInOneSweep(state, list);
  } else {
    ConvertSizesByRows(state, list);
  }
}

// ---- The pass ----

// The bracketing, leaving `list` as the conversion needs it: the font tags
// of the bracketed document, the outer tags and "</font></font>" among them
// as tags of their own. With `split`, when every token stands alone, the
// bracketed entries are split into the tags they now hold, which share
// their token (and stay one token for the rewrites after this one);
// otherwise the joined document is tokenized again. Returns false when the
// new list does not balance.
bool BracketAndListAgain(Run& run, FontTagList& list, bool fast, bool split) {
  RunState& state = run.State();
  // Whether the list can be split after the bracketing instead of
  // tokenized again (only font tags change in between).
  const bool may_split = split && AllTokensStandAlone(state);
  BracketRuns(run, list, fast);
  FontTagList next;
  const bool splits = may_split && SplitBracketedList(state, list, next);
  StoreFontTagList(state, list, !fast);
  run.Join();
  // The list goes before the tokenization, which needs the room for the
  // joined text.
  list = FontTagList{};
  if (splits) {
    // What the tokenization would show and count.
    ShowStatus(state, kTokenizingStatus, 0);
    state.Progress().Start(run.Length());
    state.Progress().Hide();
    list = std::move(next);
    return true;
  }
  run.Tokenize();
  return BuildFontTagList(state, list, fast, false);
}

// With `fast`, the speed tricks: the font tags listed in stretches at once,
// the conversion in one sweep, unchanged entries passed over when stored.
void RunFontSizePass(Run& run, bool fast, bool split) {
  RunState& state = run.State();
  // Each half runs when its option is not clear.
  const bool bracketing = !state.Clear(Option::kFontBracketing);
  const bool conversion = !state.Clear(Option::kBigSmall);
  if (!run.TokensValid()) run.Tokenize();
  FontTagList list;
  if (!BuildFontTagList(state, list, fast, bracketing)) return;
  if (bracketing && !BracketAndListAgain(run, list, fast, split)) return;
  if (conversion) {
    ConvertSizes(run, list, fast);
    StoreFontTagList(state, list, !fast);
  }
  state.Progress().Hide();
  run.Join();
}

}  // namespace

bool BuildFontTagList(RunState& state, FontTagList& list) { return BuildFontTagList(state, list, kFastPaths, false); }

namespace {

// Whether `holds(from, to)` is true of every stretch [from, to) of the
// token list, the stretches read at once.
template <typename Holds>
bool EveryStretchHolds(const RunState& state, const Holds& holds) {
  const int64_t size = state.TokenList.Size();
  const size_t stretches = StretchesFor(state, size);
  const auto from = [size, stretches](size_t k) {
    return k == stretches ? size : size / static_cast<int64_t>(stretches) * static_cast<int64_t>(k);
  };
  std::vector<uint8_t> held(stretches, 1);
  RunParts(stretches, [&](size_t k) { held[k] = holds(from(k), from(k + 1)) ? 1 : 0; });
  return std::all_of(held.begin(), held.end(), [](uint8_t h) { return h != 0; });
}

}  // namespace

bool PlainAllTokensStandAlone(const RunState& state) {
  const StandAloneTokens check(state);
  const TokenStore& tokens = state.TokenList;
  if (!check.StandsAlone(tokens.Prefix()) || FindChar(tokens.Prefix(), u'<', 0) != kNpos) return false;
  return EveryStretchHolds(state, [&](int64_t from, int64_t to) {
    return tokens.FindToken(from, to, [&check](TextView t) { return !check.StandsAlone(t); }) == to;
  });
}

namespace {

// Whether every raw-content name that a tokenization reads makes a tag that
// holds it a raw block by its type. Then no start or end tag by type holds
// "<" and such a name anywhere, and such a tag stands alone exactly when its
// first ">" is its last character.
bool RawNamesMakeRawBlocks(const RunState& state) {
  for (size_t k = 1; k < state.RawContentTags.size() && k < 32; ++k) {
    if (ClassifyToken(u"<" + state.RawContentTags[k]).kind != TokenKind::kRawBlock) return false;
  }
  return true;
}

// The first ">" of a tag (from its second character on) is its last one.
bool EndsAtFirstCloser(TextView tag) { return tag.size() >= 2 && FindChar(tag, u'>', 1) == tag.size() - 1; }

}  // namespace

// Told from the types where they tell it: empty tokens and blank texts
// stand alone unread; other texts are searched for a "<"; start and end tags
// have only their ">"s looked at; raw blocks are checked in full.
bool AllTokensStandAlone(const RunState& state) {
  if constexpr (!kFastPaths) return PlainAllTokensStandAlone(state);
  if (!RawNamesMakeRawBlocks(state)) return PlainAllTokensStandAlone(state);
  const StandAloneTokens check(state);
  const TokenStore& tokens = state.TokenList;
  if (!check.StandsAlone(tokens.Prefix()) || FindChar(tokens.Prefix(), u'<', 0) != kNpos) return false;
  const auto to_read = [](TokenType type) {
    return type.kind != TokenKind::kEmpty && !(type.kind == TokenKind::kText && type.IsBlank());
  };
  return EveryStretchHolds(state, [&](int64_t from, int64_t to) {
    for (int64_t i = tokens.FindType(from, to, to_read); i < to; i = tokens.FindType(i + 1, to, to_read)) {
      const TextView t = tokens.At(i);
      const TokenKind kind = tokens.Type(i).kind;
      const bool stands = kind == TokenKind::kText       ? FindChar(t, u'<', 0) == kNpos
                          : kind == TokenKind::kRawBlock ? check.StandsAlone(t)
                                                         : EndsAtFirstCloser(t);
      if (!stands) return false;
    }
    return true;
  });
}

void FontSizePass(Run& run) { RunFontSizePass(run, kFastPaths, true); }

void FontSizePassRetokenizing(Run& run) { RunFontSizePass(run, false, false); }

}  // namespace zempral
