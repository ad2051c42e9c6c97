// Reports a run on the terminal: status texts and messages as lines on
// stderr (UTF-8), each behind the name of the file being rewritten, and a
// progress bar on stderr only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "tokens/reporter.h"

namespace zempral {

class TerminalReporter final : public Reporter {
 public:
  explicit TerminalReporter(bool quiet);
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
  bool bar_enabled_;
  bool bar_drawn_ = false;
  int64_t maximum_ = 0;
  int64_t value_ = 0;
  int last_permille_ = -1;
  std::string file_;
};

}  // namespace zempral
