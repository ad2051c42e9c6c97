#include "app/file_io.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tokens/large_buffer.h"
#include "tokens/parallel.h"

namespace zempral {

namespace {

std::string Cause(int err) { return std::strerror(err); }

std::string Fail(const std::filesystem::path& path, std::string_view what, int err) {
  std::string m = DisplayPath(path);
  m += ": ";
  m += what;
  if (err != 0) {
    m += ": ";
    m += Cause(err);
  }
  return m;
}

// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---- Looking a name up once ----

// A name in an open folder, and the folder's path, for messages and for
// flushing it to disk. The folder is either its own descriptor or one that
// an OpenFolders keeps for the whole batch.
struct Place {
  Fd own;
  int kept = -1;
  std::string name;
  std::filesystem::path folder_path;
  int folder() const { return own.get() >= 0 ? own.get() : kept; }
  void SetOwn(int fd) {
    own = Fd(fd);
    kept = -1;
  }
};

// Opens the folder part of `path` (the current folder when there is none)
// and keeps its last part as the name. The folder's own links are
// followed by the system; the last part is the caller's to follow.
bool OpenPlace(const std::filesystem::path& path, Place& place, int& err, OpenFolders* open = nullptr) {
  std::filesystem::path folder = path.parent_path();
  place.name = path.filename().string();
  if (place.name.empty() || place.name == "." || place.name == "..") {
    err = EISDIR;
    return false;
  }
  if (folder.empty()) folder = path.is_absolute() ? "/" : ".";
  place.folder_path = folder;
  if (open != nullptr) {
    bool own = false;
    const int fd = open->Get(folder, own);
    if (fd < 0) {
      err = errno;
      return false;
    }
    if (own) {
      place.SetOwn(fd);
    } else {
      place.kept = fd;
    }
    return true;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be entered but not listed can still hold the file.
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  place.SetOwn(fd);
  return true;
}

// Moves `place` from a symbolic link to the name the link holds, looked up
// from the link's own folder. 0, or the cause of the failure.
int FollowLink(Place& place) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(place.folder(), place.name.c_str(), text, sizeof text);
  if (n < 0) return errno;
  if (static_cast<size_t>(n) == sizeof text) return ENAMETOOLONG;
  const std::filesystem::path link(std::string(text, static_cast<size_t>(n)));
  std::string name = link.filename().string();
  if (name.empty() || name == "." || name == "..") return EISDIR;
  const std::filesystem::path folder = link.parent_path();
  if (folder.empty()) {
    place.name = std::move(name);
    return 0;
  }
  const int fd = ::openat(place.folder(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  place.SetOwn(fd);
  place.name = std::move(name);
  place.folder_path = link.is_absolute() ? folder : place.folder_path / folder;
  return 0;
}

constexpr int kMostLinks = 40;

// When the name no longer holds the file that was found.
constexpr std::string_view kChangedMessage = "途中で別のファイルに置き換えられました（何も変えていません）";

}  // namespace

// ---- Names for messages ----

namespace {

// Length of the valid UTF-8 character at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string DisplayPath(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const size_t len = Utf8Length(raw, i); len > 0) {
        out.append(raw, i, len);
        i += len;
        continue;
      }
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    ++i;
  }
  return out;
}

// ---- Temporary files in flight, for the signal handler ----

namespace {

// One temporary file being written: its folder (or -1 when the slot holds
// none) and its name. The signal handler only reads these, with atomic
// loads, and calls unlinkat: nothing it does may take a lock or allocate.
struct TempSlot {
  std::atomic<bool> taken{false};
  std::atomic<int> folder{-1};
  char name[32] = {};
};
constexpr size_t kSlotsPerChunk = 256;
constexpr size_t kChunks = 64;  // room for 16384 files being written at once
std::atomic<TempSlot*> g_chunks[kChunks];
std::mutex g_chunks_mutex;  // only for adding a chunk

TempSlot* TakeSlot() {
  for (size_t c = 0; c < kChunks; ++c) {
    TempSlot* chunk = g_chunks[c].load(std::memory_order_acquire);
    if (chunk == nullptr) {
      const std::lock_guard<std::mutex> lock(g_chunks_mutex);
      chunk = g_chunks[c].load(std::memory_order_acquire);
      if (chunk == nullptr) {
        chunk = new TempSlot[kSlotsPerChunk];  // kept to the end of the process
        g_chunks[c].store(chunk, std::memory_order_release);
      }
    }
    for (size_t k = 0; k < kSlotsPerChunk; ++k) {
      bool expected = false;
      if (chunk[k].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) return &chunk[k];
    }
  }
  return nullptr;  // more files at once than any run writes: not removed on a signal
}

// Set by the signal handler before it removes the files: no file is
// created after that. Threads that are creating one meanwhile are counted,
// and the handler waits for them, so that it sees every file made.
std::atomic<bool> g_ending{false};
std::atomic<int> g_creating{0};
thread_local bool t_creating = false;

// The temporary file of one write, known to the signal handler from before
// it is created until it is renamed or removed.
class TempEntry {
 public:
  TempEntry() : slot_(TakeSlot()) {}
  TempEntry(const TempEntry&) = delete;
  TempEntry& operator=(const TempEntry&) = delete;
  ~TempEntry() {
    if (slot_ == nullptr) return;
    Forget();
    slot_->taken.store(false, std::memory_order_release);
  }
  void Set(int folder, const std::string& name) {
    if (slot_ == nullptr || name.size() >= sizeof slot_->name) return;
    slot_->folder.store(-1, std::memory_order_release);
    std::memcpy(slot_->name, name.c_str(), name.size() + 1);
    slot_->folder.store(folder, std::memory_order_release);
  }
  // Creates the file `name` in `folder` for writing, known to the signal
  // handler first: a descriptor, or -1 with errno set.
  int Create(int folder, const std::string& name, mode_t mode) {
    t_creating = true;
    g_creating.fetch_add(1);
    if (g_ending.load()) {
      // The process is ending by a signal: the handler, which no longer
      // waits for this thread, removes the files and ends the process.
      g_creating.fetch_sub(1);
      for (;;) ::pause();
    }
    Set(folder, name);
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    const int err = errno;
    if (fd < 0) Forget();
    g_creating.fetch_sub(1);
    t_creating = false;
    errno = err;
    return fd;
  }
  // The name no longer holds a file of ours to remove.
  void Forget() {
    if (slot_ != nullptr) slot_->folder.store(-1, std::memory_order_release);
  }

 private:
  TempSlot* slot_;
};

void RemoveTempFilesAndEnd(int sig) {
  const int saved_errno = errno;
  g_ending.store(true);
  // The files being created on other threads are waited for (one on this
  // thread, interrupted by the signal, never will be).
  const int own = t_creating ? 1 : 0;
  while (g_creating.load() > own) {
    const struct timespec pause = {0, 100000};
    ::nanosleep(&pause, nullptr);
  }
  for (size_t c = 0; c < kChunks; ++c) {
    TempSlot* chunk = g_chunks[c].load(std::memory_order_acquire);
    if (chunk == nullptr) break;
    for (size_t k = 0; k < kSlotsPerChunk; ++k) {
      const int folder = chunk[k].folder.load(std::memory_order_acquire);
      if (folder >= 0) ::unlinkat(folder, chunk[k].name, 0);
    }
  }
  // The same signal again, now with its usual effect: the process ends as
  // if it had not been caught, once this handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved_errno;
}

// A fresh temporary name: the marker and twelve random letters and digits.
std::string TempName() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(::getpid());
  }());
  std::string name(kTempMarker);
  for (int k = 0; k < 12; ++k) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  // The slots' atomics must be readable from a handler without a lock.
  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                std::atomic<TempSlot*>::is_always_lock_free);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempFilesAndEnd;
    sigemptyset(&action.sa_mask);
    // One handler at a time on this thread: the others wait for it.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    ::sigaction(sig, &action, nullptr);
  }
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// ---- Folders kept open for a batch ----

OpenFolders::~OpenFolders() {
  for (const auto& [path, fd] : fds_) ::close(fd);
}

OpenFolders::OpenFolders() {
  // A quarter of the descriptors this process may have, at most 512.
  struct rlimit limit {};
  most_ = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
              ? std::min<size_t>(static_cast<size_t>(limit.rlim_cur) / 4, 512)
              : 512;
}

int OpenFolders::Get(const std::filesystem::path& folder, bool& own) {
  own = false;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = fds_.find(folder.native()); at != fds_.end()) return at->second;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be entered but not listed can still hold the file.
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fd;
  if (fds_.size() < most_) {
    fds_.emplace(folder.native(), fd);
  } else {
    own = true;
  }
  return fd;
}

bool OpenFolders::Opens(const std::filesystem::path& folder) {
  bool own = false;
  const int fd = Get(folder, own);
  if (own) ::close(fd);
  return fd >= 0;
}

// ---- Reading ----

namespace {

// Fills data[0, size) from the file's offset `base` on with reads of parts
// of it at once: the fresh memory of a large buffer is taken on several
// threads, and the copies run side by side. Returns how much it read (less
// than `size` when the file has become shorter) or -1 with `failed` set.
ssize_t ReadInParts(int fd, off_t base, char* data, size_t size, size_t parts, int& failed) {
  std::vector<size_t> got(parts, 0);
  std::vector<int> errors(parts, 0);
  RunParts(parts, [&](size_t k) {
    const size_t begin = size / parts * k;
    const size_t end = k + 1 == parts ? size : size / parts * (k + 1);
    size_t at = begin;
    while (at < end) {
      const ssize_t n = ::pread(fd, data + at, end - at, base + static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        errors[k] = errno;
        return;
      }
      if (n == 0) break;
      at += static_cast<size_t>(n);
    }
    got[k] = at - begin;
  });
  size_t total = 0;
  for (size_t k = 0; k < parts; ++k) {
    if (errors[k] != 0) {
      failed = errors[k];
      return -1;
    }
    total += got[k];
  }
  return static_cast<ssize_t>(total);
}

// Reads `fd` to its end into `out`, from `base` on, where `expected` bytes
// are thought to follow (0 for a pipe): straight into the string, in as
// few reads as the system allows, with room for one byte more than
// expected, so that the end is seen without growing, and more room
// whenever the input turns out longer. 0, or the cause of a failed read.
// With `at_offsets` (a page opened here) the reads name their offsets and
// leave the descriptor's own where it was, and a read that asked for more
// and brought exactly the size the file had when it was opened is its end:
// a regular file gives less than asked only at its end.
int ReadToEnd(int fd, off_t base, size_t expected, bool seekable, std::string& out, int threads,
              bool at_offsets = false) {
  // A pipe is read in blocks of at least this much.
  constexpr size_t kBlock = size_t{1} << 20;
  out.clear();
  size_t have = 0;
  size_t room = std::max(expected + 1, seekable ? size_t{1} : kBlock);
  int failed = 0;
  bool end = false;
  while (!end && failed == 0) {
    out.resize_and_overwrite(room, [&](char* data, size_t size) {
      if (have == 0) {
        AdviseLargeBuffer(data, std::max(expected, size_t{1}) == 1 ? size : expected);
        // A large file in parts at once. If it turns out shorter than it
        // was, it is read again from the start one read after another; if
        // longer, the rest follows below.
        constexpr size_t kPart = size_t{1} << 20;
        const size_t parts =
            seekable ? std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), expected / kPart) : 0;
        if (parts > 1) {
          const ssize_t n = ReadInParts(fd, base, data, expected, parts, failed);
          if (n < 0) return size_t{0};
          if (static_cast<size_t>(n) == expected) have = expected;
          if (!at_offsets && ::lseek(fd, base + static_cast<off_t>(have), SEEK_SET) < 0) {
            failed = errno;
            return size_t{0};
          }
        }
      }
      while (have < size) {
        const ssize_t n = at_offsets ? ::pread(fd, data + have, size - have, base + static_cast<off_t>(have))
                                     : ::read(fd, data + have, size - have);
        if (n < 0) {
          if (errno == EINTR) continue;
          failed = errno;
          break;
        }
        if (n == 0) {
          end = true;
          break;
        }
        have += static_cast<size_t>(n);
        if (at_offsets && have == expected && have < size) {
          end = true;
          break;
        }
      }
      return have;
    });
    room *= 2;
  }
  if (failed != 0) out.clear();
  return failed;
}

const char* NotRegular(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? "フォルダです（ファイルではありません）" : "通常のファイルではありません";
}

}  // namespace

OpenPage::~OpenPage() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0 && owns_folder_) ::close(folder_);
}

bool OpenPage::Open(const std::filesystem::path& path, std::string& error, OpenFolders* open) {
  path_ = path;
  Place place;
  int err = 0;
  if (!OpenPlace(path, place, err, open)) {
    error =
        Fail(path, err == EISDIR ? "フォルダです（ファイルではありません）" : "開けません", err == EISDIR ? 0 : err);
    return false;
  }
  // The last part is opened without following a link, and a link is
  // followed by hand, so that what is opened and the folder it lies in
  // belong together.
  for (int hops = 0;; ++hops) {
    const int fd =
        ::openat(place.folder(), place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0) {
      Fd file(fd);
      if (::fstat(fd, &status_) != 0) {
        error = Fail(path, "読めません", errno);
        return false;
      }
      if (!S_ISREG(status_.st_mode)) {
        error = Fail(path, NotRegular(status_), 0);
        return false;
      }
      // O_NONBLOCK kept a FIFO from blocking the open; the reads of a
      // regular file do not heed it, so it stays set.
      fd_ = file.release();
      owns_folder_ = place.own.get() >= 0;
      folder_ = owns_folder_ ? place.own.release() : place.kept;
      name_ = std::move(place.name);
      folder_path_ = std::move(place.folder_path);
      return true;
    }
    err = errno;
    if (err != ELOOP || hops == kMostLinks) break;
    err = FollowLink(place);
    if (err != 0) break;
  }
  error = Fail(path, err == EISDIR ? "フォルダです（ファイルではありません）" : "開けません", err == EISDIR ? 0 : err);
  return false;
}

bool OpenPage::Read(std::string& out, std::string& error, int threads) const {
  // From the start, also when the page was read before.
  const int failed = ReadToEnd(fd_, 0, static_cast<size_t>(status_.st_size), true, out, threads, true);
  if (failed == 0) return true;
  error = Fail(path_, "読めません", failed);
  return false;
}

bool ReadAll(int fd, std::string_view name, std::string& out, std::string& error, int threads) {
  out.clear();
  const auto fail = [&](std::string_view what, int err) {
    error = std::string(name) + ": " + std::string(what);
    if (err != 0) error += ": " + Cause(err);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("読めません", errno);
  if (S_ISDIR(st.st_mode)) return fail(NotRegular(st), 0);
  off_t base = 0;
  size_t expected = 0;
  const bool seekable = S_ISREG(st.st_mode) && (base = ::lseek(fd, 0, SEEK_CUR)) >= 0;
  if (seekable && st.st_size > base) expected = static_cast<size_t>(st.st_size - base);
  if (seekable) base = std::max<off_t>(base, 0);
  const int failed = ReadToEnd(fd, base, expected, seekable, out, threads);
  return failed == 0 || fail("読めません", failed);
}

namespace {

class DiskStarts {
 public:
  explicit DiskStarts(int fd) : fd_(fd) {}
  DiskStarts(const DiskStarts&) = delete;
  DiskStarts& operator=(const DiskStarts&) = delete;
  ~DiskStarts() { Finish(); }

  void Add(off_t offset, off_t size) {
    if (stretches_++ == 0 || !StartThread()) {
      Start(offset, size);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Stretches that follow each other are asked for as one.
      if (end_ == offset && end_ > begin_) {
        end_ = offset + size;
      } else {
        if (end_ > begin_) queued_.emplace_back(begin_, end_);
        begin_ = offset;
        end_ = offset + size;
      }
    }
    wake_.notify_one();
  }

  // Every stretch asked for; the file may be closed after this.
  void Finish() {
    if (!aside_ || aside_->Started() == 0) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    aside_->Finish();
  }

 private:
  void Start(off_t offset, off_t size) const {
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd_, offset, size, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)size;
#endif
  }
  // Whether a thread of the pool asks for the disk starts, set going when
  // first needed; without one, they are asked for on the writing thread.
  bool StartThread() {
    if (!aside_) aside_.emplace(1, [this](size_t) { Run(); });
    return aside_->Started() > 0;
  }
  void Run() {
    std::vector<std::pair<off_t, off_t>> taken;
    for (;;) {
      bool done = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return done_ || end_ > begin_ || !queued_.empty(); });
        taken.swap(queued_);
        if (end_ > begin_) taken.emplace_back(begin_, end_);
        begin_ = end_ = 0;
        done = done_;
      }
      for (const auto& [from, to] : taken) Start(from, to - from);
      taken.clear();
      if (done) return;
    }
  }

  const int fd_;
  size_t stretches_ = 0;
  std::optional<TasksAside<std::function<void(size_t)>>> aside_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The stretch still to be asked for, grown while stretches follow on,
  // and those before it.
  off_t begin_ = 0;
  off_t end_ = 0;
  std::vector<std::pair<off_t, off_t>> queued_;
  bool done_ = false;
};

// Which renames to make durable: a folder's path, for FolderFlushes.
void FlushFolder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Collects the first cause the attribute library reports.
struct AttrErrors {
  error_context context{&Record, nullptr, nullptr};
  int first = 0;
  static void Record(error_context* context, const char*, ...) {
    auto* self = reinterpret_cast<AttrErrors*>(context);
    if (self->first == 0) self->first = errno != 0 ? errno : EIO;
  }
};
static_assert(std::is_standard_layout_v<AttrErrors>);

// Gives the temporary file `temp` what the file it replaces had: owner and
// group, extended attributes and ACL, permission bits. An empty result, or
// the failure. Where the owner or group cannot be kept (only root may give
// a file away), the setuid and setgid bits that would now belong to the
// one running this are dropped, and `note` says so.
std::string CopyAttributes(int source, const struct stat& was, int temp, const std::filesystem::path& target,
                           std::string& note) {
  struct stat now {};
  if (::fstat(temp, &now) != 0) return Fail(target, "書き込めません", errno);
  mode_t mode = was.st_mode & 07777;
  if (now.st_uid != was.st_uid || now.st_gid != was.st_gid) {
    if (::fchown(temp, was.st_uid, was.st_gid) != 0) {
      const bool group_kept = now.st_gid == was.st_gid || ::fchown(temp, static_cast<uid_t>(-1), was.st_gid) == 0;
      const bool owner_kept = now.st_uid == was.st_uid;
      if (!owner_kept) mode &= ~S_ISUID;
      if (!group_kept) mode &= ~S_ISGID;
      if (!owner_kept || !group_kept) {
        const uid_t uid = now.st_uid;
        const gid_t gid = group_kept ? was.st_gid : now.st_gid;
        note = DisplayPath(target) + ": 元の所有者とグループ（" + std::to_string(was.st_uid) + ":" +
               std::to_string(was.st_gid) + "）を保てないので、" + std::to_string(uid) + ":" + std::to_string(gid) +
               " のファイルになりました";
        if ((was.st_mode & (S_ISUID | S_ISGID)) != (mode & (S_ISUID | S_ISGID)))
          note += "（setuid/setgid ビットは外しました）";
      }
    }
  }
  bool has_acl = false;
  if (source >= 0) {
    const FileFaults& faults = TestFileFaults();
    // Most pages have none: one call finds that out.
    if (faults.fail_attributes || ::flistxattr(source, nullptr, 0) > 0) {
      AttrErrors errors;
      const std::string shown = DisplayPath(target);
      if (faults.fail_attributes) errors.first = ENOTSUP;
      if (errors.first == 0 &&
          attr_copy_fd(shown.c_str(), source, shown.c_str(), temp, nullptr, &errors.context) != 0 &&
          errors.first == 0) {
        errors.first = errno != 0 ? errno : EIO;
      }
      if (errors.first != 0) return Fail(target, "拡張属性を写せません", errors.first);
      if (acl_t acl = ::acl_get_fd(source); acl != nullptr) {
        has_acl = ::acl_equiv_mode(acl, nullptr) == 1;
        const int failed = has_acl && ::acl_set_fd(temp, acl) != 0 ? errno : 0;
        ::acl_free(acl);
        if (failed != 0) return Fail(target, "ACL を写せません", failed);
      }
    }
  }
  // A folder with a default ACL gives one to the temporary file; the
  // file it replaces had none.
  if (!has_acl) ::fremovexattr(temp, "system.posix_acl_access");
  // Last, as changing the owner clears the setuid and setgid bits, and
  // setting an ACL sets the group bits from its mask (which these bits then
  // set back to the same mask).
  if (::fchmod(temp, mode) != 0) return Fail(target, "権限を設定できません", errno);
  return {};
}

// Why a rename may not go ahead: the name no longer holds the file that
// was found (or holds one where there was none).
constexpr int kChanged = -1;

// Puts the temporary file in the target's place: 0, kChanged, or the cause
// of the failure, with the target as it was. `kept` is set when the
// temporary name then holds the target's old content and must not be
// removed.
//
// An existing target trades places with the temporary file, and what now
// has the temporary name must be the file that was found, or the two trade
// back. Then the old file is removed. (A rename over a file would also make
// the system find the new file's blocks on disk at once and start writing
// it, which a file that is not flushed does not need.) A new target must
// still be missing when the file is renamed to it.
int PutInPlace(int folder, const std::string& temp, const std::string& name, const struct stat* expected,
               TempEntry& entry, bool& kept) {
  kept = false;
  const auto exchange = [&] { return ::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0; };
  if (expected != nullptr) {
    if (exchange()) {
      struct stat old {};
      if (::fstatat(folder, temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(old, *expected)) {
        // Not ours to remove, even on a signal.
        entry.Forget();
        if (exchange()) {
          entry.Set(folder, temp);
        } else {
          kept = true;
        }
        return kChanged;
      }
      if (!TestFileFaults().fail_remove_old && ::unlinkat(folder, temp.c_str(), 0) == 0) return 0;
      const int err = TestFileFaults().fail_remove_old ? EIO : errno;
      // The old file could not be removed: it trades places back, and the
      // new one goes. Should even that fail, the old content stays under
      // the temporary name.
      kept = !exchange();
      return err;
    }
    // A file system that cannot trade places checks, then renames.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno == ENOENT ? kChanged : errno;
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, *expected)) return kChanged;
  } else {
    if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return kChanged;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return kChanged;
  }
  return ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
}

// Whether files without a name can be given one here: the system's list
// of a process's descriptors is where their name is taken from.
bool CanGiveNames() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A new file in `folder` with no name yet (0666 less the umask, or the
// folder's default ACL), or -1 where the file system makes none.
int CreateUnnamed(int folder) {
  if (!CanGiveNames()) return -1;
  return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Links the file without a name `fd` in as `name`: 0, kChanged when the
// name has been taken meanwhile, or the cause of the failure.
int GiveName(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno == EEXIST ? kChanged : errno;
}

}  // namespace

// A temporary file written whole, waiting to be flushed and put in place.
struct PendingCommit {
  Fd out;
  Place place;
  std::string temp;
  struct stat existing {};
  bool exists = false;
  std::unique_ptr<TempEntry> entry;
  std::filesystem::path target;  // for messages
  FolderFlushes* folders = nullptr;
  bool to_disk = true;
  std::function<void(const std::string& error)> committed;
};

namespace {
// Flushes the file (with `flush`), closes it and puts it in place; on
// failure removes it and says why.
bool Finish(PendingCommit& p, bool flush, std::string& error);
}  // namespace

bool WriteToDescriptor(int fd, std::string_view name, const ContentWriter& content, std::string& error) {
  int failed = 0;
  const bool written = content([fd, &failed](std::string_view piece) {
    if (WriteAll(fd, piece)) return true;
    failed = errno;
    return false;
  });
  if (written) return true;
  error = std::string(name) + ": 書き込めません: " + Cause(failed);
  return false;
}

void FolderFlushes::Add(const std::filesystem::path& folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  folders_.insert(folder.string());
}

void FolderFlushes::Flush() {
  std::set<std::string> folders;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders.swap(folders_);
  }
  // Where several folders lie on one file system, one flush of the file
  // system makes all their renames durable at once; where it fails, and for
  // a folder alone on its file system, the folder itself is flushed.
  struct Opened {
    Fd dir;
    dev_t device = 0;
  };
  std::vector<Opened> opened;
  opened.reserve(folders.size());
  for (const std::string& folder : folders) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.get() >= 0 && ::fstat(dir.get(), &st) == 0) opened.push_back({std::move(dir), st.st_dev});
  }
  std::unordered_map<dev_t, size_t> on_device;
  for (const Opened& folder : opened) ++on_device[folder.device];
  std::vector<dev_t> synced;
  for (const Opened& folder : opened) {
    if (std::find(synced.begin(), synced.end(), folder.device) != synced.end()) continue;
    if (on_device[folder.device] > 1 && !TestFileFaults().fail_fsync && ::syncfs(folder.dir.get()) == 0) {
      synced.push_back(folder.device);
    } else {
      ::fsync(folder.dir.get());
    }
  }
}

namespace {

// Finds the file `target` names, in `place`: its folder opened once and its
// name there, links followed by hand. `exists` tells whether a regular file
// is there now (`existing` is its status). With `at_page` the target is the
// page itself, under the name it was opened by, and must still be it.
bool FindTarget(const std::filesystem::path& target, const WriteOptions& how, Place& place, struct stat& existing,
                bool& exists, std::string& error) {
  exists = false;
  if (how.at_page && how.page != nullptr) {
    // The page's own folder. Whether its name still holds the page is
    // checked where it counts, as the new file takes its place.
    const OpenPage& page = *how.page;
    if (page.owns_folder()) {
      const int folder = ::fcntl(page.folder(), F_DUPFD_CLOEXEC, 3);
      if (folder < 0) {
        error = Fail(target, "書き込めません", errno);
        return false;
      }
      place.SetOwn(folder);
    } else {
      place.kept = page.folder();
    }
    place.name = page.name();
    place.folder_path = page.folder_path();
    existing = page.status();
    exists = true;
    return true;
  }
  int err = 0;
  if (!OpenPlace(target, place, err, how.open_folders)) {
    error = err == EISDIR ? Fail(target, "通常のファイルではありません", 0) : Fail(target, "書き込めません", err);
    return false;
  }
  for (int hops = 0;; ++hops) {
    if (::fstatat(place.folder(), place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISLNK(existing.st_mode)) {
        if (!S_ISREG(existing.st_mode)) {
          error = Fail(target, NotRegular(existing), 0);
          return false;
        }
        exists = true;
        return true;
      }
      err = hops == kMostLinks ? ELOOP : FollowLink(place);
      if (err != 0) {
        error = Fail(target, "書き込めません", err);
        return false;
      }
      continue;
    }
    err = errno;
    if (err == ENOENT && hops == 0) return true;  // a new file
    // A file made through a link that leads nowhere would appear at a place
    // that was never named.
    error = err == ENOENT ? Fail(target, "リンク先がありません", 0) : Fail(target, "書き込めません", err);
    return false;
  }
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& target, const ContentWriter& content, std::string& error,
                         const WriteOptions& how) {
  Place place;
  struct stat existing {};
  bool exists = false;
  if (!FindTarget(target, how, place, existing, exists, error)) return false;
  int err = 0;

  // What the result takes its owner, permission bits and attributes from:
  // the page itself when this rewrites it in place, otherwise the file it
  // replaces, opened to be sure it is the one just found.
  const bool in_place = exists && how.page != nullptr && SameFile(existing, how.page->status());
  const bool to_disk = how.to_disk || in_place;
  Fd held;
  int source = -1;
  std::vector<std::string> notes;
  if (in_place) {
    source = how.page->fd();
    if (::fstat(source, &existing) != 0) {
      error = Fail(target, "書き込めません", errno);
      return false;
    }
  } else if (exists) {
    const int fd =
        ::openat(place.folder(), place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    struct stat opened {};
    if (fd >= 0) {
      held = Fd(fd);
      if (::fstat(fd, &opened) != 0 || !SameFile(opened, existing)) {
        error = Fail(target, kChangedMessage, 0);
        return false;
      }
      source = fd;
    } else if (errno == EACCES || errno == EPERM) {
      // A file that may be replaced but not read: its permission bits and
      // owner are kept, its attributes cannot be read.
      notes.push_back(DisplayPath(target) + ": 読めないファイルなので、拡張属性と ACL は写していません");
    } else {
      error = Fail(target, "書き込めません", errno);
      return false;
    }
  }

  // The temporary file, known to the signal handler before it exists.
  auto entry = std::make_unique<TempEntry>();
  std::string temp;
  Fd out;
  // A new target is first a file with no name, which is named only once
  // it is whole: one change to the folder instead of two, and nothing left
  // over after a crash.
  if (!exists) {
    const int fd = CreateUnnamed(place.folder());
    if (fd >= 0) out = Fd(fd);
  }
  for (int tries = 0; tries < 100 && out.get() < 0; ++tries) {
    temp = TempName();
    // A new file gets the usual bits (0666 less the umask, or the folder's
    // default ACL); one that replaces a file is private until it has that
    // file's bits.
    const int fd = entry->Create(place.folder(), temp, exists ? 0600 : 0666);
    if (fd >= 0) {
      out = Fd(fd);
    } else {
      err = errno;
      if (err != EEXIST) break;
    }
  }
  if (out.get() < 0) {
    error = Fail(target, "一時ファイルを作れません（" + DisplayPath(place.folder_path) + "）", err);
    return false;
  }
  const int fd = out.get();
  auto abandon = [&](std::string message) {
    out.Close();
    if (!temp.empty()) ::unlinkat(place.folder(), temp.c_str(), 0);
    error = std::move(message);
    return false;
  };
  const FileFaults& faults = TestFileFaults();
  if (faults.fail_write) return abandon(Fail(target, "書き込めません", EIO));
  int write_error = 0;
  bool written = false;
  // For a file that is flushed on its own, the disk starts on each piece
  // while the next one is made, so the flush has less left to wait for. A
  // group's one flush of the whole file system writes its files anyway, and
  // asking for each file's blocks first only costs time.
  DiskStarts starts(fd);
  const bool start_disk = to_disk && how.group == nullptr;
  try {
    off_t offset = 0;
    written = content([fd, &write_error, &offset, &starts, start_disk](std::string_view piece) {
      if (!WriteAll(fd, piece)) {
        write_error = errno;
        return false;
      }
      if (start_disk) starts.Add(offset, static_cast<off_t>(piece.size()));
      offset += static_cast<off_t>(piece.size());
      return true;
    });
  } catch (...) {
    starts.Finish();
    abandon({});
    throw;
  }
  starts.Finish();
  if (!written) return abandon(Fail(target, "書き込めません", write_error));
  if (exists) {
    std::string note;
    std::string failure = CopyAttributes(source, existing, fd, target, note);
    if (!failure.empty()) return abandon(std::move(failure));
    if (!note.empty()) notes.push_back(std::move(note));
  }
  if (how.keep_time && how.page != nullptr) {
    const struct timespec times[2] = {how.page->status().st_atim, how.page->status().st_mtim};
    if (::futimens(fd, times) != 0) return abandon(Fail(target, "更新日時を設定できません", errno));
  }
  held.Close();
  const auto keep_notes = [&] {
    if (how.notes != nullptr) how.notes->insert(how.notes->end(), notes.begin(), notes.end());
  };
  auto pending = std::make_unique<PendingCommit>();
  pending->out = std::move(out);
  pending->place = std::move(place);
  pending->temp = std::move(temp);
  pending->existing = existing;
  pending->exists = exists;
  pending->entry = std::move(entry);
  pending->target = target;
  pending->folders = how.folders;
  pending->to_disk = to_disk;
  if (to_disk && how.group != nullptr) {
    // Flushed and renamed later, together with other pages.
    pending->committed = how.committed;
    if (how.deferred != nullptr) *how.deferred = true;
    keep_notes();
    how.group->Add(std::move(pending));
    return true;
  }
  if (!Finish(*pending, to_disk, error)) return false;
  keep_notes();
  return true;
}

namespace {

bool Finish(PendingCommit& p, bool flush, std::string& error) {
  const FileFaults& faults = TestFileFaults();
  const int folder = p.place.folder();
  const bool unnamed = p.temp.empty();
  auto abandon = [&](std::string message) {
    p.out.Close();
    if (!unnamed) ::unlinkat(folder, p.temp.c_str(), 0);
    error = std::move(message);
    return false;
  };
  if (flush) {
    if (faults.fail_fsync) return abandon(Fail(p.target, "ディスクに書き出せません", EIO));
    if (::fsync(p.out.get()) != 0) return abandon(Fail(p.target, "ディスクに書き出せません", errno));
  }
  int err = 0;
  if (unnamed) {
    // The file gets its first name, the target's, which must still be
    // free; until then a crash leaves nothing of it behind.
    err = faults.fail_rename ? EIO : GiveName(p.out.get(), folder, p.place.name);
    p.out.Close();
  } else {
    if (::close(p.out.release()) != 0) return abandon(Fail(p.target, "書き込めません", errno));
    bool kept = false;
    err = faults.fail_rename
              ? EIO
              : PutInPlace(folder, p.temp, p.place.name, p.exists ? &p.existing : nullptr, *p.entry, kept);
    if (err != 0) {
      if (kept) {
        p.entry->Forget();
      } else {
        ::unlinkat(folder, p.temp.c_str(), 0);
      }
    }
  }
  if (err != 0) {
    error = err == kChanged ? Fail(p.target, kChangedMessage, 0) : Fail(p.target, "置き換えられません", err);
    return false;
  }
  p.entry->Forget();
  // Make the rename itself durable, now or at the end of the batch.
  if (!p.to_disk) return true;
  if (p.folders != nullptr) {
    p.folders->Add(p.place.folder_path);
  } else if (::fsync(folder) != 0) {
    FlushFolder(p.place.folder_path);  // a folder opened only to be passed through
  }
  return true;
}

}  // namespace

GroupedCommits::GroupedCommits(size_t most) : most_(most) {
  if (most_ == 0) {
    struct rlimit limit {};
    most_ = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                ? std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 4, 16, 256)
                : 256;
  }
}

GroupedCommits::~GroupedCommits() { CommitAll(); }

void GroupedCommits::Add(std::unique_ptr<PendingCommit> pending) {
  std::vector<std::unique_ptr<PendingCommit>> full;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(pending));
    if (pending_.size() < most_) return;
    full.swap(pending_);
  }
  Commit(full);
}

void GroupedCommits::CommitAll() {
  std::vector<std::unique_ptr<PendingCommit>> all;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    all.swap(pending_);
  }
  Commit(all);
}

void GroupedCommits::Commit(std::vector<std::unique_ptr<PendingCommit>>& batch) {
  // One flush of each file system that holds some of the files does the
  // work of a flush of each file; where it fails, each file is flushed.
  std::vector<dev_t> synced, unsynced;
  std::vector<char> flushed(batch.size(), 0);
  for (size_t i = 0; i < batch.size(); ++i) {
    struct stat st {};
    if (::fstat(batch[i]->out.get(), &st) != 0) continue;
    const dev_t dev = st.st_dev;
    if (std::find(unsynced.begin(), unsynced.end(), dev) != unsynced.end()) continue;
    if (std::find(synced.begin(), synced.end(), dev) == synced.end()) {
      if (!TestFileFaults().fail_fsync && ::syncfs(batch[i]->out.get()) == 0) {
        synced.push_back(dev);
      } else {
        unsynced.push_back(dev);
        continue;
      }
    }
    flushed[i] = 1;
  }
  // The renames, and the removals of the old files they replace, wait on
  // the folders' locks and the file system's journal: a few files at a
  // time on each thread that is free.
  constexpr size_t kFilesPerPart = 16;
  RunParts((batch.size() + kFilesPerPart - 1) / kFilesPerPart, [&](size_t part) {
    const size_t end = std::min(batch.size(), (part + 1) * kFilesPerPart);
    for (size_t i = part * kFilesPerPart; i < end; ++i) {
      std::string error;
      Finish(*batch[i], flushed[i] == 0, error);
      if (batch[i]->committed) batch[i]->committed(error);
    }
  });
  batch.clear();
}

}  // namespace zempral
