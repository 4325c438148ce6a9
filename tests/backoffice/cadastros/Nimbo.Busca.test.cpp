/*
 * Tests the product search, the picker dialog and the select loaders against a real database. The
 * fixture inserts a few products once and keeps their ids, which the tests compare with what a
 * search returns. Picker calls block until the dialog closes, so each picker test sets
 * TPicker::OnShowing to a lambda that inspects the open dialog and then presses a button or key.
 * Results are carried out of the lambda in captured locals and checked after the call returns.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "Erp.Db.h"
#include "Nimbo.Busca.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Accessibility.Qt.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Select.h"

namespace {

// Holds three products that can be chosen: the plain notebook and the P and M variants of the
// shirt. The shirt itself is only the parent of its variants, and the inactive notebook must never
// turn up.
class BuscaDb : public DbTest {
 protected:
  static inline int64_t Simples = 0, Camisa = 0, VarP = 0, VarM = 0;
  // The base class set-up comes first because the inserts need its database. The shirt is inserted
  // before its variants, which store its id.
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    Simples = DbScalarInt("insert into produto (codigo, ean, descricao, preco_venda, estoque) "
                          "values ('AB-1', '7891000100103', 'Caderno Espiral', 12.5, 4) returning id", {}, 0);
    Camisa = DbScalarInt("insert into produto (codigo, ean, descricao, preco_venda, tem_grade) "
                         "values ('CAM', '7891000200100', 'Camisa Polo', 80, true) returning id", {}, 0);
    VarP = DbScalarInt("insert into produto_grade (produto_id, tamanho, cor, ean, estoque) "
                       "values (:p, 'P', 'Azul', '7891000300109', 2) returning id", {qlonglong(Camisa)}, 0);
    // This variant has a price of its own, 85, while P has none and must take the shirt's 80.
    VarM = DbScalarInt("insert into produto_grade (produto_id, tamanho, cor, ean, preco_venda, estoque) "
                       "values (:p, 'M', 'Azul', '7891000300116', 85, 3) returning id", {qlonglong(Camisa)}, 0);
    DbExec("insert into produto (codigo, descricao, preco_venda, ativo) values ('INAT', 'Caderno velho', 1, false)");
  }
  // The hooks capture locals of the test by reference, so one left set would touch dead variables
  // when a later test opens a picker.
  void TearDown() override { TPicker::OnShowing = nullptr; }
};

}  // namespace

TEST_F(BuscaDb, ExactLookUpFindsVariantsByTheirOwnBarcodeOnly) {
  struct Case {
    const char* Text;
    bool Found;
    int64_t Produto, Grade;
    const char* Descricao;
    const char* Preco;
  };
  // Built inside the test because the ids are known only after SetUpTestSuite has run. Blanks
  // around a barcode are ignored. The shirt's own code and barcode find nothing, since a variant
  // has to be chosen, and the quoted SQL must be treated as plain text.
  const std::vector<Case> cases = {
      {"  7891000100103 ", true, Simples, 0, "Caderno Espiral", "12.5"},
      {"AB-1", true, Simples, 0, "Caderno Espiral", "12.5"},
      {"7891000300109", true, Camisa, VarP, "Camisa Polo P / Azul", "80"},
      {"7891000300116", true, Camisa, VarM, "Camisa Polo M / Azul", "85"},
      {"CAM", false, 0, 0, "", ""},
      {"7891000200100", false, 0, 0, "", ""},
      {"INAT", false, 0, 0, "", ""},
      {"", false, 0, 0, "", ""},
      {"' or 1=1 --", false, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TProdutoHit h;
    // ASSERT stops the test on a wrong outcome, so the fields of a hit that was never filled are
    // not compared.
    ASSERT_EQ(FindProdutoExato(c.Text, h), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(h.ProdutoId, c.Produto);
    EXPECT_EQ(h.GradeId, c.Grade);
    EXPECT_EQ(h.Descricao, c.Descricao);
    EXPECT_EQ(h.Preco, Money::Parse(QString::fromLatin1(c.Preco)));
  }
}

TEST_F(BuscaDb, PickerSearchesCaseBlindLiterallyAndChoosesTheShownRow) {
  QWidget top;
  top.resize(1000, 800);
  top.show();
  struct Case {
    const char* Filter;
    int Rows;
  };
  // "cam" finds both shirt variants and not the notebook. "%" finds nothing because it is searched
  // as a character, not as a wildcard, and "300116" matches the end of M's barcode.
  for (const Case& c : std::vector<Case>{{"", 3}, {"CADERNO", 1}, {"ab-", 1}, {"cam", 2}, {"%", 0}, {"300116", 1}}) {
    SCOPED_TRACE(c.Filter);
    TProdutoHit h;
    // Starts at a count no table can have, so a hook that never ran shows up as a mismatch.
    int rows = -1;
    TPicker::OnShowing = [&](TPicker* p, TUIModal* m) {
      rows = p->Table()->VisibleRowCount();
      m->AccItemDoAction(2, TUIAccAction::aaInvoke, {});  // Cancelar
    };
    EXPECT_FALSE(EscolherProduto(c.Filter, h));
    EXPECT_EQ(rows, c.Rows);
  }

  // Sorted by description descending, "Escolher" returns the row the user sees first.
  TProdutoHit h;
  // Descending order puts "Camisa Polo P" above "Camisa Polo M" and the notebook last. With the
  // selection cleared, button 1 must take the top row as displayed, which is P, and not the first
  // row as loaded.
  TPicker::OnShowing = [&](TPicker* p, TUIModal* m) {
    p->Table()->SortBy("descricao", TUIColumnSortDir::sdDesc);
    p->Table()->ClearSelection();
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  ASSERT_TRUE(EscolherProduto("", h));
  EXPECT_EQ(h.GradeId, VarP);

  // A code of a product with variants finds nothing exactly and opens the picker on its variants.
  TPicker::OnShowing = [&](TPicker* p, TUIModal* m) {
    EXPECT_EQ(p->Table()->VisibleRowCount(), 2);
    p->Table()->SelectRow(1);
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  ASSERT_TRUE(BuscarProduto("CAM", h));
  EXPECT_EQ(h.ProdutoId, Camisa);
  // Either variant is right here; what matters is that the choice carries a variant id and not
  // just the shirt's.
  EXPECT_NE(h.GradeId, 0);

  // "Escolher" on an empty result returns false.
  TPicker::OnShowing = [&](TPicker*, TUIModal* m) { m->AccItemDoAction(1, TUIAccAction::aaInvoke, {}); };
  EXPECT_FALSE(EscolherProduto("nada disso", h));
}

// What is typed into the picker is searched off the window's thread: with the
// products held by another station's lock the window answers at once, keeps the
// rows it shows, and "Escolher" pressed meanwhile takes the first of the new rows.
TEST_F(BuscaDb, ThePickerSearchesAsTypedOffTheWindowsThreadAndAChoiceWaitsForIt) {
  // A second connection is needed because a transaction does not block on its own locks. Access
  // exclusive mode holds up even plain selects, so the picker's query waits until the commit
  // below.
  auto other = DbTest::NewConnection();
  bool held = false, open = false;
  TPicker::OnShowing = [&](TPicker* p, TUIModal* m) {
    other->Exec(QStringLiteral("begin"));
    other->Exec(QStringLiteral("lock table produto in access exclusive mode"));
    QTest::keyClicks(p->SearchBox(), QStringLiteral("cam"));
    // The three rows from before the typing must still be there while the search is blocked.
    held = p->Searching() && p->Table()->VisibleRowCount() == 3;
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});  // Escolher
    // The button was pressed during the search, so the dialog must stay open with the choice
    // pending.
    open = m->Showing();
    other->Exec(QStringLiteral("commit"));
    // Waits up to 500 times 10 ms, about five seconds, for the search released by the commit. If
    // it is still running, the dialog is forced shut so that the test fails instead of hanging.
    for (int i = 0; i < 500 && p->Searching(); ++i) QTest::qWait(10);
    if (p->Searching()) m->ForceClose();
  };
  TProdutoHit h;
  ASSERT_TRUE(EscolherProduto(QString(), h));
  EXPECT_TRUE(held);
  EXPECT_TRUE(open);
  // Of the two new rows M sorts before P, so the waiting choice lands on M.
  EXPECT_EQ(h.GradeId, VarM);
}

TEST_F(BuscaDb, PickerListsAtMost300Rows) {
  // Adds "Lote 0001" to "Lote 0301", all matching "lote 0": one row more than the limit. A last
  // row of "Lote 0300" shows that the cut falls at the end of the sorted list.
  DbExec("insert into produto (descricao, preco_venda) select 'Lote ' || lpad(g::text, 4, '0'), 1 "
         "from generate_series(1, 301) g");
  TPicker p;
  int rows = 0;
  QString last;
  TPicker::OnShowing = [&](TPicker* pk, TUIModal* m) {
    rows = pk->Table()->MemRowCount();
    last = pk->Hits().back().Descricao;
    m->AccItemDoAction(2, TUIAccAction::aaInvoke, {});
  };
  TProdutoHit h;
  EXPECT_FALSE(p.Execute("lote 0", h));
  EXPECT_EQ(rows, 300);
  EXPECT_EQ(last, "Lote 0300");
}

TEST_F(BuscaDb, SelectLoadersKeepTheIdsBehindTheItems) {
  TUISelect s;
  QList<int64_t> ids;
  FillSelect(&s, "select id, descricao from produto where codigo in ('AB-1', 'CAM', 'INAT') and ativo order by id", ids);
  EXPECT_EQ(s.Items(), QStringList({"Caderno Espiral", "Camisa Polo"}));
  EXPECT_EQ(ids, QList<int64_t>({Simples, Camisa}));
  // The shirt is at index 1, and index 1 leads back to its id. An index outside the list, -1 or 2
  // here, gives id 0, and an unknown id gives index -1, so the two functions can be chained
  // without a check in between.
  EXPECT_EQ(IdAt(ids, IndexOfId(ids, Camisa)), Camisa);
  EXPECT_EQ(IdAt(ids, -1), 0);
  EXPECT_EQ(IdAt(ids, 2), 0);
  EXPECT_EQ(IndexOfId(ids, 999999), -1);
}

TEST_F(BuscaDb, APeopleSelectSearchesActiveOnesAsTypedAPageAtATimeAndShowsARecordsOwnByItsId) {
  // Inserts a person and returns the id. A null pointer is stored as SQL null. ACliente is passed
  // twice because the supplier flag is its opposite, under a parameter of its own.
  const auto pessoa = [](const char* ANome, const char* AFantasia, const char* ADoc, bool ACliente, bool AAtivo) {
    return DbScalarInt("insert into pessoa (nome, fantasia, cpf_cnpj, cliente, fornecedor, ativo) "
                       "values (:n, :f, :d, :c, not :c2, :a) returning id",
                       {QString::fromUtf8(ANome), AFantasia ? QVariant(QString::fromUtf8(AFantasia)) : QVariant(),
                        ADoc ? QVariant(QString::fromLatin1(ADoc)) : QVariant(), ACliente, ACliente, AAtivo},
                       0);
  };
  const int64_t zeca = pessoa("Zeca", "", "52998224725", true, true);
  pessoa("Alfa Ltda", "Alfa", nullptr, true, true);
  pessoa("Forn", nullptr, nullptr, false, true);
  const int64_t velho = pessoa("Velho Cliente", nullptr, nullptr, true, false);
  // More customers than a page.
  DbExec("insert into pessoa (nome, cliente) select 'Cliente ' || lpad(g::text, 3, '0'), true "
         "from generate_series(1, 130) g");

  QWidget form;
  form.resize(600, 500);
  auto* s = new TUISelect(&form);
  s->setGeometry(20, 20, 400, 40);
  // A short debounce keeps the many searches below from adding up to a long wait.
  s->SetSearchDebounceMs(10);
  BindLookup(s, PessoasLookup("cliente"));
  form.show();

  // The list opens at once and its first page comes from a search off the window's thread.
  s->ToggleDropdown();
  ASSERT_NE(s->ActiveDropdown(), nullptr);
  EXPECT_TRUE(s->Items().isEmpty());
  EXPECT_TRUE(s->Searching());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s->Searching(); }, 10000));
  // 132 active customers match, but a page holds 50. "Alfa" comes first, followed by "Cliente 001"
  // to "Cliente 049", so more items must be on offer.
  ASSERT_EQ(s->Items().size(), 50);
  EXPECT_EQ(s->Items().first(), "Alfa");
  EXPECT_EQ(s->Items().last(), "Cliente 049");
  EXPECT_TRUE(s->HasMoreItems());

  const struct {
    const char* Typed;
    QStringList Found;
  } cases[] = {
      {"ZEC", {"Zeca · 529.982.247-25"}},
      {"ltda", {"Alfa"}},                          // by the name behind the trade name
      {"529.982", {"Zeca · 529.982.247-25"}},      // the CPF as shown
      {"52998224725", {"Zeca · 529.982.247-25"}},  // or its digits
      {"Cliente 12", {"Cliente 120", "Cliente 121", "Cliente 122", "Cliente 123", "Cliente 124",
                      "Cliente 125", "Cliente 126", "Cliente 127", "Cliente 128", "Cliente 129"}},
      {"velho", {}},    // no longer active
      {"forn", {}},     // not a customer
      {"100%", {}},     // the user's text is text, not a pattern
  };
  for (const auto& c : cases) EXPECT_EQ(SearchInSelect(s, c.Typed), c.Found) << c.Typed;
  // The last case found nothing, so the keys must have been emptied together with the items.
  EXPECT_EQ(s->ItemKeys(), QList<qint64>());

  // A record's own, though no longer active, shows without reading the list,
  // and stays offered to it.
  SetLookupValue(s, velho);
  EXPECT_EQ(s->ChosenKey(), velho);
  EXPECT_EQ(s->ChosenText(), "Velho Cliente (inativo)");
  EXPECT_EQ(SearchInSelect(s, "velho"), QStringList({"Velho Cliente (inativo)"}));
  SearchInSelect(s, "zeca");
  // The search before this left Zeca as the only item, and Return chooses it in place of the
  // inactive customer. Setting the value 0 then clears the choice.
  QTest::keyClick(s, Qt::Key_Return);
  EXPECT_EQ(s->ChosenKey(), zeca);
  SetLookupValue(s, 0);
  EXPECT_FALSE(s->HasChoice());
  // The argument selects people by role, so a text with an SQL condition added to the role must be
  // refused.
  EXPECT_THROW(PessoasLookup("cliente or true"), Exception);
}

TEST_F(BuscaDb, PickerTabsThroughItsListAndButtonsAndMarksTheRowTheKeysAreOn) {
  InstallQtAccessibility();
  QWidget top;
  top.resize(1000, 800);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  // Keyboard focus belongs to the active window, so the window must be exposed and active before
  // the Tab keys mean anything.
  QApplication::setActiveWindow(&top);
  QStringList path;
  bool marked = false, heard = false;
  TPicker::OnShowing = [&](TPicker* p, TUIModal* m) {
    // Keys go to the native window, not to a chosen widget, so they pass through Qt's real focus
    // handling.
    QWindow* win = m->window()->windowHandle();
    const auto key = [&](Qt::KeyboardModifiers AShift) {
      QTest::keyClick(win, Qt::Key_Tab, AShift);
      // Records where each Tab landed: the search box, the list, a dialog button by its number, or
      // "fora" for anywhere else.
      QWidget* f = QApplication::focusWidget();
      path << (f == p->SearchBox() ? QStringLiteral("busca")
               : f == p->Table()   ? QStringLiteral("lista")
               : f == m            ? QString::number(m->FocusedButton())
                                   : QStringLiteral("fora"));
    };
    key(Qt::NoModifier);
    // In the list, the row the keys are on is the chosen one, and a screen reader is on it.
    marked = p->Table()->hasFocus() && p->Table()->FocusedRow() == 0 && p->Table()->SelectedRow() == 0;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(p->Table());
    heard = list && list->childCount() > 1 && list->child(1)->state().focused;
    // With the first Tab this makes five steps forward, from the list through the buttons back to
    // the search box, and then four backward that end on the list. Return is therefore pressed
    // there.
    for (int i = 0; i < 4; ++i) key(Qt::NoModifier);
    for (int i = 0; i < 4; ++i) key(Qt::ShiftModifier);
    QTest::keyClick(win, Qt::Key_Return);  // on the list: its row is taken
    // Reached with the dialog open only if Return did not take the row; closing it lets the call
    // return and the test fail.
    if (m->Showing()) m->ForceClose();
  };
  TProdutoHit h;
  EXPECT_TRUE(EscolherProduto(QStringLiteral("caderno"), h));
  // "Escolher", "Cancelar" and the close button in their turn, left to right, and back.
  EXPECT_EQ(path, QStringList({"lista", "1", "2", "0", "busca", "0", "2", "1", "lista"}));
  EXPECT_TRUE(marked);
  EXPECT_TRUE(heard);
  EXPECT_EQ(h.ProdutoId, Simples);
}
