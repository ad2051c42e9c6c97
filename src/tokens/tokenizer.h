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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

// Hands the document's text to the run (see RunState::DocumentHolder); the
// variable is left empty until ReleaseDocument. `bytes` is its byte
// count when the caller knows it, or -1.
void AdoptDocument(RunState& state, Text& document, int64_t bytes = -1);
// Puts the document's text back into the variable and empties TokenList.
void ReleaseDocument(RunState& state, Text& document);
// Empties TokenList, dropping an adopted document's text.
void DropDocument(RunState& state);
// The document's byte count (in TokenList's encoding) and its length in
// units, wherever it is.
int64_t DocumentByteLength(RunState& state, const Text& document);
int64_t DocumentLength(const RunState& state, const Text& document);
// Calls visit with consecutive pieces of the document's text.
template <typename Visit>
void ForEachDocumentPiece(RunState& state, const Text& document, Visit visit);

// Rebuilds TokenList from the document and sets TokensValid. The first call
// of a run (TokensValid clear) also normalises font size values, removes the
// generator tag (option 0 exactly 1) and trims spaces and blank lines
// (option 4 exactly 1).
void Tokenize(RunState& state, const Text& document);
// The same, with the page read in up to `parts` parts at once (1: on the
// calling thread only). The tokens, their changes and the progress values
// are those of a single reading. Tokenize reads a long page in parts when
// the run may use more than one thread.
void TokenizeWithParts(RunState& state, const Text& document, size_t parts);
// The document becomes the kept prefix followed by every token in order
// (for an adopted document, without joining anything yet).
void JoinTokens(RunState& state, Text& document);

// Preformatted text (pre, xmp, listing and plaintext elements) shows its
// spaces and line breaks as they are, so trimming, and every rewrite of
// spaces and line breaks, leaves the tokens inside such an element alone.
// The four names nest together: each start tag opens one more, each end tag
// closes one (none when none is open), and the tokens between are inside
// while any is open. The start and end tags themselves are outside.
enum class Preformat : uint8_t { kNone, kOpen, kClose };
// What a tag does to the nesting.
Preformat PreformatOf(TextView tag);
// The nesting of preformatted elements after a tag that does `what`.
size_t PreformatDepthAfter(size_t depth, Preformat what);

// Replaces every occurrence of `search` (found ignoring ASCII case) by
// `replacement` until none is left, as if each search started again at the
// beginning of the changed text. `search` must not be empty.
void ReplaceAll(Text& text, TextView search, TextView replacement);
// ReplaceAll of `text` into `out`; returns whether anything changed (`out`
// is written only then).
bool ReplaceAllInto(TextView text, TextView search, TextView replacement, Text& out);
// The same when `first` is the position of the first match.
void ReplaceAllFrom(TextView text, TextView search, TextView replacement, size_t first, Text& out);

// Tells whether a token would come back whole, as a token of its own, if
// the joined list were tokenized again, wherever it stands in the list: an
// empty token; text that holds no "<"; or a tag, or the raw block it opens,
// whose end the tokenizer finds at the token's last character (a tag or a
// raw block that runs to the end of the page for want of its end is not
// sure to). A list whose tokens all stand alone is split again into the
// same tags, with only texts side by side run together.
class StandAloneTokens {
 public:
  explicit StandAloneTokens(const RunState& state);
  // Quickly for a tag that holds a name alone ("<b>", "</td>"), told by
  // one reading of it; plainly, by the tokenizer's rules, for any token.
  bool StandsAlone(TextView token) const;
  bool PlainStandsAlone(TextView token) const;

 private:
  // The raw-content names (lower case) and "</" + each, in table order;
  // whether every name is made of letters and digits, and the codes
  // (type_detail::NameCode) of their first units, a bit each.
  std::vector<Text> raw_names_;
  std::vector<Text> raw_closes_;
  bool names_letters_ = true;
  uint64_t first_codes_ = 0;
};

// Makes the store's tokens match the document once more when it is held as
// the tokens of the last JoinTokens.
void RevertToLastJoin(RunState& state);

template <typename Visit>
void ForEachDocumentPiece(RunState& state, const Text& document, Visit visit) {
  switch (state.DocumentHolder) {
    case RunState::Holder::kVariable: visit(TextView(document)); break;
    case RunState::Holder::kSource: visit(TextView(state.TokenList.Source())); break;
    case RunState::Holder::kTokens:
      RevertToLastJoin(state);
      state.TokenList.ForEachPiece(visit);
      break;
  }
}

}  // namespace zempral
