#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>

void InstallTestBindings() {
  // Each subsystem adds its explicit registration call here.
}

QString TestOutputDir(const QString& sub) {
  QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test-output");
  if (!sub.isEmpty()) dir += QLatin1Char('/') + sub;
  QDir().mkpath(dir);
  return dir;
}
