// One browser process driven over its DevTools pipe: the browser reads
// NUL-terminated JSON commands on its descriptor 3 and writes answers and
// events on its descriptor 4.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zempral::verify {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The path of the program `name` as the shell would find it on PATH (a name
// with a "/" is taken as it is); nothing when there is no such executable.
std::optional<std::string> FindProgram(const std::string& name);

// Ends the process group that `leader` leads (a child of ours), reaps the
// leader, and waits a moment for the rest of the group to be gone.
void EndProcessGroup(pid_t leader);

class Browser {
 public:
  // Called on the reading thread for every event, with the session it
  // belongs to ("" for the browser's own). It may send but must not wait
  // for answers.
  using EventHandler =
      std::function<void(Browser& browser, const std::string& session, const std::string& method, const Json& params)>;

  // Starts `program` with `args` in a process group of its own (and makes
  // this process the subreaper of its descendants), with
  // `environment` ("NAME=value") and its output going to `log`. Nothing and
  // `error` when it cannot be started or does not answer by `deadline`.
  // `started` gets the process's number as soon as there is one, for an
  // interrupt that comes while the browser starts.
  static std::unique_ptr<Browser> Launch(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment, const std::filesystem::path& log,
                                         Clock::time_point deadline, EventHandler on_event, std::atomic<pid_t>& started,
                                         std::string& error);
  // Asks the browser to close, and ends its whole process group if it has
  // not closed within a moment.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Sends a command and waits for its answer. False, with `error`, when the
  // browser answers with an error, the deadline passes or the browser is gone.
  bool Call(const std::string& method, const Json& params, const std::string& session, Clock::time_point deadline,
            Json& result, std::string& error);
  // Sends a command whose answer nobody waits for.
  void Send(const std::string& method, const Json& params, const std::string& session = {});
  // The pipe has closed: the browser has exited or crashed.
  bool Gone() const;
  pid_t Pid() const { return pid_; }

 private:
  Browser(pid_t pid, int to_browser, int from_browser, EventHandler on_event);
  struct Pending {
    bool done = false;
    bool failed = false;
    Json result;
    std::string error;
  };
  int64_t Write(const std::string& method, const Json& params, const std::string& session,
                std::shared_ptr<Pending> pending);
  void ReadLoop();
  void Dispatch(const char* begin, const char* end);

  pid_t pid_;
  int to_browser_;
  int from_browser_;
  EventHandler on_event_;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  int64_t next_id_ = 1;
  bool gone_ = false;
  std::thread reader_;
};

}  // namespace zempral::verify
