// The questions and messages the window puts to the user, and the hand-off
// of a page to the browser, behind one small interface: the window uses the
// real boxes, tests answer through a fake.
#pragma once

#include <QString>
#include <QUrl>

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
  // Asks the desktop to show `url`; returns at once, false when nothing
  // could be started to show it.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// QInputDialog and QMessageBox with no title and no icon of their own, owned
// by `parent`; QDesktopServices for the browser.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  QString Prompt(const QString& prompt, const QString& default_answer) override;
  bool Confirm(const QString& text) override;
  void Message(const QString& text) override;
  bool OpenUrl(const QUrl& url) override;

 private:
  QWidget* parent_;
};

}  // namespace zempral
