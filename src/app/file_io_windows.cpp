// The file layer of file_io.h on Windows, over the UTF-16 functions of the
// system. A replacement is a temporary file beside the target, written,
// flushed (for a rewrite in place) and moved over the target with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so the
// target holds its old or its new content at every moment. An open file
// cannot be replaced here, so a page is held open only while it is read;
// just before the move the name must still hold the file that was read.
#include <cerrno>
#include <cstdint>
#include <random>

#include "app/file_io.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tokens/large_buffer.h"
#include "wide_text.h"

namespace zempral {

namespace {

using windows::ErrorText;
using windows::WideName;

std::string Fail(const std::filesystem::path& path, std::string_view what, DWORD err) {
  std::string m = DisplayPath(path);
  m += ": ";
  m += what;
  if (err != 0) {
    m += ": ";
    m += ErrorText(err);
  }
  return m;
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!valid()) return true;
    const bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), DWORD{1} << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &wrote, nullptr)) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

// A temporary name beside the target: ".zempral-" and twelve random letters
// and digits (one letter case: Windows' names ignore it), short enough
// beside any name.
std::wstring TempName() {
  static const wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ ::GetCurrentProcessId();
  }());
  std::wstring name = windows::Wide(kTempMarker);
  for (int k = 0; k < 12; ++k) name += kChars[random() % (sizeof kChars / sizeof kChars[0] - 1)];
  return name;
}

}  // namespace

std::string DisplayPath(const std::filesystem::path& path) { return windows::Utf8(WideName(path)); }

namespace {

// The status of an open file: what it is, its size and its identity.
bool StatusOf(HANDLE h, struct stat& st) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  st.st_mode = folder ? S_IFDIR : ::GetFileType(h) == FILE_TYPE_DISK ? S_IFREG : S_IFCHR;
  st.st_size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  st.st_dev = info.dwVolumeSerialNumber;
  st.st_ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// When the name no longer holds the file that was found.
constexpr std::string_view kChangedMessage = "途中で別のファイルに置き換えられました（何も変えていません）";

HANDLE OpenForReading(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Reads `h` to its end into `out`, `expected` bytes or more. 0, or the
// error of the read that failed; the end of a pipe is an end.
DWORD ReadToEnd(HANDLE h, size_t expected, std::string& out) {
  size_t have = 0;
  size_t room = expected + 1;
  DWORD failed = 0;
  bool end = false;
  while (!end && failed == 0) {
    out.resize_and_overwrite(room, [&](char* data, size_t capacity) {
      if (have == 0) AdviseLargeBuffer(data, expected);
      while (have < capacity) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity - have, DWORD{1} << 30));
        DWORD got = 0;
        if (!::ReadFile(h, data + have, chunk, &got, nullptr)) {
          const DWORD err = ::GetLastError();
          if (err == ERROR_BROKEN_PIPE) {
            end = true;
          } else {
            failed = err;
          }
          break;
        }
        if (got == 0) {
          end = true;
          break;
        }
        have += got;
      }
      return have;
    });
    room *= 2;
  }
  if (failed != 0) out.clear();
  return failed;
}

}  // namespace

OpenPage::~OpenPage() = default;

// Windows opens no folders: each page is found by its name.
OpenFolders::OpenFolders() = default;
OpenFolders::~OpenFolders() = default;
int OpenFolders::Get(const std::filesystem::path&, bool& own) {
  own = false;
  errno = ENOSYS;
  return -1;
}
bool OpenFolders::Opens(const std::filesystem::path&) { return false; }

bool OpenPage::Open(const std::filesystem::path& path, std::string& error, OpenFolders*) {
  path_ = path;
  const std::wstring name = WideName(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = Fail(path, "フォルダです（ファイルではありません）", 0);
    return false;
  }
  Handle file(OpenForReading(name));
  if (!file.valid()) {
    error = Fail(path, "開けません", ::GetLastError());
    return false;
  }
  if (!StatusOf(file.get(), status_)) {
    error = Fail(path, "読めません", ::GetLastError());
    return false;
  }
  if (!S_ISREG(status_.st_mode)) {
    error = Fail(path, "通常のファイルではありません", 0);
    return false;
  }
  name_ = path.filename().string();
  folder_path_ = path.parent_path();
  return true;
}

bool OpenPage::Read(std::string& out, std::string& error, int) const {
  Handle file(OpenForReading(WideName(path_)));
  struct stat now {};
  if (!file.valid() || !StatusOf(file.get(), now)) {
    error = Fail(path_, "開けません", ::GetLastError());
    return false;
  }
  if (!SameFile(now, status_)) {
    error = Fail(path_, kChangedMessage, 0);
    return false;
  }
  const DWORD failed = ReadToEnd(file.get(), static_cast<size_t>(now.st_size), out);
  if (failed == 0) return true;
  error = Fail(path_, "読めません", failed);
  return false;
}

bool ReadAll(int fd, std::string_view name, std::string& out, std::string& error, int) {
  out.clear();
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD failed = h == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ReadToEnd(h, 0, out);
  if (failed == 0) return true;
  error = std::string(name) + ": 読めません: " + ErrorText(failed);
  return false;
}

bool WriteToDescriptor(int fd, std::string_view name, const ContentWriter& content, std::string& error) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD failed = h == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : 0;
  if (failed == 0) {
    content([&](std::string_view piece) {
      if (WriteAll(h, piece)) return true;
      failed = ::GetLastError();
      return false;
    });
  }
  if (failed == 0) return true;
  error = std::string(name) + ": 書き込めません: " + ErrorText(failed);
  return false;
}

// Windows makes a rename durable with the rename itself (write-through), so
// there are no folders left to flush.
void FolderFlushes::Add(const std::filesystem::path&) {}
void FolderFlushes::Flush() {}

bool WriteFileAtomically(const std::filesystem::path& target, const ContentWriter& content, std::string& error,
                         const WriteOptions& how) {
  const std::wstring name = WideName(target);
  // The page itself, by any name, is a rewrite in place: flushed, and
  // replaced only while the name still holds the page.
  struct stat existing {};
  bool exists = false;
  {
    Handle found(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    exists = found.valid() && StatusOf(found.get(), existing);
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    error = Fail(target, "通常のファイルではありません", 0);
    return false;
  }
  const bool same = how.page != nullptr && exists && SameFile(existing, how.page->status());
  if (how.at_page && !same) {
    error = Fail(target, kChangedMessage, 0);
    return false;
  }
  const bool to_disk = how.to_disk || same;
  // The temporary file in the target's folder.
  const size_t cut = name.find_last_of(L"/\\");
  const std::wstring folder = cut == std::wstring::npos ? L"" : name.substr(0, cut + 1);
  std::wstring temp;
  HANDLE made = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && made == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + TempName();
    made = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (made == INVALID_HANDLE_VALUE) {
    const std::filesystem::path shown = folder.empty() ? std::filesystem::path(L".") : std::filesystem::path(folder);
    error = Fail(target, "一時ファイルを作れません（" + DisplayPath(shown) + "）", ::GetLastError());
    return false;
  }
  Handle file(made);
  auto abandon = [&](std::string_view what, DWORD err) {
    file.Close();
    ::DeleteFileW(temp.c_str());
    error = Fail(target, what, err);
    return false;
  };
  const FileFaults& faults = TestFileFaults();
  if (faults.fail_write) return abandon("書き込めません", ERROR_WRITE_FAULT);
  DWORD write_error = 0;
  bool written = false;
  try {
    written = content([&](std::string_view piece) {
      if (WriteAll(file.get(), piece)) return true;
      write_error = ::GetLastError();
      return false;
    });
  } catch (...) {
    file.Close();
    ::DeleteFileW(temp.c_str());
    throw;
  }
  if (!written) return abandon("書き込めません", write_error);
  if (how.keep_time && how.page != nullptr) {
    // The page's access and modification times.
    Handle page(OpenForReading(WideName(how.page->path())));
    FILETIME created{}, accessed{}, modified{};
    if (!page.valid() || !::GetFileTime(page.get(), &created, &accessed, &modified) ||
        !::SetFileTime(file.get(), nullptr, &accessed, &modified)) {
      return abandon("日時を設定できません", ::GetLastError());
    }
  }
  if (to_disk) {
    if (faults.fail_fsync) return abandon("ディスクに書き出せません", ERROR_WRITE_FAULT);
    if (!::FlushFileBuffers(file.get())) return abandon("ディスクに書き出せません", ::GetLastError());
  }
  if (!file.Close()) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    error = Fail(target, "書き込めません", err);
    return false;
  }
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (to_disk ? MOVEFILE_WRITE_THROUGH : 0);
  if (faults.fail_rename || !::MoveFileExW(temp.c_str(), name.c_str(), flags)) {
    const DWORD err = faults.fail_rename ? ERROR_WRITE_FAULT : ::GetLastError();
    ::DeleteFileW(temp.c_str());
    error = Fail(target, "置き換えられません", err);
    return false;
  }
  return true;
}

// Windows puts each file in place with a rename that waits for the disk
// (MOVEFILE_WRITE_THROUGH), so a write never waits in a group.
struct PendingCommit {};

GroupedCommits::GroupedCommits(size_t most) : most_(most) {}

GroupedCommits::~GroupedCommits() = default;

void GroupedCommits::Add(std::unique_ptr<PendingCommit> pending) {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(pending));
}

void GroupedCommits::CommitAll() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

void GroupedCommits::Commit(std::vector<std::unique_ptr<PendingCommit>>& batch) { batch.clear(); }

}  // namespace zempral
