#include "gui/interactive_run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "app/batch.h"
#include "app/codec.h"
#include "app/file_io.h"
#include "app/string_resources.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr char16_t kTempSuffix[] = u".q_x";

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

Text ToText(const QString& s) { return s.toStdU16String(); }

QString Kept(const QString& temp_path) { return QStringLiteral("\n結果は %1 に残してあります。").arg(temp_path); }

// Wildcards, NUL and a name part that is empty, "." or ".." name no file
// one could keep a page in.
bool IsValidFileName(const QString& answer) {
  if (answer.contains(u'*') || answer.contains(u'?') || answer.contains(QChar(u'\0'))) return false;
  const QString name = answer.section(u'/', -1);
  return !name.isEmpty() && name != u"." && name != u"..";
}

void Discard(const std::string& temp, const QString& temp_path, Dialogs& dialogs) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    dialogs.Message(QStringLiteral("一時ファイル %1 を削除できません: %2").arg(temp_path, QString::fromLocal8Bit(std::strerror(errno))));
  }
}

// Moves the result to the answer, or says why it stays where it is.
void KeepResult(const QString& temp_path, const QString& answer, Dialogs& dialogs) {
  const std::string temp = LocalPath(temp_path);
  if (answer.isEmpty()) return Discard(temp, temp_path, dialogs);
  if (!IsValidFileName(answer)) {
    return dialogs.Message(QStringLiteral("「%1」はファイル名として使えません。").arg(answer) + Kept(temp_path));
  }
  const std::string target = LocalPath(answer);
  struct stat target_st {};
  if (::lstat(target.c_str(), &target_st) == 0) {
    // The same entry under another spelling, or a hard link: a rename would
    // do nothing and report success.
    struct stat temp_st {};
    if (::lstat(temp.c_str(), &temp_st) == 0 && temp_st.st_dev == target_st.st_dev && temp_st.st_ino == target_st.st_ino) {
      return dialogs.Message(QStringLiteral("「%1」は一時ファイルそのものです。").arg(answer) + Kept(temp_path));
    }
    if (S_ISDIR(target_st.st_mode)) {
      return dialogs.Message(QStringLiteral("「%1」はフォルダです。").arg(answer) + Kept(temp_path));
    }
    if (!dialogs.Confirm(QStringLiteral("上書き"))) return Discard(temp, temp_path, dialogs);
    // The replaced page keeps its permission bits.
    if (S_ISREG(target_st.st_mode)) ::chmod(temp.c_str(), target_st.st_mode & 07777);
  }
  // One atomic step: the name holds the old file or the new one, never
  // nothing.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const QString cause = QString::fromLocal8Bit(std::strerror(errno));
    dialogs.Message(QStringLiteral("「%1」に保存できません: %2").arg(answer, cause) + Kept(temp_path));
  }
}

// The comparison page lives in a folder of its own that only this user can
// enter, so no other program can swap or read it; both go after the answer.
class ComparisonPageFile {
 public:
  ~ComparisonPageFile() {
    if (folder_.empty()) return;
    ::unlink(page_.c_str());
    ::rmdir(folder_.c_str());
  }

  // Writes the page and asks the desktop to show it.
  void Show(const QString& left, const QString& right, Dialogs& dialogs) {
    std::string folder = LocalPath(QDir::tempPath()) + "/zempral-compare-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      dialogs.Message(QStringLiteral("比較ページのフォルダを作れません: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
      return;
    }
    folder_ = folder;
    page_ = folder + "/q_x.htm";
    std::string error;
    if (!WriteFileAtomically(page_, ComparisonPage(left, right), error)) {
      dialogs.Message(QStringLiteral("比較ページを書けません: %1").arg(QString::fromStdString(error)));
      return;
    }
    const QString page_path = QFile::decodeName(QByteArray::fromStdString(page_));
    if (!dialogs.OpenUrl(QUrl::fromLocalFile(page_path))) {
      dialogs.Message(QStringLiteral("ブラウザを起動できません。比較ページ: %1").arg(page_path));
    }
  }

 private:
  std::string folder_;
  std::string page_;
};

}  // namespace

QString TempPathFor(const QString& input) { return input + QString::fromUtf16(kTempSuffix); }

QString DefaultName(const QString& temp_path) {
  Text name = ToText(temp_path);
  ReplaceAll(name, kTempSuffix, u"");
  return QString::fromStdU16String(name);
}

QByteArray FileUrl(const QString& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  QByteArray url = "file://";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[u >> 4];
      url += kHex[u & 15];
    }
  }
  return url;
}

std::string ComparisonPage(const QString& left, const QString& right) {
  const auto frame = [](const QString& path) {
    Text line(StringResource(10004));
    const QByteArray url = FileUrl(path);
    line.append(url.begin(), url.end());
    line += u"\">";
    return line;
  };
  Text page;
  for (const Text& line : {Text(StringResource(10002)), Text(StringResource(10003)), frame(left), frame(right),
                           Text(StringResource(10005))}) {
    page += line;
    page += u"\r\n";
  }
  return EncodeAnsi(page);
}

bool RunToTempFile(RunState& state, const QString& input, const QString& temp_path, QString& error) {
  std::string bytes, why;
  if (!ReadWholeFile(LocalPath(input), bytes, why, state.Threads)) {
    error = QString::fromStdString(why);
    return false;
  }
  std::string result;
  if (!TryRewrite(state, std::move(bytes), result, LocalPath(input), why)) {
    error = QString::fromStdString(why);
    return false;
  }
  // A link named like the temporary file is replaced itself: writing through
  // it would overwrite some other file.
  const std::string temp = LocalPath(temp_path);
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(temp.c_str());
  if (WriteFileAtomically(temp, result, why)) return true;
  error = QString::fromStdString(why);
  return false;
}

void FinishInteractiveRun(const QString& temp_path, bool compare_in_browser, Dialogs& dialogs) {
  const QString default_name = DefaultName(temp_path);
  ComparisonPageFile page;
  if (compare_in_browser) page.Show(default_name, temp_path, dialogs);
  KeepResult(temp_path, dialogs.Prompt(QStringLiteral("ファイル名"), default_name), dialogs);
}

}  // namespace zempral
