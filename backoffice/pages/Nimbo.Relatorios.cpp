/*
 * Builds four read-only report pages, each supplying one PostgreSQL query over a date range. A
 * constructor sets up filters, cards and columns; BuildSql writes the statement with named
 * placeholders and Params returns their values as a plain list in the order the placeholders
 * appear. Where a page has cards or a chart, AfterLoad walks the loaded rows and fills them. The
 * names given to AddCol and looked up in AfterLoad are the aliases of the query, so the three
 * change together. The end of a period is the midnight after the chosen last day, and the queries
 * compare with "less than" against it.
 */
#include "Nimbo.Relatorios.h"

#include <QDateTime>
#include <algorithm>

#include "Erp.Audit.h"
#include "Erp.Format.h"
#include "Erp.Theme.h"
#include "Nimbo.Modules.h"
#include "UI.Chart.h"
#include "UI.Input.h"
#include "UI.Select.h"
#include "UI.Stat.h"
#include "UI.Theme.h"

namespace {

// Lets the callers add days and build timestamps without a check of their own: an invalid QDate
// stays invalid through addDays and would reach the query as an empty bound.
QDate InputDateOr(const TUIInput* AInput, const QDate& ADefault) {
  const QDate d = DateOfInput(AInput);
  return d.isValid() ? d : ADefault;
}

// Every grouping yields (grupo, ordem, total): the point-of-sale part on :de/:ate,
// the orders part on :de2/:ate2. Rows of both parts are kept as they are
// (union all), so two sales alike in every column still count twice.
const char* const kGrupos[4] = {
    // Dia
    "select to_char(v.finalizada_em, 'DD/MM/YYYY') as grupo, to_char(v.finalizada_em, 'YYYY-MM-DD') as ordem,"
    "       v.total"
    "  from venda v"
    " where v.status = 'finalizada' and v.finalizada_em >= :de and v.finalizada_em < :ate"
    " union all "
    "select to_char(p.data, 'DD/MM/YYYY'), to_char(p.data, 'YYYY-MM-DD'), p.total"
    "  from pedido_venda p"
    " where p.status = 'faturado' and p.data >= :de2 and p.data < :ate2",
    // Forma de pagamento: one row per payment of a sale. A cash payment holds
    // what was handed over; the change given back comes off the sale's last
    // cash payment (its last payment when none was cash), so the forms add up
    // to the sales.
    "select f.nome as grupo, f.nome as ordem,"
    "       vp.valor - case when vp.id = (select vp2.id from venda_pagamento vp2"
    "                                       join forma_pagamento f2 on f2.id = vp2.forma_pagamento_id"
    "                                      where vp2.venda_id = v.id"
    "                                      order by (f2.tipo = 'dinheiro') desc, vp2.id desc limit 1)"
    "                       then v.troco else 0 end as total"
    "  from venda_pagamento vp"
    "  join venda v on v.id = vp.venda_id"
    "  join forma_pagamento f on f.id = vp.forma_pagamento_id"
    " where v.status = 'finalizada' and v.finalizada_em >= :de and v.finalizada_em < :ate"
    " union all "
    "select coalesce(f.nome, 'Não informada'), coalesce(f.nome, '~'), p.total"
    "  from pedido_venda p"
    "  left join forma_pagamento f on f.id = p.forma_pagamento_id"
    " where p.status = 'faturado' and p.data >= :de2 and p.data < :ate2",
    // Vendedor / operador
    "select coalesce(u.nome, 'Sem vendedor') as grupo, coalesce(u.nome, '~') as ordem, v.total"
    "  from venda v"
    "  left join usuario u on u.id = v.operador_id"
    " where v.status = 'finalizada' and v.finalizada_em >= :de and v.finalizada_em < :ate"
    " union all "
    "select coalesce(u.nome, 'Sem vendedor'), coalesce(u.nome, '~'), p.total"
    "  from pedido_venda p"
    "  left join usuario u on u.id = p.vendedor_id"
    " where p.status = 'faturado' and p.data >= :de2 and p.data < :ate2",
    // Categoria: one row per item line
    "select coalesce(c.nome, 'Sem categoria') as grupo, coalesce(c.nome, '~') as ordem, i.total"
    "  from venda_item i"
    "  join venda v on v.id = i.venda_id"
    "  join produto pr on pr.id = i.produto_id"
    "  left join categoria c on c.id = pr.categoria_id"
    " where not i.cancelado and v.status = 'finalizada' and v.finalizada_em >= :de and v.finalizada_em < :ate"
    " union all "
    "select coalesce(c.nome, 'Sem categoria'), coalesce(c.nome, '~'), i.total"
    "  from pedido_venda_item i"
    "  join pedido_venda p on p.id = i.pedido_id"
    "  join produto pr on pr.id = i.produto_id"
    "  left join categoria c on c.id = pr.categoria_id"
    " where p.status = 'faturado' and p.data >= :de2 and p.data < :ate2",
};

}  // namespace

// With "De" at 1 March and "Até" at 31 March, a is 1 March 00:00 and b is 1 April 00:00, so a sale
// finished at 23:59 on the 31st still passes the "less than" test. If "De" lies after "Até" by a
// day or more no row can meet both bounds and the report comes out empty.
QVariantList PeriodoParams(const TUIInput* ADe, const TUIInput* AAte, int ADias) {
  const QDate today = QDate::currentDate();
  const QDate de = InputDateOr(ADe, today.addDays(-ADias));
  const QDate ate = InputDateOr(AAte, today).addDays(1);
  const QDateTime a = de.startOfDay(), b = ate.startOfDay();
  // The pair goes in twice because each half of a union has placeholders of its own. The list
  // carries no names, so this order has to follow the order in the SQL text.
  return {a, b, a, b};
}

// ADias serves twice: it gives the "De" field its first value here, and through FDias it is the
// fallback Params uses once the user has emptied that field. Both therefore mean the same default
// period.
TRelPeriodoPage::TRelPeriodoPage(QWidget* AOwner, const QString& ATitle, const QString& ASubtitle, int ADias,
                                 int ASearchWidth)
    : TErpGridPage(AOwner, ATitle), FDias(ADias) {
  SetSubtitle(ASubtitle);
  // A width of zero is how TRelVendasPage asks for no search box.
  if (ASearchWidth > 0) AddSearch(ASearchWidth);
  const QDate today = QDate::currentDate();
  FDe = AddDateFilter(QStringLiteral("De"), today.addDays(-ADias));
  FAte = AddDateFilter(QStringLiteral("Até"), today);
}

// Left for each derived constructor to call, since TRelVendasPage still has its grouping filter to
// add after the base constructor has run.
void TRelPeriodoPage::AddExportAction() {
  AddAction(QStringLiteral("Exportar"), TUIButtonVariant::bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload,
            120);
}

QVariantList TRelPeriodoPage::Params() { return PeriodoParams(FDe, FAte, FDias); }

// ---- sales by period -------------------------------------------------------------

TRelVendasPage::TRelVendasPage(QWidget* AOwner)
    : TRelPeriodoPage(AOwner, QStringLiteral("Vendas por período"),
                      QStringLiteral("PDV e pedidos faturados, agrupados como preferir"), 30, 0) {
  // The position of a caption is its index into kGrupos. A new grouping goes in the same place in
  // both lists, and the upper bound in GroupIndex and the index tests in AfterLoad have to follow.
  FGrupo = AddSelectFilter(QStringLiteral("Agrupar por"),
                           {QStringLiteral("Dia"), QStringLiteral("Forma de pagamento"),
                            QStringLiteral("Vendedor / operador"), QStringLiteral("Categoria")},
                           210);
  AddExportAction();
  FStatTotal = AddStat(QStringLiteral("Faturamento"), TUISemanticTone::stPrimary, niBanknotes,
                       TUINumberFormatKind::nfCurrency);
  FStatQtd = AddStat(QStringLiteral("Vendas (cupons + pedidos)"), TUISemanticTone::stInfo, niReceipt,
                     TUINumberFormatKind::nfInteger);
  FStatTicket = AddStat(QStringLiteral("Ticket médio"), TUISemanticTone::stSuccess, niCart,
                        TUINumberFormatKind::nfCurrency);

  FChartPanel = NewPanel(this, this, TUIAlign::alNone, 0);
  // A plain QWidget child does not paint its palette's Window colour by itself; without this the
  // colour ApplyTheme sets would have no effect.
  FChartPanel->setAutoFillBackground(true);
  FChart = new TUIChart(FChartPanel);
  FChart->SetBackend(TUIChartBackend::cbSkia);
  FChart->SetChartType(TUIChartType::ctBar);
  FChart->SetShowLegend(false);
  FChart->SetAnimEnabled(true);
  SetMoneyChart(FChart);
  // Keeps 24 pixels free on each side and 12 below: a panel of 800 x 240 gives the chart 752 x
  // 228. The max with 0 keeps the size from going negative while the panel is still smaller than
  // its margins.
  OnResize(FChartPanel, [this] {
    FChart->setGeometry(24, 0, std::max(0, FChartPanel->width() - 48), std::max(0, FChartPanel->height() - 12));
  });
  SetBodyPanel(FChartPanel, 240);

  AddCol(QStringLiteral("grupo"), QStringLiteral("Grupo"), 0, gkText);
  AddCol(QStringLiteral("qtd"), QStringLiteral("Vendas"), 100, gkInt);
  AddCol(QStringLiteral("total"), QStringLiteral("Total"), 130, gkMoney);
  AddCol(QStringLiteral("ticket"), QStringLiteral("Ticket médio"), 120, gkMoney);
  AddCol(QStringLiteral("pct"), QStringLiteral("Participação"), 160, gkProgress);
  // Called last because it needs both the panel and the chart. During construction the call
  // resolves to this class's version, not to one in a class derived from it.
  ApplyTheme();
}

// Guards the array access in BuildSql: an index of -1, as with nothing selected, becomes 0, and
// anything above 3 becomes 3.
int TRelVendasPage::GroupIndex() const { return std::clamp(FGrupo->ItemIndex(), 0, 3); }

// Wraps the chosen grouping in a common table expression and aggregates outside it, so each text
// in kGrupos has just its three columns to deliver. The share divides a group's sum by the window
// sum over the groups: sums of 300 and 100 give 75 and 25. A grand total of zero becomes null
// through nullif instead of raising a division error. The ordem column exists because day captions
// sort wrongly as text: "01/02/2025" would come before "15/01/2025", while "2025-01-15" comes
// first as it should.
void TRelVendasPage::BuildSql(QString& ASql) {
  const int g = GroupIndex();
  ASql = QStringLiteral("with s as (") + QString::fromUtf8(kGrupos[g]) +
         QStringLiteral(
             ") select grupo, min(ordem) as ordem, count(*) as qtd, sum(total) as total, avg(total) as ticket,"
             "       sum(total) * 100 / nullif(sum(sum(total)) over (), 0) as pct"
             "  from s group by grupo order by ") +
         (FGrupo->ItemIndex() == 0 ? QStringLiteral("min(ordem)")
                                   : QStringLiteral("sum(total) desc, grupo collate \"pt-BR-x-icu\""));
}


// One pass collects the chart's labels and values and the totals for the cards. The sum is kept as
// Money and turned into a double just for display, so adding many groups brings in no
// floating-point drift.
void TRelVendasPage::AfterLoad(TErpRows& ARows) {
  const int g = GroupIndex();
  const int cGrupo = ARows.FieldIndex(QStringLiteral("grupo"));
  const int cTotal = ARows.FieldIndex(QStringLiteral("total"));
  const int cQtd = ARows.FieldIndex(QStringLiteral("qtd"));
  QStringList labels;
  std::vector<double> values;
  Money total;
  int64_t qtd = 0;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    // Five characters cut "31/12/2025" down to "31/12" for the axis; the other groupings keep up
    // to 18 characters of the name.
    labels << ARows.Fields(cGrupo).AsString().left(g == 0 ? 5 : 18);
    const Money t = ARows.Fields(cTotal).AsMoney();
    values.push_back(t.ToDouble());
    total += t;
    qtd += ARows.Fields(cQtd).AsLargeInt();
  }
  FStatTotal->SetNumericValue(total.ToDouble());
  // Grouped by category the query returns one row per item line, so qtd counts lines and the
  // card's caption changes with it.
  FStatQtd->SetCardLabel(g == 3 ? QStringLiteral("Itens vendidos") : QStringLiteral("Vendas (cupons + pedidos)"));
  FStatQtd->SetNumericValue(double(qtd));
  // Divides the grand total by the grand count instead of averaging the groups' averages. Two
  // sales adding up to 100 and one of 200 give 300 / 3 = 100, where the mean of 50 and 200 would
  // be 125. With no rows the card shows zero instead of dividing by zero.
  FStatTicket->SetNumericValue(qtd > 0 ? total.ToDouble() / double(qtd) : 0.0);
  // Days form a sequence and are drawn as bars with the date under each; the other groupings are
  // shares of a whole, drawn as a donut whose slices need the legend to be told apart.
  FChart->SetChartType(g == 0 ? TUIChartType::ctBar : TUIChartType::ctDonut);
  FChart->SetShowLegend(g != 0);
  FChart->SetSeries(labels, {TUIChartSeries::Create(QStringLiteral("Vendas"), values, 0xFF059669)});
}

void TRelVendasPage::ApplyTheme() {
  TErpGridPage::ApplyTheme();
  // Until the constructor has created the panel there is nothing of this class to paint, and
  // FChart below would be null as well.
  if (!FChartPanel) return;
  if (TUIThemeEngine* e = TUIThemeEngine::Current()) {
    QPalette pal = FChartPanel->palette();
    pal.setColor(QPalette::Window, AlphaToColor(e->Tokens().Color.BG));
    FChartPanel->setPalette(pal);
  }
  // Stands outside the engine test, so the chart is refreshed even when no theme engine is current
  // and the panel keeps its old palette.
  FChart->Refresh();
}

// ---- ABC curve ----------------------------------------------------------------------

TCurvaAbcPage::TCurvaAbcPage(QWidget* AOwner)
    : TRelPeriodoPage(
          AOwner, QStringLiteral("Curva ABC de produtos"),
          QStringLiteral("A = 80% do faturamento, B = os 15% seguintes, C = o resto. Foque compra e exposição na classe A"),
          90, 220) {
  AddExportAction();
  // The order of these three cards matters: AfterLoad reaches them by position, 0 for A, 1 for B
  // and 2 for C.
  AddStat(QStringLiteral("Classe A"), TUISemanticTone::stSuccess, niBolt, TUINumberFormatKind::nfInteger);
  AddStat(QStringLiteral("Classe B"), TUISemanticTone::stWarning, niChart, TUINumberFormatKind::nfInteger);
  AddStat(QStringLiteral("Classe C"), TUISemanticTone::stNone, niArchive, TUINumberFormatKind::nfInteger);
  AddCol(QStringLiteral("classe"), QStringLiteral("Classe"), 70, gkBadge);
  AddCol(QStringLiteral("codigo"), QStringLiteral("Código"), 80, gkText);
  AddCol(QStringLiteral("descricao"), QStringLiteral("Produto"), 0, gkText);
  AddCol(QStringLiteral("qtd"), QStringLiteral("Qtd. vendida"), 110, gkQty);
  AddCol(QStringLiteral("total"), QStringLiteral("Faturamento"), 130, gkMoney);
  AddCol(QStringLiteral("pct"), QStringLiteral("% do total"), 100, gkDec);
  AddCol(QStringLiteral("acum"), QStringLiteral("% acumulado"), 150, gkProgress);
  // The values are the letters the query's case expression returns; a letter changed there has to
  // change here and in AfterLoad.
  AddBadge(QStringLiteral("classe"), QStringLiteral("A"), QStringLiteral("success"));
  AddBadge(QStringLiteral("classe"), QStringLiteral("B"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("classe"), QStringLiteral("C"), QStringLiteral("neutral"));
  ApplyTheme();
}

// Lines of both sources are merged, summed per product and then accumulated from the largest total
// down. With totals of 70, 20, 8 and 2 the running totals before each product are 0, 70, 90 and
// 98, which gives A, A, B and C. The product id breaks ties between equal totals, so the classes
// don't shift from one load to the next, and the final sort uses the same order, which makes the
// accumulated column rise down the page.
void TCurvaAbcPage::BuildSql(QString& ASql) {
  // The class goes by the running total before the product: the product that
  // crosses 80 % is still A, and the first one always is.
  ASql = QStringLiteral(
      "with itens as ("
      "  select i.produto_id, i.quantidade, i.total"
      "    from venda_item i join venda v on v.id = i.venda_id"
      "   where not i.cancelado and v.status = 'finalizada'"
      "     and v.finalizada_em >= :de and v.finalizada_em < :ate"
      "  union all"
      "  select i.produto_id, i.quantidade, i.total"
      "    from pedido_venda_item i join pedido_venda p on p.id = i.pedido_id"
      "   where p.status = 'faturado' and p.data >= :de2 and p.data < :ate2),"
      " por as (select produto_id, sum(quantidade) as qtd, sum(total) as total from itens group by produto_id),"
      " acum as (select produto_id, qtd, total,"
      "                 sum(total) over (order by total desc, produto_id"
      "                                  rows between unbounded preceding and current row) as acum_v,"
      "                 sum(total) over () as geral"
      "            from por)"
      "select p.id, p.codigo, p.descricao, a.qtd, a.total,"
      "       a.total * 100 / nullif(a.geral, 0) as pct,"
      "       a.acum_v * 100 / nullif(a.geral, 0) as acum,"
      "       case when a.acum_v - a.total < 0.80 * a.geral then 'A'"
      "            when a.acum_v - a.total < 0.95 * a.geral then 'B'"
      "            else 'C' end as classe"
      "  from acum a join produto p on p.id = a.produto_id"
      " order by a.total desc, p.id");
}


// Sorts each row's count and money into three slots by its letter, with whatever is neither A nor
// B counted as C. The query has one row per product, so the counts are products, not sales.
void TCurvaAbcPage::AfterLoad(TErpRows& ARows) {
  const int cClasse = ARows.FieldIndex(QStringLiteral("classe"));
  const int cTotal = ARows.FieldIndex(QStringLiteral("total"));
  int count[3] = {0, 0, 0};
  Money sum[3];
  Money geral;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    const QString c = ARows.Fields(cClasse).AsString();
    const int i = c == QLatin1String("A") ? 0 : c == QLatin1String("B") ? 1 : 2;
    const Money t = ARows.Fields(cTotal).AsMoney();
    ++count[i];
    sum[i] += t;
    geral += t;
  }
  // The second bound protects the access by position should the page hold fewer than three cards.
  for (int i = 0; i < 3 && i < int(Stats().size()); ++i) {
    TUIStat* s = Stats()[i];
    s->SetValueSuffix(count[i] == 1 ? QStringLiteral(" produto") : QStringLiteral(" produtos"));
    s->SetNumericValue(double(count[i]));
    if (geral > Money())
      s->SetSubText(QStringLiteral("%1% do faturamento · %2")
                        .arg(FormatDecimals(sum[i].ToDouble() * 100.0 / geral.ToDouble(), 1), FormatMoney(sum[i])));
  }
}

// ---- customer ranking ---------------------------------------------------------------

TRankingPage::TRankingPage(QWidget* AOwner)
    : TRelPeriodoPage(AOwner, QStringLiteral("Ranking de clientes"),
                      QStringLiteral("Quem mais compra: PDV com cliente identificado e pedidos faturados"), 90, 220) {
  AddExportAction();
  AddCol(QStringLiteral("posicao"), QStringLiteral("#"), 50, gkInt);
  AddCol(QStringLiteral("nome"), QStringLiteral("Cliente"), 0, gkText);
  AddCol(QStringLiteral("celular"), QStringLiteral("Contato"), 140, gkPhone);
  AddCol(QStringLiteral("compras"), QStringLiteral("Compras"), 90, gkInt);
  AddCol(QStringLiteral("total"), QStringLiteral("Total"), 130, gkMoney);
  AddCol(QStringLiteral("ticket"), QStringLiteral("Ticket médio"), 120, gkMoney);
  AddCol(QStringLiteral("ultima"), QStringLiteral("Última compra"), 140, gkDate);
  ApplyTheme();
}

// Casting finalizada_em to a date matches the type of the orders' column, so the union lines up
// and the last purchase comes out as one date. Grouping runs before the window function, which is
// why row_number can order by each customer's sum. The generic customer "Consumidor final" is left
// out before positions are given, so it leaves no gap, and the limit keeps the first 500
// positions.
void TRankingPage::BuildSql(QString& ASql) {
  // Equal totals still get distinct, consecutive positions (row_number, then by id).
  ASql = QStringLiteral(
      "with compras as ("
      "  select v.cliente_id, v.total, v.finalizada_em::date as data"
      "    from venda v"
      "   where v.status = 'finalizada' and v.cliente_id is not null"
      "     and v.finalizada_em >= :de and v.finalizada_em < :ate"
      "  union all"
      "  select p.cliente_id, p.total, p.data"
      "    from pedido_venda p"
      "   where p.status = 'faturado' and p.cliente_id is not null"
      "     and p.data >= :de2 and p.data < :ate2)"
      "select pe.id, row_number() over (order by sum(c.total) desc, pe.id) as posicao,"
      "       pe.nome, pe.celular, count(*) as compras, sum(c.total) as total, avg(c.total) as ticket,"
      "       max(c.data) as ultima"
      "  from compras c join pessoa pe on pe.id = c.cliente_id"
      " where pe.nome <> 'Consumidor final'"
      " group by pe.id, pe.nome, pe.celular"
      " order by posicao"
      " limit 500");
}


// ---- audit log -------------------------------------------------------------------------

TAuditoriaPage::TAuditoriaPage(QWidget* AOwner)
    : TRelPeriodoPage(AOwner, QStringLiteral("Auditoria"),
                      QStringLiteral("Ações sensíveis no ERP e no PDV: quem fez, quem autorizou, quando e quanto"), 7,
                      240) {
  AddExportAction();
  AddCol(QStringLiteral("data_hora"), QStringLiteral("Data"), 150, gkDateTime);
  AddCol(QStringLiteral("acao"), QStringLiteral("Ação"), 170, gkText);
  AddCol(QStringLiteral("usuario"), QStringLiteral("Usuário"), 140, gkText);
  AddCol(QStringLiteral("supervisor"), QStringLiteral("Autorizou"), 140, gkText);
  AddCol(QStringLiteral("estacao"), QStringLiteral("Estação"), 120, gkText);
  AddCol(QStringLiteral("detalhe"), QStringLiteral("Detalhe"), 0, gkText);
  AddCol(QStringLiteral("valor"), QStringLiteral("Valor"), 110, gkMoney);
  ApplyTheme();
}

// Left joins keep the entries that have no user or no supervisor, with an empty name in their
// place. The sale, when there is one, is appended to the detail, as in " · venda 812". The caption
// expression replaces the %1 marker, so no other percent sign followed by a digit may enter this
// text. Past 5000 entries the oldest of the period fall off, because the sort runs newest first.
void TAuditoriaPage::BuildSql(QString& ASql) {
  ASql = QStringLiteral(
      "select a.id, a.data_hora, %1 as acao, coalesce(u.nome, '') as usuario, coalesce(s.nome, '') as supervisor,"
      // A till's rows by its number: the computer name is whatever the till wrote.
      "       case when a.pdv is not null then 'PDV ' || a.pdv else a.estacao end as estacao,"
      "       coalesce(a.detalhe, '') ||"
      "         case when a.venda_id is not null then ' · venda ' || a.venda_id else '' end as detalhe,"
      "       a.valor"
      "  from auditoria a"
      "  left join usuario u on u.id = a.usuario_id"
      "  left join usuario s on s.id = a.supervisor_id"
      " where a.data_hora >= :de and a.data_hora < :ate"
      " order by a.data_hora desc, a.id desc"
      " limit 5000").arg(AuditActionCaptionSql(QStringLiteral("a.acao")));
}

// Replaces the base version because this query reads a single table and has two placeholders,
// where the base would hand over four values. The 7 repeats the day count given in the
// constructor; the two have to stay equal for an emptied "De" to mean the initial period.
QVariantList TAuditoriaPage::Params() {
  const QDate today = QDate::currentDate();
  const QDate de = InputDateOr(FDe, today.addDays(-7));
  const QDate ate = InputDateOr(FAte, today).addDays(1);
  return {de.startOfDay(), ate.startOfDay()};
}

// Each id is paired with a function that builds its page under a given owner. The explicit return
// type gives the four lambdas the common TErpPage pointer although each creates a different class.
void RegisterRelatoriosPages() {
  RegisterPage(QStringLiteral("auditoria"), [](QWidget* AOwner) -> TErpPage* { return new TAuditoriaPage(AOwner); });
  RegisterPage(QStringLiteral("relatorio-vendas"),
               [](QWidget* AOwner) -> TErpPage* { return new TRelVendasPage(AOwner); });
  RegisterPage(QStringLiteral("curva-abc"), [](QWidget* AOwner) -> TErpPage* { return new TCurvaAbcPage(AOwner); });
  RegisterPage(QStringLiteral("ranking-clientes"),
               [](QWidget* AOwner) -> TErpPage* { return new TRankingPage(AOwner); });
}
