/*
 * Exercises the grid page base through a small subclass whose query, arguments and callbacks the
 * tests control, and then badge colours and the form dialog. The layout test needs no database.
 * The grid tests on the fixture use a table of eight rows and follow a load from the first show or
 * a Reload, through WaitLoaded, to the cells, the count label and the action callbacks. Loads run
 * off the main thread, so nothing about the rows may be checked before WaitLoaded returns. Page
 * sizes, toast listeners and the dialog's showing hook are static, so whoever sets them has to put
 * them back.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Nimbo.Gestao.Base.h"
#include "TestDb.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Select.h"
#include "UI.Stat.h"
#include "UI.Theme.h"
#include "UI.Toast.h"
#include "UI.Toggle.h"

namespace {

// A page over a small table of its own; what it was asked and told is kept.
class TTestGrid : public TErpGridPage {
 public:
  explicit TTestGrid(QString ASql = "select id, nome, valor, quando from grade_teste order by id")
      : TErpGridPage(nullptr, "Teste"), Sql(std::move(ASql)) {}
  // BuildSql hands this out whenever the page asks, so a test can change it, together with Args,
  // just before a Reload.
  QString Sql;
  QVariantList Args;
  // Starts at -1 so that a load that never reached AfterLoad differs from one that returned no
  // rows.
  int AfterLoadRows = -1;
  QStringList AfterLoadNames;
  std::vector<std::pair<int64_t, int>> Actions;

  using TErpGridPage::AddActions;
  using TErpGridPage::AddCol;
  using TErpGridPage::AddDateFilter;
  using TErpGridPage::AddSearch;
  using TErpGridPage::AddSelectFilter;
  using TErpGridPage::AddStat;

 protected:
  void BuildSql(QString& ASql) override { ASql = Sql; }
  QVariantList Params() override { return Args; }
  // Walks the rows with their own cursor and keeps the names in the order they arrive. The list is
  // cleared first, so it holds one load only. The query has to select "nome".
  void AfterLoad(TErpRows& ARows) override {
    AfterLoadRows = ARows.RecordCount();
    AfterLoadNames.clear();
    const int n = ARows.FieldIndex("nome");
    for (ARows.First(); !ARows.Eof(); ARows.Next()) AfterLoadNames << ARows.Fields(n).AsString();
  }
  void OnAction(int64_t AId, int AAction) override { Actions.push_back({AId, AAction}); }
};

class GridDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    DbExec("create table grade_teste (id bigserial primary key, nome text, valor numeric(18,4), quando date)");
    // Row g gets the name "n" plus g, the value 1.5 g and the date g days after 1 January 2026.
    // The tests count on id 7 belonging to "n7".
    DbExec("insert into grade_teste (nome, valor, quando) select 'n' || g, g * 1.5, date '2026-01-01' + g "
           "from generate_series(1, 8) g");
  }
  void TearDown() override {
    // Both sizes are shared by all pages, so the small values one test sets must not reach the
    // next one.
    TErpGridPage::FirstPageRows = 200;
    TErpGridPage::PageRows = 5000;
  }
};

TEST(GridPage, HeaderStatCardsAndColumnFit) {
  TTestGrid p;
  p.resize(1248, 800);
  EXPECT_EQ(p.Header()->height(), 84);
  TUISelect* s = p.AddSelectFilter("Situação", {"Todas", "Abertas"}, 160);
  // The first filter opens a row below the 84 of the title: 84 + ControlHeight() + 16 makes the
  // new height.
  EXPECT_EQ(p.Header()->height(), ControlHeight() + 100);
  EXPECT_EQ(s->geometry(), QRect(24, 84, 160, ControlHeight()));
  TUIInput* d = p.AddDateFilter("De", QDate(2026, 3, 1));
  EXPECT_EQ(d->x(), 24 + 160 + 12);
  EXPECT_EQ(d->Value(), "01/03/2026");

  p.AddStat("A", TUISemanticTone::stInfo, niChart, TUINumberFormatKind::nfInteger);
  p.AddStat("B", TUISemanticTone::stInfo, niChart, TUINumberFormatKind::nfInteger);
  p.AddStat("C", TUISemanticTone::stInfo, niChart, TUINumberFormatKind::nfInteger);
  p.LayoutStats();
  ASSERT_EQ(p.Stats().size(), 3u);
  // The width left between the two margins of 24 is 1200. Two gaps of 16 leave 1168 for three
  // cards, 389 each after rounding down, so they start at 24, 24 + 405 = 429 and 429 + 405 = 834.
  EXPECT_EQ(p.Stats()[0]->geometry(), QRect(24, 0, 389, 112));
  EXPECT_EQ(p.Stats()[1]->x(), 429);
  EXPECT_EQ(p.Stats()[2]->x(), 834);
  EXPECT_EQ(p.StatPanel()->height(), 128);

  // Column fit: a flexible column takes what the fixed ones and the actions leave.
  struct Fit {
    // A declared width of 0 marks the flexible column.
    std::vector<int> Declared;
    bool Actions;
    int TableWidth;
    std::vector<int> Expected;
  };
  // 14 of the table width is kept free. First row: 1000 - 14 - 84 for the actions - 250 fixed
  // leaves 652. Second: 700 for 1000 declared scales each column by 0.7. Third: 699 falls just
  // below that ratio, so the declared widths stay and the table is wider than its view.
  const std::vector<Fit> fits = {
      {{150, 0, 100}, true, 1000, {150, 652, 100}},
      {{200, 300, 500}, false, 714, {140, 210, 350}},
      {{200, 300, 500}, false, 713, {200, 300, 500}},
  };
  for (const Fit& f : fits) {
    TTestGrid g;
    for (size_t i = 0; i < f.Declared.size(); ++i) g.AddCol(QString("c%1").arg(i), "C", f.Declared[i], gkText);
    if (f.Actions) g.AddActions({niPencil, niTrash}, {"Abrir", ""});
    g.resize(f.TableWidth + 48, 600);
    g.Table()->resize(f.TableWidth, 500);
    g.FitColumns();
    for (size_t i = 0; i < f.Expected.size(); ++i) EXPECT_EQ(g.Table()->Columns()[i].Width, f.Expected[i]) << i;
    if (f.Actions) {
      // The actions column comes after the declared ones, which is why the loop over Expected
      // never reaches it.
      const TUIColumnDef& a = g.Table()->Columns().back();
      EXPECT_EQ(a.Width, 84);
      ASSERT_EQ(a.Actions.size(), 2u);
      EXPECT_TRUE(a.Actions[1].Tooltip.isEmpty());
      EXPECT_EQ(a.Actions[1].Color, 0u);
    }
  }

  // Too narrow for the flexible column: the room comes from what the headers do
  // not need, none is cut; narrower still, the table scrolls sideways.
  for (const int width : {600, 400}) {
    TTestGrid g;
    // The fixed columns ask for 160 + 120 + 70 + 200 = 550. At a width of 600 there are 586 to
    // share, which would leave only 36 for "Operador".
    g.AddCol("operador", "Operador", 0, gkText);
    g.AddCol("estacao", "Estação", 160, gkText);
    g.AddCol("esperado", "Esperado (R$)", 120, gkMoney);
    g.AddCol("cupons", "Cupons", 70, gkInt);
    g.AddCol("obs", "Observação", 200, gkText);
    g.resize(width + 48, 600);
    g.Table()->resize(width, 500);
    g.FitColumns();
    int sum = 0;
    for (int i = 0; i < 5; ++i) {
      const TUIColumnDef& c = g.Table()->Columns()[i];
      // Whole while the column is not the sorted one (the arrow takes 20 more).
      EXPECT_GE(c.Width, g.Table()->HeaderFitWidth(c.Header) - 20) << width << " " << qPrintable(c.Header);
      sum += c.Width;
    }
    if (width == 600) {
      EXPECT_EQ(sum, 600 - 14);
    } else {
      EXPECT_GT(sum, 400 - 14);
    }
  }
}

TEST_F(GridDb, LoadsOffTheMainThreadPageByPageAndHandsRowIdsToActions) {
  // Eight rows cannot come in one page with these sizes: 3, then 2, 2 and 1. The totals below hold
  // only if the pages are joined in order.
  TErpGridPage::FirstPageRows = 3;
  TErpGridPage::PageRows = 2;
  TTestGrid p;
  p.AddCol("nome", "Nome", 0, gkText);
  p.AddCol("valor", "Valor", 100, gkMoney);
  p.AddCol("quando", "Quando", 100, gkDate);
  p.AddActions({niPencil}, {"Abrir"});
  p.AddSearch(200);
  p.resize(1000, 600);
  p.show();  // the first show loads
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(p.Table()->MemRowCount(), 8);
  EXPECT_EQ(p.AfterLoadRows, 8);
  EXPECT_EQ(p.AfterLoadNames, QStringList({"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
  EXPECT_EQ(p.CountLabel()->Caption(), "8 registros");
  // Row indexes start at 0, so this is "n2": 2 * 1.5 is 3,00 and two days after 1 January is the
  // 3rd.
  EXPECT_EQ(p.Table()->GetMemCellValue(1, 1), "3,00");
  EXPECT_EQ(p.Table()->GetMemCellValue(1, 2), "03/01/2026");

  // The search filters what is shown; the count keeps the loaded rows.
  p.SearchBox()->SetValue("n7");
  EXPECT_EQ(p.Table()->VisibleRowCount(), 1);
  EXPECT_EQ(p.CountLabel()->Caption(), "8 registros");
  // The handlers take the stored row, not the visible one. Visible row 0 is "n7" here; passing 0
  // straight on would report id 1.
  const int stored = p.Table()->ActualRowIndex(0);
  p.Table()->OnActionClick(p.Table(), stored, 0);
  p.Table()->OnRowDblClick()(p.Table(), stored);
  ASSERT_EQ(p.Actions.size(), 2u);
  EXPECT_EQ(p.Actions[0], std::make_pair(int64_t(7), 0));
  EXPECT_EQ(p.Actions[1], std::make_pair(int64_t(7), 0));

  // A newer load supersedes a running one; only the last one's rows stay.
  p.Sql = "select id, nome from grade_teste where id <= :n order by id";
  // The second Reload starts without waiting for the first. Their row counts differ, 2 against 5,
  // so the result tells which load won.
  p.Args = {2};
  p.Reload();
  p.Args = {5};
  p.Reload();
  ASSERT_TRUE(p.WaitLoaded());
  // Keeps the event loop running a little longer, so that a late answer of the first load would
  // still arrive and be noticed.
  QTest::qWait(50);
  EXPECT_EQ(p.Table()->MemRowCount(), 5);
  EXPECT_EQ(p.AfterLoadRows, 5);

  // Without an "id" column every row id is 0 and actions do nothing.
  p.Sql = "select nome from grade_teste";
  p.Args = {};
  p.Reload();
  ASSERT_TRUE(p.WaitLoaded());
  p.Actions.clear();
  p.Table()->OnActionClick(p.Table(), 0, 0);
  EXPECT_TRUE(p.Actions.empty());

  // A failing query is reported and the rows shown stay.
  std::vector<QString> toasts;
  // The listener is keyed by the address of the list it fills and has to go before that list does.
  TUIToastManager::AddShowListener(&toasts, [&toasts](const QString& m, TUIToastTone) { toasts.push_back(m); });
  p.Sql = "select id, nome from tabela_que_nao_existe";
  p.Reload();
  ASSERT_TRUE(p.WaitLoaded());
  TUIToastManager::RemoveShowListener(&toasts);
  TUIToastManager::DismissAll();
  EXPECT_EQ(toasts.size(), 1u);
  // The eight rows are those of the previous query, the one without ids.
  EXPECT_EQ(p.Table()->MemRowCount(), 8);
}

TEST_F(GridDb, DateFilterReloadsOnlyOnAWholeDateOrEmpty) {
  TTestGrid p;
  p.AddCol("nome", "Nome", 0, gkText);
  TUIInput* d = p.AddDateFilter("De", QDate(2026, 1, 1));
  p.resize(900, 600);
  p.show();
  ASSERT_TRUE(p.WaitLoaded());
  const int loads = p.LoadCount();
  // A partly typed date neither reloads nor counts as a value, so DateFilterValue returns the
  // fallback it was given.
  d->SetValue("12/0");
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(p.LoadCount(), loads);
  EXPECT_EQ(p.DateFilterValue(d, QDate(2000, 1, 1)), QDate(2000, 1, 1));
  d->SetValue("");
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(p.LoadCount(), loads + 1);
  d->SetValue("12/02/2026");
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(p.LoadCount(), loads + 2);
  EXPECT_EQ(p.DateFilterValue(d, QDate(2000, 1, 1)), QDate(2026, 2, 12));
}

TEST(BadgeRegistry, FollowsTheThemeWithOneMappingPerValueAndForgetsDestroyedTables) {
  ApplyDefaultLook(false);
  const int before = RegisteredBadgeCount();
  auto table = std::make_unique<TUIDataTable>();
  table->AddColumn("st", "Situação", "st", 100);
  table->SetColType("st", TUIColType::ctBadge);
  RegisterBadge(table.get(), "st", "pago", tnSuccess);
  // The column is matched whatever the case of its name: "ST" lands on "st", which ends up with
  // two mappings.
  RegisterBadge(table.get(), "ST", "aberto", tnWarning);
  EXPECT_EQ(RegisteredBadgeCount(), before + 2);
  // Kept as a copy, because the theme change rewrites the colour in the mapping itself.
  const TAlphaColor lightBg = table->Columns()[0].BadgeMaps[0].BgColor;
  EXPECT_EQ(lightBg, TUIThemeEngine::Current()->Tokens().Color.SuccessSubtle);
  ApplyDefaultLook(true);
  const auto& maps = table->Columns()[0].BadgeMaps;
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].Value, "pago");
  EXPECT_EQ(maps[0].BgColor, TUIThemeEngine::Current()->Tokens().Color.SuccessSubtle);
  EXPECT_NE(maps[0].BgColor, lightBg);
  ApplyDefaultLook(false);
  // Still two after another change: colours are replaced in place, not appended.
  EXPECT_EQ(table->Columns()[0].BadgeMaps.size(), 2u);
  table.reset();
  EXPECT_EQ(RegisteredBadgeCount(), before);
}

TEST_F(GridDb, DialogStacksControlsValidatesAndReadsLookups) {
  QWidget top;
  top.resize(900, 700);
  top.show();
  DbExec("insert into forma_pagamento (nome, tipo, ativo) values ('Dinheiro', 'dinheiro', true), "
         "('Velha', 'outros', false), ('Pix', 'pix', true)");
  QStringList names;
  QList<int64_t> ids;
  ListFormasPagamento(names, ids);
  EXPECT_EQ(names, QStringList({"Dinheiro", "Pix"}));
  ASSERT_EQ(ids.size(), 2);

  TErpDialog d("Baixar", "Informe o valor", 480);
  TUIInput* a = d.AddInput("Valor", tmkCurrency, "10,00");
  TUIInput* b = d.AddInput("Obs", tmkNone, "");
  TUISelect* plain = d.AddSelect("Forma", names, 1);
  TUISelect* look = d.AddLookup("Forma", "select id, nome from forma_pagamento where ativo order by id");
  TUIToggle* t = d.AddToggle("Imprimir", true);
  const int h = a->height();
  // An input takes its height plus 4, a select ControlHeight() plus 24, and the panel ends 16
  // below the toggle's 32.
  EXPECT_EQ(b->y(), 4 + h + 4);
  EXPECT_EQ(plain->y(), 4 + 2 * (h + 4));
  EXPECT_EQ(look->y(), plain->y() + ControlHeight() + 24);
  EXPECT_EQ(d.Panel()->width(), 480 - 48);
  EXPECT_EQ(d.Panel()->height(), t->y() + 32 + 16);
  EXPECT_TRUE(t->Checked());
  // A select filled from plain names has no ids and gives 0, as does a look-up with nothing
  // chosen.
  EXPECT_EQ(d.LookupId(plain), 0);
  EXPECT_EQ(d.LookupId(look), 0);

  // Confirm twice: the validator refuses the first time, the dialog stays.
  int asked = 0;
  d.OnValidate = [&] { return ++asked >= 2; };
  int shown = 0;
  // Execute returns only once the dialog is closed, so the clicks have to come from this hook.
  // Item 1 confirms and item 2 cancels.
  TErpDialog::OnShowing = [&](TUIModal* m) {
    ++shown;
    look->SetItemIndex(1);
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    EXPECT_TRUE(m->Showing());
    EXPECT_EQ(a->Value(), "R$ 10,00");
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  EXPECT_TRUE(d.Execute("Baixar", false));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(d.LookupId(look), ids[1]);
  EXPECT_EQ(a->Value(), "R$ 10,00");

  // Refused, then "Cancelar": false.
  asked = -10;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    m->AccItemDoAction(2, TUIAccAction::aaInvoke, {});
  };
  EXPECT_FALSE(d.Execute("Baixar", true));
  // The hook is static and refers to locals of this test.
  TErpDialog::OnShowing = nullptr;

  DbExec("update forma_pagamento set ativo = false");
  ListFormasPagamento(names, ids);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(ids.isEmpty());
}

}  // namespace
