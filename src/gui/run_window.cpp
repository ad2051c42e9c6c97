#include "gui/run_window.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "app/file_io.h"
#include "gui/main_window.h"

namespace zempral {

namespace {

// An empty variable counts as unset.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

constexpr char kNoScreen[] =
    "zempral: 画面がないのでウィンドウを開けません。ファイルを指定してください\n詳しくは zempral --help\n";

// While the application starts: a display that is named but cannot be
// opened ends Qt's start with a fatal message and an abort. Instead the
// user gets the same message and exit status as with no display at all;
// Qt's own English lines about it are not shown.
void StartMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  std::fputs(kNoScreen, stderr);
  std::_Exit(2);
}

}  // namespace

int RunWindow(int& argc, char** argv) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::fputs(kNoScreen, stderr);
    return 2;
  }
  // Ended by a signal (Ctrl-C in the terminal that started it), the window
  // leaves no temporary file of a result being written behind.
  RemoveTemporaryFilesOnSignals();
  const QtMessageHandler usual = qInstallMessageHandler(StartMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(usual);
  // The name the desktop shows for boxes with no title of their own, as it
  // is the window's.
  QApplication::setApplicationName(QStringLiteral("ZEMPRAL"));
  // All of the program's own texts are Japanese; Qt's buttons should be too.
  QTranslator qt_texts;
  if (qt_texts.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
  MainWindow window;
  window.show();
  return QApplication::exec();
}

}  // namespace zempral
