// Shared main of the test programs: Qt's offscreen platform, a fixed locale
// for numbers, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <clocale>

#include "Erp.Config.h"
#include "TestSupport.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "1");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  InstallTestBindings();
  // Test programs (and shards of one) run at once from the same folder: a station file each,
  // and the one beside the programs (make run's) is never touched.
  QTemporaryDir station;
  TErpConfig::UseFileName(station.filePath(QStringLiteral("erp.ini")));
  return RUN_ALL_TESTS();
}
