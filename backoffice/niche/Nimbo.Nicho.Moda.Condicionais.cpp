// Consignments: pieces leave stock when the customer takes them home, the
// returns are recorded, the kept pieces become one open sales order, and a
// cancellation puts every piece back.
#include <QDate>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Nicho.Moda.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "PgConnection.h"
#include "UI.Theme.h"
#include "UI.Locale.h"

namespace {

QVariant CondMoney(Money AValue) { return QVariant::fromValue(AValue); }
// Binds a typed null when nobody is signed in (an id of 0 or less), so the user columns hold null
// rather than a user number that does not exist.
QVariant CondUsuario() {
  return TErpSession::User.Id > 0 ? IdParam(TErpSession::User.Id) : QVariant(QMetaType::fromType<qlonglong>());
}

// The keys named in this text are the ones HandleShortcut answers, and the editable column is the
// one the constructor allows; change them together.
QString CondAbertaSubtitle() {
  return QStringLiteral("Aberta: selecione a peça e tecle Espaço (voltou tudo) ou +/− (uma a uma); duplo clique ou F2 "
                        "em Devolveu digita a quantidade. Depois, Fechar condicional");
}

const QString& CondListSubtitle() {
  static const QString s = QStringLiteral("Peças que o cliente leva para provar e devolve o que não quiser");
  return s;
}

}  // namespace

// Builds the list and the editor once, both inside FBody, with the editor hidden. AbrirCondicional
// and BackToList later swap the two panels, and AbrirCondicional decides which fields and buttons
// the shown consignment gets. The list is loaded last, when its columns and badges exist.
TCondicionaisPage::TCondicionaisPage(QWidget* AOwner)
    : TNichoPage(AOwner, QStringLiteral("Condicionais"), CondListSubtitle()) {
  FBtnNova = AddHeaderButton(QStringLiteral("Nova condicional"), bvPrimary, niPlus,
                             [this](TUIButton*) { GuardAction([this] { AbrirCondicional(0); }); }, 180);

  // ---- list ----
  FListPanel = NewPanel(this, FBody, TUIAlign::alClient, 0);
  FList = NewFlexTable(this, FListPanel);
  FList->setAccessibleName(QStringLiteral("Condicionais"));
  FList->AddColumn(QStringLiteral("numero"), QStringLiteral("Nº"), QStringLiteral("numero"), 70, true,
                   TUIColumnAlign::caRight);
  FList->AddColumn(QStringLiteral("cliente"), QStringLiteral("Cliente"), QStringLiteral("cliente"), 0);
  FList->AddColumn(QStringLiteral("saida"), QStringLiteral("Saída"), QStringLiteral("saida"), 100);
  FList->AddColumn(QStringLiteral("prazo"), QStringLiteral("Devolver até"), QStringLiteral("prazo"), 110);
  FList->AddColumn(QStringLiteral("situacao"), QStringLiteral("Situação"), QStringLiteral("situacao"), 120);
  FList->SetColType(QStringLiteral("situacao"), TUIColType::ctBadge);
  FList->AddColumn(QStringLiteral("pecas"), QStringLiteral("Peças"), QStringLiteral("pecas"), 70, true,
                   TUIColumnAlign::caRight);
  FList->AddColumn(QStringLiteral("valor"), QStringLiteral("Valor"), QStringLiteral("valor"), 110, true,
                   TUIColumnAlign::caRight);
  SetMoneyColumn(FList, QStringLiteral("valor"));
  RegisterBadge(FList, QStringLiteral("situacao"), QStringLiteral("Aberta"), tnInfo);
  RegisterBadge(FList, QStringLiteral("situacao"), QStringLiteral("Atrasada"), tnError);
  RegisterBadge(FList, QStringLiteral("situacao"), QStringLiteral("Fechada"), tnSuccess);
  RegisterBadge(FList, QStringLiteral("situacao"), QStringLiteral("Cancelada"), tnMuted);
  SetEmptyState(FList, QStringLiteral("Nenhuma condicional"),
                QStringLiteral("Clique em Nova condicional quando um cliente levar peças para provar."));
  // The row number indexes FListIds, which CarregarLista refills together with the table, so the
  // two have to stay in step.
  FList->SetOnRowDblClick([this](QObject*, int ARow) {
    if (ARow >= 0 && ARow < FListIds.size()) GuardAction([this, ARow] { AbrirCondicional(FListIds[ARow]); });
  });

  // ---- editor ----
  FEditPanel = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FEditPanel->hide();
  FRow1 = NewPanel(this, FEditPanel, TUIAlign::alNone, 0);
  FCliente = AddSelect(FRow1, QStringLiteral("Cliente"));
  BindLookup(FCliente, PessoasLookup(QStringLiteral("cliente")));
  FCliente->OnChange = [this](QObject* s) { SetDirty(s); };
  // Shares its place with the lookup above: a new consignment shows the lookup, a stored one this
  // read-only name, never both.
  FClienteNome = AddInput(FRow1, QStringLiteral("Cliente"));
  FClienteNome->SetReadOnly(true);
  FPrazo = NewInput(this, FRow1, QStringLiteral("Devolver até"), tmkDate);
  FPrazo->SetSuffixIcon(NimboIconSvg(niCalendar));
  FPrazo->OnChange = [this](TUIInput* s) { SetDirty(s); };
  FObs = AddInput(FRow1, QStringLiteral("Observação"));
  FObs->OnChange = [this](TUIInput* s) { SetDirty(s); };

  FRow2 = NewPanel(this, FEditPanel, TUIAlign::alNone, 0);
  FCodigo = AddInput(FRow2, QStringLiteral("Código / EAN da peça (Enter adiciona)"));
  FCodigo->SetPrefixIcon(NimboIconSvg(niBarcode));
  FQtd = AddInput(FRow2, QStringLiteral("Qtd."));
  FQtd->SetValue(QStringLiteral("1"));
  FBtnAdd = NewIconButton(this, FRow2, QStringLiteral("Adicionar"), bvSoft,
                          [this](TUIButton*) { GuardAction([this] { AdicionarPeca(); }); }, 130, niPlus);

  FBottom = NewPanel(this, FEditPanel, TUIAlign::alNone, 0);
  FTotal = NewLabel(this, FBottom, QString(), 15, true);
  FTotal->SetAutoSize(false);
  FBtnSaida = NewIconButton(this, FBottom, QStringLiteral("Registrar saída"), bvPrimary,
                            [this](TUIButton*) { GuardAction([this] { SaidaClick(); }); }, 180, niCheck);
  FBtnFechar = NewIconButton(this, FBottom, QStringLiteral("Fechar condicional"), bvPrimary,
                             [this](TUIButton*) { GuardAction([this] { FecharClick(); }); }, 200, niCheck);
  FBtnCancelar = NewIconButton(this, FBottom, QStringLiteral("Cancelar (volta tudo)"), bvGhost,
                               [this](TUIButton*) { GuardAction([this] { CancelarClick(); }); }, 200, niClose);
  FBtnDevolverTudo = NewIconButton(this, FBottom, QStringLiteral("Devolver tudo"), bvSoft,
                                   [this](TUIButton*) { GuardAction([this] { DevolverTudoClick(); }); }, 160, niSwap);

  FItemsBox = NewPanel(this, FEditPanel, TUIAlign::alNone, 0);
  FItems = NewFlexTable(this, FItemsBox);
  FItems->setAccessibleName(QStringLiteral("Peças da condicional"));
  FItems->SetSelectionMode(TUITableSelMode::tsmNone);
  FItems->AddColumn(QStringLiteral("descricao"), QStringLiteral("Peça"), QStringLiteral("descricao"), 0);
  FItems->AddColumn(QStringLiteral("qtd"), QStringLiteral("Levou"), QStringLiteral("qtd"), 80, true,
                    TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), 110, true,
                    TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("devolvido"), QStringLiteral("Devolveu"), QStringLiteral("devolvido"), 100, true,
                    TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("total"), QStringLiteral("Valor que fica"), QStringLiteral("total"), 120, true,
                    TUIColumnAlign::caRight);
  AddTrashColumn(FItems, QStringLiteral("_acoes"), 50, QStringLiteral("Remover"));
  SetMoneyColumn(FItems, QStringLiteral("preco"));
  SetMoneyColumn(FItems, QStringLiteral("total"));
  FItems->SetEditableColumns({QStringLiteral("devolvido")});
  SetEmptyState(FItems, QStringLiteral("Nenhuma peça"), QStringLiteral("Leia o código das peças que o cliente vai levar."));
  // A piece can be removed only while the consignment is unsaved (FEditId 0). Once it is out, each
  // row stands for a stored item whose stock has already moved, and a piece that comes back is
  // recorded in "Devolveu" instead.
  FItems->OnActionClick = [this](QObject*, int ARow, int) {
    if (FEditId != 0 || ARow < 0 || ARow >= int(FRows.size())) return;
    FRows.erase(FRows.begin() + ARow);
    SetDirty();
    Totais();
  };
  // Columns count from 0, so 3 is "devolvido"; inserting a column before it means changing this
  // number here and in OnCellEdited.
  FItems->OnValidate = [this](QObject*, int ARow, int ACol, const QString& AValue, bool& AValid, QString& AMessage) {
    if (ACol != 3 || ARow < 0 || ARow >= int(FRows.size())) {
      AValid = false;
      AMessage = QStringLiteral("Só a coluna \"Devolveu\" é editável");
      return;
    }
    // Text that is not a number falls back to -1, which fails the lower bound, so it is refused
    // rather than read as zero. With 3 pieces taken, 0 to 3 pass and 4 does not.
    const Money q = ParseMoney(AValue, Money::FromInt(-1));
    AValid = q >= Money() && q <= FRows[size_t(ARow)].Quantidade;
    AMessage = QStringLiteral("Entre 0 e a quantidade que levou");
  };
  // FRows holds the truth and the table only mirrors it, so the new quantity goes there first.
  // Totais then clears and refills every table row, which must not happen while the table is still
  // inside this callback.
  FItems->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString&, const QString& ANew) {
    if (ACol != 3 || ARow < 0 || ARow >= int(FRows.size())) return;
    FRows[size_t(ARow)].Devolvido = ParseMoney(ANew, Money());
    SetDirty();
    // After the table has finished its own edit.
    QTimer::singleShot(0, this, [this] { Totais(); });
  };

  OnResize(FBody, [this] { LayoutBody(); });
  OnResize(FEditPanel, [this] { LayoutBody(); });
  LayoutBody();
  ApplyTheme();
  CarregarLista();
}

// ---- layout -----------------------------------------------------------------------------

void TCondicionaisPage::LayoutBody() {
  // Both panels get the whole body, as only one is shown at a time. LayoutRows comes last because
  // it reads the sizes set here.
  const int w = FBody->width(), h = FBody->height();
  FListPanel->setGeometry(0, 0, w, h);
  FEditPanel->setGeometry(0, 0, w, h);
  const int rh = EntryRowHeight();
  int top = 0;
  FRow1->setGeometry(0, top, w, rh);
  top += rh;
  // The entry row exists only for a new consignment; for a stored one the table moves up into its
  // place.
  if (!FRow2->isHidden()) {
    FRow2->setGeometry(0, top, w, rh);
    top += rh;
  }
  // The buttons shown take a row of their own when the total would not fit beside them.
  int buttons = 0;
  // isVisibleTo is false for every button while the editor panel itself is hidden, so the layout
  // has to run again once the panel is shown, as AbrirCondicional does. An open consignment shows
  // buttons 200, 200 and 160 wide, 584 with their gaps, so the total moves to its own row when the
  // body is narrower than 800.
  for (TUIButton* b : {FBtnSaida, FBtnFechar, FBtnCancelar, FBtnDevolverTudo})
    if (b->isVisibleTo(this)) buttons += b->width() + 8;
  const int bottom = w - buttons < 200 + 16 ? 68 + 46 : 68;
  // In a very low window the bottom bar stops at the entry rows instead of covering them, and the
  // table shrinks to height zero.
  FBottom->setGeometry(0, std::max(top, h - bottom), w, bottom);
  FItemsBox->setGeometry(0, top, w, std::max(0, FBottom->y() - top));
  LayoutRows();
}

void TCondicionaisPage::LayoutRows() {
  const int W = FRow1->width();
  // The client takes 45% of the width, the date a fixed 170 and the note the rest, with gaps of
  // 16. At a width of 1000 the client ends at 450, the date runs from 466 to 636 and the note from
  // 652 to the edge.
  const int L = int(std::lround(W * 0.45));
  PlaceControl(FCliente, 0, 0, L);
  PlaceControl(FClienteNome, 0, 0, L);
  PlaceControl(FPrazo, L + 16, 0, 170);
  PlaceControl(FObs, L + 202, 0, std::max(0, W - L - 202));
  PlaceControl(FCodigo, 0, 0, std::max(0, W - 282));
  PlaceControl(FQtd, W - 266, 0, 120);
  FBtnAdd->setGeometry(W - 130, CenterButtonTop(0), 130, 38);
  const int B = FBottom->width();
  // LayoutBody tells this method its choice only through the bar's height: 68 for one row, 114 for
  // two. Its geometry must therefore be set before this runs.
  const bool twoRows = FBottom->height() > 68;
  int right = B;
  // Placed from the right edge leftwards, so the first visible button of the list is the rightmost
  // one and hidden buttons leave no gap. "Registrar saída" and "Fechar condicional" are never
  // shown together, so each gets the corner in its turn.
  for (TUIButton* b : {FBtnSaida, FBtnFechar, FBtnCancelar, FBtnDevolverTudo}) {
    if (!b->isVisibleTo(this)) continue;
    b->move(right - b->width(), twoRows ? 62 : 16);
    right = b->x() - 8;
  }
  FTotal->setGeometry(0, 24, std::max(0, twoRows ? B : right - 8), 24);
}

// ---- list -------------------------------------------------------------------------------

void TCondicionaisPage::CarregarLista() {
  // Number patterns with fixed separators: the server's locale plays no part.
  std::unique_ptr<PgDataSet> q = DbOpen(QStringLiteral(
      "select c.id, c.numero, p.nome, to_char(c.saida, 'DD/MM/YYYY'), to_char(c.prazo, 'DD/MM/YYYY'), "
      "case when c.status = 'aberta' and c.prazo < current_date then 'Atrasada' "
      "when c.status = 'aberta' then 'Aberta' when c.status = 'fechada' then 'Fechada' else 'Cancelada' end, "
      "translate(to_char(coalesce(sum(i.quantidade), 0), 'FM999,990'), ',', '.'), "
      "translate(to_char(coalesce(sum(i.quantidade * i.preco_unit), 0), 'FM9999990.00'), '.', ',') "
      "from condicional c join pessoa p on p.id = c.cliente_id "
      "left join condicional_item i on i.condicional_id = c.id "
      "group by c.id, p.nome order by (c.status = 'aberta') desc, c.prazo, c.id"));
  // The query's first column is the id, kept in FListIds; the other seven must follow the order of
  // the table's columns, and the status words must match the registered badges. Open consignments
  // come first, the earliest due date on top. The left join keeps a consignment without items,
  // with zeros. The translate calls turn 1,234 pieces into 1.234 and a value of 1234.50 into
  // 1234,50.
  FListIds = FillTableFromQuery(FList, *q, 1);
  // The same test as "Atrasada" in the query above: one due today is not late yet. Keep both in
  // step, or the subtitle will disagree with the badges.
  const int64_t n = DbScalarInt(
      QStringLiteral("select count(*) from condicional where status = 'aberta' and prazo < current_date"), {}, 0);
  SetListSubtitle(n > 0 ? QStringLiteral("%1 com prazo vencido: ligue para quem levou")
                              .arg(UICount(n, QStringLiteral("condicional"), QStringLiteral("condicionais")))
                        : CondListSubtitle());
}

// Reloads only while the list is showing, so returning to the page leaves a consignment in the
// editor as it was.
void TCondicionaisPage::Activated() {
  if (FEditPanel->isHidden()) GuardAction([this] { CarregarLista(); });
}

// The list has to be reloaded before the row is looked up, since the position is searched in the
// fresh FListIds. After an unsaved consignment FEditId is 0, which is not in the list, and the
// position is -1.
void TCondicionaisPage::BackToList() {
  TNichoPage::BackToList();
  FEditPanel->hide();
  FListPanel->show();
  CarregarLista();  // Back on the row the editor was opened from.
  FocusTableRow(FList, int(FListIds.indexOf(FEditId)));
}

// Asking for the record already in the editor does nothing, which keeps its unsaved returns. Any
// other record first has to pass CanLeave.
void TCondicionaisPage::ShowRecord(int64_t ARecordId) {
  if (!FEditPanel->isHidden() && FEditId == ARecordId) return;
  if (!CanLeave()) return;
  GuardAction([this, ARecordId] { AbrirCondicional(ARecordId); });
}

// ---- editor -----------------------------------------------------------------------------

void TCondicionaisPage::AbrirCondicional(int64_t AId) {
  // Everything is read into locals first. If the record is missing or a query fails, the exception
  // leaves before any field of the page changes, and what was on screen stays consistent.
  std::vector<TCondItem> rows;
  QString caption, subtitle, status = QStringLiteral("nova"), prazo, obs, nome;
  int64_t cliente = 0;
  if (AId < 1) {
    caption = QStringLiteral("Nova condicional");
    subtitle = QStringLiteral("Escolha o cliente, leia as peças e registre a saída (baixa do estoque)");
    prazo = FormatDateBr(QDate::currentDate().addDays(3));
  } else {
    std::unique_ptr<PgDataSet> c = DbOpen(
        QStringLiteral("select c.numero, c.cliente_id, c.prazo, c.status, coalesce(c.observacao, ''), "
                       "coalesce(v.numero, 0), p.nome from condicional c join pessoa p on p.id = c.cliente_id "
                       "left join pedido_venda v on v.id = c.pedido_venda_id where c.id = :id"),
        {IdParam(AId)});
    if (c->IsEmpty()) throw Exception(QStringLiteral("Condicional não encontrada."));
    caption = QStringLiteral("Condicional nº %1").arg(c->Fields(0).AsInteger());
    cliente = c->Fields(1).AsLargeInt();
    prazo = FormatDateBr(c->Fields(2).AsDate());
    status = c->Fields(3).AsString();
    obs = c->Fields(4).AsString();
    nome = c->Fields(6).AsString();
    // Column 5 is the number of the sales order, 0 when there is none, as when every piece was
    // returned; the subtitle then says only "Fechada".
    if (status == QLatin1String("fechada")) {
      subtitle = QStringLiteral("Fechada");
      if (c->Fields(5).AsInteger() > 0) subtitle += QStringLiteral(" · virou o pedido %1").arg(c->Fields(5).AsInteger());
    } else if (status == QLatin1String("cancelada")) {
      subtitle = QStringLiteral("Cancelada: as peças voltaram ao estoque");
    } else {
      subtitle = CondAbertaSubtitle();
    }
    std::unique_ptr<PgDataSet> i = DbOpen(
        QStringLiteral("select id, produto_id, coalesce(grade_id, 0), descricao, quantidade, preco_unit, devolvido "
                       "from condicional_item where condicional_id = :c order by id"),
        {IdParam(AId)});
    for (i->First(); !i->Eof(); i->Next()) {
      TCondItem it;
      it.Id = i->Fields(0).AsLargeInt();
      it.ProdutoId = i->Fields(1).AsLargeInt();
      it.GradeId = i->Fields(2).AsLargeInt();
      it.Descricao = i->Fields(3).AsString();
      it.Quantidade = i->Fields(4).AsMoney();
      it.Preco = i->Fields(5).AsMoney();
      it.Devolvido = i->Fields(6).AsMoney();
      rows.push_back(it);
    }
  }

  // From here on the page's state changes. The item ids loaded above matter later: FecharClick
  // uses them to store each returned quantity.
  FEditId = AId < 1 ? 0 : AId;
  FRows = std::move(rows);
  FEditStatusText = status;
  FEditCaption = caption;
  SetLookupValue(FCliente, cliente);
  FClienteNome->SetValue(nome);
  FPrazo->SetValue(prazo);
  FObs->SetValue(obs);

  // These two flags decide what can be done. When neither holds, the entry row and all four
  // operation buttons are hidden and no cell can be edited, so the consignment is for reading
  // only.
  const bool nova = FEditId == 0, aberta = Aberta();
  FCliente->setVisible(nova);
  FClienteNome->setVisible(!nova);
  // Only a new consignment's date and note are stored (with its departure):
  // once it is out they are shown, not edited, so no change is silently lost.
  FPrazo->SetReadOnly(!nova);
  FObs->SetReadOnly(!nova);
  FRow2->setVisible(nova);
  FBtnSaida->setVisible(nova);
  FBtnFechar->setVisible(aberta);
  FBtnCancelar->setVisible(aberta);
  FBtnDevolverTudo->setVisible(aberta);
  FItems->SetAllowEdit(aberta);
  FItems->SetSelectionMode(aberta ? TUITableSelMode::tsmSingle : TUITableSelMode::tsmNone);
  SetColumnVisible(FItems, QStringLiteral("_acoes"), nova);

  Totais();
  FListPanel->hide();
  ShowDetail(caption, subtitle);
  FEditPanel->show();
  // Needs the editor panel already shown, because the layout counts only buttons visible within
  // the page.
  LayoutBody();
  // Cleared after all the fields are filled, because their OnChange handlers call SetDirty and
  // filling them is not an edit by the user.
  FDirty = false;
  if (nova) {
    FCodigo->setFocus();
  } else if (aberta && !FRows.empty()) {
    FItems->setFocus();
    FItems->FocusRow(0);
  }
}

// What the customer keeps, at the price of the day the pieces left: 3 taken, 1 returned at 50,00
// gives 100,00. Totais shows this sum, and FecharClick uses it to decide whether a sales order is
// made.
Money TCondicionaisPage::ValorFica() const {
  Money k;
  for (const TCondItem& it : FRows) k += (it.Quantidade - it.Devolvido) * it.Preco;
  return k;
}

// Rebuilds the table and the total line from FRows; call it after any change to the rows. The
// cells follow the column order of the constructor, with an empty last one for the trash column.
// The rows are replaced, so a caller that needs the focused row must set it again, as SetReturned
// does.
void TCondicionaisPage::Totais() {
  Money pecas;
  FItems->BeginRowUpdate();
  FItems->ClearMemRows();
  for (const TCondItem& it : FRows) {
    FItems->AddMemRow({it.Descricao, FormatQty(it.Quantidade), FormatDecimal2(it.Preco), FormatQty(it.Devolvido),
                       FormatDecimal2((it.Quantidade - it.Devolvido) * it.Preco), QString()});
    pecas += it.Quantidade;
  }
  FItems->EndRowUpdate();
  SetFittedCaption(FTotal, QStringLiteral("%1 %2  ·  fica com %3")
                               .arg(FormatQty(pecas), pecas == Money::FromInt(1) ? QStringLiteral("peça") : QStringLiteral("peças"),
                                    FormatMoney(ValorFica())));
}

// An empty code is ignored, and a code that finds no product leaves code and quantity as typed.
// Nothing is stored yet: the row lives in FRows until SaidaClick. The same code read twice gives
// two rows; they are not merged.
void TCondicionaisPage::AdicionarPeca() {
  const QString code = FCodigo->Value().trimmed();
  if (code.isEmpty()) return;
  TProdutoHit hit;
  if (!BuscarProduto(code, hit)) return;
  TCondItem it;
  it.ProdutoId = hit.ProdutoId;
  it.GradeId = hit.GradeId;
  it.Descricao = hit.Descricao;
  it.Preco = hit.Preco;
  it.Quantidade = ParseMoney(FQtd->Value(), Money::FromInt(1));
  // A quantity that is zero or negative counts as one piece, as does text that is not a number.
  if (it.Quantidade <= Money()) it.Quantidade = Money::FromInt(1);
  FRows.push_back(it);
  SetDirty();
  // Clears the code, puts the quantity back to 1 and returns the focus, so the next piece can be
  // read without touching the mouse.
  FCodigo->SetValue(QString());
  FQtd->SetValue(QStringLiteral("1"));
  Totais();
  FCodigo->setFocus();
}

void TCondicionaisPage::SetReturned(int ARow, Money AValue) {
  if (ARow < 0 || ARow >= int(FRows.size())) return;
  TCondItem& it = FRows[size_t(ARow)];
  // The clamp lets callers add or subtract one without checking. With 2 taken and 2 returned,
  // another plus asks for 3 and stays at 2; a minus at 0 stays at 0.
  it.Devolvido = std::clamp(AValue, Money(), it.Quantidade);
  SetDirty();
  Totais();
  // Totais has just rebuilt the table, so the focus is set again for the next key press. ARow is
  // an index into FRows, which can differ from the position on screen, hence the conversion.
  FItems->FocusRow(FItems->ViewRowOf(ARow));
}

// Changes only the rows in memory. As with single returns, the quantities reach the database when
// FecharClick runs, and leaving the editor before that drops them.
void TCondicionaisPage::DevolverTudoClick() {
  for (TCondItem& it : FRows) it.Devolvido = it.Quantidade;
  SetDirty();
  Totais();
}

// The index in FRows of the piece the return keys act on, or -1 when they should not act: no open
// consignment in the editor, the table without focus, or no focused row. The view row is converted
// to the actual one before it is used.
int TCondicionaisPage::TargetRow() const {
  // On a row action ("Remover") Enter and Space are the table's.
  if (FEditPanel->isHidden() || !Aberta() || !FItems->hasFocus() || FItems->FocusedAction() >= 0) return -1;
  const int view = FItems->FocusedRow();
  const int row = view >= 0 ? FItems->ActualRowIndex(view) : -1;
  return row >= 0 && row < int(FRows.size()) ? row : -1;
}

bool TCondicionaisPage::HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) {
  const bool editor = !FEditPanel->isHidden();
  const bool enter = AKey == Qt::Key_Return || AKey == Qt::Key_Enter;
  // While a cell is being typed, its keys are the editor's.
  if (FItems->Editing()) return false;
  // Comes before the row keys so that Enter in the code field adds a piece, as a barcode reader
  // that ends with Enter expects.
  if (editor && enter && FCodigo->hasFocus()) {
    AdicionarPeca();
    return true;
  }
  const int row = TargetRow();
  if (row >= 0) {
    const TCondItem& it = FRows[size_t(row)];
    if (enter || AKey == Qt::Key_Space) {
      // Works as a switch: anything short of a full return becomes a full one, and a full one goes
      // back to zero. With 3 taken, 1 returned becomes 3, and the next press makes it 0.
      SetReturned(row, it.Devolvido < it.Quantidade ? it.Quantidade : Money());
      return true;
    }
    if (AKey == Qt::Key_Plus) {
      SetReturned(row, it.Devolvido + Money::FromInt(1));
      return true;
    }
    if (AKey == Qt::Key_Minus) {
      SetReturned(row, it.Devolvido - Money::FromInt(1));
      return true;
    }
  }
  // Escape leaves through GoBack, and only while the back button is offered, so the key can do no
  // more than the button.
  if (editor && AKey == Qt::Key_Escape && Offered(BackButton(), this)) {
    GoBack();
    return true;
  }
  if (!editor && AKey == Qt::Key_N && (AShift & Qt::ControlModifier) && Offered(FBtnNova, this)) {
    AbrirCondicional(0);
    return true;
  }
  return TNichoPage::HandleShortcut(AKey, AShift);
}

// ---- operations -----------------------------------------------------------------------------

void TCondicionaisPage::SaidaClick() {
  // All the checks come before the transaction, and each one stops with a message and leaves the
  // form as it is. A due date of today is accepted, an earlier one is not.
  const int64_t cliente = FCliente->ChosenKey();
  if (cliente <= 0) {
    ToastError(QStringLiteral("Escolha o cliente"));
    return;
  }
  const QDate prazo = DateOfInput(FPrazo);
  if (!prazo.isValid() || prazo < QDate::currentDate()) {
    ToastError(QStringLiteral("Prazo de devolução inválido"));
    return;
  }
  if (FRows.empty()) {
    ToastError(QStringLiteral("Leia ao menos uma peça"));
    return;
  }
  const QString obs = FObs->Value().trimmed();
  int64_t id = 0;
  // The consignment, its items and their stock movements are saved together or not at all, so
  // pieces cannot leave stock without a consignment that accounts for them.
  DbRunInTransaction([&] {
    // Number, departure date and status are not given, so the table's defaults fill them. An empty
    // note is stored as null.
    id = DbScalarInt(QStringLiteral("insert into condicional (cliente_id, vendedor_id, prazo, observacao) "
                                    "values (:c, :u, :p, nullif(:o, '')) returning id"),
                     {IdParam(cliente), CondUsuario(), prazo, obs}, 0);
    for (const TCondItem& it : FRows) {
      DbExec(QStringLiteral("insert into condicional_item (condicional_id, produto_id, grade_id, descricao, "
                            "quantidade, preco_unit) values (:c, :p, nullif(:g, 0), :d, :q, :pr)"),
             {IdParam(id), IdParam(it.ProdutoId), IdParam(it.GradeId), it.Descricao, CondMoney(it.Quantidade),
              CondMoney(it.Preco)});
      // Selecting from produto takes the cost price as it is at departure. A variant id of 0 means
      // no variant and is stored as null, as in the item above.
      DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, "
                            "custo_unit, observacao, usuario_id) select :p, nullif(:g, 0), 'S', 'condicional', :c, "
                            ":q, preco_custo, 'Saída em condicional', :u from produto where id = :p2"),
             {IdParam(it.ProdutoId), IdParam(it.GradeId), IdParam(id), CondMoney(it.Quantidade), CondUsuario(),
              IdParam(it.ProdutoId)});
    }
  });
  ToastSuccess(QStringLiteral("Condicional registrada; as peças saíram do estoque"));
  // Loads the stored consignment back, which turns the form into the view of an open one and gives
  // the rows their item ids.
  AbrirCondicional(id);
}

// Run it inside the caller's transaction and after CondClaim: nothing here checks whether the
// pieces came back already, and a second run would add them to stock twice. Quantities come from
// the stored items, not from the screen. With 3 taken and 2 kept, all 3 come back here and the
// order carries the 2.
void TCondicionaisPage::RetornarPecas() {
  // Every piece that left comes back, as stored: the kept ones leave again
  // when the order made of them is invoiced.
  DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, "
                        "custo_unit, observacao, usuario_id) "
                        "select i.produto_id, i.grade_id, 'E', 'condicional', i.condicional_id, i.quantidade, "
                        "p.preco_custo, 'Retorno da condicional', :u from condicional_item i "
                        "join produto p on p.id = i.produto_id where i.condicional_id = :c order by i.id"),
         {CondUsuario(), IdParam(FEditId)});
}

namespace {

// Takes the consignment from "aberta" to the given status; only one station
// ever does, the others wait for its commit and are refused.
void CondClaim(int64_t AId, const QString& AStatus) {
  // The status test and the change are one statement, so no other station can slip in between. Any
  // count but 1 raises, which ends the caller's transaction before stock is touched; that is why
  // this must be its first step.
  if (DbExec(QStringLiteral("update condicional set status = :s where id = :id and status = 'aberta'"),
             {AStatus, IdParam(AId)}) != 1)
    throw Exception(QStringLiteral("Esta condicional já foi fechada ou cancelada (talvez em outra estação). "
                                   "Abra-a de novo para ver como ficou."));
}

}  // namespace

void TCondicionaisPage::FecharClick() {
  if (FEditId == 0 || !Aberta()) return;
  // Computed once before the dialog, so the message the user confirms and the decision to create
  // an order rest on the same amount.
  const Money k = ValorFica();
  if (!ConfirmDialog(QStringLiteral("Fechar condicional"),
                     k > Money() ? QStringLiteral("Peças devolvidas voltam ao estoque. O que ficou com o cliente (%1) "
                                                  "vira um pedido de venda aberto.")
                                       .arg(FormatMoney(k))
                                 : QStringLiteral("Todas as peças voltam ao estoque; nenhum pedido é gerado."),
                     QStringLiteral("Fechar"), false))
    return;
  int numero = 0;
  DbRunInTransaction([&] {
    CondClaim(FEditId, QStringLiteral("fechada"));
    RetornarPecas();
    // Until now the returned quantities existed only on the page; this stores them as the record
    // of what came back.
    for (const TCondItem& it : FRows)
      DbExec(QStringLiteral("update condicional_item set devolvido = :d where id = :id"),
             {CondMoney(it.Devolvido), IdParam(it.Id)});
    int64_t pedido = 0;
    if (k > Money()) {
      // The kept pieces become an ordinary open sales order, saved as the orders page saves one.
      TPedido p;
      p.Kind = pkVenda;
      p.Status = QStringLiteral("aberto");
      p.PessoaId =
          DbScalarInt(QStringLiteral("select cliente_id from condicional where id = :id"), {IdParam(FEditId)}, 0);
      p.VendedorId = TErpSession::User.Id;
      p.Data = QDate::currentDate();
      p.Observacao = QStringLiteral("Gerado da condicional ") + FEditCaption;
      for (const TCondItem& it : FRows) {
        const Money fica = it.Quantidade - it.Devolvido;
        // Fully returned pieces stay out of the order. One taken 3 times with 1 returned enters it
        // with quantity 2, at the price stored in the consignment.
        if (fica <= Money()) continue;
        TPedidoItem i;
        i.ProdutoId = it.ProdutoId;
        i.GradeId = it.GradeId;
        i.Descricao = it.Descricao;
        i.Quantidade = fica;
        i.Preco = it.Preco;
        p.Itens.push_back(i);
      }
      // Saving fills in the order's id and number, which are read right after: the id for the link
      // below, the number for the message.
      SalvarPedido(SharedConnection(), p);
      pedido = p.Id;
      numero = p.Numero;
    }
    // With no order, pedido is still 0 and the link becomes null, which AbrirCondicional reads
    // back as order number 0.
    DbExec(QStringLiteral("update condicional set pedido_venda_id = nullif(:p, 0) where id = :id"),
           {IdParam(pedido), IdParam(FEditId)});
  });
  ToastSuccess(numero == 0 ? QStringLiteral("Condicional fechada; tudo devolvido")
                           : QStringLiteral("Condicional fechada; pedido de venda nº %1 criado").arg(numero));
  AbrirCondicional(FEditId);
}

void TCondicionaisPage::CancelarClick() {
  if (FEditId == 0 || !Aberta()) return;
  // The permission is asked before the confirmation, so a user without it never gets to confirm.
  if (!RequirePermission(QStringLiteral("pedido.cancelar"))) return;
  if (!ConfirmDialog(QStringLiteral("Cancelar condicional"), QStringLiteral("Todas as peças voltam ao estoque."),
                     QStringLiteral("Cancelar condicional"), true))
    return;
  // Unlike closing, this stores no returned quantities: counts typed on the page are dropped,
  // because everything goes back to stock anyway.
  DbRunInTransaction([&] {
    CondClaim(FEditId, QStringLiteral("cancelada"));
    RetornarPecas();
  });
  // Recorded after the transaction, so a cancellation refused because another station was first
  // leaves no audit entry.
  Audit(QStringLiteral("condicional.cancelar"), QString(), Money(), 0, 0);
  ToastSuccess(QStringLiteral("Condicional cancelada"));
  AbrirCondicional(FEditId);
}

// ---- screenshot flow --------------------------------------------------------------------------

void TCondicionaisPage::PrepareShot() {
  const QString v = NextShotId(QStringLiteral("condicionais"));
  auto is = [&v](const char* AText) { return v.compare(QLatin1String(AText), Qt::CaseInsensitive) == 0; };
  if (is("lista")) return;
  if (is("novo")) {
    AbrirCondicional(0);
    return;
  }
  // Any name other than the three handled ones opens the open consignment with the lowest id, or
  // stays on the list when there is none.
  if (!is("fluxo")) {
    const int64_t id = DbScalarInt(
        QStringLiteral("select coalesce(min(id), 0) from condicional where status = 'aberta'"), {}, 0);
    if (id > 0) AbrirCondicional(id);
    return;
  }
  // The flow runs the page's real operations from departure to closing, so it writes a
  // consignment, stock movements and, if a piece of value is kept, a sales order to the database.
  AbrirCondicional(0);
  ChooseFirstLookup(FCliente);
  std::unique_ptr<PgDataSet> q = DbOpen(
      QStringLiteral("select g.produto_id, g.id, p.descricao || ' ' || g.tamanho || ' ' || g.cor, p.preco_venda "
                     "from produto_grade g join produto p on p.id = g.produto_id where g.estoque > 1 "
                     "order by g.id limit 2"));
  for (q->First(); !q->Eof(); q->Next()) {
    TCondItem it;
    it.ProdutoId = q->Fields(0).AsLargeInt();
    it.GradeId = q->Fields(1).AsLargeInt();
    it.Descricao = q->Fields(2).AsString();
    it.Preco = q->Fields(3).AsMoney();
    it.Quantidade = Money::FromInt(1);
    FRows.push_back(it);
  }
  Totais();
  SaidaClick();
  // A departure that was refused leaves FEditId at 0, and fewer than two variants with enough
  // stock leave fewer than two rows; either way the flow stops here and says so in the log.
  if (FEditId == 0 || FRows.size() != 2) {
    LogShotFlow(QStringLiteral("condicionais: FALHOU na saída"));
    return;
  }
  FItems->setFocus();
  FItems->FocusRow(0);
  // HandleShortcut takes the key by reference, so it needs a variable. The space marks the first
  // piece as returned, 0 to 1 of 1, and the second stays with the customer.
  int key = Qt::Key_Space;
  HandleShortcut(key, Qt::NoModifier);
  LogShotFlow(QStringLiteral("condicionais: Espaço na 1ª peça -> devolvido %1 de %2; alterada=%3")
                  .arg(FormatQty(FRows[0].Devolvido), FormatQty(FRows[0].Quantidade),
                       FDirty ? QStringLiteral("True") : QStringLiteral("False")));
  // Must come before FecharClick, which opens a confirmation that nobody is there to answer.
  EnsureAutoConfirm();
  FecharClick();
  LogShotFlow(QStringLiteral("condicionais: ") + FEditCaption + QStringLiteral(" -> ") + FittedCaption(FSubtitle));
}
