// One page's run through the rewrites: the run's shared state and the
// document it works on. A rewrite is a function `void Rewrite(Run&)`; it
// opens the token list through the run and ends by joining it, and never
// needs to know where the document's text is held between rewrites.
#pragma once

#include <cstdint>

#include "tokens/run_state.h"
#include "tokens/text.h"
#include "tokens/token_ops.h"
#include "tokens/token_store.h"
#include "tokens/tokenizer.h"

namespace zempral {

class Run {
 public:
  // The document must stay the run's (adopted, see AdoptDocument) while
  // rewrites work on it.
  Run(RunState& state, Text& document) : state_(state), document_(document) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  RunState& State() { return state_; }
  const RunState& State() const { return state_; }
  TokenStore& List() { return state_.TokenList; }

  // The opening most rewrites share: the first tokenization when no rewrite
  // has made it yet, compaction, and the status text `status_kind` with the
  // document's byte count.
  TokenStore& Open(int status_kind) {
    if (!state_.TokensValid) Tokenize();
    CompactTokens(state_);
    ShowStatus(state_, status_kind, ByteLength());
    return state_.TokenList;
  }
  // The list is made from the document again (see zempral::Tokenize).
  void Tokenize() { zempral::Tokenize(state_, document_); }
  bool TokensValid() const { return state_.TokensValid; }
  // The document becomes the joined list, as every rewrite ends.
  void Join() { JoinTokens(state_, document_); }
  // The document's byte count and length in units, wherever it is held.
  int64_t ByteLength() { return DocumentByteLength(state_, document_); }
  int64_t Length() const { return DocumentLength(state_, document_); }

 private:
  RunState& state_;
  Text& document_;
};

}  // namespace zempral
