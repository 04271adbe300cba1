#include "QtApplication.h"

#include <QApplication>

namespace vex {

void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  // Qt keeps references to argc and argv for the application's lifetime.
  static int argc = 1;
  static char programName[] = "converter";
  static char* argv[] = {programName, nullptr};
  // Lives until the process ends: destroying it at static destruction time
  // would run after the platform plug-in's own statics are gone.
  static QApplication* application = new QApplication(argc, argv);
  application->setQuitOnLastWindowClosed(false);
}

}  // namespace vex
