#include "gui/dialogs.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>

namespace zempral {

QString QtDialogs::Prompt(const QString& prompt, const QString& default_answer) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent_, QString(), prompt, QLineEdit::Normal, default_answer, &ok);
  return ok ? answer : QString();
}

bool QtDialogs::Confirm(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok | QMessageBox::Cancel, parent_);
  return box.exec() == QMessageBox::Ok;
}

void QtDialogs::Message(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent_);
  box.exec();
}

bool QtDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace zempral
