#include "app/site.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/file_io.h"

namespace zempral {

namespace {

size_t Utf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

std::string_view NameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

Identity IdentityOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

}  // namespace

bool PathGlobMatch(std::string_view pattern, std::string_view path) {
  // reach[j]: the part of the pattern read so far can match path[0, j).
  const size_t n = path.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (size_t p = 0; p < pattern.size();) {
    std::fill(next.begin(), next.end(), 0);
    if (pattern.compare(p, 3, "**/") == 0) {
      // No folder at all, or any run that ends with "/".
      bool seen = false;
      for (size_t j = 0; j <= n; ++j) {
        if (j > 0 && path[j - 1] == '/' && seen) next[j] = 1;
        if (reach[j]) {
          next[j] = 1;
          seen = true;
        }
      }
      p += 3;
    } else if (pattern.compare(p, 2, "**") == 0) {
      bool seen = false;
      for (size_t j = 0; j <= n; ++j) {
        seen = seen || reach[j];
        next[j] = seen;
      }
      p += 2;
    } else if (pattern[p] == '*') {
      bool seen = false;
      for (size_t j = 0; j <= n; ++j) {
        if (j > 0 && path[j - 1] == '/') seen = false;
        seen = seen || reach[j];
        next[j] = seen;
      }
      p += 1;
    } else if (pattern[p] == '?') {
      for (size_t j = 0; j < n; ++j) {
        if (reach[j] && path[j] != '/') next[j + Utf8Length(path, j)] = 1;
      }
      p += 1;
    } else {
      const size_t len = Utf8Length(pattern, p);
      const std::string_view literal = pattern.substr(p, len);
      for (size_t j = 0; j + len <= n; ++j) {
        if (reach[j] && path.compare(j, len, literal) == 0) next[j + len] = 1;
      }
      p += len;
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

bool IsPageName(std::string_view name) {
  return EndsWithIgnoringCase(name, ".htm") || EndsWithIgnoringCase(name, ".html") ||
         EndsWithIgnoringCase(name, ".shtml");
}

bool SiteChoice::Chosen(std::string_view relative_path) const {
  const auto matches = [&](const std::string& pattern) {
    return PathGlobMatch(pattern, pattern.find('/') == std::string::npos ? NameOf(relative_path) : relative_path);
  };
  if (std::any_of(excludes.begin(), excludes.end(), matches)) return false;
  if (includes.empty()) return IsPageName(NameOf(relative_path));
  return std::any_of(includes.begin(), includes.end(), matches);
}

std::vector<SitePage> WalkSite(const std::string& folder, const SiteChoice& choice, std::vector<std::string>& errors,
                               const std::string& skip) {
  std::vector<SitePage> pages;
  const Identity skipped = IdentityOf(skip);
  // A folder being walked: its path as opened, its path below the folder
  // argument, its entries in name order (with the kind of file the folder
  // says each is) and the next one to look at.
  struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool operator<(const Entry& other) const { return name < other.name; }
  };
  struct Level {
    std::string path, relative;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  const auto open = [&](std::string path, std::string relative) -> std::optional<Level> {
    if (!path.empty() && path.back() != '/') path += '/';
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
      errors.push_back(DisplayPath(path) + ": フォルダを読めません: " + std::strerror(errno));
      return std::nullopt;
    }
    Level level{std::move(path), std::move(relative), {}, 0};
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;  // also "." and ".."
      level.entries.push_back({e->d_name, e->d_type});
    }
    ::closedir(d);
    std::sort(level.entries.begin(), level.entries.end());
    return level;
  };
  std::vector<Level> stack;
  if (auto top = open(folder, "")) stack.push_back(std::move(*top));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    const std::string path = level.path + entry.name;
    const std::string relative = level.relative + entry.name;
    // A regular file the folder names as one needs no look-up of its own
    // unless it is chosen; a page that has gone meanwhile fails when it is
    // opened, as one that goes after the walk would.
    if (entry.type == DT_REG) {
      if (choice.Chosen(relative)) pages.push_back({path, relative});
      continue;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      if (skipped.known && st.st_dev == skipped.dev && st.st_ino == skipped.ino) continue;
      if (auto sub = open(path, relative + "/")) stack.push_back(std::move(*sub));
      continue;
    }
    // A link is taken when it leads to a regular file, never to a folder.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && choice.Chosen(relative)) pages.push_back({path, relative});
  }
  return pages;
}

bool MakeBackup(const std::string& page, const std::string& suffix, bool replace, std::string& error) {
  const std::string backup = page + suffix;
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0 && !replace) {
    error = DisplayPath(page) + ": バックアップ " + DisplayPath(backup) + " がすでにあります（--force で置き換えます）";
    return false;
  }
  // Without `replace` the link is made under the backup's name at once (it
  // fails if a backup appeared meanwhile); with it, under a temporary name
  // and renamed over the old backup, so that the backup is always either
  // the old one or the new one.
  if (!replace) {
    if (::linkat(AT_FDCWD, page.c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) {
      error =
          DisplayPath(page) + ": バックアップ " + DisplayPath(backup) + " がすでにあります（--force で置き換えます）";
      return false;
    }
  } else {
    const size_t slash = backup.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : backup.substr(0, slash + 1);
    static std::atomic<unsigned> made{0};
    const std::string temp =
        folder + std::string(kTempMarker) + "backup-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    if (::linkat(AT_FDCWD, page.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (::rename(temp.c_str(), backup.c_str()) == 0) return true;
      const int err = errno;
      ::unlink(temp.c_str());
      error = DisplayPath(page) + ": バックアップを作れません（" + DisplayPath(backup) + "）: " + std::strerror(err);
      return false;
    }
  }
  // No hard links here: a copy, flushed before it takes the backup's name.
  std::string bytes;
  if (!ReadWholeFile(page, bytes, error)) return false;
  return WriteFileAtomically(backup, bytes, error, true);
}

std::string MirrorPath(const std::string& output_dir, const SitePage& page) {
  std::string out = output_dir;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + (page.relative.empty() ? std::string(NameOf(page.path)) : page.relative);
}

}  // namespace zempral
