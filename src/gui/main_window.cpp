#include "gui/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/string_resources.h"
#include "gui/interactive_run.h"
#include "tokens/parallel.h"

namespace zempral {

namespace {

QStringList LocalFiles(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

Qt::CheckState ToCheckState(int value) {
  return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

}  // namespace

void OptionBox::nextCheckState() { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }

FileBox::FileBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // The line edit would take the drop itself and insert "file:///..." text.
  lineEdit()->setAcceptDrops(false);
  setAcceptDrops(true);
  // The text is used as typed: no entries added on Enter, no completion.
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
}

void FileBox::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FileBox::dragMoveEvent(QDragMoveEvent* event) {
  if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FileBox::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalFiles(event->mimeData());
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  emit filesDropped(paths);
}

MainWindow::MainWindow(Dialogs* dialogs, std::string browser)
    : dialogs_(dialogs != nullptr ? dialogs : &own_dialogs_),
      combo_(new FileBox),
      bar_(new QProgressBar),
      status_(new QLabel),
      reporter_(this, status_, bar_, dialogs_),
      render_check_(std::move(browser)) {
  setWindowTitle(QStringLiteral("ZEMPRAL"));
  state_.reporter = &reporter_;

  // The design's order, one control per line; 8 px is the design's 120-twip
  // margin at 96 dpi.
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(4);
  combo_->setObjectName(QStringLiteral("Combo1"));
  combo_->setMinimumWidth(409);
  layout->addWidget(combo_);
  layout->addSpacing(4);
  for (const auto& info : kOptionTable) {
    auto* box = new OptionBox(QString::fromUtf16(info.caption.data(), static_cast<qsizetype>(info.caption.size())));
    box->setObjectName(QStringLiteral("Check1_%1").arg(info.index));
    box->setCheckState(ToCheckState(info.initial));
    const int index = info.index;
    connect(box, &QCheckBox::stateChanged, this, [this, index] { Check1_Click(index); });
    check_[static_cast<size_t>(index)] = box;
    layout->addWidget(box);
  }
  // The extra rewrites, a group of their own below the ten, all clear.
  layout->addSpacing(8);
  for (int e = 0; e < kExtraCount; ++e) {
    const TextView caption = StringResource(kExtraCaptions + e);
    auto* box = new OptionBox(QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
    box->setObjectName(QStringLiteral("Check2_%1").arg(e));
    extra_[static_cast<size_t>(e)] = box;
    layout->addWidget(box);
  }
  bar_->setObjectName(QStringLiteral("ProgressBar1"));
  bar_->setTextVisible(false);
  // The bar's line is kept while it is hidden, so the window never jumps.
  QSizePolicy policy = bar_->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  bar_->setSizePolicy(policy);
  bar_->hide();
  layout->addWidget(bar_);
  // A larger window keeps the controls together at the top; the status line
  // stays at the bottom, whole, on as many lines as it needs.
  layout->addStretch(1);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setFrameShadow(QFrame::Sunken);
  status_->setMinimumHeight(status_->fontMetrics().height() + 2 * status_->frameWidth());
  layout->addWidget(status_);
  setCentralWidget(central);
  connect(combo_, &FileBox::filesDropped, this, &MainWindow::Combo1_OLEDragDrop);
  connect(combo_->lineEdit(), &QLineEdit::returnPressed, this, &MainWindow::KAISI_Click);

  kaisi_ = menuBar()->addAction(QStringLiteral("開始"));
  kaisi_->setObjectName(QStringLiteral("KAISI"));
  connect(kaisi_, &QAction::triggered, this, &MainWindow::KAISI_Click);
  QMenu* option = menuBar()->addMenu(QStringLiteral("オプション"));
  option->setObjectName(QStringLiteral("option"));
  iechk_ = option->addAction(QStringLiteral("ブラウザで表示が同じか確かめる"));
  iechk_->setObjectName(QStringLiteral("IECHK"));
  iechk_->setCheckable(true);
  connect(iechk_, &QAction::triggered, this, &MainWindow::IECHK_Click);
  bestchk_ = option->addAction(QStringLiteral("表示が変わる書き換えは使わない"));
  bestchk_->setObjectName(QStringLiteral("BESTCHK"));
  bestchk_->setCheckable(true);
  connect(bestchk_, &QAction::triggered, this, &MainWindow::BESTCHK_Click);
}

MainWindow::~MainWindow() {
  if (worker_ != nullptr) worker_->wait();
}

int MainWindow::Check1(int index) const {
  switch (check_[static_cast<size_t>(index)]->checkState()) {
    case Qt::Checked: return kTicked;
    case Qt::PartiallyChecked: return kGreyed;
    default: return kClear;
  }
}

void MainWindow::SetCheck1(int index, int value) {
  check_[static_cast<size_t>(index)]->setCheckState(ToCheckState(value));
}

bool MainWindow::Check2(int index) const { return extra_[static_cast<size_t>(index)]->isChecked(); }

void MainWindow::SetCheck2(int index, bool ticked) { extra_[static_cast<size_t>(index)]->setChecked(ticked); }

void MainWindow::Check1_Click(int index) {
  if (guard_) return;
  // Option 6 is only available while option 5 is set. The guard stops the
  // nested call that changing option 6 here causes.
  constexpr int kCells = static_cast<int>(Option::kBoldCells);
  constexpr int kHeadings = static_cast<int>(Option::kBoldHeadings);
  if (index == kCells) {
    guard_ = true;
    SetCheck1(kHeadings, Check1(kCells) == kClear ? kGreyed : kClear);
  } else if (index == kHeadings) {
    guard_ = true;
    if (Check1(kCells) == kClear) SetCheck1(kHeadings, kGreyed);
  }
  guard_ = false;
}

void MainWindow::Combo1_OLEDragDrop(const QStringList& paths) {
  for (const QString& path : paths) {
    if (combo_->findText(path, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) combo_->addItem(path);
    combo_->setEditText(path);
  }
}

void MainWindow::IECHK_Click() {
  // The checkable action has already reversed its own check mark.
  compare_in_browser_ = iechk_->isChecked();
}

void MainWindow::BESTCHK_Click() {
  // The item stays in the menu without the browser, so that the choice is
  // there to be found; ticking it then says what it needs.
  if (bestchk_->isChecked() && !render_check_.BrowserInstalled()) {
    bestchk_->setChecked(false);
    dialogs_->Message(render_check_.MissingText());
  }
  keep_looks_ = bestchk_->isChecked();
}

void MainWindow::KAISI_Click() {
  if (Running()) return;
  const QString input = combo_->currentText();
  if (input.isEmpty()) {
    dialogs_->Message(QStringLiteral("ファイル名を入れてください。"));
    return;
  }
  for (int i = 0; i < kOptionCount; ++i) state_.Check1[static_cast<size_t>(i)] = Check1(i);
  for (int e = 0; e < kExtraCount; ++e) state_.Extra[static_cast<size_t>(e)] = Check2(e);
  state_.BatchMode = false;
  // One page at a time: a large one may use the processor's other cores.
  state_.Threads = ThreadsForOnePage();
  // Absolute, so that a relative answer to the save prompt can be taken
  // from the input's folder.
  const QString absolute = QFileInfo(input).absoluteFilePath();
  temp_path_ = TempPathFor(absolute);
  // No status of an earlier run stays up while this one works.
  reporter_.SetStatus(TextView());
  reporter_.Flush();
  setEnabled(false);
  verdict_ = RenderVerdict();
  const bool best = keep_looks_;
  // The render check, its browser's start included, works on the run's
  // thread too, so that the window keeps painting meanwhile.
  const ResultCheck check = [this, absolute, best](const std::string& original, std::string& result, QString& error) {
    return render_check_.Check(state_, QFile::encodeName(absolute).toStdString(), original, result, best, verdict_,
                               error);
  };
  worker_ = QThread::create(
      [this, absolute, check] { run_ok_ = RunToTempFile(state_, absolute, temp_path_, run_error_, check); });
  connect(worker_, &QThread::finished, this, &MainWindow::OnRunFinished);
  worker_->start();
}

void MainWindow::OnRunFinished() {
  worker_->wait();
  worker_->deleteLater();
  worker_ = nullptr;
  // Still one run until the prompt is answered.
  finishing_ = true;
  reporter_.Flush();
  setEnabled(true);
  if (run_ok_) {
    // The end of the run with the size of the result that is kept, and the
    // verdict when there is one.
    Text status = StatusText(state_, kEndStatus, verdict_.result_bytes);
    if (verdict_.shown) status += u"　" + verdict_.word.toStdU16String();
    reporter_.SetStatus(status);
    reporter_.Flush();
    FinishInteractiveRun(temp_path_, compare_in_browser_, *dialogs_, verdict_.text);
  } else {
    // The title must not keep a step of this run, or the end of an earlier
    // one, which would read as success.
    reporter_.ProgressHide();
    reporter_.SetStatus(u"書き換えられませんでした");
    reporter_.Flush();
    dialogs_->Message(run_error_ + QStringLiteral("\n何も書き込んでいません。"));
  }
  finishing_ = false;
  emit runFinished();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A run cannot stop part-way; the window can be closed once it is over.
  if (Running()) {
    event->ignore();
    dialogs_->Message(QStringLiteral("書き換えの途中です。終わってから閉じてください。"));
    return;
  }
  // The browser goes with the window.
  render_check_.Stop();
  QMainWindow::closeEvent(event);
}

}  // namespace zempral
