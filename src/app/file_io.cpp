#include "app/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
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

// Follows symbolic links to the file that is really written.
std::filesystem::path ResolveTarget(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
    std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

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

}  // namespace

std::string DisplayPath(const std::filesystem::path& path) { return path.string(); }

namespace {

// Fills data[0, size) from the file's start with reads of parts of it at
// once: the fresh memory of a large buffer is taken on several threads,
// and the copies run side by side. Returns how much it read (less than
// `size` when the file has become shorter) or -1 with `failed` set.
ssize_t ReadInParts(int fd, char* data, size_t size, size_t parts, int& failed) {
  std::vector<size_t> got(parts, 0);
  std::vector<int> errors(parts, 0);
  RunParts(parts, [&](size_t k) {
    const size_t begin = size / parts * k;
    const size_t end = k + 1 == parts ? size : size / parts * (k + 1);
    size_t at = begin;
    while (at < end) {
      const ssize_t n = ::pread(fd, data + at, end - at, static_cast<off_t>(at));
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

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& out, std::string& error, int threads) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = Fail(path, "開けません", errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = Fail(path, "読めません", errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = Fail(path, S_ISDIR(st.st_mode) ? "フォルダです（ファイルではありません）" : "通常のファイルではありません", 0);
    ::close(fd);
    return false;
  }
  // Back to blocking reads for a regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Straight into the string, in as few reads as the system allows: room
  // for one byte more than the file holds, so that its end is seen without
  // growing, and more room whenever a file that grows meanwhile fills it.
  size_t have = 0;
  size_t room = static_cast<size_t>(st.st_size) + 1;
  int failed = 0;
  bool end = false;
  while (!end && failed == 0) {
    out.resize_and_overwrite(room, [&](char* data, size_t size) {
      if (have == 0) {
        const auto expected = static_cast<size_t>(st.st_size);
        AdviseLargeBuffer(data, expected);
        // A large file in parts at once. If it turns out shorter than it
        // was, it is read again from the start one read after another; if
        // longer, the rest follows below.
        constexpr size_t kPart = size_t{1} << 20;
        const size_t parts = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), expected / kPart);
        if (parts > 1) {
          const ssize_t n = ReadInParts(fd, data, expected, parts, failed);
          if (n < 0) return size_t{0};
          if (static_cast<size_t>(n) == expected) have = expected;
          if (::lseek(fd, static_cast<off_t>(have), SEEK_SET) < 0) {
            failed = errno;
            return size_t{0};
          }
        }
      }
      while (have < size) {
        const ssize_t n = ::read(fd, data + have, size - have);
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
      }
      return have;
    });
    room *= 2;
  }
  ::close(fd);
  if (failed != 0) {
    error = Fail(path, "読めません", failed);
    out.clear();
    return false;
  }
  return true;
}

namespace {

// Makes the renames in a folder durable.
void FlushFolder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Asks the system to start writing stretches of a file to disk, from a
// thread of its own once there is more than one stretch, so that the writes
// go on meanwhile. Only a hint: nothing waits for the disk here.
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
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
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
  // Whether the thread runs, started when first needed; without one, the
  // stretches are asked for on the writing thread.
  bool StartThread() {
    if (thread_.joinable()) return true;
    if (failed_) return false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      failed_ = true;
      return false;
    }
    return true;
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
  bool failed_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The stretch still to be asked for, grown while stretches follow on,
  // and those before it.
  off_t begin_ = 0;
  off_t end_ = 0;
  std::vector<std::pair<off_t, off_t>> queued_;
  bool done_ = false;
};

// Puts the temporary file in the target's place: 0, or the cause of the
// failure, with the target as it was. `kept` is set when the temporary
// name then holds the target's old content and must not be removed.
//
// A rename over a file makes the system find the new file's blocks on disk
// at once and start writing it, so that a crash leaves the old content or
// the new. That only pays off for a file that is not flushed anyway: when
// `swap` is set (a file not flushed that replaces another), the two files
// trade places instead and the old one is then removed, which leaves the
// writing to the system's own time, as for a copy.
int PutInPlace(const std::string& temp, const std::filesystem::path& target, bool swap, bool& kept) {
  kept = false;
#if defined(RENAME_EXCHANGE)
  if (swap && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    if (!TestFileFaults().fail_remove_old && ::unlink(temp.c_str()) == 0) return 0;
    const int err = TestFileFaults().fail_remove_old ? EIO : errno;
    // The old file could not be removed (the name may no longer be a file):
    // it trades places back, and the new one goes. Should even that fail,
    // the old content stays under the temporary name.
    kept = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0;
    return err;
  }
  // A system or file system that cannot trade places renames.
#else
  (void)swap;
#endif
  return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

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
  for (const std::string& folder : folders) FlushFolder(folder);
}

bool WriteFileAtomically(const std::filesystem::path& target_in, const ContentWriter& content, std::string& error,
                         FolderFlushes* folders, bool to_disk) {
  const std::filesystem::path target = ResolveTarget(target_in);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  mode_t mode = 0666;
  bool existed = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = Fail(target_in, "通常のファイルではありません", 0);
      return false;
    }
    mode = st.st_mode & 07777;
    existed = true;
  }

  std::string temp_name(1, '.');
  temp_name += target.filename().string();
  temp_name += kTempMarker;
  std::string temp = (folder / temp_name).string();
  temp += "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = Fail(target_in, "一時ファイルを作れません（" + DisplayPath(folder) + "）", errno);
    return false;
  }
  auto abandon = [&](std::string_view what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    error = Fail(target_in, what, err);
    return false;
  };
  const FileFaults& faults = TestFileFaults();
  if (faults.fail_write) return abandon("書き込めません", EIO);
  int write_error = 0;
  bool written = false;
  // For a file that is flushed, the disk starts on each piece while the
  // next one is made, so the flush has less left to wait for.
  DiskStarts starts(fd);
  try {
    off_t offset = 0;
    written = content([fd, &write_error, &offset, &starts, to_disk](std::string_view piece) {
      if (!WriteAll(fd, piece)) {
        write_error = errno;
        return false;
      }
      if (to_disk) starts.Add(offset, static_cast<off_t>(piece.size()));
      offset += static_cast<off_t>(piece.size());
      return true;
    });
  } catch (...) {
    starts.Finish();
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  starts.Finish();
  if (!written) return abandon("書き込めません", write_error);
  // The new file gets the old one's permission bits, or the usual ones
  // (0666 less the umask) when there was no old file.
  if (!existed) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return abandon("権限を設定できません", errno);
  if (to_disk) {
    if (faults.fail_fsync) return abandon("ディスクに書き出せません", EIO);
    if (::fsync(fd) != 0) return abandon("ディスクに書き出せません", errno);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    error = Fail(target_in, "書き込めません", err);
    return false;
  }
  bool kept = false;
  const int err = faults.fail_rename ? EIO : PutInPlace(temp, target, existed && !to_disk, kept);
  if (err != 0) {
    if (!kept) ::unlink(temp.c_str());
    error = Fail(target_in, "置き換えられません", err);
    return false;
  }
  // Make the rename itself durable, now or at the end of the batch.
  if (!to_disk) return true;
  if (folders != nullptr) {
    folders->Add(folder);
  } else {
    FlushFolder(folder);
  }
  return true;
}

}  // namespace zempral
