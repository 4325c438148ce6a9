#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include "Erp.Bindings.h"

void InstallTestBindings() { InstallErpBindings(); }

QString TestOutputDir(const QString& sub) {
  QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test-output");
  if (!sub.isEmpty()) dir += QLatin1Char('/') + sub;
  QDir().mkpath(dir);
  return dir;
}
