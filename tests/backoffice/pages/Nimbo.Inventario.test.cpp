/*
 * Exercises the stock count and stock loss pages against a database, comparing what grids and
 * dialogs show with the rows left in produto and estoque_mov. Products are seeded with a purchase
 * movement behind their balance, which matters when a broken balance has to be rebuilt from the
 * movements. The common fixture signs in a manager and lets confirmations pass; the suites derived
 * from it hold one test each, so balances and row counts start from nothing. Page tests show the
 * page and wait for its load before reading the grid. Dialog tests set TErpDialog::OnShowing
 * before the click, because the dialog is worked from inside that hook.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Estoque.h"
#include "Nimbo.Inventario.h"
#include "Nimbo.Modules.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Labels.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Select.h"
#include "UI.Stat.h"
#include "KeysSentAgain.h"

namespace {

int64_t Produto(const QString& ADescricao, double ACusto, double ASaldo, bool AGrade = false) {
  const int64_t id = DbScalarInt(
      "insert into produto (descricao, preco_venda, preco_custo, tem_grade) values (:d, 1, :c, :g) returning id",
      {ADescricao, ACusto, AGrade}, 0);
  // The opening balance goes in as an entry movement, not as a plain column value, so the balance
  // and its history agree. With ASaldo 0 there is no movement at all.
  if (ASaldo > 0) LancarMovimento(id, std::nullopt, "E", "compra", ASaldo, QString());
  return id;
}

// Reads the balance kept on the product row, not a sum of movements, so it shows whether a
// movement really reached the product.
double SaldoInventario(int64_t AId) {
  return DbScalarCurr("select estoque from produto where id = :id", {qlonglong(AId)}).ToDouble();
}

// Counts movements by origin. The -1 passed last can't be mistaken for a real count, so an
// expected 0 has to come from the query.
int64_t Movs(const char* AOrigem) {
  return DbScalarInt("select count(*) from estoque_mov where origem = :o", {QString(AOrigem)}, -1);
}

// Gives the first matching row in the table's memory order, the index that GetMemCellValue and
// EditCell are used with here, or -1 when the text is absent. Callers that edit a row found this
// way assert on the result first.
int RowOf(TUIDataTable* T, int ACol, const QString& AText) {
  for (int r = 0; r < T->MemRowCount(); ++r)
    if (T->GetMemCellValue(r, ACol) == AText) return r;
  return -1;
}

// The dialog's own controls, top to bottom.
template <class T>
QList<T*> Fields(TUIModal* M) {
  QList<T*> out;
  // Direct children only: an input nested inside another control would otherwise be listed as a
  // field of the dialog and shift the indexes used by the tests.
  for (QWidget* w : M->ContentControl()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (T* c = dynamic_cast<T*>(w)) out << c;
  // findChildren follows the object tree, not the layout. Sorting by y is what lets the tests say
  // in[0] for the upper input and in[1] for the lower one.
  std::sort(out.begin(), out.end(), [](T* a, T* b) { return a->y() < b->y(); });
  return out;
}

// The product typed into the select's search, and the first found taken.
void Pick(TUISelect* S, const QString& APrefix) {
  SearchInSelect(S, APrefix);
  QTest::keyClick(S, Qt::Key_Return);
  // Return takes whatever was found first, so the chosen text is checked here; otherwise a wrong
  // product would surface later as a puzzling balance.
  if (!S->ChosenText().startsWith(APrefix)) ADD_FAILURE() << APrefix.toStdString();
}

class Inventario : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    TErpSession::User = {};
    // The user needs a real row: the losses list is expected to show "Ana", and the session's own
    // name is left blank.
    TErpSession::User.Id = DbScalarInt("insert into usuario (nome, login) values ('Ana', 'ana') returning id", {}, 0);
    TErpSession::User.Perfil = "gerente";
    ScreenTestMode = true;  // confirmations accepted
    LastErrorText.clear();
  }
  void TearDown() override {
    ScreenTestMode = false;
    // The hooks set by the tests capture their local variables by reference, so none may stay
    // installed once the test body has returned.
    TErpDialog::OnShowing = nullptr;
    TErpSession::User = {};
    DbTest::TearDown();
  }
};
// One database per suite: each test has its own.
class InventarioContagem : public Inventario {};
class InventarioPerdas : public Inventario {};
class InventarioMenu : public Inventario {};

}  // namespace

TEST_F(InventarioContagem, TypedCountsBecomeTheAdjustmentsAndBalancesEndAtTheCount) {
  const int64_t arroz = Produto("Arroz", 5, 10);
  const int64_t feijao = Produto("Feijão", 4, 5);
  const int64_t sal = Produto("Sal", 1, 3);
  Produto("Camisa", 20, 0, true);  // counted per variant elsewhere
  const int64_t velho = Produto("Velho", 1, 0);
  DbExec("update produto set ativo = false where id = :p", {qlonglong(velho)});

  TInventarioPage page(nullptr);
  page.resize(1200, 700);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  // Five products exist, but the one with variants and the inactive one are left out of the count.
  ASSERT_EQ(t->MemRowCount(), 3);
  const int a = RowOf(t, 1, "Arroz"), f = RowOf(t, 1, "Feijão"), s = RowOf(t, 1, "Sal");
  ASSERT_GE(std::min({a, f, s}), 0);

  // Edits, in order: the row's cells "Sistema", "Contado", "Diferença", the error shown, counts kept.
  struct Edit {
    int Row, Col;
    const char* Text;
    const char* Sistema;
    const char* Contado;
    const char* Dif;
    const char* Error;
  };
  const std::vector<Edit> edits{
      {a, 3, "99", "10", "", "", ""},                       // only the count may be typed
      {a, 4, "abc", "10", "", "", "Quantidade inválida"},
      {a, 4, "-2", "10", "", "", "Quantidade inválida"},
      {a, 4, "12,5", "10", "12,500", "+2,500", ""},
      {f, 4, "5", "5", "5", "0", ""},
      {s, 4, "1", "3", "1", "-2", ""},
      {s, 4, "  ", "3", "  ", "", ""},                      // cleared: not applied
      {s, 4, "0", "3", "0", "-3", ""},
  };
  for (const Edit& e : edits) {
    // Cleared before each edit, so the message compared below belongs to that edit and not to an
    // earlier refusal.
    LastErrorText.clear();
    t->EditCell(e.Row, e.Col, QString::fromUtf8(e.Text));
    SCOPED_TRACE(e.Text);
    EXPECT_EQ(t->GetMemCellValue(e.Row, 3), QString::fromUtf8(e.Sistema));
    EXPECT_EQ(t->GetMemCellValue(e.Row, 4), QString::fromUtf8(e.Contado));
    EXPECT_EQ(t->GetMemCellValue(e.Row, 5), QString::fromUtf8(e.Dif));
    EXPECT_EQ(LastErrorText, QString::fromUtf8(e.Error));
  }
  // Sal was cleared and then counted as 0, and Feijão's count equals its balance; both are still
  // kept. A blank means not counted, while zero is a count.
  EXPECT_EQ(page.Contado().size(), 3);
  EXPECT_DOUBLE_EQ(page.Contado().value(arroz), 12.5);

  // Refused without permission: nothing moves, the counts stay.
  TErpSession::User.Perfil = "caixa";
  page.AplicarClick();
  EXPECT_EQ(LastErrorText, "Só gerente ou administrador pode fazer isto.");
  EXPECT_EQ(Movs("inventario"), 0);
  EXPECT_EQ(page.Contado().size(), 3);

  // A sale after the count was typed is absorbed: the balance read at apply time counts.
  LancarMovimento(arroz, std::nullopt, "S", "pdv", 1, QString());
  TErpSession::User.Perfil = "admin";
  LastErrorText.clear();
  page.AplicarClick();
  EXPECT_EQ(LastErrorText, "");
  // The balance was 10 and the sale took it to 9, so reaching the typed 12.5 needs an entry of
  // 3.5. Using the 10 seen on screen would have added 2.5 and ended at 11.5.
  EXPECT_DOUBLE_EQ(SaldoInventario(arroz), 12.5);
  EXPECT_DOUBLE_EQ(SaldoInventario(feijao), 5);
  EXPECT_DOUBLE_EQ(SaldoInventario(sal), 0);
  auto q = DbOpen("select produto_id, tipo, quantidade, observacao from estoque_mov where origem = 'inventario' "
                  "order by produto_id");
  ASSERT_EQ(q->RecordCount(), 2);  // equal count: no movement
  q->First();
  EXPECT_EQ(q->Fields(0).AsLargeInt(), arroz);
  EXPECT_EQ(q->Fields(1).AsString(), "E");
  EXPECT_DOUBLE_EQ(q->Fields(2).AsMoney().ToDouble(), 3.5);
  EXPECT_EQ(q->Fields(3).AsString(), "Contagem de inventário");
  q->Next();
  EXPECT_EQ(q->Fields(0).AsLargeInt(), sal);
  EXPECT_EQ(q->Fields(1).AsString(), "S");
  EXPECT_DOUBLE_EQ(q->Fields(2).AsMoney().ToDouble(), 3);
  // Applying empties the typed counts and loads the grid again, so the wait below comes before the
  // new balance is read.
  EXPECT_TRUE(page.Contado().isEmpty());
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->GetMemCellValue(RowOf(t, 1, "Arroz"), 3), "12,500");

  // A count typed and then the tab left and re-entered is gone.
  t->EditCell(RowOf(t, 1, "Sal"), 4, "7");
  EXPECT_EQ(page.Contado().size(), 1);
  page.Activated();
  EXPECT_TRUE(page.Contado().isEmpty());
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->GetMemCellValue(RowOf(t, 1, "Sal"), 4), "");
}

TEST_F(InventarioPerdas, SingleAdjustmentAndLossesMoveTheBalanceAndBadInputIsRefused) {
  const int64_t arroz = Produto("Arroz", 2.5, 10);
  const int64_t ovo = Produto("Ovo", 0, 30);

  // Single adjustment: refused first (no product), then a 4-unit exit.
  int refused = 0;
  // The dialog is worked from this hook while AvulsoClick is still running. Assertions that fail
  // in here only leave the lambda, so the balances are checked again outside.
  TErpDialog::OnShowing = [&](TUIModal* m) {
    QList<TUISelect*> sel = Fields<TUISelect>(m);
    QList<TUIInput*> in = Fields<TUIInput>(m);
    ASSERT_EQ(sel.size(), 2);
    ASSERT_EQ(in.size(), 2);
    in[0]->SetValue("4");
    // Item 1 is the dialog's confirming button. With no product chosen it has to leave the dialog
    // open with the message, which is what counts as a refusal.
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    if (m->Showing() && LastErrorText == "Escolha o produto e informe a quantidade") ++refused;
    Pick(sel[0], "Arroz");
    // Index 1 turns the adjustment into an exit: 10 − 4 leaves the 6 expected below.
    sel[1]->SetItemIndex(1);
    in[1]->SetValue("Conferência");
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  TInventarioPage inv(nullptr);
  inv.AvulsoClick();
  EXPECT_EQ(refused, 1);
  EXPECT_DOUBLE_EQ(SaldoInventario(arroz), 6);
  EXPECT_EQ(DbScalarStr("select observacao from estoque_mov where origem = 'ajuste'"), "Conferência");

  // Losses: a zero or unreadable quantity is refused; then registered with and without detail.
  TPerdasPage page(nullptr);
  page.resize(1300, 760);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(page.StatTop()->SubText(), "Nenhuma perda no período");
  struct Loss {
    const char* Produto;
    int Motivo;
    const char* Qtd;
    const char* Detalhe;
  };
  for (const Loss& l : std::vector<Loss>{{"Arroz", 0, "2", "caiu da prateleira"}, {"Ovo", 1, "3", ""}}) {
    refused = 0;
    TErpDialog::OnShowing = [&](TUIModal* m) {
      QList<TUISelect*> sel = Fields<TUISelect>(m);
      QList<TUIInput*> in = Fields<TUIInput>(m);
      ASSERT_EQ(sel.size(), 2);
      ASSERT_EQ(in.size(), 2);
      Pick(sel[0], l.Produto);
      // The product is picked once, before the loop: a refusal must leave the choice in place, or
      // the valid quantity that follows would be refused too.
      for (const char* bad : {"0", "abc", "-1"}) {
        LastErrorText.clear();
        in[0]->SetValue(bad);
        m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
        if (m->Showing() && LastErrorText == "Escolha o produto e informe a quantidade") ++refused;
      }
      sel[1]->SetItemIndex(l.Motivo);
      in[0]->SetValue(l.Qtd);
      in[1]->SetValue(QString::fromUtf8(l.Detalhe));
      m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    };
    page.NovaClick();
    EXPECT_EQ(refused, 3);
  }
  // Arroz goes from 6 to 4 and Ovo from 30 to 27; the three refused quantities in each dialog
  // moved nothing.
  EXPECT_DOUBLE_EQ(SaldoInventario(arroz), 4);
  EXPECT_DOUBLE_EQ(SaldoInventario(ovo), 27);
  // With no detail the reason is stored with its separator and nothing after it; the list further
  // down shows just "Vencimento".
  EXPECT_EQ(DbScalarStr("select observacao from estoque_mov where origem = 'perda' and produto_id = :p",
                        {qlonglong(ovo)}),
            "Vencimento: ");
  // A loss row written without any text is listed as "Outro".
  DbExec("insert into estoque_mov (produto_id, tipo, origem, quantidade, custo_unit) values (:p, 'S', 'perda', 1, 2.5)",
         {qlonglong(arroz)});

  page.Activated();
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  ASSERT_EQ(t->MemRowCount(), 3);
  // Newest first.
  EXPECT_EQ(t->GetMemCellValue(0, 2), "Outro");
  EXPECT_EQ(t->GetMemCellValue(1, 1), "Ovo");
  EXPECT_EQ(t->GetMemCellValue(1, 2), "Vencimento");
  EXPECT_EQ(t->GetMemCellValue(2, 2), "Quebra");
  EXPECT_EQ(t->GetMemCellValue(2, 5), "5,00");
  EXPECT_EQ(t->GetMemCellValue(2, 6), "Ana");
  // Arroz lost 2 × 2.5 and 1 × 2.5, which makes 7.5; Ovo has cost 0 and adds nothing.
  EXPECT_DOUBLE_EQ(page.StatValor()->NumericValue(), 7.5);
  // Counts the loss rows, not the units, which would be 2 + 3 + 1 = 6.
  EXPECT_EQ(page.StatQtd()->NumericValue(), 3);
  // The value is 5, Arroz's larger row of 2 × 2.5, and not the 7.5 that its two rows add up to.
  EXPECT_DOUBLE_EQ(page.StatTop()->NumericValue(), 5);
  EXPECT_EQ(page.StatTop()->SubText(), "Arroz");
}

namespace {
class InventarioNaN : public Inventario {};

// A stock of NaN, as a till's login could write before the number columns
// refused it (planted here with the guard set aside).
void PlantNaN(int64_t AProduto) {
  DbExec("alter table produto drop constraint produto_estoque_finito");
  DbExec("update produto set estoque = 'NaN' where id = :p", {qlonglong(AProduto)});
  // "not valid" skips the rows already there but checks later writes, so the planted NaN survives
  // while an update of that row must leave a finite number. PostgreSQL sorts NaN above Infinity,
  // so the strict upper bound refuses it.
  DbExec("alter table produto add constraint produto_estoque_finito "
         "check (estoque > '-Infinity' and estoque < 'Infinity') not valid");
}

}  // namespace

// Read, it names the record; listed, it shows as "inválido" and the other rows
// as ever; counted, the balance is rebuilt from the movements and the count's
// difference applied, as a single adjustment also puts it right.
TEST_F(InventarioNaN, AStockThatIsNotANumberIsPutRightByTheCount) {
  const int64_t arroz = Produto("Arroz", 5, 10);
  const int64_t feijao = Produto("Feijão", 4, 5);
  PlantNaN(arroz);
  try {
    DbOpen("select id, descricao, estoque from produto where id = :p", {qlonglong(arroz)})
        ->FieldByName("estoque")
        .AsMoney();
    ADD_FAILURE() << "NaN read as a number";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), QString("O campo estoque do registro \"Arroz\", id %1 guarda NaN, que não é um número: "
                                   "corrija esse registro.")
                               .arg(arroz));
  }

  TInventarioPage page(nullptr);
  page.resize(1200, 700);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  const int a = RowOf(t, 1, "Arroz"), f = RowOf(t, 1, "Feijão");
  ASSERT_GE(std::min(a, f), 0);
  EXPECT_EQ(t->GetMemCellValue(a, 3), "inválido");
  EXPECT_EQ(t->GetMemCellValue(f, 3), "5");
  t->EditCell(a, 4, "7");
  // There is no number to subtract from, so the difference is a dash, yet the count itself is
  // accepted.
  EXPECT_EQ(t->GetMemCellValue(a, 5), "—");
  page.AplicarClick();
  EXPECT_EQ(LastErrorText, "");
  EXPECT_DOUBLE_EQ(SaldoInventario(arroz), 7);
  // The movements give 10, the purchase alone, so a count of 7 becomes an exit of 3.
  EXPECT_EQ(DbScalarStr("select tipo || ' ' || quantidade from estoque_mov where origem = 'inventario'"), "S 3.0000");

  PlantNaN(feijao);
  LancarMovimento(feijao, std::nullopt, "E", "ajuste", 2, QString());
  // The same repair through a plain movement: 5 from the purchase plus the 2 entered here.
  EXPECT_DOUBLE_EQ(SaldoInventario(feijao), 7);
}

TEST_F(InventarioMenu, MenuIdsBuildTheTwoPages) {
  RegisterEstoquePages();
  // Created with no parent, so the test owns the pages and the smart pointers delete them.
  std::unique_ptr<TErpPage> a(CreatePage("inventario", nullptr));
  std::unique_ptr<TErpPage> b(CreatePage("perdas", nullptr));
  EXPECT_NE(dynamic_cast<TInventarioPage*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<TPerdasPage*>(b.get()), nullptr);
}

namespace {
class InventarioTeclado : public Inventario {};

}  // namespace

TEST_F(InventarioTeclado, CountsAreTypedWithKeysAlone) {
  const int64_t arroz = Produto("Arroz", 5, 10);
  const int64_t feijao = Produto("Feijão", 4, 5);
  TInventarioPage page(nullptr);
  page.resize(1200, 700);
  page.show();
  QApplication::setActiveWindow(&page);
  // Keys are sent to the window, which passes them to its focused widget, so the window has to be
  // active before any is typed.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_TRUE(page.SubtitleLabel()->Caption().contains("(duplo clique ou F2)"));
  TUIDataTable* t = page.Table();
  t->setFocus();
  QWindow* win = page.windowHandle();

  // Arroz: down to its row and type the count, as the window system sends it.
  QTest::keyClick(win, Qt::Key_Down);
  // The first digit opens the cell's editor and must itself be kept: the count ends as 12, not 2.
  QTest::keyClick(win, '1');
  QTest::keyClick(win, '2');
  ASSERT_TRUE(t->Editing());
  EXPECT_EQ(t->Columns()[size_t(t->EditCol())].ID, "contado");
  QTest::keyClick(win, Qt::Key_Return);
  // Feijão: F2 opens its count, keys handed back by the accessibility bridge.
  SendKeyAgain(win, Qt::Key_Down);
  SendKeyAgain(win, Qt::Key_F2);
  SendKeyAgain(win, Qt::Key_4, "4");
  SendKeyAgain(win, Qt::Key_Return, "\r");
  EXPECT_FALSE(t->Editing());
  EXPECT_EQ(page.Contado().size(), 2);
  EXPECT_DOUBLE_EQ(page.Contado().value(arroz), 12);
  EXPECT_DOUBLE_EQ(page.Contado().value(feijao), 4);
  EXPECT_EQ(t->GetMemCellValue(RowOf(t, 1, "Arroz"), 5), "+2");
  EXPECT_EQ(t->GetMemCellValue(RowOf(t, 1, QString::fromUtf8("Feijão")), 5), "-1");
  // Esc drops a count being typed.
  SendKeyAgain(win, Qt::Key_5, "5");
  // The cursor is still on Feijão, whose count of 4 must survive the abandoned 5.
  SendKeyAgain(win, Qt::Key_Escape, "\x1b");
  EXPECT_DOUBLE_EQ(page.Contado().value(feijao), 4);
}
