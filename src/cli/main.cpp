// zempral: rewrites legacy Japanese HTML pages into shorter markup.
//
// Started with file names it is the batch tool: every named file is
// rewritten in place with the selected options (all of them by default).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libintl.h>
#include <sys/stat.h>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/file_io.h"
#include "app/run_driver.h"
#include "cli/terminal_reporter.h"
#include "tokens/parallel.h"
#include "tokens/run_state.h"

#ifdef ZEMPRAL_HAVE_GUI
#include <filesystem>

#include <unistd.h>
#endif

namespace {

using namespace zempral;

bool ReadStdin(std::string& out) {
  out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  return !std::cin.bad();
}

bool WriteStdout(std::string_view bytes) {
  errno = 0;
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

std::string WriteStdoutFailure() {
  const int err = errno;
  return err != 0 ? std::string("標準出力に書き込めません: ") + std::strerror(err) : "標準出力に書き込めません";
}

// Why a plain argument names no file we rewrite.
std::string NoMatchReason(const std::string& arg) {
  struct stat st {};
  if (!arg.empty() && arg.find_first_of("*?") == std::string::npos && ::stat(arg.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? "フォルダです（ファイルではありません）" : "通常のファイルではありません";
  }
  return "一致するファイルがありません";
}

// One argument of the batch: returns false when it failed.
bool RunArgument(RunState& state, TerminalReporter& reporter, const CommandLine& cl, const std::string& arg,
                 FolderFlushes& folders) {
  std::string error;
  if (arg == "-") {
    reporter.SetFile("(標準入力)");
    std::string input;
    if (!ReadStdin(input)) {
      reporter.Error("標準入力を読めません");
      return false;
    }
    std::string result;
    if (!TryRewrite(state, std::move(input), result, "(標準入力)", error)) {
      reporter.ErrorLine(error);
      return false;
    }
    if (cl.output && *cl.output != "-") {
      // Standard input stays as it was, so the result is written like any
      // other written elsewhere.
      if (!WriteFileAtomically(*cl.output, result, error, false)) {
        reporter.ErrorLine(error);
        return false;
      }
      return true;
    }
    if (!WriteStdout(result)) {
      reporter.Error(WriteStdoutFailure());
      return false;
    }
    return true;
  }
  const auto path = MatchArgument(arg);
  reporter.SetFile(arg);
  if (!path) {
    reporter.Error(NoMatchReason(arg));
    return false;
  }
  reporter.SetFile(*path);
  if (cl.output && *cl.output == "-") {
    std::string input;
    if (!ReadWholeFile(*path, input, error, state.Threads)) {
      reporter.ErrorLine(error);
      return false;
    }
    std::string result;
    if (!TryRewrite(state, std::move(input), result, *path, error)) {
      reporter.ErrorLine(error);
      return false;
    }
    if (!WriteStdout(result)) {
      reporter.Error(WriteStdoutFailure());
      return false;
    }
    return true;
  }
  if (!RewriteFile(state, *path, cl.output ? *cl.output : *path, error, &folders)) {
    reporter.ErrorLine(error);
    return false;
  }
  return true;
}

// One argument, with the run's final status shown only once its result is
// in place (and not at all when it failed).
bool RunArgumentAndSay(RunState& state, TerminalReporter& reporter, const CommandLine& cl, const std::string& arg,
                       FolderFlushes& folders) {
  const bool ok = RunArgument(state, reporter, cl, arg, folders);
  if (ok) {
    reporter.ShowFinal();
  } else {
    reporter.DropFinal();
  }
  return ok;
}

int RunOneByOne(const CommandLine& cl) {
  TerminalReporter reporter(cl.quiet);
  RunState state;
  state.reporter = &reporter;
  state.BatchMode = true;
  state.Check1 = cl.options;
  state.EncodingChoice = cl.encoding;
  // One file at a time: a large one may use the processor's other cores.
  state.Threads = ThreadsForOnePage();
  // The folders are flushed once, when every file is done.
  FolderFlushes folders;
  int status = 0;
  for (const auto& arg : cl.files) {
    if (!RunArgumentAndSay(state, reporter, cl, arg, folders)) status = 1;
  }
  return status;
}

// Up to cl.jobs files at once, each with its own run state. Each file's
// lines are kept until it is done and printed whole, in argument order.
int RunInParallel(const CommandLine& cl) {
  const TerminalOutput err = TerminalOutput::StandardError();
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
    state.EncodingChoice = cl.encoding;
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const bool success = RunArgumentAndSay(state, reporter, cl, cl.files[i], folders);
      std::lock_guard<std::mutex> lock(mutex);
      lines[i] = reporter.TakeLines();
      ok[i] = success;
      done[i] = 1;
      finished.notify_one();
    }
  };
  const size_t threads = std::min<size_t>(static_cast<size_t>(cl.jobs), count);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  int status = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return done[i] != 0; });
      text.swap(lines[i]);
      if (!ok[i]) status = 1;
    }
    err.write(text);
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
  // kill the process; and a standard error or output whose reader went away
  // (`zempral pages/* 2>&1 | head`) gives write errors, so that the batch
  // goes on instead of ending at the first line nobody reads.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // System error texts in the user's language, in UTF-8 like every line we
  // print; nothing else of the locale is taken, so the engine's character
  // handling stays the same everywhere.
  std::setlocale(LC_MESSAGES, "");
  ::bind_textdomain_codeset("libc", "UTF-8");
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (!ParseCommandLine(args, cl, error)) {
    std::fprintf(stderr, "zempral: %s\n詳しくは zempral --help\n", error.c_str());
    return 2;
  }
  for (const auto& note : cl.notes) std::fprintf(stderr, "zempral: %s\n", note.c_str());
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
