// The small operations with which the rewrites inspect, move, insert and
// compact tokens. Some behave in ways the rewrites rely on and that differ
// from the obvious reading of their names: InsertTokenBefore advances the
// index it is given, TagName decides on end tags by a search anywhere in the
// token.
//
// A read beyond either end of the list is "no token": its tag name is empty,
// it equals nothing, contains nothing and is not blank.
#pragma once

#include <cstdint>

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

// The tag name as it stands in the token (not lower-cased): from the second
// character (the third when "</" occurs anywhere in the token) up to the
// first space or CR LF, or up to the last character. Empty for text.
TextView RawTagName(TextView token);
// The lower-case tag name.
Text TagName(TextView token);
// TagName(token) == lower_name, without building the name: the plain twin.
inline bool PlainTagNameIs(TextView token, TextView lower_name) { return EqualsLower(RawTagName(token), lower_name); }
// The same, quickly: most tags do not begin with the name asked for, which
// is told without scanning them.
inline bool TagNameIs(TextView token, TextView lower_name) {
  if constexpr (!kFastPaths) return PlainTagNameIs(token, lower_name);
  if (!lower_name.empty() && token.size() >= 2) {
    const bool at1 = StartsWithLower(token.substr(1), lower_name);
    const bool at2 = StartsWithLower(token.substr(2), lower_name);
    if (!at1 && !at2) return false;
  }
  return EqualsLower(RawTagName(token), lower_name);
}

// The text without tab, LF, CR and space characters.
Text StripWhitespace(TextView text);
// StripWhitespace(text) is empty.
bool IsBlank(TextView text);

// The tag name is one of InlineTagNames: quickly, the name read as the
// letters and digits it starts with, and the whole tag scanned only when
// they may not be all of it; and plainly.
bool IsInlineTag(const RunState& state, TextView token);
bool PlainIsInlineTag(const RunState& state, TextView token);

// Token i of the run's list, or no token.
inline std::optional<TextView> TokenAt(const RunState& state, int64_t i) { return state.TokenList.Peek(i); }
// Checks on token i that are false for no token.
bool TokenIsBlank(const RunState& state, int64_t i);
bool TokenTagNameIs(const RunState& state, int64_t i, TextView lower_name);
bool TokenEqualsLower(const RunState& state, int64_t i, TextView lower_text);
bool TokenContains(const RunState& state, int64_t i, TextView needle);

// Takes token `from` out and puts it back one place beyond `to` in the
// direction of travel (to + 1 when from <= to, to - 1 otherwise). Does
// nothing when that place lies outside the list.
void MoveToken(RunState& state, int64_t from, int64_t to);
// Inserts `token` at `index`, in front of the token there, and advances
// `index` so that it still designates that token.
void InsertTokenBefore(RunState& state, int64_t& index, TextView token);
// Carries the token at `index` past the blank tokens next to it in
// `direction` (+1 or -1); `index` follows it.
void SkipBlankTokens(RunState& state, int64_t& index, int direction);
// Drops empty tokens and CR LF tokens that follow a retained CR LF token.
void CompactTokens(RunState& state);

}  // namespace zempral
