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
    end = n - 1;
  }
  const size_t start = end_tag ? 2 : 1;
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
  if (token.size() < 3 || token[0] != u'<') return false;
  // A name can only start at the second or third character; skip the scan
  // of the whole tag when no inline name starts at either.
  const char16_t c1 = LowerAscii(token[1]);
  const char16_t c2 = LowerAscii(token[2]);
  bool candidate = false;
  for (size_t i = 1; i < state.InlineTagNames.size() && !candidate; ++i) {
    const Text& n = state.InlineTagNames[i];
    candidate = !n.empty() && (n[0] == c1 || n[0] == c2);
  }
  if (!candidate) return false;
  const TextView name = RawTagName(token);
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

void InsertTokenBefore(RunState& state, int64_t& index, TextView token) {
  TokenStore& list = state.TokenList;
  if (index < 0 || index > list.Size()) return;
  list.Insert(index, token);
  ++index;
}

void SkipBlankTokens(RunState& state, int64_t& index, int direction) {
  TokenStore& list = state.TokenList;
  if (!list.InRange(index)) return;
  while (TokenIsBlank(state, index + direction)) {
    list.Swap(index, index + direction);
    index += direction;
  }
}

void CompactTokens(RunState& state) { state.TokenList.Compact(state.Threads); }

}  // namespace zempral
