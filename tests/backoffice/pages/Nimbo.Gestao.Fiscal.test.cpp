/*
 * Drives the fiscal rule page through its form against a test database and checks both the
 * messages it shows and the rows it leaves in regra_fiscal. Each test starts from an empty table
 * and a newly built page. Salvar turns a TRegra into form values and reduces the outcome to one
 * string, empty for success, which the case tables compare with the expected text. Rows saved by
 * one case stay for the later cases of the same test, so keys, dates and order matter there.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Gestao.Fiscal.h"
#include "TestDb.h"
#include "UI.DataTable.h"
#include "UI.Input.h"

namespace {

// The defaults alone make a rule that saves: no key, open end, valid CFOP. Cases name just what
// they change, and designated initializers must follow the order of these members.
struct TRegra {
  const char* Ncm = "";
  const char* Cest = "";
  const char* Nbs = "";
  const char* Inicio = "2024-01-01";
  const char* Fim = "";  // "" for no end
  const char* Cfop = "5102";
  const char* Cbenef = "";
};

class RegrasFiscais : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A leftover rule with the same key could be taken for an overlap and reject a save.
    DbExec("delete from regra_fiscal");
    TErpSession::User = {};
    TErpSession::User.Perfil = "gerente";
    LastErrorText.clear();
    FPage.reset(TRegrasFiscaisPage::CreatePage(nullptr));
    FPage->resize(1200, 800);
    FPage->show();
  }
  void TearDown() override {
    // The page goes first, while the fixture's database is still up.
    FPage.reset();
    TErpSession::User = {};
    DbTest::TearDown();
  }
  static QDate Day(const char* AText) { return QDate::fromString(QString::fromLatin1(AText), "yyyy-MM-dd"); }
  // Fills the form (a new rule, or the rule AId) and saves; "" when saved, else the error toast.
  QString Salvar(const TRegra& r, int64_t AId = 0) {
    if (AId > 0) FPage->OpenRecord(AId);
    else FPage->OpenNew();
    FPage->SetValue("descricao", QStringLiteral("Regra"));
    FPage->SetValue("ncm", QString::fromLatin1(r.Ncm));
    FPage->SetValue("cest", QString::fromLatin1(r.Cest));
    FPage->SetValue("nbs", QString::fromLatin1(r.Nbs));
    FPage->SetValue("vigencia_inicio", Day(r.Inicio));
    // An open end is passed as an empty QVariant rather than an invalid QDate; it reaches the
    // table as null.
    FPage->SetValue("vigencia_fim", *r.Fim ? QVariant(Day(r.Fim)) : QVariant());
    FPage->SetValue("cfop", QString::fromUtf8(r.Cfop));
    FPage->SetValue("cbenef", QString::fromUtf8(r.Cbenef));
    // Cleared after the form is filled, so the text returned can come only from Save.
    LastErrorText.clear();
    return FPage->Save() ? QString() : LastErrorText;
  }
  int64_t LastId() { return DbScalarInt("select coalesce(max(id), 0) from regra_fiscal", {}, 0); }
  // A missing control or one of another type gives "?", which matches no expected message, so the
  // test fails instead of crashing.
  QString FieldError(const char* AField) {
    auto* in = dynamic_cast<TUIInput*>(FPage->ControlOf(QString::fromLatin1(AField)));
    return in ? in->ErrorMessage() : QStringLiteral("?");
  }

  std::unique_ptr<TRegrasFiscaisPage> FPage;
};

}  // namespace

TEST_F(RegrasFiscais, KeysCodesAndDatesAreCheckedUnderTheirFields) {
  struct Case {
    const char* Name;
    TRegra Regra;
    const char* Field;  // "" when saved
    const char* Error;  // under the field
    const char* Toast = nullptr;  // when another check spoke first
  };
  // Every case with an NCM has its own, so no overlap error can hide the check under test.
  // "0401.20.10" has 10 characters, so the toast reports the length while the field reports the
  // digits; "5.10" has four characters but three digits and is still refused.
  const std::vector<Case> cases{
      {"NCM com pontos", {.Ncm = "0401.20.10"}, "ncm", "NCM tem 8 dígitos", "NCM: no máximo 8 caracteres"},
      {"NCM com letra", {.Ncm = "0401201A"}, "ncm", "NCM tem 8 dígitos"},
      {"NCM", {.Ncm = "04012010"}, "", ""},
      {"CEST curto", {.Ncm = "04012011", .Cest = "123"}, "cest", "CEST tem 7 dígitos"},
      {"NBS curto", {.Ncm = "04012012", .Nbs = "12345678"}, "nbs", "NBS tem 9 dígitos"},
      {"CEST na regra geral", {.Cest = "1234567"}, "ncm", "A regra geral não tem CEST nem NBS: informe o NCM"},
      {"cBenef de 9", {.Ncm = "04012013", .Cbenef = "SP0123456"}, "cbenef", "cBenef tem 8 ou 10 caracteres (ou SEM CBENEF)"},
      {"sem cbenef", {.Ncm = "04012014", .Cbenef = "sem cbenef"}, "", ""},
      {"CFOP de 3 com ponto", {.Ncm = "04012015", .Cfop = "5.10"}, "cfop", "CFOP tem 4 dígitos"},
      {"CFOP de 3", {.Ncm = "04012016", .Cfop = "510"}, "cfop", "CFOP tem 4 dígitos"},
      {"fim antes do início", {.Ncm = "04012017", .Inicio = "2024-05-02", .Fim = "2024-05-01"}, "vigencia_fim",
       "Termina antes de começar"},
      {"um dia só", {.Ncm = "04012018", .Inicio = "2024-05-02", .Fim = "2024-05-02"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString error = Salvar(c.Regra);
    EXPECT_EQ(error, QString::fromUtf8(c.Toast ? c.Toast : c.Error));
    if (*c.Field) {
      EXPECT_EQ(FieldError(c.Field), QString::fromUtf8(c.Error));
    }
  }
  // Stored as typed, the empty key as empty text, the open end as null; the general rule lists as "Geral".
  EXPECT_EQ(DbScalarStr("select cbenef from regra_fiscal where ncm = '04012014'"), "sem cbenef");
  EXPECT_EQ(Salvar({.Cfop = "5102"}), QString());
  EXPECT_EQ(DbScalarInt("select count(*) from regra_fiscal where ncm = '' and cest = '' and nbs = '' "
                        "and vigencia_fim is null and cclass_trib = ''", {}, -1),
            1);
  FPage->Reload();
  bool geral = false;
  // Scans all rows, so the test doesn't depend on the list's sort order.
  for (int r = 0; r < FPage->Table()->MemRowCount(); ++r) geral |= FPage->Table()->GetMemCellValue(r, 1) == "Geral";
  EXPECT_TRUE(geral);
}

TEST_F(RegrasFiscais, OneRulePerKeyAtAnyDateButANewRuleMayStartInsideAnOlderOne) {
  ASSERT_EQ(Salvar({.Ncm = "22021000"}), QString());  // from 2024-01-01, no end
  // Read before further inserts raise the highest id.
  const int64_t antiga = LastId();
  const QString overlap = QString::fromUtf8("Já há regra para esta chave nesse período: ajuste a vigência dela");
  struct Case {
    const char* Name;
    TRegra Regra;
    bool Saved;
  };
  // Order matters: the third case, open from 2023-06-01, runs into the 2023 rule saved just before
  // it and the one from 2024-01-01. The same start with another CEST saves, as that is a different
  // key.
  const std::vector<Case> cases{
      {"começa dentro da antiga", {.Ncm = "22021000", .Inicio = "2025-01-01"}, true},
      {"antes, sem sobrepor", {.Ncm = "22021000", .Inicio = "2023-01-01", .Fim = "2023-12-31"}, true},
      {"antes, sem fim", {.Ncm = "22021000", .Inicio = "2023-06-01"}, false},
      {"outro CEST", {.Ncm = "22021000", .Cest = "0300100", .Inicio = "2023-06-01"}, true},
      {"regra geral", {.Inicio = "2020-01-01"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Salvar(c.Regra), c.Saved ? QString() : overlap);
    if (!c.Saved) {
      EXPECT_EQ(FieldError("vigencia_inicio"), overlap);
    }
  }
  // The older rule, edited, may not overlap the newer one until it ends before it.
  EXPECT_EQ(Salvar({.Ncm = "22021000"}, antiga), overlap);
  // End dates are inclusive: ending on 2025-01-01 still shares that day with the newer rule, while
  // 2024-12-31 leaves none in common.
  EXPECT_EQ(Salvar({.Ncm = "22021000", .Fim = "2025-01-01"}, antiga), overlap);
  EXPECT_EQ(Salvar({.Ncm = "22021000", .Fim = "2024-12-31"}, antiga), QString());
  // The screenshot opens the newest rule.
  FPage->PrepareShot();
  // The edits above added no row, so the highest id is still the general rule, the last one
  // inserted by the loop.
  EXPECT_EQ(FPage->EditId(), LastId());
}
