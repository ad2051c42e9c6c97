// The UTF-8 POSIX calls of posix_utf8.h over Windows' UTF-16 functions.
#include <cerrno>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "wide_text.h"

using zempral::windows::Utf8;
using zempral::windows::Wide;

namespace {

// errno for the last Windows error of a call on a name.
int SetErrno() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    default: errno = EIO;
  }
  return -1;
}

}  // namespace

int zempral_stat(const char* path, struct zempral_stat* st) {
  // Opened for no access at all, which also works for folders and for
  // files that others hold open.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SetErrno();
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  const DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  if (!ok) return SetErrno();
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A device (NUL, CON) is neither a file nor a folder.
  st->st_mode = folder ? S_IFDIR : type == FILE_TYPE_DISK ? S_IFREG : S_IFCHR;
  st->st_size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return 0;
}

struct zempral_DIR {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool have = false;  // `data` holds an entry not yet returned
  zempral_dirent entry{};
};

zempral_DIR* zempral_opendir(const char* path) {
  std::wstring pattern = Wide(path);
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  auto* dir = new zempral_DIR;
  dir->find = ::FindFirstFileW(pattern.c_str(), &dir->data);
  if (dir->find == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    delete dir;
    if (err == ERROR_FILE_NOT_FOUND) {
      // An empty folder (not even "." is found on some drives).
      errno = 0;
      return new zempral_DIR;
    }
    ::SetLastError(err);
    SetErrno();
    return nullptr;
  }
  dir->have = true;
  return dir;
}

zempral_dirent* zempral_readdir(zempral_DIR* dir) {
  while (dir->have) {
    const std::string name = Utf8(dir->data.cFileName);
    dir->have = ::FindNextFileW(dir->find, &dir->data) != 0;
    if (name.size() < sizeof dir->entry.d_name) {
      name.copy(dir->entry.d_name, name.size());
      dir->entry.d_name[name.size()] = '\0';
      return &dir->entry;
    }
  }
  return nullptr;
}

int zempral_closedir(zempral_DIR* dir) {
  if (dir->find != INVALID_HANDLE_VALUE) ::FindClose(dir->find);
  delete dir;
  return 0;
}

int zempral_unlink(const char* path) { return ::DeleteFileW(Wide(path).c_str()) ? 0 : SetErrno(); }

int zempral_linkat(int, const char* from, int, const char* to, int) {
  return ::CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr) ? 0 : SetErrno();
}
