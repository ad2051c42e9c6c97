// Whole sites: the pages under a folder, chosen by their names and by
// include and exclude patterns, and where each result goes in a mirror tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zempral {

// A pattern over a relative path ("docs/old/a.htm"): "*" matches any run of
// characters but "/", "?" one character but "/", "**" any run including "/"
// ("**/" also none at all, so "**/a.htm" matches "a.htm"). Everything else
// matches itself, letter case included. Linear in the path for each
// position of the pattern.
bool PathGlobMatch(std::string_view pattern, std::string_view path);

// Names whose ending is .htm, .html or .shtml, in any letter case.
bool IsPageName(std::string_view name);

// Which files of a walked folder are rewritten. Without includes, the
// pages (IsPageName); with includes, the files that match one of them. A
// file that matches an exclude is never chosen. A pattern without "/" is
// matched against the file's name alone, one with "/" against its path
// relative to the folder argument.
struct SiteChoice {
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  bool Chosen(std::string_view relative_path) const;
};

// One file found under a folder argument.
struct SitePage {
  std::string path;      // as it is opened: the folder argument joined with `relative`
  std::string relative;  // the path below the folder argument
};

// The files under `folder` that `choice` picks: folders walked depth first,
// the entries of each in byte order of their names; names beginning with "."
// skipped; symbolic links to folders not followed (links to files are
// taken like the files). A folder with the same identity as `skip` (the
// mirror tree, when it lies inside) is not walked. Folders that cannot be
// read are named in `errors` and passed over.
std::vector<SitePage> WalkSite(const std::string& folder, const SiteChoice& choice, std::vector<std::string>& errors,
                               const std::string& skip = "");

// Where the result of a page goes in the mirror tree `output_dir`: at its
// path relative to its folder argument, or, for a file named directly, at
// its name.
std::string MirrorPath(const std::string& output_dir, const SitePage& page);

// Keeps the page's current content as `page` + `suffix` before it is
// replaced: a hard link where the file system allows one (the rewrite then
// puts a new file under the page's name, and the link keeps the old one),
// else a copy flushed to disk. An existing backup is kept and the page
// refused unless `replace` is set; a replaced backup is replaced atomically.
bool MakeBackup(const std::string& page, const std::string& suffix, bool replace, std::string& error);

}  // namespace zempral
