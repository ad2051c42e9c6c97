/*
 * Puts the causes of failed system calls into Japanese through one table, searched either by error
 * number or by the C library's wording at the end of a finished message. A cause the table lacks
 * keeps the C library's wording.
 */
#include "gui/error_text.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace zempral {

namespace {

// The causes a file operation of the window or the file layer can meet.
constexpr std::pair<int, const char*> kCauses[] = {
    {EPERM, "許可されていない操作です"},
    {ENOENT, "そのようなファイルやフォルダはありません"},
    {EIO, "入出力エラーです"},
    {ENXIO, "そのようなデバイスやアドレスはありません"},
    {EBADF, "ファイル記述子が不正です"},
    {EAGAIN, "一時的に使えません。もう一度試してください"},
    {ENOMEM, "メモリが足りません"},
    {EACCES, "アクセスが許可されていません"},
    {EFAULT, "アドレスが不正です"},
    {EBUSY, "デバイスやリソースが使用中です"},
    {EEXIST, "ファイルが既にあります"},
    {EXDEV, "別のファイルシステムへは移せません"},
    {ENODEV, "そのようなデバイスはありません"},
    {ENOTDIR, "フォルダではありません"},
    {EISDIR, "フォルダです"},
    {EINVAL, "引数が不正です"},
    {ENFILE, "システム全体で開いているファイルが多すぎます"},
    {EMFILE, "開いているファイルが多すぎます"},
    {ETXTBSY, "テキストファイルが使用中です"},
    {EFBIG, "ファイルが大きすぎます"},
    {ENOSPC, "ディスクに空きがありません"},
    {ESPIPE, "シークできません"},
    {EROFS, "読み出し専用のファイルシステムです"},
    {EMLINK, "リンクが多すぎます"},
    {ENAMETOOLONG, "ファイル名が長すぎます"},
    {ENOSYS, "この機能はありません"},
    {ENOTEMPTY, "フォルダが空ではありません"},
    {ELOOP, "シンボリックリンクの階層が多すぎます"},
    {EOVERFLOW, "値が大きすぎます"},
    {EOPNOTSUPP, "この操作はできません"},
    {ESTALE, "ファイルハンドルが古くなっています"},
    {EDQUOT, "ディスク使用量の上限を超えました"},
    {ETIMEDOUT, "時間切れです"},
    {EINTR, "割り込まれました"},
};

}  // namespace

QString ErrorText(int err) {
  for (const auto& [number, text] : kCauses) {
    if (number == err) return QString::fromUtf8(text);
  }
  // strerror answers in the locale's encoding, unlike the table's texts, which are read as UTF-8.
  return QString::fromLocal8Bit(std::strerror(err));
}

QString InJapanese(const std::string& message) {
  for (const auto& [number, text] : kCauses) {
    // Worded anew on each call, so it matches only a message worded under the same locale.
    const std::string cause = std::string(": ") + std::strerror(number);
    // Strictly longer, so a message with nothing before the cause stays as it is. In the C locale
    // "a.htm: open: No such file or directory" keeps "a.htm: open" and gets the ENOENT text.
    if (message.size() > cause.size() && message.ends_with(cause)) {
      return QString::fromStdString(message.substr(0, message.size() - cause.size())) + QStringLiteral(": ") +
             QString::fromUtf8(text);
    }
  }
  return QString::fromStdString(message);
}

}  // namespace zempral
