// The shared state of one run, passed to every part of the engine instead of
// living in globals, and the reporting operations that read it.
#pragma once

#include <cstdint>
#include <vector>

#include "tokens/options.h"
#include "tokens/reporter.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

struct RunState;

// The progress bar of one run, as the walks move it: started at a maximum,
// stepped by index, stepped over a range at once, and hidden. Steps come
// once per token, so a value reaches the reporter only when the bar would
// move by at least a thousandth of its length, when it goes back, and at
// the maximum. A value above the maximum shows the bar empty (value 0),
// not full. It keeps its place in the run's state (RunState::Progress).
class ProgressCursor {
 public:
  explicit ProgressCursor(RunState& state) : state_(state) {}
  void Start(int64_t maximum);
  void Step(int64_t index);
  // The same as Step(v) for v = from, from + 1, ..., to, for walks that
  // pass over many tokens at once.
  void Steps(int64_t from, int64_t to);
  void Hide();

 private:
  void Report(int64_t value);
  RunState& state_;
};

struct RunState {
  RunState();

  TokenStore TokenList;
  bool TokensValid = false;
  bool BatchMode = false;
  // How many threads one page's run may use at once: to read, decode,
  // tokenize, compact and encode a large page in parts and stretches (1:
  // the calling thread only).
  int Threads = 1;
  int64_t InputLength = 0;
  // The encoding pages are read in; kAuto finds it from each page as it is
  // decoded. The encoding found is TokenList's (GetEncoding), in which byte
  // counts are counted and the result is written.
  Encoding EncodingChoice = Encoding::kAuto;
  // Lower-case tag names loaded from the string resources; entry 0 stays empty.
  std::vector<Text> InlineTagNames;
  std::vector<Text> RawContentTags;
  // The options, by number (see Option; Ticked and the others read them by
  // name).
  Options Check1 = InitialOptions();
  // The extra rewrites chosen (see kExtraNames); none at start.
  Extras Extra{};

  // Where the document's text is, kept by the run (Run::Adopt and the
  // rest; the rewrites never read these). A document handed over for a
  // whole run spares every rewrite a copy and a join:
  //   kVariable  in the caller's document variable;
  //   kSource    TokenList's source, which the last tokenization read;
  //   kTokens    TokenList joined, as it stood at the last JoinTokens (the
  //              store's checkpoint of that moment).
  enum class Holder { kVariable, kSource, kTokens };
  Holder DocumentHolder = Holder::kVariable;
  // The document's byte count and length in units while it is not in
  // the variable.
  int64_t DocumentBytes = 0;
  int64_t DocumentUnits = 0;
  // Whether the first tokenization of an adopted document may write its
  // changes over the source: only when a join is sure to follow, so that
  // the unchanged text is never needed again.
  bool MayOverwriteSource = false;
  // The same once the first tokenization has found that the font tags
  // balance, when only the font size rewrite may end without a join.
  bool MayOverwriteSourceIfFontsBalance = false;

  Reporter* reporter = &silent_;

  int64_t LastIndex() const { return TokenList.LastIndex(); }

  bool Ticked(Option option) const { return zempral::Ticked(Check1, option); }
  bool Greyed(Option option) const { return zempral::Greyed(Check1, option); }
  bool Clear(Option option) const { return zempral::Clear(Check1, option); }
  void SetOption(Option option, int value) { zempral::SetOption(Check1, option, value); }

  ProgressCursor Progress() { return ProgressCursor(*this); }

  // Where the progress bar is (see ProgressCursor): its current maximum,
  int64_t progress_maximum = 0;
  // The last value handed to the reporter, and the value from which the
  // next one is worth drawing (steps come once per token).
  int64_t progress_last = -1;
  int64_t progress_next = 0;

 private:
  SilentReporter silent_;
};

// Status texts: kTokenizingStatus "タグ解析中", kEndStatus the end-of-run
// text, kinds 0..9 the running text of that option's rewrite, kinds
// kExtraKind + i that of extra rewrite i. n is a byte count.
Text StatusText(const RunState& state, int kind, int64_t n);
void ShowStatus(RunState& state, int kind, int64_t n);

inline void ProgressCursor::Step(int64_t index) {
  if (index > state_.progress_maximum) index = 0;
  if (index >= state_.progress_next || index < state_.progress_last) Report(index);
}

// The cursor's steps under the names the rest of the program and its
// documents use.
inline void ProgressStart(RunState& state, int64_t maximum) { state.Progress().Start(maximum); }
inline void ProgressStep(RunState& state, int64_t value) { state.Progress().Step(value); }
inline void ProgressHide(RunState& state) { state.Progress().Hide(); }

}  // namespace zempral
