// Shared main of the test programs: Qt's offscreen platform, a fixed locale
// for numbers, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "TestSupport.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "1");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  InstallTestBindings();
  return RUN_ALL_TESTS();
}
