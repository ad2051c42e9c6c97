// Reports a run into the window: the status text goes to the window's title
// and to the status line inside the window (which shows it whole, where a
// title may be cut short), the progress into ProgressBar1, a message into an
// OK-only box. Without a status text the title is "ZEMPRAL".
//
// The run works on a thread of its own. Its reports are kept here under a
// lock and shown by the window's thread; however fast the engine steps the
// bar, at most one repaint request waits in the window's queue.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <cstdint>

#include "gui/dialogs.h"
#include "tokens/reporter.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace zempral {

class QtReporter final : public QObject, public Reporter {
  Q_OBJECT

 public:
  QtReporter(QWidget* window, QLabel* status, QProgressBar* bar, Dialogs* dialogs);

  // From any thread. An empty text clears the status.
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
  QLabel* status_;
  QProgressBar* bar_;
  Dialogs* dialogs_;

  QMutex mutex_;
  QString title_;
  bool visible_ = false;
  int64_t maximum_ = 0;
  int64_t value_ = 0;
  bool pending_ = false;
};

}  // namespace zempral
