// The command line in a terminal: the progress bar's drawings, the option
// spellings people type, and whole runs with standard error on a
// pseudo-terminal, where the bar is drawn.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/command_line.h"
#include "cli/terminal_reporter.h"
#include "codec/utf8.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = TerminalOutput::Clock;

// A terminal of a given width whose clock the test moves.
struct FakeTerminal {
  std::string bytes;
  int columns = 80;
  Clock::time_point now{};
  // While set, every write fails, as on a terminal that has gone away.
  bool closed = false;

  // The functions hold a pointer to this object, so it must outlive any reporter made from them
  // and stay where it is. In return, a change to columns, now or closed reaches reporters that
  // already exist.
  TerminalOutput Output() {
    TerminalOutput out;
    out.write = [this](std::string_view b) {
      if (closed) return false;
      bytes += b;
      return true;
    };
    out.terminal = true;
    out.columns = [this] { return columns; };
    out.now = [this] { return now; };
    return out;
  }
};

// The drawings of the bar (the text after each "\r"), without the
// clearing at their end.
std::vector<std::string> Drawings(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = bytes.find('\r', at)) != std::string::npos) {
    // A drawing ends where the next one or a line end begins, or at the end of the bytes.
    const size_t end = bytes.find_first_of("\r\n", at + 1);
    // The closing \033[K stays in the result: "\rab\033[K" gives "ab\033[K". Callers that measure
    // the text cut those three bytes off themselves.
    std::string d = bytes.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at += 1;
    if (d.rfind("\033[K", 0) == 0) continue;  // a clearing before a line
    out.push_back(d);
  }
  return out;
}

// Reads the number before the last percent sign, so one in a file name does no harm. The drawing
// must hold a percent sign with a digit before it; with no digit std::stoi would throw.
int Percent(const std::string& drawing) {
  const size_t pct = drawing.rfind('%');
  size_t from = pct;
  while (from > 0 && drawing[from - 1] >= '0' && drawing[from - 1] <= '9') --from;
  return std::stoi(drawing.substr(from, pct - from));
}

TEST(TerminalReporter, EveryDrawingFitsClearsItsLineAndNeverGoesBack) {
  // Steps of several rewrites: bars restarted within one status line,
  // values above the maximum, a maximum of 0, and a bar that counted
  // characters followed by one that counts tokens.
  struct Event {
    char what;  // 's' status, 'b' bar start, 'v' step, 'h' hide
    int64_t n;
  };
  // The first event must be a status, since the drawings of every later event are added to the
  // newest status's list.
  const std::vector<Event> events = {{'s', 0},   {'b', 100000}, {'v', 50000}, {'v', 100000}, {'s', 0},   {'b', 10},
                                     {'v', 3},   {'b', 10},     {'v', 1},     {'v', 12},     {'v', 10},  {'b', 0},
                                     {'v', 5},   {'h', 0},      {'s', 0},     {'b', 1},      {'v', 1},   {'b', 7},
                                     {'v', 99},  {'v', 7},      {'s', 0},     {'b', 1000},   {'v', 250}, {'v', 500},
                                     {'v', 999}, {'v', -3},     {'v', 1000}};
  for (int columns : {1, 5, 12, 20, 24, 30, 40, 46, 47, 60, 80, 120, 160, 250}) {
    for (const std::string file : {"p.htm", "とても長い名前のフォルダ/その中の長い名前のページ.htm"}) {
      FakeTerminal term;
      term.columns = columns;
      TerminalOutput out = term.Output();
      // Without this the bar would keep quiet at the start of a run and the first events would
      // draw nothing.
      out.quiet_start = 0ms;
      TerminalReporter reporter(false, false, out);
      reporter.SetFile(file);
      std::vector<std::vector<std::string>> per_status;
      for (const Event& e : events) {
        // Longer than the tenth of a second or so between two drawings, so the limit on redrawing
        // does not hide a step.
        term.now += 150ms;
        // Only the bytes this event adds are searched, so that each drawing is counted once and
        // under the right status.
        const size_t before = term.bytes.size();
        switch (e.what) {
          case 's': reporter.SetStatus(u"状態"); break;
          case 'b': reporter.ProgressStart(e.n); break;
          case 'v': reporter.ProgressStep(e.n); break;
          default: reporter.ProgressHide(); break;
        }
        // Opened after the call but before its drawings are stored, so whatever SetStatus draws
        // belongs to the new status.
        if (e.what == 's') per_status.emplace_back();
        for (const auto& d : Drawings(term.bytes.substr(before))) per_status.back().push_back(d);
      }
      for (const auto& drawings : per_status) {
        // Starts again for each status: the percentage may fall from one status to the next, but
        // not within one, even where a bar is restarted.
        int last = -1;
        for (const auto& d : drawings) {
          SCOPED_TRACE("columns " + std::to_string(columns) + ": " + d);
          // Must stop here on a shorter string, because size() - 3 below is unsigned and would
          // wrap round.
          ASSERT_GE(d.size(), 3u);
          EXPECT_EQ(d.substr(d.size() - 3), "\033[K");
          const std::string shown = d.substr(0, d.size() - 3);
          // Strictly less: the last column stays free, since a full line could make the terminal
          // wrap and "\r" would then return to the wrong line.
          EXPECT_LT(DisplayColumns(shown), columns);
          if (shown.empty()) continue;
          const int pct = Percent(shown);
          EXPECT_GE(pct, last);
          EXPECT_LE(pct, 100);
          last = pct;
        }
      }
    }
  }
}

TEST(TerminalReporter, ANewBarStartsEmptyAndOutOfRangeValuesDrawNothingFilled) {
  FakeTerminal term;
  TerminalOutput out = term.Output();
  out.quiet_start = 0ms;
  TerminalReporter reporter(false, false, out);
  reporter.SetStatus(u"一");
  reporter.ProgressStart(1000);
  term.now += 1s;
  reporter.ProgressStep(900);
  // 900 of 1000. This shows that the bar does draw, and gives the next one an old value it must
  // not keep.
  EXPECT_EQ(Percent(Drawings(term.bytes).back()), 90);
  // Pairs of maximum and value. A value outside the range, or a maximum of 0, shows as 0 percent:
  // 11 of 10 is not shown as 100.
  for (auto [maximum, value] : std::vector<std::pair<int64_t, int64_t>>{{10, 0}, {10, 11}, {0, 0}, {0, 5}, {5, -1}}) {
    reporter.SetStatus(u"次");
    // Cleared after the status and before the new bar, so that the 90 percent drawing is not
    // looked at again.
    term.bytes.clear();
    term.now += 1s;
    reporter.ProgressStart(maximum);
    term.now += 1s;
    reporter.ProgressStep(value);
    for (const auto& d : Drawings(term.bytes)) {
      EXPECT_EQ(Percent(d), 0) << maximum << " " << value;
      EXPECT_EQ(d.find('#'), std::string::npos) << d;
    }
  }
}

TEST(TerminalReporter, AResizedTerminalGetsTheBarAgainAtItsWidth) {
  FakeTerminal term;
  TerminalOutput out = term.Output();
  out.quiet_start = 0ms;
  TerminalReporter reporter(false, false, out);
  reporter.SetFile("p.htm");
  reporter.SetStatus(u"状態");
  reporter.ProgressStart(100);
  reporter.ProgressStep(50);
  // Forgets the drawings at 80 columns; what follows can come only from the step after the resize.
  term.bytes.clear();
  term.columns = 30;
  // Gets past the limit on redrawing, so the width is the one thing left to decide whether the bar
  // is drawn.
  term.now += 1s;
  reporter.ProgressStep(50);  // the same value, a narrower terminal
  const auto drawings = Drawings(term.bytes);
  ASSERT_EQ(drawings.size(), 1u) << test::ShowBytes(term.bytes);
  EXPECT_LT(DisplayColumns(drawings[0].substr(0, drawings[0].size() - 3)), 30);
  EXPECT_EQ(Percent(drawings[0]), 50);
}

TEST(TerminalReporter, ShortRunsDrawNothingAndLongOnesAboutTenTimesASecond) {
  FakeTerminal term;
  // Keeps the default quiet_start, unlike the tests that set it to 0, because the wait at the
  // start is what is measured here.
  TerminalReporter reporter(false, false, term.Output());
  reporter.SetFile("p.htm");
  reporter.SetStatus(u"状態");
  reporter.ProgressStart(100000);
  // 1001 steps of 250 µs, still within the quiet time.
  for (int v = 0; v <= 100000; v += 100) {
    term.now += 250us;  // 0.25 s in all
    reporter.ProgressStep(v);
  }
  EXPECT_TRUE(Drawings(term.bytes).empty()) << test::ShowBytes(term.bytes);
  reporter.SetStatus(u"次");
  reporter.ProgressStart(100000);
  // 10001 steps of 100 µs. A drawing for each step would give thousands.
  for (int v = 0; v <= 100000; v += 10) {
    term.now += 100us;  // one second more
    reporter.ProgressStep(v);
  }
  const size_t drawings = Drawings(term.bytes).size();
  // The clock has moved about 1.25 s in all, so ten drawings a second give at most 12. The lower
  // bound leaves room for the quiet time at the start.
  EXPECT_GE(drawings, 5u);
  EXPECT_LE(drawings, 12u);
}

TEST(TerminalReporter, FinalStatusWaitsForTheResultAndAClosedTerminalEndsNothing) {
  FakeTerminal term;
  TerminalReporter reporter(false, false, term.Output());
  reporter.SetFile("p.htm");
  // The text is only held back here. ShowFinal writes it with the file name in front, and
  // DropFinal throws it away, so that the ShowFinal after it writes nothing.
  reporter.FinalStatus(u"(1/2バイト)終了");
  EXPECT_EQ(term.bytes, "");
  reporter.ShowFinal();
  EXPECT_EQ(term.bytes, "p.htm: (1/2バイト)終了\n");
  reporter.FinalStatus(u"(1/2バイト)終了");
  reporter.DropFinal();
  reporter.ShowFinal();
  reporter.Error("書き込めません");
  // ErrorLine writes the text as given, while Error puts the current file's name in front.
  reporter.ErrorLine("q.htm: 書き込めません");
  EXPECT_EQ(term.bytes, "p.htm: (1/2バイト)終了\np.htm: 書き込めません\nq.htm: 書き込めません\n");
  // From here every write fails. The calls below have no expectation of their own: they pass if
  // they return without a crash or an exception.
  term.closed = true;
  TerminalOutput out = term.Output();
  out.quiet_start = 0ms;
  TerminalReporter closed(false, false, out);
  closed.SetStatus(u"状態");
  closed.ProgressStart(10);
  closed.ProgressStep(5);
  closed.Error("x");
}

TEST(TerminalReporter, FileNamesAreCutByDisplayColumns) {
  EXPECT_EQ(DisplayColumns("abc"), 3);
  // Three full-width characters at two columns each and four narrow ones.
  EXPECT_EQ(DisplayColumns("ページ.htm"), 10);
  EXPECT_EQ(DisplayColumns("ｱｲｳ"), 3);  // half-width katakana
  // 14 columns fit into 20, so the name stays whole. A longer one loses its beginning, which keeps
  // the file name and its ending readable.
  EXPECT_EQ(FitColumns("dir/ページ.htm", 20), "dir/ページ.htm");
  EXPECT_EQ(FitColumns("dir/ページ.htm", 12), "...ージ.htm");  // 11 columns: the ペ would not fit
  // Three dots, ジ and .htm make 9 columns; the ー before it would make 11.
  EXPECT_EQ(FitColumns("dir/ページ.htm", 10), "...ジ.htm");
  EXPECT_EQ(DisplayColumns("\xff\xfe/x.htm"), 8);  // a byte that is no UTF-8 takes one
}

// The command line as typed: the GNU forms of every option.
TEST(CommandLine, AcceptsTheUsualGnuForms) {
  struct Case {
    std::vector<std::string> args;
    int jobs;  // 0: as many as cores, for more than one file
    bool quiet;
    std::optional<std::string> output;
    std::vector<std::string> files;
  };
  // Short options may be run together, the last one taking its value from the next word: -qj 3.
  // Long ones may be shortened while they stay unique, as --qui is. A lone - is a file name, and
  // after -- even -q is one.
  const std::vector<Case> cases = {
      {{"-j4", "a"}, 4, false, {}, {"a"}},
      {{"--jobs", "4", "a"}, 4, false, {}, {"a"}},
      {{"--jobs=4", "a"}, 4, false, {}, {"a"}},
      {{"a", "-q"}, 0, true, {}, {"a"}},
      {{"-qj", "3", "a"}, 3, true, {}, {"a"}},
      {{"--output", "o.htm", "a"}, 0, false, "o.htm", {"a"}},
      {{"-oo.htm", "a"}, 0, false, "o.htm", {"a"}},
      {{"--output=o.htm", "--qui", "a"}, 0, true, "o.htm", {"a"}},
      {{"-", "--", "-q"}, 0, false, {}, {"-", "-q"}},
  };
  for (const Case& c : cases) {
    // A new object for each case, so no setting from the case before can make this one pass.
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, cl, error)) << c.args[0] << ": " << error;
    EXPECT_EQ(cl.jobs, c.jobs) << c.args[0];
    EXPECT_EQ(cl.quiet, c.quiet) << c.args[0];
    EXPECT_EQ(cl.output, c.output) << c.args[0];
    EXPECT_EQ(cl.files, c.files) << c.args[0];
  }
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"-O1,2", "a"}, cl, error));
  // Entries are indexed from 0 to 9: the list 1,2 sets entries 1 and 2 to 1. Entry 6 is 2 although
  // the list does not name it.
  EXPECT_EQ(cl.options, (Options{0, 1, 1, 0, 0, 0, 2, 0, 0, 0}));
  ASSERT_TRUE(ParseCommandLine({"--recur", "--backup", "--include=*.asp", "--include", "x/**", "a"}, cl, error));
  EXPECT_TRUE(cl.recursive);
  // The value of --backup must be joined with an equals sign. Bare, it means .orig and leaves the
  // next word alone, whereas --include also takes its value from the next word.
  EXPECT_EQ(cl.backup, ".orig");
  EXPECT_EQ(cl.includes, (std::vector<std::string>{"*.asp", "x/**"}));
  ASSERT_TRUE(ParseCommandLine({"--backup=.bak", "-nv", "a"}, cl, error));
  EXPECT_EQ(cl.backup, ".bak");
  EXPECT_TRUE(cl.dry_run && cl.verbose);
  // Asking for help is accepted without any file name.
  ASSERT_TRUE(ParseCommandLine({"-h"}, cl, error));
  EXPECT_TRUE(cl.help);
  ASSERT_TRUE(ParseCommandLine({"-O", "6", "a"}, cl, error));
  // 6 alone runs no rewrite, which earns a note but is no error.
  EXPECT_EQ(cl.notes.size(), 1u);
  ASSERT_TRUE(ParseCommandLine({"-O", "5,6", "a"}, cl, error));
  // The same object held a note after the parse before, so parsing must clear what an earlier call
  // left there.
  EXPECT_TRUE(cl.notes.empty());
  // Covers unknown, ambiguous, empty, clashing, unwanted and lacking values. --o=x fits three
  // options, and the message must name all of them.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"-x", "a"}, "不明なオプションです: -x"},
      {{"--bogus", "a"}, "不明なオプションです: --bogus"},
      {{"--o=x", "a"}, "あいまいなオプションです: --o（--options, --output, --output-dir）"},
      {{"--output-dir", "", "a"}, "オプションの値が空です"},
      {{"-r", "-o", "x", "a"}, "--output は --recursive と一緒には使えません（--output-dir を使ってください）"},
      {{"--quiet=1", "a"}, "--quiet には値をつけられません"},
      {{"a", "-j"}, "-j には値が必要です"},
      {{"a", "--output"}, "--output には値が必要です"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_FALSE(ParseCommandLine(args, cl, error)) << args[0];
    EXPECT_EQ(error, message);
  }
}

TEST(CommandLine, HelpFitsEightyColumns) {
  std::istringstream help(HelpText());
  // Counts columns, not bytes or characters: a full-width character takes two, so a line holds at
  // most 40 of them.
  for (std::string line; std::getline(help, line);) EXPECT_LE(DisplayColumns(line), 80) << line;
}

struct PtyRun {
  // Stays -1 if the fork fails or the child does not exit normally.
  int status = -1;
  std::string out;
};

// Runs the zempral binary with standard error and output on a
// pseudo-terminal of `columns` columns, in `dir`, with the bar drawn from
// the start of every run.
PtyRun RunOnPty(const fs::path& dir, const std::vector<std::string>& args, int columns) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = 24;
  int master = -1;
  // The child gets the pseudo-terminal as its standard input, output and error, already at the
  // wanted width. The parent reads all of it from master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // process. 126 means the folder could not be entered and 127 that the binary could not be
    // started.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("ZEMPRAL_BAR_DELAY_MS", "0", 1);
    std::vector<char*> argv;
    std::string binary = ZEMPRAL_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    // The pointers go into the strings of copy, so copy must not grow after this and has to live
    // until execv. The arguments need a writable char*, which the const args cannot give.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  PtyRun run;
  if (pid < 0) return run;
  char buf[65536];
  // Everything is read before waitpid. Waiting first could hang for good: once the terminal's
  // buffer is full the child blocks on writing and does not exit.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed its side
    run.out.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(Terminal, EveryOptionSucceedsWithTheBarDrawn) {
  const fs::path sample = fs::path(ZEMPRAL_SOURCE_DIR) / "samples" / "legacy-page.htm";
  const std::string page = test::ReadFileBytes(sample);
  ASSERT_FALSE(page.empty());
  std::string t = (fs::temp_directory_path() / "zempral-pty-XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());
  std::vector<std::string> lists = {"all", "none"};
  for (int i = 0; i <= 9; ++i) lists.push_back(std::to_string(i));
  int columns = 20;
  for (const auto& list : lists) {
    SCOPED_TRACE("options " + list);
    // Both pages are written afresh for each list, because the runs rewrite them in place.
    std::ofstream(dir / "p.htm", std::ios::binary) << page;
    std::ofstream(dir / "q.htm", std::ios::binary) << page;
    // The twelve lists get the widths 43, 66 and so on up to 250, then 20 and 43.
    columns = columns >= 250 ? 20 : columns + 23;
    const PtyRun run = RunOnPty(dir, {"-O", list, "p.htm"}, columns);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("p.htm: ("), std::string::npos) << run.out;
    // The program writes a plain \n; the terminal turns it into \r\n on output.
    EXPECT_NE(run.out.find("バイト)終了\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("書き換えられません"), std::string::npos) << run.out;
    if (list != "none" && list != "6") {  // 6 alone runs no rewrite
      EXPECT_NE(run.out.find('%'), std::string::npos) << "no bar was drawn";
    }
    // The same result as without a terminal.
    ASSERT_EQ(std::system(("'" ZEMPRAL_BINARY "' -q -O " + list + " '" + (dir / "q.htm").string() + "'").c_str()), 0);
    // p.htm was rewritten with the bar and q.htm with -q and no terminal, so drawing must not
    // affect the page.
    EXPECT_EQ(test::ReadFileBytes(dir / "p.htm"), test::ReadFileBytes(dir / "q.htm"));
  }
  // Several jobs asked for, with one file.
  const PtyRun piped = RunOnPty(dir, {"-j", "4", "q.htm"}, 80);
  EXPECT_EQ(piped.status, 0) << piped.out;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Without file names zempral opens its window; a display that is named but
// cannot be opened gets the same Japanese message and status as none.
TEST(Terminal, ADisplayThatCannotBeOpenedIsLikeNone) {
  std::string t = (fs::temp_directory_path() / "zempral-display-XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());
  // With the Wayland and platform variables removed, Qt is left with DISPLAY, which names an X
  // display that must not exist on the machine running the tests.
  const std::string cmd =
      "cd '" + dir.string() +
      "' && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 XAUTHORITY=/nonexistent '" ZEMPRAL_BINARY
      "' 2> err.txt";
  const int raw = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  const std::string err = test::ReadFileBytes(dir / "err.txt");
  EXPECT_NE(err.find("ファイルを指定してください"), std::string::npos) << err;
  // Qt's own log lines begin with a category such as qt.qpa, and none of them may reach the user.
  EXPECT_EQ(err.find("qt."), std::string::npos) << err;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Runs shell text in a fresh folder holding `pages` copies of the sample
// page; returns the shell's status.
int InFolderOfPages(const fs::path& dir, int pages, const std::string& shell) {
  const std::string page = test::ReadFileBytes(fs::path(ZEMPRAL_SOURCE_DIR) / "samples" / "legacy-page.htm");
  for (int i = 0; i < pages; ++i) std::ofstream(dir / ("p" + std::to_string(i) + ".htm"), std::ios::binary) << page;
  // The folder must already exist, and the caller removes it. The shell text is joined on with &&,
  // so a failed cd does not run its first command in the wrong folder.
  const std::string cmd = "cd '" + dir.string() + "' && " + shell;
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Terminal, AClosedStandardErrorDoesNotStopTheBatch) {
  std::string t = (fs::temp_directory_path() / "zempral-pipe-XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());
  const std::string page = test::ReadFileBytes(fs::path(ZEMPRAL_SOURCE_DIR) / "samples" / "legacy-page.htm");
  // The reader of standard error goes away after the first line; the
  // shell's status is zempral's.
  const int status =
      InFolderOfPages(dir, 40, "bash -c 'set -o pipefail; \"" ZEMPRAL_BINARY "\" p*.htm 2>&1 | head -1 >/dev/null'");
  // Without pipefail this would be the status of head, which is 0 whatever happens to zempral.
  // Death by SIGPIPE would show as 141, which is 128 + 13.
  EXPECT_EQ(status, 0);
  // The last pages matter most: they are changed only if the batch went on after its messages
  // could no longer be written.
  for (int i = 0; i < 40; ++i) EXPECT_NE(test::ReadFileBytes(dir / ("p" + std::to_string(i) + ".htm")), page) << i;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(Terminal, SystemErrorTextsFollowTheLanguage) {
  // The pattern has an optional hyphen and ignores case, because systems list the locale as
  // C.UTF-8 or as C.utf8.
  if (std::system("locale -a 2>/dev/null | grep -qix 'c.utf-\\?8'") != 0) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!fs::exists("/usr/share/locale/ja/LC_MESSAGES/libc.mo"))
    GTEST_SKIP() << "the C library's Japanese texts are not installed";
  std::string t = (fs::temp_directory_path() / "zempral-lang-XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());
  // An empty LC_ALL counts as unset, so an inherited value cannot override LANG, and LANGUAGE asks
  // for Japanese messages. The folder named missing does not exist, so writing the output fails
  // with the C library's "no such file" error.
  const int status = InFolderOfPages(
      dir, 1, "LANG=C.UTF-8 LANGUAGE=ja LC_ALL= '" ZEMPRAL_BINARY "' -o missing/x.htm p0.htm 2> err.txt");
  EXPECT_EQ(status, 1);
  const std::string err = test::ReadFileBytes(dir / "err.txt");
  EXPECT_NE(err.find("そのようなファイルやディレクトリはありません"), std::string::npos) << err;
  EXPECT_EQ(err.find("No such file"), std::string::npos) << err;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zempral
