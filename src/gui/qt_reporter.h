// Reports a run into the window: the status line is the window's title, the
// progress into ProgressBar1, a message into an OK-only box.
//
// The run works on a thread of its own. Its reports are kept here under a
// lock and shown by the window's thread; however fast the engine steps the
// bar, at most one repaint request waits in the window's queue.
#pragma once

#include <cstdint>

#include <QMutex>
#include <QObject>
#include <QString>

#include "gui/dialogs.h"
#include "tokens/reporter.h"

class QProgressBar;
class QWidget;

namespace zempral {

class QtReporter final : public QObject, public Reporter {
  Q_OBJECT

 public:
  QtReporter(QWidget* window, QProgressBar* bar, Dialogs* dialogs);

  // From any thread.
  void SetStatus(TextView text) override;
  void ProgressStart(int64_t maximum) override;
  void ProgressStep(int64_t value) override;
  void ProgressHide() override;
  // Waits until the user has acknowledged the message.
  void Message(TextView text) override;

  // On the window's thread: shows the latest reports now.
  void Flush();

 private:
  void Post();

  QWidget* window_;
  QProgressBar* bar_;
  Dialogs* dialogs_;

  QMutex mutex_;
  QString title_;  // null until the run sets one
  bool visible_ = false;
  int64_t maximum_ = 0;
  int64_t value_ = 0;
  bool pending_ = false;
};

}  // namespace zempral
