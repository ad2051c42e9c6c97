/*
 * Turns the program's arguments into a filled CommandLine, or into one Japanese message that says
 * why they are refused. ParseCommandLine drives the work: getopt_long splits the arguments,
 * TakeOption stores one option at a time, and CheckCombination judges the whole once file names
 * are known. When getopt_long itself refuses an argument, Refusal works out the reason by
 * searching the long option table again. The scan runs on getopt's process-wide variables (optind,
 * optarg, optopt), so two threads must not parse at the same time.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

namespace zempral {

// Parses into a local set and assigns it only at the end, so a refused list leaves `options` as it
// was. A repeated number is harmless, since it ticks the same entry twice.
bool ParseOptionList(const std::string& list, Options& options) {
  if (list == "all") {
    options = AllOptions();
    return true;
  }
  if (list == "none") {
    options = InitialOptions();
    return true;
  }
  if (list.empty()) return false;
  // The numbers listed are ticked and the others clear, except that
  // kBoldHeadings stays greyed when neither it nor kBoldCells is listed.
  Options o{};
  size_t start = 0;
  // Each pass takes the text up to the next comma. "1,5" gives "1" with start moving to 2, then
  // "5" with no comma left, which ends the loop. A trailing comma as in "1," leaves an empty last
  // item, which the length test refuses.
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The one-character test keeps the index below within 0 to 9; "10" or " 1" is refused rather
    // than read in part.
    if (item.size() != 1 || item[0] < '0' || item[0] > '9') return false;
    o[static_cast<size_t>(item[0] - '0')] = kTicked;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // For "0,3" heading conversion becomes greyed; for "5" it stays clear because the cells are
  // listed, and for "6" it stays ticked.
  if (Clear(o, Option::kBoldCells) && Clear(o, Option::kBoldHeadings)) SetOption(o, Option::kBoldHeadings, kGreyed);
  options = o;
  return true;
}

// Works as ParseOptionList does, with names in place of digits: `extras` changes only when the
// whole list is accepted, and the order of the names in the list does not matter.
bool ParseExtraList(const std::string& list, Extras& extras) {
  Extras chosen{};
  if (list == "all" || list == "none") {
    // One fill serves both words: the comparison is true for "all" and false for "none".
    chosen.fill(list == "all");
    extras = chosen;
    return true;
  }
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto found = std::ranges::find(kExtraNames, std::string_view(item));
    if (found == kExtraNames.end()) return false;
    // The position of a name in kExtraNames is its index in Extras, so the two must keep the same
    // order.
    chosen[static_cast<size_t>(found - kExtraNames.begin())] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  extras = chosen;
  return true;
}

namespace {

// Reads a whole number from 1 to 9999 and leaves `count` alone on failure. Signs, spaces and
// trailing letters are refused, and leading zeros are accepted, so "007" is 7.
bool ParseCount(const std::string& value, int& count) {
  // Four digits at most keep the sum far below the limit of an int, so the loop needs no overflow
  // test.
  if (value.empty() || value.size() > 4) return false;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // Catches "0" to "0000", which pass the digit test.
  if (n < 1) return false;
  count = n;
  return true;
}

// The options in the usual GNU forms: "--jobs=4", "--jobs 4", "-j4",
// "-j 4", clustered short flags ("-qj4"), unambiguous abbreviations of
// long names ("--out=x"), options and file names in any order, and "--"
// before names that begin with "-".
constexpr char kShortOptions[] = ":O:o:j:E:qhrnv";
// Values of the long options that have no short name.
enum : int {
  // Starts above every character code, so these values cannot collide with a short option letter,
  // and Spelling can tell the two kinds apart by size.
  kInclude = 1000,
  kExclude,
  kOutputDir,
  kBackup,
  kForce,
  kReport,
  kExtra,
  kKeepTime,
  kVerify,
  kVerifyWidth
};
// Each entry's last field is what getopt_long returns and what TakeOption switches on. An
// optional_argument takes its value only after "=": in "--backup .old" the second word is a file
// name. The entry of nulls ends the table for getopt_long and for the loops below.
const option kLongOptions[] = {{"options", required_argument, nullptr, 'O'},
                               {"extra", required_argument, nullptr, kExtra},
                               {"output", required_argument, nullptr, 'o'},
                               {"jobs", required_argument, nullptr, 'j'},
                               {"encoding", required_argument, nullptr, 'E'},
                               {"quiet", no_argument, nullptr, 'q'},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {"recursive", no_argument, nullptr, 'r'},
                               {"include", required_argument, nullptr, kInclude},
                               {"exclude", required_argument, nullptr, kExclude},
                               {"output-dir", required_argument, nullptr, kOutputDir},
                               {"backup", optional_argument, nullptr, kBackup},
                               {"force", no_argument, nullptr, kForce},
                               {"dry-run", no_argument, nullptr, 'n'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"report", required_argument, nullptr, kReport},
                               {"keep-time", no_argument, nullptr, kKeepTime},
                               {"verify", optional_argument, nullptr, kVerify},
                               {"verify-width", required_argument, nullptr, kVerifyWidth},
                               {nullptr, 0, nullptr, 0}};

// The long options that `text` ("--name" or "--name=value") abbreviates.
std::vector<const option*> LongMatches(std::string_view text) {
  // The caller must pass text that begins with "--"; the two dashes are dropped without a check.
  text.remove_prefix(2);
  const std::string_view name = text.substr(0, text.find('='));
  std::vector<const option*> found;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    const std::string_view full = o->name;
    // A full name wins over longer names that begin with it. "--verify" therefore gives one match
    // although "verify-width" also starts that way, while "--ver" gives several.
    if (full == name) return {o};
    if (full.substr(0, name.size()) == name) found.push_back(o);
  }
  return found;
}

// The spelling of an option for messages: "-o" or "--output".
std::string Spelling(int value, bool long_form) {
  // 'V' is a character code but is missing from kShortOptions, so --version must be shown in its
  // long form even though its value is below 128.
  const bool has_short = value < 128 && value != 'V';
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->val == value)
      return long_form || !has_short ? std::string("--") + o->name : std::string("-") + static_cast<char>(value);
  }
  return std::string("-") + static_cast<char>(value);
}

// Why getopt_long refused `arg` (`short_name` is the option it read, 0 for
// an unknown or ambiguous long one; `missing`: its value is missing).
std::string Refusal(const std::string& arg, int short_name, bool missing) {
  const bool long_form = arg.rfind("--", 0) == 0;
  // With a missing value the option itself was recognised, so `short_name` holds its table value,
  // which may be one of the numbers from 1000 up.
  if (missing) return Spelling(short_name, long_form) + " には値が必要です";
  if (!long_form) return std::string("不明なオプションです: -") + static_cast<char>(short_name);
  // getopt_long returns the same '?' for an ambiguous name, an unknown name and an unwanted value;
  // counting the matches again tells them apart.
  const auto matches = LongMatches(arg);
  const std::string name = arg.substr(0, arg.find('='));
  if (matches.size() > 1) {
    std::string names;
    for (const option* o : matches) names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
    return "あいまいなオプションです: " + name + "（" + names + "）";
  }
  // A single match means the name was fine, so the "=" part is what was refused: "--quiet=1" is
  // reported as --quiet taking no value.
  if (matches.size() == 1 && arg.find('=') != std::string::npos) {
    return std::string("--") + matches.front()->name + " には値をつけられません";
  }
  return "不明なオプションです: " + name;
}

}  // namespace

namespace {

// Takes the option that getopt_long gave as `c`, with its value (given or
// not). False with `error` set for a wrong value; false with `error` empty
// for an option this program does not have.
bool TakeOption(int c, const std::string& value, bool has_value, CommandLine& out, std::string& error) {
  switch (c) {
    case 'O':
      if (!ParseOptionList(value, out.options)) {
        error = "--options の値が正しくありません: \"" + value + "\"（0〜9 をコンマで区切るか、all か none）";
        return false;
      }
      break;
    case kExtra:
      if (!ParseExtraList(value, out.extras)) {
        std::string names;
        for (const char* name : kExtraNames) names += std::string(names.empty() ? "" : ", ") + name;
        error = "--extra の値が正しくありません: \"" + value + "\"（" + names + " をコンマで区切るか、all か none）";
        return false;
      }
      break;
    // A repeated option overwrites the earlier value, so the last one counts; --include and
    // --exclude collect their values instead.
    case 'o': out.output = value; break;
    case 'j':
      if (!ParseCount(value, out.jobs)) {
        error = "--jobs の値が正しくありません: \"" + value + "\"（1 以上の整数）";
        return false;
      }
      break;
    case 'E': {
      const auto encoding = EncodingFromName(value);
      if (!encoding) {
        error = "--encoding の値が正しくありません: \"" + value + "\"（auto、cp932、euc-jp、iso-2022-jp、utf-8）";
        return false;
      }
      out.encoding = *encoding;
      break;
    }
    case 'q': out.quiet = true; break;
    // Only sets a flag. The scan goes on, so a wrong option after -h is still an error.
    case 'h': out.help = true; break;
    case 'V': out.version = true; break;
    case 'r': out.recursive = true; break;
    case kInclude: out.includes.push_back(value); break;
    case kExclude: out.excludes.push_back(value); break;
    case kOutputDir: out.output_dir = value; break;
    // "--backup=" counts as given with an empty value, so it does not get the default suffix and
    // CheckCombination refuses it.
    case kBackup: out.backup = has_value ? value : ".orig"; break;
    case kForce: out.force = true; break;
    case 'n': out.dry_run = true; break;
    case 'v': out.verbose = true; break;
    case kReport: out.report = value; break;
    case kKeepTime: out.keep_time = true; break;
    case kVerify:
      if (!has_value || value == "keep") {
        out.verify = CommandLine::Verify::kKeep;
      } else if (value == "report") {
        out.verify = CommandLine::Verify::kReport;
      } else if (value == "best") {
        out.verify = CommandLine::Verify::kBest;
      } else {
        error = "--verify の値が正しくありません: \"" + value + "\"（report、keep か best）";
        return false;
      }
      break;
    case kVerifyWidth:
      if (!ParseCount(value, out.verify_width)) {
        error = "--verify-width の値が正しくありません: \"" + value + "\"（1 以上の整数）";
        return false;
      }
      break;
    // '?' and ':' from getopt_long end up here. `error` stays empty, which tells ParseCommandLine
    // to ask Refusal for the message.
    default: return false;
  }
  return true;
}

// The options that do not go together, or want a value they did not get.
bool CheckCombination(const CommandLine& out, std::string& error) {
  // Runs after the whole scan, because options may come in any order and the file count is not
  // known earlier. The first rule broken gives the message.
  if (out.output && out.output->empty()) {
    error = "--output の値が空です";
    return false;
  }
  // No input file is refused as well as several. Help and version requests are let through, as
  // they need no file.
  if (out.output && out.files.size() != 1 && !out.help && !out.version) {
    error = "--output は入力ファイルが一つのときだけ使えます";
    return false;
  }
  if (out.output && out.recursive) {
    error = "--output は --recursive と一緒には使えません（--output-dir を使ってください）";
    return false;
  }
  if (out.output && out.output_dir) {
    error = "--output と --output-dir は一緒には使えません";
    return false;
  }
  for (const auto* value : {&out.output_dir, &out.backup, &out.report}) {
    if (*value && (*value)->empty()) {
      error = "オプションの値が空です";
      return false;
    }
  }
  if (out.backup && (out.output || out.output_dir)) {
    error = "--backup はその場で書き換えるときだけ使えます";
    return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  out = CommandLine{};
  // getopt_long works on a C argument vector and may permute it.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.emplace_back("zempral");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only after the last insertion, since a growing vector would move the
  // strings. `storage` must outlive every use of `argv`.
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  optind = 0;  // a fresh scan, also when called again
  // Silences getopt's own messages on standard error; the caller gets the text through `error`
  // instead.
  opterr = 0;
  bool options_given = false;
  for (;;) {
    // The leading ':' in kShortOptions makes a missing value come back as ':' rather than '?',
    // which is how Refusal learns of it.
    const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    // Must be empty before each call, because an empty `error` after a failure means that
    // getopt_long refused the argument.
    error.clear();
    if (!TakeOption(c, value, optarg != nullptr, out, error)) {
      if (error.empty()) {
        // The argument getopt_long stopped at.
        const int at = std::clamp(optind - 1, 1, argc - 1);
        error = Refusal(argv[static_cast<size_t>(at)], optopt, c == ':');
      }
      return false;
    }
    options_given = options_given || c == 'O';
  }
  // getopt_long has moved the file names behind the options by now, so everything from optind on
  // is a file, including a lone "-" and whatever followed "--".
  for (int i = optind; i < argc; ++i) out.files.emplace_back(argv[static_cast<size_t>(i)]);
  if (!CheckCombination(out, error)) return false;
  // Only an explicit -O can bring this note, and it does not fail the parse: "-O 6" is accepted
  // with a note, "-O 5,6" without one.
  if (options_given && Ticked(out.options, Option::kBoldHeadings) && Clear(out.options, Option::kBoldCells)) {
    out.notes.push_back("書き換え 6 は 5 と一緒のときだけ働きます（-O 5,6）。6 だけでは何も変わりません");
  }
  return true;
}

// Nothing here is built from kLongOptions or kExtraNames, so a new option needs its table entry,
// its case in TakeOption and a line in this text.
std::string HelpText() {
  // Every line fits in 80 columns (a Japanese character takes two).
  return "使い方: zempral [オプション] [--] ファイル...\n"
         "\n"
         "古い日本語の HTML ファイル（Shift_JIS）のタグを、ブラウザでの表示が同じ\n"
         "短いタグに書き換えて小さくします。ファイルはその場で書き換えます（一時\n"
         "ファイルに書いてから置き換えるので、失敗しても元のファイルは残ります）。\n"
         "ファイル名の部分には * と ? を使えます（最初に一致したファイルだけを書き\n"
         "換えます）。ファイル名 - は標準入力を読み、結果を標準出力に書きます。\n"
         "\n"
         "オプション:\n"
         "  -O, --options=LIST  使う書き換えを番号で選ぶ（0〜9 をコンマ区切り、\n"
         "                      all または none）。省略すると all\n"
         "      --extra=LIST    追加の書き換えを名前で選ぶ（コンマ区切り、all または\n"
         "                      none）。省略すると none\n"
         "  -o, --output=PATH   結果を PATH に書く（- は標準出力）。入力が一つのとき\n"
         "  -j, --jobs=N        N 個のファイルを同時に書き換える（既定はファイルが\n"
         "                      二つ以上ならコアの数、一つなら 1）\n"
         "  -r, --recursive     フォルダの中を順にたどり、.htm .html .shtml のファイル\n"
         "                      を書き換える（. で始まる名前とフォルダへのリンクは除く）\n"
         "      --include=GLOB  GLOB に合うファイルだけを選ぶ（何度でも。* ? **）\n"
         "      --exclude=GLOB  GLOB に合うファイルを除く（何度でも）。/ のない GLOB は\n"
         "                      名前に、/ のある GLOB はフォルダからのパスに合わせる\n"
         "      --output-dir=DIR  結果を DIR の下の同じパスに書き、元は変えない\n"
         "      --backup[=SUF]  置き換える前に元を NAME+SUF（既定 .orig）として残す\n"
         "      --force         すでにあるバックアップを置き換える\n"
         "  -n, --dry-run       何も書かずに、減るバイト数だけを表示する\n"
         "  -v, --verbose       ファイルが多くても、すべての進行状況を表示する\n"
         "      --report=FILE   JSON の報告を FILE に書く（- は標準出力）\n"
         "  -E, --encoding=NAME ページの文字コード: auto（既定、ページから判断）、cp932、\n"
         "                      euc-jp、iso-2022-jp、utf-8\n"
         "      --keep-time     書き換えたファイルの更新日時を元のままにする\n"
         "      --verify[=MODE] 表示が同じかをブラウザ（chromium）で確かめる。MODE:\n"
         "                      keep 同じときだけ書く（既定）、report 書いて知らせる、\n"
         "                      best 表示を変える書き換えを外して書く\n"
         "      --verify-width=N  確かめるときのページの幅（既定 1024 ピクセル）\n"
         "  -q, --quiet         進行状況とメッセージを表示しない\n"
         "  -h, --help          この説明を表示する\n"
         "      --version       版を表示する\n"
         "\n"
         "書き換えの番号:\n"
         "  0  <meta name=\"GENERATOR\" content=\"…\">を削る\n"
         "  1  フォントサイズ－外括り\n"
         "  2  フォントサイズ－<big><small>変換\n"
         "  3  <b><i><strong><em>の最適化\n"
         "  4  一部のスペース・改行を削除\n"
         "  5  <b><strong>を<td>に埋め込んで<th>にする。(注意)\n"
         "  6  <b><strong><font size=[n]>を<p>に埋め込んで<h[7-n]>にする。(注意)\n"
         "     5 と一緒のときだけ働く\n"
         "  7  align=\"center\"と<center>タグの最適化\n"
         "  8  <blockquote>を<ul>にする。(注意)\n"
         "  9  影響のないタグを削る\n"
         "\n"
         "追加の書き換えの名前（十の書き換えの後に、この順に）:\n"
         "  newlines  改行をLFだけにする\n"
         "  comments  コメントを削る（条件付きコメントと <!--# は残す）\n"
         "  spaces    続いた空白をまとめる\n"
         "  quotes    属性値の引用符を削る\n"
         "  defaults  既定値どおりの属性を削る（type=\"text/javascript\" など）\n"
         "  endtags   省略できる終了タグを削る（</td>、</li>、</p> など）\n"
         "  doctags   省略できる<html>、<head>、<body>を削る\n"
         "\n"
         "終了コード: 0 すべて書き換えた / 1 失敗したファイルか一致しない引数が\n"
         "あった / 2 使い方の誤り、または --verify に chromium がない\n";
}

}  // namespace zempral
