// Batch mode: mapping command-line arguments to files, and one run over a
// file (read, rewrite, write atomically).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_io.h"
#include "tokens/run_state.h"

namespace zempral {

// "*" matches any run of characters, "?" exactly one (a whole UTF-8
// character). Everything else matches itself, letter case included.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct FolderEntry {
  std::string name;
  bool regular_file = false;
};
// Lists the entries of a folder ("" is the current folder).
using FolderLister = std::function<std::vector<FolderEntry>(const std::string& folder)>;
std::vector<FolderEntry> ListFolder(const std::string& folder);

// The file an argument names: a plain name when it is a regular file (or a
// link to one); with "*" or "?" in the name part, the folder part (up to and
// including the last "/") followed by the first regular file, in byte order
// of the names, that matches it. Wildcards never match names beginning with
// ".". Nothing for an empty argument, an empty name part, or no match.
std::optional<std::string> MatchArgument(std::string_view argument, const FolderLister& lister = ListFolder);

// Runs `step`. Running out of memory (on any of the run's threads), a page
// too large for the token list, a thread that cannot be started or a page in
// an encoding that is not read ends it with false and a message in `error`
// that starts with `name`.
bool Guarded(std::string_view name, std::string& error, const std::function<bool()>& step);

// One run over `input`: reads it, rewrites it with the state's options and
// writes the result to `output` (the input itself for a rewrite in place).
// On failure nothing is written and `error` says what went wrong.
// RewriteOwnedBytes, with running out of memory (or a page too large for
// the token list) turned into a message that names the page.
bool TryRewrite(RunState& state, std::string&& input, std::string& result, std::string_view name, std::string& error);
// A run over a page already read (standard input, or a page whose result
// goes to standard output; `name` starts the messages): the result is
// encoded while it is written to `output`, "-" for standard output,
// otherwise a file replaced atomically but not flushed, as the page itself
// stays as it was.
bool RewriteReadPage(RunState& state, std::string&& input, std::string_view name, const std::string& output,
                     std::string& error);
// With `folders`, the output's folder is flushed when they are (see
// FolderFlushes) rather than at once. A page rewritten in place (`output`
// is `input`, by any name) is flushed to disk before it is replaced; a
// result written to another file leaves the page as it was, and is only
// written atomically.
bool RewriteFile(RunState& state, const std::string& input, const std::string& output, std::string& error,
                 FolderFlushes* folders = nullptr);
// The same with the choices of the write; `how.page`, `how.at_page` and
// `how.to_disk` are set here (an output named as the input is the page
// that was read, under the name it was read by). What the write could not keep goes to `how.notes`, or
// without them to the state's reporter.
bool RewriteFile(RunState& state, const std::string& input, const std::string& output, std::string& error,
                 const WriteOptions& how);

// Why an argument that MatchArgument found nothing for names no file to
// rewrite, as a message that starts with the argument: a folder, a special
// file, a name too long, a folder that cannot be read, or no match.
std::string NoMatchMessage(const std::string& argument);

}  // namespace zempral
