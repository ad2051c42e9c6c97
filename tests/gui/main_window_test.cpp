// The window driven through its widgets, found by object name, with the
// dialogs answered by a fake. Runs headless (QT_QPA_PLATFORM=offscreen).
#include "gui/main_window.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "engine/string_resources.h"
#include "gui/error_text.h"
#include "gui/fake_dialogs.h"
#include "gui/qt_reporter.h"

using namespace zempral;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray Ansi(const char16_t* text) { return QByteArray::fromStdString(EncodeAnsi(text)); }

QString FromText(TextView text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

QString Resource(int number) { return FromText(StringResource(number)); }

// A page the blockquote rewrite (option 8) shortens.
const QByteArray kPage = Ansi(u"<html><body><blockquote>引用</blockquote></body></html>\r\n");

// What the run driver makes of `page` with option 8 alone, as the tests
// tick it.
QByteArray Rewritten(const QByteArray& page) {
  RunState reference;
  reference.Check1 = InitialOptions();
  reference.SetOption(Option::kBlockquote, kTicked);
  return QByteArray::fromStdString(RewriteBytes(reference, page.toStdString()));
}

// What the run driver makes of `page` with `options` and `extras`.
QByteArray Rewritten(const QByteArray& page, Options options, Extras extras = {}) {
  RunState reference;
  reference.Check1 = options;
  reference.Extra = extras;
  return QByteArray::fromStdString(RewriteBytes(reference, page.toStdString()));
}

// A page each extra rewrite changes in its own way.
const QByteArray kExtrasPage = Ansi(
    u"<html><head><title>t</title></head><body>\r\n<!-- 注 -->\r\n<p class=\"a\">文   字</p>\r\n"
    u"<form method=\"get\"><ul><li>一</li></ul></form>\r\n</body></html>\r\n");

// A page whose first paragraph looks different once option 2 turns its
// font size 4 into big; everything else the options do to it looks the
// same.
const QByteArray kBigPage =
    "<html><head><meta name=\"GENERATOR\" content=\"Editor 1.0\"><title>t</title></head><body>\r\n"
    "<p><font size=4>\x91\xe5\x82\xab\x82\xa2</font><font size=4>\x95\xb6\x8e\x9a</font></p>\r\n"
    "<p><b>\x91\xbe</b><b>\x8e\x9a</b></p>\r\n"
    "</body></html>\r\n";

// The window's options as the ten boxes hold them once every one is ticked.
constexpr Options kAllTicked = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

bool HaveChromium() { return !QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(); }

// Every file in `folder`, hidden ones too, by name.
QStringList Files(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void OptionRules_data();
  void OptionRules();
  void Drops_data();
  void Drops();
  void CompareSettingTwice();
  void InteractiveRun_data();
  void InteractiveRun();
  void ComparisonPage_data();
  void ComparisonPage();
  void ComparisonCopyFails();
  void SaveOnAnotherFileSystem_data();
  void SaveOnAnotherFileSystem();
  void FailedRunAfterSuccess();
  void EnterStartsARun();
  void ClosingDuringARun();
  void EnlargedWindowKeepsControlsTogether();
  void DialogsShowPlainText_data();
  void DialogsShowPlainText();
  void OpenerStatus_data();
  void OpenerStatus();
  void CausesInJapanese();
  void ReporterFromWorkerThread();
  void ExtraBoxes_data();
  void ExtraBoxes();
  void KeepLooksWithoutBrowser();
  void BrowserThatWillNotStart_data();
  void BrowserThatWillNotStart();
  void VerdictBeforeThePrompt();
  void KeepLooksDropsWhatChangesTheLook();
  void SignalEndsBrowserAndTemporaryFiles();

 private:
  QCheckBox* Box(int index) { return window_->findChild<QCheckBox*>(QStringLiteral("Check1_%1").arg(index)); }
  QComboBox* Combo() { return window_->findChild<QComboBox*>(QStringLiteral("Combo1")); }
  QAction* Action(const char* name) { return window_->findChild<QAction*>(QLatin1String(name)); }
  QString Options() {
    QString values;
    for (int i = 0; i < kOptionCount; ++i) values += QString::number(window_->Check1(i));
    return values;
  }
  QCheckBox* Extra(int index) { return window_->findChild<QCheckBox*>(QStringLiteral("Check2_%1").arg(index)); }
  void ClickIndicator(QCheckBox* box);
  // A window whose render check uses `browser` in place of the one before.
  void UseBrowser(const QString& browser);
  void TickAllOptions();
  // A window with the real browser and `page` as "page.htm" in `folder`,
  // named in the file box and as the answer to the prompt; returns its path.
  QString PageForChromium(const QString& folder, const QByteArray& page);
  // Writes the page as "page.htm" in `folder`, names it in the file box and
  // has the prompt answered with the empty text; returns its path.
  QString PageInTheBox(const QString& folder);
  void DropFiles(const QStringList& paths);
  // Triggers KAISI and waits for the run (and its prompt) to end; returns
  // whether a run was started at all.
  bool RunOnce();

  FakeDialogs fake_;
  std::unique_ptr<MainWindow> window_;
};

// The tests of other things than the render check run without a browser,
// which would add its verdict to every prompt.
void MainWindowTest::init() { UseBrowser(QStringLiteral("no-such-browser-program")); }

void MainWindowTest::UseBrowser(const QString& browser) {
  window_.reset();
  fake_ = FakeDialogs();
  window_ = std::make_unique<MainWindow>(&fake_, browser.toStdString());
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

QString MainWindowTest::PageForChromium(const QString& folder, const QByteArray& page) {
  UseBrowser(QStringLiteral("chromium"));
  const QString input = folder + QStringLiteral("/page.htm");
  WriteAll(input, page);
  Combo()->setEditText(input);
  fake_.prompt_answer = input;
  return input;
}

void MainWindowTest::TickAllOptions() {
  for (int i = 0; i < kOptionCount; ++i) window_->SetCheck1(i, 1);
  QCOMPARE(Options(), QStringLiteral("1111111111"));
}

void MainWindowTest::cleanup() { window_.reset(); }

// The middle of a stretched box is its caption's empty tail; the indicator
// is where a user clicks.
void MainWindowTest::ClickIndicator(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

QString MainWindowTest::PageInTheBox(const QString& folder) {
  const QString input = folder + QStringLiteral("/page.htm");
  WriteAll(input, kPage);
  Combo()->setEditText(input);
  fake_.prompt_answer = QString();
  return input;
}

// Delivers a drop the way the platform does: to the widget under the
// cursor, or the nearest parent of it that accepts drops. The data carries
// text as well as URLs, as a file manager's drag does.
void MainWindowTest::DropFiles(const QStringList& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  QStringList texts;
  for (const QString& path : paths) {
    urls << QUrl::fromLocalFile(path);
    texts << urls.back().toString();
  }
  data->setUrls(urls);
  data->setText(texts.join(u'\n'));

  const QPoint at = Combo()->mapTo(window_.get(), Combo()->rect().center());
  QWidget* target = window_->childAt(at);
  while (target != nullptr && !target->isWindow() && !target->acceptDrops()) target = target->parentWidget();
  QVERIFY(target != nullptr && target->acceptDrops());
  const QPoint local = target->mapFrom(window_.get(), at);

  QDragEnterEvent enter(local, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDragMoveEvent move(local, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(local), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

bool MainWindowTest::RunOnce() {
  QSignalSpy finished(window_.get(), &MainWindow::runFinished);
  Action("KAISI")->trigger();
  if (!window_->Running()) return false;
  // While it works the window takes nothing, and a second start is refused.
  [&] { QVERIFY(!window_->isEnabled()); }();
  Action("KAISI")->trigger();
  [&] { QVERIFY(finished.wait(20000)); }();
  [&] { QCOMPARE(finished.size(), 1); }();
  return true;
}

// Each step clicks one box ("k" first: presses Space on it instead) and
// gives all ten option values afterwards.
void MainWindowTest::OptionRules_data() {
  QTest::addColumn<QString>("steps");
  QTest::newRow("5 frees 6, 6 ticks, clearing 5 greys 6, 5 again leaves 6 clear")
      << "5=0000010000 6=0000011000 5=0000002000 5=0000010000";
  QTest::newRow("greyed 6 stays greyed while 5 is clear") << "6=0000002000 6=0000002000";
  QTest::newRow("6 toggles while 5 is ticked") << "5=0000010000 6=0000011000 6=0000010000";
  QTest::newRow("Space acts like a click") << "k5=0000010000 k6=0000011000 k5=0000002000 k6=0000002000";
  QTest::newRow("other boxes only toggle themselves") << "0=1000002000 9=1000002001 0=0000002001";
}

void MainWindowTest::OptionRules() {
  QFETCH(QString, steps);
  QCOMPARE(Options(), QStringLiteral("0000002000"));
  for (const QString& step : steps.split(u' ')) {
    const QStringList parts = step.split(u'=');
    QString box = parts[0];
    const bool key = box.startsWith(u'k');
    if (key) box.remove(0, 1);
    QCheckBox* check = Box(box.toInt());
    if (key) {
      check->setFocus();
      QTest::keyClick(check, Qt::Key_Space);
    } else {
      ClickIndicator(check);
    }
    QCOMPARE(Options(), parts[1]);
  }
}

// Drops are lists of paths separated by ","; a row drops them in turn.
void MainWindowTest::Drops_data() {
  QTest::addColumn<QStringList>("drops");
  QTest::addColumn<QStringList>("list");
  QTest::addColumn<QString>("text");
  QTest::newRow("three files, the second already listed")
      << QStringList{"/p/b.htm", "/p/a.htm,/p/b.htm,/p/c.htm"} << QStringList{"/p/b.htm", "/p/a.htm", "/p/c.htm"}
      << "/p/c.htm";
  QTest::newRow("the same file in two drops")
      << QStringList{"/p/a.htm", "/p/a.htm"} << QStringList{"/p/a.htm"} << "/p/a.htm";
  QTest::newRow("letter case counts") << QStringList{"/p/a.htm", "/p/A.htm"} << QStringList{"/p/a.htm", "/p/A.htm"}
                                      << "/p/A.htm";
  QTest::newRow("names with spaces and kana")
      << QStringList{"/p/新 しい.htm"} << QStringList{"/p/新 しい.htm"} << "/p/新 しい.htm";
}

void MainWindowTest::Drops() {
  QFETCH(QStringList, drops);
  QFETCH(QStringList, list);
  QFETCH(QString, text);
  for (const QString& drop : drops) DropFiles(drop.split(u','));
  QStringList items;
  for (int i = 0; i < Combo()->count(); ++i) items << Combo()->itemText(i);
  QCOMPARE(items, list);
  QCOMPARE(Combo()->currentText(), text);
}

void MainWindowTest::CompareSettingTwice() {
  QAction* iechk = Action("IECHK");
  QVERIFY(!window_->CompareInBrowser());
  iechk->trigger();
  QVERIFY(iechk->isChecked());
  QVERIFY(window_->CompareInBrowser());
  iechk->trigger();
  QVERIFY(!iechk->isChecked());
  QVERIFY(!window_->CompareInBrowser());
}

// Paths may hold {dir} (the test folder) and {temp} (the input's ".q_x"
// file). `result_at` is where the rewritten page must end up ("" for
// nowhere); the temporary file must be gone unless it is that place.
void MainWindowTest::InteractiveRun_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<bool>("input_exists");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("confirm");
  QTest::addColumn<QString>("default_name");  // offered at the prompt; "" for no prompt
  QTest::addColumn<bool>("asks_overwrite");
  QTest::addColumn<QString>("message");  // a part of the one message shown; "" for none
  QTest::addColumn<QString>("result_at");

  QTest::newRow("default name, OK replaces the input")
      << "{dir}/page.htm" << true << "{dir}/page.htm" << true << "{dir}/page.htm" << true << ""
      << "{dir}/page.htm";
  QTest::newRow("default name, Cancel discards the result")
      << "{dir}/page.htm" << true << "{dir}/page.htm" << false << "{dir}/page.htm" << true << ""
      << "";
  QTest::newRow("a new name takes the result without a question")
      << "{dir}/page.htm" << true << "{dir}/new.htm" << true << "{dir}/page.htm" << false << ""
      << "{dir}/new.htm";
  QTest::newRow("a relative name is taken from the input's folder")
      << "{dir}/page.htm" << true << "new.htm" << true << "{dir}/page.htm" << false << ""
      << "{dir}/new.htm";
  QTest::newRow("an empty answer discards the result")
      << "{dir}/page.htm" << true << "" << true << "{dir}/page.htm" << false << ""
      << "";
  QTest::newRow(".q_x inside the input's name is left out of the default")
      << "{dir}/page.Q_X.htm" << true << "{dir}/page.htm" << true << "{dir}/page.htm" << false << ""
      << "{dir}/page.htm";
  QTest::newRow("the temporary file itself keeps the result")
      << "{dir}/page.htm" << true << "{temp}" << true << "{dir}/page.htm" << false << "一時ファイルそのもの"
      << "{temp}";
  QTest::newRow("a wildcard answer keeps the result")
      << "{dir}/page.htm" << true << "{dir}/*.htm" << true << "{dir}/page.htm" << false << "ファイル名として使えません"
      << "{temp}";
  QTest::newRow("a folder keeps the result")
      << "{dir}/page.htm" << true << "{dir}" << true << "{dir}/page.htm" << false << "フォルダです"
      << "{temp}";
  QTest::newRow("a failing rename keeps the result")
      << "{dir}/page.htm" << true << "{dir}/missing/new.htm" << true << "{dir}/page.htm" << false << "保存できません"
      << "{temp}";
  QTest::newRow("an input that cannot be read writes nothing")
      << "{dir}/page.htm" << false << "" << true << "" << false << "開けません"
      << "";
  QTest::newRow("an empty file box writes nothing") << "" << false << "" << true << "" << false << "ファイル名を入れて"
                                                    << "";
}

void MainWindowTest::InteractiveRun() {
  QFETCH(QString, input);
  QFETCH(bool, input_exists);
  QFETCH(QString, answer);
  QFETCH(bool, confirm);
  QFETCH(QString, default_name);
  QFETCH(bool, asks_overwrite);
  QFETCH(QString, message);
  QFETCH(QString, result_at);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const auto expand = [&](QString s) {
    return s.replace(QStringLiteral("{temp}"), input + QStringLiteral(".q_x"))
        .replace(QStringLiteral("{dir}"), dir.path());
  };
  input = expand(input);
  const QString temp = input + QStringLiteral(".q_x");
  if (input_exists) WriteAll(input, kPage);

  ClickIndicator(Box(8));
  Combo()->setEditText(input);
  fake_.prompt_answer = expand(answer);
  fake_.confirm_answer = confirm;

  // The window must write what the run driver makes of the page with the
  // window's options.
  const QByteArray expected = Rewritten(kPage);
  QVERIFY(expected != kPage);

  const bool ran = RunOnce();
  QCOMPARE(ran, !input.isEmpty());
  if (QTest::currentTestFailed()) return;

  QCOMPARE(fake_.default_answers, default_name.isEmpty() ? QStringList() : QStringList{expand(default_name)});
  if (!default_name.isEmpty()) QCOMPARE(fake_.prompts, QStringList{"ファイル名"});
  QCOMPARE(fake_.confirms, asks_overwrite ? QStringList{"上書き"} : QStringList());
  QCOMPARE(fake_.messages.size(), message.isEmpty() ? 0 : 1);
  if (!message.isEmpty()) {
    QVERIFY2(fake_.messages[0].contains(message), qPrintable(fake_.messages[0]));
    if (result_at == "{temp}") QVERIFY2(fake_.messages[0].contains(temp), qPrintable(fake_.messages[0]));
  }
  QVERIFY(fake_.opened.isEmpty());

  result_at = expand(result_at);
  if (!result_at.isEmpty()) QCOMPARE(ReadAll(result_at), expected);
  if (result_at != temp) QVERIFY(!QFile::exists(temp));
  if (input_exists && result_at != input) QCOMPARE(ReadAll(input), kPage);
  if (!input_exists) QVERIFY(!QFile::exists(input));
  // Nothing else appeared: no leftover temporary files of the writes.
  QStringList expected_files;
  for (const QString& path : {input, result_at}) {
    if (!path.isEmpty() && QFile::exists(path)) expected_files << QFileInfo(path).fileName();
  }
  expected_files.removeDuplicates();
  expected_files.sort();
  QCOMPARE(Files(dir.path()), expected_files);

  if (ran && input_exists) {
    const QString title = QStringLiteral("(%1/%2バイト)終了").arg(expected.size()).arg(kPage.size());
    QCOMPARE(window_->windowTitle(), title);
    QVERIFY(window_->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->isHidden());
  }
}

void MainWindowTest::ComparisonPage_data() {
  QTest::addColumn<bool>("browser_starts");
  QTest::addColumn<bool>("keep");     // the answer names the input (else it is empty)
  QTest::addColumn<bool>("confirm");  // the answer to "上書き"
  QTest::newRow("browser shows the page, empty answer") << true << false << true;
  QTest::newRow("no browser: the page's path is told") << false << false << true;
  QTest::newRow("the input replaced") << true << true << true;
  QTest::newRow("overwrite cancelled") << true << true << false;
}

// The page shows the input on the left and, on the right, a copy of the
// result beside the input with the input's extension (a browser shows a
// ".q_x" file as text, and the page's images and style sheets must be found
// as for the input). Both are named as percent-encoded file: URLs, whatever
// the names hold. The page and the copy are there while the question is
// asked and gone afterwards, whatever the answer.
void MainWindowTest::ComparisonPage() {
  QFETCH(bool, browser_starts);
  QFETCH(bool, keep);
  QFETCH(bool, confirm);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9/._-]+$")).match(dir.path()).hasMatch(), "plain test folder");
  const QString name = QStringLiteral("x \"q\"%#日本.htm");
  const QString input = dir.path() + u'/' + name;
  WriteAll(input, kPage);
  ClickIndicator(Box(8));
  Combo()->setEditText(input);
  Action("IECHK")->trigger();
  fake_.open_succeeds = browser_starts;
  fake_.prompt_answer = keep ? input : QString();
  fake_.confirm_answer = confirm;
  QStringList files_at_prompt;
  QByteArray copy_at_prompt;
  const QRegularExpression copy_name(QStringLiteral("^\\.zempral-view-[A-Za-z0-9]{6}\\.htm$"));
  fake_.at_prompt = [&] {
    files_at_prompt = Files(dir.path());
    for (const QString& file : files_at_prompt) {
      if (copy_name.match(file).hasMatch()) copy_at_prompt = ReadAll(dir.path() + u'/' + file);
    }
  };

  QVERIFY(RunOnce());

  const QByteArray expected = Rewritten(kPage);
  QCOMPARE(files_at_prompt.size(), 3);
  QCOMPARE(files_at_prompt.filter(copy_name).size(), 1);
  const QString copy = files_at_prompt.filter(copy_name)[0];
  QCOMPARE(copy_at_prompt, expected);

  const QString url = QStringLiteral("file://") + dir.path();
  const QString page = Resource(10002) + "\r\n" + Resource(10003) + "\r\n" + Resource(10004) + url +
                       "/x%20%22q%22%25%23%E6%97%A5%E6%9C%AC.htm\">\r\n" + Resource(10004) + url + u'/' + copy +
                       "\">\r\n" + Resource(10005) + "\r\n";
  QCOMPARE(fake_.opened.size(), 1);
  QCOMPARE(fake_.page_at_open, Ansi(page.toStdU16String().c_str()));
  QVERIFY(fake_.page_existed_at_prompt);
  QCOMPARE(fake_.prompts.size(), 1);
  QCOMPARE(fake_.confirms.size(), keep ? 1 : 0);

  const QFileInfo page_file(fake_.opened[0].toLocalFile());
  QCOMPARE(page_file.fileName(), QStringLiteral("q_x.htm"));
  QVERIFY(!page_file.exists());
  QVERIFY(!page_file.dir().exists());
  if (browser_starts) {
    QVERIFY2(fake_.messages.isEmpty(), qPrintable(fake_.messages.join(u'\n')));
  } else {
    QCOMPARE(fake_.messages.size(), 1);
    QVERIFY2(fake_.messages[0].contains(page_file.filePath()), qPrintable(fake_.messages[0]));
  }
  // Only the input is left, with the result when it was kept.
  QCOMPARE(Files(dir.path()), QStringList{name});
  QCOMPARE(ReadAll(input), keep && confirm ? expected : kPage);
}

// When the page cannot be written (here: the folder for temporary files is
// a file), that is told in Japanese, no page is opened, the question is
// still asked, and the copy of the result goes as well.
void MainWindowTest::ComparisonCopyFails() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageInTheBox(dir.path());
  Action("IECHK")->trigger();
  QStringList files_at_prompt;
  fake_.at_prompt = [&] { files_at_prompt = Files(dir.path()); };
  const QString not_a_folder = dir.path() + QStringLiteral("/file");
  WriteAll(not_a_folder, "");
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", not_a_folder.toUtf8());
  const bool ran = RunOnce();
  if (tmpdir.isNull()) {
    qunsetenv("TMPDIR");
  } else {
    qputenv("TMPDIR", tmpdir);
  }
  QVERIFY(ran);

  QVERIFY(fake_.opened.isEmpty());
  QCOMPARE(fake_.prompts.size(), 1);
  QCOMPARE(files_at_prompt.size(), 4);
  QCOMPARE(fake_.messages.size(), 1);
  QVERIFY2(fake_.messages[0].contains(QStringLiteral("比較ページのフォルダを作れません: ") + ErrorText(ENOTDIR)),
           qPrintable(fake_.messages[0]));
  QCOMPARE(Files(dir.path()), (QStringList{"file", "page.htm"}));
  QCOMPARE(ReadAll(input), kPage);
}

void MainWindowTest::SaveOnAnotherFileSystem_data() {
  QTest::addColumn<bool>("target_exists");
  QTest::newRow("a new file") << false;
  QTest::newRow("over an existing file, which keeps its permission bits") << true;
}

// The answer's folder on another file system, where no rename reaches: the
// result is copied there the atomic way and then leaves the temporary file.
void MainWindowTest::SaveOnAnotherFileSystem() {
  QFETCH(bool, target_exists);
  QTemporaryDir here(QDir::currentPath() + QStringLiteral("/xdev-XXXXXX"));
  QTemporaryDir there(QStringLiteral("/dev/shm/zempral-xdev-XXXXXX"));
  QVERIFY(here.isValid());
  if (!there.isValid()) QSKIP("no /dev/shm to save to");
  struct stat here_st {
  }, there_st{};
  QCOMPARE(::stat(QFile::encodeName(here.path()).constData(), &here_st), 0);
  QCOMPARE(::stat(QFile::encodeName(there.path()).constData(), &there_st), 0);
  if (here_st.st_dev == there_st.st_dev) QSKIP("/dev/shm is on the same file system as the build folder");

  const QString input = here.path() + QStringLiteral("/page.htm");
  const QString target = there.path() + QStringLiteral("/kept.htm");
  WriteAll(input, kPage);
  if (target_exists) {
    WriteAll(target, "old");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  }
  ClickIndicator(Box(8));
  Combo()->setEditText(input);
  fake_.prompt_answer = target;

  QVERIFY(RunOnce());

  QVERIFY2(fake_.messages.isEmpty(), qPrintable(fake_.messages.join(u'\n')));
  QCOMPARE(fake_.confirms, target_exists ? QStringList{"上書き"} : QStringList());
  QCOMPARE(ReadAll(target), Rewritten(kPage));
  QCOMPARE(Files(there.path()), QStringList{"kept.htm"});
  QCOMPARE(Files(here.path()), QStringList{"page.htm"});
  QCOMPARE(ReadAll(input), kPage);
  if (target_exists) {
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
  }
}

// A run that fails leaves neither its own steps nor the end of the run
// before it in the title and the status line; its message gives the cause
// in Japanese, whatever the locale.
void MainWindowTest::FailedRunAfterSuccess() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageInTheBox(dir.path());
  QVERIFY(RunOnce());
  auto* status = window_->findChild<QLabel*>(QStringLiteral("StatusLine"));
  QVERIFY(status != nullptr);
  QVERIFY(window_->windowTitle().endsWith(QStringLiteral("バイト)終了")));
  QCOMPARE(status->text(), window_->windowTitle());

  QVERIFY(QFile::remove(input));
  QVERIFY(RunOnce());
  QCOMPARE(window_->windowTitle(), QStringLiteral("書き換えられませんでした"));
  QCOMPARE(status->text(), window_->windowTitle());
  QCOMPARE(fake_.messages.size(), 1);
  QVERIFY2(fake_.messages[0].contains(QStringLiteral("開けません: ") + ErrorText(ENOENT)),
           qPrintable(fake_.messages[0]));
  QVERIFY2(!fake_.messages[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(fake_.messages[0]));
}

void MainWindowTest::EnterStartsARun() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageInTheBox(dir.path());
  QSignalSpy finished(window_.get(), &MainWindow::runFinished);
  QTest::keyClick(Combo()->lineEdit(), Qt::Key_Return);
  QVERIFY(finished.wait(20000));
  QCOMPARE(fake_.default_answers, QStringList{input});
}

// Closing while a run works is refused with a word why; afterwards the
// window closes.
void MainWindowTest::ClosingDuringARun() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageInTheBox(dir.path());
  QSignalSpy finished(window_.get(), &MainWindow::runFinished);
  Action("KAISI")->trigger();
  QVERIFY(window_->Running());
  QVERIFY(!window_->close());
  QVERIFY(window_->isVisible());
  QCOMPARE(fake_.messages, QStringList{"書き換えの途中です。終わってから閉じてください。"});
  QVERIFY(finished.wait(20000));
  QVERIFY(window_->close());
}

// A larger window keeps the file box and the options together at the top as
// they are at the window's own size; the status line goes to the bottom and
// keeps its height.
void MainWindowTest::EnlargedWindowKeepsControlsTogether() {
  QWidget* central = window_->centralWidget();
  auto* status = window_->findChild<QLabel*>(QStringLiteral("StatusLine"));
  QVERIFY(status != nullptr);
  const auto places = [&] {
    QList<int> tops{Combo()->geometry().top()};
    for (int i = 0; i < kOptionCount; ++i) tops << Box(i)->geometry().top();
    return tops;
  };
  const QList<int> natural = places();
  const int status_height = status->height();
  const QSize size = window_->size();
  window_->resize(size.width() * 2, size.height() * 3);
  QTRY_VERIFY(central->height() > size.height() * 2);
  QCOMPARE(places(), natural);
  QVERIFY(status->geometry().bottom() >= central->height() - 12);
  QCOMPARE(status->height(), status_height);
}

void MainWindowTest::DialogsShowPlainText_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("message") << "message";
  QTest::newRow("confirm") << "confirm";
  QTest::newRow("prompt") << "prompt";
}

// The real boxes show page text and file names as they are: "<font>" in the
// font rewrite's nesting message is no markup. They have no title of their
// own.
void MainWindowTest::DialogsShowPlainText() {
  QFETCH(QString, kind);
  const QString text = QStringLiteral("2 <font>分の階層が違います &amp; <b>x</b>");
  QtDialogs dialogs(window_.get());
  QList<Qt::TextFormat> formats;
  QString title = QStringLiteral("none seen");
  QTimer::singleShot(0, window_.get(), [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text() == text) formats << label->textFormat();
    }
    title = box->windowTitle();
    box->reject();
  });
  if (kind == "message") dialogs.Message(text);
  if (kind == "confirm") QVERIFY(!dialogs.Confirm(text));
  if (kind == "prompt") QCOMPARE(dialogs.Prompt(text, QStringLiteral("/p/a.htm")), QString());
  QCOMPARE(formats, QList<Qt::TextFormat>{Qt::PlainText});
  QCOMPARE(title, QString());
}

// The desktop's opener is given the page's URL; its exit status tells
// whether a browser took it, and one still running is taken to be the
// browser. "" for no opener at all.
void MainWindowTest::OpenerStatus_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<int>("wait_ms");
  QTest::addColumn<bool>("shown");
  QTest::newRow("exits with 0") << "exit 0" << 20000 << true;
  QTest::newRow("fails, as with no browser configured") << "exit 3" << 20000 << false;
  QTest::newRow("killed") << "kill -9 $$" << 20000 << false;
  QTest::newRow("still running the browser")
      << "while [ ! -e \"$0.stop\" ]; do sleep 0.05; done; rm \"$0.stop\"" << 300 << true;
  QTest::newRow("no opener") << "" << 20000 << false;
}

void MainWindowTest::OpenerStatus() {
  QFETCH(QString, script);
  QFETCH(int, wait_ms);
  QFETCH(bool, shown);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString program = dir.path() + QStringLiteral("/opener");
  if (!script.isEmpty()) {
    WriteAll(program, ("#!/bin/sh\necho \"$1\" > \"$0.url\"\n" + script + "\n").toUtf8());
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  QtDialogs dialogs(window_.get(), zempral::Opener{program, wait_ms});
  const QUrl url = QUrl::fromLocalFile(dir.path() + QStringLiteral("/q_x.htm"));
  QCOMPARE(dialogs.OpenUrl(url), shown);
  if (script.isEmpty()) return;
  QTRY_COMPARE(ReadAll(program + ".url"), url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
  // Let a running opener end before its folder goes.
  WriteAll(program + ".stop", "");
  if (wait_ms < 1000) QTRY_VERIFY(!QFile::exists(program + ".stop"));
}

// The causes the C library words in the locale's language come out in
// Japanese, at the end of a message only; other messages stay as they are.
void MainWindowTest::CausesInJapanese() {
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  for (const int err : {ENOENT, EACCES, EPERM, EXDEV, ENOSPC, EROFS, ENAMETOOLONG, EISDIR, ENOTDIR, EIO, EDQUOT}) {
    const QString cause = ErrorText(err);
    QVERIFY2(!cause.contains(latin), qPrintable(cause));
    const std::string message = std::string("/p/a.htm: 書き込めません: ") + std::strerror(err);
    QCOMPARE(InJapanese(message), QStringLiteral("/p/a.htm: 書き込めません: ") + cause);
  }
  const std::string odd_path = std::string("/") + std::strerror(EACCES) + "/a.htm: 通常のファイルではありません";
  QCOMPARE(InJapanese(odd_path), QString::fromStdString(odd_path));
}

// A run reports from its own thread; the title, the bar and the message box
// (the font-size pass's nesting message) appear on the window's thread.
void MainWindowTest::ReporterFromWorkerThread() {
  QWidget window;
  QLabel status(&window);
  QProgressBar bar(&window);
  bar.hide();
  FakeDialogs dialogs;
  QtReporter reporter(&window, &status, &bar, &dialogs);
  std::thread worker([&] {
    reporter.SetStatus(u"タグ解析中");
    reporter.ProgressStart(10);
    for (int i = 0; i <= 4; ++i) reporter.ProgressStep(i);
    reporter.Message(u" <font>分の階層が違います");
  });
  // The message blocks the worker until this thread has shown it.
  QTRY_COMPARE(dialogs.messages, QStringList{" <font>分の階層が違います"});
  worker.join();
  QCoreApplication::processEvents();
  QCOMPARE(window.windowTitle(), QStringLiteral("タグ解析中"));
  QCOMPARE(status.text(), QStringLiteral("タグ解析中"));
  QVERIFY(!bar.isHidden());
  QCOMPARE(bar.maximum(), 10);
  QCOMPARE(bar.value(), 4);
  reporter.ProgressHide();
  QCoreApplication::processEvents();
  QVERIFY(bar.isHidden());
  // No status: the title is the program's name again.
  reporter.SetStatus(TextView());
  QCoreApplication::processEvents();
  QCOMPARE(window.windowTitle(), QStringLiteral("ZEMPRAL"));
  QCOMPARE(status.text(), QString());
}

void MainWindowTest::ExtraBoxes_data() {
  QTest::addColumn<int>("extra");
  for (int e = 0; e < kExtraCount; ++e) QTest::newRow(kExtraNames[static_cast<size_t>(e)]) << e;
}

// The extras are a group of their own under the ten, clear at start, each
// captioned as in the string table; a ticked box gives the run that extra
// rewrite and no other.
void MainWindowTest::ExtraBoxes() {
  QFETCH(int, extra);
  for (int e = 0; e < kExtraCount; ++e) {
    QCheckBox* box = Extra(e);
    QVERIFY(box != nullptr);
    QVERIFY(!box->isChecked());
    QVERIFY(!window_->Check2(e));
    QCOMPARE(box->text(), Resource(kExtraCaptions + e));
    QVERIFY(box->geometry().top() > Box(kOptionCount - 1)->geometry().bottom());
  }
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.path() + QStringLiteral("/page.htm");
  WriteAll(input, kExtrasPage);
  Combo()->setEditText(input);
  fake_.prompt_answer = input;
  ClickIndicator(Extra(extra));
  QVERIFY(window_->Check2(extra));

  QVERIFY(RunOnce());

  Extras extras{};
  extras[static_cast<size_t>(extra)] = true;
  const QByteArray expected = Rewritten(kExtrasPage, InitialOptions(), extras);
  QVERIFY(expected != Rewritten(kExtrasPage, InitialOptions()));
  QCOMPARE(ReadAll(input), expected);
}

// The item is in the option menu, clear at start. Without the browser it
// cannot be ticked: the user is told which package it needs.
void MainWindowTest::KeepLooksWithoutBrowser() {
  QAction* item = Action("BESTCHK");
  QVERIFY(item != nullptr);
  QCOMPARE(item->text(), QStringLiteral("表示が変わる書き換えは使わない"));
  QVERIFY(item->isCheckable());
  QVERIFY(!item->isChecked());
  QVERIFY(!window_->KeepLooks());
  QVERIFY(window_->findChild<QMenu*>(QStringLiteral("option"))->actions().contains(item));
  item->trigger();
  QVERIFY(!item->isChecked());
  QVERIFY(!window_->KeepLooks());
  QCOMPARE(fake_.messages.size(), 1);
  QVERIFY2(fake_.messages[0].contains(QStringLiteral("パッケージ chromium")), qPrintable(fake_.messages[0]));
}

void MainWindowTest::BrowserThatWillNotStart_data() {
  QTest::addColumn<bool>("keep_looks");
  QTest::newRow("a plain run is kept and says it could not check") << false;
  QTest::newRow("keeping the looks fails the run and writes nothing") << true;
}

// A browser that is there but ends at once: a plain run goes on without a
// verdict it cannot give; a run that must keep the looks cannot keep its
// promise.
void MainWindowTest::BrowserThatWillNotStart() {
  QFETCH(bool, keep_looks);
  QTemporaryDir bin;
  QVERIFY(bin.isValid());
  const QString browser = bin.path() + QStringLiteral("/browser");
  WriteAll(browser, "#!/bin/sh\nexit 1\n");
  QVERIFY(QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  UseBrowser(browser);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageInTheBox(dir.path());
  ClickIndicator(Box(8));
  fake_.prompt_answer = input;
  if (keep_looks) Action("BESTCHK")->trigger();
  QCOMPARE(window_->KeepLooks(), keep_looks);

  QVERIFY(RunOnce());

  if (keep_looks) {
    QVERIFY(fake_.prompts.isEmpty());
    QCOMPARE(fake_.messages.size(), 1);
    QVERIFY2(fake_.messages[0].contains(QStringLiteral("起動できません")), qPrintable(fake_.messages[0]));
    QVERIFY2(fake_.messages[0].endsWith(QStringLiteral("何も書き込んでいません。")), qPrintable(fake_.messages[0]));
    QCOMPARE(ReadAll(input), kPage);
    QCOMPARE(window_->windowTitle(), QStringLiteral("書き換えられませんでした"));
  } else {
    QCOMPARE(fake_.prompts.size(), 1);
    QVERIFY2(fake_.prompts[0].startsWith(QStringLiteral("確かめられません: ")), qPrintable(fake_.prompts[0]));
    QVERIFY2(fake_.prompts[0].endsWith(QStringLiteral("\nファイル名")), qPrintable(fake_.prompts[0]));
    QCOMPARE(ReadAll(input), Rewritten(kPage));
    QVERIFY(window_->windowTitle().endsWith(QStringLiteral("バイト)終了　確かめられません")));
  }
  QCOMPARE(Files(dir.path()), QStringList{"page.htm"});
}

// With the browser, each run tells before the question whether its result
// looks like the page, in the prompt and in the title; one browser serves
// run after run, and the result is the run's whatever the verdict.
void MainWindowTest::VerdictBeforeThePrompt() {
  if (!HaveChromium()) QSKIP("chromium is not installed (Debian package chromium)");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageForChromium(dir.path(), kPage);
  struct Case {
    QByteArray page;
    QString word;
  } cases[] = {{kPage, QStringLiteral("表示は同じです")}, {kBigPage, QStringLiteral("表示が変わります")}};
  ClickIndicator(Box(2));
  ClickIndicator(Box(8));
  for (const Case& c : cases) {
    WriteAll(input, c.page);
    fake_ = FakeDialogs();
    fake_.prompt_answer = input;
    QVERIFY(RunOnce());
    QCOMPARE(fake_.prompts, QStringList{c.word + QStringLiteral("\nファイル名")});
    QVERIFY2(fake_.messages.isEmpty(), qPrintable(fake_.messages.join(u'\n')));
    const QByteArray expected = Rewritten(c.page, {0, 0, 1, 0, 0, 0, 2, 0, 1, 0});
    QVERIFY(expected != c.page);
    QCOMPARE(ReadAll(input), expected);
    QCOMPARE(window_->windowTitle(),
             QStringLiteral("(%1/%2バイト)終了　").arg(expected.size()).arg(c.page.size()) + c.word);
    QCOMPARE(Files(dir.path()), QStringList{"page.htm"});
  }
}

// Keeping the looks: of every option and the newline extra, option 2 goes,
// which the prompt names; the result is the page rewritten with the rest.
void MainWindowTest::KeepLooksDropsWhatChangesTheLook() {
  if (!HaveChromium()) QSKIP("chromium is not installed (Debian package chromium)");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = PageForChromium(dir.path(), kBigPage);
  TickAllOptions();
  ClickIndicator(Extra(0));
  Action("BESTCHK")->trigger();
  QVERIFY(window_->KeepLooks());
  QVERIFY(fake_.messages.isEmpty());

  QVERIFY(RunOnce());

  zempral::Options without_two = kAllTicked;
  without_two[2] = 0;
  const Extras newlines = {true};
  const QByteArray expected = Rewritten(kBigPage, without_two, newlines);
  QVERIFY(expected != Rewritten(kBigPage, without_two));
  QVERIFY(expected != Rewritten(kBigPage, kAllTicked, newlines));
  QCOMPARE(fake_.prompts, QStringList{QStringLiteral("表示は同じです\n外した書き換え: ") +
                                      FromText(kOptionTable[2].caption) + QStringLiteral("\nファイル名")});
  QCOMPARE(ReadAll(input), expected);
  QCOMPARE(window_->windowTitle(),
           QStringLiteral("(%1/%2バイト)終了　表示は同じです").arg(expected.size()).arg(kBigPage.size()));
  QCOMPARE(Files(dir.path()), QStringList{"page.htm"});
}

// Once the browser runs, a signal that ends the window still removes the
// temporary file being written, and ends the browser and removes its
// folder; the process ends by the signal.
void MainWindowTest::SignalEndsBrowserAndTemporaryFiles() {
  if (!HaveChromium()) QSKIP("chromium is not installed (Debian package chromium)");
  QTemporaryDir dir, private_tmp;
  QVERIFY(dir.isValid() && private_tmp.isValid());
  QProcess helper;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), private_tmp.path());
  helper.setProcessEnvironment(environment);
  helper.start(QStringLiteral(SIGNAL_HELPER), {dir.path()});
  QVERIFY(helper.waitForStarted());
  QVERIFY(helper.waitForReadyRead(60000));
  QCOMPARE(helper.readAllStandardOutput(), QByteArray("writing\n"));
  QTest::qWait(300);
  ::kill(static_cast<pid_t>(helper.processId()), SIGTERM);
  QVERIFY(helper.waitForFinished(60000));
  QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
  QCOMPARE(helper.exitCode(), SIGTERM);
  const QStringList left = Files(dir.path());
  QVERIFY2(left.isEmpty() || left == QStringList{"out.htm"}, qPrintable(left.join(u' ')));
  QCOMPARE(QDir(private_tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
