#include "gui/run_window.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "gui/main_window.h"

namespace zempral {

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int RunWindow(int& argc, char** argv) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "zempral: 画面がないのでウィンドウを開けません。ファイルを指定してください\n詳しくは zempral --help\n");
    return 2;
  }
  QApplication app(argc, argv);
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
