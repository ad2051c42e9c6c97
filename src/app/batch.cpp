#include "app/batch.h"

#include <algorithm>
#include <dirent.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

#include "app/codec.h"
#include "app/file_io.h"
#include "app/run_driver.h"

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

namespace {

// Runs `step`; running out of memory (or a page too large for the token
// list, or in an encoding that is not read) becomes a message that names
// the page.
template <typename Step>
bool Guarded(std::string_view name, std::string& error, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    error = std::string(name) + ": 書き換えられません: メモリが足りません";
  } catch (const std::length_error&) {
    // Thrown where a count would pass the token list's or a string's
    // limit; the library's own text would mean nothing to the user.
    error = std::string(name) + ": 書き換えられません: ページが大きすぎます";
  } catch (const UnsupportedEncoding& e) {
    error = std::string(name) + ": 書き換えられません: " + e.what();
  }
  return false;
}

}  // namespace

bool TryRewrite(RunState& state, std::string&& input, std::string& result, std::string_view name, std::string& error) {
  return Guarded(name, error, [&] {
    result = RewriteOwnedBytes(state, std::move(input));
    return true;
  });
}

bool RewriteFile(RunState& state, const std::string& input, const std::string& output, std::string& error,
                 FolderFlushes* folders) {
  // The result is encoded while it is written, so it is never held whole;
  // the file stays as it was on any failure.
  return Guarded(input, error, [&] {
    std::string bytes;
    if (!ReadWholeFile(input, bytes, error, state.Threads)) return false;
    PageRun run(state, std::move(bytes));
    std::error_code ec;
    const bool in_place = input == output || std::filesystem::equivalent(input, output, ec);
    const auto encode = [&run](const std::function<bool(std::string_view)>& write) { return run.Encode(write); };
    return WriteFileAtomically(output, encode, error, folders, in_place);
  });
}

}  // namespace zempral
