// zempral: rewrites legacy Japanese HTML pages into shorter markup.
//
// Started with file names it is the batch tool: every named file is
// rewritten in place with the selected options (all of them by default).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


#include "app/batch.h"
#include "app/command_line.h"
#include "app/file_io.h"
#include "app/run_driver.h"
#include "cli/terminal_reporter.h"
#include "tokens/parallel.h"
#include "tokens/run_state.h"

#ifdef ZEMPRAL_HAVE_GUI
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>
#endif

namespace {

using namespace zempral;

// One argument of the batch: returns false when it failed.
bool RunArgument(RunState& state, TerminalReporter& reporter, const CommandLine& cl, const std::string& arg,
                 FolderFlushes& folders) {
  std::string error;
  if (arg == "-") {
    reporter.SetFile("(標準入力)");
    std::string input;
    if (!ReadAll(0, "(標準入力)", input, error, state.Threads)) {
      reporter.Error(error);
      return false;
    }
    if (!RewriteReadPage(state, std::move(input), "(標準入力)", cl.output ? *cl.output : "-", error)) {
      reporter.Error(error);
      return false;
    }
    return true;
  }
  const auto path = MatchArgument(arg);
  reporter.SetFile(DisplayPath(arg));
  if (!path) {
    reporter.Error(NoMatchMessage(arg));
    return false;
  }
  reporter.SetFile(DisplayPath(*path));
  if (cl.output && *cl.output == "-") {
    std::string input;
    if (!ReadWholeFile(*path, input, error, state.Threads)) {
      reporter.Error(error);
      return false;
    }
    if (!RewriteReadPage(state, std::move(input), *path, "-", error)) {
      reporter.Error(error);
      return false;
    }
    return true;
  }
  WriteOptions how;
  how.folders = &folders;
  how.keep_time = cl.keep_time;
  if (!RewriteFile(state, *path, cl.output ? *cl.output : *path, error, how)) {
    reporter.Error(error);
    return false;
  }
  return true;
}

// RunArgument, with what it throws (running out of memory outside the
// rewrite itself) reported as that argument's failure.
bool RunGuarded(RunState& state, TerminalReporter& reporter, const CommandLine& cl, const std::string& arg,
                FolderFlushes& folders) {
  std::string error;
  if (Guarded(arg == "-" ? "(標準入力)" : arg, error, [&] { return RunArgument(state, reporter, cl, arg, folders); })) {
    return true;
  }
  if (!error.empty()) reporter.Error(error);
  return false;
}

int RunOneByOne(const CommandLine& cl) {
  TerminalReporter reporter(cl.quiet);
  RunState state;
  state.reporter = &reporter;
  state.BatchMode = true;
  state.Check1 = cl.options;
  // One file at a time: a large one may use the processor's other cores.
  state.Threads = ThreadsForOnePage();
  // The folders are flushed once, when every file is done.
  FolderFlushes folders;
  int status = 0;
  for (const auto& arg : cl.files) {
    if (!RunGuarded(state, reporter, cl, arg, folders)) status = 1;
  }
  return status;
}

// Up to cl.jobs files at once, each with its own run state. Each file's
// lines are kept until it is done and printed whole, in argument order.
int RunInParallel(const CommandLine& cl) {
  const size_t count = cl.files.size();
  std::vector<std::string> lines(count);
  std::vector<char> done(count, 0), ok(count, 0);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  // The folders are flushed once, when every file is done.
  FolderFlushes folders;
  auto worker = [&] {
    TerminalReporter reporter(cl.quiet, /*buffered=*/true);
    RunState state;
    state.reporter = &reporter;
    state.BatchMode = true;
    state.Check1 = cl.options;
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const bool success = RunGuarded(state, reporter, cl, cl.files[i], folders);
      std::lock_guard<std::mutex> lock(mutex);
      lines[i] = reporter.TakeLines();
      ok[i] = success;
      done[i] = 1;
      finished.notify_one();
    }
  };
  const size_t threads = std::min<size_t>(static_cast<size_t>(cl.jobs), count);
  std::vector<std::thread> pool;
  // As many as can be started; with none, the files are done here first.
  if (StartThreads(pool, threads, worker) == 0) worker();
  int status = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return done[i] != 0; });
      text.swap(lines[i]);
      if (!ok[i]) status = 1;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  for (auto& t : pool) t.join();
  return status;
}

#ifdef ZEMPRAL_HAVE_GUI
// The window is the program zempral-window beside this one; it gets the
// same arguments. Returns only when it cannot be started.
int StartWindow(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "zempral: ウィンドウのプログラムが見つかりません: %s\n", ec.message().c_str());
    return 2;
  }
  const std::filesystem::path window = self.parent_path() / "zempral-window";
  ::execv(window.c_str(), argv);
  std::fprintf(stderr, "zempral: ウィンドウのプログラム %s を起動できません: %s\n", window.c_str(), std::strerror(errno));
  return 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write should fail with an error we report, not
  // kill the process.
  std::signal(SIGXFSZ, SIG_IGN);
  ReserveStandardDescriptors();
  RemoveTemporaryFilesOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (!ParseCommandLine(args, cl, error)) {
    std::fprintf(stderr, "zempral: %s\n詳しくは zempral --help\n", error.c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::puts("zempral " ZEMPRAL_VERSION);
    return 0;
  }
  if (cl.files.empty()) {
#ifdef ZEMPRAL_HAVE_GUI
    // No file names: the window.
    return StartWindow(argv);
#endif
    std::fprintf(stderr, "zempral: ファイルを指定してください\n詳しくは zempral --help\n");
    return 2;
  }

  return cl.jobs > 1 && cl.files.size() > 1 ? RunInParallel(cl) : RunOneByOne(cl);
}
