// Dialogs for tests: answers given in advance, and a record of every
// question, message and opened page (with the page's bytes at that moment,
// since the page is gone after the answer).
#pragma once

#include <QFile>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "gui/dialogs.h"

namespace zempral {

class FakeDialogs final : public Dialogs {
 public:
  // What the user will answer.
  QString prompt_answer;
  bool confirm_answer = true;
  bool open_succeeds = true;

  // What the user was shown.
  QStringList prompts;          // prompt text
  QStringList default_answers;  // its default answer
  QStringList confirms;
  QStringList messages;
  QList<QUrl> opened;
  QByteArray page_at_open;  // the opened file's bytes when it was opened
  bool page_existed_at_prompt = false;
  // Called while the input box is up, to look at the files meanwhile.
  std::function<void()> at_prompt;

  QString Prompt(const QString& prompt, const QString& default_answer) override {
    prompts << prompt;
    default_answers << default_answer;
    page_existed_at_prompt = !opened.isEmpty() && QFile::exists(opened.back().toLocalFile());
    if (at_prompt) at_prompt();
    return prompt_answer;
  }
  bool Confirm(const QString& text) override {
    confirms << text;
    return confirm_answer;
  }
  void Message(const QString& text) override { messages << text; }
  bool OpenUrl(const QUrl& url) override {
    opened << url;
    QFile page(url.toLocalFile());
    if (page.open(QIODevice::ReadOnly)) page_at_open = page.readAll();
    return open_succeeds;
  }
};

}  // namespace zempral
