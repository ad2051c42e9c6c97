// Splitting a document into tokens, joining them back, and the
// case-insensitive replacement inside one string.
//
// How odd markup is read:
//   text before the first "<"       kept apart; output = it + joined tokens
//   no "<" at all                   empty list (LastIndex -1), text unchanged
//   "<" with no ">" after it        the tag runs to the end; an empty text follows
//   raw-content tag never closed    the raw block runs to the end; an empty text follows
//   generator tag as the first tag  its token becomes empty in place
#pragma once

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

// Rebuilds TokenList from the document and sets TokensValid. The first call
// of a run (TokensValid clear) also normalises font size values, removes the
// generator tag (option 0 exactly 1) and trims spaces and blank lines
// (option 4 exactly 1).
void Tokenize(RunState& state, const Text& document);
// The document becomes the kept prefix followed by every token in order.
void JoinTokens(RunState& state, Text& document);

// Replaces every occurrence of `search` (found ignoring ASCII case) by
// `replacement` until none is left, as if each search started again at the
// beginning of the changed text. `search` must not be empty.
void ReplaceAll(Text& text, TextView search, TextView replacement);
// ReplaceAll on a copy of `text`; returns whether anything changed.
bool ReplaceAllInto(TextView text, TextView search, TextView replacement, Text& out);

// The value rewrite of a font start tag's size attribute (t with its
// lower-cased copy c): relative and quoted values become bare numbers.
Text NormaliseFontSize(TextView t, TextView c);

}  // namespace zempral
