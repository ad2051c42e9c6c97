#include "verify/browser.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace zempral::verify {

namespace {

bool IsExecutable(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Writes all of `bytes`; false when the pipe is closed. A closed pipe must
// not end this process, so SIGPIPE is held back on this thread for the
// write and a pending one is taken off again.
bool WriteAll(int fd, const std::string& bytes) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!ok && errno == EPIPE) {
    const timespec zero{};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = colon == start ? "." : dirs.substr(start, colon - start);
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

std::unique_ptr<Browser> Browser::Launch(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment, const std::filesystem::path& log,
                                         Clock::time_point deadline, EventHandler on_event, std::atomic<pid_t>& started,
                                         std::string& error) {
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(from, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(to[0]);
    ::close(to[1]);
    return nullptr;
  }
  // The browser's own children are reparented to us when it dies, so that
  // ending its group can wait for every one of them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a copy of a threaded process are made.
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = environment;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // Out of the way of 0-4 first, then into place.
    const int in = ::fcntl(to[0], F_DUPFD, 10);
    const int out = ::fcntl(from[1], F_DUPFD, 10);
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int null_high = null_fd >= 0 ? ::fcntl(null_fd, F_DUPFD, 10) : -1;
    const int log_high = log_fd >= 0 ? ::fcntl(log_fd, F_DUPFD, 10) : null_high;
    if (in < 0 || out < 0 || null_high < 0) ::_exit(127);
    ::dup2(null_high, 0);
    ::dup2(log_high, 1);
    ::dup2(log_high, 2);
    ::dup2(in, 3);
    ::dup2(out, 4);
    ::close_range(5, ~0U, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(to[0]);
  ::close(from[1]);
  if (log_fd >= 0) ::close(log_fd);
  if (pid < 0) {
    ::close(to[1]);
    ::close(from[0]);
    error = std::strerror(fork_errno);
    return nullptr;
  }
  // The group is set from both sides, so that it is in place whichever runs first.
  ::setpgid(pid, pid);
  started = pid;
  std::unique_ptr<Browser> browser(new Browser(pid, to[1], from[0], std::move(on_event)));
  Json version;
  if (!browser->Call("Browser.getVersion", Json::object(), {}, deadline, version, error)) return nullptr;
  return browser;
}

Browser::Browser(pid_t pid, int to_browser, int from_browser, EventHandler on_event)
    : pid_(pid), to_browser_(to_browser), from_browser_(from_browser), on_event_(std::move(on_event)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

Browser::~Browser() {
  if (!Gone()) Send("Browser.close", Json::object());
  // A moment for the browser to close by itself; then its whole group ends.
  const auto until = Clock::now() + std::chrono::seconds(3);
  siginfo_t info{};
  while (Clock::now() < until) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
    ::usleep(10000);
  }
  EndProcessGroup(pid_);
  ::close(to_browser_);
  reader_.join();
  ::close(from_browser_);
}

void EndProcessGroup(pid_t leader) {
  // The leader is not reaped before its group is killed, so that its
  // number cannot have gone to another process meanwhile. The others come
  // to us as their parents die (we are their subreaper) and are reaped here
  // too, until none is left.
  ::kill(-leader, SIGKILL);
  int status = 0;
  while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
  }
  for (int i = 0; i < 400 && ::kill(-leader, 0) == 0; ++i) {
    if (::waitpid(-leader, &status, WNOHANG) <= 0) ::usleep(2000);
  }
}

bool Browser::Gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gone_;
}

int64_t Browser::Write(const std::string& method, const Json& params, const std::string& session,
                       std::shared_ptr<Pending> pending) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return -1;
    id = next_id_++;
    if (pending) pending_[id] = std::move(pending);
  }
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\0');
  bool ok;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    ok = WriteAll(to_browser_, text);
  }
  if (!ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    answered_.notify_all();
    return -1;
  }
  return id;
}

void Browser::Send(const std::string& method, const Json& params, const std::string& session) {
  Write(method, params, session, nullptr);
}

bool Browser::Call(const std::string& method, const Json& params, const std::string& session,
                   Clock::time_point deadline, Json& result, std::string& error) {
  auto pending = std::make_shared<Pending>();
  const int64_t id = Write(method, params, session, pending);
  std::unique_lock<std::mutex> lock(mutex_);
  if (id >= 0) answered_.wait_until(lock, deadline, [&] { return pending->done || gone_; });
  if (id >= 0) pending_.erase(id);
  if (pending->done && !pending->failed) {
    result = std::move(pending->result);
    return true;
  }
  if (pending->done) {
    error = method + ": " + pending->error;
  } else if (gone_) {
    error = "ブラウザが終了しました";
  } else {
    error = "時間切れです（" + method + "）";
  }
  return false;
}

void Browser::ReadLoop() {
  // Messages are cut at their NULs; `start` is where the next one begins and
  // `scanned` how far the buffer has been searched for its end, so that a
  // long message that arrives in many reads is searched only once.
  std::string buffer;
  size_t start = 0, scanned = 0;
  std::vector<char> chunk(1 << 20);
  while (true) {
    const ssize_t n = ::read(from_browser_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    while (true) {
      const void* nul = std::memchr(buffer.data() + scanned, '\0', buffer.size() - scanned);
      if (nul == nullptr) {
        scanned = buffer.size();
        break;
      }
      const char* end = static_cast<const char*>(nul);
      Dispatch(buffer.data() + start, end);
      start = scanned = static_cast<size_t>(end - buffer.data()) + 1;
    }
    if (start == buffer.size()) {
      buffer.clear();
      start = scanned = 0;
    } else if (start > buffer.size() / 2) {
      buffer.erase(0, start);
      scanned -= start;
      start = 0;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = true;
  answered_.notify_all();
}

void Browser::Dispatch(const char* begin, const char* end) {
  Json message = Json::parse(begin, end, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  const auto id = message.find("id");
  if (id != message.end() && id->is_number_integer()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pending_.find(id->get<int64_t>());
    if (it == pending_.end()) return;
    Pending& p = *it->second;
    p.done = true;
    if (const auto e = message.find("error"); e != message.end()) {
      p.failed = true;
      const auto text = e->is_object() ? e->find("message") : e->end();
      p.error = text != e->end() && text->is_string() ? text->get<std::string>() : std::string("error");
    } else if (const auto r = message.find("result"); r != message.end()) {
      p.result = std::move(*r);
    }
    answered_.notify_all();
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  const auto session_field = message.find("sessionId");
  const std::string session =
      session_field != message.end() && session_field->is_string() ? session_field->get<std::string>() : std::string();
  static const Json kNoParams = Json::object();
  const auto params = message.find("params");
  on_event_(*this, session, method->get<std::string>(), params != message.end() ? *params : kNoParams);
}

}  // namespace zempral::verify
