#include "QtApplication.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace vex {

namespace {

QtMessageHandler previousHandler = nullptr;

// While the application object is made, Qt's platform plug-in connects to
// the display; when none can be used (no display and no offscreen platform)
// Qt ends the process with abort(). Its fatal message instead ends the
// process here: the reason on standard error and the start-up failure's
// exit code. Every other message goes where it went before.
void StartMessageHandler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (type != QtFatalMsg) {
    if (previousHandler) previousHandler(type, context, message);
    return;
  }
  std::fprintf(stderr,
               "The user interface cannot start: %s\n"
               "No display is usable: set DISPLAY (or WAYLAND_DISPLAY) to a running display, "
               "or QT_QPA_PLATFORM=offscreen to run without one.\n",
               message.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(kUserInterfaceStartFailure);
}

}  // namespace

void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  // Qt keeps references to argc and argv for the application's lifetime.
  static int argc = 1;
  static char programName[] = "converter";
  static char* argv[] = {programName, nullptr};
  previousHandler = qInstallMessageHandler(StartMessageHandler);
  // Lives until the process ends: destroying it at static destruction time
  // would run after the platform plug-in's own statics are gone.
  static QApplication* application = new QApplication(argc, argv);
  qInstallMessageHandler(previousHandler);
  application->setQuitOnLastWindowClosed(false);
}

}  // namespace vex
