// The program's only window: the file box Combo1, the ten options
// Check1(0)..Check1(9), under them the extra rewrites Check2(0)..Check2(6),
// ProgressBar1, the status line, and the menu bar with KAISI ("開始") and
// the option menu holding IECHK and BESTCHK. The title shows the status
// text as well.
//
// Object names, for tests and accessibility: "Combo1", "Check1_0" to
// "Check1_9", "Check2_0" to "Check2_6", "ProgressBar1", "StatusLine",
// "KAISI", "option", "IECHK", "BESTCHK".
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <string>

#include "gui/dialogs.h"
#include "gui/qt_reporter.h"
#include "gui/render_check.h"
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
  // Without `dialogs` the window asks through the real boxes. `browser` is
  // the program of the render check, looked up on PATH.
  explicit MainWindow(Dialogs* dialogs = nullptr, std::string browser = "chromium");
  ~MainWindow() override;

  // Option values: 0 clear, 1 ticked, 2 greyed. Setting one runs the same
  // click handling as the user's click.
  int Check1(int index) const;
  void SetCheck1(int index, int value);
  // The extra rewrites: ticked or clear.
  bool Check2(int index) const;
  void SetCheck2(int index, bool ticked);
  bool CompareInBrowser() const { return compare_in_browser_; }
  // Whether runs keep only the rewrites that leave the page looking the same.
  bool KeepLooks() const { return keep_looks_; }
  bool Running() const { return worker_ != nullptr || finishing_; }

 public slots:
  // One run of the file in the box (Enter in the box starts it too) with
  // the window's options. The window takes no input until the run and its
  // save prompt are over.
  void KAISI_Click();
  void Check1_Click(int index);
  void Combo1_OLEDragDrop(const QStringList& paths);
  void IECHK_Click();
  // Ticking it without the browser is refused with a word why.
  void BESTCHK_Click();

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
  std::array<OptionBox*, kExtraCount> extra_{};
  QProgressBar* bar_;
  QLabel* status_;
  QAction* kaisi_;
  QAction* iechk_;
  QAction* bestchk_;

  bool compare_in_browser_ = false;
  bool keep_looks_ = false;
  bool guard_ = false;

  // The run's state belongs to the worker while one works.
  RunState state_;
  QtReporter reporter_;
  QThread* worker_ = nullptr;
  bool finishing_ = false;
  QString temp_path_;
  bool run_ok_ = false;
  QString run_error_;
  // The browser is the window's; the worker uses it while a run works.
  WindowRenderCheck render_check_;
  RenderVerdict verdict_;
};

}  // namespace zempral
