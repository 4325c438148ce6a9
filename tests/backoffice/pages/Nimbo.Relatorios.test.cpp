/*
 * Checks the sales, ABC curve, customer ranking and audit pages against a small fixed store whose
 * expected figures can be worked out by hand. The store is inserted once for the suite; tests that
 * need further data write it in other months, so the periods do not mix. Load sets a page's period
 * and waits for its rows, and Rows then flattens the stored cells into text for comparison.
 * Cancelled sales, open orders and events just past the end of the period are there to spoil the
 * sums if a filter is lost.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "Erp.Db.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Relatorios.h"
#include "TestDb.h"
#include "UI.Chart.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Select.h"
#include "UI.Stat.h"

// Lets googletest print Qt strings as text when a comparison fails. These overloads stand outside
// the unnamed namespace because they are found by argument-dependent lookup, which searches the
// global namespace where QString lives.
static void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
static void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(QStringLiteral(" / ")).toStdString(); }

namespace {

// Appends the returning clause itself, so ASql must be a single insert with no semicolon at its
// end.
int64_t Id(const QString& ASql) { return DbScalarInt(ASql + QStringLiteral(" returning id"), {}, 0); }

// Ids of the fixture, read by the tests.
int64_t gVendaA = 0, gVendaB = 0;

// A small store in March 2026 (all times local):
//   sale A 02/03 10:00, Ana, customer Carla, 100 paid 60 cash + 40 Pix; item Suco 100
//   sale B 02/03 15:00, Ana, 'Consumidor final', 50 paid 50 Pix; items Pão 30, Suco 20, a cancelled Suco 999
//   sale C 02/03, cancelled, 500 (never counted)
//   sale D 04/03 12:00, Bruno, customer Eva, 10 Pix; item Pão 10
//   sale E 05/03 23:30, Bruno, customer Davi, 10: 20 in cash with 10 change; item Pão 10
//   sale F 06/03 00:00, after the period, customer Eva, 7
//   order 1 03/03 invoiced, Carla, no seller, no payment form, 200; items Suco 150, Pão 50
//   order 2 03/03 still open, 1000 (never counted)
class RelatoriosDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    const int64_t ana = Id("insert into usuario (nome, login) values ('Ana', 'ana')");
    const int64_t bruno = Id("insert into usuario (nome, login) values ('Bruno', 'bruno')");
    const int64_t dinheiro = Id("insert into forma_pagamento (nome, tipo) values ('Dinheiro', 'dinheiro')");
    const int64_t pix = Id("insert into forma_pagamento (nome, tipo) values ('Pix', 'pix')");
    const int64_t bebidas = Id("insert into categoria (nome) values ('Bebidas')");
    // Suco is the only product with a category; Pão has none and supplies the "Sem categoria"
    // group.
    const int64_t suco =
        Id(QString("insert into produto (codigo, descricao, preco_venda, categoria_id) values ('S1', 'Suco', 10, %1)")
               .arg(bebidas));
    const int64_t pao = Id("insert into produto (codigo, descricao, preco_venda) values ('P1', 'Pão', 1)");
    const int64_t carla = Id("insert into pessoa (nome, celular) values ('Carla', '11900000001')");
    const int64_t consumidor = Id("insert into pessoa (nome) values ('Consumidor final')");
    const int64_t davi = Id("insert into pessoa (nome) values ('Davi')");
    const int64_t eva = Id("insert into pessoa (nome) values ('Eva')");

    // Inserts a sale with its moment of closing and returns its id. The total is given by the
    // caller, so it has to agree with the items and payments added afterwards.
    auto venda = [](const char* AStatus, const char* AWhen, int64_t AOperador, int64_t ACliente, int ATotal) {
      return Id(QString("insert into venda (pdv, operador_id, cliente_id, status, total, finalizada_em) "
                        "values (1, %1, %2, '%3', %4, '%5')")
                    .arg(AOperador)
                    .arg(ACliente)
                    .arg(AStatus)
                    .arg(ATotal)
                    .arg(AWhen));
    };
    // Writes a quantity of 1 with the price equal to the total, so counting lines and adding up
    // quantities give the same number in this fixture.
    auto item = [](int64_t AVenda, int64_t AProduto, int ATotal, bool ACancelado = false) {
      DbExec(QString("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total, "
                     "cancelado) values (%1, 1, %2, 'x', 1, %3, %3, %4)")
                 .arg(AVenda)
                 .arg(AProduto)
                 .arg(ATotal)
                 .arg(ACancelado ? "true" : "false"));
    };
    auto pagto = [](int64_t AVenda, int64_t AForma, int AValor) {
      DbExec(QString("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) values (%1, %2, %3)")
                 .arg(AVenda)
                 .arg(AForma)
                 .arg(AValor));
    };
    gVendaA = venda("finalizada", "2026-03-02 10:00", ana, carla, 100);
    item(gVendaA, suco, 100);
    pagto(gVendaA, dinheiro, 60);
    pagto(gVendaA, pix, 40);
    gVendaB = venda("finalizada", "2026-03-02 15:00", ana, consumidor, 50);
    item(gVendaB, pao, 30);
    item(gVendaB, suco, 20);
    // The amount is far larger than the store's other figures, so a report that forgot to skip
    // cancelled items would be plainly off.
    item(gVendaB, suco, 999, true);
    pagto(gVendaB, pix, 50);
    const int64_t c = venda("cancelada", "2026-03-02 16:00", ana, carla, 500);
    item(c, suco, 500);
    pagto(c, pix, 500);
    const int64_t d = venda("finalizada", "2026-03-04 12:00", bruno, eva, 10);
    item(d, pao, 10);
    pagto(d, pix, 10);
    // Half an hour before the end of the last day: an end taken as 05/03 at midnight would lose
    // this sale.
    const int64_t e = venda("finalizada", "2026-03-05 23:30", bruno, davi, 10);
    item(e, pao, 10);
    pagto(e, dinheiro, 20);  // 20 handed over, 10 back
    // The change is kept on the sale, not on the payment, so a report by payment form has to
    // subtract it: 20 - 10 = 10 of cash taken.
    DbExec(QString("update venda set troco = 10 where id = %1").arg(e));
    // The first instant after the period. It would be counted if the upper bound were inclusive.
    const int64_t f = venda("finalizada", "2026-03-06 00:00", bruno, eva, 7);
    item(f, pao, 7);
    pagto(f, pix, 7);

    // The order names no seller and has no payment, which gives the "Sem vendedor" and "Não
    // informada" groups their 200.
    const int64_t o1 =
        Id(QString("insert into pedido_venda (cliente_id, data, status, total) values (%1, '2026-03-03', 'faturado', 200)")
               .arg(carla));
    const int64_t o2 =
        Id(QString("insert into pedido_venda (cliente_id, data, status, total) values (%1, '2026-03-03', 'aberto', 1000)")
               .arg(carla));
    auto pitem = [](int64_t APedido, int64_t AProduto, int ATotal) {
      DbExec(QString("insert into pedido_venda_item (pedido_id, produto_id, descricao, quantidade, preco_unit, total) "
                     "values (%1, %2, 'x', 1, %3, %3)")
                 .arg(APedido)
                 .arg(AProduto)
                 .arg(ATotal));
    };
    pitem(o1, suco, 150);
    pitem(o1, pao, 50);
    pitem(o2, suco, 1000);

    DbExec(QString("insert into auditoria (data_hora, acao, usuario_id, supervisor_id, estacao, detalhe, valor, venda_id) "
                   "values ('2026-03-02 10:05', 'desconto', %1, %2, 'CAIXA-1', 'desconto de 10%', 5, %3)")
               .arg(ana)
               .arg(bruno)
               .arg(gVendaA));
    // Has no station, supervisor, detail or amount, so the audit page must cope with nulls in each
    // of them.
    DbExec(QString("insert into auditoria (data_hora, acao, usuario_id, venda_id) "
                   "values ('2026-03-02 15:10', 'item_cancelado', %1, %2)")
               .arg(ana)
               .arg(gVendaB));
    DbExec("insert into auditoria (data_hora, acao, detalhe) values ('2026-03-05 23:59', 'nota.cancelar', 'NF 12')");
    // Falls on the exact end of the period and must not be listed.
    DbExec("insert into auditoria (data_hora, acao) values ('2026-03-06 00:00', 'sangria')");
  }
};

// Shows the page for a period and waits for its rows.
template <class T>
void Load(T& APage, const QString& ADe, const QString& AAte) {
  // The inputs are set before Reload, which works from the period they hold.
  APage.De()->SetValue(ADe);
  APage.Ate()->SetValue(AAte);
  APage.resize(1400, 900);
  // A page already on screen is reused, so one instance can go through several periods in a row.
  if (!APage.isVisible()) APage.show();
  APage.Reload();
  // ASSERT needs a function that returns void, and on failure it leaves only this helper: the
  // calling test carries on with its own checks.
  ASSERT_TRUE(APage.WaitLoaded());
}

// The stored rows, the given columns of each joined by "|".
QStringList Rows(TErpGridPage& APage, const std::vector<int>& ACols) {
  QStringList out;
  TUIDataTable* t = APage.Table();
  // Goes through the stored rows and not the visible ones, so the result does not depend on a
  // filter or sort in the table.
  for (int r = 0; r < t->MemRowCount(); ++r) {
    QStringList cells;
    for (int c : ACols) cells << t->GetMemCellValue(r, c);
    out << cells.join('|');
  }
  return out;
}

// Loads the same period under each grouping. The total is 370 every time, while the count changes
// with what a group counts: sales, payments or item lines.
TEST_F(RelatoriosDb, SalesByPeriodPerGrouping) {
  struct Case {
    int Grupo;
    QStringList Rows;  // grupo|qtd|total
    QString CountLabel;
    double Total, Qtd, Ticket;
    TUIChartType Chart;
    QStringList Labels;
  };
  // By day, 02/03 holds sales A and B, 100 + 50 = 150. By form, Pix is 40 + 50 + 10 = 100 and cash
  // is 60 + 20 - 10 = 70. By category, Suco gives 100 + 20 + 150 = 270 in 3 lines and Pão 30 + 10
  // + 10 + 50 = 100 in 4.
  const std::vector<Case> cases = {
      {0,
       {"02/03/2026|2|150,00", "03/03/2026|1|200,00", "04/03/2026|1|10,00", "05/03/2026|1|10,00"},
       "Vendas (cupons + pedidos)",
       370,
       5,
       74,
       TUIChartType::ctBar,
       {"02/03", "03/03", "04/03", "05/03"}},
      // A sale paid with two forms counts once in each, with the payment values;
      // the change given back is not cash taken.
      {1,
       {"Não informada|1|200,00", "Pix|3|100,00", "Dinheiro|2|70,00"},
       "Vendas (cupons + pedidos)",
       370,
       6,
       370.0 / 6,
       TUIChartType::ctDonut,
       {"Não informada", "Pix", "Dinheiro"}},
      {2,
       {"Sem vendedor|1|200,00", "Ana|2|150,00", "Bruno|2|20,00"},
       "Vendas (cupons + pedidos)",
       370,
       5,
       74,
       TUIChartType::ctDonut,
       {"Sem vendedor", "Ana", "Bruno"}},
      // Cancelled items stay out; every item line counts.
      {3,
       {"Bebidas|3|270,00", "Sem categoria|4|100,00"},
       "Itens vendidos",
       370,
       7,
       370.0 / 7,
       TUIChartType::ctDonut,
       {"Bebidas", "Sem categoria"}},
  };
  // One page serves every case, so the cards and the chart must also be replaced properly when the
  // grouping changes.
  TRelVendasPage p(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Grupo);
    p.Grupo()->SetItemIndex(c.Grupo);
    Load(p, "01/03/2026", "05/03/2026");
    EXPECT_EQ(Rows(p, {0, 1, 2}), c.Rows);
    EXPECT_EQ(p.StatQtd()->CardLabel(), c.CountLabel);
    EXPECT_DOUBLE_EQ(p.StatTotal()->NumericValue(), c.Total);
    EXPECT_DOUBLE_EQ(p.StatQtd()->NumericValue(), c.Qtd);
    // 370 / 6 has no exact binary value, so the ticket is compared with a tolerance.
    EXPECT_NEAR(p.StatTicket()->NumericValue(), c.Ticket, 1e-9);
    EXPECT_EQ(p.Chart()->ChartType(), c.Chart);
    // The bars carry their day on the axis; only the donuts need a legend.
    EXPECT_EQ(p.Chart()->ShowLegend(), c.Grupo != 0);
    EXPECT_EQ(p.Chart()->Labels(), c.Labels);
    ASSERT_EQ(p.Chart()->Series().size(), 1u);
    EXPECT_EQ(p.Chart()->Series()[0].Data.size(), size_t(c.Labels.size()));
  }
  // Share of the grand total (150 of 370) and ticket of a group.
  p.Grupo()->SetItemIndex(0);
  Load(p, "01/03/2026", "05/03/2026");
  // 02/03 has 150 over 2 coupons, a ticket of 75. Its share is 150 / 370 = 40.5 %, shown rounded
  // as 41.
  EXPECT_EQ(p.Table()->GetMemCellValue(0, 3), "75,00");
  EXPECT_EQ(p.Table()->GetMemCellValue(0, 4), "41");

  // "De" after "Até": nothing, and the cards and chart say so.
  Load(p, "05/03/2026", "01/03/2026");
  EXPECT_EQ(p.Table()->MemRowCount(), 0);
  EXPECT_EQ(p.StatTotal()->NumericValue(), 0);
  EXPECT_EQ(p.StatQtd()->NumericValue(), 0);
  // With no sales the average is shown as 0, not as the outcome of a division by zero.
  EXPECT_EQ(p.StatTicket()->NumericValue(), 0);
  EXPECT_TRUE(p.Chart()->Labels().isEmpty());
}

// An empty start becomes today minus the given 30 days, and an impossible end such as 31 February
// becomes today. The end is passed as the start of the following day, so the whole last day is
// inside. The two bounds are returned twice, making four parameters.
TEST_F(RelatoriosDb, PeriodParamsFallBackToTheDefaults) {
  TRelVendasPage p(nullptr);
  const QDate today = QDate::currentDate();
  p.De()->SetValue("");
  p.Ate()->SetValue("31/02/2026");
  const QVariantList v = PeriodoParams(p.De(), p.Ate(), 30);
  ASSERT_EQ(v.size(), 4);
  EXPECT_EQ(v[0].toDateTime(), today.addDays(-30).startOfDay());
  EXPECT_EQ(v[1].toDateTime(), today.addDays(1).startOfDay());
  EXPECT_EQ(v[2], v[0]);
  EXPECT_EQ(v[3], v[1]);
}

// A product's class depends on the share accumulated before it: under 80 % is A, from 80 % to
// under 95 % is B, from 95 % on is C. With 70, 20, 5, 5 the shares before are 0, 70, 90 and 95,
// hence A, A, B, C.
TEST_F(RelatoriosDb, AbcClassesGoByTheRunningTotalBeforeEachProduct) {
  struct Case {
    const char* Month;  // each case sells in a month of its own
    std::vector<int> Totals;
    QStringList Expected;  // classe|pct|acum, by total descending
  };
  const std::vector<Case> cases = {
      // 70 -> 90 crosses 80 % and is still A; 90 -> 95 is B; the last is C.
      {"2025-01", {70, 20, 5, 5}, {"A|70,00|70", "A|20,00|90", "B|5,00|95", "C|5,00|100"}},
      // Exactly 80 % before: B; exactly 95 % before: C.
      {"2025-02", {80, 15, 5}, {"A|80,00|80", "B|15,00|95", "C|5,00|100"}},
      // One product is always A.
      {"2025-03", {10}, {"A|100,00|100"}},
      // Equal totals: by product id.
      {"2025-04", {50, 50}, {"A|50,00|50", "A|50,00|100"}},
  };
  TCurvaAbcPage p(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Month);
    // The order's own total is 0, so the expected figures can only come from its items.
    const int64_t o = DbScalarInt(
        QString("insert into pedido_venda (data, status, total) values ('%1-10', 'faturado', 0) returning id").arg(c.Month),
        {}, 0);
    for (size_t i = 0; i < c.Totals.size(); ++i) {
      // Month and index together make the product code different in every case.
      const int64_t prod = DbScalarInt(
          QString("insert into produto (codigo, descricao, preco_venda) values ('%1-%2', 'p%2', 1) returning id")
              .arg(c.Month)
              .arg(i),
          {}, 0);
      DbExec(QString("insert into pedido_venda_item (pedido_id, produto_id, descricao, quantidade, preco_unit, total) "
                     "values (%1, %2, 'x', 2, %3, %3)")
                 .arg(o)
                 .arg(prod)
                 .arg(c.Totals[i]));
    }
    const QDate first = QDate::fromString(QString(c.Month) + "-01", "yyyy-MM-dd");
    // The first day plus one month minus one day is the last day of the month, 28/02/2025 for the
    // second case.
    Load(p, first.toString("dd/MM/yyyy"), first.addMonths(1).addDays(-1).toString("dd/MM/yyyy"));
    EXPECT_EQ(Rows(p, {0, 5, 6}), c.Expected);
  }
  // Cards: count and share per class of the last load (two A products).
  EXPECT_EQ(p.Stats()[0]->NumericValue(), 2);
  EXPECT_EQ(p.Stats()[0]->ValueSuffix(), " produtos");
  // The last case sold 50 + 50. The second product starts at 50 %, so both are A and hold the
  // whole 100,00.
  EXPECT_EQ(p.Stats()[0]->SubText(), "100,0% do faturamento · R$ 100,00");
  // Class B is empty here, and its card must show zeros and not the figures of an earlier load.
  EXPECT_EQ(p.Stats()[1]->NumericValue(), 0);
  EXPECT_EQ(p.Stats()[1]->SubText(), "0,0% do faturamento · R$ 0,00");

  // Point-of-sale items count without the cancelled ones, together with orders.
  Load(p, "01/03/2026", "05/03/2026");
  // Suco has 270 of 370, about 73 %. Pão therefore starts below 80 % and is A too. The cancelled
  // 999 would have changed both the quantity and the total.
  EXPECT_EQ(Rows(p, {0, 1, 3, 4}), QStringList({"A|S1|3|270,00", "A|P1|4|100,00"}));
}

// Carla joins sale A and order 1, 100 + 200 = 300 over 2 purchases. 'Consumidor final' would be
// second with 50 but is left out. Davi and Eva tie at 10 and still get positions 2 and 3; Eva's 7
// falls after the period.
TEST_F(RelatoriosDb, RankingLeavesOutTheWalkInCustomerAndNumbersTies) {
  TRankingPage p(nullptr);
  Load(p, "01/03/2026", "05/03/2026");
  // posicao|nome|contato|compras|total|ticket|ultima
  EXPECT_EQ(Rows(p, {0, 1, 2, 3, 4, 5, 6}),
            QStringList({"1|Carla|(11) 90000-0001|2|300,00|150,00|03/03/2026", "2|Davi||1|10,00|10,00|05/03/2026",
                         "3|Eva||1|10,00|10,00|04/03/2026"}));
}

// Compares translated action names, people and details. The sale number is appended to the detail,
// and the separator stays even when the detail itself is empty.
TEST_F(RelatoriosDb, AuditListsNamesAndTheSaleInTheDetail) {
  TAuditoriaPage p(nullptr);
  Load(p, "01/03/2026", "05/03/2026");
  // acao|usuario|supervisor|estacao|detalhe|valor, newest first
  EXPECT_EQ(Rows(p, {1, 2, 3, 4, 5, 6}),
            QStringList({"Nota cancelada||||NF 12|",
                         QString("Item cancelado|Ana||| · venda %1|").arg(gVendaB),
                         QString("Desconto|Ana|Bruno|CAIXA-1|desconto de 10% · venda %1|5,00").arg(gVendaA)}));
  // The newest row inside the period is from 23:59 on the last day, one minute before the entry
  // that must stay out.
  EXPECT_EQ(p.Table()->GetMemCellValue(0, 0).left(10), "05/03/2026");
}

// A till's audit row shows as the till's, whatever computer name it wrote.
TEST_F(RelatoriosDb, AuditShowsATillsRowsByItsNumber) {
  // Gives the id explicitly: this row has to read "PDV 3" although its station says 'ESCRITORIO'.
  // April keeps it away from the periods used by the other tests.
  DbExec("insert into auditoria (id, data_hora, acao, usuario_id, estacao) "
         "select 3000000000004, '2026-04-10 09:00', 'sangria', id, 'ESCRITORIO' from usuario where login = 'ana'");
  // The same station text, but with an id from the table's default; here the name written must be
  // shown as it is.
  DbExec("insert into auditoria (data_hora, acao, estacao) values ('2026-04-10 10:00', 'sangria', 'ESCRITORIO')");
  TAuditoriaPage p(nullptr);
  Load(p, "10/04/2026", "10/04/2026");
  // acao|usuario|estacao, newest first
  EXPECT_EQ(Rows(p, {1, 2, 4}), QStringList({"Sangria||ESCRITORIO", "Sangria|Ana|PDV 3"}));
}

// Uses no fixture, because registering the pages needs no database.
TEST(Relatorios, RegistersTheReportPages) {
  RegisterRelatoriosPages();
  for (const char* id : {"relatorio-vendas", "curva-abc", "ranking-clientes", "auditoria"})
    EXPECT_TRUE(IsPageRegistered(id)) << id;
}

}  // namespace
