// One page's run through the rewrites: the run's shared state and the
// document it works on. A rewrite is a function `void Rewrite(Run&)`; it
// opens the token list through the run and ends by joining it, and never
// needs to know where the document's text is held between rewrites.
//
// Where the text is held is the run's business alone. A run made on a
// document in its variable works on it there; Adopt hands the text over to
// the token list for the whole run, which spares every rewrite a copy and a
// join (see RunState::DocumentHolder), and Release puts it back.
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
  // The document must stay the run's (adopted, see Adopt) while rewrites
  // work on it.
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

  // The text is handed to the token list until Release (or Drop);
  // `bytes` is its byte count when the caller knows it, or -1.
  void Adopt(int64_t bytes = -1) { AdoptDocument(state_, document_, bytes); }
  // The text goes back into the document variable; the list is emptied.
  void Release() { ReleaseDocument(state_, document_); }
  // The list is emptied and an adopted text dropped.
  void Drop() { DropDocument(state_); }
  // Whether the text is still the source the last tokenization read,
  // unchanged since it was adopted.
  bool HeldAsSource() const { return state_.DocumentHolder == RunState::Holder::kSource; }
  bool HeldAsTokens() const { return state_.DocumentHolder == RunState::Holder::kTokens; }
  // Whether the first tokenization of an adopted text may write its changes
  // over the source: only when a join is sure to follow, so that the
  // unchanged text is never needed again; or (`if_fonts_balance`) when the
  // font tags it finds balance, so that the font size rewrite joins.
  void AllowOverwritingSource(bool allowed, bool if_fonts_balance) {
    state_.MayOverwriteSource = allowed;
    state_.MayOverwriteSourceIfFontsBalance = if_fonts_balance;
  }
  // The store's tokens made to match the text once more when it is held as
  // the tokens of the last join (the store is only read after this).
  void RevertToJoin() { RevertToLastJoin(state_); }
  // After the last rewrite: when the text is held as the tokens of the last
  // join, unchanged since, and no rewrite has compacted them, the empty
  // tokens go and their slots' memory goes back (a list straight from the
  // tokenizer has a third of its tokens empty on a dense page; after a
  // compaction too few are left to be worth the walk). The text stays as
  // it is.
  void DropEmptyTokens() {
    TokenStore& list = List();
    if (!HeldAsTokens() || !list.AtCheckpoint() || list.Compacted()) return;
    list.DropEmpties(state_.Threads);
    list.Checkpoint();
  }
  // Calls visit with consecutive pieces of the text, wherever it is held.
  template <typename Visit>
  void ForEachPiece(Visit visit) {
    ForEachDocumentPiece(state_, document_, visit);
  }

 private:
  RunState& state_;
  Text& document_;
};

}  // namespace zempral
