// Start-up of Lojaflux: one of four modes from the command line.
//   (none)                                 login window, then the main window
//   --testar-telas <relatório> --banco <b> opens every screen, test-saves every registration
//   --shot <pasta> [--ids ...] [--modulos ...]  screenshots of a list of screens
//   --sincronizar [loop]                   export to the online sales service (no display needed)
//   --help                                 the modes, printed without opening a window
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <cstdio>

#include "Erp.Bindings.h"
#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Format.h"
#include "Erp.Lojaflux.h"
#include "Erp.Migrate.h"
#include "Erp.Modules.h"
#include "Erp.Session.h"
#include "Erp.Shot.h"
#include "Erp.Theme.h"
#include "Erp.Wheel.h"
#include "Exception.h"
#include "Nimbo.Login.h"
#include "Nimbo.Main.h"
#include "Nimbo.Pages.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Ui.h"
#include "TextFile.h"
#include "UI.Toast.h"

namespace {

const QString kDefaultShotSteps = QStringLiteral(
    "login,painel,clientes,clientes:ficha,produtos,produtos:ficha,fornecedores,formas-pagamento,promocoes,lotes,"
    "vales,servicos,tema-escuro,painel,produtos:ficha,tema-claro");

// Called from main's catch blocks, where an exception thrown here would end the program without a
// message. A report that can't be written, for instance to a read-only folder, therefore sends the
// description to stderr instead.
void WriteFailure(const QString& APath, const std::exception& e) {
  try {
    WriteFileAtomic(APath, DescribeException(e).toUtf8(), 0644);
  } catch (const std::exception&) {
    std::fprintf(stderr, "Lojaflux: %s\n", qUtf8Printable(DescribeException(e)));
  }
}

// Throws when the test password is empty, without trying a login, and when the login is refused.
// Both cases give the same message, with AMode naming the option that was running. Callers do this
// after RequireScratchDatabase.
void LoginAsTestAdmin(const char* AMode) {
  const QString password = TestAdminPassword();
  if (password.isEmpty() || !TErpSession::Login(QStringLiteral("admin"), password))
    throw Exception(QStringLiteral("O login do administrador falhou no modo %1 (confira LOJAFLUX_ADMIN_PASSWORD).")
                        .arg(QLatin1String(AMode)));
}

// The caller owns the returned window; both callers put it in a unique_ptr. The window state is
// cleared and the geometry fixed so that the layout, and with it the pictures, comes out at 1440
// by 900. WaitPumping then gives the window AWaitMs to settle with events running.
TFrmMain* ShowMainForTest(int AWaitMs) {
  auto* main = new TFrmMain;
  main->setWindowState(Qt::WindowNoState);
  main->setGeometry(0, 0, 1440, 900);
  main->show();
  TUIToastManager::SetHostForm(main);
  WaitPumping(AWaitMs);
  return main;
}

int RunScreenTestMode(const QString& AReport) {
  ScreenTestMode = true;
  const QString banco = ParamValue(QStringLiteral("--banco"));
  if (banco.isEmpty()) throw Exception(QStringLiteral("Informe --banco <banco descartável>"));
  // Replaces the configured database name before this mode asks for the shared connection, so
  // migrations and test saves go to the database named in --banco.
  ErpConfig().DbName = banco;
  PgConnection& conn = SharedConnection();
  RunMigrations(conn);
  // Every registration is test-saved: only into a database made for it, never a shop's.
  RequireScratchDatabase(conn, QStringLiteral("--testar-telas"), banco);
  LoginAsTestAdmin("--testar-telas");
  QStringList all;
  // Turns on every module in the catalogue, so no screen is skipped because the company lacks its
  // module. RebuildCatalogue has to follow the change and come before the main window is created.
  for (const TErpModuleInfo& m : ModuleCatalog()) all << m.Key;
  TErpSession::Empresa.Modulos = ExpandModules(all);
  RebuildCatalogue();
  std::unique_ptr<TFrmMain> main(ShowMainForTest(300));
  const int failures = main->RunScreenTests(AReport);
  // Any number of failures becomes 1. Returned as it is, a count of 256 would read as success on
  // Unix, where only the low eight bits of an exit status survive.
  return failures > 0 ? 1 : 0;
}

int RunShotMode(const QString& AFolder) {
  QString steps = ParamValue(QStringLiteral("--ids"));
  if (steps.isEmpty()) steps = kDefaultShotSteps;
  RunMigrations(SharedConnection());
  // The flows save vouchers, payments and sales: never into a shop's database.
  RequireScratchDatabase(SharedConnection(), QStringLiteral("--shot"), ErpConfig().DbName);
  LoginAsTestAdmin("--shot");
  // Without --modulos the company keeps its own modules. "basico", in upper or lower case, leaves
  // the list empty; a list such as "a,b" is split at the comma and passed through ExpandModules.
  if (HasParam(QStringLiteral("--modulos"))) {
    const QString value = ParamValue(QStringLiteral("--modulos"));
    TErpSession::Empresa.Modulos = value.compare(QLatin1String("basico"), Qt::CaseInsensitive) == 0
                                       ? QStringList()
                                       : ExpandModules(value.split(QLatin1Char(',')));
  }
  RebuildCatalogue();
  if (steps.contains(QLatin1String("login"))) {
    // "tema-escuro,login,…" pictures the login in the dark look too.
    if (SplitShotSteps(steps).value(0).compare(QLatin1String("tema-escuro"), Qt::CaseInsensitive) == 0)
      ApplyDefaultLook(true);
    // The login is pictured on its own before the main window exists, and the block's end destroys
    // it. The 700 ms of event pumping let it paint before the image is saved.
    TFrmLogin login;
    login.FillForShot();
    login.show();
    WaitPumping(700);
    SaveControlPng(&login, QDir(AFolder).filePath(QStringLiteral("login.png")));
  }
  std::unique_ptr<TFrmMain> main(ShowMainForTest(500));
  // Takes the login step out of the list before RunShots sees it. "login,painel" loses its first
  // six characters and becomes "painel"; "painel,login" has no comma after the step, so it is cut
  // at the word and becomes "painel,".
  const int at = steps.indexOf(QLatin1String("login,"));
  if (at >= 0)
    steps.remove(at, 6);
  else if (SplitShotSteps(steps).endsWith(QStringLiteral("login")))
    steps.truncate(steps.lastIndexOf(QLatin1String("login")));  // the login image is taken above
  main->RunShots(AFolder, steps);
  return 0;
}

// Runs login, main window and export thread in that order, and takes them down in reverse. Giving
// up at the login is a normal end with code 0, reached before the main window or the thread
// exists.
int RunInteractive() {
  ApplyLook(TNimboLook::Load());
  if (!ShowLogin()) return 0;
  RebuildCatalogue();
  auto* main = new TFrmMain;
  // main turns off Qt's quit on the last closed window, so this callback is what ends exec() when
  // the main window closes.
  main->OnClosed = [] { QCoreApplication::quit(); };
  main->show();
  StartLojafluxThread();
  QApplication::exec();
  // The thread is stopped before the window and the shared connection go away. LoggingOut must be
  // read before the delete, since it lives in the window.
  StopLojafluxThread();
  const bool restart = main->LoggingOut();
  delete main;
  ResetSharedConnection();
  // Logging out starts a new process without arguments, which leads to a fresh login. The shared
  // connection is reset before that; main resets it again on the way out, so the call has to bear
  // repeating.
  if (restart) QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
  return 0;
}

// The export runs without a display: no widgets in this mode.
int RunSyncMode(int argc, char** argv) {
  // QCoreApplication needs no display, unlike the QApplication that main creates for the other
  // modes.
  QCoreApplication app(argc, argv);
  InstallPtBrFormat();
  InstallLocalFiscal();
  InstallApiFiscal();
  try {
    EnsurePgDriver();
    return RunLojafluxSyncMode(SharedConnection(), ParamValue(QStringLiteral("--sincronizar")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Lojaflux --sincronizar: %s\n", qUtf8Printable(ExceptionText(e)));
    return 1;
  }
}

const char kUsage[] =
    "Uso: Lojaflux [modo]\n"
    "\n"
    "Sem modo, abre o login e depois a janela principal da retaguarda.\n"
    "\n"
    "Modos:\n"
    "  --testar-telas <relatório> --banco <banco>\n"
    "        abre todas as telas e testa a gravação de todos os cadastros num banco\n"
    "        descartável; o resultado vai para o arquivo do relatório\n"
    "  --shot <pasta> [--ids <passos>] [--modulos basico|<módulos>]\n"
    "        grava imagens PNG das telas pedidas (ids do menu separados por vírgula,\n"
    "        \"tema-escuro\", \"tema-claro\", \"login\" e id:ficha ou id:novo)\n"
    "  --sincronizar [loop]\n"
    "        exporta os dados para a loja virtual uma vez, ou a cada 5 minutos com loop\n"
    "  --help\n"
    "        mostra esta ajuda\n"
    "\n"
    "Os modos --testar-telas e --shot entram como admin com a senha da variável de\n"
    "ambiente LOJAFLUX_ADMIN_PASSWORD. O banco vem do arquivo erp.ini ao lado do programa.\n";

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  // The arguments are gathered by hand because no application object exists yet. That lets --help
  // and --sincronizar be decided before QApplication, which would need a display.
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (HasParam(args, QStringLiteral("--help")) || HasParam(args, QStringLiteral("-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool screenTest = HasParam(args, QStringLiteral("--testar-telas"));
  const bool shot = HasParam(args, QStringLiteral("--shot"));
  // The two test modes win when combined with --sincronizar.
  if (!screenTest && !shot && HasParam(args, QStringLiteral("--sincronizar"))) return RunSyncMode(argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lojaflux"));
  // Between the login closing and the main window opening no window may be left, and Qt's default
  // would take that as the moment to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallPtBrFormat();
  InstallErpBindings();
  InstallWheelRouter();
  InstallNimboUi();
  RegisterBackofficePages();
  EnsurePgDriver();

  int code = 0;
  if (screenTest) {
    const QString report = ParamValue(QStringLiteral("--testar-telas"));
    // Without a report path there is no file to hold a failure, so this goes to stderr and ends at
    // once.
    if (report.isEmpty()) {
      std::fprintf(stderr, "Lojaflux: informe o arquivo do relatório: --testar-telas <arquivo> --banco <banco>\n");
      return 1;
    }
    ApplyDefaultLook(false);
    try {
      code = RunScreenTestMode(report);
    } catch (const std::exception& e) {
      WriteFailure(report, e);
      code = 1;
    }
  } else if (shot) {
    const QString folder = ParamValue(QStringLiteral("--shot"));
    if (folder.isEmpty()) {
      std::fprintf(stderr, "Lojaflux: informe a pasta das imagens: --shot <pasta>\n");
      return 1;
    }
    ApplyDefaultLook(false);
    try {
      code = RunShotMode(folder);
    } catch (const std::exception& e) {
      // The failure may have come before any image was saved, so the folder may not exist yet and
      // erro.txt needs it.
      QDir().mkpath(folder);
      WriteFailure(QDir(folder).filePath(QStringLiteral("erro.txt")), e);
      code = 1;
    }
  } else {
    try {
      code = RunInteractive();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Lojaflux: %s\n", qUtf8Printable(DescribeException(e)));
      code = 1;
    }
  }
  // The windows are gone by now, so the toast manager must not keep the one ShowMainForTest gave
  // it. The connection is reset while the application object is still alive.
  TUIToastManager::SetHostForm(nullptr);
  ResetSharedConnection();
  return code;
}
