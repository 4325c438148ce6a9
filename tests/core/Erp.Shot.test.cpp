/*
 * Covers the helpers for taking screenshots: reading command-line switches, waiting while the
 * event loop runs, and saving a widget as a PNG.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "Erp.Shot.h"
#include "TestSupport.h"

TEST(ErpShot, SwitchesTable) {
  const QStringList args = {QStringLiteral("/opt/Lojaflux"), QStringLiteral("--SHOT"), QStringLiteral("/tmp/x"),
                            QStringLiteral("--IDS"), QStringLiteral("clientes,produtos"), QStringLiteral("--shotx"),
                            QStringLiteral("--ids")};
  EXPECT_TRUE(HasParam(args, QStringLiteral("--shot")));
  EXPECT_FALSE(HasParam(args, QStringLiteral("--sho")));
  // The program's own path is in the list but must not count as a switch.
  EXPECT_FALSE(HasParam(args, QStringLiteral("/opt/Lojaflux")));
  EXPECT_EQ(ParamValue(args, QStringLiteral("--shot")), QStringLiteral("/tmp/x"));
  // "--ids" appears twice; the first one wins, and the last has no value after it.
  EXPECT_EQ(ParamValue(args, QStringLiteral("--ids")), QStringLiteral("clientes,produtos"));
  EXPECT_EQ(ParamValue({QStringLiteral("p"), QStringLiteral("--ids")}, QStringLiteral("--ids")), QString());
  EXPECT_EQ(ParamValue(args, QStringLiteral("--banco")), QString());
}

TEST(ErpShot, WaitPumpingRunsTimers) {
  int ticks = 0;
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
  t.start(10);
  WaitPumping(0);
  EXPECT_EQ(ticks, 0);
  QElapsedTimer clock;
  clock.start();
  WaitPumping(80);
  EXPECT_GE(clock.elapsed(), 80);
  // About eight ticks fit into 80 ms; asking for three leaves room for a slow machine.
  EXPECT_GE(ticks, 3);
}

namespace {
// Paints a single opaque colour, so checking one pixel shows that the widget was really drawn.
class Swatch : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x40, 0x60));
  }
};
}  // namespace

TEST(ErpShot, SaveControlPngWritesTheExactSize) {
  Swatch w;
  w.resize(1366, 768);
  const QString file = TestOutputDir(QStringLiteral("shot")) + QStringLiteral("/sub/dir/tela.png");
  // Removes the image of an earlier run, which could otherwise hide a failed save. The folders
  // "sub/dir" are left to SaveControlPng.
  QFile::remove(file);
  SaveControlPng(&w, file);
  QImageReader reader(file);
  EXPECT_EQ(reader.format(), QByteArray("png"));
  const QImage img = reader.read();
  EXPECT_EQ(img.size(), QSize(1366, 768));
  EXPECT_FALSE(img.hasAlphaChannel());
  EXPECT_EQ(img.pixel(700, 400), QColor(0x20, 0x40, 0x60).rgb());

  QTemporaryDir dir;
  // A plain file where a folder is needed makes the path impossible to create, whatever the user's
  // rights.
  QFile blocker(dir.filePath(QStringLiteral("arquivo")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(SaveControlPng(&w, dir.filePath(QStringLiteral("arquivo/x.png"))), EErpShot);
}
