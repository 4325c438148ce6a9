#include "Erp.Shot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QWidget>

bool HasParam(const QStringList& AArgs, const QString& ASwitch) {
  for (int i = 1; i < AArgs.size(); ++i)
    if (AArgs[i].compare(ASwitch, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString ParamValue(const QStringList& AArgs, const QString& ASwitch) {
  for (int i = 1; i < AArgs.size(); ++i)
    if (AArgs[i].compare(ASwitch, Qt::CaseInsensitive) == 0) return i + 1 < AArgs.size() ? AArgs[i + 1] : QString();
  return QString();
}

bool HasParam(const QString& ASwitch) { return HasParam(QCoreApplication::arguments(), ASwitch); }
QString ParamValue(const QString& ASwitch) { return ParamValue(QCoreApplication::arguments(), ASwitch); }

void WaitPumping(int AMs) {
  if (AMs <= 0) return;
  QElapsedTimer clock;
  clock.start();
  // A 5 ms heartbeat keeps the wait below from blocking past the deadline.
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.start(5);
  while (clock.elapsed() < AMs) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SaveControlPng(QWidget* AWindow, const QString& AFileName) {
  if (!AWindow) throw EErpShot(QStringLiteral("Nenhuma janela para gravar em %1.").arg(AFileName));
  const QString folder = QFileInfo(AFileName).absolutePath();
  if (!QDir().mkpath(folder))
    throw EErpShot(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(folder)));
  QImage image(AWindow->size(), QImage::Format_RGB32);
  image.setDevicePixelRatio(1);
  image.fill(AWindow->palette().window().color());
  AWindow->render(&image, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  if (!image.convertToFormat(QImage::Format_RGB888).save(AFileName, "PNG"))
    throw EErpShot(QStringLiteral("Não foi possível gravar o arquivo %1.").arg(QDir::toNativeSeparators(AFileName)));
}
