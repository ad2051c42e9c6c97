#include "gui/interactive_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/batch.h"
#include "app/file_io.h"
#include "codec/codec.h"
#include "engine/string_resources.h"
#include "gui/error_text.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr char16_t kTempSuffix[] = u".q_x";

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

Text ToText(const QString& s) { return s.toStdU16String(); }

QString Kept(const QString& temp_path) { return QStringLiteral("\n結果は %1 に残してあります。").arg(temp_path); }

// The input whose result the temporary file holds.
QString InputOf(const QString& temp_path) { return temp_path.chopped(QStringView(kTempSuffix).size()); }

// Wildcards, NUL and a name part that is empty, "." or ".." name no file
// one could keep a page in.
bool IsValidFileName(const QString& answer) {
  if (answer.contains(u'*') || answer.contains(u'?') || answer.contains(QChar(u'\0'))) return false;
  const QString name = answer.section(u'/', -1);
  return !name.isEmpty() && name != u"." && name != u"..";
}

void Discard(const std::string& temp, const QString& temp_path, Dialogs& dialogs) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    dialogs.Message(QStringLiteral("一時ファイル %1 を削除できません: %2").arg(temp_path, ErrorText(errno)));
  }
}

// Writes the result in `temp` to `target` through a temporary file in the
// target's folder, flushed and put in place (see KeepResult); the caller
// removes `temp` afterwards. The result is read whole, as the run held it.
bool SaveResult(const std::string& temp, const std::string& target, QString& error) {
  std::string bytes, why;
  if (!ReadWholeFile(temp, bytes, why) || !WriteFileAtomically(target, bytes, why)) {
    error = InJapanese(why);
    return false;
  }
  return true;
}

// Moves the result to the answer, taken relative to the input's folder, or
// says why it stays where it is.
void KeepResult(const QString& temp_path, const QString& typed, Dialogs& dialogs) {
  const std::string temp = LocalPath(temp_path);
  if (typed.isEmpty()) return Discard(temp, temp_path, dialogs);
  if (!IsValidFileName(typed)) {
    return dialogs.Message(QStringLiteral("「%1」はファイル名として使えません。").arg(typed) + Kept(temp_path));
  }
  const QString answer = QDir(QFileInfo(temp_path).absolutePath()).filePath(typed);
  const std::string target = LocalPath(answer);
  struct stat target_st {};
  if (::lstat(target.c_str(), &target_st) == 0) {
    // The same entry under another spelling, or a hard link: a rename would
    // do nothing and report success.
    struct stat temp_st {};
    if (::lstat(temp.c_str(), &temp_st) == 0 && temp_st.st_dev == target_st.st_dev &&
        temp_st.st_ino == target_st.st_ino) {
      return dialogs.Message(QStringLiteral("「%1」は一時ファイルそのものです。").arg(answer) + Kept(temp_path));
    }
    if (S_ISDIR(target_st.st_mode)) {
      return dialogs.Message(QStringLiteral("「%1」はフォルダです。").arg(answer) + Kept(temp_path));
    }
    if (!dialogs.Confirm(QStringLiteral("上書き"))) return Discard(temp, temp_path, dialogs);
  }
  // The result is written the way batch mode writes a page: into a
  // temporary file beside the target, flushed, and put in place in one
  // atomic step (the name holds the old file or the new one, never
  // nothing) only while the name still holds the file that was found. A
  // replaced file keeps its permission bits, owner, ACL and attributes, a
  // link is followed to the file it names, and another disk works like
  // the same one. Then the temporary result goes.
  QString cause;
  if (SaveResult(temp, target, cause)) return Discard(temp, temp_path, dialogs);
  dialogs.Message(QStringLiteral("「%1」に保存できません: %2").arg(answer, cause) + Kept(temp_path));
}

// Copies the file `from` into the open file `to`; false with errno set when
// a read or a write fails.
bool CopyInto(const std::string& from, int to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (size_t filled = 0, written = 0;;) {
    if (written == filled) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      filled = static_cast<size_t>(n);
      written = 0;
    }
    const ssize_t n = ::write(to, buffer.data() + written, filled - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  const int err = errno;
  ::close(in);
  errno = err;
  return ok;
}

// The comparison page and the copy of the result it shows. The page lives
// in a folder of its own that only this user can enter, so no other program
// can swap or read it. The copy lies beside the input under a hidden name
// that no other file has, with the input's extension: the browser takes it
// for the same kind of page as the input (it would show a ".q_x" file as
// plain text) and finds the page's images and style sheets where the
// input's are. Both go when this goes.
class ComparisonPageFile {
 public:
  ~ComparisonPageFile() {
    if (!copy_.empty()) ::unlink(copy_.c_str());
    if (folder_.empty()) return;
    ::unlink(page_.c_str());
    ::rmdir(folder_.c_str());
  }

  // Writes the copy and the page, and asks the desktop to show it.
  void Show(const QString& input, const QString& temp_path, Dialogs& dialogs) {
    if (!MakeCopy(input, temp_path, dialogs)) return;
    // Qt gives no folder for a TMPDIR that does not exist.
    const QString temp_folder = QDir::tempPath();
    std::string folder =
        LocalPath(temp_folder.isEmpty() ? QStringLiteral("/tmp") : temp_folder) + "/zempral-compare-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      dialogs.Message(QStringLiteral("比較ページのフォルダを作れません: %1").arg(ErrorText(errno)));
      return;
    }
    folder_ = folder;
    page_ = folder + "/q_x.htm";
    std::string error;
    if (!WriteFileAtomically(page_, ComparisonPage(input, FromLocal(copy_)), error)) {
      dialogs.Message(QStringLiteral("比較ページを書けません: %1").arg(InJapanese(error)));
      return;
    }
    const QString page_path = FromLocal(page_);
    if (!dialogs.OpenUrl(QUrl::fromLocalFile(page_path))) {
      dialogs.Message(QStringLiteral("ブラウザを起動できません。比較ページ: %1").arg(page_path));
    }
  }

 private:
  bool MakeCopy(const QString& input, const QString& temp_path, Dialogs& dialogs) {
    const QFileInfo info(input);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const std::string extension = dot > 0 ? LocalPath(name.mid(dot)) : std::string();
    std::string copy = LocalPath(info.absolutePath()) + "/.zempral-view-XXXXXX" + extension;
    const int fd = ::mkstemps(copy.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
      dialogs.Message(QStringLiteral("比較用のコピーを作れません: %1").arg(ErrorText(errno)));
      return false;
    }
    copy_ = copy;
    const bool copied = CopyInto(LocalPath(temp_path), fd);
    const int err = errno;
    if (::close(fd) != 0 || !copied) {
      dialogs.Message(QStringLiteral("比較用のコピーを作れません: %1").arg(ErrorText(copied ? errno : err)));
      return false;
    }
    return true;
  }

  std::string copy_;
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
    const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                       u == '.' || u == '_' || u == '~' || u == '/';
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

bool RunToTempFile(RunState& state, const QString& input, const QString& temp_path, QString& error,
                   const ResultCheck& check) {
  std::string bytes, why;
  if (!ReadWholeFile(LocalPath(input), bytes, why, state.Threads)) {
    error = InJapanese(why);
    return false;
  }
  // The check needs the page's own bytes, which the rewrite takes over.
  const std::string original = check ? bytes : std::string();
  std::string result;
  if (!TryRewrite(state, std::move(bytes), result, LocalPath(input), why)) {
    error = InJapanese(why);
    return false;
  }
  if (check && !check(original, result, error)) return false;
  // A link named like the temporary file is replaced itself: writing through
  // it would overwrite some other file.
  const std::string temp = LocalPath(temp_path);
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(temp.c_str());
  if (WriteFileAtomically(temp, result, why)) return true;
  error = InJapanese(why);
  return false;
}

void FinishInteractiveRun(const QString& temp_path, bool compare_in_browser, Dialogs& dialogs, const QString& verdict) {
  QString answer;
  {
    ComparisonPageFile page;
    if (compare_in_browser) page.Show(InputOf(temp_path), temp_path, dialogs);
    const QString question = QStringLiteral("ファイル名");
    answer = dialogs.Prompt(verdict.isEmpty() ? question : verdict + u'\n' + question, DefaultName(temp_path));
    // The page and its copy go before the answer is acted on, which may
    // even name the copy.
  }
  KeepResult(temp_path, answer, dialogs);
}

}  // namespace zempral
