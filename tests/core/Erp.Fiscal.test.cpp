/*
 * Checks how NewFiscal picks a back end from the mode stored in empresa and what it throws when
 * the chosen one is not registered. Each test replaces the registered factories, writes
 * fiscal_modo and then calls NewFiscal on the shared connection. Registrations outlive a test, so
 * the fixture installs the real back ends again afterwards.
 */
#include <gtest/gtest.h>

#include "Erp.Db.h"
#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Fiscal.h"
#include "TestDb.h"

namespace {

// Test back end whose StatusServico returns the name it was built with, which shows which factory
// ran.
class Marker : public IErpFiscal {
 public:
  explicit Marker(QString name) : name(std::move(name)) {}
  TErpFiscalResult EmitirNFCe(int64_t) override { return {}; }
  TErpFiscalResult EmitirNFe(int) override { return {}; }
  TErpFiscalResult EmitirNFSe(int) override { return {}; }
  TErpFiscalResult Cancelar(int64_t, const QString&) override { return {}; }
  QString GerarPdf(int64_t) override { return {}; }
  QString StatusServico() override { return name; }
  int TransmitirContingencias() override { return 0; }
  QString name;
};

class ErpFiscalFactory : public DbTest {
 protected:
  void TearDown() override {
    InstallLocalFiscal();
    InstallApiFiscal();
  }
};

}  // namespace

TEST_F(ErpFiscalFactory, ModeChoosesTheBackEndAtEveryCall) {
  RegisterLocalFiscal([](PgConnection&) { return std::make_shared<Marker>(QStringLiteral("local")); });
  RegisterApiFiscal([](PgConnection&) { return std::make_shared<Marker>(QStringLiteral("api")); });
  struct Case {
    QVariant mode;
    const char* expected;
  } cases[] = {{QStringLiteral("API"), "api"},     {QStringLiteral("api"), "api"},   {QStringLiteral("apis"), "local"},
               {QStringLiteral("local"), "local"}, {QStringLiteral("simulacao"), "local"}, {QString(), "local"}};
  // The factories stay the same while the mode changes, so a choice remembered from an earlier
  // round would fail. "apis" must give local, which rules out a prefix match.
  for (const Case& c : cases) {
    DbExec(QStringLiteral("update empresa set fiscal_modo = :m"), {c.mode.toString()});
    EXPECT_EQ(NewFiscal(SharedConnection())->StatusServico(), QLatin1String(c.expected)) << c.mode.toString().toStdString();
  }
}

TEST_F(ErpFiscalFactory, MissingBackEndsAreNamed) {
  // A null factory counts as no registration: NewFiscal must throw EErpFiscal instead of calling
  // it.
  RegisterLocalFiscal(nullptr);
  RegisterApiFiscal(nullptr);
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'Api'"));
  try {
    NewFiscal(SharedConnection());
    FAIL();
  } catch (const EErpFiscal& e) {
    EXPECT_EQ(e.Message(), u"Emissão pela API não está disponível neste programa.");
  }
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));
  try {
    NewFiscal(SharedConnection());
    FAIL();
  } catch (const EErpFiscal& e) {
    EXPECT_EQ(e.Message(), u"Emissão local não está disponível neste programa.");
  }
}
