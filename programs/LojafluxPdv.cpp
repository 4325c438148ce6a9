// Start-up of LojafluxPdv.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Format.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Erp.Shot.h"
#include "Erp.Theme.h"
#include "Erp.Wheel.h"
#include "Exception.h"
#include "Pdv.Main.h"
#include "Pdv.Sync.h"
#include "UI.Accessibility.Qt.h"
#include "UI.Clipboard.Qt.h"
#include "UI.Core.Qt.h"
#include "UI.Fonts.h"
#include "UI.Painter.Qt.h"
#include "UI.Theme.Qt.h"
#include "UI.Ticker.Qt.h"

namespace {

QString ClassOf(const std::exception& e) {
  const auto* ex = dynamic_cast<const Exception*>(&e);
  return ex ? ex->ClassName() : QStringLiteral("Exception");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Lojaflux PDV"));
  InstallPtBrFormat();
  TUIFontManager::RegisterEmbeddedFonts();
  InstallQtSvgPainter();
  InstallQtClipboard();
  InstallQtTicker();
  InstallQtThemePlatform();
  InstallQtAccessibility();
  InstallWheelRouter();
  InstallMessageBoxExceptionReporter();
  InstallLocalFiscal();
  InstallApiFiscal();
  ApplyDefaultLook(true);

  try {
    EnsurePgDriver();
    RunMigrations(SharedConnection());
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Lojaflux PDV"),
                          QStringLiteral("Não foi possível conectar ao banco de dados.\r\n\r\n") + ExceptionText(e) +
                              QStringLiteral("\r\n\r\nConfira o arquivo ") + TErpConfig::FileName() +
                              QStringLiteral(" (seção [banco])."));
    return 1;
  }
  // A till with a store server works on its own database and replicates in
  // the background; the first start needs the server.
  if (ErpConfig().Sincroniza()) {
    try {
      PdvSyncInit();
    } catch (const std::exception& e) {
      QMessageBox::critical(nullptr, QStringLiteral("Lojaflux PDV"),
                            ExceptionText(e) + QStringLiteral("\r\n\r\nConfira a seção [servidor] de ") +
                                TErpConfig::FileName() + QStringLiteral("."));
      return 1;
    }
  }
  TErpSession::LoadEmpresa();

  TPdvMainForm form;
  if (HasParam(QStringLiteral("--shot"))) {
    QString folder = ParamValue(QStringLiteral("--shot"));
    if (folder.isEmpty()) folder = QStringLiteral(".");
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    form.setGeometry(0, 0, 1366, 768);
    try {
      form.RunShots(folder);
    } catch (const std::exception& e) {
      QDir().mkpath(folder);
      QFile f(folder + QStringLiteral("erro.txt"));
      if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write((ClassOf(e) + QStringLiteral(": ") + ExceptionText(e)).toUtf8());
      return 1;
    }
    return 0;
  }
  form.setWindowFlag(Qt::FramelessWindowHint);
  form.showFullScreen();
  PdvSyncStartThread();
  const int rc = app.exec();
  PdvSyncStopThread();
  return rc;
}
