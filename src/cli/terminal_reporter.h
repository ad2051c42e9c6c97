// Reports a run on the terminal: status texts and messages as lines on
// stderr (UTF-8), each behind the name of the file being rewritten, and a
// progress bar on stderr only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tokens/reporter.h"

namespace zempral {

class TerminalReporter final : public Reporter {
 public:
  // A buffered reporter keeps its lines (and draws no bar) until they are
  // taken, so that files rewritten at once still print whole and in order.
  explicit TerminalReporter(bool quiet, bool buffered = false);
  std::string TakeLines() { return std::exchange(buffer_, {}); }
  void SetFile(std::string name) { file_ = std::move(name); }

  void SetStatus(TextView text) override;
  void ProgressStart(int64_t maximum) override;
  void ProgressStep(int64_t value) override;
  void ProgressHide() override;
  void Message(TextView text) override;
  // An error line; printed even when quiet.
  void Error(const std::string& text);

 private:
  void Line(const std::string& text);
  void ClearBar();
  void DrawBar();

  bool quiet_;
  bool buffered_;
  bool bar_enabled_;
  std::string buffer_;
  bool bar_drawn_ = false;
  int64_t maximum_ = 0;
  int64_t value_ = 0;
  int last_permille_ = -1;
  std::string file_;
};

}  // namespace zempral
