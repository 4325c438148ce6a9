/*
 * Fills the shell's start page: four figure cards, a sales bar chart, a payments donut, a
 * best-seller table and a list of matters needing attention. The constructor builds the widgets
 * and ends in Refresh, which starts five independent loads; each one runs its SQL in the
 * background on a leased connection and then hands the rows to a closure that writes them into the
 * widgets. FGeneration marks the refresh a load belongs to and FLife tells whether the page still
 * exists, so late answers are dropped. FPending counts the loads still out, and FFailed keeps one
 * refresh to a single error message. Layout places everything by hand and runs again when the page
 * or a card's figure changes.
 */
#include "Nimbo.Dashboard.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QThread>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Fiscal.h"
#include "Erp.Session.h"
#include "Nimbo.Icons.h"
#include "UI.Card.h"
#include "UI.Chart.h"
#include "UI.DataTable.h"
#include "UI.Locale.h"
#include "UI.Panel.h"
#include "UI.Theme.h"

// Replaceable source of the time for the greeting, the weekday named in the trends and the age of
// the figures. The SQL does not use it: its periods follow the database's own current_date.
std::function<QDateTime()> TErpDashboard::Clock = [] { return QDateTime::currentDateTime(); };

namespace {

// Fixed part of one card. The texts are UTF-8 bytes, so they go through QString::fromUtf8 wherever
// they are used.
struct TCardDef {
  const char* Label;
  TNimboIcon Icon;
  TUISemanticTone Tone;
  TUINumberFormatKind Format;
  const char* Page;
};

// The order is a contract: entry i becomes FStats[i], and LoadCards writes its figures by those
// positions. The first label is only a starting value, since LoadCards sets it again with each
// reading.
const TCardDef kCards[4] = {
    {"Vendas hoje", niBanknotes, TUISemanticTone::stPrimary, TUINumberFormatKind::nfCurrency, "vendas-pdv"},
    {"Ticket médio", niReceipt, TUISemanticTone::stInfo, TUINumberFormatKind::nfCurrency, "relatorio-vendas"},
    {"A receber (7 dias)", niCredit, TUISemanticTone::stWarning, TUINumberFormatKind::nfCurrency, "contas-receber"},
    {"Estoque abaixo do mínimo", niWarning, TUISemanticTone::stError, TUINumberFormatKind::nfInteger,
     "sugestao-compra"},
};

// Products whose stock is at or under a set minimum (no variant grid).
const char* const kLowStock =
    "p.ativo and p.controla_estoque and not p.tem_grade and p.estoque_minimo > 0 and p.estoque <= p.estoque_minimo";

// Gives the text of a money cell: rounded to cents, decimal comma, no thousands separator added,
// so 0.5 becomes 0,50.
QString Cents(Money AValue) { return AValue.RoundCents().ToString(2).replace(QLatin1Char('.'), QLatin1Char(',')); }

// What a store still lacks to sell and to issue its notes: union members of the
// attention list, each self-contained, with the page that mends it. They come
// first, so that no number of overdue bills pushes them past the list's end.
struct TSetupAlert {
  // Must match, letter for letter, the tipo its select returns in SetupAlertsSql: it is the key
  // for both the page and the badge colour.
  const char* Tipo;
  // Page id handed to OpenPage when the row is double-clicked.
  const char* Page;
  bool Blocks;  // stops a sale or a note (else a warning)
};
// One entry per kind, not per select: two selects return "Série NFC-e" and share its entry. A new
// kind needs an entry here, or its rows get neither a badge colour nor a page to open.
const TSetupAlert kSetupAlerts[] = {{"Pagamento", "formas-pagamento", true},
                                    {"Regra fiscal", "regras-fiscais", true},
                                    {"Série NFC-e", "fiscal-config", true},
                                    {"Certificado", "fiscal-config", true},
                                    {"Empresa", "empresa", true},
                                    {"Sem NCM", "produtos", false}};

// Begins with "union all", so it can only follow another select, and each branch must return the
// eight columns of LoadAlerts in the same order. The -1 is ordem, which sorts these rows first. A
// product key is covered by a rule in force today for its exact NCM, CEST and NBS, for its NCM
// with the other two blank, or with all three blank. Two products with one NCM but different CEST,
// both uncovered, read as "2 produtos" and a single NCM. With nothing uncovered the sum is null,
// and "produtos > 0" drops the row.
QString SetupAlertsSql() {
  return QStringLiteral(
             " union all"
             " select 'Pagamento', 'Nenhuma forma de pagamento ativa: o PDV não tem como receber', '', null, '', -1, '', 0"
             "  where not exists (select 1 from forma_pagamento f where f.ativo)"
             // Products grouped by their key first: the rules are matched once per key.
             " union all"
             " select 'Regra fiscal', case when k.produtos = 1 then '1 produto' else k.produtos || ' produtos' end ||"
             "        ' sem regra fiscal vigente para o NCM: a nota não sai',"
             "        case when k.ncms = 1 then 'NCM ' || k.um else k.ncms || ' NCMs' end, null, '', -1, '', 0"
             "   from (select sum(g.n) as produtos, count(distinct g.ncm) as ncms, min(g.ncm) as um"
             "           from (select coalesce(p.ncm, '') as ncm, coalesce(p.cest, '') as cest, coalesce(p.nbs, '') as nbs,"
             "                        count(*) as n"
             "                   from produto p where p.ativo group by 1, 2, 3) g"
             "          where not exists (select 1 from regra_fiscal r"
             "                             where r.vigencia_inicio <= current_date"
             "                               and (r.vigencia_fim is null or r.vigencia_fim >= current_date)"
             "                               and ((r.ncm = g.ncm and r.cest = g.cest and r.nbs = g.nbs)"
             "                                 or (r.ncm = g.ncm and r.cest = '' and r.nbs = '')"
             "                                 or (r.ncm = '' and r.cest = '' and r.nbs = '')))) k"
             "  where k.produtos > 0"
             " union all"
             " select 'Série NFC-e', 'A empresa não tem série de NFC-e', '', null, '', -1, '', 0"
             "   from empresa e where e.id = (select min(id) from empresa) and coalesce(e.serie_nfce, 0) < 1"
             // A replicating till signs its own notes only in a series of its own.
             " union all"
             " select 'Série NFC-e', 'PDV ' || s.pdv || ' sem série própria de NFC-e: suas notas não saem',"
             "        'visto em ' || to_char(s.visto_em, 'DD/MM'), null, '', -1, '', 0"
             "   from sync_pdv s"
             "  where s.visto_em > now() - interval '30 days'"
             "    and not exists (select 1 from sync_serie x where x.modelo = '65' and x.pdv = s.pdv)"
             "    and exists (select 1 from empresa e where e.id = (select min(id) from empresa) and e.fiscal_modo = 'local')"
             " union all"
             " select 'Certificado', 'Sem certificado digital A1: fora da simulação as notas não saem', '', null, '', -1, '', 0"
             "   from empresa e where e.id = (select min(id) from empresa) and e.fiscal_modo = 'local'"
             "    and e.certificado_pfx is null"
             // What the notes' issuer block needs; the fiscal API holds its own copy.
             " union all"
             " select 'Empresa', 'Cadastro da empresa incompleto: as notas não saem',"
             "        'falta: ' || array_to_string(f.falta, ', '), null, '', -1, '', 0"
             "   from (select array_remove(array["
             "                  case when coalesce(btrim(e.cnpj), '') = '' then 'CNPJ' end,"
             "                  case when coalesce(btrim(e.ie), '') = '' then 'IE' end,"
             "                  case when coalesce(btrim(e.logradouro), '') = '' or coalesce(btrim(e.numero), '') = ''"
             "                         or coalesce(btrim(e.bairro), '') = '' then 'endereço' end,"
             "                  case when coalesce(e.cod_municipio, 0) <= 0 or coalesce(btrim(e.cidade), '') = ''"
             "                       then 'município' end,"
             "                  case when coalesce(btrim(e.uf), '') = '' then 'UF' end], null) as falta"
             "           from empresa e where e.id = (select min(id) from empresa) and e.fiscal_modo <> 'api') f"
             "  where cardinality(f.falta) > 0"
             " union all"
             " select 'Sem NCM', case when count(*) = 1 then '1 produto' else count(*) || ' produtos' end ||"
             "        ' sem NCM: a nota leva 00000000, que não é da tabela', '', null, '', -1, '', 0"
             "   from produto p where p.ativo and %1 having count(*) > 0")
      .arg(NcmAusenteSql(QStringLiteral("p")));
}

// Last resort of the page choice in ShowAlerts. A kind without an entry, such as "Envio recusado",
// gets an empty page, which the double-click handler ignores.
QString SetupAlertPage(const QString& ATipo) {
  for (const TSetupAlert& a : kSetupAlerts)
    if (ATipo == QString::fromUtf8(a.Tipo)) return QString::fromUtf8(a.Page);
  return {};
}

}  // namespace

const std::vector<TAlphaColor>& TErpDashboard::PaymentColours() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The values are ARGB with full opacity.
  static const std::vector<TAlphaColor> colours = {0xFF0EA5E9, 0xFF10B981, 0xFFF59E0B,
                                                   0xFF8B5CF6, 0xFFEF4444, 0xFF64748B};
  return colours;
}

// Morning runs to 11, afternoon from 12 to 17, evening from 18. Hour 9 with "Ana Souza" gives "Bom
// dia, Ana".
QString TErpDashboard::GreetingText(int AHour, const QString& AUserName) {
  const QString greeting = AHour <= 11   ? QStringLiteral("Bom dia")
                           : AHour >= 18 ? QStringLiteral("Boa noite")
                                         : QStringLiteral("Boa tarde");
  // Skipping empty parts makes a leading space harmless, and value(0) yields an empty string, not
  // an out-of-range access, when the name is blank.
  const QString first = AUserName.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
  return QStringLiteral("%1, %2").arg(greeting, first);
}

// Compares a value with the one of the same weekday a week before. 120 against 100 on day 5 gives
// +20% "vs. sexta passada" and an upward trend; 90 against 100 gives -10% and a downward one.
void TErpDashboard::TrendOf(double AValue, double AReference, int ADayOfWeek, QString& AText, TUIStatTrend& ATrend) {
  // Without a positive reference there is no ratio to compute, so the card shows no comparison at
  // all, not an endless percentage.
  if (AReference <= 0) {
    AText.clear();
    ATrend = TUIStatTrend::trNeutral;
    return;
  }
  // Short enough for the card's line: "vs. sexta passada", "vs. sábado passado".
  static const char16_t* const kDias[] = {u"segunda passada", u"terça passada", u"quarta passada", u"quinta passada",
                                          u"sexta passada",   u"sábado passado", u"domingo passado"};
  // Equal values count as up. Only the plus sign is added by hand; a fall brings its minus from
  // the number itself.
  const bool up = AValue >= AReference;
  AText = QStringLiteral("%1%2% vs. %3")
              .arg(up ? QStringLiteral("+") : QString(), FormatDecimals((AValue / AReference - 1) * 100, 1),
                   QString::fromUtf16(kDias[std::clamp(ADayOfWeek, 1, 7) - 1]));
  // The weekday follows Qt, 1 for Monday to 7 for Sunday, hence the minus 1 into the table; the
  // clamp keeps the 0 of an invalid date inside it.
  ATrend = up ? TUIStatTrend::trUp : TUIStatTrend::trDown;
}

// Order matters here: the widgets come first, then the theme and the layout that work on them, and
// Refresh last.
TErpDashboard::TErpDashboard(QWidget* AOwner) : TErpPage(AOwner) {
  FScroll = new TUIPanel(this);
  FScroll->SetScrollEnabled(true);
  ApplyAlign(FScroll, TUIAlign::alClient);
  // No layout manager looks after this widget: Layout sets its geometry and tells the scroll panel
  // its height.
  FBody = new QWidget(FScroll->ScrollContent());

  FGreeting = NewLabel(this, FBody, QString(), 24, true);
  FGreeting->SetAutoSize(false);
  FGreetingSub = NewMutedLabel(this, FBody, QString(), 13);
  FGreetingSub->SetAutoSize(false);

  for (int i = 0; i < 4; ++i) {
    auto* s = new TUIStat(FBody);
    s->SetCardLabel(QString::fromUtf8(kCards[i].Label));
    s->SetIconSvg(NimboIconSvg(kCards[i].Icon));
    s->SetTone(kCards[i].Tone);
    s->SetValueFormat(kCards[i].Format);
    s->setCursor(Qt::PointingHandCursor);
    // eventFilter reads this property to learn which page a click opens, so one filter serves the
    // four cards.
    s->setProperty("nimboPage", QString::fromUtf8(kCards[i].Page));
    s->installEventFilter(this);
    // A longer figure can push the cards from one row to two, which moves everything below them,
    // so a new value calls for a new layout.
    s->OnValueChange = [this](TUIStat*) { Layout(); };
    FStats[i] = s;
  }
  // This card counts products at or under their minimum stock, so a rise is bad news.
  FStats[3]->SetTrendUpIsBad(true);

  FChartSales = new TUIChart(FBody);
  FChartSales->SetBackend(TUIChartBackend::cbSkia);
  FChartSales->SetChartType(TUIChartType::ctBar);
  FChartSales->SetTitle(QStringLiteral("Vendas dos últimos 30 dias"));
  // The same sales as the "Vendas hoje" card: the tills' closed sales.
  FChartSales->SetSubtitle(QStringLiteral("Vendas do PDV, em R$"));
  FChartSales->SetShowLegend(false);
  FChartSales->SetAnimEnabled(true);
  SetMoneyChart(FChartSales);

  FChartPay = new TUIChart(FBody);
  FChartPay->SetBackend(TUIChartBackend::cbSkia);
  FChartPay->SetChartType(TUIChartType::ctDonut);
  FChartPay->SetTitle(QStringLiteral("Formas de pagamento"));
  FChartPay->SetSubtitle(QStringLiteral("Últimos 30 dias"));
  FChartPay->SetAnimEnabled(true);
  SetMoneyChart(FChartPay);
  // LoadPayChart gives its series the colour 0, unlike the sales chart, which names its own.
  FChartPay->SetColorPalette(PaymentColours());

  // Builds an outlined card with a title and a compact table, and returns the title and the table
  // through the reference parameters. The filter set on the card places both children whenever the
  // card is resized. It recognises the card by FTopCard or FAlertCard, which are assigned only
  // after this returns.
  auto card = [this](TUILabel*& ATitle, TUIDataTable*& ATable, const QString& ACaption) {
    auto* c = new TUICard(FBody);
    c->SetVariant(TUICardVariant::cvOutlined);
    ATitle = NewLabel(this, c, ACaption, 15, true);
    ATitle->SetAutoSize(false);
    ATable = new TUIDataTable(c);
    ATable->setAccessibleName(ACaption);
    ATable->SetDensity(TUITableDensity::tdCompact);
    ATable->SetShowStripes(false);
    c->installEventFilter(this);
    return c;
  };
  FTopCard = card(FTopTitle, FTopTable, QStringLiteral("Mais vendidos no mês"));
  FTopTable->AddColumn(QStringLiteral("produto"), QStringLiteral("Produto"), QStringLiteral("produto"), 280, true,
                       TUIColumnAlign::caLeft);
  FTopTable->AddColumn(QStringLiteral("qtd"), QStringLiteral("Qtd."), QStringLiteral("qtd"), 90, true,
                       TUIColumnAlign::caRight);
  FTopTable->AddColumn(QStringLiteral("total"), QStringLiteral("Total"), QStringLiteral("total"), 110, true,
                       TUIColumnAlign::caRight);
  FTopTable->AddColumn(QStringLiteral("part"), QStringLiteral("%"), QStringLiteral("part"), 130, true,
                       TUIColumnAlign::caLeft);
  SetMoneyColumn(FTopTable, QStringLiteral("total"));
  // The bar is full at 100, so the cell must hold a plain percentage, which LoadTopSellers
  // computes as a whole number.
  FTopTable->SetColType(QStringLiteral("part"), TUIColType::ctProgress, 100);
  StretchColumn(FTopTable, QStringLiteral("produto"));

  FAlertCard = card(FAlertTitle, FAlertTable, QStringLiteral("Atenção"));
  FAlertTable->AddColumn(QStringLiteral("tipo"), QStringLiteral("Tipo"), QStringLiteral("tipo"), 140, true,
                         TUIColumnAlign::caLeft);
  FAlertTable->AddColumn(QStringLiteral("descricao"), QStringLiteral("O quê"), QStringLiteral("descricao"), 260, true,
                         TUIColumnAlign::caLeft);
  FAlertTable->AddColumn(QStringLiteral("detalhe"), QStringLiteral("Detalhe"), QStringLiteral("detalhe"), 150, true,
                         TUIColumnAlign::caRight);
  FAlertTable->SetColType(QStringLiteral("tipo"), TUIColType::ctBadge);
  // The kinds' badges whole (the longest is "Compra a receber", its pill 12 wider)
  // and the details as wide as the longest; what they leave goes to the description.
  for (TUIColumnDef& c : FAlertTable->ColumnsForEdit()) {
    // Matched by column id, so the widths hold even if the columns are added in another order.
    if (c.ID == u"tipo") c.MinWidth = c.Width = WholeValueWidth(FAlertTable, QStringLiteral("Compra a receber")) + 12;
    if (c.ID == u"detalhe") c.Width = WholeValueWidth(FAlertTable, QStringLiteral("devolver até 00/00"));
  }
  StretchColumn(FAlertTable, QStringLiteral("descricao"));
  FAlertTable->setAccessibleName(QStringLiteral("Atenção"));
  FAlertTable->setToolTip(QStringLiteral("Enter ou duplo clique abre a tela relacionada"));
  // A row about one record (a consignment, a purchase order) opens that record.
  FAlertTable->SetOnRowDblClick([this](QObject*, int ARow) {
    // The row number indexes two lists that ShowAlerts fills in step with the table. An empty page
    // means the row has nothing to open.
    if (ARow < 0 || ARow >= FAlertPages.size() || FAlertPages[ARow].isEmpty()) return;
    // registro is 0 for rows that concern no single record; those open the page as a whole.
    if (FAlertRecords[ARow] > 0)
      OpenRecord(FAlertPages[ARow], FAlertRecords[ARow]);
    else
      OpenPage(FAlertPages[ARow]);
  });

  // Until the first reading arrives.
  FTopTable->SetEmptyStateText(QStringLiteral("Carregando…"));
  FAlertTable->SetEmptyStateText(QStringLiteral("Carregando…"));

  MapBadges();
  ApplyTheme();
  Layout();
  // Comes last because the closures it starts write into the widgets made above.
  Refresh();
}

// Background loads may outlive the page. Their closures hold their own reference to this token and
// test it before touching any member.
TErpDashboard::~TErpDashboard() { FLife->Kill(); }

void TErpDashboard::ApplyTheme() {
  TErpPage::ApplyTheme();
  // The guards let this run before the widgets exist.
  if (FBody) {
    QPalette pal = FBody->palette();
    // The body carries its own palette, so the page's background colour has to be copied into it
    // after each theme change.
    pal.setColor(QPalette::Window, palette().color(QPalette::Window));
    FBody->setPalette(pal);
  }
  if (FChartSales) {
    // The badge colours are read out of the theme's tokens when they are mapped, so a new theme
    // needs the mapping done again.
    MapBadges();
    FChartSales->Refresh();
    FChartPay->Refresh();
  }
}

// Ties each alert kind to a background and text colour of the current theme. The texts must equal
// the tipo values returned by the SQL, accents included.
void TErpDashboard::MapBadges() {
  if (!FAlertTable) return;
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  const TUIColorTokens& c = e->Tokens().Color;
  // Cleared first, because this runs on every theme change and would otherwise add the same kinds
  // again on top of the old colours.
  ClearBadgeMaps(FAlertTable);
  const QString col = QStringLiteral("tipo");
  FAlertTable->AddBadgeMap(col, QStringLiteral("Estoque baixo"), c.WarningSubtle, c.WarningSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Conta vencida"), c.ErrorSubtle, c.ErrorSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Vencendo"), c.ErrorSubtle, c.ErrorSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Compra a receber"), c.InfoSubtle, c.InfoSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Condicional"), c.PrimarySubtle, c.PrimarySubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Vale negativo"), c.ErrorSubtle, c.ErrorSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Envio recusado"), c.ErrorSubtle, c.ErrorSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Não recebido"), c.ErrorSubtle, c.ErrorSubtleFG);
  FAlertTable->AddBadgeMap(col, QStringLiteral("Restauração"), c.InfoSubtle, c.InfoSubtleFG);
  // The setup kinds take their colours from Blocks: red tones for what stops a sale or a note, the
  // warning tone for "Sem NCM".
  for (const TSetupAlert& a : kSetupAlerts)
    FAlertTable->AddBadgeMap(col, QString::fromUtf8(a.Tipo), a.Blocks ? c.ErrorSubtle : c.WarningSubtle,
                             a.Blocks ? c.ErrorSubtleFG : c.WarningSubtleFG);
}

void TErpDashboard::resizeEvent(QResizeEvent* AEvent) {
  TErpPage::resizeEvent(AEvent);
  Layout();
}

// Does two unrelated jobs: it turns a left click on a card into opening its page, and it places
// the title and table inside the two list cards.
bool TErpDashboard::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::MouseButtonRelease) {
    auto* m = static_cast<QMouseEvent*>(AEvent);
    auto* w = qobject_cast<QWidget*>(AWatched);
    const QString page = AWatched->property("nimboPage").toString();
    // Acts on the release and only while the pointer is still over the card, so dragging off it
    // before letting go cancels the click.
    if (w && !page.isEmpty() && m->button() == Qt::LeftButton && w->rect().contains(m->position().toPoint()))
      OpenPage(page);
  } else if (AEvent->type() == QEvent::Resize && (AWatched == FTopCard || AWatched == FAlertCard)) {
    auto* c = static_cast<QWidget*>(AWatched);
    TUILabel* title = AWatched == FTopCard ? FTopTitle : FAlertTitle;
    TUIDataTable* table = AWatched == FTopCard ? FTopTable : FAlertTable;
    title->setGeometry(16, 14, c->width() - 32, 22);
    // The table starts below the title and leaves 8 pixels at the sides and bottom: in a card 470
    // high it gets 418, ending at 462.
    table->setGeometry(8, 44, c->width() - 16, c->height() - 52);
  }
  // Neither job consumes the event, so the widgets still receive it unless the base class decides
  // otherwise.
  return TErpPage::eventFilter(AWatched, AEvent);
}

// Computes positions from top to bottom, each block starting where the one above ends plus a gap
// of 16. If the cards take 134, the charts start at 92 + 134 + 16 = 242; a page 700 high then
// gives them 700 - 242 - 16 - 190 = 252, within the limits of 220 and 340.
void TErpDashboard::Layout() {
  // A resize can reach the page before its body exists.
  if (!FBody) return;
  const int cw = FScroll->width();
  // Leaves 24 at each side. Under 648 the content stops shrinking at 600, which is also what 648 -
  // 48 gives, so the width does not jump at the limit.
  const int w = cw >= 648 ? cw - 48 : 600;
  FGreeting->setGeometry(0, 20, w, 34);
  FGreetingSub->setGeometry(0, 56, w, 20);
  // Tall enough for the comparison line to take two lines where a card is narrow;
  // figures too long for one row of cards take two.
  const int charts = 92 + LayoutStatCards(std::vector<TUIStat*>(std::begin(FStats), std::end(FStats)), QRect(0, 92, w, 134), 16) + 16;
  // Width shared by two blocks side by side, without the gap of 16 between them.
  const int w2 = w - 16;
  // The bars get 64% and the donut the rest: a width of 1216 leaves 1200, split into 768 and 432.
  // Taking the rest by subtraction keeps the right edge exact despite rounding.
  const int a = int(std::lround(w2 * 0.64));
  // A short window lowers the charts so that the attention list's first rows
  // still show without scrolling.
  const int ch = std::clamp(height() - charts - 16 - 190, 220, 340);
  FChartSales->setGeometry(0, charts, a, ch);
  FChartPay->setGeometry(a + 16, charts, w2 - a, ch);
  // Side by side where each has room for its columns, else one under the
  // other, what asks for attention first.
  const int lists = charts + ch + 16;
  // The lists stack below a content width of 896: there w2 is 880 and each half is exactly 440,
  // while 895 gives 439.
  const bool stacked = w2 / 2 < 440;
  // Stacked, the attention list is on top and the best sellers start 486 lower, its height of 470
  // plus the gap; side by side, the attention list is on the right.
  FAlertCard->setGeometry(stacked ? 0 : w2 / 2 + 16, lists, stacked ? w : w2 - w2 / 2, 470);
  FTopCard->setGeometry(0, lists + (stacked ? 486 : 0), stacked ? w : w2 / 2, 470);
  // QRect::bottom() is the last row inside the rectangle, hence the 1; the 24 is the margin under
  // the lists. A list starting at 600 with height 470 ends at 1069 and gives 1094.
  const int h = std::max(FAlertCard->geometry().bottom(), FTopCard->geometry().bottom()) + 1 + 24;
  FBody->setGeometry(24, 0, w, h);
  FScroll->SetContentHeight(h);
}

// Age in seconds from which returning to the page reads the figures again. It is static, so a
// change applies to all dashboards.
int TErpDashboard::RefreshSeconds = 60;

void TErpDashboard::Activated() {
  // The greeting follows the clock; the figures are read again at most once a minute.
  FGreeting->SetCaption(GreetingText(Clock().time().hour(), TErpSession::User.Nome));
  const QDateTime now = Clock();
  // The age counts from the start of the last refresh, not from the arrival of its data. It is -1
  // when there was none, and also negative if the clock was set back; both cases lead to a new
  // reading. At the default of 60, an age of 59 keeps the figures and 60 reloads them.
  const qint64 age = FRefreshedAt.isValid() ? FRefreshedAt.secsTo(now) : -1;
  if (age < 0 || age >= RefreshSeconds) Refresh();
}

bool TErpDashboard::HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) {
  // Plain F5 only. The keypad flag is ignored because it does not change the meaning of the key,
  // while Ctrl+F5 and the like go to the base class.
  if (AKey != Qt::Key_F5 || (AShift & ~Qt::KeypadModifier)) return TErpPage::HandleShortcut(AKey, AShift);
  // Asked for by the user, so the age of the figures is not considered.
  Refresh();
  return true;
}

// Starts a new generation of loads without waiting for the previous one, and returns before any
// figure has arrived.
void TErpDashboard::Refresh() {
  FRefreshedAt = Clock();
  FGreeting->SetCaption(GreetingText(FRefreshedAt.time().hour(), TErpSession::User.Nome));
  FGreetingSub->SetCaption(QStringLiteral("Aqui está o resumo de hoje em ") + TErpSession::Empresa.DisplayName() +
                           QLatin1Char('.'));
  // Must come before the loads, which copy the number. Answers of the earlier generation then no
  // longer match and leave without lowering FPending, which is why the counter can simply restart
  // at 0.
  ++FGeneration;
  FPending = 0;
  // Lets this refresh report an error of its own, even if the last one already did.
  FFailed = false;
  LoadCards();
  LoadSalesChart();
  LoadPayChart();
  LoadTopSellers();
  LoadAlerts();
}

// Runs AFetch in the background and AShow once it has succeeded. AFetch must keep away from
// widgets and members and pass its results through shared storage; AShow is the part that may use
// them.
void TErpDashboard::Load(std::function<void(PgConnection&)> AFetch, std::function<void()> AShow) {
  // Copied into the closures, since FLife itself disappears together with the page.
  const IUILoaderLifePtr life = FLife;
  const int generation = FGeneration;
  // Counted before the work starts, so WaitLoaded cannot see 0 while a load is being launched.
  ++FPending;
  UIRunInBackground(
      [fetch = std::move(AFetch)] {
        // The lease is local to this closure, so the connection is held only for the fetch and not
        // while the results are shown.
        TErpDbLease conn;
        fetch(*conn);
      },
      [this, life, generation, show = std::move(AShow)] {
        // The life test has to come first: FGeneration is a member and may be read only while the
        // page exists.
        if (!life->Alive() || generation != FGeneration) return;
        // Lowered before show runs, so an exception there still leaves the count right.
        --FPending;
        try {
          show();
        } catch (const std::exception& e) {
          // An error while showing, such as a missing column, takes the same path as a failed
          // query.
          LoadFailed(UserErrorText(e));
        }
      },
      [this, life, generation](const QString& AMessage) {
        // The same test as on success: a failure of an overtaken refresh is not reported.
        if (!life->Alive() || generation != FGeneration) return;
        --FPending;
        LoadFailed(AMessage);
      });
}

// The common case of Load, with one query and one result set.
void TErpDashboard::LoadQuery(QString ASql, std::function<void(PgDataSet&)> AShow) {
  // The two closures need a common place for the rows. The outer shared_ptr can be copied along
  // with a std::function, which a unique_ptr alone cannot.
  auto rows = std::make_shared<std::unique_ptr<PgDataSet>>();
  Load([rows, sql = std::move(ASql)](PgConnection& AConn) { *rows = AConn.Open(sql); },
       [rows, show = std::move(AShow)] { show(**rows); });
}

void TErpDashboard::LoadFailed(const QString& AMessage) {
  // One refresh tells its error once, whichever parts it stopped.
  if (FFailed) return;
  // With the database out of reach all five loads may fail, yet the user sees one message. The
  // next Refresh clears the flag.
  FFailed = true;
  ToastError(AMessage);
}

// Runs the event loop until each load of the current refresh has reported back or the time is up.
// True means that none is outstanding, not that all succeeded, because failed loads lower the
// count as well.
bool TErpDashboard::WaitLoaded(int ATimeoutMs) {
  QDeadlineTimer deadline(ATimeoutMs);
  while (FPending > 0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is queued, so the short sleep keeps the wait from
    // using a whole processor core.
    if (FPending > 0) QThread::msleep(1);
  }
  return FPending == 0;
}

// The figures below read only the days they show, through the index on
// (status, finalizada_em): ranges on the stored time, whose bounds are local
// midnights (a date compared with a timestamptz is its midnight in the
// session's time zone), never a cast of each row's time.

void TErpDashboard::LoadCards() {
  // Carries the results from the background closure to the one that shows them.
  struct TCards {
    // Ultimo stays null when today already has sales; the show step takes that as its sign of
    // which day the cards describe.
    std::shared_ptr<PgDataSet> Dia, Ultimo, Titulos;
    int64_t Baixo = 0;
  };
  auto r = std::make_shared<TCards>();
  Load(
      [r](PgConnection& AConn) {
        // One row with two periods: today, and the same weekday last week up to the present time
        // of day. On the 15th at 14:30 the reference is what was sold on the 8th until 14:30, so a
        // half-finished day is not measured against a whole one.
        r->Dia = AConn.Open(QStringLiteral(
            "select coalesce(sum(total) filter (where finalizada_em >= current_date), 0) as dia_total,"
            "       count(*) filter (where finalizada_em >= current_date) as dia_qtd,"
            "       coalesce(sum(total) filter (where finalizada_em < current_date - 6"
            "                                     and finalizada_em::time <= localtime), 0) as ref_total,"
            "       count(*) filter (where finalizada_em < current_date - 6"
            "                          and finalizada_em::time <= localtime) as ref_qtd"
            "  from venda where status = 'finalizada'"
            "   and ((finalizada_em >= current_date and finalizada_em < current_date + 1)"
            "     or (finalizada_em >= current_date - 7 and finalizada_em < current_date - 6))"));
        if (r->Dia->FieldByName(QStringLiteral("dia_qtd")).AsLargeInt() == 0)
          // The last day with sales: its date is the date of the last sale.
          r->Ultimo = AConn.Open(QStringLiteral(
              "select coalesce(sum(v.total), 0) as total, count(v.id) as qtd"
              "  from (select (max(finalizada_em))::date as d from venda where status = 'finalizada') u"
              "  join venda v on v.status = 'finalizada' and v.finalizada_em >= u.d and v.finalizada_em < u.d + 1"));
        // Open balances due from today to seven days ahead, both ends included. Overdue ones stay
        // out; the attention list has them.
        r->Titulos = AConn.Open(QStringLiteral(
            "select coalesce(sum(valor - valor_pago) filter (where tipo = 'R'), 0) as receber,"
            "       coalesce(sum(valor - valor_pago) filter (where tipo = 'P'), 0) as pagar"
            "  from titulo where status = 'aberto' and vencimento between current_date and current_date + 7"));
        // Uses the condition that also picks the "Estoque baixo" rows in LoadAlerts, so the card
        // and the list mean the same products.
        r->Baixo = VariantToInt64(
            AConn.Scalar(QStringLiteral("select count(*) from produto p where ") + QLatin1String(kLowStock)), 0);
      },
      [this, r] {
        PgDataSet* q = r->Dia.get();
        Money total = q->FieldByName(QStringLiteral("dia_total")).AsMoney();
        int64_t count = q->FieldByName(QStringLiteral("dia_qtd")).AsLargeInt();
        Money refTotal = q->FieldByName(QStringLiteral("ref_total")).AsMoney();
        int64_t refCount = q->FieldByName(QStringLiteral("ref_qtd")).AsLargeInt();
        // No sale today: the cards show the last day that had any. If there was never a sale, the
        // join finds nothing and the aggregates still return one row with zeros.
        if (r->Ultimo) {
          PgDataSet* last = r->Ultimo.get();
          total = last->FieldByName(QStringLiteral("total")).AsMoney();
          count = last->FieldByName(QStringLiteral("qtd")).AsLargeInt();
          // The reference belongs to today's weekday and hour and says nothing about an earlier
          // day. At zero, TrendOf leaves the comparison blank and the ticket's branch below does
          // the same.
          refTotal = Money();
          refCount = 0;
          FStats[0]->SetCardLabel(QStringLiteral("Vendas (último dia)"));
        } else {
          // Put back explicitly, because an earlier refresh may have left "Vendas (último dia)"
          // there.
          FStats[0]->SetCardLabel(QStringLiteral("Vendas hoje"));
        }

        QString text;
        TUIStatTrend trend;
        FStats[0]->SetNumericValue(total.ToDouble());
        const int dia = Clock().date().dayOfWeek();
        TrendOf(total.ToDouble(), refTotal.ToDouble(), dia, text, trend);
        FStats[0]->SetTrendText(text);
        FStats[0]->SetTrend(trend);

        // Average per sale, zero when there are none, which also avoids a division by zero. A
        // total of 100 over 3 sales shows as 33.33.
        const Money ticket = count > 0 ? total / Money::FromInt(count) : Money();
        // Only the displayed figure is rounded to cents; the trend below works on the unrounded
        // average.
        FStats[1]->SetNumericValue(ticket.RoundCents().ToDouble());
        // The average of the reference day exists only if that day had sales.
        if (refCount > 0) {
          TrendOf(ticket.ToDouble(), (refTotal / Money::FromInt(refCount)).ToDouble(), dia, text, trend);
        } else {
          text.clear();
          trend = TUIStatTrend::trNeutral;
        }
        FStats[1]->SetTrendText(text);
        FStats[1]->SetTrend(trend);
        FStats[1]->SetSubText(UICount(count, QStringLiteral("cupom"), QStringLiteral("cupons")));

        PgDataSet* t = r->Titulos.get();
        FStats[2]->SetNumericValue(t->FieldByName(QStringLiteral("receber")).AsMoney().ToDouble());
        FStats[2]->SetSubText(FormatMoney(t->FieldByName(QStringLiteral("pagar")).AsMoney()) +
                              QStringLiteral(" a pagar no mesmo período"));

        const int64_t low = r->Baixo;
        FStats[3]->SetNumericValue(double(low));
        FStats[3]->SetSubText(low == 0 ? QStringLiteral("Tudo em ordem") : QStringLiteral("Veja a sugestão de compra"));
      });
}

// Reads the columns by position: the first is the label, the second the amount. The queries of
// both charts must keep that order.
void TErpDashboard::ShowSeries(TUIChart* AChart, PgDataSet& ARows, const QString& AName, TAlphaColor AColour) {
  // Rows of (category, total).
  QStringList labels;
  std::vector<double> values;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    labels << ARows.Fields(0).AsString();
    values.push_back(ARows.Fields(1).AsMoney().RoundCents().ToDouble());
  }
  // Both lists grow once per row, so label i always belongs to value i.
  AChart->SetSeries(labels, {TUIChartSeries::Create(AName, values, AColour)});
}

// generate_series supplies the 30 days, from 29 days ago (i = 0) to today (i = 29), and the left
// join attaches the sales. A day without sales thus remains as a bar of zero instead of vanishing
// from the axis.
void TErpDashboard::LoadSalesChart() {
  LoadQuery(QStringLiteral(
      "select to_char(g.d, 'DD/MM') as dia, coalesce(s.total, 0) as total"
      "  from (select current_date - 29 + i as d from generate_series(0, 29) i) g"
      "  left join (select finalizada_em::date as d, sum(total) as total from venda"
      "              where status = 'finalizada' and finalizada_em >= current_date - 29"
      "                and finalizada_em < current_date + 1"
      "              group by 1) s on s.d = g.d"
      " order by g.d"),
      [this](PgDataSet& ARows) { ShowSeries(FChartSales, ARows, QStringLiteral("Vendas"), 0xFF059669); });
}

// row_number puts a sale's cash payments first, the latest of them as number 1, and only that row
// loses the change. A sale of 80 paid with 30 by card and 60 in cash has 10 of change: cash counts
// 50, card 30, together 80.
void TErpDashboard::LoadPayChart() {
  // The period's sales by their index, then their payments by theirs
  // (a join would read every payment of the years instead). A cash
  // payment holds what was handed over: the change comes off the sale's
  // last cash payment, so the slices add up to the sales.
  LoadQuery(QStringLiteral(
      "with v as (select id, troco from venda"
      "            where status = 'finalizada' and finalizada_em >= current_date - 30),"
      " p as (select p.venda_id, p.valor, f.nome,"
      "              row_number() over (partition by p.venda_id"
      "                                 order by (f.tipo = 'dinheiro') desc, p.id desc) as n"
      "         from venda_pagamento p"
      "         join forma_pagamento f on f.id = p.forma_pagamento_id"
      "        where p.venda_id = any(array(select id from v)))"
      "select p.nome, sum(p.valor - case when p.n = 1 then v.troco else 0 end) as total"
      "  from p join v on v.id = p.venda_id"
      " group by p.nome order by 2 desc, p.nome collate \"pt-BR-x-icu\""),
      [this](PgDataSet& ARows) { ShowSeries(FChartPay, ARows, QStringLiteral("Pagamentos"), 0); });
}

// The window sum geral is computed before the limit, so each share is of all items sold in the
// period, not of the ten listed. Items are grouped by the description stored on the sale, not by
// product.
void TErpDashboard::LoadTopSellers() {
  LoadQuery(QStringLiteral(
      "with g as (select i.descricao, sum(i.quantidade) as qtd, sum(i.total) as total"
      "             from venda_item i"
      "            where i.venda_id = any(array(select v.id from venda v"
      "                                          where v.status = 'finalizada'"
      "                                            and v.finalizada_em >= date_trunc('month', current_date) - interval '30 days'))"
      "              and not i.cancelado"
      "            group by i.descricao)"
      "select descricao, qtd, total, sum(total) over () as geral from g order by total desc, descricao collate \"pt-BR-x-icu\" limit 10"),
      [this](PgDataSet& ARows) {
        FTopTable->BeginRowUpdate();
        FTopTable->ClearMemRows();
        for (ARows.First(); !ARows.Eof(); ARows.Next()) {
          const Money total = ARows.FieldByName(QStringLiteral("total")).AsMoney();
          const Money geral = ARows.FieldByName(QStringLiteral("geral")).AsMoney();
          // With 250 out of 1000 the cell gets "25". A total of zero would divide by zero, so it
          // gives "0".
          const QString part = geral > Money() ? (total * Money::FromInt(100) / geral).Round(0).ToString(0)
                                               : QStringLiteral("0");
          // The values follow the order in which the constructor added the columns.
          FTopTable->AddMemRow({ARows.FieldByName(QStringLiteral("descricao")).AsString(),
                                FormatQty(ARows.FieldByName(QStringLiteral("qtd")).AsMoney()), Cents(total), part});
        }
        FTopTable->EndRowUpdate();
        // From here on an empty table no longer means that it is still loading.
        FTopTable->SetEmptyStateText(QString());
      });
}

// Builds one union of all alert kinds. The first select names the columns, and the others must
// match it in number, order and type. ordem ranks the kinds: -1 for missing setup, 0 for overdue
// bills, negative vouchers and the tills' messages, 1 for low stock and expiring lots, 2 for
// purchase orders and consignments.
void TErpDashboard::LoadAlerts() {
  QString sql = QStringLiteral(
      "select * from ("
      " select 'Estoque baixo' as tipo, p.descricao, 'saldo ' as detalhe, p.estoque as valor, 'q' as fmt,"
      "        1 as ordem, '' as titulo_tipo, 0::bigint as registro"
      "   from produto p where %1"
      " union all"
      " select 'Conta vencida', t.descricao || coalesce(' — ' || pe.nome, ''), '', t.valor - t.valor_pago, 'm',"
      "        0, t.tipo, 0"
      "   from titulo t left join pessoa pe on pe.id = t.pessoa_id"
      "  where t.status = 'aberto' and t.vencimento < current_date"
      " union all"
      " select 'Compra a receber', 'Pedido ' || c.numero || ' — ' || coalesce(nullif(f.fantasia, ''), f.nome),"
      "        'previsto ' || coalesce(to_char(c.previsao, 'DD/MM'), ''), null, '', 2, '', c.id"
      "   from pedido_compra c join pessoa f on f.id = c.fornecedor_id where c.status = 'aberto'"
      // Spent twice by tills that were offline: the store took both uses.
      " union all"
      " select 'Vale negativo', 'Vale ' || v.codigo || coalesce(' — ' || pe.nome, '') ||"
      "        ': usado além do saldo em caixas sem conexão', 'saldo ', v.saldo, 'm', 0, '', 0"
      "   from vale_troca v left join pessoa pe on pe.id = v.cliente_id where v.revisar and v.saldo < 0"
      // Rows a till keeps sending because the store's database refuses them,
      // and rows of the store a till's database refuses (a value that is not a
      // number, written before the store's refused them), which it goes without.
      " union all"
      " select case r.sentido when 'down' then 'Não recebido' else 'Envio recusado' end,"
      "        'PDV ' || r.pdv || ' · ' || r.tabela || ' ' || r.chave || ': ' || r.motivo,"
      "        'desde ' || to_char(r.desde, 'DD/MM HH24:MI'), null, '', 0, '', 0"
      "   from sync_recusa r"
      // A till found the store's database brought back from a backup and sent
      // what it had lost again; told for a week.
      " union all"
      " select 'Restauração', 'PDV ' || s.pdv || ' reenviou ' ||"
      "        case s.reenviadas when 0 then 'o que faltava' when 1 then '1 venda' else s.reenviadas || ' vendas' end ||"
      "        ' ao servidor restaurado e está em dia', 'em ' || to_char(s.restaurado_em, 'DD/MM HH24:MI'), null, '', 0, '', 0"
      "   from sync_pdv s where s.restaurado_em > now() - interval '7 days'"
      // The store's database came back from a backup that let anyone make
      // temporary tables, and the tills' rules went back on; told once, for a week.
      " union all"
      " select 'Restauração', 'O banco da loja voltou de um backup e as regras dos caixas foram aplicadas de novo',"
      "        'em ' || to_char(max(a.data_hora), 'DD/MM HH24:MI'), null, '', 0, '', 0"
      "   from auditoria a where a.acao = 'regras_pdv_reaplicadas' and a.data_hora > now() - interval '7 days'"
      "  having count(*) > 0")
                    .arg(QLatin1String(kLowStock));
  // Added after arg() has filled in the first part, so the substitution never scans this text.
  sql += SetupAlertsSql();
  // Lots and consignments are queried only if the company has the module. The lot branch has no
  // lower date limit, so lots already expired but still in stock are listed too.
  if (TErpSession::Empresa.HasModule(QStringLiteral("lote")))
    sql += QStringLiteral(
        " union all"
        " select 'Vencendo', p.descricao || ' · lote ' || l.lote, 'vence ' || to_char(l.validade, 'DD/MM'), null,"
        "        '', 1, '', 0"
        "   from lote l join produto p on p.id = l.produto_id"
        "  where l.quantidade > 0 and l.validade <= current_date + 7");
  if (TErpSession::Empresa.HasModule(QStringLiteral("condicional")))
    sql += QStringLiteral(
        " union all"
        " select 'Condicional', 'Nº ' || c.numero || ' — ' || pe.nome, 'devolver até ' || to_char(c.prazo, 'DD/MM'),"
        "        null, '', 2, '', c.id"
        "   from condicional c join pessoa pe on pe.id = c.cliente_id where c.status = 'aberta'");
  // Closes the subquery opened in the first line. The limit applies after sorting, so when there
  // are more than 50 rows the highest ordem values are cut first.
  sql += QStringLiteral(") x order by ordem, tipo, descricao collate \"pt-BR-x-icu\" limit 50");
  LoadQuery(sql, [this](PgDataSet& ARows) { ShowAlerts(ARows); });
}

// Fills the table and, row by row, the two lists that tell the double-click handler what to open.
void TErpDashboard::ShowAlerts(PgDataSet& ARows) {
  PgDataSet* q = &ARows;
  // Emptied together with the table, since their positions stand for its row numbers.
  FAlertPages.clear();
  FAlertRecords.clear();
  FAlertTable->BeginRowUpdate();
  FAlertTable->ClearMemRows();
  for (q->First(); !q->Eof(); q->Next()) {
    const QString tipo = q->FieldByName(QStringLiteral("tipo")).AsString();
    const QString fmt = q->FieldByName(QStringLiteral("fmt")).AsString();
    QString detalhe = q->FieldByName(QStringLiteral("detalhe")).AsString();
    // Amounts arrive as numbers and are formatted here, "m" as money and "q" as a quantity, behind
    // a prefix such as "saldo " whose trailing space separates the two. Rows with another fmt
    // already have their full detail from the SQL.
    if (fmt == QLatin1String("m"))
      detalhe += FormatMoney(q->FieldByName(QStringLiteral("valor")).AsMoney());
    else if (fmt == QLatin1String("q"))
      detalhe += FormatQty(q->FieldByName(QStringLiteral("valor")).AsMoney());
    FAlertTable->AddMemRow({tipo, q->FieldByName(QStringLiteral("descricao")).AsString(), detalhe});
    // Stays empty for kinds that no branch below knows.
    QString page;
    if (tipo == QLatin1String("Estoque baixo"))
      page = QStringLiteral("sugestao-compra");
    else if (tipo == QLatin1String("Conta vencida"))
      // A receivable belongs to the receivables page.
      page = q->FieldByName(QStringLiteral("titulo_tipo")).AsString() == QLatin1String("R")
                 ? QStringLiteral("contas-receber")
                 : QStringLiteral("contas-pagar");
    else if (tipo == QLatin1String("Vencendo"))
      page = QStringLiteral("lotes");
    else if (tipo == QLatin1String("Compra a receber"))
      page = QStringLiteral("pedidos-compra");
    else if (tipo == QLatin1String("Condicional"))
      page = QStringLiteral("condicionais");
    else if (tipo == QLatin1String("Vale negativo"))
      page = QStringLiteral("vales");
    else if (tipo == QStringLiteral("Restauração"))
      // A till's sales sent again, or the tills' rules put back (in the audit log).
      page = q->FieldByName(QStringLiteral("descricao")).AsString().startsWith(QLatin1String("PDV "))
                 ? QStringLiteral("vendas-pdv")
                 : QStringLiteral("auditoria");
    else
      page = SetupAlertPage(tipo);
    // Appended even when the page is empty; skipping a row would shift the target of all rows
    // after it.
    FAlertPages << page;
    // Only purchase orders and consignments return an id here; the other kinds return 0.
    FAlertRecords << q->FieldByName(QStringLiteral("registro")).AsLargeInt();
  }
  FAlertTable->EndRowUpdate();
  FAlertTable->SetEmptyStateText(QString());
  // Counts the rows listed, which the query limits to 50, so a longer backlog also reads 50.
  FAlertTitle->SetCaption(QStringLiteral("Atenção  (%1)").arg(FAlertPages.size()));
}
