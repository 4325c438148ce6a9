/*
 * Tests the recording of stock movements and the two pages that display stock, against a database.
 * Products and variants are inserted with SQL; LancarMovimento then changes balances, which are
 * read back from the tables or through a page's grid cells and totals. The pages load their data
 * apart from the call that changes a filter, so a test calls WaitLoaded before reading the grid.
 * The session user and the page registry are shared by the whole process, and tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Estoque.h"
#include "Nimbo.Modules.h"
#include "TestDb.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Select.h"
#include "UI.Stat.h"
#include "UI.Toggle.h"

namespace {

// Returns the new product's id. An omitted category is bound as a null typed as an integer,
// because an invalid QVariant carries no type for the column. The sale price is fixed at 1, so
// values expected from cost cannot come from it by accident.
int64_t NovoProduto(const QString& ADescricao, double ACusto, double AMinimo = 0, QVariant ACategoria = {},
                    bool AGrade = false) {
  return DbScalarInt(
      "insert into produto (descricao, preco_venda, preco_custo, estoque_minimo, categoria_id, tem_grade) "
      "values (:d, 1, :c, :m, :cat, :g) returning id",
      {ADescricao, ACusto, AMinimo, ACategoria.isValid() ? ACategoria : QVariant(QMetaType::fromType<qlonglong>()),
       AGrade},
      0);
}

// The table name is spliced into the SQL because an identifier cannot be a bound parameter. It
// works for both produto and produto_grade, as each has an id and an estoque column.
double Saldo(const char* ATabela, int64_t AId) {
  return DbScalarCurr(QString("select estoque from %1 where id = :id").arg(ATabela), {qlonglong(AId)}).ToDouble();
}

// The stored rows of a column by another column's text.
std::map<QString, QString> CellsBy(TUIDataTable* T, int AKey, int AValue) {
  std::map<QString, QString> m;
  // A repeated key keeps only the value of its last row, so comparing these maps shows neither
  // duplicate rows nor row order. Tests check those through row counts and cell positions.
  for (int r = 0; r < T->MemRowCount(); ++r) m[T->GetMemCellValue(r, AKey)] = T->GetMemCellValue(r, AValue);
  return m;
}

class EstoqueMov : public DbTest {
 protected:
  // Runs even when an ASSERT ends a test early, so a user id set by one test does not reach the
  // next.
  void TearDown() override { TErpSession::User = {}; }
};

}  // namespace

TEST_F(EstoqueMov, LancarMovimentoMovesTheBalanceWithTheCostOfTheMomentAndRefusesBadInput) {
  const int64_t u = DbScalarInt("insert into usuario (nome, login) values ('Ana', 'ana') returning id", {}, 0);
  // The movement takes its usuario_id from the session, not from an argument; the stored row is
  // compared with this id below.
  TErpSession::User.Id = u;
  const int64_t p = NovoProduto("Arroz", 5);
  const int64_t camisa = NovoProduto("Camisa", 20, 0, {}, true);
  const int64_t g = DbScalarInt(
      "insert into produto_grade (produto_id, tamanho, cor) values (:p, 'M', 'Azul') returning id",
                               {qlonglong(camisa)}, 0);

  // The quantity is given as a positive number and the type sets its sign: 10 in and 2.5 out leave
  // 7.5, and 9 more out leave -1.5.
  LancarMovimento(p, std::nullopt, "E", "compra", 10, QString());
  LancarMovimento(p, std::nullopt, "S", "ajuste", 2.5, "Quebra");
  EXPECT_DOUBLE_EQ(Saldo("produto", p), 7.5);
  LancarMovimento(p, std::nullopt, "S", "perda", 9, QString());
  EXPECT_DOUBLE_EQ(Saldo("produto", p), -1.5);  // balances may go negative

  // A variant's movement moves the variant, not the product.
  LancarMovimento(camisa, g, "E", "inventario", 3, "Contagem de inventário");
  EXPECT_DOUBLE_EQ(Saldo("produto_grade", g), 3);
  EXPECT_DOUBLE_EQ(Saldo("produto", camisa), 0);

  // The cost recorded is the product's cost when the row goes in.
  DbExec("update produto set preco_custo = 6.25 where id = :p", {qlonglong(p)});
  // Brings the balance from -1.5 to -0.5, the value that the refused and rolled back movements
  // further down must leave untouched.
  LancarMovimento(p, std::nullopt, "E", "ajuste", 1, QString());
  auto q = DbOpen("select custo_unit, usuario_id, origem_id, grade_id, observacao from estoque_mov "
                  "where produto_id = :p order by id", {qlonglong(p)});
  // Four rows, since the variant's movement belongs to the other product. It is an ASSERT because
  // the field reads below need these rows to exist.
  ASSERT_EQ(q->RecordCount(), 4);
  q->First();
  EXPECT_EQ(q->Fields(0).AsMoney().ToDouble(), 5.0);
  EXPECT_EQ(q->Fields(1).AsLargeInt(), u);
  EXPECT_TRUE(q->Fields(2).IsNull());
  EXPECT_TRUE(q->Fields(3).IsNull());
  q->Next();
  EXPECT_EQ(q->Fields(4).AsString(), "Quebra");
  // Two steps pass over the "perda" row to reach the fourth one, recorded after the cost became
  // 6.25. The first row still holds 5, so a later cost change does not rewrite history.
  q->Next();
  q->Next();
  EXPECT_EQ(q->Fields(0).AsMoney().ToDouble(), 6.25);

  // No such product: nothing is inserted and no error.
  const int64_t before = DbScalarInt("select count(*) from estoque_mov", {}, -1);
  EXPECT_NO_THROW(LancarMovimento(999999, std::nullopt, "E", "ajuste", 1, QString()));
  EXPECT_EQ(DbScalarInt("select count(*) from estoque_mov", {}, -1), before);

  // Refused before reaching the database; the balance stays.
  struct Bad {
    const char* Tipo;
    double Qtd;
    const char* Message;
  };
  const char* kTipo = "Tipo de movimento de estoque inválido: use E (entrada) ou S (saída).";
  const char* kQtd = "A quantidade do movimento de estoque deve ser maior que zero.";
  // The type is case-sensitive, so "e" is refused like "X". NaN and infinity need their own cases:
  // NaN compares false with everything, so a test for "<= 0" would let it through, and infinity is
  // greater than zero.
  for (const Bad& b : std::vector<Bad>{{"X", 1, kTipo},
                                       {"e", 1, kTipo},
                                       {"", 1, kTipo},
                                       {"E", 0, kQtd},
                                       {"E", -3, kQtd},
                                       {"S", std::nan(""), kQtd},
                                       {"E", std::numeric_limits<double>::infinity(), kQtd}}) {
    try {
      LancarMovimento(p, std::nullopt, b.Tipo, "ajuste", b.Qtd, QString());
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << b.Tipo << " " << b.Qtd;
    } catch (const EEstoque& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(b.Message));
    }
  }
  EXPECT_DOUBLE_EQ(Saldo("produto", p), -0.5);

  // Inside a transaction that fails, the movement goes with it.
  EXPECT_ANY_THROW(DbRunInTransaction([&] {
    LancarMovimento(p, std::nullopt, "E", "ajuste", 100, QString());
    DbExec("select 1 / 0");
  }));
  EXPECT_DOUBLE_EQ(Saldo("produto", p), -0.5);
}

TEST_F(EstoqueMov, MovementsPageFiltersThePeriodAndKindAndShowsTheLimit) {
  const int64_t p = NovoProduto("Feijão", 4);
  const int64_t camisa = NovoProduto("Camisa", 20, 0, {}, true);
  const int64_t g = DbScalarInt(
      "insert into produto_grade (produto_id, tamanho, cor) values (:p, 'G', 'Preta') returning id",
                               {qlonglong(camisa)}, 0);
  // Rows are inserted directly because the test must choose criado_em and custo_unit, which
  // LancarMovimento does not take as arguments.
  const char* ins = "insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade, custo_unit, criado_em) "
                    "values (:p, :g, :t, :o, 1, :c, :em)";
  auto mov = [&](int64_t AProd, QVariant AGrade, const char* ATipo, const char* AOrigem, QVariant ACusto,
                 const char* AQuando) {
    DbExec(ins, {qlonglong(AProd), AGrade, QString(ATipo), QString(AOrigem), ACusto, QString(AQuando)});
  };
  const QVariant none(QMetaType::fromType<qlonglong>());
  const QVariant noCost(QMetaType::fromType<double>());
  // The five rows sit on the edges of the period 10/03 to 15/03: one second before it, its first
  // second, the middle, its last second, and the midnight just after it.
  mov(p, none, "E", "compra", 3.5, "2021-03-09 23:59:59");   // before "De"
  mov(p, none, "E", "compra", 3.5, "2021-03-10 00:00:00");
  mov(p, none, "S", "pdv", noCost, "2021-03-12 10:00:00");
  mov(camisa, qlonglong(g), "E", "inventario", 18, "2021-03-15 23:59:59");  // "Até" is inclusive
  mov(p, none, "E", "devolucao-pdv", noCost, "2021-03-16 00:00:00");        // after it

  TMovPage page(nullptr);
  page.resize(1300, 700);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  // Each date is emptied first so the typed keys do not mix with text already there. Typing,
  // rather than SetValue, exercises the input's own key handling.
  page.De()->SetValue("");
  QTest::keyClicks(page.De(), "10/03/2021");
  page.Ate()->SetValue("");
  QTest::keyClicks(page.Ate(), "15/03/2021");
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  ASSERT_EQ(t->MemRowCount(), 3);
  // Newest first: product with variant, origin and kind labels, cost fallback.
  EXPECT_EQ(t->GetMemCellValue(0, 1), "Camisa — G / Preta");
  EXPECT_EQ(t->GetMemCellValue(0, 2), "Entrada");
  EXPECT_EQ(t->GetMemCellValue(0, 3), "Inventário");
  EXPECT_EQ(t->GetMemCellValue(1, 2), "Saída");
  EXPECT_EQ(t->GetMemCellValue(1, 3), "PDV");
  // The row was stored with a null cost, so the cell shows Feijão's present cost of 4.
  EXPECT_EQ(t->GetMemCellValue(1, 5), "4,00");  // no cost recorded: the product's
  EXPECT_EQ(t->GetMemCellValue(2, 3), "Compra");
  EXPECT_EQ(t->GetMemCellValue(2, 5), "3,50");

  // Index 0 lists both kinds, 1 only entries and 2 only exits. Within the period that gives three,
  // two and one rows.
  page.Tipo()->SetItemIndex(2);
  ASSERT_TRUE(page.WaitLoaded());
  ASSERT_EQ(t->MemRowCount(), 1);
  EXPECT_EQ(t->GetMemCellValue(0, 3), "PDV");
  page.Tipo()->SetItemIndex(1);
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->MemRowCount(), 2);

  // Other origins show capitalised.
  page.Tipo()->SetItemIndex(0);
  // Moving the end by one day admits the row stamped at midnight on the 16th, which becomes the
  // newest and so takes row 0.
  page.Ate()->SetValue("16/03/2021");
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->GetMemCellValue(0, 3), "Devolucao-Pdv");
  EXPECT_EQ(page.SubtitleLabel()->Caption(), "Toda entrada e saída: compras, vendas, PDV, ajustes e perdas");

  // 4999 rows in the period: the normal subtitle; 5000: the limit one.
  DbExec("insert into estoque_mov (produto_id, tipo, origem, quantidade, criado_em) "
         "select :p, 'E', 'ajuste', 1, timestamptz '2019-05-01 08:00' + g * interval '1 second' "
         "from generate_series(1, 4999) g",
         {qlonglong(p)});
  page.De()->SetValue("01/05/2019");
  page.Ate()->SetValue("01/05/2019");
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->MemRowCount(), 4999);
  EXPECT_EQ(page.SubtitleLabel()->Caption(), "Toda entrada e saída: compras, vendas, PDV, ajustes e perdas");
  DbExec("insert into estoque_mov (produto_id, tipo, origem, quantidade, criado_em) "
         "values (:p, 'S', 'ajuste', 1, '2019-05-01 23:00')",
         {qlonglong(p)});
  // No filter changed after the extra insert, so the page must be told to load again. The notice
  // appears on reaching 5000 rows, without needing a 5001st.
  page.Activated();
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->MemRowCount(), 5000);
  EXPECT_EQ(page.SubtitleLabel()->Caption(), "Mostrando as 5000 mais recentes; diminua o período para ver o resto");
  // Only the 23:00 row is an exit, so the filtered result has one row and the normal subtitle
  // returns: the limit applies after the filters.
  page.Tipo()->SetItemIndex(2);
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(page.SubtitleLabel()->Caption(), "Toda entrada e saída: compras, vendas, PDV, ajustes e perdas");
}

namespace {
class EstoquePosicao : public DbTest {};
}  // namespace

TEST_F(EstoquePosicao, PositionListsSituationsAndFiltersByCategoryAndBelowMinimum) {
  const qlonglong bebidas = DbScalarInt("insert into categoria (nome) values ('Bebidas') returning id", {}, 0);
  const qlonglong limpeza = DbScalarInt("insert into categoria (nome) values ('Limpeza') returning id", {}, 0);
  // A category without products, used below to check that a filter may give an empty grid.
  DbScalarInt("insert into categoria (nome) values ('Vazia') returning id", {}, 0);
  const int64_t suco = NovoProduto("Suco", 2, 5, bebidas);       // 3 under minimum 5: Baixo
  NovoProduto("Água", 1, 0, bebidas);                            // 0: Zerado
  const int64_t sabao = NovoProduto("Sabão", 10, 0, limpeza);    // -2: Negativo, worth 0
  const int64_t balde = NovoProduto("Balde", 2.5, 4, limpeza);   // 10 over minimum 4: OK, 25
  // The product's minimum of 50 is not applied to its variants: P, with 4 in stock, is expected as
  // OK. The product itself has no row, only its variants do.
  const int64_t camisa = NovoProduto("Camisa", 3, 50, {}, true);  // variants only
  const int64_t gp = DbScalarInt(
      "insert into produto_grade (produto_id, tamanho, cor) values (:p, 'P', 'Azul') returning id",
                                 {qlonglong(camisa)}, 0);
  DbExec("insert into produto_grade (produto_id, tamanho, cor) values (:p, 'M', 'Azul')", {qlonglong(camisa)});
  // The inactive product receives stock below and the next one does not control stock. Neither may
  // appear: the first would add 4 to the total value, the second one more zero balance.
  const int64_t velho = NovoProduto("Velho", 1);
  DbExec("update produto set ativo = false where id = :p", {qlonglong(velho)});
  const int64_t servico = NovoProduto("Serviço", 1);
  DbExec("update produto set controla_estoque = false where id = :p", {qlonglong(servico)});
  LancarMovimento(suco, std::nullopt, "E", "compra", 3, QString());
  LancarMovimento(sabao, std::nullopt, "S", "pdv", 2, QString());
  LancarMovimento(balde, std::nullopt, "E", "compra", 10, QString());
  LancarMovimento(camisa, gp, "E", "compra", 4, QString());
  LancarMovimento(velho, std::nullopt, "E", "compra", 4, QString());

  TPosicaoPage page(nullptr);
  page.resize(1300, 800);
  // Read before show(), so the list must be filled when the page is constructed. Its order fixes
  // the indexes used below: 1 Bebidas, 2 Limpeza, 3 Vazia.
  EXPECT_EQ(page.Categoria()->Items(), QStringList({"Todas as categorias", "Bebidas", "Limpeza", "Vazia"}));
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  const std::map<QString, QString> all = {{"Balde", "OK"},
                                          {"Camisa — M / Azul", "Zerado"},
                                          {"Camisa — P / Azul", "OK"},
                                          {"Sabão", "Negativo"},
                                          {"Suco", "Baixo"},
                                          {"Água", "Zerado"}};
  EXPECT_EQ(CellsBy(t, 1, 8), all);
  // Comparing by character code would put "Á" after every plain letter and leave Água last.
  EXPECT_EQ(t->GetMemCellValue(0, 1), "Água");  // ordered by description, in pt-BR order
  EXPECT_EQ(t->GetMemCellValue(1, 1), "Balde");
  // A negative balance counts as zero value, not as -2 x 10 = -20, so it does not reduce the
  // total.
  EXPECT_EQ(CellsBy(t, 1, 7)["Sabão"], "0,00");
  // A variant is valued at its product's cost: 4 x 3 = 12.
  EXPECT_EQ(CellsBy(t, 1, 7)["Camisa — P / Azul"], "12,00");
  EXPECT_EQ(CellsBy(t, 1, 2)["Suco"], "Bebidas");
  EXPECT_EQ(page.StatItens()->NumericValue(), 6);
  // Balde 10 x 2.5, Suco 3 x 2 and the P variant 4 x 3 make 43.
  EXPECT_DOUBLE_EQ(page.StatValor()->NumericValue(), 25 + 6 + 12);
  EXPECT_EQ(page.StatBaixo()->NumericValue(), 1);
  // Counts negative balances along with zeros: Água, the M variant and Sabão. Suco alone is low,
  // since that count leaves these three out.
  EXPECT_EQ(page.StatZerado()->NumericValue(), 3);

  // "Só abaixo do mínimo" also lists every zero or negative balance.
  QTest::mouseClick(page.SoBaixo(), Qt::LeftButton);
  ASSERT_TRUE(page.SoBaixo()->Checked());
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(CellsBy(t, 1, 8), (std::map<QString, QString>{{"Camisa — M / Azul", "Zerado"},
                                                          {"Sabão", "Negativo"},
                                                          {"Suco", "Baixo"},
                                                          {"Água", "Zerado"}}));

  page.Categoria()->SetItemIndex(1);
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(CellsBy(t, 1, 8), (std::map<QString, QString>{{"Suco", "Baixo"}, {"Água", "Zerado"}}));
  // Switches the minimum filter off and changes category before a single wait. Balde, which is OK,
  // appears only if both changes took effect.
  QTest::mouseClick(page.SoBaixo(), Qt::LeftButton);
  page.Categoria()->SetItemIndex(2);
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(CellsBy(t, 1, 8), (std::map<QString, QString>{{"Balde", "OK"}, {"Sabão", "Negativo"}}));
  page.Categoria()->SetItemIndex(3);
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->MemRowCount(), 0);

  // The search narrows what is shown.
  page.Categoria()->SetItemIndex(0);
  ASSERT_TRUE(page.WaitLoaded());
  QTest::keyClicks(page.SearchBox(), "camisa");
  // The search hides rows instead of reloading them, so the visible count is read with no wait.
  // Lower-case "camisa" matches both variants.
  EXPECT_EQ(t->VisibleRowCount(), 2);
}

TEST_F(EstoquePosicao, MenuIdsOpenTheStockPages) {
  // Starting from an empty registry ensures that the pages found come from RegisterEstoquePages
  // alone.
  ClearPageRegistry();
  RegisterEstoquePages();
  TErpSession::User.Perfil = "admin";
  std::unique_ptr<TErpPage> posicao(CreatePage("posicao-estoque", nullptr));
  std::unique_ptr<TErpPage> mov(CreatePage("movimentacoes", nullptr));
  // Session and registry are restored before the checks, as this fixture has no TearDown to do it.
  TErpSession::User = {};
  ClearPageRegistry();
  // dynamic_cast on a null pointer gives null, so an id that creates no page fails here just like
  // one that opens the wrong page.
  EXPECT_NE(dynamic_cast<TPosicaoPage*>(posicao.get()), nullptr);
  EXPECT_NE(dynamic_cast<TMovPage*>(mov.get()), nullptr);
}
