/*
 * Each call builds a modal Qt box on the stack and blocks in exec() until the user answers, except
 * OpenUrl, which only hands the address to the desktop.
 */
#include "gui/dialogs.h"

#include <algorithm>

#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>

namespace zempral {

QString QtDialogs::Prompt(const QString& prompt, const QString& default_answer) {
  QInputDialog dialog(parent_);
  dialog.setWindowTitle(QString());
  dialog.setLabelText(prompt);
  dialog.setTextValue(default_answer);
  // Wide enough for a usual path at a glance.
  dialog.resize(std::max(dialog.sizeHint().width(), 480), dialog.sizeHint().height());
  // Accepting an emptied field also returns an empty text, so callers cannot tell it from
  // cancelling.
  return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

bool QtDialogs::Confirm(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok | QMessageBox::Cancel, parent_);
  // Closing the box with Escape counts as Cancel.
  return box.exec() == QMessageBox::Ok;
}

void QtDialogs::Message(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent_);
  box.exec();
}

bool QtDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace zempral
