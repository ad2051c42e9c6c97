// The window driven through its widgets, found by object name, with the
// dialogs answered by a fake. Runs headless (QT_QPA_PLATFORM=offscreen).
#include <memory>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/codec.h"
#include "app/run_driver.h"
#include "app/string_resources.h"
#include "gui/fake_dialogs.h"
#include "gui/main_window.h"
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

QString Resource(int number) {
  const TextView text = StringResource(number);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A page the blockquote rewrite (option 8) shortens.
const QByteArray kPage = Ansi(u"<html><body><blockquote>引用</blockquote></body></html>\r\n");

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
  void ReporterFromWorkerThread();

 private:
  QCheckBox* Box(int index) { return window_->findChild<QCheckBox*>(QStringLiteral("Check1_%1").arg(index)); }
  QComboBox* Combo() { return window_->findChild<QComboBox*>(QStringLiteral("Combo1")); }
  QAction* Action(const char* name) { return window_->findChild<QAction*>(QLatin1String(name)); }
  QString Options() {
    QString values;
    for (int i = 0; i < kOptionCount; ++i) values += QString::number(window_->Check1(i));
    return values;
  }
  void ClickIndicator(QCheckBox* box);
  void DropFiles(const QStringList& paths);
  // Triggers KAISI and waits for the run (and its prompt) to end; returns
  // whether a run was started at all.
  bool RunOnce();

  FakeDialogs fake_;
  std::unique_ptr<MainWindow> window_;
};

void MainWindowTest::init() {
  fake_ = FakeDialogs();
  window_ = std::make_unique<MainWindow>(&fake_);
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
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
  QTest::newRow("the same file in two drops") << QStringList{"/p/a.htm", "/p/a.htm"} << QStringList{"/p/a.htm"}
                                              << "/p/a.htm";
  QTest::newRow("letter case counts") << QStringList{"/p/a.htm", "/p/A.htm"} << QStringList{"/p/a.htm", "/p/A.htm"}
                                      << "/p/A.htm";
  QTest::newRow("names with spaces and kana") << QStringList{"/p/新 しい.htm"} << QStringList{"/p/新 しい.htm"}
                                              << "/p/新 しい.htm";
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
  QTest::addColumn<QString>("message");       // a part of the one message shown; "" for none
  QTest::addColumn<QString>("result_at");

  QTest::newRow("default name, OK replaces the input")
      << "{dir}/page.htm" << true << "{dir}/page.htm" << true << "{dir}/page.htm" << true << "" << "{dir}/page.htm";
  QTest::newRow("default name, Cancel discards the result")
      << "{dir}/page.htm" << true << "{dir}/page.htm" << false << "{dir}/page.htm" << true << "" << "";
  QTest::newRow("a new name takes the result without a question")
      << "{dir}/page.htm" << true << "{dir}/new.htm" << true << "{dir}/page.htm" << false << "" << "{dir}/new.htm";
  QTest::newRow("an empty answer discards the result")
      << "{dir}/page.htm" << true << "" << true << "{dir}/page.htm" << false << "" << "";
  QTest::newRow(".q_x inside the input's name is left out of the default")
      << "{dir}/page.Q_X.htm" << true << "{dir}/page.htm" << true << "{dir}/page.htm" << false << ""
      << "{dir}/page.htm";
  QTest::newRow("the temporary file itself keeps the result")
      << "{dir}/page.htm" << true << "{temp}" << true << "{dir}/page.htm" << false << "一時ファイルそのもの"
      << "{temp}";
  QTest::newRow("a wildcard answer keeps the result")
      << "{dir}/page.htm" << true << "{dir}/*.htm" << true << "{dir}/page.htm" << false
      << "ファイル名として使えません" << "{temp}";
  QTest::newRow("a folder keeps the result")
      << "{dir}/page.htm" << true << "{dir}" << true << "{dir}/page.htm" << false << "フォルダです" << "{temp}";
  QTest::newRow("a failing rename keeps the result")
      << "{dir}/page.htm" << true << "{dir}/missing/new.htm" << true << "{dir}/page.htm" << false
      << "保存できません" << "{temp}";
  QTest::newRow("an input that cannot be read writes nothing")
      << "{dir}/page.htm" << false << "" << true << "" << false << "開けません" << "";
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
    return s.replace(QStringLiteral("{temp}"), input + QStringLiteral(".q_x")).replace(QStringLiteral("{dir}"), dir.path());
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
  RunState reference;
  reference.Check1 = {0, 0, 0, 0, 0, 0, 2, 0, 1, 0};
  const QByteArray expected = QByteArray::fromStdString(RewriteBytes(reference, kPage.toStdString()));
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
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected_files);

  if (ran && input_exists) {
    const QString title = QStringLiteral("(%1/%2バイト)終了").arg(expected.size()).arg(kPage.size());
    QCOMPARE(window_->windowTitle(), title);
    QVERIFY(window_->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->isHidden());
  }
}

void MainWindowTest::ComparisonPage_data() {
  QTest::addColumn<bool>("browser_starts");
  QTest::newRow("browser shows the page") << true;
  QTest::newRow("no browser: the page's path is told") << false;
}

// The page names both files as percent-encoded file: URLs, whatever their
// names hold, is there while the question is asked and gone afterwards.
void MainWindowTest::ComparisonPage() {
  QFETCH(bool, browser_starts);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9/._-]+$")).match(dir.path()).hasMatch(), "plain test folder");
  const QString input = dir.path() + QStringLiteral("/x \"q\"%#日本.htm");
  WriteAll(input, kPage);
  Combo()->setEditText(input);
  Action("IECHK")->trigger();
  fake_.open_succeeds = browser_starts;
  fake_.prompt_answer = QString();

  QVERIFY(RunOnce());

  const QString url = QStringLiteral("file://") + dir.path() + QStringLiteral("/x%20%22q%22%25%23%E6%97%A5%E6%9C%AC.htm");
  const QString page = Resource(10002) + "\r\n" + Resource(10003) + "\r\n" + Resource(10004) + url + "\">\r\n" +
                       Resource(10004) + url + ".q_x\">\r\n" + Resource(10005) + "\r\n";
  QCOMPARE(fake_.opened.size(), 1);
  QCOMPARE(fake_.page_at_open, Ansi(page.toStdU16String().c_str()));
  QVERIFY(fake_.page_existed_at_prompt);
  QCOMPARE(fake_.prompts.size(), 1);

  const QFileInfo page_file(fake_.opened[0].toLocalFile());
  QCOMPARE(page_file.fileName(), QStringLiteral("q_x.htm"));
  QVERIFY(!page_file.exists());
  QVERIFY(!page_file.dir().exists());
  if (browser_starts) {
    QVERIFY(fake_.messages.isEmpty());
  } else {
    QCOMPARE(fake_.messages.size(), 1);
    QVERIFY2(fake_.messages[0].contains(page_file.filePath()), qPrintable(fake_.messages[0]));
  }
  // The empty answer discarded the result; the input is as it was.
  QVERIFY(!QFile::exists(input + ".q_x"));
  QCOMPARE(ReadAll(input), kPage);
}

// A run reports from its own thread; the title, the bar and the message box
// (the font-size pass's nesting message) appear on the window's thread.
void MainWindowTest::ReporterFromWorkerThread() {
  QWidget window;
  QProgressBar bar(&window);
  bar.hide();
  FakeDialogs dialogs;
  QtReporter reporter(&window, &bar, &dialogs);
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
  QVERIFY(!bar.isHidden());
  QCOMPARE(bar.maximum(), 10);
  QCOMPARE(bar.value(), 4);
  reporter.ProgressHide();
  QCoreApplication::processEvents();
  QVERIFY(bar.isHidden());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
