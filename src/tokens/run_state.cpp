#include "tokens/run_state.h"

#include "app/string_resources.h"

namespace zempral {

RunState::RunState() { LoadTagTables(*this); }

Text StatusText(const RunState& state, int kind, int64_t n) {
  if (kind == -1) return u"タグ解析中";
  Text text = u"(";
  text += ToDecimal(n);
  text += u"/";
  text += ToDecimal(state.InputLength);
  if (kind == -2) {
    text += u"バイト)終了";
    return text;
  }
  text += u"バイト)";
  if (kind >= 0 && kind < kOptionCount) text += kOptionTable[kind].caption;
  text += u"実行中";
  return text;
}

void ShowStatus(RunState& state, int kind, int64_t n) { state.reporter->SetStatus(StatusText(state, kind, n)); }

void ProgressStart(RunState& state, int64_t maximum) {
  state.progress_maximum = maximum;
  state.reporter->ProgressStart(maximum);
}

void ProgressStep(RunState& state, int64_t value) {
  if (value > state.progress_maximum) value = 0;
  state.reporter->ProgressStep(value);
}

void ProgressHide(RunState& state) { state.reporter->ProgressHide(); }

}  // namespace zempral
