/*
 * Each report is stored under mutex_ and followed by Post, which queues a Flush on this object's
 * thread. Flush copies the stored fields and updates the widgets from the copy, so reports
 * arriving before it runs overwrite one another and just the newest is painted. Message flushes
 * first, so the window is current when its box opens.
 */
#include "gui/qt_reporter.h"

#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace zempral {

namespace {

// The bar counts in int; the engine in 64-bit.
int ToBar(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX)); }

QString ToQString(TextView text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QtReporter::QtReporter(QWidget* window, QLabel* status, QProgressBar* bar, Dialogs* dialogs)
    : window_(window), status_(status), bar_(bar), dialogs_(dialogs) {}

void QtReporter::SetStatus(TextView text) {
  {
    QMutexLocker lock(&mutex_);
    title_ = ToQString(text);
  }
  // Post locks mutex_ itself and the mutex is not recursive, so the block above must end first.
  Post();
}

void QtReporter::ProgressStart(int64_t maximum) {
  {
    QMutexLocker lock(&mutex_);
    visible_ = true;
    maximum_ = maximum;
    value_ = 0;  // a new bar starts empty
  }
  Post();
}

void QtReporter::ProgressStep(int64_t value) {
  {
    QMutexLocker lock(&mutex_);
    value_ = value;
  }
  Post();
}

void QtReporter::ProgressHide() {
  {
    QMutexLocker lock(&mutex_);
    visible_ = false;
  }
  Post();
}

void QtReporter::Message(TextView text) {
  const QString message = ToQString(text);
  const auto show = [this, &message] {
    Flush();
    dialogs_->Message(message);
  };
  // A blocking queued call to the current thread would deadlock, hence the direct call.
  if (QThread::currentThread() == thread()) {
    show();
  } else {
    // Blocking also keeps message, captured by reference, alive until show has run.
    QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
  }
}

void QtReporter::Post() {
  {
    QMutexLocker lock(&mutex_);
    if (pending_) return;
    pending_ = true;
  }
  QMetaObject::invokeMethod(
      this, [this] { Flush(); }, Qt::QueuedConnection);
}

void QtReporter::Flush() {
  QString title;
  bool visible;
  int64_t maximum, value;
  {
    QMutexLocker lock(&mutex_);
    // Cleared under the same lock as the copy, so a later report queues another Flush.
    pending_ = false;
    title = title_;
    visible = visible_;
    maximum = maximum_;
    value = value_;
  }
  const QString window_title = title.isEmpty() ? QStringLiteral("ZEMPRAL") : title;
  if (window_->windowTitle() != window_title) window_->setWindowTitle(window_title);
  if (status_->text() != title) status_->setText(title);
  // The range goes first because setValue ignores values outside it.
  bar_->setRange(0, ToBar(maximum));
  bar_->setValue(ToBar(value));
  bar_->setVisible(visible);
}

}  // namespace zempral
