// Reports a run on the terminal: status texts and messages as lines on
// stderr (UTF-8), each behind the name of the file being rewritten, and a
// progress bar on stderr only when stderr is a terminal.
//
// The bar's rules:
//   - it is drawn on a line of its own below the last status line, and each
//     drawing returns to the line's start, draws, and clears the rest, so
//     that nothing of an earlier drawing stays on screen;
//   - it never wraps: it is sized from the terminal's width at each
//     drawing (so a resize is followed), the file name in front of it is
//     cut by display columns (Japanese characters take two), and on a
//     terminal too narrow for a bar only the percentage is drawn;
//   - a new bar starts at 0; a value above the maximum, or a maximum of 0,
//     counts as 0; within one status line the bar never goes back, even
//     when a rewrite starts its bar again;
//   - a run shorter than about 0.3 s draws nothing, and after that the bar
//     is drawn at most about ten times a second.
// Nothing the reporter does may end a run: a standard error that is closed
// or full (a pipe whose reader went away) is given up on silently and the
// run goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens/reporter.h"

namespace zempral {

// Where the reporter's bytes go, and what the terminal is like. The real
// one writes to file descriptor 2; tests give their own.
struct TerminalOutput {
  using Clock = std::chrono::steady_clock;
  // Writes the bytes whole; false when they cannot be written.
  std::function<bool(std::string_view)> write;
  // Whether the output is a terminal (a bar is drawn only then).
  bool terminal = false;
  // The terminal's width in columns now, 0 when unknown.
  std::function<int()> columns;
  std::function<Clock::time_point()> now;
  // How long a run goes before its bar is first drawn.
  Clock::duration quiet_start = std::chrono::milliseconds(300);

  // Standard error: written with write(2), given up on after the first
  // failure (so a closed pipe costs nothing more), its width read with
  // TIOCGWINSZ. ZEMPRAL_BAR_DELAY_MS in the environment sets quiet_start
  // (0 draws every run's bar, for tests and demonstrations).
  static TerminalOutput StandardError();
};

// The display width of a UTF-8 text in a terminal: East Asian wide and
// full-width characters take two columns, others one.
int DisplayColumns(std::string_view utf8);
// The end of `utf8` that fits in `columns` display columns, with "..." in
// front when something was cut (the end of a path names the file).
std::string FitColumns(std::string_view utf8, int columns);

class TerminalReporter final : public Reporter {
 public:
  // A buffered reporter keeps its lines (and draws no bar) until they are
  // taken, so that files rewritten at once still print whole and in order.
  explicit TerminalReporter(bool quiet, bool buffered = false, TerminalOutput output = TerminalOutput::StandardError());
  std::string TakeLines() { return std::exchange(buffer_, {}); }
  // The file whose run follows: its lines are shown behind its name.
  void SetFile(std::string name);
  // Whether status texts and messages are printed (when not quiet); a
  // batch of many files prints one summary line a file instead.
  void ShowStatuses(bool shown) { statuses_shown_ = shown; }
  // What the run of the current file reported: the byte count at each
  // status (see Reporter::StatusFigures) and its messages.
  const std::vector<std::pair<int, int64_t>>& Figures() const { return figures_; }
  const std::vector<std::string>& Messages() const { return messages_; }
  // Text printed as it is (whole lines), below which the bar is drawn again.
  void Print(std::string_view text);

  void SetStatus(TextView text) override;
  void StatusFigures(int kind, int64_t bytes) override { figures_.emplace_back(kind, bytes); }
  // The final status of a run is held back until the caller knows the
  // result is in place: ShowFinal prints it, DropFinal forgets it.
  void FinalStatus(TextView text) override;
  void ShowFinal();
  void DropFinal();
  void ProgressStart(int64_t maximum) override;
  void ProgressStep(int64_t value) override;
  void ProgressHide() override;
  void Message(TextView text) override;
  // A line about the current file, printed even when quiet.
  void Error(const std::string& text);
  // A line printed as it is (it names its file itself), even when quiet.
  void ErrorLine(const std::string& text);

 private:
  void Line(const std::string& line);
  void Emit(std::string_view bytes);
  void ClearBar();
  void DrawBar();
  std::string BarLine(int permille, int columns) const;

  bool quiet_;
  bool buffered_;
  bool statuses_shown_ = true;
  std::vector<std::pair<int, int64_t>> figures_;
  std::vector<std::string> messages_;
  TerminalOutput out_;
  bool bar_enabled_;
  std::string buffer_;
  std::string file_;
  std::string final_;
  bool has_final_ = false;

  bool bar_drawn_ = false;
  int64_t maximum_ = 0;
  int64_t value_ = 0;
  // The highest per-mille shown since the last status line.
  int floor_permille_ = 0;
  int drawn_permille_ = -1;
  int drawn_columns_ = -1;
  TerminalOutput::Clock::time_point run_start_{};
  TerminalOutput::Clock::time_point last_draw_{};
};

}  // namespace zempral
