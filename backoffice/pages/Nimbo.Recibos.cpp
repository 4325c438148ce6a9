/*
 * Lists the finished point-of-sale coupons of a date range, with their count, sum and average, and
 * opens a pane with the highlighted coupon's items, payments and fiscal note. Reload fills the
 * table and hands the row ids to the list-detail link, which calls LoadDetail for the highlighted
 * row or ClearDetail when there is none. Those two set the current sale and document ids that the
 * PDF and issue buttons work on. LayoutPage divides the page between header, list and pane, and
 * LayoutDetail arranges the pane from the bottom up. Issuing a note ends in a reload, so list and
 * pane read the new status from the database.
 */
#include "Nimbo.Recibos.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QUrl>
#include <cmath>

#include "DocumentNumbers.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Erp.Format.h"
#include "Erp.Shot.h"
#include "Erp.Theme.h"
#include "Money.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "UI.DataTable.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// The payment forms' column, as declared.
constexpr int FormasWidth = 110;

// "0.00" with the pt-BR decimal comma: the cell text of a money column.
QString MoneyCell(Money AValue) {
  // Half a cent goes away from zero: 12.345 becomes "12,35" and -12.345 becomes "-12,35".
  return AValue.Round(2, Money::Rounding::HalfAwayFromZero).ToString(2).replace(u'.', u',');
}

// Turns a status as stored, such as "autorizada", into the spelling the badges are registered
// under, "Autorizada". An empty text is returned as it came, since there is no first character to
// write to.
QString FirstUpper(QString AText) {
  if (!AText.isEmpty()) AText[0] = AText[0].toUpper();
  return AText;
}

}  // namespace

// Held in a replaceable function, so a caller can put another opener in its place. AbrirDanfce
// tests it before the call, so it may also be left empty.
std::function<void(const QString&)> TErpVendasPdvView::ShellOpen = [](const QString& APath) {
  // Nobody looks at an offscreen display; xdg-open would only start a viewer nobody sees.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(APath));
};

// Builds the widgets first and loads last: Reload needs the table, the count label and the link,
// and LayoutPage needs both panels and all header inputs. The link's callbacks may run during that
// first Reload, so everything LoadDetail and ClearDetail touch has to exist by then.
TErpVendasPdvView::TErpVendasPdvView(QWidget* AOwner) : TErpPage(AOwner) {
  FHeader = NewPanel(this, this, TUIAlign::alNone, 0);
  FHeader->setAutoFillBackground(true);
  FHeader->setGeometry(0, 0, width(), 96);
  FTitle = NewLabel(this, FHeader, QStringLiteral("Vendas do PDV"), 20, true);
  FTitle->setGeometry(24, 20, 400, 30);
  FCount = NewMutedLabel(this, FHeader, QString(), 13);
  FCount->SetAutoSize(false);
  FCount->setGeometry(24, 52, 600, 20);

  FAte = NewInput(this, FHeader, QStringLiteral("Até"), tmkDate);
  FAte->SetReserveHintSpace(false);
  // The starting range is today and the seven days before it, eight calendar days in all, because
  // Reload includes the whole of the end date.
  FAte->SetValue(FormatDateBr(QDate::currentDate()));
  FDe = NewInput(this, FHeader, QStringLiteral("De"), tmkDate);
  FDe->SetReserveHintSpace(false);
  FDe->SetValue(FormatDateBr(QDate::currentDate().addDays(-7)));
  FSearch = NewInput(this, FHeader, QStringLiteral("Buscar cupom, cliente ou CPF"));
  FSearch->SetReserveHintSpace(false);
  FSearch->SetPrefixIcon(NimboIconSvg(niSearch));
  // The dates go into the query, so leaving either input loads the list again, whether or not its
  // value changed.
  FDe->OnBlur = [this](TUIInput*) { GuardAction([this] { Reload(); }); };
  FAte->OnBlur = [this](TUIInput*) { GuardAction([this] { Reload(); }); };
  // The search only filters rows already loaded and runs no query, so the count and the average in
  // the header stay those of the whole period.
  FSearch->OnChange = [this](TUIInput* AInput) { FTable->SetFilterText(AInput->Value()); };

  // Shown once a coupon is chosen; until then the list has the whole width.
  FDetail = NewPanel(this, this, TUIAlign::alNone, 0);
  // Without this the panel would not paint the window colour that ApplyTheme puts in its palette.
  FDetail->setAutoFillBackground(true);
  FDetail->resize(360, 600);
  FDetail->hide();
  FDetTitle = NewLabel(this, FDetail, QStringLiteral("Selecione um cupom"), 15, true);
  FDetTitle->setGeometry(20, 20, 320, 24);
  FDetSub = NewMutedLabel(this, FDetail, QStringLiteral("Os itens e pagamentos aparecem aqui."), 12);
  FDetSub->setGeometry(20, 46, 320, 20);
  FDetNota = NewLabel(this, FDetail, QString(), 12, true);
  FDetNota->setGeometry(20, 68, 320, 20);

  FDetItems = new TUIDataTable(FDetail);
  FDetItems->setAccessibleName(QStringLiteral("Itens do cupom"));
  FDetItems->setGeometry(20, 98, 320, 300);
  FDetItems->SetDensity(TUITableDensity::tdCompact);
  FDetItems->SetAllowColumnMove(false);
  FDetItems->SetEmptyStateText(QStringLiteral("Selecione um cupom na lista"));
  FDetItems->AddColumn(QStringLiteral("descricao"), QStringLiteral("Item"), QStringLiteral("descricao"), 160, true,
                       TUIColumnAlign::caLeft);
  FDetItems->AddColumn(QStringLiteral("qtd"), QStringLiteral("Qtd."), QStringLiteral("qtd"), 48, false,
                       TUIColumnAlign::caRight);
  FDetItems->AddColumn(QStringLiteral("total"), QStringLiteral("Total"), QStringLiteral("total"), 88, false,
                       TUIColumnAlign::caRight);
  SetMoneyColumn(FDetItems, QStringLiteral("total"));
  StretchColumn(FDetItems, QStringLiteral("descricao"));

  FDetTotal = NewLabel(this, FDetail, QStringLiteral("Total"), 15, true);
  FDetTotal->hide();
  FDetTotalValue = NewLabel(this, FDetail, QString(), 15, true);
  // A fixed width lets the right alignment work: LayoutDetail stretches the label to the pane's
  // right margin.
  FDetTotalValue->SetAutoSize(false);
  FDetTotalValue->SetTextAlign(TUITextAlign::taRight);
  FDetTotalValue->hide();

  FBtnPdf = NewIconButton(this, FDetail, QStringLiteral("Abrir DANFCE"), TUIButtonVariant::bvOutline,
                          [this](TUIButton*) { AbrirDanfce(); }, 172, niDocument);
  FBtnPdf->hide();
  FBtnEmitir = NewIconButton(this, FDetail, QStringLiteral("Emitir NFC-e"), TUIButtonVariant::bvPrimary,
                             [this](TUIButton*) { EmitirNfce(); }, 172, niReceipt);
  FBtnEmitir->hide();

  FTable = new TUIDataTable(this);
  FTable->setAccessibleName(QStringLiteral("Vendas do PDV"));
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetShowStripes(true);
  FTable->SetSelectionMode(TUITableSelMode::tsmSingle);
  FTable->SetEmptyStateText(QStringLiteral("Nenhuma venda no período. Ajuste as datas acima."));
  const auto col = [this](const char* AId, const char* AHeader, int AWidth, TUIColumnAlign AAlign) {
    // One id serves as both column id and field name. Reload adds its rows by position, so the
    // order of these calls must match the order of the values there.
    FTable->AddColumn(QLatin1String(AId), QString::fromUtf8(AHeader), QLatin1String(AId), AWidth, true, AAlign);
  };
  // The CPF or CNPJ on the note in a column of its own, before the name: the
  // name gives way, the document is never cut.
  col("quando", "Quando", 100, TUIColumnAlign::caLeft);
  col("numero", "Cupom", 70, TUIColumnAlign::caRight);
  col("documento", "CPF/CNPJ", 150, TUIColumnAlign::caLeft);
  col("cliente", "Cliente", 160, TUIColumnAlign::caLeft);
  col("formas", "Pagamento", FormasWidth, TUIColumnAlign::caLeft);
  col("nota", "NFC-e", 95, TUIColumnAlign::caLeft);
  col("total", "Total", 100, TUIColumnAlign::caRight);
  KeepColumnWhole(FTable, QStringLiteral("numero"), QStringLiteral("000000"));
  FTable->SetColType(QStringLiteral("nota"), TUIColType::ctBadge);
  SetMoneyColumn(FTable, QStringLiteral("total"));
  const QString nota = QStringLiteral("nota");
  // The texts must equal what FirstUpper makes of the status in the query; "Pendente" also covers
  // a sale that has no fiscal document yet.
  RegisterBadge(FTable, nota, QStringLiteral("Autorizada"), tnSuccess);
  RegisterBadge(FTable, nota, QStringLiteral("Simulada"), tnPrimary);
  RegisterBadge(FTable, nota, QStringLiteral("Contingencia"), tnWarning);
  RegisterBadge(FTable, nota, QStringLiteral("Rejeitada"), tnError);
  RegisterBadge(FTable, nota, QStringLiteral("Pendente"), tnWarning);
  RegisterBadge(FTable, nota, QStringLiteral("Cancelada"), tnMuted);
  // The detail is the highlighted coupon's, through a refresh and a search alike.
  FLink = std::make_unique<TErpListDetail>(FTable, [this](int64_t AId) { LoadDetail(AId); },
                                           [this] { ClearDetail(); });
  // Starts with the wider CNPJ width; the Reload below narrows it if the list holds no CNPJ.
  FitDocumentColumn(true);
  // LayoutPage only sets the pane's outer geometry; this hook moves the contents along whenever
  // that changes its size.
  OnResize(FDetail, [this] { LayoutDetail(); });

  LayoutPage();
  ApplyTheme();
  Reload();
}

TErpVendasPdvView::~TErpVendasPdvView() {
  // Closing the window moves the focus out of a date input, whose blur would
  // reload a page that is already half destroyed.
  FDe->OnBlur = nullptr;
  FAte->OnBlur = nullptr;
  FSearch->OnChange = nullptr;
  // The link's callbacks capture this page, so it goes while the table and the pane's widgets
  // still exist.
  FLink.reset();
  ClearPayRows();
}

// Changes only the window colour in each panel's palette. The header takes the page's own colour
// and the pane a subtle one from the theme. With no current theme engine both keep what they had.
void TErpVendasPdvView::ApplyTheme() {
  TErpPage::ApplyTheme();
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  QPalette pal = FHeader->palette();
  pal.setColor(QPalette::Window, palette().color(QPalette::Window));
  FHeader->setPalette(pal);
  pal = FDetail->palette();
  pal.setColor(QPalette::Window, AlphaToColor(e->Tokens().Color.BGSubtle));
  FDetail->setPalette(pal);
}

void TErpVendasPdvView::Activated() { GuardAction([this] { Reload(); }); }

// Opens the first coupon so that the picture includes the detail pane; with an empty list the pane
// stays closed.
void TErpVendasPdvView::PrepareShot() {
  if (!FLink->Ids().isEmpty()) FLink->Choose(FLink->Ids().first());
}

void TErpVendasPdvView::resizeEvent(QResizeEvent* AEvent) {
  TErpPage::resizeEvent(AEvent);
  LayoutPage();
}

// Header on top, the detail pane (once a coupon is chosen) on the right below
// it, the list in what is left.
void TErpVendasPdvView::LayoutPage() {
  const int w = width(), h = height();
  const int ch = ControlHeight();
  // The title and the count on the left, the search and the dates on their
  // right; a page too narrow for both puts the search and dates on a row below.
  const auto textWidth = [](const TUILabel* ALabel) {
    // Rounded up, with 4 pixels to spare, so that a fractional text width doesn't cut the last
    // letter.
    return int(std::ceil(MeasureText(ALabel->Caption(), ALabel->LabelFont()))) + 4;
  };
  const int texts = 24 + std::max(textWidth(FTitle), textWidth(FCount)) + 24;
  // w - 164 - 148 - 288 is where the search would start on a single row. With texts at 248, a page
  // 848 wide still fits everything on one row, and at 847 the inputs move below.
  const bool below = w - 164 - 148 - 288 < texts;
  const int row = below ? 84 : 20;
  const int top = below ? row + ch + 16 : 96;
  FHeader->setGeometry(0, 0, w, top);
  FAte->setGeometry(w - 164, row, 140, ch);
  FDe->setGeometry(FAte->x() - 148, row, 140, ch);
  // On its own row the search runs from 24 to 8 pixels before the first date, the same gap that
  // the 280 width leaves on a single row.
  FSearch->setGeometry(below ? 24 : FDe->x() - 288, row, below ? FDe->x() - 32 : 280, ch);
  FTitle->resize(textWidth(FTitle), FTitle->height());
  FCount->resize(below ? w - 48 : FSearch->x() - 16 - 24, FCount->height());
  // Wide pages give the item names more room, short of pushing the list's
  // total out of view.
  const int dw = w >= 1100 ? 420 : 360;
  // Set even while the pane is hidden, so it already has its place when LoadDetail shows it.
  FDetail->setGeometry(w - dw, top, dw, std::max(0, h - top));
  const bool detail = FDetail->isVisibleTo(this);
  const int room = detail ? dw + 12 : 24;
  const int tw = std::max(0, w - room - 24);
  // A list too narrow for every column leaves the payment forms out (the
  // coupon's detail lists them) rather than scroll its totals out of view.
  int need = 40;  // the column chooser and the scroll bar
  // The customer column counts as 100 whatever its present width, because StretchColumn changes
  // that to fill the table. With the other columns at their declared widths the need is 655, so
  // the payment forms appear from a table width of 765. A page 1200 wide has 1152 with the pane
  // closed and shows them; with the pane open it has 744 and doesn't.
  for (const TUIColumnDef& c : FTable->Columns())
    if (c.ID != u"formas" && c.Visible) need += c.ID == u"cliente" ? 100 : c.Width;
  const bool formas = need + FormasWidth <= tw;
  for (TUIColumnDef& c : FTable->ColumnsForEdit())
    if (c.ID == u"formas") c.Visible = formas;
  FTable->setGeometry(24, top, tw, std::max(0, h - top - 24));
  // Has to follow both the new table width and the choice about the payment forms, since the
  // customer column takes up what they leave.
  StretchColumn(FTable, QStringLiteral("cliente"));
}

// The document column as wide as the widest kind listed, never narrower: a
// list of CPFs leaves a CNPJ's extra room to the names.
void TErpVendasPdvView::FitDocumentColumn(bool ACnpj) {
  // Measures a sample of the full punctuated form, so the width follows the table's text and not a
  // fixed number of pixels.
  const int need = WholeValueWidth(FTable, ACnpj ? QStringLiteral("00.000.000/0000-00") : QStringLiteral("000.000.000-00"));
  for (TUIColumnDef& c : FTable->ColumnsForEdit())
    if (c.ID == u"documento") c.MinWidth = c.Width = need;
  StretchColumn(FTable, QStringLiteral("cliente"));
}

// Reads the period again and refills the list, keeping rows and ids in step. It runs from the
// constructor, on activation, when a date input loses focus and after a note is issued. A date
// that can't be read falls back to the same default as at the start, without changing what the
// input shows.
void TErpVendasPdvView::Reload() {
  QDate de = DateOfInput(FDe);
  if (!de.isValid()) de = QDate::currentDate().addDays(-7);
  QDate ate = DateOfInput(FAte);
  if (!ate.isValid()) ate = QDate::currentDate();
  // The end is exclusive and one day past the end date, so a sale at 23:59 on that date is still
  // included. The left joins keep sales without operator, customer or document. Newest come first,
  // so beyond 5000 sales the oldest drop out, and the count, sum and average cover only the rows
  // read.
  auto ds = DbOpen(QStringLiteral(
                       "select v.id, v.finalizada_em, v.numero, v.pdv, coalesce(u.nome, '') as operador, "
                       "coalesce(p.nome, '') as cliente, coalesce(v.cpf_nota, '') as cpf, "
                       "coalesce((select string_agg(f.nome, ', ' order by f.nome collate \"pt-BR-x-icu\") from venda_pagamento vp "
                       "join forma_pagamento f on f.id = vp.forma_pagamento_id where vp.venda_id = v.id), '') as formas, "
                       "coalesce(d.status, 'pendente') as nota, v.total "
                       "from venda v "
                       "left join usuario u on u.id = v.operador_id "
                       "left join pessoa p on p.id = v.cliente_id "
                       "left join documento_fiscal d on d.id = v.documento_fiscal_id "
                       "where v.status = 'finalizada' and v.finalizada_em >= :de and v.finalizada_em < :ate "
                       "order by v.finalizada_em desc, v.id desc limit 5000"),
                   {de, ate.addDays(1)});
  QList<int64_t> ids;
  Money sum;
  bool cnpj = false;
  // Rows are added between BeginFill and EndFill, and ids gets one entry per row in the same
  // order; that is how a highlighted row leads back to its sale.
  FLink->BeginFill();
  for (; !ds->Eof(); ds->Next()) {
    const Money total = ds->FieldByName(QStringLiteral("total")).AsMoney();
    // A CPF has 11 digits and a CNPJ 14, so one longer number is enough to widen the column for
    // the whole list.
    cnpj = cnpj || OnlyDigits(ds->FieldByName(QStringLiteral("cpf")).AsString()).size() > 11;
    FTable->AddMemRow({ds->FieldByName(QStringLiteral("finalizada_em")).AsDateTime().toString(QStringLiteral("dd/MM HH:mm")),
                       ds->FieldByName(QStringLiteral("numero")).AsString(),
                       FormatCpfCnpj(ds->FieldByName(QStringLiteral("cpf")).AsString()),
                       ds->FieldByName(QStringLiteral("cliente")).AsString(),
                       ds->FieldByName(QStringLiteral("formas")).AsString(),
                       FirstUpper(ds->FieldByName(QStringLiteral("nota")).AsString()), MoneyCell(total)});
    ids.append(ds->FieldByName(QStringLiteral("id")).AsLargeInt());
    sum += total;
  }
  // Taken before the ids are moved away below; afterwards the list can't be counted on to hold
  // them.
  const int n = int(ids.size());
  FitDocumentColumn(cnpj);
  FLink->EndFill(std::move(ids));
  // An empty period has its own text, which also keeps the average from dividing by zero. Three
  // coupons adding up to 150 give an average of 50.
  if (n == 0)
    FCount->SetCaption(QStringLiteral("Nenhum cupom no período"));
  else
    FCount->SetCaption(QStringLiteral("%1  ·  %2  ·  ticket médio %3")
                           .arg(UICount(n, QStringLiteral("cupom"), QStringLiteral("cupons")))
                           .arg(FormatMoney(sum), FormatMoney(sum / Money::FromInt(n))));
  // The new caption may be wider or narrower than the last, and its width helps decide whether the
  // search and dates fit beside it.
  LayoutPage();
}

const QList<int64_t>& TErpVendasPdvView::RowIds() const { return FLink->Ids(); }

// Returns the pane to its state before a choice. With both ids at 0, AbrirDanfce and EmitirNfce do
// nothing. Hiding the pane comes before LayoutPage, which gives its width back to the list.
void TErpVendasPdvView::ClearDetail() {
  FVendaId = 0;
  FDocId = 0;
  ClearPayRows();
  FDetItems->BeginRowUpdate();
  FDetItems->ClearMemRows();
  FDetItems->EndRowUpdate();
  FDetTitle->SetCaption(QStringLiteral("Selecione um cupom"));
  FDetSub->SetCaption(QStringLiteral("Os itens e pagamentos aparecem aqui."));
  FDetNota->SetCaption(QString());
  FDetTotalValue->SetCaption(QString());
  for (QWidget* w : {static_cast<QWidget*>(FDetTotal), static_cast<QWidget*>(FDetTotalValue),
                     static_cast<QWidget*>(FBtnPdf), static_cast<QWidget*>(FBtnEmitir), FDetail})
    w->hide();
  LayoutPage();
}

// The labels are deleted and their pointers dropped together, so LayoutDetail and PayLine can't
// reach a deleted one. Calling it with no rows does no harm.
void TErpVendasPdvView::ClearPayRows() {
  for (TUILabel* l : FPayRows) delete l;
  FPayRows.clear();
  FPayCount = 0;
}

QString TErpVendasPdvView::PayLine(int AIndex, bool AValue) const {
  const int i = AIndex * 2 + (AValue ? 1 : 0);
  return i >= 0 && i < int(FPayRows.size()) ? FPayRows[size_t(i)]->Caption() : QString();
}

// Reads one sale with its note, payments and items, and fills the pane. The link calls it for the
// highlighted row, and EmitirNfce calls it directly when the refill left another row or none
// chosen.
void TErpVendasPdvView::LoadDetail(int64_t AVendaId) {
  FVendaId = AVendaId;
  auto v = DbOpen(QStringLiteral(
                      "select v.numero, v.pdv, v.finalizada_em, v.subtotal, v.desconto, v.total, v.troco, "
                      "coalesce(v.documento_fiscal_id, 0) as doc, coalesce(d.status, '') as status, "
                      "coalesce(d.numero, 0) as nnf, coalesce(d.chave, '') as chave, coalesce(u.nome, '') as operador "
                      "from venda v "
                      "left join documento_fiscal d on d.id = v.documento_fiscal_id "
                      "left join usuario u on u.id = v.operador_id "
                      "where v.id = :id"),
                  {IdParam(AVendaId)});
  if (v->Eof()) throw Exception(QStringLiteral("Cupom não encontrado."));
  const auto f = [&v](const char* AName) { return v->FieldByName(QLatin1String(AName)); };
  FDetTitle->SetCaption(QStringLiteral("Cupom %1").arg(f("numero").AsInteger()));
  FDetTotalValue->SetCaption(FormatMoney(f("total").AsMoney()));
  FDetSub->SetCaption(QStringLiteral("%1  ·  PDV %2  ·  %3")
                          .arg(f("finalizada_em").AsDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")))
                          .arg(f("pdv").AsInteger())
                          .arg(f("operador").AsString()));
  // 0 stands for a sale without a fiscal document; the note's caption and both buttons depend on
  // it.
  FDocId = f("doc").AsLargeInt();
  const QString status = f("status").AsString();
  FDetNota->SetCaption(FDocId <= 0 ? QStringLiteral("NFC-e pendente")
                                   : QStringLiteral("NFC-e %1  ·  %2").arg(f("nnf").AsInteger()).arg(status));

  // The lines are gathered as text before any label is replaced. A sale of 50 with a discount of
  // 5, paid with 50 in cash, gives four lines: subtotal, discount, payment and change of 5.
  // Discount and change are left out when they are zero.
  std::vector<std::pair<QString, QString>> lines;
  lines.emplace_back(QStringLiteral("Subtotal"), FormatMoney(f("subtotal").AsMoney()));
  const Money desconto = f("desconto").AsMoney();
  if (desconto > Money()) lines.emplace_back(QStringLiteral("Desconto"), QStringLiteral("\u2212 ") + FormatMoney(desconto));
  auto pays = DbOpen(QStringLiteral("select f.nome, vp.valor, vp.parcelas from venda_pagamento vp "
                                    "join forma_pagamento f on f.id = vp.forma_pagamento_id "
                                    "where vp.venda_id = :id order by vp.id"),
                     {IdParam(AVendaId)});
  for (; !pays->Eof(); pays->Next()) {
    QString nome = pays->FieldByName(QStringLiteral("nome")).AsString();
    const int parcelas = pays->FieldByName(QStringLiteral("parcelas")).AsInteger();
    // Three instalments add " (3x)" to the name; 0 or 1 leaves it plain.
    if (parcelas > 1) nome += QStringLiteral(" (%1x)").arg(parcelas);
    lines.emplace_back(nome, FormatMoney(pays->FieldByName(QStringLiteral("valor")).AsMoney()));
  }
  const Money troco = f("troco").AsMoney();
  if (troco > Money()) lines.emplace_back(QStringLiteral("Troco"), FormatMoney(troco));

  ClearPayRows();
  FPayCount = int(lines.size());
  for (const auto& [left, right] : lines) {
    TUILabel* l = NewMutedLabel(this, FDetail, left, 13);
    TUILabel* r = NewLabel(this, FDetail, right, 13, false);
    r->SetAutoSize(false);
    r->SetTextAlign(TUITextAlign::taRight);
    // A child created under a parent that is already visible stays hidden until it is shown.
    l->show();
    r->show();
    FPayRows.push_back(l);
    FPayRows.push_back(r);
  }

  auto items = DbOpen(QStringLiteral("select descricao, quantidade, total, cancelado from venda_item "
                                     "where venda_id = :id order by seq"),
                      {IdParam(AVendaId)});
  FDetItems->BeginRowUpdate();
  FDetItems->ClearMemRows();
  for (; !items->Eof(); items->Next()) {
    QString descricao = items->FieldByName(QStringLiteral("descricao")).AsString();
    // Cancelled items stay in the list, marked in front of their description.
    if (items->FieldByName(QStringLiteral("cancelado")).AsBoolean()) descricao.prepend(QStringLiteral("(cancelado) "));
    FDetItems->AddMemRow({descricao, FormatQty(items->FieldByName(QStringLiteral("quantidade")).AsMoney()),
                          MoneyCell(items->FieldByName(QStringLiteral("total")).AsMoney())});
  }
  FDetItems->EndRowUpdate();

  FBtnPdf->setVisible(FDocId > 0);
  // Both buttons can show together: a rejected or pending document already has an id and can still
  // be issued again.
  FBtnEmitir->setVisible(FDocId == 0 || status == u"rejeitada" || status == u"pendente");
  FDetTotal->show();
  FDetTotalValue->show();
  // Only a pane that was closed changes the list's width, so moving between coupons leaves the
  // page layout alone.
  if (!FDetail->isVisibleTo(this)) {
    FDetail->show();
    LayoutPage();
  }
  // Needed even when the pane keeps its size and no resize arrives, because the number of payment
  // lines and the visible buttons may differ from the last coupon's.
  LayoutDetail();
}

// Works upwards from the bottom edge: buttons, total, payment lines, and the items in the space
// left. In a pane 600 high with a button and four lines, b is 526, the total sits at 502, the
// lines at 414 to 474, and the items get 300 from their top at 98, ending 16 above the first line.
void TErpVendasPdvView::LayoutDetail() {
  const int w = FDetail->width(), h = FDetail->height();
  // isVisibleTo: the page itself may not be shown yet.
  const bool pdf = FBtnPdf->isVisibleTo(FDetail);
  const bool emitir = FBtnEmitir->isVisibleTo(FDetail);
  FBtnPdf->setGeometry(20, h - 58, 172, 38);
  // Takes the left place when there is no PDF button beside it.
  FBtnEmitir->setGeometry(pdf ? 200 : 20, h - 58, 172, 38);
  const int b = pdf || emitir ? h - 74 : h - 20;
  FDetTotal->setGeometry(20, b - 24, 120, 24);
  FDetTotalValue->setGeometry(140, b - 24, w - 160, 24);
  const int n = FPayCount;
  const int half = (w - 40) / 2;
  // LoadDetail sets the count before it creates the labels, so the size is checked too and a pair
  // not yet there is skipped.
  for (int k = 0; k < n && size_t(2 * k + 1) < FPayRows.size(); ++k) {
    const int y = b - (n - k) * 20 - 32;
    FPayRows[size_t(2 * k)]->setGeometry(20, y, half, 20);
    // The amount takes the odd pixel: 321 is split into 160 and 161.
    FPayRows[size_t(2 * k + 1)]->setGeometry(20 + half, y, (w - 40) - half, 20);
  }
  const int top = FDetItems->y();
  // The items keep at least 120 in height, however many payment lines there are.
  FDetItems->setGeometry(20, top, w - 40, std::max(120, b - n * 20 - top - 48));
}

// Generates the PDF of the current coupon's document and opens it. An empty path, a file that
// doesn't exist and an exception each end in an error toast, and nothing is opened.
void TErpVendasPdvView::AbrirDanfce() {
  if (FDocId == 0) return;
  try {
    const QString path = NewFiscal(SharedConnection())->GerarPdf(FDocId);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
      ToastError(QStringLiteral("PDF não gerado"));
      return;
    }
    // The screen test and the screenshot run open nothing with the desktop.
    if (!ScreenTestMode && !HasParam(QStringLiteral("--shot")) && ShellOpen) ShellOpen(path);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
}

// Issues the note for the current sale and then refreshes, also after a refusal or an exception,
// so the page shows the status as the database has it.
void TErpVendasPdvView::EmitirNfce() {
  if (FVendaId == 0) return;
  FBtnEmitir->SetLoading(true);
  try {
    const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFCe(FVendaId);
    if (r.Ok)
      ToastSuccess(QStringLiteral("NFC-e %1 %2").arg(r.Numero).arg(r.Status));
    else
      ToastError(r.Mensagem);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
  // Reached after success, refusal and a caught exception alike, so the button doesn't stay in its
  // loading state.
  FBtnEmitir->SetLoading(false);
  // The list's refill reads the chosen coupon's detail again, with its new note.
  const int64_t venda = FVendaId;
  // The id is copied because the refill's callbacks can change FVendaId during Reload.
  GuardAction([this, venda] {
    Reload();
    // If the refill highlighted this coupon, its detail has been read already. This covers the
    // case where the pane still holds the sale but the link has another row or none chosen.
    if (FVendaId == venda && FLink->Chosen() != venda) LoadDetail(venda);
  });
}

void RegisterRecibosPages() {
  // Registers a factory, so the page and its first query wait until the registry calls it with an
  // owner.
  RegisterPage(QStringLiteral("vendas-pdv"), [](QWidget* AOwner) -> TErpPage* { return new TErpVendasPdvView(AOwner); });
}
