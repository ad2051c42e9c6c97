// The program's only window: the file box Combo1, the ten options
// Check1(0)..Check1(9), ProgressBar1, the status line, and the menu bar with
// KAISI ("開始") and the option menu holding IECHK. The title shows the
// status text as well.
//
// Object names, for tests and accessibility: "Combo1", "Check1_0" to
// "Check1_9", "ProgressBar1", "StatusLine", "KAISI", "option", "IECHK".
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QStringList>
#include <array>

#include "gui/dialogs.h"
#include "gui/qt_reporter.h"
#include "tokens/options.h"
#include "tokens/run_state.h"

class QAction;
class QLabel;
class QProgressBar;
class QThread;

namespace zempral {

// A check box whose click (or Space) only toggles between clear and ticked;
// the greyed state is set by the program alone.
class OptionBox final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

// An editable combo box that takes dropped files as paths, not as text in
// its line edit.
class FileBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit FileBox(QWidget* parent = nullptr);

 signals:
  void filesDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // Without `dialogs` the window asks through the real boxes.
  explicit MainWindow(Dialogs* dialogs = nullptr);
  ~MainWindow() override;

  // Option values: 0 clear, 1 ticked, 2 greyed. Setting one runs the same
  // click handling as the user's click.
  int Check1(int index) const;
  void SetCheck1(int index, int value);
  bool CompareInBrowser() const { return compare_in_browser_; }
  bool Running() const { return worker_ != nullptr || finishing_; }

 public slots:
  // One run of the file in the box (Enter in the box starts it too) with
  // the window's options. The window takes no input until the run and its
  // save prompt are over.
  void KAISI_Click();
  void Check1_Click(int index);
  void Combo1_OLEDragDrop(const QStringList& paths);
  void IECHK_Click();

 signals:
  // A run has ended (saved, discarded or failed).
  void runFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnRunFinished();

  QtDialogs own_dialogs_{this};
  Dialogs* dialogs_;

  FileBox* combo_;
  std::array<OptionBox*, kOptionCount> check_{};
  QProgressBar* bar_;
  QLabel* status_;
  QAction* kaisi_;
  QAction* iechk_;

  bool compare_in_browser_ = false;
  bool guard_ = false;

  // The run's state belongs to the worker while one works.
  RunState state_;
  QtReporter reporter_;
  QThread* worker_ = nullptr;
  bool finishing_ = false;
  QString temp_path_;
  bool run_ok_ = false;
  QString run_error_;
};

}  // namespace zempral
