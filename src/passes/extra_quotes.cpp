// Extra rewrite "quotes": the quotes around attribute values that need none.
//
// In a start tag, a value in double or single quotes made only of ASCII
// letters, digits, "-", ".", "_" and ":" (never empty) loses its quotes
// when a space, tab, line break or the tag's closing ">" follows the
// closing quote: a browser reads the bare value up to that character, so
// it reads the same value. A value followed by "/" keeps them ("a=x/>"
// would read "x/").
//
// The tag is read as a browser reads it, attribute by attribute; a tag
// that holds a quote anywhere else (in a name, in a bare value, one with
// no closing quote because the tokenizer ended the tag at a ">" inside it)
// or a "<" in a name is left whole. Letter case, attribute order and
// everything but the quotes stay. Only tags the extra walk leaves free are
// read, so no raw block, comment or doctype is touched.
#include <algorithm>

#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

constexpr bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

constexpr bool IsBareValueChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
         c == u'_' || c == u':';
}

// The start tag `tag` (its name read, `from` just after it) without the
// quotes that need not be there, into `out`; false when nothing changes or
// the tag is not read cleanly.
bool Unquote(TextView tag, size_t from, Text& out) {
  const size_t n = tag.size() - 1;  // the closing ">"
  out.assign(tag.substr(0, from));
  bool changed = false;
  size_t i = from;
  while (i < n) {
    const char16_t c = tag[i];
    if (IsSpace(c) || c == u'/') {
      out.push_back(c);
      ++i;
      continue;
    }
    // An attribute name: up to a space, "/", ">" or "=" (a first "=" is
    // part of it).
    const size_t name = i;
    ++i;
    while (i < n && !IsSpace(tag[i]) && tag[i] != u'/' && tag[i] != u'=') ++i;
    for (size_t k = name; k < i; ++k) {
      if (tag[k] == u'"' || tag[k] == u'\'' || tag[k] == u'<') return false;
    }
    out.append(tag.substr(name, i - name));
    size_t after = i;
    while (after < n && IsSpace(tag[after])) ++after;
    if (after >= n || tag[after] != u'=') continue;  // no value
    ++after;
    while (after < n && IsSpace(tag[after])) ++after;
    out.append(tag.substr(i, after - i));
    i = after;
    if (i >= n) return false;  // "=" with no value before ">"
    const char16_t q = tag[i];
    if (q == u'"' || q == u'\'') {
      const size_t close = tag.find(q, i + 1);
      if (close == kNpos || close >= n) return false;
      const TextView value = tag.substr(i + 1, close - i - 1);
      const bool follows_cleanly = close + 1 == n || IsSpace(tag[close + 1]);
      if (!value.empty() && follows_cleanly && std::ranges::all_of(value, IsBareValueChar)) {
        out.append(value);
        changed = true;
      } else {
        out.append(tag.substr(i, close + 1 - i));
      }
      i = close + 1;
    } else {
      const size_t start = i;
      while (i < n && !IsSpace(tag[i])) {
        const char16_t v = tag[i];
        if (v == u'"' || v == u'\'' || v == u'<' || v == u'=' || v == u'`') return false;
        ++i;
      }
      out.append(tag.substr(start, i - start));
    }
  }
  out.push_back(u'>');
  return changed;
}

}  // namespace

void ExtraQuotes(RunState& state, Text& document) {
  TokenStore& list = state.TokenList;
  Text changed;
  RunExtra(state, document, 3, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    const TextView token = list.At(i);
    if (span.kind == ExtraSpan::kFree && token.size() > 3 && token[0] == u'<' && token.back() == u'>' &&
        (FindChar(token, u'"') != kNpos || FindChar(token, u'\'') != kNpos)) {
      const ElementTag tag = ReadElementTag(token);
      const bool plain_name = !tag.name.empty() && !tag.end && tag.name.find_first_of(u"\"'") == kNpos;
      if (plain_name && Unquote(token, tag.name.size() + 1, changed)) list.Set(i, changed);
    }
    return span.last;
  });
}

}  // namespace zempral
