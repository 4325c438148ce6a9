/*
 * Runs the sales order, quote and purchase order pages with one class, told apart by FKind and
 * FOrcamentos: a list and an editor fill the same area and take turns being shown. Reload fills
 * the list from SQL, and a double click loads that order into the editor's inputs and FItems,
 * which PedidoDoEditor gathers again into a TPedido for saving. Invoicing, receiving and turning a
 * quote into an order save first, then work on the stored record. FLoading keeps the change
 * handlers quiet while code fills inputs, and FDirty decides whether leaving asks. After FStatus
 * or FDocId changes, RefreshHeader has to run, since it sets which buttons and fields are
 * available.
 */
#include "Nimbo.Vendas.Pedidos.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QResizeEvent>

#include "DocumentNumbers.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Shot.h"
#include "Erp.Theme.h"
#include "Nimbo.Compras.Xml.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "UI.Badge.h"
#include "UI.Contrast.h"
#include "UI.DataTable.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"
#include "UI.Toast.h"

namespace {

// Works on its own copy of the text. The empty check comes first because AText[0] needs a
// character to exist. "autorizada" becomes "Autorizada", the exact text its badge is registered
// under in the list.
QString PedidoFirstUpper(QString AText) {
  if (!AText.isEmpty()) AText[0] = AText[0].toUpper();
  return AText;
}

// Gives the tone of the editor's badge. A cancelled order and any status not named here fall
// through to neutral. The list registers its own tones in the panel constructor, so a new status
// has to be added in both places.
TUIBadgeTone PedidoBadgeTone(const QString& AStatus) {
  if (AStatus == QLatin1String("orcamento")) return TUIBadgeTone::btInfo;
  if (AStatus == QLatin1String("aberto")) return TUIBadgeTone::btWarning;
  if (AStatus == QLatin1String("faturado") || AStatus == QLatin1String("recebido")) return TUIBadgeTone::btSuccess;
  return TUIBadgeTone::btNeutral;
}

// Qt fills a child widget with its Window colour when autoFillBackground is on, so setting the
// palette alone would leave the panel showing its parent.
void PedidoPaint(QWidget* AWidget, TAlphaColor AColor) {
  AWidget->setAutoFillBackground(true);
  QPalette pal = AWidget->palette();
  pal.setColor(QPalette::Window, AlphaToColor(AColor));
  AWidget->setPalette(pal);
}

// Reload and RefillItems add their cells by position, so the order of the PedidoCol calls on a
// table has to match the order of the values in those rows.
void PedidoCol(TUIDataTable* ATable, const char* AId, const QString& AHeader, int AWidth, TUIColumnAlign AAlign,
               bool ASortable = true) {
  ATable->AddColumn(QLatin1String(AId), AHeader, QLatin1String(AId), AWidth, ASortable, AAlign);
}

}  // namespace

// ---- list panel ------------------------------------------------------------------------

TPedidoListaPanel::TPedidoListaPanel(QWidget* AOwner, TPedidoKind AKind, bool AOrcamentos) : QWidget(AOwner) {
  // Builds the controls once and leaves their places to Layout. BtnXml is created for purchases
  // alone and Situacao for the two order lists but not for quotes, so code using either tests the
  // pointer or the mode first.
  const bool venda = AKind == pkVenda;
  Header = NewPanel(this, this, TUIAlign::alNone, 0);
  Title = NewLabel(this, Header,
                   AOrcamentos ? QStringLiteral("Orçamentos")
                   : venda     ? QStringLiteral("Pedidos de venda")
                               : QStringLiteral("Pedidos de compra"),
                   20, true);
  Title->setGeometry(24, 20, 500, 30);
  Count = NewMutedLabel(this, Header, QString(), 13);
  Count->SetAutoSize(false);
  Count->setGeometry(24, 52, 600, 20);
  BtnNovo = AOrcamentos ? NewIconButton(this, Header, QStringLiteral("Novo orçamento"), bvPrimary, nullptr, 170, niPlus)
                        : NewIconButton(this, Header, QStringLiteral("Novo pedido"), bvPrimary, nullptr, 150, niPlus);
  if (!venda)
    BtnXml = NewIconButton(this, Header, QStringLiteral("Importar XML da NF-e"), bvSecondary, nullptr, 200, niDownload);

  Search = NewInput(this, Header,
                    venda ? QStringLiteral("Número ou cliente") : QStringLiteral("Número ou fornecedor"));
  Search->SetReserveHintSpace(false);
  Search->SetPrefixIcon(NimboIconSvg(niSearch));
  // The order of these options is a contract with the switch in Reload: 1 is open, 2 invoiced or
  // received, 3 cancelled, and 0 falls to the default branch.
  if (!AOrcamentos)
    Situacao = NewSelect(this, Header, QStringLiteral("Situação"),
                         {QStringLiteral("Todas"), QStringLiteral("Abertos"),
                          venda ? QStringLiteral("Faturados") : QStringLiteral("Recebidos"),
                          QStringLiteral("Cancelados")},
                         0);
  const QDate today = QDate::currentDate();
  De = NewInput(this, Header, QStringLiteral("De"), tmkDate);
  De->SetReserveHintSpace(false);
  De->SetSuffixIcon(NimboIconSvg(niCalendar));
  // The period starts 30 days back and ends today with both days included: opened on 31 March, the
  // list runs from 1 March to 31 March.
  De->SetValue(FormatDateBr(today.addDays(-30)));
  Ate = NewInput(this, Header, QStringLiteral("Até"), tmkDate);
  Ate->SetReserveHintSpace(false);
  Ate->SetSuffixIcon(NimboIconSvg(niCalendar));
  Ate->SetValue(FormatDateBr(today));

  Table = new TUIDataTable(this);
  Table->setAccessibleName(Title->Caption());
  Table->SetDensity(TUITableDensity::tdCompact);
  Table->SetShowStripes(true);
  Table->SetSelectionMode(TUITableSelMode::tsmSingle);
  Table->SetEmptyStateText(AOrcamentos ? QStringLiteral("Nenhum orçamento. Clique em Novo orçamento para começar.")
                                       : QStringLiteral("Nenhum pedido por aqui. Clique em Novo pedido para começar."));
  // Eight columns, in the order in which Reload adds the cells: number, date, person, extra, item
  // count, status, document, total.
  PedidoCol(Table, "numero", QStringLiteral("Nº"), 70, TUIColumnAlign::caRight);
  PedidoCol(Table, "data", QStringLiteral("Data"), 110, TUIColumnAlign::caLeft);
  PedidoCol(Table, "pessoa", venda ? QStringLiteral("Cliente") : QStringLiteral("Fornecedor"), 200,
            TUIColumnAlign::caLeft);
  PedidoCol(Table, "extra", venda ? QStringLiteral("Vendedor") : QStringLiteral("Previsão"), 160,
            TUIColumnAlign::caLeft);
  PedidoCol(Table, "itens", QStringLiteral("Itens"), 60, TUIColumnAlign::caRight);
  PedidoCol(Table, "status", QStringLiteral("Situação"), 110, TUIColumnAlign::caLeft);
  PedidoCol(Table, "doc", venda ? QStringLiteral("Nota") : QStringLiteral("NF-e"), 110, TUIColumnAlign::caLeft);
  PedidoCol(Table, "total", QStringLiteral("Total"), 130, TUIColumnAlign::caRight);
  Table->SetColType(QStringLiteral("status"), TUIColType::ctBadge);
  Table->SetColType(QStringLiteral("doc"), TUIColType::ctBadge);
  // Hidden rather than left out, so that a quote's row carries the same eight values as an order's
  // and Reload needs no second row layout.
  if (AOrcamentos) {
    SetColumnVisible(Table, QStringLiteral("status"), false);
    SetColumnVisible(Table, QStringLiteral("doc"), false);
  }
  SetMoneyColumn(Table, QStringLiteral("total"));
  StretchColumn(Table, QStringLiteral("pessoa"));

  const QString st = QStringLiteral("status"), doc = QStringLiteral("doc");
  // A badge is found by the text in the cell, so the status is registered through
  // PedidoStatusTexto, the same function that fills the column in Reload.
  RegisterBadge(Table, st, PedidoStatusTexto(QStringLiteral("orcamento")), tnInfo);
  RegisterBadge(Table, st, PedidoStatusTexto(QStringLiteral("aberto")), tnWarning);
  RegisterBadge(Table, st, PedidoStatusTexto(QStringLiteral("faturado")), tnSuccess);
  RegisterBadge(Table, st, PedidoStatusTexto(QStringLiteral("recebido")), tnSuccess);
  RegisterBadge(Table, st, PedidoStatusTexto(QStringLiteral("cancelado")), tnMuted);
  RegisterBadge(Table, doc, QStringLiteral("Autorizada"), tnSuccess);
  RegisterBadge(Table, doc, QStringLiteral("Simulada"), tnPrimary);
  RegisterBadge(Table, doc, QStringLiteral("Rejeitada"), tnError);
  RegisterBadge(Table, doc, QStringLiteral("Cancelada"), tnMuted);
  RegisterBadge(Table, doc, QStringLiteral("XML"), tnInfo);
  // Orders without a document have an empty cell here, which is registered with no tone.
  RegisterBadge(Table, doc, QString(), tnNone);
}

void TPedidoListaPanel::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  Layout();
}

void TPedidoListaPanel::Layout() {
  const int w = width(), h = height(), ch = ControlHeight();
  // The filter row starts at 84 and is ch high; the 100 covers those 84 and the 16 pixels below
  // the row.
  const int hh = ch + 100;
  Header->setGeometry(0, 0, w, hh);
  // The buttons are placed from the right edge inwards, right being the free edge with an 8 pixel
  // gap. What is left of it goes to the title and the count.
  int right = w - 24;
  BtnNovo->move(right - BtnNovo->width(), 24);
  right = BtnNovo->x() - 8;
  if (BtnXml) {
    BtnXml->move(right - BtnXml->width(), 24);
    right = BtnXml->x() - 8;
  }
  // The title and the count end where the buttons begin.
  Title->setGeometry(24, 20, std::max(0, right - 16 - 24), 30);
  // The search gives up width before the filters leave the page.
  const int search = std::clamp(w - 48 - 12 - (Situacao ? 182 : 0) - 312, 180, 300);
  // Taken off the width are 48 for the margins, 12 for the gap, 182 for the status filter with its
  // gap and 312 for the two dates. A page 800 wide leaves 246 for the search with the filter, and
  // 300 without it, where the upper limit cuts 428.
  Search->setGeometry(24, 84, search, ch);
  int x = 24 + search + 12;
  if (Situacao) {
    Situacao->setGeometry(x, 84, 170, Situacao->height());
    x += 182;
  }
  De->setGeometry(x, 84, 150, ch);
  Ate->setGeometry(x + 162, 84, 150, ch);
  Count->setGeometry(24, 52, std::max(0, right - 16 - 24), 20);
  // The floors at zero keep a very small window from giving the table a negative size.
  Table->setGeometry(24, hh, std::max(0, w - 48), std::max(0, h - hh - 24));
}

// ---- editor panel ------------------------------------------------------------------------

TPedidoEditorPanel::TPedidoEditorPanel(QWidget* AOwner, TPedidoKind AKind) : QWidget(AOwner), FKind(AKind) {
  // Creates the controls of both kinds. Vendedor, Forma, Desconto and DescontoItem exist for sales
  // alone, which is why the page tests these four pointers before using them in code shared with
  // purchases.
  const bool venda = AKind == pkVenda;
  Header = NewPanel(this, this, TUIAlign::alNone, 0);
  BtnVoltar = NewButton(this, Header, QStringLiteral("Voltar"), bvGhost, nullptr, 100);
  BtnVoltar->move(16, 25);
  Title = NewLabel(this, Header, QString(), 20, true);
  Title->SetAutoSize(false);
  Title->setGeometry(128, 16, 400, 30);
  Badge = new TUIBadge(Header);
  Badge->SetSize(TUIBadgeSize::bsMD);
  Badge->move(128, 52);
  Sub = NewMutedLabel(this, Header, QString(), 12);
  Sub->SetAutoSize(false);
  Sub->setGeometry(238, 54, 400, 18);
  // The same button serves three actions: RunPrincipal picks invoicing, issuing the note or
  // receiving from the kind and the status, and RefreshHeader changes the caption to suit.
  BtnPrincipal = venda ? NewIconButton(this, Header, QStringLiteral("Faturar"), bvPrimary, nullptr, 130, niReceipt)
                       : NewIconButton(this, Header, QStringLiteral("Receber"), bvPrimary, nullptr, 130, niArchive);
  BtnVirar = NewIconButton(this, Header, QStringLiteral("Virar pedido"), bvPrimary, nullptr, 140, niSwap);
  BtnSalvar = NewIconButton(this, Header, QStringLiteral("Salvar"), bvSecondary, nullptr, 110, niCheck);
  BtnImprimir = NewIconButton(this, Header, QStringLiteral("Imprimir"), bvGhost, nullptr, 110, niPrinter);
  BtnDuplicar = NewIconButton(this, Header, QStringLiteral("Duplicar"), bvGhost, nullptr, 110, niClipboard);
  BtnCancelar = NewIconButton(this, Header, QStringLiteral("Cancelar"), bvGhost, nullptr, 110, niClose);

  Fields = NewPanel(this, this, TUIAlign::alNone, 0);
  Pessoa = NewSelect(this, Fields, venda ? QStringLiteral("Cliente") : QStringLiteral("Fornecedor"), {}, -1);
  // The person is chosen through a lookup and read back by its key. Vendedor and Forma work
  // differently: they are plain selects whose index points into FVendedorIds and FFormaIds.
  BindLookup(Pessoa, PessoasLookup(venda ? QStringLiteral("cliente") : QStringLiteral("fornecedor")));
  if (venda) Vendedor = NewSelect(this, Fields, QStringLiteral("Vendedor"), {}, -1);
  Data = NewInput(this, Fields, QStringLiteral("Data"), tmkDate);
  Prazo = NewInput(this, Fields, venda ? QStringLiteral("Entrega prevista") : QStringLiteral("Previsão de entrega"),
                   tmkDate);
  if (venda) Forma = NewSelect(this, Fields, QStringLiteral("Forma de pagamento"), {}, -1);
  Parcelas = NewInput(this, Fields, QStringLiteral("Parcelas"));
  Parcelas->SetHintText(QStringLiteral("A cada 30 dias"));
  Frete = NewInput(this, Fields, QStringLiteral("Frete"), tmkCurrency);
  if (venda) Desconto = NewInput(this, Fields, QStringLiteral("Desconto no total"), tmkCurrency);
  Observacao = NewInput(this, Fields, QStringLiteral("Observação"));

  Entry = NewPanel(this, this, TUIAlign::alNone, 0);
  Produto = NewInput(this, Entry, QStringLiteral("Produto — código, EAN ou nome (Enter)"));
  Produto->SetPrefixIcon(NimboIconSvg(niBarcode));
  Quantidade = NewInput(this, Entry, QStringLiteral("Quantidade"));
  Preco = NewInput(this, Entry, venda ? QStringLiteral("Preço unitário") : QStringLiteral("Custo unitário"),
                   tmkCurrency);
  if (venda) DescontoItem = NewInput(this, Entry, QStringLiteral("Desconto do item"), tmkCurrency);
  BtnAdicionar = NewIconButton(this, Entry, QStringLiteral("Adicionar"), bvPrimary, nullptr, 140, niPlus);

  Items = new TUIDataTable(this);
  Items->setAccessibleName(venda ? QStringLiteral("Itens do pedido") : QStringLiteral("Itens da compra"));
  Items->SetDensity(TUITableDensity::tdCompact);
  Items->SetSelectionMode(TUITableSelMode::tsmSingle);
  Items->SetAllowColumnMove(false);
  SetEmptyState(Items, QStringLiteral("Nenhum item"),
                QStringLiteral("Digite o código ou o nome do produto acima e tecle Enter."));
  // These columns have to follow the order of the cells in RefillItems. A sale has the extra
  // "desc" column between price and total, and RefillItems adds its extra cell under the same
  // condition.
  PedidoCol(Items, "seq", QStringLiteral("#"), 44, TUIColumnAlign::caRight, false);
  PedidoCol(Items, "codigo", QStringLiteral("Código"), 120, TUIColumnAlign::caLeft);
  PedidoCol(Items, "descricao", QStringLiteral("Descrição"), 200, TUIColumnAlign::caLeft);
  PedidoCol(Items, "qtd", QStringLiteral("Qtd."), 90, TUIColumnAlign::caRight);
  PedidoCol(Items, "preco", venda ? QStringLiteral("Preço") : QStringLiteral("Custo"), 110, TUIColumnAlign::caRight);
  if (venda) PedidoCol(Items, "desc", QStringLiteral("Desconto"), 100, TUIColumnAlign::caRight);
  PedidoCol(Items, "total", QStringLiteral("Total"), 120, TUIColumnAlign::caRight);
  // The trash column takes a cell too: RefillItems ends its rows with an empty text for it. A
  // click there reaches RemoverItem through OnActionClick.
  AddTrashColumn(Items, QStringLiteral("_acoes"), 50, QStringLiteral("Remover"));
  SetMoneyColumn(Items, QStringLiteral("preco"));
  if (venda) SetMoneyColumn(Items, QStringLiteral("desc"));
  SetMoneyColumn(Items, QStringLiteral("total"));
  StretchColumn(Items, QStringLiteral("descricao"));

  Totals = NewPanel(this, this, TUIAlign::alNone, 0);
  TUIToastManager::KeepClear(Totals);  // a message about the order never hides its total
  ItensLabel = NewMutedLabel(this, Totals, QString(), 13);
  ItensLabel->SetAutoSize(false);
  SubtotalLabel = NewMutedLabel(this, Totals, QString(), 13);
  SubtotalLabel->SetAutoSize(false);
  SubtotalLabel->SetTextAlign(TUITextAlign::taRight);
  TotalCaption = NewMutedLabel(this, Totals, QStringLiteral("TOTAL"), 12);
  TotalCaption->SetBold(true);
  TotalCaption->SetAutoSize(false);
  TotalCaption->SetTextAlign(TUITextAlign::taRight);
  TotalValue = NewLabel(this, Totals, QString(), 28, true);
  TotalValue->SetAutoSize(false);
  TotalValue->SetTextAlign(TUITextAlign::taRight);
}

void TPedidoEditorPanel::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  Layout();
}

// The distance between two rows of fields, set by the taller need. With a select 40 high and an
// input 56 high it is max(68, 64) = 68.
int TPedidoEditorPanel::Pitch() const { return std::max(Pessoa->height() + 28, Data->height() + 8); }

namespace {

// Names of dynamic properties on the buttons, holding caption and width at full size while a
// button shows its icon alone.
const char* const kFullCaption = "nimboFullCaption";
const char* const kFullWidth = "nimboFullWidth";

// Rounds up and adds 4 pixels of slack, so a text measuring 83.2 asks for 88 and is not cut by a
// fraction of a pixel.
int TextWidth(const QString& AText, const QFont& AFont) { return int(std::ceil(MeasureText(AText, AFont))) + 4; }

// The keys of an editable order, and what of them a narrow header keeps.
const char* const kTeclas = "Ctrl+S salva  ·  F2 lança produto";
// LayoutButtons recognises the hint by comparing the sub-label with these two texts, so a changed
// wording belongs here and not at a place that sets the label.
const char* const kTeclasCurto = "Ctrl+S salva";

// A field's label, or its short form where the long one would be cut.
void FitLabel(TUIInput* AInput, const QString& AFull, const QString& AShort) {
  // The room for the text is the input's width less 24, and less another 32 where a prefix icon
  // stands: a field 200 wide with an icon has 144. Call it after the input got its new width,
  // since that width is what it measures.
  const TUITypographyTokens& ty = TUIThemeEngine::Current()->Tokens().Typography;
  const QFont font = TUIFontManager::GetFont(ty.FamilyPrimary, ty.Base.Size, ty.WeightRegular);
  AInput->SetLabelText(TextFits(AFull, AInput->width() - 24 - (AInput->PrefixIcon().isEmpty() ? 0 : 32), font) ? AFull
                                                                                                                : AShort);
}

}  // namespace

// Measures everything at full size, decides once between captions and icons, then places the
// buttons from the right and gives the rest to the title. It has to run again after a caption, the
// title or a button's visibility changes; RefreshHeader does so through Layout.
void TPedidoEditorPanel::LayoutButtons() {
  // The title keeps its room whole, and the status under it clear of the
  // buttons: where the buttons would take that room, the ones after the main
  // action show their icon alone, their caption as the hover hint.
  const int w = Header->width();
  const std::initializer_list<TUIButton*> all{BtnPrincipal, BtnVirar, BtnSalvar, BtnImprimir, BtnDuplicar, BtnCancelar};
  const std::initializer_list<TUIButton*> secondary{BtnSalvar, BtnImprimir, BtnDuplicar, BtnCancelar};
  for (TUIButton* b : secondary) {
    // The width is stored once, on the first pass, when the button still has its full size; a
    // later pass could see the 40 pixels of the icon form. The caption is stored again whenever it
    // is not empty, so a caption set by RefreshHeader replaces the old one.
    if (!b->property(kFullWidth).isValid()) b->setProperty(kFullWidth, b->width());
    if (!b->Caption().isEmpty()) b->setProperty(kFullCaption, b->Caption());
  }
  // Room asked for on the left: the title's text, or the badge, a gap of 10 and up to 120 pixels
  // of the sub-label, whichever is wider. The cap keeps a long sub-label from forcing the icon
  // form.
  const int title = std::max(TextWidth(FittedCaption(Title), Title->LabelFont()),
                             Badge->width() + 10 + std::min(TextWidth(FittedCaption(Sub), Sub->LabelFont()), 120));
  // Sums the buttons that are not hidden, with a gap of 8 after each one. isVisibleTo(this) leaves
  // out whether the page itself is on screen, so the sum is right before the first show as well.
  const auto buttonsWidth = [&](bool AIconsOnly) {
    int sum = 0;
    for (TUIButton* b : all)
      if (b->isVisibleTo(this))
        sum += (AIconsOnly && std::find(secondary.begin(), secondary.end(), b) != secondary.end()
                    ? 40
                    : (b->property(kFullWidth).isValid() ? b->property(kFullWidth).toInt() : b->width())) +
               8;
    return sum;
  };
  // Compared at full widths and not at the present ones, so a header that has just switched to
  // icons does not find room and switch back. With a title of 200, a main button of 130 and four
  // others of 110, 128 + 200 + 16 + 610 + 16 = 970: narrower than that, the four show icons.
  const bool iconsOnly = Title->x() + title + 16 + buttonsWidth(false) + 16 > w;
  // Hiding the caption moves it to the tooltip, and restoring it clears the tooltip, so the text
  // is in one of the two places in either form.
  for (TUIButton* b : secondary) {
    const QString caption = b->property(kFullCaption).toString();
    b->SetCaption(iconsOnly ? QString() : caption);
    b->setToolTip(iconsOnly ? caption : QString());
    b->resize(iconsOnly ? 40 : b->property(kFullWidth).toInt(), b->height());
  }
  // The list starts with the main action, which therefore ends at the right edge; hidden buttons
  // are passed over and leave no gap.
  int right = w - 24;
  for (TUIButton* b : all) {
    if (!b->isVisibleTo(this)) continue;
    b->move(right - b->width(), 25);
    right = b->x() - 8;
  }
  // The title and the sub-label end where the buttons begin.
  Title->resize(std::max(0, right - 16 - Title->x()), Title->height());
  Sub->resize(std::max(0, right - 16 - Sub->x()), Sub->height());
  // Short of room the keys' hint names the first key alone rather than end
  // in "…"; the whole hint shows on hover.
  const QString teclas = QString::fromUtf8(kTeclas), curto = QString::fromUtf8(kTeclasCurto);
  // Both forms of the hint are tested, since an earlier pass may have shortened it. Other
  // sub-labels, such as a note's number or "Somente leitura", are left alone.
  if (const QString sub = FittedCaption(Sub); sub == teclas || sub == curto) {
    const bool fits = TextFits(teclas, Sub->width() - 4, Sub->LabelFont());
    SetFittedCaption(Sub, fits ? teclas : curto);
    Sub->setToolTip(fits ? QString() : teclas);
  }
}

// Stacks header, fields, entry, items and totals. The header and the totals bar have fixed
// heights, the fields and the entry follow their controls, and the item table takes what remains.
void TPedidoEditorPanel::Layout() {
  const int w = width(), h = height();
  Header->setGeometry(0, 0, w, 88);
  LayoutButtons();

  const bool venda = FKind == pkVenda;
  const int pitch = Pitch();
  // A wide page puts a sale's fields in two rows of six, leaving the items more rows.
  const bool seis = venda && w >= 1080;
  const int cols = seis ? 6 : 4;
  // The gaps between the columns are taken off before dividing: 1080 wide gives (1080 - 48 - 80) /
  // 6 = 158 a column, and 1000 wide with four columns gives (1000 - 48 - 48) / 4 = 226.
  const int cw = std::max(40, (w - 48 - 16 * (cols - 1)) / cols);
  // A short page keeps the items at least three rows: the margins and the totals' bar take less.
  const int itemRows = Items->TopAreaHeight() + 3 * Items->RowHeight() + 2;
  const int fieldRows = venda && !seis ? 3 : 2;
  // SetEditable hides the entry panel on a read-only order. Its height is then 0, which gives the
  // space to the items and skips the placing of the entry fields below.
  const int entryH = Entry->isVisibleTo(this) ? std::max(Produto->height(), Quantidade->height()) + 20 : 0;
  // Tested with the roomy sizes: 24 is the top margin of 20 plus 4, the next 24 the two gaps of
  // 12, and 84 the totals bar. The compact sizes save 8 + 8 + 24 = 40 pixels.
  FCompact = h - 88 - (fieldRows * pitch + 24) - entryH - 24 - 84 < itemRows;
  const int top0 = FCompact ? 12 : 20, gap = FCompact ? 8 : 12, totalsH = FCompact ? 60 : 84;
  // A field spanning several columns also covers the gaps between them: two columns of 158 give 2
  // * 174 - 16 = 332. The height stays as the control has it.
  const auto at = [&](QWidget* AControl, int ARow, int ACol, int ASpan) {
    AControl->setGeometry(24 + ACol * (cw + 16), top0 + ARow * pitch, ASpan * (cw + 16) - 16, AControl->height());
  };
  // In each branch the spans of a row add up to the column count, here 2 + 1 + 1 + 1 + 1 and 1 + 1
  // + 3 + 1. A field moved or widened has to keep that sum, or it overlaps a neighbour or leaves
  // the page.
  if (seis) {
    at(Pessoa, 0, 0, 2);
    at(Vendedor, 0, 2, 1);
    at(Data, 0, 3, 1);
    at(Forma, 0, 4, 1);
    at(Parcelas, 0, 5, 1);
    at(Prazo, 1, 0, 1);
    at(Frete, 1, 1, 1);
    at(Observacao, 1, 2, 3);
    at(Desconto, 1, 5, 1);
  } else if (venda) {
    at(Pessoa, 0, 0, 2);
    at(Vendedor, 0, 2, 1);
    at(Data, 0, 3, 1);
    at(Forma, 1, 0, 1);
    at(Parcelas, 1, 1, 1);
    at(Prazo, 1, 2, 1);
    at(Frete, 1, 3, 1);
    at(Observacao, 2, 0, 3);
    at(Desconto, 2, 3, 1);
  } else {
    // A purchase has no seller, payment form or total discount, so these three are not touched
    // here and two rows of four are enough.
    at(Pessoa, 0, 0, 2);
    at(Prazo, 0, 2, 1);
    at(Data, 0, 3, 1);
    at(Parcelas, 1, 0, 1);
    at(Frete, 1, 1, 1);
    at(Observacao, 1, 2, 2);
  }
  const int fieldsH = fieldRows * pitch + top0 + 4;
  Fields->setGeometry(0, 88, w, fieldsH);

  int top = 88 + fieldsH;
  if (entryH > 0) {
    Entry->setGeometry(0, top, w, entryH);
    // The product field keeps room for a code and a name: on a narrow page the
    // amounts are narrower, then their labels short and the button without its icon.
    const bool money = DescontoItem != nullptr;
    struct TStep {
      int Money, Qty, Button, Gap;
      bool Short;
    };
    // Ordered from roomy to tight; the loop stops at the first step that leaves the product field
    // 260 pixels, and stays on the last one if none does. For a sale 1000 wide the first step
    // leaves 298. At 940 it leaves 238 and the second is taken with 272.
    static constexpr TStep steps[] = {{160, 130, 140, 16, false}, {150, 116, 140, 16, false}, {104, 100, 104, 12, true}};
    const TStep* step = &steps[0];
    for (const TStep& s : steps) {
      step = &s;
      if (w - 48 - s.Button - (money ? 2 : 1) * (s.Money + s.Gap) - s.Qty - 2 * s.Gap >= 260) break;
    }
    BtnAdicionar->SetIconSvg(step->Short ? QString() : NimboIconSvg(niPlus));
    BtnAdicionar->resize(step->Button, BtnAdicionar->height());
    // Placed from the right so that the product field, placed last, takes the remaining width.
    // Each label is fitted after its field has its new width.
    int right = w - 24;
    const int by = 10 + (ControlHeight() - 38) / 2;
    BtnAdicionar->move(right - BtnAdicionar->width(), std::max(0, by));
    right = BtnAdicionar->x() - step->Gap;
    if (DescontoItem) {
      DescontoItem->setGeometry(right - step->Money, 10, step->Money, DescontoItem->height());
      FitLabel(DescontoItem, QStringLiteral("Desconto do item"), QStringLiteral("Desconto"));
      right = DescontoItem->x() - step->Gap;
    }
    Preco->setGeometry(right - step->Money, 10, step->Money, Preco->height());
    FitLabel(Preco, venda ? QStringLiteral("Preço unitário") : QStringLiteral("Custo unitário"),
             venda ? QStringLiteral("Preço") : QStringLiteral("Custo"));
    right = Preco->x() - step->Gap;
    Quantidade->setGeometry(right - step->Qty, 10, step->Qty, Quantidade->height());
    FitLabel(Quantidade, QStringLiteral("Quantidade"), QStringLiteral("Qtd."));
    right = Quantidade->x() - step->Gap;
    Produto->setGeometry(24, 10, std::max(80, right - 24), Produto->height());
    // A narrow field says only what it is for; the keys stay the same.
    FitLabel(Produto, QStringLiteral("Produto — código, EAN ou nome (Enter)"), QStringLiteral("Produto"));
    top += entryH;
  }
  // The bar sits at the bottom edge, but not higher than the end of the entry: on a page that is
  // too short it starts there instead of covering the fields.
  Totals->setGeometry(0, std::max(top, h - totalsH), w, totalsH);
  Items->setGeometry(24, top + gap, std::max(0, w - 48), std::max(0, Totals->y() - top - 2 * gap));
  LayoutTotals();
}

// Separate from Layout because the width of the amount changes with the order: RefreshTotals calls
// it whenever the total is written, without laying out the whole editor. It reads FCompact, which
// Layout has set.
void TPedidoEditorPanel::LayoutTotals() {
  const int w = Totals->width();
  const QFontMetricsF fm(TotalValue->LabelFont());
  const int valueW = int(std::ceil(fm.horizontalAdvance(TotalValue->Caption()))) + 4;
  // The floor of 80 keeps room for the caption above a short amount.
  const int blockW = std::max(valueW, 80);
  int left = w - 24 - blockW;
  if (FCompact) {
    // One line: the caption before the value.
    TotalValue->setGeometry(left, 8, blockW, 44);
    const int captionW = TextWidth(TotalCaption->Caption(), TotalCaption->LabelFont());
    TotalCaption->setGeometry(left - 12 - captionW, 22, captionW, 18);
    left = TotalCaption->x();
  } else {
    TotalCaption->setGeometry(left, 10, blockW, 18);
    TotalValue->setGeometry(left, 28, blockW, 44);
  }
  const int labelY = FCompact ? 20 : 32;
  ItensLabel->setGeometry(24, labelY, 260, 20);
  const int subRight = left - 20;
  // The subtotal starts at 300, past the item count that ends at 284, and gives way to the amount
  // on its right. A long total shrinks it, down to zero width.
  SubtotalLabel->setGeometry(300, labelY, std::max(0, subRight - 300), 20);
}

// ---- the page ---------------------------------------------------------------------------

TErpPedidoView* TErpPedidoView::CreateKind(QWidget* AOwner, TPedidoKind AKind, bool AOrcamentos) {
  return new TErpPedidoView(AOwner, AKind, AOrcamentos);
}

TErpPedidoView::TErpPedidoView(QWidget* AOwner, TPedidoKind AKind, bool AOrcamentos)
    : TErpPage(AOwner), FKind(AKind), FOrcamentos(AOrcamentos) {
  // The status is set before Build and the panels exist before ApplyTheme paints them. Reload
  // comes last because it reads the filters and fills the table.
  FStatus = AOrcamentos ? QStringLiteral("orcamento") : QStringLiteral("aberto");
  Build();
  ApplyTheme();
  GuardAction([this] { Reload(); });
}

TErpPedidoView::~TErpPedidoView() {
  // Closing the window moves the focus out of a date input, whose blur would
  // reload a page that is already half destroyed.
  FLista->De->OnBlur = nullptr;
  FLista->Ate->OnBlur = nullptr;
}

// Creates both panels and ties their events to the page. The editor starts hidden, so EditorShown
// is false and the list comes up first.
void TErpPedidoView::Build() {
  FLista = new TPedidoListaPanel(this, FKind, FOrcamentos);
  FEditor = new TPedidoEditorPanel(this, FKind);
  FEditor->hide();
  TPedidoListaPanel* l = FLista;
  TPedidoEditorPanel* e = FEditor;

  l->BtnNovo->OnClick = [this](TUIButton*) { GuardAction([this] { OpenNew(); }); };
  if (l->BtnXml)
    l->BtnXml->OnClick = [this](TUIButton*) {
      GuardAction([this] {
        // An id of zero or less means there is no order to open, and the list is left as it was.
        const int64_t id = ImportarXml(QString());
        if (id <= 0) return;
        Reload();
        OpenPedido(id);
      });
    };
  // Filters the rows already loaded and runs no query, so an order outside the chosen period or
  // status is not found by typing its number here.
  l->Search->OnChange = [l](TUIInput* AInput) { l->Table->SetFilterText(AInput->Value()); };
  if (l->Situacao)
    l->Situacao->OnChange = [this](QObject*) { GuardAction([this] { Reload(); }); };
  l->De->OnBlur = [this](TUIInput*) { GuardAction([this] { Reload(); }); };
  l->Ate->OnBlur = [this](TUIInput*) { GuardAction([this] { Reload(); }); };
  // The table hands over the data row, whatever filter or sort is shown.
  l->Table->SetOnRowDblClick([this](QObject*, int ARow) {
    // FRowIds is filled row by row together with the table, so the data row is its index. The
    // range check covers a click that hits no row.
    if (ARow >= 0 && ARow < FRowIds.size()) OpenPedido(FRowIds[ARow]);
  });

  e->BtnVoltar->OnClick = [this](TUIButton*) { VoltarLista(); };
  e->BtnPrincipal->OnClick = [this](TUIButton*) { RunPrincipal(); };
  e->BtnVirar->OnClick = [this](TUIButton*) { VirarPedido(); };
  e->BtnSalvar->OnClick = [this](TUIButton*) { Salvar(false); };
  e->BtnImprimir->OnClick = [this](TUIButton*) { GuardAction([this] { ImprimirPedido(); }); };
  e->BtnDuplicar->OnClick = [this](TUIButton*) { DuplicarPedido(); };
  e->BtnCancelar->OnClick = [this](TUIButton*) { CancelarPedido(); };
  // One button, two steps: with a product found or a line being edited it confirms the entry,
  // otherwise it looks up what was typed.
  e->BtnAdicionar->OnClick = [this](TUIButton*) {
    GuardAction([this] {
      if (FHasPending || FEditIndex >= 0) AdicionarItem();
      else BuscarItem();
    });
  };
  // Selecting a line puts it into the entry fields. On a read-only order the click does nothing,
  // since the entry panel is hidden there.
  e->Items->OnRowSelect = [this](QObject*, int ARow) {
    if (PedidoEditavel(FStatus)) EditarItem(ARow);
  };
  e->Items->OnActionClick = [this](QObject*, int ARow, int) {
    if (PedidoEditavel(FStatus)) RemoverItem(ARow);
  };

  // The auto parameter lets one lambda serve the events of selects and of inputs, whose argument
  // types differ. MarkDirty ignores changes made while FLoading is set.
  const auto dirty = [this](auto*) { MarkDirty(); };
  e->Pessoa->OnChange = dirty;
  if (e->Vendedor) e->Vendedor->OnChange = dirty;
  if (e->Forma) e->Forma->OnChange = dirty;
  e->Data->OnChange = dirty;
  e->Prazo->OnChange = dirty;
  e->Parcelas->OnChange = dirty;
  e->Observacao->OnChange = dirty;
  // Freight and discount also change the total, so they recompute it. While an order is loading
  // this is skipped, because its lines are not in place yet; RefillItems computes the totals at
  // the end.
  const auto money = [this](TUIInput*) {
    if (FLoading) return;
    FDirty = true;
    RefreshTotals();
  };
  e->Frete->OnChange = money;
  if (e->Desconto) e->Desconto->OnChange = money;
}

// Both panels get the size, the hidden one too, so switching between them shows a panel already
// laid out.
void TErpPedidoView::resizeEvent(QResizeEvent* AEvent) {
  TErpPage::resizeEvent(AEvent);
  FLista->setGeometry(rect());
  FEditor->setGeometry(rect());
}

void TErpPedidoView::ApplyTheme() {
  TErpPage::ApplyTheme();
  TUIThemeEngine* eng = TUIThemeEngine::Current();
  // Without a theme engine or the panels there is nothing to paint, and the lines below use both.
  if (!eng || !FLista) return;
  const TUIColorTokens& c = eng->Tokens().Color;
  for (QWidget* w : {static_cast<QWidget*>(FLista), FLista->Header, static_cast<QWidget*>(FEditor), FEditor->Header,
                     FEditor->Fields})
    PedidoPaint(w, c.BG);
  PedidoPaint(FEditor->Entry, c.BGSubtle);
  PedidoPaint(FEditor->Totals, c.BGSubtle);
  // The brand colour is too light on the subtle background: darkened (or lightened) until it reads.
  FEditor->TotalValue->SetColor(EnsureContrast(c.Primary, c.BGSubtle, c.FG, 4.5f));
}

// Tells whether the editor is the panel in use, also while the page itself is not on screen, where
// isVisible() would be false.
bool TErpPedidoView::EditorShown() const { return FEditor->isVisibleTo(this); }

// True means the key was used here, false lets it go on. With the list shown Ctrl+N is the one key
// handled; the others belong to the editor.
bool TErpPedidoView::HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) {
  const bool ctrl = AShift.testFlag(Qt::ControlModifier);
  if (!EditorShown()) {
    if (ctrl && AKey == Qt::Key_N && Offered(FLista->BtnNovo, this)) {
      GuardAction([this] { OpenNew(); });
      return true;
    }
    return false;
  }
  // Ctrl+S counts as used even when the save button is not offered, so on a read-only order it
  // does nothing and goes no further.
  if (ctrl && AKey == Qt::Key_S) {
    if (Offered(FEditor->BtnSalvar, this)) Salvar(false);
    return true;
  }
  if (AKey == Qt::Key_Escape && Offered(FEditor->BtnVoltar, this)) {
    VoltarLista();
    return true;
  }
  // F2 and Enter need the entry panel on offer, so on a read-only order both are passed on.
  const bool entry = Offered(FEditor->Entry, this);
  if (AKey == Qt::Key_F2 && entry) {
    // F2 starts a new line: a line being edited is left as it stands, and a
    // quantity typed but not confirmed there stays for the new line.
    if (FEditIndex >= 0) {
      const QString typed = TypedQuantity();
      ClearEntry();
      FEditor->Quantidade->SetValue(typed);
    }
    FEditor->Produto->setFocus();
    return true;
  }
  if ((AKey == Qt::Key_Return || AKey == Qt::Key_Enter) && entry) {
    // The window's focus child, also while the window itself is not the active one.
    QWidget* focus = window()->focusWidget();
    // Enter is taken while the focus is inside the entry panel; elsewhere in the editor it stays
    // with the control that has it.
    if (!focus || !FEditor->Entry->isAncestorOf(focus)) return false;
    GuardAction([this, focus] {
      // In the product field with nothing found yet, Enter looks the product up. With a product
      // pending or a line in edit, or from another entry field, it goes to AdicionarItem.
      if (focus == FEditor->Produto && !FHasPending && FEditIndex < 0) BuscarItem();
      else AdicionarItem();
    });
    return true;
  }
  return false;
}

// Coming back to the page refreshes the list when it is the panel shown; an open editor keeps what
// was typed.
void TErpPedidoView::Activated() {
  if (!EditorShown()) GuardAction([this] { Reload(); });
}

// Asks when the editor holds changes. Agreeing to discard clears FDirty, so a second call on the
// way out does not ask again.
bool TErpPedidoView::CanLeave() {
  if (!EditorShown() || !FDirty) return true;
  if (!ConfirmDiscardChanges()) return false;
  FDirty = false;
  return true;
}

// A request for the order already open returns at once, which keeps its unsaved changes. For
// another order the user may refuse to leave, and then nothing is loaded.
void TErpPedidoView::ShowRecord(int64_t ARecordId) {
  if (EditorShown() && FId == ARecordId) return;
  if (!CanLeave()) return;
  GuardAction([this, ARecordId] { OpenPedido(ARecordId); });
}

// ---- list ---------------------------------------------------------------------------------

void TErpPedidoView::Reload() {
  QString cond;
  // Tested first because the quotes list has no Situacao control to read.
  if (FOrcamentos) {
    cond = QStringLiteral("p.status = 'orcamento'");
  } else {
    switch (FLista->Situacao->ItemIndex()) {
      case 1: cond = QStringLiteral("p.status = 'aberto'"); break;
      case 2: cond = QStringLiteral("p.status in ('faturado', 'recebido')"); break;
      case 3: cond = QStringLiteral("p.status = 'cancelado'"); break;
      // Quotes live in the same table as sales orders, so "Todas" still has to shut them out.
      default: cond = QStringLiteral("p.status <> 'orcamento'"); break;
    }
  }
  // Only a date formatted here is placed into the statement.
  const QDate de = DateOfInput(FLista->De), ate = DateOfInput(FLista->Ate);
  // An empty or invalid date simply leaves that end of the period open.
  if (de.isValid()) cond += QStringLiteral(" and p.data >= '%1'").arg(de.toString(QStringLiteral("yyyy-MM-dd")));
  // The end is given as "before the next day", which keeps the whole last day even where p.data
  // carries a time: 31/03/2024 becomes p.data < '2024-04-01'.
  if (ate.isValid())
    cond += QStringLiteral(" and p.data < '%1'").arg(ate.addDays(1).toString(QStringLiteral("yyyy-MM-dd")));
  const QString itens = QStringLiteral("(select count(*) from %1 i where i.pedido_id = p.id) as itens")
                            .arg(FKind == pkVenda ? QStringLiteral("pedido_venda_item")
                                                  : QStringLiteral("pedido_compra_item"));
  // Both queries return the same column names, so one loop below reads either. "extra" is the
  // seller or the expected delivery, and "doc" the note's status or the mark 'xml'. The left joins
  // keep orders without a person, seller or note. The limit keeps the 2000 highest numbers, and
  // the count and sum cover just the rows loaded.
  const QString sql =
      FKind == pkVenda
          ? QStringLiteral("select p.id, p.numero, p.data, coalesce(nullif(c.fantasia, ''), nullif(c.nome, ''), "
                           "'Consumidor final') as pessoa, coalesce(u.nome, '') as extra, p.status, p.total, "
                           "coalesce(d.status, '') as doc, %1 from pedido_venda p "
                           "left join pessoa c on c.id = p.cliente_id left join usuario u on u.id = p.vendedor_id "
                           "left join documento_fiscal d on d.id = p.documento_fiscal_id where %2 "
                           "order by p.numero desc limit 2000")
                .arg(itens, cond)
          : QStringLiteral("select p.id, p.numero, p.data, coalesce(nullif(c.fantasia, ''), nullif(c.nome, ''), '') "
                           "as pessoa, coalesce(to_char(p.previsao, 'DD/MM/YYYY'), '') as extra, p.status, p.total, "
                           "case when coalesce(p.chave_nfe, '') <> '' then 'xml' else '' end as doc, %1 "
                           "from pedido_compra p left join pessoa c on c.id = p.fornecedor_id where %2 "
                           "order by p.numero desc limit 2000")
                .arg(itens, cond);
  auto ds = DbOpen(sql);
  TUIDataTable* t = FLista->Table;
  // Cleared together with the table's rows: the two have to keep the same length and order, since
  // a click finds its order by position.
  FRowIds.clear();
  Money soma;
  t->BeginRowUpdate();
  t->ClearMemRows();
  for (; !ds->Eof(); ds->Next()) {
    const auto f = [&ds](const char* AName) { return ds->FieldByName(QLatin1String(AName)); };
    const QString status = f("status").AsString();
    const Money total = f("total").AsMoney();
    QString doc = f("doc").AsString();
    // Turns the stored value into the badge text: 'xml' to "XML", and a note's status such as
    // 'autorizada' to "Autorizada".
    doc = doc == QLatin1String("xml") ? QStringLiteral("XML") : PedidoFirstUpper(doc);
    // An invoiced order whose note failed says it has none.
    if (doc.isEmpty() && FKind == pkVenda && status == QLatin1String("faturado")) doc = QStringLiteral("Sem NF-e");
    // The values follow the order in which the panel created its columns.
    t->AddMemRow({f("numero").AsString(), FormatDateBr(f("data").AsDate()), f("pessoa").AsString(),
                  f("extra").AsString(), f("itens").AsString(), PedidoStatusTexto(status), doc,
                  FormatDecimal2(total)});
    FRowIds.append(f("id").AsLargeInt());
    // Cancelled orders are listed and counted but stay out of the sum: rows of 100, 50 cancelled
    // and 20 read as 3 registros and 120.
    if (status != QLatin1String("cancelado")) soma += total;
  }
  t->EndRowUpdate();
  const int n = int(FRowIds.size());
  FLista->Count->SetCaption(QStringLiteral("%1 %2  ·  %3")
                                .arg(n)
                                .arg(n == 1 ? QStringLiteral("registro") : QStringLiteral("registros"))
                                .arg(FormatMoney(soma)));
}

// ---- editor: open, show, leave ------------------------------------------------------------------

void TErpPedidoView::FillSelects(int64_t APessoa, int64_t AVendedor, int64_t AForma) {
  // Reloads sellers and payment forms with their id lists, which run parallel to the options;
  // IndexOfId and IdAt translate between the two. The ids passed in are those the order holds. Any
  // index read before this call is stale after it.
  TPedidoEditorPanel* e = FEditor;
  FVendedorIds.clear();
  FFormaIds.clear();
  SetLookupValue(e->Pessoa, APessoa);
  if (e->Vendedor) FillSelectUsuarios(e->Vendedor, FVendedorIds, AVendedor);
  if (e->Forma) FillSelectFormas(e->Forma, FFormaIds, AForma);
}

// Puts the editor into the state of a new order. Callers set FLoading first, otherwise the
// SetValue calls would count as the user's changes. The selects are filled at the start because
// the default seller and payment form are looked up in their id lists.
void TErpPedidoView::ClearEditor() {
  TPedidoEditorPanel* e = FEditor;
  FillSelects();
  FId = 0;
  FNumero = 0;
  FDocId = 0;
  FCopiaDe = 0;
  FVersao.clear();
  FStatus = FOrcamentos ? QStringLiteral("orcamento") : QStringLiteral("aberto");
  // The user who is logged in is proposed as the seller.
  if (e->Vendedor) e->Vendedor->SetItemIndex(IndexOfId(FVendedorIds, TErpSession::User.Id));
  const QDate today = QDate::currentDate();
  e->Data->SetValue(FormatDateBr(today));
  // A new sale or quote gets a term ten days ahead, a purchase seven: on 1 March that is 11 March
  // or 8 March.
  e->Prazo->SetValue(FormatDateBr(today.addDays(FKind == pkVenda ? 10 : 7)));
  if (e->Forma) e->Forma->SetItemIndex(FFormaIds.isEmpty() ? -1 : 0);
  e->Parcelas->SetValue(QStringLiteral("1"));
  e->Frete->SetValue(QString());
  if (e->Desconto) e->Desconto->SetValue(QString());
  e->Observacao->SetValue(QString());
  e->Data->SetErrorMessage(QString());
  FItems.clear();
  ClearEntry();
}

// FLoading has to be dropped on the failing path too, or the page would ignore every later change;
// the exception then goes on to the caller. The editor is shown once it is completely cleared.
void TErpPedidoView::OpenNew() {
  FLoading = true;
  try {
    ClearEditor();
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
  ShowEditor();
}

// Clears first so that nothing of the order shown before is left, then loads. If loading throws,
// the message is shown and the method ends before ShowEditor.
void TErpPedidoView::OpenPedido(int64_t AId) {
  FLoading = true;
  try {
    ClearEditor();
    const TPedido p = CarregarPedido(SharedConnection(), FKind, AId);
    TPedidoEditorPanel* e = FEditor;
    FId = p.Id;
    FNumero = p.Numero;
    FStatus = p.Status;
    FDocId = p.DocId;
    // The version read with the order goes back with the save and with the invoicing.
    FVersao = p.Versao;
    // What the order holds stays on it though made inactive since.
    FillSelects(p.PessoaId, p.VendedorId, p.FormaId);
    // Looked up after the second FillSelects, since that call rebuilt the id lists.
    if (e->Vendedor) e->Vendedor->SetItemIndex(IndexOfId(FVendedorIds, p.VendedorId));
    if (e->Forma) e->Forma->SetItemIndex(IndexOfId(FFormaIds, p.FormaId));
    e->Data->SetValue(FormatDateBr(p.Data));
    // Absent values come up as empty inputs: no term, and below also no freight or discount when
    // the amount is zero.
    e->Prazo->SetValue(p.Prazo.isValid() ? FormatDateBr(p.Prazo) : QString());
    e->Parcelas->SetValue(QString::number(p.Parcelas));
    e->Frete->SetValue(p.Frete > Money() ? FormatMoney(p.Frete) : QString());
    if (e->Desconto) e->Desconto->SetValue(p.Desconto > Money() ? FormatMoney(p.Desconto) : QString());
    e->Observacao->SetValue(p.Observacao);
    FItems = p.Itens;
  } catch (const std::exception& ex) {
    FLoading = false;
    ToastError(UserErrorText(ex));
    return;
  }
  FLoading = false;
  ShowEditor();
}

// FDirty is reset after the loading and before the user can type. RefreshHeader goes before the
// focus because it decides whether the entry panel is there at all; a read-only order gets no
// focus on the product field.
void TErpPedidoView::ShowEditor() {
  FDirty = false;
  FLista->hide();
  FEditor->setGeometry(rect());
  FEditor->show();
  RefreshHeader();
  RefillItems();
  if (FEditor->Entry->isVisibleTo(this) && FEditor->Produto->isEnabled()) FEditor->Produto->setFocus();
}

void TErpPedidoView::VoltarLista() {
  // If the user stays with the unsaved changes, nothing is switched. The list is reloaded before
  // the row is looked up, since Reload rebuilds FRowIds and its positions may have changed.
  if (!CanLeave()) return;
  FEditor->hide();
  FLista->show();
  GuardAction([this] { Reload(); });
  // Back on the order's row (a new one not saved: where the list was).
  FocusTableRow(FLista->Table, int(FRowIds.indexOf(FId)));
}

void TErpPedidoView::MarkDirty() {
  if (!FLoading) FDirty = true;
}

// ---- editor: header, items, totals ----------------------------------------------------------

void TErpPedidoView::SetEditable(bool AEditable) {
  // Vendedor, Forma and Desconto are null on a purchase, hence the tests in both loops. Hiding the
  // entry panel changes the editor's heights, so a Layout has to follow; RefreshHeader does it at
  // its end.
  TPedidoEditorPanel* e = FEditor;
  // The read-only look of the registration forms: the values stay in the body colour.
  for (TUISelect* s : {e->Pessoa, e->Vendedor, e->Forma})
    if (s) SetInert(s, !AEditable);
  for (TUIInput* i : {e->Data, e->Prazo, e->Parcelas, e->Frete, e->Desconto, e->Observacao})
    if (i) i->SetReadOnly(!AEditable);
  e->Entry->setVisible(AEditable);
  SetColumnVisible(e->Items, QStringLiteral("_acoes"), AEditable);
}

// Brings the header in line with FStatus, FId and FDocId, and works out FNotaValida and
// FNotaCancelada on the way. Everything that changes the order's state ends here. It reads the
// note again from the database, so a note cancelled elsewhere shows up on the next call.
void TErpPedidoView::RefreshHeader() {
  TPedidoEditorPanel* e = FEditor;
  const bool editavel = PedidoEditavel(FStatus);
  const bool salvo = FId != 0;
  e->Badge->SetCaption(PedidoStatusTexto(FStatus));
  e->Badge->SetTone(PedidoBadgeTone(FStatus));
  e->Badge->AutoSize();
  // On a quote the same date input means the end of its validity, so its label follows the status.
  // A purchase keeps the label it was built with.
  if (FKind == pkVenda)
    e->Prazo->SetLabelText(FStatus == QLatin1String("orcamento") ? QStringLiteral("Validade do orçamento")
                                                                 : QStringLiteral("Entrega prevista"));
  QString sub;
  // Both flags start as false, so an order without a note has neither a valid nor a cancelled one.
  FNotaValida = false;
  FNotaCancelada = false;
  if (FDocId > 0) {
    GuardAction([&] { FNotaValida = NotaPedidoValida(SharedConnection(), FDocId); });
    const QVariant doc = QVariant::fromValue<qlonglong>(FDocId);
    sub = DbScalarStr(QStringLiteral("select 'NF-e ' || numero || ' · ' || status from documento_fiscal where id = :id"), {doc});
    FNotaCancelada = DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {doc}) ==
                     QLatin1String("cancelada");
    // Left so by a cancel from before the note went first.
    if (FNotaValida && FStatus == QLatin1String("cancelado")) sub += QStringLiteral(" — a nota ainda vale");
    // Left so by a cancel that a voucher spent meanwhile stopped after the note went.
    if (FNotaCancelada && FStatus == QLatin1String("faturado")) sub += QStringLiteral(" — emita uma nova NF-e");
  } else if (!salvo && FCopiaDe > 0)
    sub = QStringLiteral("Cópia do nº %1 — ainda não salva").arg(FCopiaDe);
  else
    sub = editavel ? QString::fromUtf8(kTeclas) : QStringLiteral("Somente leitura");
  // Follows the badge, whose width depends on the status text: one 120 wide puts the label at 128
  // + 120 + 10 = 258. It does not go left of 238.
  e->Sub->move(std::max(238, e->Badge->x() + e->Badge->width() + 10), 54);

  e->BtnSalvar->setVisible(editavel);
  // An invoiced order whose note failed issues it from here.
  e->BtnPrincipal->setVisible(FStatus == QLatin1String("aberto") || BtnEmitirVisivel());
  // A sale's main button reads "Emitir NF-e" while BtnEmitirVisivel() holds, and "Faturar"
  // otherwise. On purchases the caption stays "Receber".
  if (FKind == pkVenda)
    e->BtnPrincipal->SetCaption(BtnEmitirVisivel() ? QStringLiteral("Emitir NF-e") : QStringLiteral("Faturar"));
  e->BtnVirar->setVisible(FStatus == QLatin1String("orcamento"));
  // A cancelled order whose note still holds keeps the cancel button, now for the note alone;
  // CancelarPedido makes the same distinction. Any other cancelled order, and an unsaved one, has
  // no such button.
  const bool soNota = FStatus == QLatin1String("cancelado") && FNotaValida;
  e->BtnCancelar->setVisible(salvo && (FStatus != QLatin1String("cancelado") || soNota));
  e->BtnCancelar->SetCaption(soNota ? QStringLiteral("Cancelar NF-e") : QStringLiteral("Cancelar"));
  e->BtnImprimir->setVisible(salvo);
  e->BtnDuplicar->setVisible(salvo);
  SetEditable(editavel);
  // An unsaved order has no number yet, so its title says what is being created.
  SetFittedCaption(e->Title, salvo ? PedidoTitulo(FKind, FStatus, FNumero)
                      : FStatus == QLatin1String("orcamento") ? QStringLiteral("Novo orçamento")
                                                               : QStringLiteral("Novo pedido"));
  SetFittedCaption(e->Sub, sub);
  // The buttons make room for the title they now sit beside.
  e->Layout();
}

// Rebuilds the whole table from FItems in the same order, so a row's data index is the item's
// index, which EditarItem and RemoverItem rely on. The numbering closes up by itself after a
// removal. It ends by refreshing the totals.
void TErpPedidoView::RefillItems() {
  TUIDataTable* t = FEditor->Items;
  t->BeginRowUpdate();
  t->ClearMemRows();
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TPedidoItem& it = FItems[i];
    QStringList row{QString::number(i + 1), it.Codigo, it.Descricao, FormatQty(it.Quantidade),
                    FormatDecimal2(it.Preco)};
    // Added for sales alone, matching the extra column the panel creates for them.
    if (FKind == pkVenda) row << FormatDecimal2(it.Desconto);
    row << FormatDecimal2(it.Total()) << QString();
    t->AddMemRow(row);
  }
  t->EndRowUpdate();
  RefreshTotals();
}

// Adds up the line totals, which already have the item discounts taken off. Freight and the
// order's own discount come in later, in Total.
Money TErpPedidoView::Subtotal() const {
  Money s;
  for (const TPedidoItem& it : FItems) s += it.Total();
  return s;
}

// Reads the inputs as they stand, so the total follows the typing before anything is saved. Text
// that is no amount counts as zero. With lines of 100, freight of 15 and a discount of 10 it gives
// 105.
Money TErpPedidoView::Total() const {
  Money t = Subtotal() + ParseMoney(FEditor->Frete->Value(), Money());
  if (FEditor->Desconto) t -= ParseMoney(FEditor->Desconto->Value(), Money());
  return t;
}

void TErpPedidoView::RefreshTotals() {
  TPedidoEditorPanel* e = FEditor;
  // Quantities are held as Money too, so fractions such as 1.5 add up exactly. This counts units,
  // while the item count beside it counts lines.
  Money unidades;
  for (const TPedidoItem& it : FItems) unidades += it.Quantidade;
  e->ItensLabel->SetCaption(QStringLiteral("%1  ·  %2 %3")
                                .arg(UICount(qint64(FItems.size()), QStringLiteral("item"), QStringLiteral("itens")))
                                .arg(FormatQty(unidades))
                                .arg(unidades == Money::FromInt(1) ? QStringLiteral("unidade") : QStringLiteral("unidades")));
  QString sub = QStringLiteral("Subtotal ") + FormatMoney(Subtotal());
  const Money desconto = e->Desconto ? ParseMoney(e->Desconto->Value(), Money()) : Money();
  const Money frete = ParseMoney(e->Frete->Value(), Money());
  if (desconto > Money()) sub += QStringLiteral("   −  desconto ") + FormatMoney(desconto);
  if (frete > Money()) sub += QStringLiteral("   +  frete ") + FormatMoney(frete);
  // The order matters: the amount's width decides how much room the subtotal gets, so the value is
  // written first, then laid out, and the subtotal text is fitted to its label last.
  e->TotalValue->SetCaption(FormatMoney(Total()));
  e->LayoutTotals();
  SetFittedCaption(e->SubtotalLabel, sub);
}

// Gathers the editor into a record without refusing anything: an unreadable date stays invalid and
// a bad instalment count becomes 0, for Salvar and the checks behind it to judge. The id, number,
// status and version come from the page, since no input holds them.
TPedido TErpPedidoView::PedidoDoEditor() const {
  const TPedidoEditorPanel* e = FEditor;
  TPedido p;
  p.Kind = FKind;
  p.Id = FId;
  p.Numero = FNumero;
  p.Status = FStatus;
  p.Versao = FVersao;
  p.PessoaId = e->Pessoa->ChosenKey();
  if (e->Vendedor) p.VendedorId = IdAt(FVendedorIds, e->Vendedor->ItemIndex());
  if (e->Forma) p.FormaId = IdAt(FFormaIds, e->Forma->ItemIndex());
  p.Data = DateOfInput(e->Data);
  p.Prazo = DateOfInput(e->Prazo);
  p.Frete = ParseMoney(e->Frete->Value(), Money());
  if (e->Desconto) p.Desconto = ParseMoney(e->Desconto->Value(), Money());
  // Empty means one; what is not a whole number ("1e2", "2.5", "-2") reaches
  // the checks as 0 and is refused there, never read digit by digit.
  const QString parcelas = e->Parcelas->Value().trimmed();
  const std::optional<qlonglong> n = parcelas.isEmpty() ? std::optional<qlonglong>(1) : ParseIntegerText(parcelas);
  // The range is tested on the 64-bit value before the cast, so a huge number becomes 0 instead of
  // wrapping into a plausible count. "" gives 1, "3" gives 3, "2.5" gives 0.
  p.Parcelas = n && *n >= 0 && *n <= kPedidoMaxParcelas ? int(*n) : 0;
  p.Observacao = e->Observacao->Value();
  p.DocId = FDocId;
  p.Itens = FItems;
  return p;
}

// ---- item entry ---------------------------------------------------------------------------------

void TErpPedidoView::ClearEntry() {
  // Returns the entry to its idle state. The entry has three: idle, a product found and waiting
  // (FHasPending), or a line being edited (FEditIndex from 0 up). BuscarItem and EditarItem each
  // set one mark and clear the other, so the last two do not overlap.
  TPedidoEditorPanel* e = FEditor;
  for (TUIInput* i : {e->Produto, e->Quantidade, e->Preco, e->DescontoItem})
    if (i) i->SetValue(QString());
  e->Quantidade->SetErrorMessage(QString());
  FHasPending = false;
  FEditIndex = -1;
  e->BtnAdicionar->SetCaption(QStringLiteral("Adicionar"));
}

void TErpPedidoView::BuscarItem() {
  TPedidoEditorPanel* e = FEditor;
  TProdutoHit hit;
  // When no product comes back the entry stays as it was, with the typed text still there.
  if (!BuscarProduto(e->Produto->Value(), hit)) return;
  FPending = hit;
  FHasPending = true;
  FEditIndex = -1;
  e->Produto->SetValue(hit.Descricao);
  // A quantity typed before the product is kept; 1 is filled in just where the field is empty.
  if (e->Quantidade->Value().trimmed().isEmpty()) e->Quantidade->SetValue(QStringLiteral("1"));
  // A sale proposes the product's price, a purchase its cost. It is a proposal: AdicionarItem
  // takes whatever the field holds at that point.
  e->Preco->SetValue(FormatMoney(FKind == pkVenda ? hit.Preco : hit.Custo));
  e->BtnAdicionar->SetCaption(QStringLiteral("Adicionar"));
  e->Quantidade->setFocus();
}

void TErpPedidoView::AdicionarItem() {
  TPedidoEditorPanel* e = FEditor;
  // With neither a product waiting nor a valid line in edit there is nothing to confirm, so the
  // call becomes a lookup.
  if (!FHasPending && (FEditIndex < 0 || FEditIndex >= int(FItems.size()))) {
    BuscarItem();
    return;
  }
  // A code typed over the product shown is the product meant, never dropped.
  const QString typed = e->Produto->Value().trimmed();
  // The product field shows the description, so a differing text means another product was typed.
  // In edit it replaces the product on the line; with one waiting, the lookup starts again. An
  // empty field counts as unchanged.
  if (FEditIndex >= 0 && FEditIndex < int(FItems.size())) {
    if (!typed.isEmpty() && typed != FItems[size_t(FEditIndex)].Descricao.trimmed()) {
      TrocarProdutoDoItem(typed);
      return;
    }
  } else if (FHasPending && !typed.isEmpty() && typed != FPending.Descricao.trimmed()) {
    BuscarItem();
    return;
  }
  const Money qtd = ParseMoney(e->Quantidade->Value(), Money());
  // Empty, unreadable, zero and negative quantities end up here alike, and the entry stays open
  // for another try.
  if (qtd <= Money()) {
    e->Quantidade->SetErrorMessage(QStringLiteral("Informe a quantidade"));
    return;
  }
  e->Quantidade->SetErrorMessage(QString());
  TPedidoItem it;
  // An edited line starts from its stored copy, so whatever the entry fields do not show is
  // carried over. A new one takes its product from the lookup and not from the text in the field.
  if (FEditIndex >= 0) {
    it = FItems[size_t(FEditIndex)];
  } else {
    it.ProdutoId = FPending.ProdutoId;
    it.GradeId = FPending.GradeId;
    it.Codigo = FPending.Codigo;
    it.Descricao = FPending.Descricao;
  }
  it.Quantidade = qtd;
  it.Preco = ParseMoney(e->Preco->Value(), Money());
  it.Desconto = Money();
  if (FKind == pkVenda) {
    // No line total below zero: the discount stops at the line's gross value.
    it.Desconto = ParseMoney(e->DescontoItem->Value(), Money());
    // The gross value is the line's own Total with the discount set to zero, so any rounding is
    // the same. For 2 at 10.00 a discount of 25.00 is cut to 20.00 and the line totals zero.
    TPedidoItem bruto = it;
    bruto.Desconto = Money();
    it.Desconto = std::min(it.Desconto, bruto.Total());
  }
  if (FEditIndex >= 0) FItems[size_t(FEditIndex)] = it;
  else FItems.push_back(it);
  FDirty = true;
  // ClearEntry forgets FEditIndex, so it has to come after the line was stored. The focus then
  // returns to the product field, ready for the next one.
  ClearEntry();
  RefillItems();
  e->Produto->setFocus();
}

// Tells whether a quantity is waiting to be confirmed. In edit, a value equal to the line's own is
// just what EditarItem wrote there, so it yields empty; for a line of 2, "2" gives "" and "5"
// gives "5".
QString TErpPedidoView::TypedQuantity() const {
  const QString typed = FEditor->Quantidade->Value().trimmed();
  if (FEditIndex < 0 || FEditIndex >= int(FItems.size())) return typed;
  return ParseMoney(typed, Money()) == FItems[size_t(FEditIndex)].Quantidade ? QString() : typed;
}

void TErpPedidoView::TrocarProdutoDoItem(const QString& ACodigo) {
  TPedidoEditorPanel* e = FEditor;
  TProdutoHit hit;
  if (!BuscarProduto(ACodigo, hit)) return;  // the code stays typed for another try
  // Read before the line is shown again, because EditarItem writes the stored quantity over the
  // field.
  const QString typed = TypedQuantity();
  const int index = FEditIndex;
  // The reference stays valid to its last use, since nothing here adds or removes lines. The old
  // description is copied first, for the message at the end.
  TPedidoItem& it = FItems[size_t(index)];
  const QString antes = it.Descricao;
  it.ProdutoId = hit.ProdutoId;
  it.GradeId = hit.GradeId;
  it.Codigo = hit.Codigo;
  it.Descricao = hit.Descricao;
  // The new product brings its own price or cost; the one typed for the old product is not kept.
  it.Preco = FKind == pkVenda ? hit.Preco : hit.Custo;
  // The line keeps its quantity; a discount above the new gross value stops there.
  TPedidoItem bruto = it;
  bruto.Desconto = Money();
  it.Desconto = std::min(it.Desconto, bruto.Total());
  FDirty = true;
  RefillItems();
  EditarItem(index);
  // A quantity typed for the line and not yet confirmed waits there still.
  if (!typed.isEmpty()) e->Quantidade->SetValue(typed);
  ToastInfo(QStringLiteral("Item %1: %2 no lugar de %3").arg(index + 1).arg(hit.Descricao, antes));
  e->Quantidade->setFocus();
}

// Out of range, -1 included, does nothing. Otherwise the line is shown in the entry fields and
// stays unchanged in FItems until AdicionarItem confirms it; a product that was waiting is given
// up.
void TErpPedidoView::EditarItem(int AIndex) {
  if (AIndex < 0 || AIndex >= int(FItems.size())) return;
  TPedidoEditorPanel* e = FEditor;
  const TPedidoItem& it = FItems[size_t(AIndex)];
  FEditIndex = AIndex;
  FHasPending = false;
  e->Produto->SetValue(it.Descricao);
  e->Quantidade->SetValue(FormatQty(it.Quantidade));
  e->Quantidade->SetErrorMessage(QString());
  e->Preco->SetValue(FormatMoney(it.Preco));
  // A zero discount comes up as an empty field, and the button's caption tells that confirming
  // changes a line instead of adding one.
  if (e->DescontoItem) e->DescontoItem->SetValue(it.Desconto > Money() ? FormatMoney(it.Desconto) : QString());
  e->BtnAdicionar->SetCaption(QStringLiteral("Atualizar"));
}

void TErpPedidoView::RemoverItem(int AIndex) {
  if (AIndex < 0 || AIndex >= int(FItems.size())) return;
  FItems.erase(FItems.begin() + AIndex);
  FDirty = true;
  // The lines after the removed one move up, so an FEditIndex kept from before could point to
  // another line; clearing the entry drops it.
  ClearEntry();
  RefillItems();
}

// ---- operations -------------------------------------------------------------------------------

bool TErpPedidoView::Confirmar(const QString& ATitle, const QString& AText, const QString& AAction, bool ADanger) {
  // The screenshot run acts without anyone to answer.
  if (HasParam(QStringLiteral("--shot"))) return true;
  return ConfirmDialog(ATitle, AText, AAction, ADanger);
}

void TErpPedidoView::AbrirArquivo(const QString& APath) {
  // Nobody looks at the screen test's or an offscreen display's viewer.
  if (ScreenTestMode || QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  AbrirDocumento(APath);
}

// Returns false when the order could not be stored, which stops the operations that save first. An
// order that is not editable counts as saved. ASilent holds back the success message alone; errors
// are shown in both cases.
bool TErpPedidoView::Salvar(bool ASilent) {
  if (!PedidoEditavel(FStatus)) return true;
  FEditor->Data->SetErrorMessage(QString());
  FEditor->Prazo->SetErrorMessage(QString());
  TPedido p = PedidoDoEditor();
  // A date typed wrong is said so, never stored as none.
  if (!p.Prazo.isValid() && !OnlyDigits(FEditor->Prazo->Value()).isEmpty()) {
    // An empty term is allowed. One with digits in it that does not read as a date is refused, and
    // the label is used in the message because it differs between quotes and orders.
    FEditor->Prazo->SetErrorMessage(kPedidoDataInvalida);
    ToastError(FEditor->Prazo->LabelText() + QStringLiteral(": data inválida"));
    return false;
  }
  try {
    // A discount above the till's limit, new or changed, answers to a manager.
    FSupervisor = 0;
    // The manager's id stays in FSupervisor after the save, so that FaturarPedido does not ask a
    // second time. Every save that reaches this point starts again from 0.
    if (PedidoSalvarPedeGerente(SharedConnection(), p)) {
      FSupervisor = AutorizacaoGerente(QStringLiteral("Desconto de %1 no pedido (acima de %2% do subtotal)")
                                           .arg(FormatMoney(p.DescontoTotal()))
                                           .arg(kPedidoDescontoLivre));
      // Zero or less means that nobody authorised it: nothing is stored and the editor keeps the
      // values.
      if (FSupervisor <= 0) {
        ToastError(kPedidoDescontoGerente);
        return false;
      }
    }
    SalvarPedido(SharedConnection(), p, FSupervisor);
  } catch (const EPedido& e) {
    // An invalid date from the order's checks is shown at the date field, everything else as a
    // toast. EPedido is caught ahead of std::exception so its own text is used.
    if (e.Message() == kPedidoDataInvalida) FEditor->Data->SetErrorMessage(e.Message());
    else ToastError(e.Message());
    return false;
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return false;
  }
  // SalvarPedido leaves the id, number and version in p, and the page takes them over once it has
  // succeeded. After a failure FId is unchanged, so a new order is still new on the next try.
  FId = p.Id;
  FNumero = p.Numero;
  FVersao = p.Versao;
  FCopiaDe = 0;
  if (!ASilent)
    ToastSuccess(QStringLiteral("%1 nº %2 salvo")
                     .arg(FStatus == QLatin1String("orcamento") ? QStringLiteral("Orçamento") : QStringLiteral("Pedido"))
                     .arg(FNumero));
  // Needs the new FId: the header now shows the number and offers printing, duplicating and
  // cancelling.
  RefreshHeader();
  FDirty = false;
  return true;
}

// Passes on to the global function of the same name, tying the entries to this order by table name
// and id. The leading :: is needed, as the plain name would find this member.
void TErpPedidoView::GerarTitulos(const QString& ATipo, int64_t APessoaId, Money ATotal, int AParcelas,
                                  const QString& ADescricao, bool APagoAVista) {
  ::GerarTitulos(SharedConnection(), ATipo, APessoaId, ATotal, AParcelas, ADescricao, APagoAVista, PedidoTabela(FKind),
                 FId);
}

// A sale already invoiced has just its note left to issue; any other sale goes to invoicing and a
// purchase to receiving. Each of these tests the status again before acting.
void TErpPedidoView::RunPrincipal() {
  if (FKind == pkVenda && FStatus == QLatin1String("faturado")) EmitirNota();
  else if (FKind == pkVenda) FaturarPedido();
  else ReceberPedido();
}

// Describes the split as equal parts with the rest in the last one. Raw carries four decimals, so
// dividing by n * 100 gives cents: 100.00 in 3 is 1000000 / 300, rounded to 3333, or 33.33 each.
// The last is 100.00 - 66.66 = 33.34 and is named because it differs. The floor of 1 avoids a
// division by zero.
QString PedidoParcelasTexto(int AParcelas, Money ATotal) {
  const int n = std::max(1, AParcelas);
  const Money each = Money::FromScaled(Money::DivRound(ATotal.Raw(), __int128(n) * 100, Money::Rounding::HalfEven), 2);
  const Money last = ATotal - each.MulInt(n - 1);
  QString t = UICount(n, QStringLiteral("parcela"), QStringLiteral("parcelas")) + QStringLiteral(" de ") + FormatMoney(each);
  if (last != each) t += QStringLiteral(" (a última de %1)").arg(FormatMoney(last));
  return t;
}

void TErpPedidoView::FaturarPedido() {
  // The steps go from harmless to binding: save, check the note, confirm, authorise, and then the
  // one call that invoices. A stop at any point before that call leaves the order open, though
  // saved.
  if (FKind != pkVenda || FStatus != QLatin1String("aberto")) return;
  if (!Salvar(true)) return;
  try {
    // A note that cannot be issued stops the invoicing before anything moves.
    const QString pendencia = PendenciaNFePedido(SharedConnection(), FId);
    if (!pendencia.isEmpty()) {
      const QString texto = QStringLiteral("A NF-e não pode ser emitida: %1. Corrija e fature de novo.").arg(pendencia);
      // Said once: in a dialog where someone is there to read it, else in a toast.
      if (ScreenTestMode || HasParam(QStringLiteral("--shot"))) {
        ToastError(texto);
      } else {
        LastErrorText = texto;
        AlertDialog(QStringLiteral("Faturar pedido nº %1").arg(FNumero), texto);
      }
      return;
    }
    // The summary is read from the stored order, so the amounts in the question are those the
    // invoicing will work with. This is why the save comes first.
    const TPedidoResumo r = ResumoPedido(SharedConnection(), pkVenda, FId);
    const QString gera = r.PagoAVista ? QStringLiteral("o recebimento de ") + FormatMoney(r.Total)
                                      : PedidoParcelasTexto(r.Parcelas, r.Total);
    // A warning, not a stop: when there is one it is added to the question, and the user decides.
    const QString ncm = AvisoNcmPedido(SharedConnection(), FId);
    if (!Confirmar(QStringLiteral("Faturar pedido nº %1").arg(FNumero),
                   QStringLiteral("Baixa o estoque, gera %1 e emite a NF-e.").arg(gera) +
                       (ncm.isEmpty() ? QString() : QStringLiteral("\n\n") + ncm),
                   QStringLiteral("Faturar"), false))
      return;
    // The manager who has just authorised the discount on saving answers for the invoicing too.
    if (FSupervisor <= 0 && PedidoFaturarPedeGerente(SharedConnection(), FId)) {
      // Asked for here when the save needed no authorisation but the invoicing does. A refusal
      // ends the method before stock or receivables are touched.
      FSupervisor = AutorizacaoGerente(QStringLiteral("Faturar o pedido nº %1, com desconto acima de %2% do subtotal")
                                           .arg(FNumero)
                                           .arg(kPedidoDescontoLivre));
      if (FSupervisor <= 0) {
        ToastError(kPedidoDescontoGerente);
        return;
      }
    }
    FaturarPedidoVenda(SharedConnection(), FId, FVersao, FSupervisor);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return;
  }
  // From here on the order is invoiced whatever happens to the note. A failed note is reported by
  // EmitirNota and leaves the status as it is.
  FStatus = QStringLiteral("faturado");
  EmitirNota(true);
}

void TErpPedidoView::EmitirNota(bool AAoFaturar) {
  if (!BtnEmitirVisivel()) return;
  // Tells a later attempt from the one that follows the invoicing, so the message mentions the
  // invoicing just when it has this moment happened.
  const bool depois = !AAoFaturar;
  const TErpFiscalResult nfe = EmitirNFePedido(SharedConnection(), FId);
  if (nfe.Ok) {
    // On a later attempt the first part is empty, and trimmed() removes the blank it would leave
    // at the front.
    ToastSuccess(QStringLiteral("%1 NF-e %2 %3")
                     .arg(depois ? QString() : QStringLiteral("Pedido faturado."))
                     .arg(nfe.Numero)
                     .arg(nfe.Status)
                     .trimmed());
    AbrirArquivo(nfe.PdfPath);
  } else {
    ToastError((depois ? QStringLiteral("NF-e não emitida: ") : QStringLiteral("Pedido faturado; NF-e não emitida: ")) +
               nfe.Mensagem);
  }
  GuardAction([this] {
    // Another station may have cancelled the order meanwhile.
    const TPedidoResumo agora = ResumoPedido(SharedConnection(), pkVenda, FId);
    // The document id is needed by the header, which reads the note's number and status through
    // it.
    FDocId = agora.DocId;
    FStatus = agora.Status;
  });
  GuardAction([this] { RefreshHeader(); });
}

void TErpPedidoView::ReceberPedido() {
  // The same order of steps as invoicing a sale: save, read the stored summary, confirm, and then
  // one call that does the work. The count that comes back is how many sale prices were updated,
  // and it shapes the message.
  if (FKind != pkCompra || FStatus != QLatin1String("aberto")) return;
  if (!Salvar(true)) return;
  int precos = 0;
  try {
    const TPedidoResumo r = ResumoPedido(SharedConnection(), pkCompra, FId);
    if (!Confirmar(QStringLiteral("Receber pedido nº %1").arg(FNumero),
                   QStringLiteral("Dá entrada no estoque, atualiza custos (e o preço de venda dos produtos com margem) "
                                  "e gera %1 a pagar.")
                       .arg(PedidoParcelasTexto(r.Parcelas, r.Total)),
                   QStringLiteral("Receber mercadoria"), false))
      return;
    precos = ReceberPedidoCompra(SharedConnection(), FId);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return;
  }
  // Set once the call has succeeded. RefreshHeader then shows the purchase by its new status.
  FStatus = QStringLiteral("recebido");
  if (precos == 0) ToastSuccess(QStringLiteral("Mercadoria recebida e estoque atualizado"));
  else
    ToastSuccess(QStringLiteral("Mercadoria recebida. %1 pela margem.")
                     .arg(UICount(precos, QStringLiteral("preço de venda atualizado"),
                                  QStringLiteral("preços de venda atualizados"))));
  GuardAction([this] { RefreshHeader(); });
}

void TErpPedidoView::VirarPedido() {
  if (FKind != pkVenda || FStatus != QLatin1String("orcamento")) return;
  if (!Salvar(true)) return;
  try {
    // The conversion returns a new version, which replaces the one held; the id and number stay
    // the same, as the message shows.
    FVersao = VirarPedidoVenda(SharedConnection(), FId);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return;
  }
  FStatus = QStringLiteral("aberto");
  // The date is set to today in the editor too. FLoading keeps this from counting as a change by
  // the user, so leaving right after does not ask.
  FLoading = true;
  FEditor->Data->SetValue(FormatDateBr(QDate::currentDate()));
  FLoading = false;
  ToastSuccess(QStringLiteral("Orçamento virou o pedido nº %1").arg(FNumero));
  GuardAction([this] { RefreshHeader(); });
}

void TErpPedidoView::CancelarPedido() {
  if (FId == 0) return;
  // On a cancelled order the button can just mean the note, when that one still holds.
  if (FStatus == QLatin1String("cancelado")) {
    if (FNotaValida) CancelarNotaDoCancelado();
    return;
  }
  if (!RequirePermission(QStringLiteral("pedido.cancelar"))) return;
  const QString titulo = PedidoTitulo(FKind, FStatus, FNumero);
  // An order already invoiced or received has moved goods and created instalments, so its question
  // has to describe their reversal. An open one or a quote gets the plain text.
  const bool fechado = FStatus == QLatin1String("faturado") || FStatus == QLatin1String("recebido");
  QString texto =
      !fechado ? QStringLiteral("O pedido fica cancelado e não pode mais ser alterado.")
      : FNotaValida
          ? QStringLiteral("A NF-e é cancelada primeiro; depois a mercadoria volta ao estoque e as parcelas em aberto "
                           "são canceladas. Se a nota não puder ser cancelada, nada muda no pedido.")
          : QStringLiteral("A mercadoria volta (ou sai) do estoque e as parcelas em aberto são canceladas.");
  // What the customer already paid is said before, and recorded as owed to him.
  Money recebido;
  // Asked for sales alone; on a purchase the amount stays zero and the sentence about a refund is
  // left out.
  if (FKind == pkVenda) GuardAction([&] { recebido = PedidoRecebido(SharedConnection(), FId); });
  if (recebido > Money())
    texto += QStringLiteral(" O cliente já pagou %1 deste pedido: esse valor vai para contas a pagar, como devolução "
                            "ao cliente.")
                 .arg(FormatMoney(recebido));
  if (!Confirmar(QStringLiteral("Cancelar ") + titulo.toLower(), texto, QStringLiteral("Cancelar pedido"), true)) return;
  TPedidoResumo antes;
  try {
    // The returned summary tells what the cancelling took along: the note, any exchange vouchers
    // and an amount owed to the customer. The success message is put together from these three.
    antes = CancelarPedidoGravado(SharedConnection(), FKind, FId);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    // The note may have gone though the order stayed: the header tells.
    GuardAction([this] {
      const TPedidoResumo agora = ResumoPedido(SharedConnection(), FKind, FId);
      FStatus = agora.Status;
      FDocId = agora.DocId;
    });
    GuardAction([this] { RefreshHeader(); });
    return;
  }
  FStatus = QStringLiteral("cancelado");
  QString ok = antes.NotaCancelada ? QStringLiteral("Pedido cancelado com a NF-e") : QStringLiteral("Pedido cancelado");
  // One voucher or several changes the wording; their identifiers follow, joined by commas.
  if (!antes.ValesCancelados.isEmpty())
    ok += QStringLiteral("; %1: ").arg(antes.ValesCancelados.size() == 1 ? QStringLiteral("vale-troca cancelado")
                                                                         : QStringLiteral("vales-troca cancelados")) +
          antes.ValesCancelados.join(QStringLiteral(", "));
  if (antes.ADevolver > Money())
    ok += QStringLiteral("; %1 a devolver ao cliente, lançado em contas a pagar").arg(FormatMoney(antes.ADevolver));
  ToastSuccess(ok);
  GuardAction([this] { RefreshHeader(); });
}

void TErpPedidoView::CancelarNotaDoCancelado() {
  if (!RequirePermission(QStringLiteral("pedido.cancelar"))) return;
  if (!Confirmar(QStringLiteral("Cancelar NF-e"),
                 QStringLiteral("%1 está cancelado, mas a NF-e dele ainda vale. Cancelar a nota agora?")
                     .arg(PedidoTitulo(FKind, FStatus, FNumero)),
                 QStringLiteral("Cancelar NF-e"), true))
    return;
  // An empty text means success, otherwise it holds the reason. The order stays cancelled either
  // way, and RefreshHeader reads the note again, which also decides whether the button remains.
  const QString falha = CancelarNotaPedido(SharedConnection(), FDocId);
  if (falha.isEmpty()) ToastSuccess(QStringLiteral("NF-e cancelada"));
  else ToastError(QStringLiteral("A NF-e não foi cancelada: ") + falha);
  GuardAction([this] { RefreshHeader(); });
}

void TErpPedidoView::DuplicarPedido() {
  // Makes no record yet: it drops the identity and leaves the inputs and FItems as they are, so
  // the next save creates a new order. The old number goes to FCopiaDe before FNumero is cleared,
  // for the hint in the header. A copy of an invoiced order starts as open and can be edited.
  if (FId == 0) return;
  FCopiaDe = FNumero;
  FId = 0;
  FVersao.clear();
  FNumero = 0;
  FDocId = 0;
  FStatus = FOrcamentos ? QStringLiteral("orcamento") : QStringLiteral("aberto");
  // The mark is kept as it was, so a copy nobody changed can be left without a question.
  const bool dirty = FDirty;
  FLoading = true;
  FEditor->Data->SetValue(FormatDateBr(QDate::currentDate()));
  FLoading = false;
  FDirty = dirty;
  GuardAction([this] { RefreshHeader(); });
  ToastInfo(QStringLiteral("Cópia criada. Revise e salve."));
}

// ---- screenshot switches ---------------------------------------------------------------------------

void TErpPedidoView::PrepareShot() {
  // Brings the page into the state asked for on the command line. --xml on a purchase page wins
  // and ends the method; without it, --editor is needed for anything to happen, and --acao then
  // runs one action on the opened order.
  GuardAction([this] {
    const QString xml = ParamValue(QStringLiteral("--xml"));
    if (FKind == pkCompra && !xml.isEmpty()) {
      const int64_t id = ImportarXml(xml);
      Reload();
      if (id > 0) OpenPedido(id);
      return;
    }
    if (!HasParam(QStringLiteral("--editor"))) return;
    int64_t id = 0;
    if (HasParam(QStringLiteral("--pedido"))) {
      bool ok = false;
      // A value that is not a number becomes 0, which opens a new order just below.
      id = ParamValue(QStringLiteral("--pedido")).toLongLong(&ok);
      if (!ok) id = 0;
    } else {
      // Without a given id, the first stored order or quote in the page's starting status is
      // taken, by lowest id. With none in the table the result is 0.
      id = DbScalarInt(QStringLiteral("select id from %1 where status = :s order by id limit 1").arg(PedidoTabela(FKind)),
                       {FOrcamentos ? QStringLiteral("orcamento") : QStringLiteral("aberto")}, 0);
    }
    if (id <= 0) OpenNew();
    else OpenPedido(id);
    const QString acao = ParamValue(QStringLiteral("--acao")).toLower();
    // The button has to be on show, so a run does no more than a user could at that status. The
    // names after --acao are compared in lower case.
    if (acao == QLatin1String("principal")) {
      if (FEditor->BtnPrincipal->isVisibleTo(this)) RunPrincipal();
    } else if (acao == QLatin1String("imprimir")) {
      ImprimirPedido();
    } else if (acao == QLatin1String("cancelar")) {
      CancelarPedido();
    } else if (acao == QLatin1String("duplicar")) {
      // The copy is saved as well, so the shot shows it with its own number.
      DuplicarPedido();
      Salvar(true);
    }
  });
}

// Three page names for one class: the flag turns a sales page into the quotes page, and the kind
// separates sales from purchases.
void RegisterPedidosPages() {
  RegisterPage(QStringLiteral("pedidos-venda"),
               [](QWidget* AOwner) -> TErpPage* { return TErpPedidoView::CreateKind(AOwner, pkVenda, false); });
  RegisterPage(QStringLiteral("orcamentos"),
               [](QWidget* AOwner) -> TErpPage* { return TErpPedidoView::CreateKind(AOwner, pkVenda, true); });
  RegisterPage(QStringLiteral("pedidos-compra"),
               [](QWidget* AOwner) -> TErpPage* { return TErpPedidoView::CreateKind(AOwner, pkCompra, false); });
}
