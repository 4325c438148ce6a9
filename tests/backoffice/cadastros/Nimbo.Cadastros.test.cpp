/*
 * Drives the registration screens through the main window, on a database filled with demo data.
 * The suite sets a global session with an admin user and eight company modules, registers the
 * pages and rebuilds the catalogue, so every window opened later finds the same entities. One test
 * walks each entity from menu and palette, one runs the window's own screen tests and reads their
 * report, and one checks how a payment form's type moves its note code. The session and the
 * catalogue hooks are shared state, so the suite empties them again at the end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Nimbo.Cadastros.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Main.h"
#include "Nimbo.Modules.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.CommandPalette.h"
#include "UI.DataTable.h"
#include "UI.PageControl.h"
#include "UI.Toast.h"

namespace {

class CadastrosDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // The demo rows are what lets the first test expect a non-empty table on every screen.
    LoadDemoData(SharedConnection());
    TErpSession::User = {1, "Admin", "admin", "admin"};
    TErpSession::Empresa = {};
    TErpSession::Empresa.Modulos = {"grade", "condicional", "troca", "balanca", "promocao", "lote", "servicos",
                                    "crediario"};
    RegisterShellPages();
    RegisterCadastroPages();
    // Comes after the modules and the page registrations: the ten entities counted below include
    // some that exist with their module alone.
    RebuildCatalogue();
  }
  static void TearDownTestSuite() {
    CatalogueHooks() = {};
    TErpSession::User = {};
    TErpSession::Empresa = {};
    DbTest::TearDownTestSuite();
  }
};

}  // namespace

TEST_F(CadastrosDb, EveryCatalogueEntityOpensFromTheMenuAndThePalette) {
  TFrmMain w;
  w.resize(1440, 900);
  w.show();
  // Pins the size of the catalogue, so an empty or shortened list can't let the loop below pass
  // with nothing checked.
  ASSERT_EQ(EntityIds().size(), 10);
  for (const QString& id : EntityIds()) {
    SCOPED_TRACE(id.toStdString());
    // Picks the entry that has a parent, so a top-level entry with the same id is passed over.
    const TMenuEntry* entry = nullptr;
    for (const TMenuEntry& e : w.Entries())
      if (e.Id == id && !e.Parent.isEmpty()) entry = &e;
    ASSERT_NE(entry, nullptr) << "no menu entry";
    // The menu opens a page by its id.
    w.NavigateTo(id);
    auto* crud = dynamic_cast<TErpCrudView*>(w.ActivePage());
    ASSERT_NE(crud, nullptr);
    EXPECT_EQ(crud->Hint(), id);
    EXPECT_EQ(crud->Entity(), EntityById(id));
    EXPECT_GT(crud->Table()->MemRowCount(), 0);
    // The tab is closed so that the palette's command has to open the screen again, not find it
    // already active.
    w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
    // The palette's command for the entry opens the same screen.
    bool ran = false;
    for (int i = 0; i < w.Palette()->ItemCount(); ++i) {
      const TUICommandItem& it = w.Palette()->Item(i);
      if (it.Label_ == entry->Caption && it.Handler) {
        it.Handler();
        ran = true;
        break;
      }
    }
    ASSERT_TRUE(ran) << "no palette command";
    ASSERT_NE(w.ActivePage(), nullptr);
    EXPECT_EQ(w.ActivePage()->Hint(), id);
    EXPECT_NE(dynamic_cast<TErpCrudView*>(w.ActivePage()), nullptr);
  }
  w.CloseAllPages();
  // Closed tabs free their pages later; they must go while the window they tell still lives.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CadastrosDb, ScreenTestSavesANewAndAnExistingRecordOfEveryRegistrationScreen) {
  ScreenTestMode = true;
  TFrmMain w;
  w.resize(1440, 900);
  w.show();
  const QString report = TestOutputDir("cadastros") + "/telas.txt";
  const int failures = w.RunScreenTests(report);
  // Reset before the first ASSERT that can leave the test early; the flag is global and would stay
  // on for later tests.
  ScreenTestMode = false;
  w.CloseAllPages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QFile f(report);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_EQ(failures, 0) << text.toStdString();
  // A zero failure count would also come from screens that were skipped, so each entity must have
  // its own "novo" and "editar" line in the report.
  for (const QString& id : EntityIds())
    for (const char* label : {"novo", "editar"})
      EXPECT_TRUE(text.contains(QStringLiteral("ok     %1 %2").arg(id, QLatin1String(label))))
          << id.toStdString() << " " << label;
  EXPECT_TRUE(text.trimmed().endsWith("TUDO OK")) << text.toStdString();
  TUIToastManager::DismissAll();
}

// The code a payment form goes out with on a note follows its type until the
// user picks another code (a cash form left at the default went out as 99).
TEST_F(CadastrosDb, APaymentFormsCodeOnTheNoteFollowsItsTypeUntilTheUserPicksOne) {
  TFrmMain w;
  w.resize(1440, 900);
  w.show();
  w.NavigateTo(QStringLiteral("formas-pagamento"));
  auto* v = dynamic_cast<TFormaPagamentoView*>(w.ActivePage());
  ASSERT_NE(v, nullptr);
  // 15 is not the code that "outros" gives (99), so this row counts as picked by the user. The
  // card row below holds 03 with "credito" and still follows its type.
  const qlonglong boleto =
      DbScalarInt("insert into forma_pagamento (nome, tipo, tpag) values ('Boleto', 'outros', '15') returning id", {}, 0);
  const qlonglong cartao =
      DbScalarInt("insert into forma_pagamento (nome, tipo, tpag) values ('Cartão', 'credito', '03') returning id", {}, 0);
  struct Step {
    const char* Field;
    const char* Value;
    const char* TPag;  // after the step
  };
  // Steps run in order on one open form. In the first case dinheiro gives 01 and pix 17; then 02
  // is picked by hand, and credito leaves it at 02.
  const struct {
    qlonglong Id;  // 0: a new form
    std::vector<Step> Steps;
  } cases[] = {
      {0, {{"tipo", "dinheiro", "01"}, {"tipo", "pix", "17"}, {"tpag", "02", "02"}, {"tipo", "credito", "02"}}},
      {0, {{"tipo", "vale", "99"}, {"tipo", "crediario", "05"}}},
      {boleto, {{"tipo", "debito", "15"}}},
      {cartao, {{"tipo", "debito", "04"}, {"tipo", "outros", "99"}}},
  };
  for (const auto& c : cases) {
    if (c.Id == 0) v->OpenNew();
    else v->OpenRecord(c.Id);
    // Checks the code before any step: opening a form must not move it, whether new (99) or stored
    // (15 and 03).
    EXPECT_EQ(v->GetValue("tpag").toString(), c.Id == 0 ? "99" : c.Id == boleto ? "15" : "03");
    for (const Step& s : c.Steps) {
      v->SetValue(s.Field, QString::fromUtf8(s.Value));
      EXPECT_EQ(v->GetValue("tpag").toString(), QString::fromUtf8(s.TPag)) << c.Id << " " << s.Field << "=" << s.Value;
    }
  }
  // What the form shows is what is stored.
  v->OpenNew();
  v->SetValue("nome", QStringLiteral("Dinheiro da loja"));
  v->SetValue("tipo", QStringLiteral("dinheiro"));
  ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarStr("select tpag from forma_pagamento where nome = 'Dinheiro da loja'"), "01");
}
