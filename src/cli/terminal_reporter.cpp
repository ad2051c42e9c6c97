/*
 * Writes lines and a progress bar to the same stderr stream, so the bar has to be erased before a
 * line is printed. Status texts, messages and errors all pass through Line, which either prints at
 * once or adds to the buffer. The progress calls end in DrawBar or ClearBar, and bar_drawn_ tells
 * both whether a bar is on screen.
 */
#include "cli/terminal_reporter.h"

#include <cstdio>
#include <unistd.h>

#include "app/utf8.h"

namespace zempral {

TerminalReporter::TerminalReporter(bool quiet, bool buffered)
    : quiet_(quiet), buffered_(buffered), bar_enabled_(!quiet && !buffered && ::isatty(2) == 1) {}

void TerminalReporter::Line(const std::string& text) {
  ClearBar();
  std::string line = file_.empty() ? text : file_ + ": " + text;
  line += '\n';
  if (buffered_) {
    buffer_ += line;
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void TerminalReporter::SetStatus(TextView text) {
  if (!quiet_) Line(ToUtf8(text));
}

void TerminalReporter::Message(TextView text) {
  if (!quiet_) Line(ToUtf8(text));
}

void TerminalReporter::Error(const std::string& text) { Line(text); }

void TerminalReporter::ProgressStart(int64_t maximum) {
  maximum_ = maximum;
  last_permille_ = -1;
  DrawBar();
}

void TerminalReporter::ProgressStep(int64_t value) {
  value_ = value;
  DrawBar();
}

void TerminalReporter::ProgressHide() { ClearBar(); }

void TerminalReporter::ClearBar() {
  if (!bar_drawn_) return;
  // Returns to the first column and erases to the end of the line; the bar never ends in a
  // newline, so this removes it whole.
  std::fputs("\r\033[K", stderr);
  bar_drawn_ = false;
  last_permille_ = -1;
}

void TerminalReporter::DrawBar() {
  if (!bar_enabled_) return;
  // A maximum of zero or less counts as 0, which avoids dividing by zero. One of the 40 cells
  // stands for 25 permille: 512 fills 20 cells and shows 51%.
  const int permille = maximum_ > 0 ? static_cast<int>(value_ * 1000 / maximum_) : 0;
  // Redraw only when the bar visibly changes; the engine steps per token.
  if (permille / 25 == last_permille_ / 25 && bar_drawn_) return;
  last_permille_ = permille;
  constexpr int kWidth = 40;
  const int filled = permille * kWidth / 1000;
  std::string bar = "\r[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), ' ');
  bar += "] ";
  bar += std::to_string(permille / 10);
  bar += "%";
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  bar_drawn_ = true;
}

}  // namespace zempral
