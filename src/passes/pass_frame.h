// The opening that the rewrites working on a compacted list share: the
// run's first tokenization when no rewrite has made it yet, compaction, and
// the status text of the rewrite's option with the document's byte length.
#pragma once

#include "tokens/run_state.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

inline void OpenCompactedPass(RunState& state, const Text& document, int option) {
  if (!state.TokensValid) Tokenize(state, document);
  CompactTokens(state);
  ShowStatus(state, option, DocumentByteLength(state, document));
}

}  // namespace zempral
