// The causes of failed file operations in Japanese, whatever the locale: the
// C library words them in the locale's language, which is English under the
// C locale, while every text the window shows is Japanese.
#pragma once

#include <QString>
#include <string>

namespace zempral {

// The cause for the error number `err`, in Japanese; the C library's own
// wording for a number this table does not know.
QString ErrorText(int err);

// A message of the file layer ("name: what: cause"), with a cause the C
// library worded at its end put in Japanese.
QString InJapanese(const std::string& message);

}  // namespace zempral
