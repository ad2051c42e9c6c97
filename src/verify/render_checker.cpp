#include "verify/render_checker.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "verify/base64.h"
#include "verify/browser.h"
#include "verify/png_pixels.h"

namespace zempral::verify {

namespace fs = std::filesystem;

namespace {

constexpr int kViewportHeight = 768;
// Virtual time a page gets to load and run its timers; the clock only moves
// while no file is being fetched, so a rendering never depends on how fast
// the machine is.
constexpr int kVirtualTimeBudgetMs = 3000;
// The moment the page's clock and Date show: 2000-01-01 00:00 UTC.
constexpr double kFixedMomentSeconds = 946684800;
constexpr auto kStartTimeout = std::chrono::seconds(60);

// Added to every document before its own scripts: the date is one fixed
// moment, marquees stand still, and pop-up windows do not open.
constexpr char kFreezeScript[] = R"JS((() => {
  const fixed = 946684800000;
  const RealDate = Date;
  function FixedDate(...args) {
    if (!new.target) return new RealDate(fixed).toString();
    return args.length ? new RealDate(...args) : new RealDate(fixed);
  }
  FixedDate.prototype = RealDate.prototype;
  FixedDate.now = () => fixed;
  FixedDate.parse = RealDate.parse;
  FixedDate.UTC = RealDate.UTC;
  Date = FixedDate;
  window.open = () => null;
  // A marquee is stopped as soon as the parser has made it, before any
  // frame could move it, and again once the document is loaded.
  const stop = () => { for (const m of document.getElementsByTagName('marquee')) m.stop(); };
  new MutationObserver(stop).observe(document, {childList: true, subtree: true});
  document.addEventListener('DOMContentLoaded', stop);
  addEventListener('load', stop);
})();)JS";

// A file URL for an absolute path: every byte but letters, digits, "-._~"
// and "/" is percent-encoded, so that "#", "?", "%" and non-ASCII names
// stay part of the path.
std::string FileUrl(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute.string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// A URL with its percent escapes decoded, for comparing the addresses the
// browser requests with ours whichever characters it escapes.
std::string Unescaped(std::string_view url) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
      out += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

std::string StringField(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What one rendering serves for the page's own address.
struct Document {
  std::string url;
  std::string key;  // the URL unescaped
  std::shared_ptr<const std::string> body_base64;
  std::string charset;  // given to the browser; "" leaves the choice to it
  std::string content_type;
};

struct Shot {
  bool ok = false;
  std::string png;
  std::string charset;
  std::string error;  // why it failed
};

// One target of the browser, in a browser context of its own, rendering
// one document at a time.
struct Slot {
  std::string context, target, session;
  int generation = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Document> document;
  bool budget_expired = false;
  bool broken = false;
};

std::vector<std::string> BrowserArguments(const RenderSettings& settings, const fs::path& profile) {
  std::vector<std::string> args = {
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      // No traffic of the browser's own, and no way out for the page: names
      // resolve to nothing, and anything not stopped by the request
      // interception goes to a proxy that is not there.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-client-side-phishing-detection",
      "--disable-domain-reliability",
      "--disable-breakpad",
      "--no-pings",
      "--metrics-recording-only",
      "--password-store=basic",
      "--host-resolver-rules=MAP * ~NOTFOUND",
      "--proxy-server=127.0.0.1:9",
      "--proxy-bypass-list=<-loopback>",
      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
      // Every frame of a page in one process, so that the interception of
      // the page's target sees all its requests; and a page that is left is
      // gone, not kept for going back, which also makes a navigation cheaper.
      "--disable-site-isolation-trials",
      "--disable-back-forward-cache",
      "--disable-features=site-per-process,IsolateOrigins,Translate,MediaRouter,OptimizationHints,"
      "BackForwardCache,RenderDocument",
      // Animated images show their first frame.
      "--blink-settings=imageAnimationPolicy=2",
      "--hide-scrollbars",
      "--mute-audio",
      "--disable-gpu",
      "--lang=ja",
      "--window-size=" + std::to_string(settings.width) + "," + std::to_string(kViewportHeight),
  };
  // The sandbox cannot run as root; any other user keeps it.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

// The environment of the browser: ours, with its home and temporary folders
// inside the private folder, so that it writes nowhere else.
std::vector<std::string> BrowserEnvironment(const fs::path& folder) {
  static const std::set<std::string> kReplaced = {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                  "XDG_DATA_HOME"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (kReplaced.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  const fs::path home = folder / "home";
  env.push_back("HOME=" + home.string());
  env.push_back("TMPDIR=" + (folder / "tmp").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  return env;
}

void RemoveFolder(const fs::path& folder) {
  // A process of the browser may still be writing for a moment after it was ended.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!fs::exists(folder, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Ending the run with Ctrl-C (or SIGTERM, SIGHUP) ends the browsers and
// removes their folders first. The signal handler only writes the signal's
// number to a pipe; a thread of its own does the rest and then lets the
// signal end the process as it would have.
class InterruptCleanup {
 public:
  static void Add(RenderChecker::Impl* impl);
  static void Remove(RenderChecker::Impl* impl);
  // Sets the folder an interrupt removes.
  static void SetFolder(RenderChecker::Impl* impl, const fs::path& folder);
  // Once a signal is ending the process, a thread that is done with the
  // browser waits here for the end: the run must end by the signal, not
  // finish as if nothing had happened while the browsers are being ended.
  static void HoldWhileEnding() {
    while (ending_.load()) ::pause();
  }

 private:
  static void Install();
  static void OnSignal(int signal);
  static void Watch(int fd);
  static inline std::mutex mutex_;
  static inline std::set<RenderChecker::Impl*> live_;
  static inline int pipe_write_ = -1;
  static inline bool installed_ = false;
  // What each of SIGINT, SIGTERM and SIGHUP did before (the file layer's
  // removal of temporary files, say): done after the browsers are ended.
  static inline struct sigaction before_[3] = {};
  static inline std::atomic<bool> ending_{false};
};

}  // namespace

class RenderChecker::Impl {
 public:
  RenderSettings settings;
  std::string program;
  fs::path folder;
  std::atomic<pid_t> pid{0};

  ~Impl();
  bool Launch(std::string& error);
  // One rendering; its time limit starts once a target is free for it.
  Shot Render(const Document& document);
  Document MakeDocument(const std::string& url, const std::string& bytes, const std::string& charset) const;
  // Ends the browser and removes the folder at once; for an interrupt.
  void EmergencyStop();

 private:
  struct Lease {
    std::shared_ptr<Browser> browser;
    std::shared_ptr<Slot> slot;
  };
  std::optional<Lease> Acquire();
  void Release(const Lease& lease, bool healthy);
  std::shared_ptr<Slot> CreateSlot(const std::shared_ptr<Browser>& browser, int generation, Clock::time_point deadline);
  void Discard(Browser& browser, const std::shared_ptr<Slot>& slot);
  void OnEvent(Browser& browser, const std::string& session, const std::string& method, const Json& params);
  std::shared_ptr<Slot> SlotOf(const std::string& session);

  std::mutex mutex_;
  std::condition_variable slot_free_;
  std::shared_ptr<Browser> browser_;
  int generation_ = 0;
  int restarts_left_ = 1;
  std::vector<std::shared_ptr<Slot>> free_slots_;
  int slots_ = 0;  // of this generation, in use or free
  // The slots by session, for the events; a lock of its own, which the
  // reading thread takes, and which is never held while a browser closes.
  std::mutex sessions_mutex_;
  std::map<std::string, std::shared_ptr<Slot>> sessions_;
};

namespace {

void InterruptCleanup::Add(RenderChecker::Impl* impl) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!installed_) Install();
  live_.insert(impl);
}

void InterruptCleanup::Remove(RenderChecker::Impl* impl) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.erase(impl);
}

void InterruptCleanup::SetFolder(RenderChecker::Impl* impl, const fs::path& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl->folder = folder;
}

void InterruptCleanup::Install() {
  installed_ = true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pipe_write_ = fds[1];
  std::thread(Watch, fds[0]).detach();
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int k = 0; k < 3; ++k) {
    const int signal = signals[k];
    struct sigaction& old = before_[k];
    ::sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. started with nohup
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

void InterruptCleanup::OnSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(pipe_write_, &number, 1);
  errno = saved;
}

void InterruptCleanup::Watch(int fd) {
  unsigned char number = 0;
  while (true) {
    const ssize_t n = ::read(fd, &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  ending_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* impl : live_) impl->EmergencyStop();
  }
  // Then what the signal did before the browser came (which ends the
  // process by it in turn), or its usual effect.
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  bool chained = false;
  for (int k = 0; k < 3; ++k) {
    const struct sigaction& old = before_[k];
    if (signals[k] != number || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler == SIG_DFL ||
        old.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(number, &old, nullptr);
    chained = true;
  }
  if (!chained) ::signal(number, SIG_DFL);
  ::kill(::getpid(), number);
}

}  // namespace

RenderChecker::Impl::~Impl() {
  InterruptCleanup::HoldWhileEnding();
  InterruptCleanup::Remove(this);
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    sessions_.clear();
  }
  free_slots_.clear();
  browser_.reset();
  RemoveFolder(folder);
}

void RenderChecker::Impl::EmergencyStop() {
  const pid_t leader = pid.load();
  if (leader > 0) EndProcessGroup(leader);
  RemoveFolder(folder);
}

bool RenderChecker::Impl::Launch(std::string& error) {
  const fs::path profile = folder / ("profile-" + std::to_string(generation_));
  std::error_code ec;
  fs::remove_all(profile, ec);
  for (const char* sub : {"home", "tmp", "input"}) fs::create_directories(folder / sub, ec);
  auto handler = [this](Browser& browser, const std::string& session, const std::string& method, const Json& params) {
    OnEvent(browser, session, method, params);
  };
  std::unique_ptr<Browser> browser =
      Browser::Launch(program, BrowserArguments(settings, profile), BrowserEnvironment(folder), folder / "browser.log",
                      Clock::now() + kStartTimeout, handler, pid, error);
  if (!browser) {
    pid = 0;
    return false;
  }
  browser->Send("Browser.setDownloadBehavior", {{"behavior", "deny"}});
  browser_ = std::move(browser);
  return true;
}

std::shared_ptr<Slot> RenderChecker::Impl::SlotOf(const std::string& session) {
  std::lock_guard<std::mutex> lock(sessions_mutex_);
  const auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : it->second;
}

void RenderChecker::Impl::OnEvent(Browser& browser, const std::string& session, const std::string& method,
                                  const Json& params) {
  if (method == "Target.detachedFromTarget") {
    if (auto slot = SlotOf(StringField(params, "sessionId"))) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->broken = true;
      slot->changed.notify_all();
    }
    return;
  }
  auto slot = SlotOf(session);
  if (!slot) return;
  if (method == "Fetch.requestPaused") {
    const std::string id = StringField(params, "requestId");
    const std::string url =
        params.is_object() && params.contains("request") ? StringField(params["request"], "url") : std::string();
    std::shared_ptr<const std::string> body;
    std::string content_type;
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (slot->document && Unescaped(url) == slot->document->key) {
        body = slot->document->body_base64;
        content_type = slot->document->content_type;
      }
    }
    if (body) {
      browser.Send("Fetch.fulfillRequest",
                   {{"requestId", id},
                    {"responseCode", 200},
                    {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", content_type}}})},
                    {"body", *body}},
                   session);
    } else if (url.rfind("file:", 0) == 0) {
      browser.Send("Fetch.continueRequest", {{"requestId", id}}, session);
    } else {
      browser.Send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
    }
  } else if (method == "Page.javascriptDialogOpening") {
    browser.Send("Page.handleJavaScriptDialog",
                 {{"accept", true}, {"promptText", StringField(params, "defaultPrompt")}}, session);
  } else if (method == "Emulation.virtualTimeBudgetExpired") {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->budget_expired = true;
    slot->changed.notify_all();
  } else if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->broken = true;
    slot->changed.notify_all();
  }
}

std::shared_ptr<Slot> RenderChecker::Impl::CreateSlot(const std::shared_ptr<Browser>& browser, int generation,
                                                      Clock::time_point deadline) {
  auto slot = std::make_shared<Slot>();
  slot->generation = generation;
  std::string error;
  Json result;
  if (!browser->Call("Target.createBrowserContext", {{"disposeOnDetach", true}}, {}, deadline, result, error)) {
    return nullptr;
  }
  slot->context = StringField(result, "browserContextId");
  if (!browser->Call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", slot->context}}, {}, deadline,
                     result, error)) {
    Discard(*browser, slot);
    return nullptr;
  }
  slot->target = StringField(result, "targetId");
  if (!browser->Call("Target.attachToTarget", {{"targetId", slot->target}, {"flatten", true}}, {}, deadline, result,
                     error)) {
    Discard(*browser, slot);
    return nullptr;
  }
  slot->session = StringField(result, "sessionId");
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    sessions_[slot->session] = slot;
  }
  const std::pair<const char*, Json> setup[] = {
      {"Page.enable", Json::object()},
      {"Inspector.enable", Json::object()},
      {"Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}},
      {"Emulation.setDeviceMetricsOverride",
       {{"width", settings.width}, {"height", kViewportHeight}, {"deviceScaleFactor", 1}, {"mobile", false}}},
      {"Emulation.setTimezoneOverride", {{"timezoneId", "Asia/Tokyo"}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", kFreezeScript}}},
      {"Animation.enable", Json::object()},
      {"Animation.setPlaybackRate", {{"playbackRate", 0}}},
      {"Emulation.setVirtualTimePolicy", {{"policy", "pause"}, {"initialVirtualTime", kFixedMomentSeconds}}},
  };
  for (const auto& [method, params] : setup) {
    if (!browser->Call(method, params, slot->session, deadline, result, error)) {
      Discard(*browser, slot);
      return nullptr;
    }
  }
  return slot;
}

void RenderChecker::Impl::Discard(Browser& browser, const std::shared_ptr<Slot>& slot) {
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    sessions_.erase(slot->session);
  }
  // Closing the context closes its target and ends a renderer that hangs.
  if (!slot->context.empty()) browser.Send("Target.disposeBrowserContext", {{"browserContextId", slot->context}});
}

std::optional<RenderChecker::Impl::Lease> RenderChecker::Impl::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!browser_ || browser_->Gone()) {
      // A browser that has crashed is started again once in a run.
      if (restarts_left_ == 0) return std::nullopt;
      --restarts_left_;
      ++generation_;
      pid = 0;
      free_slots_.clear();
      slots_ = 0;
      {
        std::lock_guard<std::mutex> sessions_lock(sessions_mutex_);
        sessions_.clear();
      }
      browser_.reset();
      std::string error;
      if (!Launch(error)) return std::nullopt;
      slot_free_.notify_all();
      continue;
    }
    if (!free_slots_.empty()) {
      auto slot = std::move(free_slots_.back());
      free_slots_.pop_back();
      return Lease{browser_, std::move(slot)};
    }
    if (slots_ < settings.targets) {
      ++slots_;
      const auto browser = browser_;
      const int generation = generation_;
      lock.unlock();
      auto slot = CreateSlot(browser, generation, Clock::now() + settings.timeout);
      lock.lock();
      if (slot) return Lease{browser, std::move(slot)};
      if (generation == generation_) --slots_;
      slot_free_.notify_one();
      return std::nullopt;
    }
    slot_free_.wait(lock);
  }
}

void RenderChecker::Impl::Release(const Lease& lease, bool healthy) {
  {
    std::lock_guard<std::mutex> lock(lease.slot->mutex);
    lease.slot->document.reset();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const bool current = lease.slot->generation == generation_;
  if (current && healthy && !lease.browser->Gone()) {
    free_slots_.push_back(lease.slot);
  } else {
    if (current) --slots_;
    Discard(*lease.browser, lease.slot);
  }
  slot_free_.notify_one();
}

Document RenderChecker::Impl::MakeDocument(const std::string& url, const std::string& bytes,
                                           const std::string& charset) const {
  Document d;
  d.url = url;
  d.key = Unescaped(url);
  d.body_base64 = std::make_shared<const std::string>(Base64Encode(bytes));
  d.charset = charset;
  d.content_type = charset.empty() ? "text/html" : "text/html; charset=" + charset;
  return d;
}

Shot RenderChecker::Impl::Render(const Document& document) {
  Shot shot;
  const auto lease = Acquire();
  if (!lease) {
    shot.error = "ブラウザを使えません";
    return shot;
  }
  const auto deadline = Clock::now() + settings.timeout;
  Slot& slot = *lease->slot;
  Browser& browser = *lease->browser;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.document = document;
    slot.budget_expired = false;
  }
  std::string error;
  Json result;
  auto call = [&](const char* method, const Json& params) {
    return browser.Call(method, params, slot.session, deadline, result, error);
  };
  bool ok = call("Emulation.setVirtualTimePolicy", {{"policy", "pause"}}) &&
            call("Page.navigate", {{"url", document.url}}) && StringField(result, "errorText").empty() &&
            call("Emulation.setVirtualTimePolicy",
                 {{"policy", "pauseIfNetworkFetchesPending"}, {"budget", kVirtualTimeBudgetMs}});
  if (ok) {
    // Waits for the page's virtual time to run out, looking now and then
    // whether the browser is still there.
    std::unique_lock<std::mutex> lock(slot.mutex);
    while (!slot.budget_expired && !slot.broken && Clock::now() < deadline && !browser.Gone()) {
      slot.changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
    ok = slot.budget_expired && !slot.broken;
    if (slot.broken) {
      error = "ページを表示するプロセスが止まりました";
    } else if (!ok) {
      error = browser.Gone() ? "ブラウザが終了しました" : "時間切れです（ページの読み込み）";
    }
  }
  if (document.charset.empty()) {
    // The encoding the browser chose, for the renderings that follow.
    ok = ok && call("Runtime.evaluate", {{"expression", "document.characterSet"}, {"returnByValue", true}});
    if (ok) shot.charset = result.contains("result") ? StringField(result["result"], "value") : std::string();
  }
  ok = ok && call("Page.getLayoutMetrics", Json::object());
  double width = settings.width, height = kViewportHeight;
  if (ok) {
    const Json& size = result.contains("cssContentSize") ? result["cssContentSize"] : result["contentSize"];
    if (size.is_object() && size.contains("width") && size["width"].is_number()) width = size["width"].get<double>();
    if (size.is_object() && size.contains("height") && size["height"].is_number()) {
      height = size["height"].get<double>();
    }
  }
  const Json clip = {{"x", 0},
                     {"y", 0},
                     {"width", std::max(1.0, std::ceil(width))},
                     {"height", std::max(1.0, std::ceil(height))},
                     {"scale", 1}};
  ok = ok && call("Page.captureScreenshot", {{"format", "png"},
                                             {"optimizeForSpeed", true},
                                             {"captureBeyondViewport", true},
                                             {"fromSurface", true},
                                             {"clip", clip}});
  if (ok) {
    auto png = Base64Decode(StringField(result, "data"));
    ok = png.has_value() && !png->empty();
    if (ok) shot.png = std::move(*png);
  }
  shot.ok = ok;
  if (!ok) shot.error = error.empty() ? "ページを表示できません" : error;
  Release(*lease, ok);
  return shot;
}

struct PageCheck::State {
  std::shared_ptr<RenderChecker::Impl> impl;
  std::string url;
  std::string original;
  bool rendered = false;  // the original's two renderings are made
  bool stable = false;    // and they are the same
  std::string reference;  // the second rendering
  std::string charset;    // the encoding the browser chose for the original
  std::string reason;     // why the last page that could not be checked could not
};

RenderChecker::RenderChecker(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
RenderChecker::~RenderChecker() = default;

std::unique_ptr<RenderChecker> RenderChecker::Start(const RenderSettings& settings, std::string& error, bool* missing) {
  if (missing != nullptr) *missing = false;
  auto impl = std::make_shared<Impl>();
  impl->settings = settings;
  impl->settings.targets = std::max(1, settings.targets);
  const auto program = FindProgram(settings.program);
  if (!program) {
    if (missing != nullptr) *missing = true;
    error = "ブラウザ " + settings.program +
            " が見つかりません。表示の確認には Debian のパッケージ chromium が必要です（apt-get install chromium）";
    return nullptr;
  }
  impl->program = *program;
  // Watched for an interrupt before the folder exists, so that it never
  // stays behind.
  InterruptCleanup::Add(impl.get());
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = ((tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp")) / "zempral-verify-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "表示の確認に使う一時フォルダを作れません: " + std::string(std::strerror(errno));
    return nullptr;
  }
  InterruptCleanup::SetFolder(impl.get(), pattern);
  std::string launch_error;
  if (!impl->Launch(launch_error)) {
    error = "ブラウザ " + impl->program + " を起動できません: " + launch_error;
    return nullptr;
  }
  return std::unique_ptr<RenderChecker>(new RenderChecker(std::move(impl)));
}

int RenderChecker::BrowserPid() const { return impl_->pid.load(); }
fs::path RenderChecker::PrivateFolder() const { return impl_->folder; }

std::unique_ptr<PageCheck> RenderChecker::Open(const fs::path& page, std::string original) {
  auto state = std::make_unique<PageCheck::State>();
  state->impl = impl_;
  std::error_code ec;
  const fs::path where =
      page.empty() ? impl_->folder / "input" / "page.html" : fs::absolute(page, ec).lexically_normal();
  state->url = FileUrl(where);
  state->original = std::move(original);
  return std::unique_ptr<PageCheck>(new PageCheck(std::move(state)));
}

PageCheck::PageCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
const std::string& PageCheck::Reason() const { return state_->reason; }
PageCheck::~PageCheck() = default;

namespace {

// Renders the documents at once, each on a thread of its own but the first.
std::vector<Shot> RenderAll(RenderChecker::Impl& impl, const std::vector<Document>& documents) {
  std::vector<Shot> shots(documents.size());
  std::vector<std::thread> threads;
  for (size_t i = 1; i < documents.size(); ++i) {
    threads.emplace_back([&, i] { shots[i] = impl.Render(documents[i]); });
  }
  if (!documents.empty()) shots[0] = impl.Render(documents[0]);
  for (auto& t : threads) t.join();
  return shots;
}

// The verdict for a candidate's rendering against the original's second
// one, taken when the original renders the same twice; why it cannot be
// checked goes to `reason`.
Verdict VerdictOf(const std::string& reference, const Shot& shot, std::string& reason) {
  if (!shot.ok) {
    reason = shot.error;
    return Verdict::kUncheckable;
  }
  switch (ComparePixels(reference, shot.png)) {
    case PixelComparison::kSame: return Verdict::kSame;
    case PixelComparison::kDifferent: return Verdict::kDifferent;
    case PixelComparison::kUnreadable: break;
  }
  reason = "画面の画像を読めません";
  return Verdict::kUncheckable;
}

}  // namespace

std::vector<Verdict> PageCheck::Compare(const std::vector<std::string>& candidates) {
  State& s = *state_;
  std::vector<Verdict> verdicts(candidates.size(), Verdict::kSame);
  // Each distinct candidate that differs from the original is rendered once.
  std::vector<size_t> rendered_index(candidates.size(), SIZE_MAX);
  std::vector<size_t> firsts;
  std::map<std::string_view, size_t> seen;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] == s.original) continue;
    const auto [it, fresh] = seen.emplace(candidates[i], firsts.size());
    if (fresh) firsts.push_back(i);
    rendered_index[i] = it->second;
  }
  if (firsts.empty()) return verdicts;
  if (s.rendered && !s.stable) {
    // s.reason still says why.
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (rendered_index[i] != SIZE_MAX) verdicts[i] = Verdict::kUncheckable;
    }
    InterruptCleanup::HoldWhileEnding();
    return verdicts;
  }

  std::vector<Document> documents;
  Shot first_original;
  if (!s.rendered) {
    // The first rendering leaves the encoding to the browser; the second
    // and every candidate are then given the encoding it chose.
    first_original = s.impl->Render(s.impl->MakeDocument(s.url, s.original, {}));
    s.charset = first_original.charset;
    if (first_original.ok) documents.push_back(s.impl->MakeDocument(s.url, s.original, s.charset));
  }
  const size_t offset = documents.size();
  if (s.rendered || first_original.ok) {
    for (size_t i : firsts) documents.push_back(s.impl->MakeDocument(s.url, candidates[i], s.charset));
  }
  std::vector<Shot> shots = RenderAll(*s.impl, documents);
  if (!s.rendered) {
    s.rendered = true;
    const Shot& second = shots.empty() ? first_original : shots[0];
    s.stable =
        first_original.ok && second.ok && ComparePixels(first_original.png, second.png) == PixelComparison::kSame;
    if (!first_original.ok || !second.ok) {
      s.reason = !first_original.ok ? first_original.error : second.error;
    } else if (!s.stable) {
      s.reason = "元のページを二度表示すると違います";
    }
    if (s.stable) s.reference = std::move(shots[0].png);
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (rendered_index[i] == SIZE_MAX) continue;
    // An original that does not render the same twice (or at all) leaves
    // nothing to compare with, and no candidate was rendered then.
    verdicts[i] =
        s.stable ? VerdictOf(s.reference, shots[offset + rendered_index[i]], s.reason) : Verdict::kUncheckable;
  }
  InterruptCleanup::HoldWhileEnding();
  return verdicts;
}

}  // namespace zempral::verify
