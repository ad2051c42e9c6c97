// How the engine tells the world what a run is doing. The terminal and the
// window each implement it; the engine never knows which one it talks to.
#pragma once

#include <cstdint>

#include "tokens/text.h"

namespace zempral {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // The status line (the window's title).
  virtual void SetStatus(TextView text) = 0;
  // The status at the end of a run, which says it is done. A reporter that
  // shows it only once the result is in place overrides this.
  virtual void FinalStatus(TextView text) { SetStatus(text); }
  // The figures behind each status text, for reporters that keep them:
  // kTokenizingStatus the tokenizing (no count), 0..9 the rewrite of that
  // option about to run with the page's byte count before it (kExtraKind + i
  // the extra rewrite i), kEndStatus the end of the run with the result's
  // byte count. Comes before the text. The kinds are in tokens/options.h.
  virtual void StatusFigures(int kind, int64_t bytes) {
    (void)kind;
    (void)bytes;
  }
  // The progress bar: make visible with range 0..maximum, set its value, hide.
  virtual void ProgressStart(int64_t maximum) = 0;
  virtual void ProgressStep(int64_t value) = 0;
  virtual void ProgressHide() = 0;
  // A message the user must acknowledge (an OK-only box in the window).
  virtual void Message(TextView text) = 0;
};

// Reports nothing; for callers that only want the document.
class SilentReporter final : public Reporter {
 public:
  void SetStatus(TextView) override {}
  void ProgressStart(int64_t) override {}
  void ProgressStep(int64_t) override {}
  void ProgressHide() override {}
  void Message(TextView) override {}
};

}  // namespace zempral
