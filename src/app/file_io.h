// Reading a page whole and replacing a file atomically.
//
// A rewrite in place must never lose the page: the new content goes to a
// temporary file in the target's folder, is flushed to disk, and is renamed
// over the target, so the target holds either its old or its new content at
// every moment. (A new target's file has no name at all until it is whole,
// and is then linked in under the target's.) A failure leaves the target
// untouched, removes the temporary file, and says which file failed and why.
//
// Every name is looked up once: the folder is opened, links are followed
// through it by hand, and everything after that (reading, the attributes,
// the rename) goes through the open folder and file. Just before the
// rename the name must still be the file that was found; if someone has
// put another file or a link in its place meanwhile, nothing is replaced.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zempral {

// Temporary files are named ".zempral-" followed by twelve random letters
// and digits: short enough beside any page name the file system allows,
// and recognisable as a leftover of a killed run, never taken for a page.
inline constexpr std::string_view kTempMarker = ".zempral-";

// The folders of a batch's pages and results, each opened once and kept
// open until this goes: the pages of one folder are read and replaced
// through one descriptor of it, and its path is looked up only once. Safe
// to use from several threads.
class OpenFolders {
 public:
  OpenFolders();
  OpenFolders(const OpenFolders&) = delete;
  OpenFolders& operator=(const OpenFolders&) = delete;
  ~OpenFolders();
  // A descriptor of `folder`, or -1 with errno set (a failure is not kept:
  // a folder made later is found). Once a quarter of the descriptors the
  // process may have are kept, a folder not yet kept is opened for the
  // caller alone: `own` is then set, and the caller closes it.
  int Get(const std::filesystem::path& folder, bool& own);
  // Whether `folder` can be opened now (it is then kept, as by Get).
  bool Opens(const std::filesystem::path& folder);

 private:
  size_t most_ = 0;
  std::mutex mutex_;
  std::unordered_map<std::string, int> fds_;
};

// A regular file opened for reading, found once: links in its last part are
// followed through the folders they lead to, and the folder that really
// holds it stays open with it, so that the file can be replaced in its
// place later without looking its name up again.
class OpenPage {
 public:
  OpenPage() = default;
  OpenPage(const OpenPage&) = delete;
  OpenPage& operator=(const OpenPage&) = delete;
  ~OpenPage();
  // Refuses folders, devices and FIFOs, and never creates a missing file.
  // On failure `error` names the file (as given) and the cause. With
  // `open`, the file's folder is taken from it (links followed by hand
  // still open their own).
  bool Open(const std::filesystem::path& path, std::string& error, OpenFolders* open = nullptr);
  // Reads the whole file from its start; a large one in up to `threads`
  // parts at once.
  bool Read(std::string& out, std::string& error, int threads = 1) const;

  int fd() const { return fd_; }
  int folder() const { return folder_; }
  // Whether folder() is this page's own, rather than an OpenFolders' one.
  bool owns_folder() const { return owns_folder_; }
  const std::string& name() const { return name_; }            // in folder()
  const struct stat& status() const { return status_; }        // when opened
  const std::filesystem::path& path() const { return path_; }  // as given
  // The path of folder(), links followed.
  const std::filesystem::path& folder_path() const { return folder_path_; }

 private:
  int fd_ = -1;
  int folder_ = -1;
  bool owns_folder_ = true;
  std::string name_;
  std::filesystem::path folder_path_;
  struct stat status_ {};
  std::filesystem::path path_;
};

// Reads a regular file whole (OpenPage, then Read).
bool ReadWholeFile(const std::filesystem::path& path, std::string& out, std::string& error, int threads = 1);

// Reads an open descriptor to its end, in large blocks: a regular file
// from where the descriptor stands, in parts at once as a page is read;
// a pipe or terminal until it ends. A folder or a failing read is an
// error, never an empty page; `name` starts the message.
bool ReadAll(int fd, std::string_view name, std::string& out, std::string& error, int threads = 1);

// Replaces (or creates) `target` with `bytes` atomically. A symbolic link is
// followed: the file it points to is replaced and the link stays (a link
// that leads nowhere is refused). An existing target keeps its permission
// bits, owner and group, ACL and extended attributes. With `to_disk` the
// new file, and then the rename, are flushed to disk, so that after a
// crash the target is either old or new; without it they are left to the
// system, as a copy of a file would be.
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

class GroupedCommits;
struct WriteOptions {
  // With it, the output's folder is flushed when they are, not at once.
  FolderFlushes* folders = nullptr;
  // With it, the folders of the page and of the output are taken from it.
  OpenFolders* open_folders = nullptr;
  bool to_disk = true;
  // The page the content was made from. When the target is that very file
  // (by any name), it is a rewrite in place: flushed to disk whatever
  // `to_disk` says, and replaced only if the name still holds the file
  // that was read.
  const OpenPage* page = nullptr;
  // The target is the page under the name it was opened by: its name is
  // not looked up again, and it must still hold the page.
  bool at_page = false;
  // The result gets the page's access and modification times.
  bool keep_time = false;
  // What a write that succeeded could not keep (the owner, for one), one
  // message a line, each starting with the target's name.
  std::vector<std::string>* notes = nullptr;
  // With a group, a write that must reach the disk (a rewrite in place) is
  // only written now: the group flushes it together with others and then
  // puts it in place, and calls `committed` with the outcome (an empty
  // error when it is in place). `deferred` is set when that happens.
  GroupedCommits* group = nullptr;
  std::function<void(const std::string& error)> committed;
  bool* deferred = nullptr;
  // Set by RewriteFile when a page rewritten in place is left as it was,
  // because its result is its own bytes (no new file, no new time).
  bool* unchanged = nullptr;
};

// Rewrites in place made durable in groups. Flushing each page before its
// rename is what makes a rewrite in place slow; a group writes many
// temporary files, flushes them together (one syncfs of each file system,
// else each file), and only then renames each over its page, so that after
// a crash every page is still old or new. Safe to use from several
// threads; a write joins with WriteOptions::group. The thread whose write
// fills the group commits it; CommitAll (and the destructor) the rest.
// A group holds up to `most` files; 0 takes a quarter of the descriptors
// the process may have, at most 256 (each file waits open; larger groups
// leave more of the work to the end of the batch).
struct PendingCommit;
class GroupedCommits {
 public:
  explicit GroupedCommits(size_t most = 0);
  GroupedCommits(const GroupedCommits&) = delete;
  GroupedCommits& operator=(const GroupedCommits&) = delete;
  ~GroupedCommits();
  void Add(std::unique_ptr<PendingCommit> pending);
  void CommitAll();

 private:
  void Commit(std::vector<std::unique_ptr<PendingCommit>>& batch);
  size_t most_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PendingCommit>> pending_;
};
bool WriteFileAtomically(const std::filesystem::path& target, const ContentWriter& content, std::string& error,
                         const WriteOptions& how);

// Writes what `content` produces to an open descriptor (standard output).
// A failed write ends it with false and "NAME: 書き込めません: cause".
bool WriteToDescriptor(int fd, std::string_view name, const ContentWriter& content, std::string& error);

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

// On SIGINT, SIGTERM and SIGHUP the temporary files being written are
// removed, and the process then ends by the same signal (a shell sees
// 128 + its number). Every page is then old or new, as the renames are
// atomic. A signal that was ignored when this is called stays ignored.
// Only SIGKILL, which cannot be caught, can leave a temporary file.
void RemoveTemporaryFilesOnSignals();

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null the wrong
// way round (standard input for writing, the others for reading), so that
// reading or writing them fails as it would while they were closed, and
// no file opened later takes their number and gets messages written into
// it or is read as standard input.
void ReserveStandardDescriptors();

// Points at which a test can make the file layer fail, to prove that every
// failure leaves the target untouched.
struct FileFaults {
  bool fail_write = false;
  bool fail_fsync = false;
  bool fail_rename = false;
  bool fail_remove_old = false;  // removing the file a result replaced
  bool fail_attributes = false;  // copying the extended attributes
};
FileFaults& TestFileFaults();

// A path for messages, on one line of UTF-8: valid UTF-8 as it is; control
// characters, a backslash and bytes that are not UTF-8 escaped visibly
// (\n, \t, \r, \\, \xFF).
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace zempral
