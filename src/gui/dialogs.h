// The questions and messages the window puts to the user, and the hand-off
// of a page to the browser, behind one small interface: the window uses the
// real boxes, tests answer through a fake.
#pragma once

#include <QString>
#include <QUrl>
#include <utility>

class QWidget;

namespace zempral {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An input box; the empty text when the user cancels.
  virtual QString Prompt(const QString& prompt, const QString& default_answer) = 0;
  // OK and Cancel; true for OK.
  virtual bool Confirm(const QString& text) = 0;
  // OK only.
  virtual void Message(const QString& text) = 0;
  // Asks the desktop to show `url`; false when nothing could be started to
  // show it, or the opener said it could not.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// How a page is handed to the browser: the desktop's opener, given the URL,
// and how long to wait for its answer. An opener that finishes sooner tells
// by its exit status whether a browser took the page; one still running then
// is taken to be running the browser itself, as xdg-open does on a desktop
// of its own.
struct Opener {
  QString program = QStringLiteral("xdg-open");
  int wait_ms = 3000;
};

// QInputDialog and QMessageBox with no title and no icon of their own, owned
// by `parent`, all of their texts shown as plain text.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent, Opener opener = {}) : parent_(parent), opener_(std::move(opener)) {}
  QString Prompt(const QString& prompt, const QString& default_answer) override;
  bool Confirm(const QString& text) override;
  void Message(const QString& text) override;
  bool OpenUrl(const QUrl& url) override;

 private:
  QWidget* parent_;
  Opener opener_;
};

}  // namespace zempral
