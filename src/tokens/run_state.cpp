#include "tokens/run_state.h"

#include <algorithm>

#include "engine/string_resources.h"

namespace zempral {

RunState::RunState() { LoadTagTables(*this); }

Text StatusText(const RunState& state, int kind, int64_t n) {
  if (kind == kTokenizingStatus) return u"タグ解析中";
  Text text = u"(";
  text += ToDecimal(n);
  text += u"/";
  text += ToDecimal(state.InputLength);
  if (kind == kEndStatus) {
    text += u"バイト)終了";
    return text;
  }
  text += u"バイト)";
  if (kind >= 0 && kind < kOptionCount) text += kOptionTable[kind].caption;
  if (kind >= kExtraKind && kind < kExtraKind + kExtraCount) text += StringResource(kExtraCaptions + kind - kExtraKind);
  text += u"実行中";
  return text;
}

void ShowStatus(RunState& state, int kind, int64_t n) {
  state.reporter->StatusFigures(kind, n);
  if (kind == kEndStatus) {
    state.reporter->FinalStatus(StatusText(state, kind, n));
  } else {
    state.reporter->SetStatus(StatusText(state, kind, n));
  }
}

void ProgressCursor::Start(int64_t maximum) {
  state_.progress_maximum = maximum;
  state_.progress_last = -1;
  state_.progress_next = 0;
  state_.reporter->ProgressStart(maximum);
}

void ProgressCursor::Report(int64_t value) {
  state_.reporter->ProgressStep(value);
  state_.progress_last = value;
  const int64_t stride = std::max<int64_t>(1, state_.progress_maximum / 1000);
  state_.progress_next = std::min(value + stride, std::max<int64_t>(state_.progress_maximum, value + 1));
}

void ProgressCursor::Steps(int64_t from, int64_t to) {
  // Rising by one, a value is reported where it goes below the last one
  // reported or reaches the next one worth drawing; every other step does
  // nothing, so the run jumps from one such value to the next.
  int64_t v = from;
  const int64_t capped = std::min(to, state_.progress_maximum);
  while (v <= capped) {
    if (v < state_.progress_last) {
      Report(v++);
      continue;
    }
    if (state_.progress_next > capped) {
      v = capped + 1;
      break;
    }
    v = std::max(v, state_.progress_next);
    Report(v++);
  }
  // Values above the maximum show the bar empty: step by step.
  for (; v <= to; ++v) Step(v);
}

void ProgressCursor::Hide() { state_.reporter->ProgressHide(); }

}  // namespace zempral
