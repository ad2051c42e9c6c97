// The parts of file_io.h that are the same on every system.
#include "app/file_io.h"

namespace zempral {

// One instance serves the whole process, built on the first call; since callers get a reference, a
// fault set through it stays set until it is changed back.
FileFaults& TestFileFaults() {
  static FileFaults faults;
  return faults;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out, std::string& error, int threads) {
  // Cleared before the open, so a page that cannot be opened does not leave earlier bytes in
  // `out`.
  out.clear();
  OpenPage page;
  return page.Open(path, error) && page.Read(out, error, threads);
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         bool to_disk) {
  WriteOptions how;
  how.to_disk = to_disk;
  // The view goes over as a single piece, and the writer's answer is passed back, so a failed
  // write is reported.
  return WriteFileAtomically(
      target, [bytes](const std::function<bool(std::string_view)>& write) { return write(bytes); }, error, how);
}

bool WriteFileAtomically(const std::filesystem::path& target, const ContentWriter& content, std::string& error,
                         FolderFlushes* folders, bool to_disk) {
  WriteOptions how;
  how.folders = folders;
  how.to_disk = to_disk;
  return WriteFileAtomically(target, content, error, how);
}

}  // namespace zempral
