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

struct RunState {
  RunState();

  TokenStore TokenList;
  bool TokensValid = false;
  bool BatchMode = false;
  // How many threads a run may use for the code-page conversion of a large
  // page (1: the calling thread only).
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

  // Where the document's text is. A caller that hands its document over
  // for a whole run (AdoptDocument) spares every pass a copy and a join:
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

  Reporter* reporter = &silent_;

  int64_t LastIndex() const { return TokenList.LastIndex(); }

  bool Ticked(Option option) const { return zempral::Ticked(Check1, option); }
  bool Greyed(Option option) const { return zempral::Greyed(Check1, option); }
  bool Clear(Option option) const { return zempral::Clear(Check1, option); }
  void SetOption(Option option, int value) { zempral::SetOption(Check1, option, value); }

  // The progress bar's current maximum, which ProgressStep compares with.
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

void ProgressStart(RunState& state, int64_t maximum);
void ReportProgress(RunState& state, int64_t value);
// A value above the bar's maximum shows the bar empty (value 0), not full.
// Values reach the reporter when the bar would move by at least a
// thousandth of its length, when it goes back, and at the maximum.
inline void ProgressStep(RunState& state, int64_t value) {
  if (value > state.progress_maximum) value = 0;
  if (value >= state.progress_next || value < state.progress_last) ReportProgress(state, value);
}
// The same as ProgressStep(state, v) for v = from, from + 1, ..., to, for
// walks that pass over many tokens at once.
void ProgressSteps(RunState& state, int64_t from, int64_t to);
void ProgressHide(RunState& state);

}  // namespace zempral
