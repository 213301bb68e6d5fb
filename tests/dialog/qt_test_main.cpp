// One QApplication for all Qt dialog tests, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/qt/qt_backend.h"
#include "platform/ui_thread.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // Also when run by hand or listed at build time: never needs a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  platform::ui_set_thread();
  platform::qt::install();
  int result = RUN_ALL_TESTS();
  platform::qt::uninstall();
  return result;
}
