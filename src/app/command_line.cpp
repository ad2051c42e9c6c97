#include "app/command_line.h"

namespace zempral {

bool ParseOptionList(const std::string& list, Options& options) {
  if (list == "all") {
    options = AllOptions();
    return true;
  }
  Options o{};
  if (list == "none") {
    o[6] = 2;
    options = o;
    return true;
  }
  if (list.empty()) return false;
  bool listed5 = false, listed6 = false;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.size() != 1 || item[0] < '0' || item[0] > '9') return false;
    const int index = item[0] - '0';
    o[index] = 1;
    listed5 = listed5 || index == 5;
    listed6 = listed6 || index == 6;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!listed5 && !listed6) o[6] = 2;
  options = o;
  return true;
}

namespace {

bool ParseJobs(const std::string& value, int& jobs) {
  if (value.empty() || value.size() > 4) return false;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return false;
  jobs = n;
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  out = CommandLine{};
  bool files_only = false;
  auto option_list = [&](const std::string& value) {
    if (ParseOptionList(value, out.options)) return true;
    error = "--options の値が正しくありません: \"" + value + "\"（0〜9 をコンマで区切るか、all か none）";
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (files_only || a == "-" || a.empty() || a[0] != '-') {
      out.files.push_back(a);
      continue;
    }
    if (a == "--") {
      files_only = true;
    } else if (a.rfind("--options=", 0) == 0) {
      if (!option_list(a.substr(10))) return false;
    } else if (a == "-O") {
      if (i + 1 >= args.size()) {
        error = "-O には値が必要です";
        return false;
      }
      if (!option_list(args[++i])) return false;
    } else if (a.rfind("--output=", 0) == 0) {
      out.output = a.substr(9);
    } else if (a == "-o") {
      if (i + 1 >= args.size()) {
        error = "-o には値が必要です";
        return false;
      }
      out.output = args[++i];
    } else if (a.rfind("--jobs=", 0) == 0 || a == "-j") {
      std::string value;
      if (a == "-j") {
        if (i + 1 >= args.size()) {
          error = "-j には値が必要です";
          return false;
        }
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      if (!ParseJobs(value, out.jobs)) {
        error = "--jobs の値が正しくありません: \"" + value + "\"（1 以上の整数）";
        return false;
      }
    } else if (a == "--keep-time") {
      out.keep_time = true;
    } else if (a == "--quiet") {
      out.quiet = true;
    } else if (a == "--help") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    } else {
      error = "不明なオプションです: " + a;
      return false;
    }
  }
  if (out.output && out.output->empty()) {
    error = "--output の値が空です";
    return false;
  }
  if (out.output && out.files.size() != 1 && !out.help && !out.version) {
    error = "--output は入力ファイルが一つのときだけ使えます";
    return false;
  }
  return true;
}

std::string HelpText() {
  return "使い方: zempral [オプション] [--] ファイル...\n"
         "\n"
         "古い日本語の HTML ファイル（Shift_JIS）のタグを、ブラウザでの表示が同じ短いタグに書き換えて\n"
         "小さくします。指定したファイルはその場で書き換えます（一時ファイルに書いてから置き換えるので、\n"
         "失敗しても元のファイルは残ります）。ファイル名の部分には * と ? を使えます（最初に一致した\n"
         "ファイルだけを書き換えます）。ファイル名 - は標準入力を読み、結果を標準出力に書きます。\n"
         "\n"
         "オプション:\n"
         "  --options=LIST, -O LIST  使う書き換えを番号で選ぶ（0〜9 をコンマ区切り、all または none）。\n"
         "                           省略すると all（すべての書き換え）\n"
         "  --output=PATH, -o PATH   結果をその場ではなく PATH に書く（- は標準出力）。入力が一つのときだけ\n"
         "  --jobs=N, -j N           N 個のファイルを同時に書き換える（既定は 1）。表示はファイルごとに\n"
         "                           まとめて、引数の順に出る\n"
         "  --keep-time              書き換えたファイルの更新日時を元のままにする\n"
         "  --quiet                  進行状況とメッセージを表示しない\n"
         "  --help                   この説明を表示する\n"
         "  --version                版を表示する\n"
         "\n"
         "書き換えの番号:\n"
         "  0  <meta name=\"GENERATOR\" content=\"…\">を削る\n"
         "  1  フォントサイズ－外括り\n"
         "  2  フォントサイズ－<big><small>変換\n"
         "  3  <b><i><strong><em>の最適化\n"
         "  4  一部のスペース・改行を削除\n"
         "  5  <b><strong>を<td>に埋め込んで<th>にする。(注意)\n"
         "  6  <b><strong><font size=[n]>を<p>に埋め込んで<h[7-n]>にする。(注意)\n"
         "  7  align=\"center\"と<center>タグの最適化\n"
         "  8  <blockquote>を<ul>にする。(注意)\n"
         "  9  影響のないタグを削る\n"
         "\n"
         "終了コード: 0 すべて書き換えた / 1 失敗したファイルか一致しない引数があった / 2 使い方の誤り\n";
}

}  // namespace zempral
