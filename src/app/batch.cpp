#include "app/batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "app/file_io.h"
#include "codec/utf8.h"
#include "codec/codec.h"
#include "engine/run_driver.h"
#include "engine/string_resources.h"

namespace zempral {

namespace {

// Length of the UTF-8 character starting at name[i] (1 for stray bytes).
size_t CharLength(std::string_view name, size_t i) {
  const unsigned char c = static_cast<unsigned char>(name[i]);
  size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  size_t k = 1;
  while (k < len && i + k < name.size() && (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtrack point for the latest "*": linear in
  // practice, at worst pattern length times name length.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_n += CharLength(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  const std::string dir = folder.empty() ? "." : folder;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return entries;
  while (const dirent* e = ::readdir(d)) {
    FolderEntry entry{e->d_name, false};
    if (entry.name == "." || entry.name == "..") continue;
    struct stat st {};
    const std::string path = folder.empty() ? entry.name : folder + entry.name;
    entry.regular_file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return entries;
}

std::optional<std::string> MatchArgument(std::string_view argument, const FolderLister& lister) {
  if (argument.empty()) return std::nullopt;
  const size_t slash = argument.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : argument.substr(0, slash + 1));
  const std::string_view name = slash == std::string_view::npos ? argument : argument.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  if (!HasWildcard(name)) {
    // A plain name is looked up directly; a link to a regular file counts.
    const std::string path(argument);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    return std::nullopt;
  }
  std::vector<FolderEntry> entries = lister(folder);
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    if (e.regular_file && e.name[0] != '.' && WildcardMatch(name, e.name)) return folder + e.name;
  }
  return std::nullopt;
}

bool Guarded(std::string_view name, std::string& error, const std::function<bool()>& step) {
  const auto fail = [&](std::string_view cause) {
    error = DisplayPath(std::string(name)) + ": 書き換えられません: " + std::string(cause);
  };
  try {
    return step();
  } catch (const std::bad_alloc&) {
    fail("メモリが足りません");
  } catch (const std::length_error&) {
    // Thrown where a count would pass the token list's or a string's
    // limit; the library's own text would mean nothing to the user.
    fail(ToUtf8(StringResource(kPageTooLargeText)));
  } catch (const std::system_error& e) {
    fail(std::string("スレッドを起動できません: ") + e.what());
  } catch (const UnsupportedEncoding& e) {
    // A page in an encoding that is not read (UTF-16, UTF-32).
    fail(e.what());
  }
  return false;
}

bool TryRewrite(RunState& state, std::string&& input, std::string& result, std::string_view name, std::string& error) {
  return Guarded(name, error, [&] {
    result = RewriteOwnedBytes(state, std::move(input));
    return true;
  });
}

bool RewriteReadPage(RunState& state, std::string&& input, std::string_view name, const std::string& output,
                     std::string& error) {
  return Guarded(name, error, [&] {
    PageRun run(state, std::move(input));
    const auto encode = [&run](const std::function<bool(std::string_view)>& write) { return run.Encode(write); };
    if (output == "-") return WriteToDescriptor(1, "(標準出力)", encode, error);
    WriteOptions how;
    how.to_disk = false;
    return WriteFileAtomically(output, encode, error, how);
  });
}

bool RewriteFile(RunState& state, const std::string& input, const std::string& output, std::string& error,
                 FolderFlushes* folders) {
  WriteOptions how;
  how.folders = folders;
  return RewriteFile(state, input, output, error, how);
}

namespace {

// Whether the encoded result is byte for byte the file that was read (read
// again, and compared with the result's pieces as they are encoded).
bool ResultIsThePage(PageRun& run, const OpenPage& page) {
  std::string original, error;
  if (!page.Read(original, error)) return false;
  size_t at = 0;
  bool same = true;
  run.Encode([&](std::string_view piece) {
    same = std::string_view(original).substr(at, piece.size()) == piece;
    at += piece.size();
    return same;
  });
  return same && at == original.size();
}

}  // namespace

bool RewriteFile(RunState& state, const std::string& input, const std::string& output, std::string& error,
                 const WriteOptions& how_in) {
  // The page is opened once, and read and replaced through what was opened.
  // The result is encoded while it is written, so it is never held whole;
  // the file stays as it was on any failure. A result written elsewhere is
  // not flushed, unless that is the page itself by another name.
  return Guarded(input, error, [&] {
    OpenPage page;
    std::string bytes;
    if (!page.Open(input, error, how_in.open_folders) || !page.Read(bytes, error, state.Threads)) return false;
    PageRun run(state, std::move(bytes));
    // A page whose result is its own bytes is left as it was: no new file,
    // no new time, hard links kept.
    if (output == input && run.ResultBytes() == static_cast<int64_t>(page.status().st_size) &&
        ResultIsThePage(run, page)) {
      if (how_in.unchanged != nullptr) *how_in.unchanged = true;
      return true;
    }
    std::vector<std::string> notes;
    WriteOptions how = how_in;
    how.page = &page;
    how.at_page = output == input;
    how.to_disk = false;
    how.notes = &notes;
    const auto encode = [&run](const std::function<bool(std::string_view)>& write) { return run.Encode(write); };
    const bool written = WriteFileAtomically(output, encode, error, how);
    // The reporter puts the page's name before its lines itself.
    const std::string page_name = DisplayPath(input) + ": ";
    for (const std::string& note : notes) {
      if (how_in.notes != nullptr) {
        how_in.notes->push_back(note);
      } else if (state.reporter != nullptr) {
        const bool named = note.starts_with(page_name);
        state.reporter->Message(FromUtf8(named ? std::string_view(note).substr(page_name.size()) : note));
      }
    }
    return written;
  });
}

std::string NoMatchMessage(const std::string& argument) {
  const std::string shown = DisplayPath(argument);
  const auto cause = [&](int err) { return shown + ": " + std::strerror(err); };
  const size_t slash = argument.rfind('/');
  const std::string name = slash == std::string::npos ? argument : argument.substr(slash + 1);
  struct stat st {};
  if (!argument.empty() && !HasWildcard(name)) {
    if (::stat(argument.c_str(), &st) == 0) {
      return shown +
             (S_ISDIR(st.st_mode) ? ": フォルダです（ファイルではありません）" : ": 通常のファイルではありません");
    }
    if (errno != ENOENT && errno != ENOTDIR) return cause(errno);
  } else if (!argument.empty() && !name.empty()) {
    // The folder the wildcard looks in.
    const std::string folder = slash == std::string::npos ? "." : argument.substr(0, slash + 1);
    if (DIR* d = ::opendir(folder.c_str()); d != nullptr) {
      ::closedir(d);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return cause(errno);
    }
  }
  return shown + ": 一致するファイルがありません";
}

}  // namespace zempral
