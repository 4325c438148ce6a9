// Start-up of LojafluxPdv.
#include <QCoreApplication>
#include <cstdio>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Migrate.h"
#include "Exception.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  InstallLocalFiscal();
  InstallApiFiscal();
  try {
    EnsurePgDriver();
    const TErpConfig& config = ErpConfig();
    const int applied = RunMigrations(SharedConnection());
    std::fprintf(stdout, "LojafluxPdv: banco \"%s\" em %s:%d pronto (%d migração(ões) aplicada(s)); ainda sem telas.\n",
                 qUtf8Printable(config.DbName), qUtf8Printable(config.DbHost), config.DbPort, applied);
    ResetSharedConnection();
    return 0;
  } catch (const std::exception& e) {
    const QString message = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                               : QString::fromUtf8(e.what());
    std::fprintf(stderr,
                 "LojafluxPdv: não foi possível abrir o banco de dados.\n%s\n"
                 "Confira a seção [banco] do arquivo %s.\n",
                 qUtf8Printable(message), qUtf8Printable(TErpConfig::FileName()));
    return 1;
  }
}
