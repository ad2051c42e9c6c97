#include "gui/dialogs.h"

#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

namespace zempral {

namespace {

// A page's text or a file name may hold "<" and "&": a label that guessed
// rich text would take them for markup.
int Box(QMessageBox::StandardButtons buttons, const QString& text, QWidget* parent) {
  QMessageBox box(QMessageBox::NoIcon, QString(), text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace

QString QtDialogs::Prompt(const QString& prompt, const QString& default_answer) {
  QInputDialog dialog(parent_);
  dialog.setWindowTitle(QString());
  dialog.setLabelText(prompt);
  for (QLabel* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  dialog.setTextValue(default_answer);
  // Wide enough for a usual path at a glance.
  dialog.resize(std::max(dialog.sizeHint().width(), 480), dialog.sizeHint().height());
  return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

bool QtDialogs::Confirm(const QString& text) {
  return Box(QMessageBox::Ok | QMessageBox::Cancel, text, parent_) == QMessageBox::Ok;
}

void QtDialogs::Message(const QString& text) { Box(QMessageBox::Ok, text, parent_); }

bool QtDialogs::OpenUrl(const QUrl& url) {
  const QString program = QStandardPaths::findExecutable(opener_.program);
  if (program.isEmpty()) return false;
  // Not owned by the window: an opener that runs the browser must outlive
  // the window rather than be killed with it.
  auto* opener = new QProcess;
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->start(program, {url.toString(QUrl::FullyEncoded)});
  if (!opener->waitForStarted()) {
    delete opener;
    return false;
  }
  // The window keeps painting meanwhile; it takes no run while this one is
  // not over.
  QEventLoop loop;
  QTimer::singleShot(opener_.wait_ms, &loop, &QEventLoop::quit);
  QObject::connect(opener, &QProcess::finished, &loop, &QEventLoop::quit);
  loop.exec();
  if (opener->state() != QProcess::NotRunning) {
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    return true;
  }
  const bool shown = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
  delete opener;
  return shown;
}

}  // namespace zempral
