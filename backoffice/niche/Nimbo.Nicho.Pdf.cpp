#include "Nimbo.Nicho.Pdf.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "Erp.Shot.h"
#include "Exception.h"

QString PastaDocumentos(const QString& ASub) {
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("documentos/") + ASub);
  if (!QDir().mkpath(dir)) throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(dir));
  return dir + QLatin1Char('/');
}

void AbrirDocumento(const QString& APath) {
  if (HasParam(QStringLiteral("--shot")) || !QFileInfo::exists(APath)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(APath).absoluteFilePath()));
}
