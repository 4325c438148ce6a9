#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>

#include "Erp.Bindings.h"
#include "Erp.Config.h"
#include "UI.Select.h"

void InstallTestBindings() { InstallErpBindings(); }

int RunTestProgram(int argc, char** argv) {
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

QString TestOutputDir(const QString& sub) {
  // Test programs, and shards of one, run at once: each writes into a folder of its own.
  QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test-output/") + QCoreApplication::applicationName();
  const QByteArray shard = qgetenv("GTEST_SHARD_INDEX");
  if (qEnvironmentVariableIntValue("GTEST_TOTAL_SHARDS") > 1 && !shard.isEmpty())
    dir += QStringLiteral("/shard-%1").arg(QString::fromLatin1(shard));
  if (!sub.isEmpty()) dir += QLatin1Char('/') + sub;
  QDir().mkpath(dir);
  return dir;
}

TClosedPort::TClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

TClosedPort::~TClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

QString TClosedPort::Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QStringList SearchInSelect(TUISelect* ASelect, const QString& AText) {
  if (!ASelect->ActiveDropdown()) ASelect->ToggleDropdown();
  if (!ASelect->ActiveDropdown()) return {};
  while (!ASelect->ActiveDropdown()->List()->SearchBuffer().isEmpty()) QTest::keyClick(ASelect, Qt::Key_Backspace);
  QTest::keyClicks(ASelect, AText);
  if (!QTest::qWaitFor([&] { return !ASelect->Searching(); }, 10000)) return {};
  return ASelect->Items();
}
