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
#include <string>
#include <string_view>

namespace zempral {

// Temporary files are named ".<target name>.zempral-XXXXXX" so that a
// leftover from a killed run is recognisable and never taken for a page.
inline constexpr std::string_view kTempMarker = ".zempral-";

// Reads a regular file whole. Refuses folders, devices and FIFOs, and never
// creates a missing file. On failure `error` names the file and the cause.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out, std::string& error);

// Replaces (or creates) `target` with `bytes` atomically. A symbolic link is
// followed: the file it points to is replaced and the link stays. An existing
// target keeps its permission bits.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error);
// The same with content that is produced while it is written: `content`
// calls its argument with consecutive pieces and returns false as soon as a
// call does (the write failed). If it throws, the temporary file goes and
// the exception goes on.
using ContentWriter = std::function<bool(const std::function<bool(std::string_view)>& write)>;
bool WriteFileAtomically(const std::filesystem::path& target, const ContentWriter& content, std::string& error);

// Points at which a test can make the file layer fail, to prove that every
// failure leaves the target untouched.
struct FileFaults {
  bool fail_write = false;
  bool fail_fsync = false;
  bool fail_rename = false;
};
FileFaults& TestFileFaults();

// A path for messages: the bytes as they are (UTF-8 names print as such).
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace zempral
