// The command line of batch mode:
//   zempral [--options=LIST] [--extra=LIST] [--output=PATH] [--jobs=N] [--encoding=NAME] [--keep-time]
//           [--verify[=MODE]]
//           [--quiet] [--help] [--version] [--] FILE...
// in the usual GNU forms (see ParseCommandLine).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tokens/options.h"

namespace zempral {

struct CommandLine {
  Options options = AllOptions();
  Extras extras{};                    // the extra rewrites chosen (--extra)
  std::optional<std::string> output;  // "-" is standard output
  bool quiet = false;
  bool help = false;
  bool version = false;
  int jobs = 0;                         // files rewritten at once; 0: the cores, for more than one file
  Encoding encoding = Encoding::kAuto;  // the pages' encoding
  bool recursive = false;               // folder arguments are walked
  std::vector<std::string> includes, excludes;
  std::optional<std::string> output_dir;  // a mirror tree for the results
  std::optional<std::string> backup;      // the suffix of the originals kept beside the pages
  bool force = false;                     // an existing backup may be replaced
  bool dry_run = false;                   // nothing written, only said
  bool verbose = false;                   // every status text also for many files
  std::optional<std::string> report;      // the JSON report's file ("-": standard output)
  bool keep_time = false;                 // the result keeps the page's modification time
  // The render check in a browser: off, report every page's verdict, keep
  // only results that look the same, or drop the rewrites that do not.
  enum class Verify { kOff, kReport, kKeep, kBest } verify = Verify::kOff;
  int verify_width = 1024;         // CSS pixels
  std::vector<std::string> files;  // "-" is standard input
  // Remarks on a usage that is valid but does not do what it may seem to.
  std::vector<std::string> notes;
};

// LIST: "all" (every option, as batch mode runs), "none", or comma-separated
// option indexes 0-9 to tick. Options not listed are clear, except option 6,
// which stays greyed when neither 5 nor 6 is listed.
bool ParseOptionList(const std::string& list, Options& options);

// LIST: "all", "none", or comma-separated names of kExtraNames.
bool ParseExtraList(const std::string& list, Extras& extras);

// Parses the arguments after the program name. On bad usage returns false
// and sets `error` (a Japanese message for the user).
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// The --help text.
std::string HelpText();

}  // namespace zempral
