/*
 * Turns a run's statuses, messages, errors and progress into lines of text and a one-line bar,
 * written through the functions held in a TerminalOutput. Output passes through Emit, which either
 * writes it at once or collects it in a buffer. A page begins with SetFile; its final status is
 * held until ShowFinal prints it or DropFinal discards it. Progress steps lead to DrawBar, which
 * limits how often the bar appears, and a line printed meanwhile clears the bar first.
 */
#include "cli/terminal_reporter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/utf8.h"

namespace zempral {

namespace {

using namespace std::chrono_literals;

// After a run's first drawing, drawings come at most this often.
constexpr auto kRedrawEvery = 100ms;
// The bar's own width at most and at least; "[", "] " and "100%" around it.
constexpr int kMaxBar = 40;
constexpr int kMinBar = 10;
constexpr int kFrame = 7;
// A file name in front of the bar is shown only with this much room.
constexpr int kMinName = 8;

// The code point of the UTF-8 sequence at `s[i]` and its length; a byte
// that starts no valid sequence counts as one character of its own.
char32_t NextCodePoint(std::string_view s, size_t i, size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // Checked before the following bytes are read, so a sequence cut off at the end of the text is
  // never read past it. The length is at least 1 in every case, which keeps the callers' loops
  // moving.
  if (n == 0 || i + static_cast<size_t>(n) > s.size()) {
    length = 1;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits. For E3 81 82, n is 3 and the mask 0x0F: c goes
  // from 3 to 0xC1 to 0x3042.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((t >> 6) != 2) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  length = static_cast<size_t>(n);
  return c;
}

// East Asian wide and full-width ranges (half-width katakana are narrow).
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// Returns 0 when the width is unknown; DrawBar then reckons with 80 columns.
int TerminalColumns() {
  winsize ws{};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

}  // namespace

int DisplayColumns(std::string_view utf8) {
  int columns = 0;
  for (size_t i = 0, n = 0; i < utf8.size(); i += n) columns += IsWide(NextCodePoint(utf8, i, n)) ? 2 : 1;
  return columns;
}

// Keeps the end of the text, where a path has its file name: "abcdefgh" in 6 columns becomes
// "...fgh".
std::string FitColumns(std::string_view utf8, int columns) {
  if (DisplayColumns(utf8) <= columns) return std::string(utf8);
  // Dots and one character need at least 4 columns; below that only dots are returned, and nothing
  // for a width of zero or less.
  if (columns < 4) return std::string(static_cast<size_t>(std::max(columns, 0)), '.');
  // Walk the characters from the end while they fit behind "...".
  std::vector<size_t> starts;
  for (size_t i = 0, n = 0; i < utf8.size(); i += n) {
    NextCodePoint(utf8, i, n);
    starts.push_back(i);
  }
  int used = 3;
  size_t keep = utf8.size();
  for (size_t k = starts.size(); k-- > 0;) {
    size_t n = 0;
    const int w = IsWide(NextCodePoint(utf8, starts[k], n)) ? 2 : 1;
    // Stops at the first character that does not fit, so the kept part has no gaps. A wide
    // character may leave one column unused.
    if (used + w > columns) break;
    used += w;
    keep = starts[k];
  }
  return "..." + std::string(utf8.substr(keep));
}

TerminalOutput TerminalOutput::StandardError() {
  TerminalOutput out;
  // Shared, so that copies of the write function agree that the output has failed; after a failure
  // nothing more is written.
  auto broken = std::make_shared<bool>(false);
  out.write = [broken](std::string_view bytes) {
    while (!*broken && !bytes.empty()) {
      // A write may take only part of the bytes; the loop sends the rest and repeats a call
      // interrupted by a signal.
      const ssize_t n = ::write(2, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *broken = true;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return !*broken;
  };
  out.terminal = ::isatty(2) == 1;
  out.columns = TerminalColumns;
  out.now = [] { return Clock::now(); };
  if (const char* delay = std::getenv("ZEMPRAL_BAR_DELAY_MS"); delay != nullptr && *delay != '\0') {
    out.quiet_start = std::chrono::milliseconds(std::strtol(delay, nullptr, 10));
  }
  return out;
}

// The bar is off for buffered output, since its control codes would end up among the collected
// lines.
TerminalReporter::TerminalReporter(bool quiet, bool buffered, TerminalOutput output)
    : quiet_(quiet), buffered_(buffered), out_(std::move(output)), bar_enabled_(!quiet && !buffered && out_.terminal) {
  run_start_ = out_.now ? out_.now() : TerminalOutput::Clock::time_point{};
}

void TerminalReporter::SetFile(std::string name) {
  file_ = std::move(name);
  has_final_ = false;
  figures_.clear();
  messages_.clear();
  run_start_ = out_.now ? out_.now() : TerminalOutput::Clock::time_point{};
}

void TerminalReporter::Emit(std::string_view bytes) {
  if (buffered_) {
    buffer_ += bytes;
    return;
  }
  if (out_.write) out_.write(bytes);
}

void TerminalReporter::Line(const std::string& line) {
  ClearBar();
  Emit(line + '\n');
}

void TerminalReporter::Print(std::string_view text) {
  ClearBar();
  Emit(text);
}

void TerminalReporter::SetStatus(TextView text) {
  // A new status is a new stretch of progress, so its bar may start from 0 again.
  floor_permille_ = 0;
  if (!quiet_ && statuses_shown_) Line(file_.empty() ? ToUtf8(text) : file_ + ": " + ToUtf8(text));
}

void TerminalReporter::FinalStatus(TextView text) {
  floor_permille_ = 0;
  final_ = file_.empty() ? ToUtf8(text) : file_ + ": " + ToUtf8(text);
  has_final_ = true;
}

void TerminalReporter::ShowFinal() {
  if (has_final_ && !quiet_ && statuses_shown_) Line(final_);
  has_final_ = false;
}

void TerminalReporter::DropFinal() { has_final_ = false; }

void TerminalReporter::Message(TextView text) {
  // Kept even when nothing is printed, and without the file name, because the page report takes
  // the messages from here.
  messages_.push_back(ToUtf8(text));
  if (!quiet_ && statuses_shown_) Line(file_.empty() ? ToUtf8(text) : file_ + ": " + ToUtf8(text));
}

// Errors are printed even when quiet is set or statuses are hidden.
void TerminalReporter::Error(const std::string& text) { Line(file_.empty() ? text : file_ + ": " + text); }

void TerminalReporter::ErrorLine(const std::string& text) { Line(text); }

// The floor of the bar is left alone, so a second start under the same status does not move the
// bar back.
void TerminalReporter::ProgressStart(int64_t maximum) {
  maximum_ = maximum;
  value_ = 0;
  DrawBar();
}

void TerminalReporter::ProgressStep(int64_t value) {
  value_ = value;
  DrawBar();
}

void TerminalReporter::ProgressHide() { ClearBar(); }

void TerminalReporter::ClearBar() {
  // Without a drawn bar no control codes are sent, so redirected output stays plain text.
  if (!bar_drawn_) return;
  Emit("\r\033[K");
  bar_drawn_ = false;
  drawn_permille_ = -1;
}

std::string TerminalReporter::BarLine(int permille, int columns) const {
  // One column stays free, so that the cursor never moves to a new line.
  const int room = columns - 1;
  const std::string percent = std::to_string(permille / 10) + "%";
  if (room < kFrame + kMinBar) return room >= 4 ? percent : std::string();
  std::string name;
  int bar = std::min(kMaxBar, room - kFrame);
  // The name gets what is left beside the smallest bar and a space. With 80 columns, room is 79
  // and name_room 61; a name 50 columns wide leaves a bar of 21, and 50 + 1 + 21 + 7 fills the 79.
  const int name_room = room - kFrame - kMinBar - 1;
  if (!file_.empty() && name_room >= kMinName) {
    name = FitColumns(file_, name_room);
    bar = std::min(kMaxBar, room - kFrame - 1 - DisplayColumns(name));
  }
  // The clamp keeps filled between 0 and bar, so the count of spaces below cannot go negative. At
  // 455 permille a bar of 40 has 18 marks.
  const int filled = std::clamp(permille, 0, 1000) * bar / 1000;
  std::string line;
  if (!name.empty()) line += name + " ";
  line += "[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(bar - filled), ' ');
  line += "] ";
  line += percent;
  return line;
}

void TerminalReporter::DrawBar() {
  if (!bar_enabled_) return;
  // Out of range counts as 0: the bar does not fill past its end.
  int permille = 0;
  if (maximum_ > 0 && value_ >= 0 && value_ <= maximum_) {
    // Multiplied in long double, as value_ * 1000 could overflow 64 bits.
    permille = static_cast<int>(static_cast<long double>(value_) * 1000 / maximum_);
  }
  // Raised before the time checks below, so that steps too early to be drawn still count and the
  // bar never runs backwards within a status.
  permille = std::max(permille, floor_permille_);
  floor_permille_ = permille;
  const auto now = out_.now();
  if (now - run_start_ < out_.quiet_start) return;
  if (bar_drawn_ && now - last_draw_ < kRedrawEvery) return;
  // Drawn again when it moves or the terminal's width changed.
  const int columns = out_.columns ? out_.columns() : 0;
  if (bar_drawn_ && permille == drawn_permille_ && columns == drawn_columns_) return;
  const std::string line = BarLine(permille, columns > 0 ? columns : 80);
  Emit("\r" + line + "\033[K");
  bar_drawn_ = true;
  drawn_permille_ = permille;
  drawn_columns_ = columns;
  last_draw_ = now;
}

}  // namespace zempral
