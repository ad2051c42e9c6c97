// The tokenizer's rules.
//
// A page is read as the text before its first "<" (kept apart, the prefix)
// and then tags and texts in turn: a tag at each even index of the list
// and the text after it at the next odd one, the last text maybe empty.
//   tag        from a "<" to the first ">" after it, or to the page's end
//   raw block  a tag that holds "<" followed by a raw-content name (script,
//              textarea, xml; the first in table order that occurs counts)
//              runs on to the first ">" from the first "</" + that name
//              after its "<", both found ignoring case, or to the page's end
//   text       from a tag's end to the next "<"; empty between two tags
// Every token's type (kind, name, flags) is worked out as its slot is made.
//
// The first tokenization of a run also changes tokens, each only shorter:
//   font sizes  in a tag with "<font" (any case), a relative size= value
//               becomes a bare number (3 plus it), a quoted one its first
//               character
//   generator   (option 0) the first tag that holds the generator text goes,
//               with the text before it (the page's first tag: emptied)
//   trimming    (option 4) the spaces after each CR LF go, and in texts the
//               CR LF pairs after a CR LF; a font tag goes on one line;
//               nothing inside pre, xmp, listing and plaintext changes
//
// A long page is read in parts on several threads and the parts put
// together; tokens, changes and progress are those of one reading.

#include "tokens/tokenizer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/codec.h"
#include "engine/string_resources.h"
#include "tokens/large_buffer.h"
#include "tokens/parallel.h"
#include "tokens/token_ops.h"

namespace zempral {

namespace {

bool EqualsIgnoreCaseAt(TextView text, size_t pos, TextView needle) {
  for (size_t k = 0; k < needle.size(); ++k) {
    if (LowerAscii(text[pos + k]) != LowerAscii(needle[k])) return false;
  }
  return true;
}

// The names that matter after a "<" inside a tag (each lower case), with
// the set of their first letters so that most tags are passed over by one
// character.
struct OpenerNames {
  std::vector<Text> names;
  // For each ASCII first character, the names that start with it; names
  // that start otherwise (or are empty) are tried after every "<".
  uint32_t by_first[128] = {};
  uint32_t others = 0;

  // For a reader that reads the name after the "<" once (AfterName): each
  // name's key and length, and the names by the code of their first unit.
  // Only names of lower-case letters and digits, ten at most, have keys;
  // with any other, `keyed` is false and tags are read whole.
  bool keyed = true;
  std::vector<uint64_t> keys;
  std::vector<size_t> lengths;
  uint32_t by_code[64] = {};

  void Add(Text name) {
    const uint32_t bit = 1u << names.size();
    if (!name.empty() && name[0] < 128) {
      by_first[name[0]] |= bit;
    } else {
      others |= bit;
    }
    uint64_t key = 0;
    for (const char16_t c : name) {
      const unsigned code = type_detail::NameCode(c);
      keyed = keyed && code != 0 && LowerAscii(c) == c;
      key = type_detail::FoldName(key, code);
    }
    keyed = keyed && !name.empty() && name.size() <= type_detail::kKeyLetters;
    if (keyed) by_code[type_detail::NameCode(name[0])] |= bit;
    keys.push_back(key);
    lengths.push_back(name.size());
    names.push_back(std::move(name));
  }

  // At(tag, 0) for a tag whose first units after its "<" are `length`
  // letters and digits (ten or more: `length` is ten), with the key `key`,
  // the first of them of code `first`, followed by a unit that is none.
  // A name follows the "<" when the key's first units are its own.
  uint32_t AfterName(uint64_t key, size_t length, unsigned first) const {
    uint32_t found = 0;
    for (uint32_t candidates = by_code[first]; candidates != 0; candidates &= candidates - 1) {
      const auto k = static_cast<size_t>(std::countr_zero(candidates));
      if (length >= lengths[k] && key >> (6 * (length - lengths[k])) == keys[k]) found |= 1u << k;
    }
    return found;
  }

  // Bit k when entry k follows the "<" at tag[lt]. Only the names that
  // start with the character after it are compared; the plain twin,
  // PlainAt, compares them all.
  uint32_t At(TextView tag, size_t lt) const {
    if constexpr (!kFastPaths) return PlainAt(tag, lt);
    uint32_t candidates = others;
    if (lt + 1 < tag.size()) {
      const char16_t c = LowerAscii(tag[lt + 1]);
      if (c < 128) candidates |= by_first[c];
    }
    uint32_t found = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto k = static_cast<size_t>(std::countr_zero(candidates));
      const Text& name = names[k];
      if (tag.size() - lt - 1 < name.size()) continue;
      size_t m = 0;
      while (m < name.size() && LowerAscii(tag[lt + 1 + m]) == name[m]) ++m;
      if (m == name.size()) found |= 1u << k;
    }
    return found;
  }

  uint32_t PlainAt(TextView tag, size_t lt) const {
    uint32_t found = 0;
    for (size_t k = 0; k < names.size(); ++k) {
      if (StartsWithLower(tag.substr(lt + 1), names[k])) found |= 1u << k;
    }
    return found;
  }

  // Which names follow a "<" somewhere in the tag, ignoring case, for a tag
  // whose first character is its only "<" unless `more`.
  uint32_t AfterOpeners(TextView tag, bool more) const {
    uint32_t found = At(tag, 0);
    if (more) {
      for (size_t lt = FindChar(tag, u'<', 1); lt != kNpos; lt = FindChar(tag, u'<', lt + 1)) found |= At(tag, lt);
    }
    return found;
  }
};

// What the tokens being built add up to, kept up to date as they change.
struct Length {
  int64_t units;
  int64_t bytes;
  void Change(const TokenStore& store, TextView before, TextView after) {
    units += static_cast<int64_t>(after.size()) - static_cast<int64_t>(before.size());
    bytes += store.ByteLength(after) - store.ByteLength(before);
  }
};

// What the trim takes away after a CR LF, from `i` on: spaces and, when
// `collapse`, CR LF pairs, until neither follows. Returns where that stops.
size_t PlainSkipTrimmed(const char16_t* in, size_t n, size_t i, bool collapse) {
  while (true) {
    while (i < n && in[i] == u' ') ++i;
    if (!collapse || i + 1 >= n || in[i] != u'\r' || in[i + 1] != u'\n') return i;
    i += 2;
  }
}

// PlainSkipTrimmed, sixteen units at a time while all of them go: each a
// space or, when `collapse`, a CR with its LF after it (or that LF); the
// plain reading goes on from the first unit that stays.
size_t SkipTrimmed(const char16_t* in, size_t n, size_t i, bool collapse) {
  if constexpr (!kFastPaths) return PlainSkipTrimmed(in, n, i, collapse);
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    // Packed into bytes, a unit equals an ASCII character where its byte
    // does (see BracketScanner::Load).
    const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)));
    const auto marks = [bytes](char c) {
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
    uint32_t gone = marks(' ');
    if (collapse) {
      const uint32_t pairs = marks('\r') & marks('\n') >> 1;
      gone |= pairs | pairs << 1;
    }
    const uint32_t stays = ~gone & 0xFFFFu;
    if (stays == 0) continue;
    const auto k = static_cast<size_t>(std::countr_zero(stays));
    // A CR at the end of the block goes with the LF that starts the next.
    if (collapse && k == 15 && in[i + 15] == u'\r' && i + 16 < n && in[i + 16] == u'\n') {
      ++i;
      continue;
    }
    return PlainSkipTrimmed(in, n, i + k, collapse);
  }
#endif
  return PlainSkipTrimmed(in, n, i, collapse);
}

// The trims of line breaks in one reading, from the first CR at `from` on:
// the spaces after each CR LF go ("\r\n " by "\r\n" until there is none)
// and, when `collapse`, so do the CR LF pairs that then follow one
// ("\r\n\r\n" by "\r\n" after that). Removing spaces and pairs cannot
// form a new pair. Writes the result to `out`, which may be `in` itself
// (every change shortens the text), and returns its length.
size_t TrimLineBreaks(const char16_t* in, size_t n, size_t from, bool collapse, char16_t* out) {
  if (out != in) std::copy(in, in + from, out);
  const TextView text(in, n);
  size_t w = from;
  size_t i = from;
  while (i < n) {
    // in[i] is a CR.
    if (i + 1 < n && in[i + 1] == u'\n') {
      out[w++] = u'\r';
      out[w++] = u'\n';
      i = SkipTrimmed(in, n, i + 2, collapse);
    } else {
      out[w++] = in[i++];
    }
    const size_t next = FindChar(text, u'\r', i);
    const size_t stop = next == kNpos ? n : next;
    // Forward copying is safe in place: the output never runs ahead.
    if (out + w != in + i) std::copy(in + i, in + stop, out + w);
    w += stop - i;
    i = stop;
  }
  return w;
}

// Applies TrimLineBreaks to a token of the list being built (its text and
// its slot). Only spaces, CRs and LFs go, a byte each.
void TrimToken(TokenStore& store, TextView& token, TokenStore::Slot& slot, bool collapse, Text& scratch, bool in_place,
               Length& length, bool same_type = false) {
  // A line break alone between two tags is the commonest text of all, and
  // it stays as it is.
  if (token.size() == 2 && token[0] == u'\r' && token[1] == u'\n') return;
  const size_t first_cr = FindChar(token, u'\r');
  if (first_cr == kNpos) return;
  const size_t before = token.size();
  slot = store.ShortenToken(
      slot, in_place, scratch,
      [first_cr, collapse](const char16_t* in, size_t n, char16_t* out) {
        return TrimLineBreaks(in, n, first_cr, collapse, out);
      },
      same_type);
  token = store.View(slot);
  const auto removed = static_cast<int64_t>(before - token.size());
  length.units -= removed;
  length.bytes -= removed;
}

}  // namespace

bool ReplaceAllInto(TextView text, TextView search, TextView replacement, Text& out) {
  if (search.empty()) throw std::logic_error("ReplaceAll with an empty search text");
  const size_t first = FindIgnoreCase(text, search);
  if (first == kNpos) return false;
  ReplaceAllFrom(text, search, replacement, first, out);
  return true;
}

void ReplaceAllFrom(TextView text, TextView search, TextView replacement, size_t first, Text& out) {
  const size_t n = search.size();
  if (replacement.size() < n) {
    // Every replacement shortens the text, so this ends. The output holds a
    // prefix of the current text that contains no match; characters move
    // from the input to it one at a time, and a match can only appear as its
    // suffix, which is then the leftmost match of the whole current text.
    // The replacement goes back in front of the input, so the text it forms
    // with its neighbours is searched again, as a restart from the beginning
    // would do, without going back over the untouched part.
    out.assign(text.substr(0, first));
    Text pending;  // replacement characters still to be fed, in reverse order
    size_t in = first + n;
    for (size_t k = replacement.size(); k > 0; --k) pending.push_back(replacement[k - 1]);
    // Input characters to feed one at a time before the output's tail is
    // again plain input, after which the next match can be searched for in
    // the input directly (it may begin up to n - 1 characters back).
    size_t zone = n - 1;
    const char16_t last_lower = LowerAscii(search[n - 1]);
    while (true) {
      if (pending.empty() && zone == 0) {
        const size_t q = FindIgnoreCase(text, search, in - (n - 1));
        if (q == kNpos) {
          out.append(text.substr(in));
          break;
        }
        if (q >= in) {
          out.append(text.substr(in, q - in));
        } else {
          out.resize(out.size() - (in - q));
        }
        in = q + n;
        for (size_t k = replacement.size(); k > 0; --k) pending.push_back(replacement[k - 1]);
        zone = n - 1;
        continue;
      }
      char16_t c;
      if (!pending.empty()) {
        c = pending.back();
        pending.pop_back();
      } else if (in < text.size()) {
        c = text[in++];
        --zone;
      } else {
        break;
      }
      out.push_back(c);
      if (out.size() >= n && LowerAscii(c) == last_lower && EqualsIgnoreCaseAt(out, out.size() - n, search)) {
        out.resize(out.size() - n);
        for (size_t k = replacement.size(); k > 0; --k) pending.push_back(replacement[k - 1]);
        zone = n - 1;
      }
    }
    return;
  }
  // A replacement at least as long as the search text: after a replacement
  // at p no new match can start before p - n + 1.
  assert(FindIgnoreCase(replacement, search) == kNpos && "ReplaceAll would never finish");
  out.assign(text);
  size_t pos = first;
  while (pos != kNpos) {
    out.replace(pos, n, replacement);
    const size_t from = pos + 1 >= n ? pos + 1 - n : 0;
    pos = FindIgnoreCase(out, search, from);
  }
}

void ReplaceAll(Text& text, TextView search, TextView replacement) {
  Text out;
  if (ReplaceAllInto(text, search, replacement, out)) text.swap(out);
}

namespace {

// The value rewrite of a font start tag's size attribute, whose "size="
// (in any case) is at p: relative and quoted values become bare numbers.
// Writes the tag to `out`, which may be `t` itself, returns its length and
// adds the change in bytes to byte_change.
size_t NormaliseFontSizeInto(const TokenStore& store, const char16_t* t, size_t n, size_t p, char16_t* out,
                             int64_t& byte_change) {
  // The value ends at the first space, tab, CR or LF; without one at the
  // closing ">" (the last character), or at the end of an unclosed tag.
  size_t e = n;
  for (size_t k = p; k < n; ++k) {
    const char16_t ch = t[k];
    if (ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n') {
      e = k;
      break;
    }
  }
  if (e == n && n > 0 && t[n - 1] == u'>') e = n - 1;
  const size_t value_start = p + 5;
  const TextView v(t + value_start, e - value_start);
  // The new value is never longer than the old: a sign and its digit (or a
  // lone sign) become one or two digits, a quoted value its first character.
  char16_t value[2];
  size_t value_size = 0;
  const size_t sign = v.find_first_of(u"-+");
  if (sign != kNpos) {
    int number = 0;
    if (sign + 1 < v.size() && v[sign + 1] >= u'0' && v[sign + 1] <= u'9') {
      number = v[sign + 1] - u'0';
      if (v[sign] == u'-') number = -number;
    }
    number += 3;
    if (number < 0) {
      value[value_size++] = u'-';
      number = -number;
    }
    if (number >= 10) value[value_size++] = static_cast<char16_t>(u'0' + number / 10);
    value[value_size++] = static_cast<char16_t>(u'0' + number % 10);
  } else if (const size_t quote = v.find(u'"'); quote != kNpos) {
    if (quote + 1 < v.size()) value[value_size++] = v[quote + 1];
  } else {
    // The value stays as it is.
    if (out != t) std::copy(t, t + n, out);
    return n;
  }
  byte_change += store.ByteLength(TextView(value, value_size)) - store.ByteLength(v);
  if (out != t) std::copy(t, t + value_start, out);
  std::copy(value, value + value_size, out + value_start);
  // Forward copying is safe in place: the value never grew (and a value of
  // the same length leaves the rest where it is).
  if (out + value_start + value_size != t + e) std::copy(t + e, t + n, out + value_start + value_size);
  return n - (e - value_start) + value_size;
}

// A font start tag on one line, in place: each CR LF becomes a space ("\r\n"
// by " " until there is none, which forms no new pair), then spaces side by
// side become one ("  " by " " until there is none). Returns the length.
size_t JoinFontTagLines(char16_t* t, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = t[i];
    if (c == u'\r' && i + 1 < n && t[i + 1] == u'\n') {
      c = u' ';
      ++i;
    }
    if (c == u' ' && w > 0 && t[w - 1] == u' ') continue;
    t[w++] = c;
  }
  return w;
}

// Whether a font start tag has anything JoinFontTagLines changes (the
// size rewrite never makes or takes away any).
bool HasFontTagLines(TextView t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if ((t[i] == u'\r' && t[i + 1] == u'\n') || (t[i] == u' ' && t[i + 1] == u' ')) return true;
  }
  return false;
}

}  // namespace

Preformat PreformatOf(TextView tag) {
  for (const TextView name : {TextView(u"pre"), TextView(u"xmp"), TextView(u"listing"), TextView(u"plaintext")}) {
    if (TagNameIs(tag, name)) return StartsWith(tag, u"</") ? Preformat::kClose : Preformat::kOpen;
  }
  return Preformat::kNone;
}

size_t PreformatDepthAfter(size_t depth, Preformat what) {
  if (what == Preformat::kOpen) return depth + 1;
  if (what == Preformat::kClose && depth > 0) return depth - 1;
  return depth;
}

namespace {

// What one tokenization reads the document with; shared, unchanged, by
// every part of a tokenization in parts.
struct TokenizeSettings {
  TextView all;
  // The names that matter after a "<" inside a tag: the raw-content tags in
  // table order, then "font" (bit font_bit); the bit after them (more_bit)
  // marks a tag that holds a "<" after its first character, or a raw block.
  OpenerNames opener_names;
  std::vector<Text> raw_close;  // "</" + name
  uint32_t font_bit = 0;
  uint32_t raw_mask = 0;
  uint32_t more_bit = 0;
  bool first = false;  // the normalisations of the first tokenization apply
  bool trim = false;
  bool check_generator = false;
  TextView generator;
  bool in_place = false;
  // The same, decided once the parts are read: when the font tags balance
  // (see FontTagsBalance).
  bool in_place_if_fonts_balance = false;
};

// A tag from its "<" at `pos` to the first ">" after it (or to the end), or
// the raw block it opens, and its type.
struct TagRead {
  size_t end;
  uint32_t openers;  // what the tag holds after a "<" (TokenizeSettings)
  TokenType type;
  bool has_cr;
  bool raw;
};

// The raw block that the tag at `pos`, whose openers hold a raw-content
// name, opens: the first such name in table order counts.
TagRead ReadRawBlock(const TokenizeSettings& s, size_t pos, uint32_t openers, bool has_cr) {
  openers |= s.more_bit;
  size_t k = 0;
  while ((openers & (1u << k)) == 0) ++k;
  const size_t close = FindIgnoreCase(s.all, s.raw_close[k], pos);
  const size_t close_end = close == kNpos ? kNpos : FindChar(s.all, u'>', close);
  const size_t end = close_end == kNpos ? s.all.size() - 1 : close_end;
  // A block whose end was found holds "</"; one that runs to the end of the
  // page is classified whole.
  const TextView block(s.all.data() + pos, end - pos + 1);
  const TokenType type = close != kNpos ? ClassifyTag(block, TokenKind::kRawBlock, true) : FastClassifyToken(block);
  return {end, openers, type, has_cr, true};
}

// The tag read whole: its end found first, then what follows its "<"s,
// then its type. The plain twin of ReadTag.
TagRead ReadWholeTag(const TokenizeSettings& s, BracketScanner& brackets, size_t pos) {
  // Whether the tag holds another "<" (bit 0) or a CR (bit 1).
  unsigned inside = 0;
  size_t end = brackets.Find(u'>', pos + 1, inside);
  if (end == kNpos) end = s.all.size() - 1;
  const TextView tag(s.all.data() + pos, end - pos + 1);
  // What the lower-cased tag contains after a "<": the first raw-content
  // name in table order makes a raw block.
  uint32_t openers = s.opener_names.AfterOpeners(tag, (inside & 1) != 0);
  if ((inside & 1) != 0) openers |= s.more_bit;
  if ((openers & s.raw_mask) != 0) return ReadRawBlock(s, pos, openers, (inside & 2) != 0);
  // A tag with no "<" after its first character has "</" only at its start.
  TokenType type;
  if ((inside & 1) != 0) {
    type = FastClassifyToken(tag);
  } else {
    const bool end_tag = tag.size() >= 2 && tag[1] == u'/';
    type = ClassifyTag(tag, end_tag ? TokenKind::kEndTag : TokenKind::kStartTag, end_tag);
  }
  return {end, openers, type, (inside & 2) != 0, false};
}

// ReadWholeTag, reading the name once: its letters and digits are folded
// into its key as they are read, and the unit after them mostly settles
// the rest. A ">" there ends the tag ("<b>", "</td>"); after a space or a
// CR LF the name is that key's, and the tag's end is searched for from
// there; any other unit belongs to the name, which is then no listed one.
// What follows the "<" is told from the key as well. Tags that hold
// another "<" and tags that run to the end of the page are read whole.
inline TagRead ReadTag(const TokenizeSettings& s, BracketScanner& brackets, size_t pos) {
  if constexpr (!kFastPaths) return ReadWholeTag(s, brackets, pos);
  if (!s.opener_names.keyed) return ReadWholeTag(s, brackets, pos);
  const char16_t* const data = s.all.data();
  const size_t n = s.all.size();
  const bool end_tag = pos + 1 < n && data[pos + 1] == u'/';
  const size_t from = pos + 1 + (end_tag ? 1 : 0);
  const size_t stop = std::min(n, from + type_detail::kKeyLetters);
  uint64_t key = 0;
  size_t k = from;
  for (unsigned code; k < stop && (code = type_detail::NameCode(data[k])) != 0; ++k) {
    key = type_detail::FoldName(key, code);
  }
  if (k >= n) return ReadWholeTag(s, brackets, pos);
  const size_t length = k - from;
  const char16_t after = data[k];
  size_t end = k;
  unsigned inside = 0;
  TagId name;
  if (after == u'>') {
    name = length == 0 ? TagId::kNone : TagIdOfKey(key);
  } else {
    end = brackets.Find(u'>', k, inside);
    if (end == kNpos || (inside & 1) != 0) return ReadWholeTag(s, brackets, pos);
    // (The tag goes on after a CR, so a CR LF may be read as one.)
    const bool ends_name = after == u' ' || (after == u'\r' && data[k + 1] == u'\n');
    name = !ends_name ? TagId::kOther : length == 0 ? TagId::kNone : TagIdOfKey(key);
  }
  // Only a start tag has a name right after its "<".
  const uint32_t openers =
      end_tag || length == 0 ? 0 : s.opener_names.AfterName(key, length, type_detail::NameCode(data[from]));
  if ((openers & s.raw_mask) != 0) return ReadRawBlock(s, pos, openers, (inside & 2) != 0);
  return {end, openers, {end_tag ? TokenKind::kEndTag : TokenKind::kStartTag, name, 0}, (inside & 2) != 0, false};
}

// The text from `start` (inside the page) to the next "<" or the end.
struct TextRead {
  size_t end;  // the next "<", or kNpos
  TokenType type;
  bool has_cr;
};

// The text read as ClassifyToken reads it. The plain twin of ReadText
// (which the fast build does not call).
[[maybe_unused]] TextRead ReadWholeText(const TokenizeSettings& s, BracketScanner& brackets, size_t start) {
  unsigned seen = 0;
  const size_t lt = brackets.Find(u'<', start, seen);
  const size_t end = lt == kNpos ? s.all.size() : lt;
  return {lt, ClassifyToken(s.all.substr(start, end - start)), (seen & 2) != 0};
}

// The text's type from the scan that finds its end: the scan notes whether
// it passed a unit that is not blank. Most texts are empty or a line break
// alone between two tags, told by their first units.
inline TextRead ReadText(const TokenizeSettings& s, BracketScanner& brackets, size_t start) {
  if constexpr (!kFastPaths) return ReadWholeText(s, brackets, start);
  const char16_t* const data = s.all.data();
  const size_t n = s.all.size();
  if (data[start] == u'<') return {start, {TokenKind::kEmpty, TagId::kNone, kBlankFlag}, false};
  const bool line_break = start + 2 <= n && data[start] == u'\r' && data[start + 1] == u'\n';
  if (line_break && start + 2 < n && data[start + 2] == u'<') {
    return {start + 2, {TokenKind::kText, TagId::kNone, kLineBreakFlag | kBlankFlag}, true};
  }
  unsigned seen = 0;
  const size_t lt = brackets.FindTextEnd(start, seen);
  const size_t end = lt == kNpos ? n : lt;
  uint8_t flags = (seen & 4) != 0 ? 0 : kBlankFlag;
  if (line_break && end == start + 2) flags |= kLineBreakFlag;
  return {lt, {TokenKind::kText, TagId::kNone, flags}, (seen & 2) != 0};
}

// Whether ChangeTag may change a font start tag: the size rewrite changes
// a value that holds a sign or a quote, and the line joining (with `trim`)
// a tag with a CR LF or two spaces side by side. Most font tags hold a bare
// number and are passed over. The plain twin has every such tag changed,
// which leaves those as they are.
inline bool FontTagMayChange(TextView tag, bool trim) {
  if constexpr (!kFastPaths) return true;
  if (trim && HasFontTagLines(tag)) return true;
  const size_t size_at = FindIgnoreCase(tag, u"size=");
  if (size_at == kNpos) return false;
  for (size_t k = size_at + 5; k < tag.size(); ++k) {
    const char16_t c = tag[k];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') break;
    if (c == u'-' || c == u'+' || c == u'"') return true;
  }
  return false;
}

// The first tokenization's changes to a tag that is no raw block: relative
// and quoted font sizes become bare numbers (when `font`) and, when `trim`,
// the font tag goes on one line and the spaces after its line breaks go.
// All of them only shorten or keep the tag.
void ChangeTag(const TokenizeSettings& s, TokenStore& store, TokenStore::Slot& slot, bool font, bool has_cr, bool trim,
               Text& scratch, Length& length) {
  TextView target = store.View(slot);
  const TextView before = target;
  // None of these changes makes or takes away a "<", nor touches the
  // second character, the name (a name they reach holds "=" and is no
  // listed one before and after) or what ends it. So a tag whose only "<"
  // is its first keeps its type.
  const bool same_type = FindChar(before, u'<', 1) == kNpos;
  if (font) {
    const size_t size_at = FindIgnoreCase(target, u"size=");
    const bool lines = trim && HasFontTagLines(target);
    if (size_at != kNpos || lines) {
      int64_t byte_change = 0;
      size_t sized = 0;
      slot = store.ShortenToken(
          slot, s.in_place, scratch,
          [&](const char16_t* in, size_t n, char16_t* out) {
            size_t m = n;
            if (size_at != kNpos) {
              m = NormaliseFontSizeInto(store, in, n, size_at, out, byte_change);
            } else if (out != in) {
              std::copy(in, in + n, out);
            }
            sized = m;
            return lines ? JoinFontTagLines(out, m) : m;
          },
          same_type);
      target = store.View(slot);
      // What the line joining took out is spaces, CRs and LFs.
      length.units += static_cast<int64_t>(target.size()) - static_cast<int64_t>(before.size());
      length.bytes += byte_change - static_cast<int64_t>(sized - target.size());
    }
  }
  // The trim of a tag starts with a CR: most tags have none. (The scan of
  // the tag tells, unless its text has changed since.)
  const bool unchanged = target.data() == before.data() && target.size() == before.size();
  if (trim && (!unchanged || has_cr)) TrimToken(store, target, slot, false, scratch, s.in_place, length, same_type);
}

// What the tag `text` of type `type` does: PreformatOf tells it by the
// tag's name, which the type holds. The plain twin is PreformatOf.
inline Preformat PreformatOfTag(TokenType type, TextView text) {
  if constexpr (!kFastPaths) return PreformatOf(text);
  if (type.name != TagId::kPre && type.name != TagId::kXmp && type.name != TagId::kListing &&
      type.name != TagId::kPlaintext) {
    return Preformat::kNone;
  }
  return text[1] == u'/' ? Preformat::kClose : Preformat::kOpen;
}

// The single-thread tokenization, from the first tag at `lt`, with every
// change made as the tokens are read.
void TokenizeInOrder(RunState& state, const TokenizeSettings& s, TokenStore::SlotList& list, size_t lt,
                     Length& length) {
  TokenStore& store = state.TokenList;
  const TextView all = s.all;
  bool generator_armed = s.check_generator;
  Text scratch;  // the result of a trim, before it is interned
  BracketScanner brackets(all);
  size_t last = 0;  // LastIndex while building
  const bool trim = s.first && s.trim;
  size_t preformat = 0;     // the preformatted elements open
  bool trim_before = trim;  // whether the tag before this one is trimmed
  TokenStore::Slot* const out = list.data();
  while (true) {
    const size_t pos = lt;
    const TagRead tag = ReadTag(s, brackets, pos);
    const TextView current(all.data() + pos, tag.end - pos + 1);
    out[last] = store.SourceSlot(pos, current.size(), tag.type);

    bool trim_tag = trim;
    if (trim) {
      const Preformat what = PreformatOfTag(tag.type, current);
      if (preformat != 0 || what != Preformat::kNone) {
        trim_tag = preformat == 0 || what != Preformat::kNone;
        preformat = PreformatDepthAfter(preformat, what);
      }
    }
    if (s.first) {
      if (generator_armed && ContainsIgnoreCase(current, s.generator)) {
        generator_armed = false;
        if (last >= 2) {
          // The tag and the text before it are written over. The tag before
          // them gets the trim of a changed tag, a raw block too.
          for (size_t k = last - 1; k <= last; ++k) length.Change(store, store.View(out[k]), {});
          last -= 2;
          if (!tag.raw && trim_before) ChangeTag(s, store, out[last], false, true, true, scratch, length);
          trim_tag = trim_before;  // that tag is now the one before the next
        } else {
          // The first tag of the document: it becomes empty in place.
          length.Change(store, current, {});
          out[last] = TokenStore::Slot{};
        }
      } else if (!tag.raw) {
        // Most tags are neither font start tags nor trimmed.
        const bool font = (tag.openers & s.font_bit) != 0 && FontTagMayChange(current, trim_tag);
        const bool cr = trim_tag && tag.has_cr;
        if (font || cr) ChangeTag(s, store, out[last], font, cr, trim_tag, scratch, length);
      }
    }
    trim_before = trim_tag;

    // The text after the tag, up to the next "<".
    const size_t start = tag.end + 1;
    ++last;
    if (start >= all.size()) {
      out[last] = TokenStore::Slot{};
      break;
    }
    const TextRead text = ReadText(s, brackets, start);
    lt = text.end;
    TokenStore::Slot& slot = out[last];
    slot = store.SourceSlot(start, (lt == kNpos ? all.size() : lt) - start, text.type);
    if (lt == kNpos) break;
    if (trim && text.has_cr && preformat == 0 && !text.type.IsLineBreak()) {
      TextView view = all.substr(start, lt - start);
      TrimToken(store, view, slot, true, scratch, s.in_place, length);
    }
    ++last;
    ProgressStep(state, static_cast<int64_t>(start) + 1);
  }
  list.resize(last + 1);
}

// One part of a tokenization in parts: the tokens from the tag that starts
// at `start` up to the first tag that starts at `limit` or later. Every
// part but the first may start inside a raw block that an earlier part
// reads whole; such a start is found out and mended afterwards.
struct TokenizePart {
  size_t start = 0;
  size_t limit = kNpos;
  // The part's stretch of the list: where it starts and how many tokens it
  // may hold: two for each "<" in [start, limit), as each tag starts at one
  // of them and has a text after it. When every "<" starts a tag, as on
  // most pages, the parts' tokens follow each other in the list as they
  // are read, and none has to be moved.
  size_t base = 0;
  size_t room = 0;
  size_t count = 0;     // tokens read
  size_t stop = kNpos;  // where the tag after its last token starts (kNpos: the end)
  // What the first tokenization changes, four bits for each tag and the
  // text after it (tokens 2k and 2k + 1 of the part): kFontTag, kCrTag,
  // kCrText, kPreformatTag. Half a byte per tag takes less memory than a list of the
  // tokens to change, which on many pages would hold most of them.
  std::vector<uint8_t> changes;
  // The first tag that holds the generator text, and whether it is a raw block.
  int64_t generator = -1;
  bool generator_raw = false;
  bool kept = false;     // whether any of its tokens are the list's
  size_t keep_from = 0;  // tokens before this one belong to another part
  size_t out = 0;        // where the kept tokens start in the final list
  Length length{0, 0};   // what the part's changes add to the list's length
  // With trimming: whether the part holds a start or end tag of a
  // preformatted element, and once the parts are put together, how many of
  // those elements are open at its first kept token.
  bool has_preformat = false;
  size_t preformat_in = 0;
};

constexpr unsigned kFontTag = 1;       // a tag with a font opener
constexpr unsigned kCrTag = 2;         // a tag with a CR, to trim
constexpr unsigned kCrText = 4;        // a text with a CR, to trim
constexpr unsigned kPreformatTag = 8;  // a start or end tag of a preformatted element

void MarkChange(std::vector<uint8_t>& changes, size_t token, unsigned what) {
  changes[token / 4] |= static_cast<uint8_t>(what << (token / 2 % 2 * 4));
}
unsigned Changes(const std::vector<uint8_t>& changes, size_t pair) {
  return (changes[pair / 2] >> (pair % 2 * 4)) & 15u;
}

// Reads a part's tokens from the tag at `from`, making no change yet.
void ReadPart(const TokenizeSettings& s, const TokenStore& store, TokenStore::Slot* list, TokenizePart& part,
              size_t from) {
  const TextView all = s.all;
  TokenStore::Slot* const out = list + part.base;
  if (s.first) part.changes.assign(part.room / 4 + 1, 0);
  part.generator = -1;
  part.has_preformat = false;
  BracketScanner brackets(all);
  size_t lt = from;
  size_t i = 0;
  while (true) {
    assert(i + 2 <= part.room && "a part holds at most two tokens for each of its tags");
    const TagRead tag = ReadTag(s, brackets, lt);
    const TextView current(all.data() + lt, tag.end - lt + 1);
    out[i] = store.SourceSlot(lt, current.size(), tag.type);
    if (s.first) {
      if (part.generator < 0 && s.check_generator && ContainsIgnoreCase(current, s.generator)) {
        part.generator = static_cast<int64_t>(i);
        part.generator_raw = tag.raw;
      }
      if (!tag.raw) {
        const bool font = (tag.openers & s.font_bit) != 0 && FontTagMayChange(current, s.trim);
        const bool cr = s.trim && tag.has_cr;
        if (font || cr) MarkChange(part.changes, i, (font ? kFontTag : 0) | (cr ? kCrTag : 0));
      }
      if (s.trim && PreformatOfTag(tag.type, current) != Preformat::kNone) {
        MarkChange(part.changes, i, kPreformatTag);
        part.has_preformat = true;
      }
    }
    const size_t start = tag.end + 1;
    ++i;
    if (start >= all.size()) {
      out[i++] = TokenStore::Slot{};
      lt = kNpos;
      break;
    }
    const TextRead text = ReadText(s, brackets, start);
    lt = text.end;
    out[i] = store.SourceSlot(start, (lt == kNpos ? all.size() : lt) - start, text.type);
    ++i;
    if (lt == kNpos) break;
    // A line break alone, the commonest text, stays as it is.
    if (s.first && s.trim && text.has_cr && !text.type.IsLineBreak()) MarkChange(part.changes, i - 1, kCrText);
    if (lt >= part.limit) break;
  }
  part.count = i;
  part.stop = lt;
}

// What the marked tag of a pair does to the nesting of preformatted elements.
Preformat MarkedPreformat(const TokenStore& store, const TokenStore::Slot* tokens) {
  return StartsWith(store.View(tokens[0]), u"</") ? Preformat::kClose : Preformat::kOpen;
}

// The first tokenization's changes to a part's kept tokens, which now
// stand in the final list: those of the tags from pair `from` to `to`
// (counted from the part's start) and the texts after them, with
// `preformat` preformatted elements open before them (and after them on
// return). What they add to the list's length is added to `length`.
void ChangePart(const TokenizeSettings& s, TokenStore& store, TokenStore::Slot* list, const TokenizePart& part,
                size_t from, size_t to, size_t& preformat, Length& length) {
  Text scratch;
  // The pair's tokens in the final list (pairs before keep_from / 2 are
  // another part's).
  const auto tokens_of = [list, &part](size_t pair) { return list + part.out + (2 * pair - part.keep_from); };
  // The pairs with a change, found first, a few thousand at a time:
  // sixteen pairs without one, eight bytes of marks, are passed over at
  // once.
  std::vector<uint32_t> changed;
  for (size_t chunk = from; chunk < to; chunk += 4096) {
    const size_t chunk_end = std::min(to, chunk + 4096);
    changed.clear();
    for (size_t pair = chunk; pair < chunk_end; ++pair) {
      if (kFastPaths && pair % 16 == 0 && pair + 16 <= chunk_end) {
        uint64_t marks = 0;
        std::memcpy(&marks, part.changes.data() + pair / 2, sizeof marks);
        if (marks == 0) {
          pair += 15;
          continue;
        }
      }
      if (Changes(part.changes, pair) != 0) changed.push_back(static_cast<uint32_t>(pair));
    }
    // They lie far apart in the list and in the page: their slots are
    // fetched some pairs ahead, and their texts fewer pairs ahead, once the
    // slots are at hand.
    constexpr size_t kSlotsAhead = 16;
    constexpr size_t kTextsAhead = 8;
    for (size_t j = 0; j < changed.size(); ++j) {
      const size_t pair = changed[j];
      const unsigned what = Changes(part.changes, pair);
      if constexpr (kFastPaths) {
        if (j + kSlotsAhead < changed.size()) __builtin_prefetch(tokens_of(changed[j + kSlotsAhead]));
        if (j + kTextsAhead < changed.size()) {
          const TokenStore::Slot* const ahead = tokens_of(changed[j + kTextsAhead]);
          __builtin_prefetch(store.View(ahead[0]).data());
          __builtin_prefetch(store.View(ahead[1]).data());
        }
      }
      TokenStore::Slot* const tokens = tokens_of(pair);
      bool trim_tag = preformat == 0;
      if ((what & kPreformatTag) != 0) {
        preformat = PreformatDepthAfter(preformat, MarkedPreformat(store, tokens));
        trim_tag = true;
      }
      const bool font = (what & kFontTag) != 0;
      const bool cr_tag = trim_tag && (what & kCrTag) != 0;
      if (font || cr_tag) ChangeTag(s, store, tokens[0], font, cr_tag, trim_tag && s.trim, scratch, length);
      if (preformat == 0 && (what & kCrText) != 0) {
        TextView text = store.View(tokens[1]);
        TrimToken(store, text, tokens[1], true, scratch, s.in_place, length);
      }
    }
  }
}

// What the part's pairs from `from` to `to` do to the nesting of
// preformatted elements: with d open before them, max(d - closes, 0) +
// opens are open after them.
struct NestingChange {
  size_t closes = 0;
  size_t opens = 0;
  size_t After(size_t open) const { return (open > closes ? open - closes : 0) + opens; }
};

NestingChange ReadNestingChange(const TokenStore& store, const TokenStore::Slot* list, const TokenizePart& part,
                                size_t from, size_t to) {
  NestingChange change;
  for (size_t pair = from; pair < to; ++pair) {
    if ((Changes(part.changes, pair) & kPreformatTag) == 0) continue;
    if (MarkedPreformat(store, list + part.out + 2 * pair - part.keep_from) == Preformat::kOpen) {
      ++change.opens;
    } else if (change.opens > 0) {
      --change.opens;
    } else {
      ++change.closes;
    }
  }
  return change;
}

// Progress for a list read in parts: the same values, in the same order,
// as the single-thread reading reports after each text but the last (its
// start plus one). Those values rise, so only the first of them to reach
// each drawing point is looked for: by steps that double from the last
// one found, and then by halves, so that the search reads slots near those
// it has read.
void ReportTextSteps(RunState& state, const TokenStore::Slot* list, size_t size) {
  const size_t texts = size / 2 - 1;  // texts at 1, 3, ..., size - 3
  const auto value = [list](size_t k) { return static_cast<int64_t>(list[2 * k + 1].loc) + 1; };
  size_t k = 0;
  while (k < texts) {
    size_t lo = k;
    size_t hi = texts;
    for (size_t step = 1; lo + step < texts; step *= 2) {
      if (value(lo + step) >= state.progress_next) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
    if (value(lo) >= state.progress_next) hi = lo;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (value(mid) >= state.progress_next) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo == texts) break;
    ProgressStep(state, value(lo));
    k = lo + 1;
  }
}

// Sets room aside for the tokens of a page whose text from its first "<"
// on holds lt_count "<" and gt_count ">", and returns how many it may have.
size_t ReserveList(TokenStore::SlotList& list, size_t lt_count, size_t gt_count) {
  // Room for every token at once: a tag and a text for each tag, and there
  // are no more tags than "<", nor more than one past the number of ">".
  // Growing by doubling would hold the old and the new array at the same
  // moment, on top of the document and its copy.
  const size_t count = 2 * std::min(lt_count, gt_count + 1) + 1;
  // As much again is set aside for the tokens the rewrites insert: only
  // what they use of it takes memory, and the list never has to be copied
  // into a larger one while the old one is still held.
  list.reserve(2 * count + 16);
  AdviseLargeBuffer(list.data(), count * sizeof(TokenStore::Slot));
  return count;
}

// Whether the tag at index `index` of the list put together from the parts
// is trimmed: outside preformatted elements, or one of their own tags.
bool TrimmedTagAt(const TokenStore& store, const TokenStore::Slot* list, const std::vector<TokenizePart>& parts,
                  size_t index) {
  for (const TokenizePart& part : parts) {
    if (!part.kept || index < part.out || index - part.out >= part.count - part.keep_from) continue;
    const size_t pair = (index - part.out + part.keep_from) / 2;
    if (!part.has_preformat) return part.preformat_in == 0;
    if ((Changes(part.changes, pair) & kPreformatTag) != 0) return true;
    return ReadNestingChange(store, list, part, part.keep_from / 2, pair).After(part.preformat_in) == 0;
  }
  return true;
}

// The parts of a page whose first tag starts at `lt`, at most `parts` of
// them. Each part after the first starts at the first "<" after the first
// ">" at or after its share of the page. A tag ends at its first ">" and a
// text at the next "<", so the single-thread reading starts a tag there
// too, unless the spot lies inside a raw block.
std::vector<TokenizePart> SplitIntoParts(TextView all, size_t lt, size_t parts) {
  std::vector<TokenizePart> ranges(1);
  ranges[0].start = lt;
  for (size_t k = 1; k < parts; ++k) {
    const size_t gt = FindChar(all, u'>', std::max(all.size() / parts * k, ranges.back().start + 1));
    if (gt == kNpos) break;
    const size_t next = FindChar(all, u'<', gt + 1);
    if (next == kNpos) break;
    if (next <= ranges.back().start) continue;
    ranges.back().limit = next;
    ranges.emplace_back().start = next;
  }
  return ranges;
}

// Gives each part its stretch of the list, room for two tokens for each of
// its "<", and reads every part into it at once, or returns false (no
// token read) when the list cannot hold that much room.
bool ReadParts(const TokenizeSettings& s, const TokenStore& store, std::vector<TokenizePart>& ranges,
               TokenStore::SlotList& list, size_t threads) {
  const TextView all = s.all;
  std::vector<std::pair<size_t, size_t>> counts(ranges.size());
  RunParts(
      ranges.size(),
      [&](size_t k) {
        const size_t end = ranges[k].limit == kNpos ? all.size() : ranges[k].limit;
        counts[k] = CountChars(all.substr(ranges[k].start, end - ranges[k].start), u'<', u'>');
      },
      threads);
  size_t room = 0;
  size_t lt_count = 0;
  size_t gt_count = 0;
  for (size_t k = 0; k < ranges.size(); ++k) {
    ranges[k].base = room;
    ranges[k].room = 2 * counts[k].first;
    room += ranges[k].room;
    lt_count += counts[k].first;
    gt_count += counts[k].second;
  }
  ReserveList(list, lt_count, gt_count);
  if (room > list.capacity()) return false;
  list.resize(room);
  RunPartsRethrowing(
      ranges.size(), [&](size_t k) { ReadPart(s, store, list.data(), ranges[k], ranges[k].start); }, threads);
  return true;
}

// Puts the parts' tokens together at the front of the list, as the
// single-thread reading has them. Each part's reading meets the one before
// at its own start, or inside it when a raw block ran past that start (the
// part's tokens from the meeting tag on are right), or nowhere in it.
void PutPartsTogether(const TokenizeSettings& s, const TokenStore& store, std::vector<TokenizePart>& ranges,
                      TokenStore::SlotList& list, size_t lt) {
  size_t expected = lt;
  size_t written = 0;
  for (TokenizePart& part : ranges) {
    if (expected == kNpos || expected >= part.limit) continue;
    if (expected != part.start) {
      // Its tags, at even indices, start at rising positions.
      const TokenStore::Slot* const tokens = list.data() + part.base;
      size_t lo = 0;
      size_t hi = part.count / 2;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (tokens[2 * mid].loc < expected) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      const bool meets = lo < part.count / 2 && tokens[2 * lo].loc == expected;
      // The part is read again from the meeting point when its own reading
      // never got there, and when the generator tag it found lies before it
      // (a later one may follow; though then the raw block of the part
      // before holds the generator text too, and goes first).
      if (meets && !(part.generator >= 0 && static_cast<size_t>(part.generator) < 2 * lo)) {
        part.keep_from = 2 * lo;
      } else {
        ReadPart(s, store, list.data(), part, expected);
      }
    }
    part.kept = true;
    part.out = written;
    const size_t kept = part.count - part.keep_from;
    if (part.out != part.base + part.keep_from) {
      std::memmove(list.data() + part.out, list.data() + part.base + part.keep_from, kept * sizeof(TokenStore::Slot));
    }
    written += kept;
    expected = part.stop;
  }
  list.resize(written);
}

// The first tokenization's changes to the tokens read in parts, now in the
// final list. Written over the source, the changes of different tokens
// touch different text, so they are made in stretches of a part at once:
// the parts hold very unequal numbers of them. Into the arena, they are
// made one part after another. What they add to the list's length is
// added to each part's `length`.
// Whether the font tags of the list balance as the font size rewrite counts
// them: in order, a start tag opens an element and an end tag (its text
// begins with "</") closes the last one open, or nothing when none is. The
// changes of the first tokenization (without the trim) are to font tags
// alone, and keep a tag's type when it holds no "<" after its first
// character; a list with a tag to change that holds one is not told to
// balance, since its changes might change what it is.
bool FontTagsBalance(const TokenStore& store, const std::vector<TokenizePart>& ranges, const TokenStore::SlotList& list,
                     size_t threads) {
  struct Summary {
    NestingChange nesting;
    bool odd = false;
  };
  std::vector<Summary> summaries(ranges.size());
  RunPartsRethrowing(
      ranges.size(),
      [&](size_t k) {
        const TokenizePart& part = ranges[k];
        if (!part.kept) return;
        Summary& sum = summaries[k];
        const TokenStore::Slot* const tokens = list.data() + part.out - part.keep_from;
        for (size_t j = part.keep_from; j < part.count; ++j) {
          if (TokenStore::TypeOf(tokens[j]).name != TagId::kFont) {
            if (j % 2 == 0 && (Changes(part.changes, j / 2) & kFontTag) != 0 &&
                FindChar(store.View(tokens[j]), u'<', 1) != kNpos) {
              sum.odd = true;
              return;
            }
            continue;
          }
          const TextView tag = store.View(tokens[j]);
          if (FindChar(tag, u'<', 1) != kNpos) {
            sum.odd = true;
            return;
          }
          if (tag.size() >= 2 && tag[1] == u'/') {
            if (sum.nesting.opens > 0) {
              --sum.nesting.opens;
            } else {
              ++sum.nesting.closes;
            }
          } else {
            ++sum.nesting.opens;
          }
        }
      },
      threads);
  size_t open = 0;
  for (const Summary& sum : summaries) {
    if (sum.odd) return false;
    open = sum.nesting.After(open);
  }
  return open == 0;
}

void ChangeParts(const TokenizeSettings& s, TokenStore& store, std::vector<TokenizePart>& ranges,
                 TokenStore::SlotList& list, size_t threads) {
  if (!s.in_place && s.in_place_if_fonts_balance && FontTagsBalance(store, ranges, list, threads)) {
    TokenizeSettings over = s;
    over.in_place = true;
    over.in_place_if_fonts_balance = false;
    ChangeParts(over, store, ranges, list, threads);
    return;
  }
  const auto pairs_of = [](const TokenizePart& part) { return std::pair(part.keep_from / 2, (part.count + 1) / 2); };
  if (!s.in_place) {
    size_t preformat = 0;
    for (TokenizePart& part : ranges) {
      if (!part.kept) continue;
      part.preformat_in = preformat;
      const auto [first, end] = pairs_of(part);
      ChangePart(s, store, list.data(), part, first, end, preformat, part.length);
    }
    return;
  }
  constexpr size_t kStretch = 4096;  // pairs
  struct Stretch {
    size_t part, from, to;
    Length length{0, 0};
    NestingChange nesting;
    size_t preformat = 0;  // preformatted elements open at its start
  };
  std::vector<Stretch> stretches;
  bool any_preformat = false;
  for (size_t k = 0; k < ranges.size(); ++k) {
    if (!ranges[k].kept) continue;
    any_preformat = any_preformat || ranges[k].has_preformat;
    const auto [first, end] = pairs_of(ranges[k]);
    for (size_t p = first; p < end; p += kStretch)
      stretches.push_back({k, p, std::min(end, p + kStretch), {0, 0}, {}, 0});
  }
  // What each stretch does to the nesting of preformatted elements is read
  // first, so that each knows how many are open at its start.
  if (any_preformat) {
    RunPartsRethrowing(
        stretches.size(),
        [&](size_t n) {
          Stretch& st = stretches[n];
          const TokenizePart& part = ranges[st.part];
          if (part.has_preformat) st.nesting = ReadNestingChange(store, list.data(), part, st.from, st.to);
        },
        threads);
    size_t preformat = 0;
    for (size_t n = 0; n < stretches.size(); ++n) {
      Stretch& st = stretches[n];
      if (n == 0 || stretches[n - 1].part != st.part) ranges[st.part].preformat_in = preformat;
      st.preformat = preformat;
      preformat = st.nesting.After(preformat);
    }
  }
  RunPartsRethrowing(
      stretches.size(),
      [&](size_t n) {
        Stretch& st = stretches[n];
        ChangePart(s, store, list.data(), ranges[st.part], st.from, st.to, st.preformat, st.length);
      },
      threads);
  for (const Stretch& st : stretches) {
    ranges[st.part].length.units += st.length.units;
    ranges[st.part].length.bytes += st.length.bytes;
  }
}

// The first tag that holds the generator text goes, as in the
// single-thread reading, with the text before it; the tag before them
// gets the trim of a changed tag. Two tokens still to leave are left to
// the store (`remove_at`), where taking them out leaves a gap instead of
// moving every token after them.
void DropGeneratorTag(const TokenizeSettings& s, TokenStore& store, const std::vector<TokenizePart>& ranges,
                      TokenStore::SlotList& list, Length& length, int64_t& remove_at) {
  for (const TokenizePart& part : ranges) {
    if (!part.kept || part.generator < 0) continue;
    const size_t g = part.out + static_cast<size_t>(part.generator) - part.keep_from;
    if (g >= 2) {
      for (size_t k = g - 1; k <= g; ++k) length.Change(store, store.View(list[k]), {});
      remove_at = static_cast<int64_t>(g - 1);
      if (!part.generator_raw && s.trim && TrimmedTagAt(store, list.data(), ranges, g - 2)) {
        Text scratch;
        ChangeTag(s, store, list[g - 2], false, true, true, scratch, length);
      }
    } else {
      length.Change(store, store.View(list[g]), {});
      list[g] = TokenStore::Slot{};
    }
    return;
  }
}

// The tokenization in `parts` parts at once into an empty list, or false
// (no token read) when the page cannot be split that way.
bool TokenizeInParts(RunState& state, const TokenizeSettings& s, TokenStore::SlotList& list, size_t lt, size_t parts,
                     Length& length, int64_t& remove_at) {
  TokenStore& store = state.TokenList;
  std::vector<TokenizePart> ranges = SplitIntoParts(s.all, lt, parts);
  if (ranges.size() < 2) return false;
  // No more threads than the run may use: when the parts outnumber them,
  // each thread takes the next part as it comes free.
  const auto threads = static_cast<size_t>(std::max(state.Threads, 1));
  if (!ReadParts(s, store, ranges, list, threads)) return false;
  PutPartsTogether(s, store, ranges, list, lt);
  ReportTextSteps(state, list.data(), list.size());
  if (!s.first) return true;
  ChangeParts(s, store, ranges, list, threads);
  for (const TokenizePart& part : ranges) {
    length.units += part.length.units;
    length.bytes += part.length.bytes;
  }
  DropGeneratorTag(s, store, ranges, list, length, remove_at);
  return true;
}

// Pages from this length on are read in parts when the run may use more
// than one thread; each part is at least half as long.
constexpr size_t kPartsFrom = size_t{1} << 20;

}  // namespace

void Tokenize(RunState& state, const Text& document) {
  const auto length = static_cast<size_t>(DocumentLength(state, document));
  size_t parts = 1;
  if (state.Threads > 1 && length >= kPartsFrom) {
    // Parts hold unequal work (tags are denser in some than in others), so
    // there are four times as many as threads.
    parts = std::min(4 * static_cast<size_t>(state.Threads), length / (kPartsFrom / 2));
  }
  TokenizeWithParts(state, document, parts);
}

void TokenizeWithParts(RunState& state, const Text& document, size_t parts) {
  const bool first = !state.TokensValid;
  ShowStatus(state, -1, 0);
  ProgressStart(state, DocumentLength(state, document));

  TokenStore& store = state.TokenList;
  switch (state.DocumentHolder) {
    case RunState::Holder::kVariable: store.Reset(document); break;
    case RunState::Holder::kSource: store.ClearTokens(); break;
    case RunState::Holder::kTokens: {
      // The joined tokens become the text to split; nothing else holds it.
      RevertToLastJoin(state);
      Text joined;
      store.JoinIntoDroppingSource(joined);
      store.Reset(std::move(joined));
      state.DocumentHolder = RunState::Holder::kSource;
      break;
    }
  }
  const Text& src = store.Source();
  const TextView all(src);
  TokenizeSettings s;
  s.all = all;
  s.first = first;
  s.trim = state.Check1[4] == 1;
  s.check_generator = first && state.Check1[0] == 1;
  s.generator = StringResource(10001);
  // Every change the first tokenization makes shortens a token. When the
  // run will join before anyone reads the document again, the new text is
  // written over the old in the source instead of being copied.
  s.in_place = first && state.MayOverwriteSource && state.DocumentHolder == RunState::Holder::kSource;
  // When only the font size rewrite may stop without a join, it does so
  // only for font tags that do not balance. Without the trim and the
  // generator tag the changes are to font tags alone, so whether they
  // balance is known before the changes are made.
  s.in_place_if_fonts_balance = first && !s.in_place && state.MayOverwriteSourceIfFontsBalance &&
                                state.DocumentHolder == RunState::Holder::kSource && !s.trim && !s.check_generator;
  // Room for the raw-content names, "font" and more_bit, a bit each.
  for (size_t k = 1; k < state.RawContentTags.size() && k < 31; ++k) {
    s.opener_names.Add(state.RawContentTags[k]);
    s.raw_close.push_back(u"</" + state.RawContentTags[k]);
  }
  s.font_bit = 1u << s.opener_names.names.size();
  s.raw_mask = s.font_bit - 1;
  s.opener_names.Add(u"font");
  s.more_bit = 1u << s.opener_names.names.size();
  // The length and byte count of the joined tokens: those of the
  // source, which the tokens cover exactly, adjusted wherever a token is
  // changed or dropped.
  Length length{static_cast<int64_t>(all.size()),
                state.DocumentHolder == RunState::Holder::kSource ? state.DocumentBytes : store.ByteLength(all)};

  const size_t lt = FindChar(all, u'<', 0);
  if (lt == kNpos) {
    store.SetPrefix(all);
    store.AssignTokens({});
    store.SetJoinedLength(length.units, length.bytes);
    ProgressHide(state);
    state.TokensValid = true;
    return;
  }
  store.SetPrefix(all.substr(0, lt));
  TokenStore::SlotList list;
  int64_t remove_at = -1;  // where two tokens are still to leave
  if (parts < 2 || !TokenizeInParts(state, s, list, lt, parts, length, remove_at)) {
    const auto [lt_count, gt_count] = CountChars(all.substr(lt), u'<', u'>');
    list.resize(ReserveList(list, lt_count, gt_count));
    TokenizeInOrder(state, s, list, lt, length);
  }
  store.AssignTokens(std::move(list));
  if (remove_at >= 0) store.Remove(remove_at, 2);
  store.SetJoinedLength(length.units, length.bytes);
  ProgressHide(state);
  state.TokensValid = true;
}

void JoinTokens(RunState& state, Text& document) {
  TokenStore& store = state.TokenList;
  if (state.DocumentHolder == RunState::Holder::kVariable) {
    store.JoinInto(document);
    return;
  }
  // Joining waits until the text is needed; the byte count and length are
  // those of this moment, and the checkpoint keeps this moment's text.
  state.DocumentBytes = store.JoinedBytes();
  state.DocumentUnits = store.JoinedUnits();
  store.Checkpoint();
  state.DocumentHolder = RunState::Holder::kTokens;
}

void RevertToLastJoin(RunState& state) {
  if (state.DocumentHolder != RunState::Holder::kTokens) return;
  TokenStore& store = state.TokenList;
  if (!store.CheckpointHeld()) {
    // A rewrite moved or inserted tokens after its last join and then
    // stopped without joining again: the document's text is gone.
    throw std::logic_error("tokens were rearranged after the last join");
  }
  store.RevertToCheckpoint();
}

StandAloneTokens::StandAloneTokens(const RunState& state) {
  // The same names, in the same order and as many, as a tokenization reads.
  for (size_t k = 1; k < state.RawContentTags.size() && k < 32; ++k) {
    raw_names_.push_back(state.RawContentTags[k]);
    raw_closes_.push_back(u"</" + state.RawContentTags[k]);
    const Text& name = state.RawContentTags[k];
    names_letters_ = names_letters_ && !name.empty();
    for (const char16_t c : name) names_letters_ = names_letters_ && type_detail::NameCode(c) != 0;
    if (!name.empty()) first_codes_ |= uint64_t{1} << type_detail::NameCode(name[0]);
  }
}

bool StandAloneTokens::StandsAlone(TextView token) const {
  if constexpr (!kFastPaths) return PlainStandsAlone(token);
  // A tag of letters and digits after its "<" or "</", up to a ">" at its
  // end, is read as it stands: its only ">" ends it, and it holds no "<"
  // but its first. Unless a raw-content name starts it.
  const size_t n = token.size();
  if (n >= 3 && token[0] == u'<' && token[n - 1] == u'>' && names_letters_) {
    const size_t start = token[1] == u'/' ? 2 : 1;
    size_t end = start;
    while (end < n && type_detail::NameCode(token[end]) != 0) ++end;
    if (end + 1 == n) {
      // Most names start with a letter that no raw-content name starts with.
      bool raw = false;
      const bool may_be_raw = start == 1 && (first_codes_ >> type_detail::NameCode(token[1]) & 1) != 0;
      for (size_t k = 0; k < raw_names_.size() && may_be_raw && !raw; ++k) {
        raw = raw_names_[k].size() <= n - 1 && EqualsIgnoreCaseAt(token, 1, raw_names_[k]);
      }
      if (!raw) return true;
    }
  }
  return PlainStandsAlone(token);
}

bool StandAloneTokens::PlainStandsAlone(TextView token) const {
  if (token.empty()) return true;
  if (token[0] != u'<') return FindChar(token, u'<', 0) == kNpos;
  // As ReadTag reads it: up to the first ">", unless a raw-content name
  // follows a "<" in that stretch, the first such name in table order.
  const size_t gt = FindChar(token, u'>', 1);
  if (gt == kNpos) return false;
  const TextView tag = token.substr(0, gt + 1);
  size_t raw = raw_names_.size();
  for (size_t lt = 0; lt != kNpos && raw > 0; lt = FindChar(tag, u'<', lt + 1)) {
    for (size_t k = 0; k < raw; ++k) {
      const Text& name = raw_names_[k];
      if (tag.size() - lt - 1 >= name.size() && EqualsIgnoreCaseAt(tag, lt + 1, name)) {
        raw = k;
        break;
      }
    }
  }
  if (raw == raw_names_.size()) return gt + 1 == token.size();
  // A raw block ends at the first ">" from the first "</name" on, both
  // searched from the tag's "<"; found within the token, they are the same
  // ones the whole page would give.
  const size_t close = FindIgnoreCase(token, raw_closes_[raw], 0);
  if (close == kNpos) return false;
  return FindChar(token, u'>', close) + 1 == token.size();
}

void AdoptDocument(RunState& state, Text& document, int64_t bytes) {
  state.DocumentBytes = bytes >= 0 ? bytes : state.TokenList.ByteLength(document);
  state.DocumentUnits = static_cast<int64_t>(document.size());
  state.TokenList.Reset(std::move(document));
  document.clear();
  state.DocumentHolder = RunState::Holder::kSource;
}

void ReleaseDocument(RunState& state, Text& document) {
  TokenStore& store = state.TokenList;
  switch (state.DocumentHolder) {
    case RunState::Holder::kVariable: break;
    case RunState::Holder::kSource: document = store.TakeSource(); break;
    case RunState::Holder::kTokens:
      RevertToLastJoin(state);
      store.JoinInto(document);
      break;
  }
  store.Clear();
  state.DocumentHolder = RunState::Holder::kVariable;
}

void DropDocument(RunState& state) {
  state.TokenList.Clear();
  state.DocumentHolder = RunState::Holder::kVariable;
}

int64_t DocumentByteLength(RunState& state, const Text& document) {
  return state.DocumentHolder == RunState::Holder::kVariable ? state.TokenList.ByteLength(document)
                                                             : state.DocumentBytes;
}

int64_t DocumentLength(const RunState& state, const Text& document) {
  return state.DocumentHolder == RunState::Holder::kVariable ? static_cast<int64_t>(document.size())
                                                             : state.DocumentUnits;
}

}  // namespace zempral
