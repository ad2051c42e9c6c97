// Reading a page whole and replacing a file atomically.
//
// A rewrite in place must never lose the page: the new content goes to a
// temporary file in the target's folder, is flushed to disk, and is renamed
// over the target, so the target holds either its old or its new content at
// every moment. A failure leaves the target untouched, removes the temporary
// file, and says which file failed and why.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zempral {

// Temporary files are named ".<target name>.zempral-XXXXXX" so that a
// leftover from a killed run is recognisable and never taken for a page.
inline constexpr std::string_view kTempMarker = ".zempral-";

// Reads a regular file whole. Refuses folders, devices and FIFOs, and never
// creates a missing file. On failure `error` names the file and the cause.
// A large file is read in up to `threads` parts at once.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out, std::string& error, int threads = 1);

// Replaces (or creates) `target` with `bytes` atomically. A symbolic link is
// followed: the file it points to is replaced and the link stays. An existing
// target keeps its permission bits. With `to_disk` the new file, and then
// the rename, are flushed to disk, so that after a crash the target is
// either old or new; without it they are left to the system, as a copy of
// a file would be.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         bool to_disk = true);
// The same with content that is produced while it is written: `content`
// calls its argument with consecutive pieces and returns false as soon as a
// call does (the write failed). If it throws, the temporary file goes and
// the exception goes on.
using ContentWriter = std::function<bool(const std::function<bool(std::string_view)>& write)>;
class FolderFlushes;
bool WriteFileAtomically(const std::filesystem::path& target, const ContentWriter& content, std::string& error,
                         FolderFlushes* folders = nullptr, bool to_disk = true);

// The folders whose renames are still to be flushed to disk. Each file is
// flushed before it is renamed, so it is always either old or new; a batch
// of many files in one folder then flushes the folder once, at its end,
// instead of after every file. Safe to use from several threads.
class FolderFlushes {
 public:
  FolderFlushes() = default;
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;
  ~FolderFlushes() { Flush(); }
  void Add(const std::filesystem::path& folder);
  void Flush();

 private:
  std::mutex mutex_;
  std::set<std::string> folders_;
};

// Points at which a test can make the file layer fail, to prove that every
// failure leaves the target untouched.
struct FileFaults {
  bool fail_write = false;
  bool fail_fsync = false;
  bool fail_rename = false;
  bool fail_remove_old = false;  // removing the file a result replaced
};
FileFaults& TestFileFaults();

// A path for messages: the bytes as they are (UTF-8 names print as such).
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace zempral
