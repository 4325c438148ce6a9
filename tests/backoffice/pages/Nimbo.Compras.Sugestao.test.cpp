// The purchase suggestion: the formula, which sales count, and the purchase
// orders made from the ticked rows.
#include <gtest/gtest.h>

#include <QTest>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Compras.Sugestao.h"
#include "Nimbo.Nicho.Base.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Select.h"
#include "UI.Toast.h"

namespace {

// Quantities as well as prices travel as Money parsed from text, so a figure such as 2.135 never
// passes through a binary double on its way into a case.
Money MSug(const char* ATexto) { return Money::Parse(QString::fromLatin1(ATexto)); }

class Sugestao : public DbTest {
 protected:
  // Hides the base class's static function of the same name, so the base version runs only because
  // it is called here. The script runs once for the suite, not before each test.
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // Sale dates are offsets from now(), which keeps the 3-day and 40-day sales on their own sides
    // of the 30-day window whatever day the suite runs. The cross join gives all three sales the
    // same lines, so P3 and P6 also appear on an open sale, which must not count either.
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into unidade (sigla, descricao) values ('KG', 'Quilograma') on conflict do nothing;
      insert into usuario (nome, login) values ('Caixa', 'caixa');
      insert into pessoa (tipo, nome, fantasia, cpf_cnpj, fornecedor) values ('J', 'Sol Distribuidora', 'Sol', '11222333000181', true);
      insert into pessoa (tipo, nome, cpf_cnpj, fornecedor) values ('J', 'Lua Atacado', '22333444000172', true);
      -- code, stock, minimum, unit, supplier
      insert into produto (codigo, descricao, preco_venda, preco_custo, estoque, estoque_minimo, unidade, fornecedor_id)
      select v.codigo, v.descricao, 10, v.custo, v.estoque, v.minimo, v.unidade,
             (select id from pessoa where nome = v.forn)
      from (values ('P1', 'Parado abaixo do mínimo', 2.0, 3.0, 5.0, 'UN', 'Sol Distribuidora'),
                   ('P2', 'Parado zerado', 1.0, 0.0, 0.0, 'UN', 'Sol Distribuidora'),
                   ('P3', 'Giro dois por dia', 4.0, 10.0, 5.0, 'UN', 'Lua Atacado'),
                   ('P4', 'Farinha a granel', 3.0, 0.0, 2.135, 'KG', null),
                   ('P5', 'Parafuso avulso', 0.5, 0.0, 2.1, 'UN', 'Lua Atacado'),
                   ('P6', 'Bem coberto', 1.0, 100.0, 5.0, 'UN', 'Sol Distribuidora'),
                   ('P7', 'Só pedido aberto', 1.0, 10.0, 0.0, 'UN', 'Sol Distribuidora'))
           as v(codigo, descricao, custo, estoque, minimo, unidade, forn);
      insert into produto (codigo, descricao, preco_venda, estoque, estoque_minimo, controla_estoque)
        values ('P8', 'Sem controle de estoque', 1, 0, 5, false);
      -- P3 sells 60 in the last 30 days: 50 at the point of sale (a cancelled line and an
      -- old sale do not count) and 10 on an invoiced order; P6 sells 30; P7 only on an open order.
      insert into venda (pdv, operador_id, status, finalizada_em)
        select 1, u.id, s.status, now() - make_interval(days => s.dias)
        from usuario u, (values ('finalizada', 3), ('finalizada', 40), ('aberta', 1)) s(status, dias);
      insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total, cancelado)
        select v.id, x.seq, p.id, p.descricao, x.q, 1, x.q, x.c
        from venda v cross join (values (1, 'P3', 50.0, false), (2, 'P3', 7.0, true), (3, 'P6', 30.0, false))
             x(seq, codigo, q, c) join produto p on p.codigo = x.codigo;
      insert into pedido_venda (data, status) values (current_date - 2, 'faturado'), (current_date, 'aberto');
      insert into pedido_venda_item (pedido_id, produto_id, descricao, quantidade, preco_unit, total)
        select pv.id, p.id, p.descricao, 10, 1, 10 from pedido_venda pv
        join produto p on p.codigo = case pv.status when 'faturado' then 'P3' else 'P7' end;
    )SQL"));
  }

  // Reads cells in display order: ActualRowIndex maps each shown position to its stored row, so
  // the expected lists check the sorting as well as the values.
  static QStringList Column(TUIDataTable* ATable, const char* AColumn) {
    QStringList out;
    const int c = ATable->ColumnIndexOf(QLatin1String(AColumn));
    for (int r = 0; r < ATable->RowCount(); ++r) out << ATable->MemCellValue(ATable->ActualRowIndex(r), c);
    return out;
  }
};

}  // namespace

// The need is the larger of sold / 30 × days and twice the minimum, less the stock, and never
// below zero. UN then rounds up to a whole number, while KG rounds to one decimal. The exact 20 /
// 30 × 15 case guards against early rounding: a daily rate cut to 0.6667 would give 10.0005, which
// rounds up to 11.
TEST(SugestaoFormula, QuantityToBuyAsTheUnitWants) {
  struct Case {
    const char *vendido, *minimo, *estoque, *unidade;
    int dias;
    const char* esperado;
  } cases[] = {
      {"60", "5", "10", "UN", 15, "20"},     // max(30, 10) − 10
      {"0", "5", "3", "UN", 15, "7"},        // 2 × minimum − stock
      {"0", "0", "0", "UN", 15, "0"},        // candidate, nothing to buy
      {"0", "2.135", "0", "KG", 15, "4.3"},  // 4.27 → one decimal
      {"0", "2.1", "0", "UN", 15, "5"},      // 4.2 → up to a whole number
      {"20", "0", "0", "UN", 15, "10"},      // 20/30 × 15 = 10 exactly, never 11
      {"0", "2.125", "0", "KG", 15, "4.2"},  // 4.25 → half to even
      {"30", "0", "40", "UN", 15, "0"},      // covered: nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(SugestaoQuantidade(MSug(c.vendido), c.dias, MSug(c.minimo), MSug(c.estoque),
                                 QString::fromLatin1(c.unidade)),
              MSug(c.esperado))
        << c.vendido << " " << c.minimo << " " << c.estoque << " " << c.unidade;
}

// Four products must stay off the list: P2 has neither sales nor a minimum, P6 needs 15 against a
// stock of 100, P7 has only an open order, and P8 has stock control off although its minimum of 5
// would otherwise ask for 10.
TEST_F(Sugestao, ListsWhatToBuyFromBothSalesSources) {
  TErpSugestaoView p(nullptr);
  p.resize(1280, 760);
  p.show();
  // Uncovered products first (no sales count as 0 days), then by description.
  EXPECT_EQ(Column(p.Table(), "produto"), QStringList({"Farinha a granel", "Parado abaixo do mínimo", "Parafuso avulso",
                                                       "Giro dois por dia"}));
  EXPECT_EQ(Column(p.Table(), "sugerido"), QStringList({"4,300", "7", "5", "20"}));
  // Cover is stock divided by daily sales: 10 / 2 = 5 days for P3. Without sales there is nothing
  // to divide by, so a dash is shown.
  EXPECT_EQ(Column(p.Table(), "cobertura"), QStringList({"—", "—", "—", "5,0"}));
  // P3's rate is (50 + 10) / 30 = 2 a day, so it needs both the point of sale and the invoiced
  // order.
  EXPECT_EQ(Column(p.Table(), "giro"), QStringList({"0,0", "0,0", "0,0", "2,0"}));
  EXPECT_EQ(Column(p.Table(), "fornecedor"), QStringList({"—", "Sol", "Lua Atacado", "Lua Atacado"}));
  EXPECT_EQ(Column(p.Table(), "total").last(), QStringLiteral("80,00"));
  EXPECT_EQ(p.Info()->Caption(), FittedCaption(p.Info()));  // room enough: no ellipsis
  // The estimate adds suggested quantity × cost: 4.3 × 3 + 7 × 2 + 5 × 0.50 + 20 × 4 = 109.40.
  EXPECT_EQ(FittedCaption(p.Info()), QStringLiteral("4 produtos a repor  ·  custo estimado R$ 109,40"));

  EXPECT_EQ(p.Fornecedor()->ChosenText(), QStringLiteral("Todos os fornecedores"));
  EXPECT_EQ(SearchInSelect(p.Fornecedor(), QString()),
            QStringList({"Todos os fornecedores", "Lua Atacado · 22.333.444/0001-72", "Sol · 11.222.333/0001-81"}));
  // At 0 days P3 drops out, since twice its minimum equals its stock of 10. Blank or non-numeric
  // days must not act as 0, so P3 stays. At 200 days P6 needs 200 against 100 and joins; P7 would
  // join too if its open order counted. "lua" leaves P3 and P5.
  struct Case {
    const char* dias;
    const char* fornecedor;  // typed into the select, the first found taken
    int linhas;
  } cases[] = {{"0", "", 3}, {"", "", 4}, {"abc", "", 4}, {"200", "", 5}, {"15", "lua", 2}};
  for (const Case& c : cases) {
    p.Dias()->SetValue(QString::fromLatin1(c.dias));
    SearchInSelect(p.Fornecedor(), QString::fromLatin1(c.fornecedor));
    QTest::keyClick(p.Fornecedor(), Qt::Key_Down);
    QTest::keyClick(p.Fornecedor(), Qt::Key_Return);
    p.Reload();
    EXPECT_EQ(int(p.Rows().size()), c.linhas) << "dias " << c.dias << " fornecedor " << c.fornecedor;
  }
}

TEST_F(Sugestao, TickedRowsBecomeOnePurchaseOrderPerSupplier) {
  QStringList ok, infos;
  // The address of ok serves as the listener's key, and the lambda holds references to both local
  // lists, so the listener has to be removed before the test returns.
  TUIToastManager::AddShowListener(&ok, [&](const QString& AMessage, TUIToastTone ATone) {
    (ATone == TUIToastTone::ttSuccess ? ok : infos) << AMessage;
  });
  TErpSugestaoView p(nullptr);
  p.resize(1280, 760);
  p.GerarPedidos();
  EXPECT_EQ(infos, QStringList({"Marque os produtos que quer comprar"}));
  const int64_t antes = DbScalarInt(QStringLiteral("select count(*) from pedido_compra"), {}, 0);
  // Sorting by descending name makes the displayed order differ from the loaded one, so the orders
  // must still pair each product with its own quantity and supplier.
  p.Table()->SortBy(QStringLiteral("produto"), TUIColumnSortDir::sdDesc);
  for (int r = 0; r < p.Table()->RowCount(); ++r) p.Table()->AddToSelection(r);
  p.GerarPedidos();
  TUIToastManager::RemoveShowListener(&ok);
  EXPECT_EQ(ok, QStringList({"2 pedidos de compra criados. Veja em Compras › Pedidos de compra."}));
  // P4 has no supplier, so it is skipped and reported while the other three products are still
  // ordered.
  EXPECT_EQ(infos.last(), QStringLiteral("1 produto sem fornecedor principal ficou de fora."));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from pedido_compra"), {}, 0), antes + 2);
  // No filter limits this to the new orders, so fixture data must not include purchase orders with
  // items. Grouping by order id, not supplier, would show a second order for the same supplier as
  // an extra line.
  auto ds = DbOpen(QStringLiteral("select f.nome, string_agg(p.codigo || ' ' || i.quantidade::numeric(9,1)::text || ' ' "
                                  "|| i.custo_unit::numeric(9,2)::text, ', ' order by p.codigo), c.parcelas, c.observacao "
                                  "from pedido_compra c join pessoa f on f.id = c.fornecedor_id "
                                  "join pedido_compra_item i on i.pedido_id = c.id join produto p on p.id = i.produto_id "
                                  "group by c.id, f.nome order by f.nome"));
  QStringList got;
  for (; !ds->Eof(); ds->Next()) {
    got << ds->Fields(0).AsString() + ": " + ds->Fields(1).AsString();
    EXPECT_EQ(ds->Fields(2).AsInteger(), 1);
    EXPECT_EQ(ds->Fields(3).AsString(), QStringLiteral("Gerado pela sugestão de compra"));
  }
  EXPECT_EQ(got, QStringList({"Lua Atacado: P3 20.0 4.00, P5 5.0 0.50", "Sol Distribuidora: P1 7.0 2.00"}));
}
