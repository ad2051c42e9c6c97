// zempral: rewrites legacy Japanese HTML pages into shorter markup.
//
// Started with file names it is the batch tool: every named file is
// rewritten in place with the selected options (all of them by default).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#ifndef _WIN32
#include <libintl.h>
#endif
#include <sys/stat.h>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/file_io.h"
#include "app/report.h"
#include "app/site.h"
#include "cli/terminal_reporter.h"
#include "cli/verified_run.h"
#include "engine/run_driver.h"
#include "tokens/parallel.h"
#include "tokens/run_state.h"

#ifdef ZEMPRAL_HAVE_GUI
#include <unistd.h>
#endif

namespace {

using namespace zempral;

bool WriteStdout(std::string_view bytes) {
  errno = 0;
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

std::string WriteStdoutFailure() {
  const int err = errno;
  return err != 0 ? std::string("標準出力に書き込めません: ") + std::strerror(err) : "標準出力に書き込めません";
}

// The browser of the render check, when asked for (--verify); started once
// before the first page.
std::unique_ptr<verify::RenderChecker> render_check;

// One page of the batch, planned before any is rewritten.
struct Job {
  std::string shown;   // the name its lines are shown behind
  std::string input;   // the file to read, "-" for standard input
  std::string output;  // "" in place, "-" standard output, else a file
  std::string error;   // the line saying why its argument names no page
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pages the arguments name, in argument order; a folder argument with
// --recursive gives the pages under it.
std::vector<Job> PlanJobs(const CommandLine& cl) {
  std::vector<Job> jobs;
  const SiteChoice choice{cl.includes, cl.excludes};
  const std::string mirror = cl.output_dir.value_or("");
  for (const auto& arg : cl.files) {
    if (arg == "-") {
      jobs.push_back({"(標準入力)", "-", cl.output.value_or("-"), ""});
      continue;
    }
    if (cl.recursive && IsFolder(arg)) {
      std::vector<std::string> errors;
      for (const auto& page : WalkSite(arg, choice, errors, mirror)) {
        jobs.push_back({page.path, page.path, cl.output_dir ? MirrorPath(mirror, page) : "", ""});
      }
      for (const auto& e : errors) jobs.push_back({arg, "", "", e});
      continue;
    }
    const auto path = MatchArgument(arg);
    if (!path) {
      jobs.push_back({arg, "", "", NoMatchMessage(arg)});
      continue;
    }
    std::string output = cl.output.value_or("");
    if (cl.output_dir) output = MirrorPath(mirror, {*path, ""});
    jobs.push_back({*path, *path, output, ""});
  }
  return jobs;
}

// Reads the page a job names (standard input or a file); a failure's
// message names it.
bool ReadJobInput(const Job& job, const RunState& state, std::string& input, std::string& error) {
  if (job.input == "-") return ReadAll(0, job.shown, input, error, state.Threads);
  return ReadWholeFile(job.input, input, error, state.Threads);
}

// How a rewrite in place reaches the disk: at once, or in a group with
// others (then `committed` says how it ended and `deferred` is set).
struct Commit {
  // The folders of the batch, each opened once.
  OpenFolders* open_folders = nullptr;
  GroupedCommits* group = nullptr;
  std::function<void(const std::string& error)> committed;
  bool deferred = false;
};

// One job: returns false when it failed, with its lines in the reporter.
bool RunJob(RunState& state, TerminalReporter& reporter, const CommandLine& cl, const Job& job, FolderFlushes& folders,
            PageReport& page, Commit& commit) {
  page = PageReport{};
  page.path = job.shown;
  page.output = job.output;
  reporter.SetFile(DisplayPath(job.shown));
  const auto fail = [&](const std::string& text, bool names_the_file) {
    page.error = names_the_file ? text : DisplayPath(job.shown) + ": " + text;
    reporter.ErrorLine(page.error);
    return false;
  };
  if (!job.error.empty()) return fail(job.error, true);
  std::string error;
  const bool to_file = job.output != "-" && !(job.input == "-" && job.output.empty());
  const bool in_place = job.input != "-" && job.output.empty();
  if (to_file && !cl.dry_run && !in_place) {
    // A mirror tree's folders are made as they are needed.
    const size_t slash = job.output.rfind('/');
    std::error_code ec;
    if (cl.output_dir && slash != std::string::npos && slash > 0) {
      const std::string folder = job.output.substr(0, slash);
      // A folder already opened for an earlier result is there.
      if (commit.open_folders == nullptr || !commit.open_folders->Opens(folder)) {
        std::filesystem::create_directories(folder, ec);
      }
    }
    if (ec) return fail(DisplayPath(job.output) + ": フォルダを作れません: " + ec.message(), true);
  }
  if (in_place && cl.backup && !cl.dry_run && !MakeBackup(job.input, *cl.backup, cl.force, error)) {
    return fail(error, true);
  }
  if (to_file && !cl.dry_run && job.input != "-" && !render_check) {
    // The result is encoded while it is written, never held whole.
    WriteOptions how;
    how.folders = &folders;
    how.open_folders = commit.open_folders;
    how.keep_time = cl.keep_time;
    how.unchanged = &page.unchanged;
    how.group = commit.group;
    how.committed = commit.committed;
    how.deferred = &commit.deferred;
    if (!RewriteFile(state, job.input, in_place ? job.input : job.output, error, how)) return fail(error, true);
  } else {
    std::string input;
    if (!ReadJobInput(job, state, input, error)) return fail(error, true);
    if (!render_check) {
      if (cl.dry_run) {
        const std::string original = input;
        std::string result;
        if (!TryRewrite(state, std::move(input), result, job.shown, error)) return fail(error, true);
        page.unchanged = result == original;
      } else if (!RewriteReadPage(state, std::move(input), job.shown, job.output.empty() ? "-" : job.output, error)) {
        // The result is encoded while it is written; standard input stays as
        // it was, so its result is written like any other written elsewhere.
        return fail(error, true);
      }
    } else {
      // The render check needs the page's bytes after the rewrite.
      const std::string original = input;
      std::string result;
      if (!TryRewrite(state, std::move(input), result, job.shown, error)) return fail(error, true);
      // Standard input is rendered from a private folder.
      const std::string path = job.input == "-" ? std::string() : job.input;
      auto checked = CheckResult(*render_check, cl, path, original, std::move(result), in_place, page);
      result = std::move(checked.bytes);
      if (!cl.dry_run && checked.write) {
        if (job.output == "-") {
          if (!WriteStdout(result)) return fail(WriteStdoutFailure(), false);
        } else if (!WriteFileAtomically(in_place ? job.input : job.output, result, error, in_place)) {
          // Standard input stays as it was, so its result is written like
          // any other written elsewhere.
          return fail(error, true);
        }
      }
    }
  }
  page.ok = true;
  page.before = state.InputLength;
  page.figures = reporter.Figures();
  if (!render_check) {
    page.after = !page.figures.empty() && page.figures.back().first == -2 ? page.figures.back().second : page.before;
  }
  page.messages = reporter.Messages();
  return true;
}

// One job, with the run's final status shown only once its result is in
// place (and not at all when it failed).
bool RunJobAndSay(RunState& state, TerminalReporter& reporter, const CommandLine& cl, const Job& job,
                  FolderFlushes& folders, PageReport& page, Commit& commit) {
  // What the job throws (running out of memory outside the rewrite itself)
  // is its failure.
  std::string error;
  const bool ok = Guarded(job.shown, error, [&] { return RunJob(state, reporter, cl, job, folders, page, commit); });
  if (!ok && !error.empty()) {
    page.error = error;
    reporter.ErrorLine(error);
  }
  if (ok) {
    reporter.ShowFinal();
    if (render_check && !cl.quiet) reporter.Print(VerdictLine(page, cl) + "\n");
  } else {
    reporter.DropFinal();
  }
  return ok;
}

// How the batch speaks: every status text (one page, or --verbose), or one
// summary line a page and a total line.
bool SummaryMode(const CommandLine& cl, const std::vector<Job>& jobs) { return jobs.size() > 1 && !cl.verbose; }

void PrepareState(RunState& state, TerminalReporter& reporter, const CommandLine& cl) {
  state.reporter = &reporter;
  state.BatchMode = true;
  state.Check1 = cl.options;
  state.EncodingChoice = cl.encoding;
  state.Extra = cl.extras;
}

// The pages one after another, with every status text as it comes.
int RunOneByOne(const CommandLine& cl, const std::vector<Job>& jobs, std::vector<PageReport>& pages) {
  TerminalReporter reporter(cl.quiet);
  RunState state;
  PrepareState(state, reporter, cl);
  // One file at a time: a large one may use the processor's other cores.
  state.Threads = ThreadsForOnePage();
  // The folders are flushed once, when every file is done.
  FolderFlushes folders;
  OpenFolders open_folders;
  int status = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Commit at_once;
    at_once.open_folders = &open_folders;
    if (!RunJobAndSay(state, reporter, cl, jobs[i], folders, pages[i], at_once)) status = 1;
  }
  return status;
}

// The order in which the workers take the pages: one of each folder in
// turn, so that workers at the same moment mostly write into different
// folders (files made and renamed in one folder wait for each other in the
// system). The lines are still printed in argument order.
std::vector<size_t> SpreadOverFolders(const std::vector<Job>& jobs) {
  std::vector<std::vector<size_t>> by_folder;
  std::unordered_map<std::string_view, size_t> folder_of;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string_view path = jobs[i].output.empty() || jobs[i].output == "-" ? jobs[i].input : jobs[i].output;
    const size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const auto [at, added] = folder_of.emplace(folder, by_folder.size());
    if (added) by_folder.emplace_back();
    by_folder[at->second].push_back(i);
  }
  std::vector<size_t> order;
  order.reserve(jobs.size());
  for (size_t round = 0; order.size() < jobs.size(); ++round) {
    for (const auto& pages : by_folder) {
      if (round < pages.size()) order.push_back(pages[round]);
    }
  }
  return order;
}

// Up to `workers` pages at once, each worker with its own run state. Each
// page's lines (or its summary line) are kept until it is done and printed
// whole, in argument order, with a bar over the pages below them when
// standard error is a terminal.
class ParallelPages {
 public:
  ParallelPages(const CommandLine& cl, const std::vector<Job>& jobs, std::vector<PageReport>& pages, size_t workers)
      : cl_(cl),
        jobs_(jobs),
        pages_(pages),
        workers_(workers),
        summary_(SummaryMode(cl, jobs)),
        slots_(jobs.size()),
        order_(SpreadOverFolders(jobs)) {}

  int Run() {
    // As many workers as there are threads for; with none, the pages are
    // done here first.
    TasksAside pool(workers_, [this](size_t) { Work(); });
    if (pool.Started() == 0) Work();
    TerminalReporter bar(cl_.quiet);
    bar.SetFile("");
    const int status = PrintInOrder(bar);
    pool.Finish();
    if (summary_ && !cl_.quiet) bar.Print(TotalLine(pages_, cl_.dry_run) + "\n");
    return status;
  }

 private:
  // A page is done when its run is, and, for a rewrite in place that went
  // to a group, when the group has put it in place.
  struct Slot {
    bool ran = false, waits = false, committed = false;
    std::string text, commit_error;
    // Once done: the page's lines and whether it went well.
    bool done = false, ok = false;
    std::string lines;
  };

  // With the lock held, once the slot is complete.
  void Settle(size_t i) {
    Slot& slot = slots_[i];
    if (!slot.ran || (slot.waits && !slot.committed)) return;
    if (!slot.commit_error.empty()) {
      pages_[i].ok = false;
      pages_[i].error = slot.commit_error;
      slot.text += slot.commit_error + "\n";
      slot.ok = false;
    } else if (summary_ && pages_[i].ok && !cl_.quiet) {
      slot.text += SummaryLine(pages_[i], cl_.dry_run) + "\n";
    }
    slot.lines = std::move(slot.text);
    slot.done = true;
    finished_.notify_all();
  }

  // One worker: takes the next page until none is left.
  void Work() {
    TerminalReporter reporter(cl_.quiet, /*buffered=*/true);
    reporter.ShowStatuses(!summary_);
    RunState state;
    PrepareState(state, reporter, cl_);
    // A single worker may give a large page the processor's other cores.
    if (workers_ == 1) state.Threads = ThreadsForOnePage();
    for (size_t k; (k = next_.fetch_add(1)) < jobs_.size();) {
      const size_t i = order_[k];
      Commit commit;
      commit.open_folders = &open_folders_;
      if (summary_) {
        commit.group = &group_;
        commit.committed = [this, i](const std::string& error) {
          std::lock_guard<std::mutex> lock(mutex_);
          slots_[i].committed = true;
          slots_[i].commit_error = error;
          Settle(i);
        };
      }
      const bool success = RunJobAndSay(state, reporter, cl_, jobs_[i], folders_, pages_[i], commit);
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[i].text = reporter.TakeLines();
      slots_[i].ran = true;
      slots_[i].waits = commit.deferred;
      slots_[i].ok = success;
      Settle(i);
    }
    // The pages still waiting in the group go in place now.
    group_.CommitAll();
  }

  // Prints each page's lines once it is done, in argument order; returns
  // the exit status.
  int PrintInOrder(TerminalReporter& bar) {
    const size_t count = jobs_.size();
    if (summary_) bar.ProgressStart(static_cast<int64_t>(count));
    int status = 0;
    for (size_t i = 0; i < count; ++i) {
      std::string text;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return slots_[i].done; });
        text.swap(slots_[i].lines);
        if (!slots_[i].ok) status = 1;
      }
      bar.Print(text);
      if (summary_) bar.ProgressStep(static_cast<int64_t>(i + 1));
    }
    bar.ProgressHide();
    return status;
  }

  const CommandLine& cl_;
  const std::vector<Job>& jobs_;
  std::vector<PageReport>& pages_;
  const size_t workers_;
  const bool summary_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::atomic<size_t> next_{0};
  const std::vector<size_t> order_;
  // The folders are flushed once, when every file is done.
  FolderFlushes folders_;
  // Before the group, which uses them until it goes.
  OpenFolders open_folders_;
  // Many pages rewritten in place are flushed to disk in groups (only when
  // each prints one line, which is printed once the page is in place).
  GroupedCommits group_;
};

// The JSON report, to its file or to standard output.
bool WriteReport(const CommandLine& cl, const std::vector<PageReport>& pages) {
  const std::string json = ReportJson(pages, cl.dry_run);
  std::string error;
  if (*cl.report == "-") {
    if (WriteStdout(json)) return true;
    error = "報告: " + WriteStdoutFailure();
  } else if (WriteFileAtomically(*cl.report, json, error, false)) {
    return true;
  }
  std::fprintf(stderr, "zempral: %s\n", error.c_str());
  return false;
}

int RunBatch(const CommandLine& cl) {
  const std::vector<Job> jobs = PlanJobs(cl);
  std::vector<PageReport> pages(jobs.size());
  // Many pages are rewritten on all cores unless told otherwise.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t asked = cl.jobs > 0 ? static_cast<size_t>(cl.jobs) : jobs.size() > 1 ? cores : 1;
  const size_t workers = std::min(asked, std::max<size_t>(jobs.size(), 1));
  if (cl.verify != CommandLine::Verify::kOff) {
    std::string error;
    render_check = StartRenderCheck(cl, workers, error);
    if (!render_check) {
      std::fprintf(stderr, "zempral: %s\n", error.c_str());
      return 2;
    }
  }
  int status = 0;
  if (jobs.size() <= 1 || (!SummaryMode(cl, jobs) && workers == 1)) {
    status = RunOneByOne(cl, jobs, pages);
  } else {
    status = ParallelPages(cl, jobs, pages, workers).Run();
  }
  if (cl.report && !WriteReport(cl, pages)) status = 1;
  render_check.reset();
  return status;
}

#ifdef ZEMPRAL_HAVE_GUI
// The window is the program zempral-window, beside this one in the build
// folder and at ZEMPRAL_INSTALLED_WINDOW from it once installed; it gets the
// same arguments. Returns only when it cannot be started.
int StartWindow(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "zempral: ウィンドウのプログラムが見つかりません: %s\n", ec.message().c_str());
    return 2;
  }
  std::filesystem::path window = self.parent_path() / "zempral-window";
  if (!std::filesystem::exists(window, ec)) window = (self.parent_path() / ZEMPRAL_INSTALLED_WINDOW).lexically_normal();
  ::execv(window.c_str(), argv);
  std::fprintf(stderr, "zempral: ウィンドウのプログラム %s を起動できません: %s\n", window.c_str(),
               std::strerror(errno));
  return 2;
}
#endif

}  // namespace

#ifdef _WIN32
// Windows starts the program in main_windows.cpp, which hands over the
// arguments in UTF-8.
int ZempralMain(int argc, char** argv) {
#else
int main(int argc, char** argv) {
  // Past a file size limit a write should fail with an error we report, not
  // kill the process; and a standard error or output whose reader went away
  // (`zempral pages/* 2>&1 | head`) gives write errors, so that the batch
  // goes on instead of ending at the first line nobody reads.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  ReserveStandardDescriptors();
  RemoveTemporaryFilesOnSignals();
  // System error texts in the user's language, in UTF-8 like every line we
  // print; nothing else of the locale is taken, so the engine's character
  // handling stays the same everywhere.
  std::setlocale(LC_MESSAGES, "");
  ::bind_textdomain_codeset("libc", "UTF-8");
#endif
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

  return RunBatch(cl);
}
