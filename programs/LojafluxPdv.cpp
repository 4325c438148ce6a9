// Start-up of LojafluxPdv.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>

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
#include "Pdv.Start.h"
#include "Pdv.Sync.h"
#include "UI.Accessibility.Qt.h"
#include "UI.Clipboard.Qt.h"
#include "UI.Core.Qt.h"
#include "UI.Fonts.h"
#include "UI.Painter.Qt.h"
#include "UI.Theme.Qt.h"
#include "UI.Ticker.Qt.h"

namespace {

// The cast to a pointer gives null for an exception from outside the Exception hierarchy, which is
// then reported under the plain name "Exception". A std::runtime_error thus starts its line in
// erro.txt with "Exception: ".
QString ClassOf(const std::exception& e) {
  const auto* ex = dynamic_cast<const Exception*>(&e);
  return ex ? ex->ClassName() : QStringLiteral("Exception");
}

const char kUsage[] =
    "Uso: LojafluxPdv [modo]\n"
    "\n"
    "Sem modo, abre o caixa em tela cheia: login do operador, abertura do caixa e vendas.\n"
    "\n"
    "Modos:\n"
    "  --shot <pasta>\n"
    "        grava o tour de imagens PNG do caixa (login, abertura, venda, busca,\n"
    "        pagamento, recibo, sangria e fechamento) e termina\n"
    "  --help\n"
    "        mostra esta ajuda\n"
    "\n"
    "O banco vem do arquivo erp.ini ao lado do programa; com a seção [servidor], o caixa\n"
    "trabalha no seu próprio banco e replica com o servidor da loja.\n";

}  // namespace

// Brings the till up in a fixed order: application object, Qt services, database, replication,
// company data, window. Each of the two steps that need a connection reports its failure in a
// message box and returns 1 before the form exists.
int main(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (HasParam(args, QStringLiteral("--help")) || HasParam(args, QStringLiteral("-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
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
    // Migrations come before replication and LoadEmpresa, so both find the current tables.
    RunMigrations(SharedConnection());
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Lojaflux PDV"),
                          QStringLiteral("Não foi possível conectar ao banco de dados.\r\n\r\n") + UserErrorText(e) +
                              QStringLiteral("\r\n\r\nConfira o arquivo ") + TErpConfig::FileName() +
                              QStringLiteral(" (seção [banco])."));
    return 1;
  }
  // A till with a store server works on its own database and replicates in
  // the background; the first start needs the server, and receives the
  // store's registrations in a window of its own.
  if (ErpConfig().Sincroniza()) {
    try {
      PdvSyncStart();
    } catch (const std::exception& e) {
      QMessageBox::critical(nullptr, QStringLiteral("Lojaflux PDV"),
                            UserErrorText(e) + QStringLiteral("\r\n\r\nConfira a seção [servidor] de ") +
                                TErpConfig::FileName() + QStringLiteral("."));
      return 1;
    }
  }
  // Loaded after PdvSyncStart, because on a first start the store's registrations arrive there.
  TErpSession::LoadEmpresa();

  TPdvMainForm form;
  if (HasParam(QStringLiteral("--shot"))) {
    QString folder = ParamValue(QStringLiteral("--shot"));
    if (folder.isEmpty()) folder = QStringLiteral(".");
    // File names are appended directly to the folder, so it must end in a slash: "tour" becomes
    // "tour/" and the failure file "tour/erro.txt".
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    form.setGeometry(0, 0, 1366, 768);
    try {
      // The tour finishes a sale with its NFC-e: never in a shop's database.
      RequireScratchDatabase(SharedConnection(), QStringLiteral("--shot"), ErpConfig().DbName);
      TErpSession::LoadEmpresa();
      form.RunShots(folder);
    } catch (const std::exception& e) {
      // The tour may fail before it has created the folder. If erro.txt can't be opened either,
      // exit code 1 is the only sign of the failure.
      QDir().mkpath(folder);
      QFile f(folder + QStringLiteral("erro.txt"));
      if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write((ClassOf(e) + QStringLiteral(": ") + ExceptionText(e)).toUtf8());
      return 1;
    }
    // Leaves before PdvSyncStartThread, so the background thread does not run during the tour.
    return 0;
  }
  form.setWindowFlag(Qt::FramelessWindowHint);
  // Without a window manager nothing makes a window full screen: take the screen's area ourselves.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) form.setGeometry(screen->geometry());
  form.showFullScreen();
  // The thread runs only around the event loop. It is stopped before main returns, while the form
  // and the application object, both locals here, still exist.
  PdvSyncStartThread();
  const int rc = app.exec();
  PdvSyncStopThread();
  return rc;
}
