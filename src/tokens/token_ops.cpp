#include "tokens/token_ops.h"

namespace zempral {

namespace {
constexpr bool IsWhite(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
}  // namespace

TextView RawTagName(TextView token) {
  if (token.empty() || token[0] != u'<') return {};
  // One pass: the first space, the first CR LF, and whether "</" occurs
  // anywhere (every walk asks this of every token).
  const size_t n = token.size();
  size_t space = kNpos, crlf = kNpos;
  bool end_tag = false;
  for (size_t k = 0; k < n; ++k) {
    const char16_t c = token[k];
    // The three characters looked for all sort at or below "<", so letters and ">" are passed over
    // with one comparison.
    if (c > u'<') continue;
    if (c == u' ') {
      if (space == kNpos) space = k;
    } else if (c == u'\r') {
      if (crlf == kNpos && k + 1 < n && token[k + 1] == u'\n') crlf = k;
    } else if (c == u'<') {
      if (k + 1 < n && token[k + 1] == u'/') end_tag = true;
    }
  }
  size_t end;  // one past the name
  if (space != kNpos && (crlf == kNpos || space < crlf)) {
    end = space;
  } else if (crlf != kNpos) {
    end = crlf;
  } else {
    // Without a space or CR LF the last character is taken to be the closing one: "</td>" has n =
    // 5, so the name runs from 2 to 4, "td", while "<br/>" gives "br/".
    end = n - 1;
  }
  const size_t start = end_tag ? 2 : 1;
  // Also keeps the unsigned subtraction below from wrapping, as for a lone "<", where end is 0 and
  // start is 1.
  if (end <= start) return {};
  return token.substr(start, end - start);
}

Text TagName(TextView token) { return ToLower(RawTagName(token)); }

Text StripWhitespace(TextView text) {
  Text out;
  for (char16_t c : text) {
    if (!IsWhite(c)) out.push_back(c);
  }
  return out;
}

bool IsBlank(TextView text) {
  for (char16_t c : text) {
    if (!IsWhite(c)) return false;
  }
  return true;
}

bool PlainIsInlineTag(const RunState& state, TextView token) {
  const TextView name = RawTagName(token);
  for (size_t i = 1; i < state.InlineTagNames.size(); ++i) {
    if (!name.empty() && EqualsLower(name, state.InlineTagNames[i])) return true;
  }
  return false;
}

bool IsInlineTag(const RunState& state, TextView token) {
  if constexpr (!kFastPaths) return PlainIsInlineTag(state, token);
  const size_t n = token.size();
  if (n < 3 || token[0] != u'<') return false;
  // The letters and digits from the second character, or the third after
  // "</". When they run up to the last character, or up to a space or CR
  // LF and no "<" follows (which might be "</"), they are the name; a tag
  // with anything else in its name, or with a "<" after it, is read whole.
  const size_t start = token[1] == u'/' ? 2 : 1;
  size_t end = start;
  while (end < n && type_detail::NameCode(token[end]) != 0) ++end;
  TextView name;
  if (end + 1 == n) {
    name = token.substr(start, end - start);
  } else if (end < n && (token[end] == u' ' || (token[end] == u'\r' && end + 1 < n && token[end + 1] == u'\n')) &&
             (start == 2 || FindChar(token, u'<', end) == kNpos)) {
    name = token.substr(start, end - start);
  } else {
    name = RawTagName(token);
  }
  if (name.empty()) return false;
  for (size_t i = 1; i < state.InlineTagNames.size(); ++i) {
    if (EqualsLower(name, state.InlineTagNames[i])) return true;
  }
  return false;
}

bool TokenIsBlank(const RunState& state, int64_t i) {
  const auto t = TokenAt(state, i);
  return t && IsBlank(*t);
}

bool TokenTagNameIs(const RunState& state, int64_t i, TextView lower_name) {
  const auto t = TokenAt(state, i);
  return t && TagNameIs(*t, lower_name);
}

bool TokenEqualsLower(const RunState& state, int64_t i, TextView lower_text) {
  const auto t = TokenAt(state, i);
  return t && EqualsLower(*t, lower_text);
}

bool TokenContains(const RunState& state, int64_t i, TextView needle) {
  const auto t = TokenAt(state, i);
  return t && Contains(*t, needle);
}

void MoveToken(RunState& state, int64_t from, int64_t to) {
  TokenStore& list = state.TokenList;
  // The store takes the final index: from 2 to 5 ends at 6, and tokens 3 to 6 each move down one.
  const int64_t dest = from <= to ? to + 1 : to - 1;
  if (!list.InRange(from) || !list.InRange(dest)) return;
  list.Move(from, dest);
}

void InsertTokenBefore(RunState& state, int64_t& index, TextView token) {
  TokenStore& list = state.TokenList;
  // An index equal to Size() is accepted and appends.
  if (index < 0 || index > list.Size()) return;
  list.Insert(index, token);
  ++index;
}

void SkipBlankTokens(RunState& state, int64_t& index, int direction) {
  TokenStore& list = state.TokenList;
  if (!list.InRange(index)) return;
  // Ends at the edge of the list, since a missing token is not blank; an empty token is, and is
  // passed.
  while (TokenIsBlank(state, index + direction)) {
    list.Swap(index, index + direction);
    index += direction;
  }
}

// Dropping tokens shifts the ones after them, so indexes held from before may no longer fit.
void CompactTokens(RunState& state) { state.TokenList.Compact(state.Threads); }

}  // namespace zempral
