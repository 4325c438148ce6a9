// Exchanges and returns: a coupon or an invoiced order is found, the pieces
// coming back are chosen, they go back into stock and a store-credit voucher
// is issued for their value.
#include <QDate>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Nicho.Moda.h"
#include "Nimbo.Nicho.Pdf.h"
#include "PgConnection.h"
#include "UI.Toggle.h"

namespace {

// Keeps the amount as a Money inside the QVariant, so the query parameter lists below receive it
// without a detour through double or text.
QVariant TrocaMoney(Money AValue) { return QVariant::fromValue(AValue); }

// Qt reports the keypad's plus and minus with the same key codes as the main keys and sets only a
// modifier apart, so comparing the code covers both.
bool TrocaIsPlus(int AKey) { return AKey == Qt::Key_Plus; }
bool TrocaIsMinus(int AKey) { return AKey == Qt::Key_Minus; }

}  // namespace

// Builds three stacked areas: search on top, items table in the middle, reason and totals at the
// bottom. FRows holds the loaded sale lines and the table is only a picture of it: edits and
// shortcuts write to FRows, then Refresh redraws. LayoutBody and Refresh run last because they
// touch controls from all three areas.
TTrocasPage::TTrocasPage(QWidget* AOwner)
    : TNichoPage(AOwner, QStringLiteral("Trocas e devoluções"),
                 QStringLiteral("Devolve peças de uma venda ao estoque e gera vale-troca para o cliente")) {
  FTop = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FOrigem = NewSelect(this, FTop, QStringLiteral("Origem"),
                      {QStringLiteral("Venda do PDV (cupom)"), QStringLiteral("Pedido de venda")}, 0);
  FNumero = NewInput(this, FTop, QStringLiteral("Número da venda / pedido"));
  FNumero->SetPrefixIcon(NimboIconSvg(niSearch));
  FBtnBuscar = NewIconButton(this, FTop, QStringLiteral("Buscar"), bvSoft,
                             [this](TUIButton*) { GuardAction([this] { BuscarClick(); }); }, 120, niSearch);
  FInfo = NewMutedLabel(this, FTop, QString(), 13);
  SetFittedCaption(FInfo, QStringLiteral("Informe o número impresso no cupom ou no pedido."));
  // The instructions wrap to a second line rather than lose their end.
  AllowTwoLines(FInfo);
  // The table starts below FInfo, so a change in its height has to move everything under it.
  // LayoutBody gives FInfo back its current height, so the call it triggers settles instead of
  // repeating.
  OnResize(FInfo, [this] { LayoutBody(); });

  FBottom = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FMotivo = NewInput(this, FBottom, QStringLiteral("Motivo (tamanho, defeito, presente...)"));
  FGerarVale = new TUIToggle(FBottom);
  FGerarVale->SetCaption(QStringLiteral("Gerar vale-troca"));
  FGerarVale->SetChecked(true);
  FTotal = NewLabel(this, FBottom, QString(), 15, true);
  // LayoutBody sets the label's width, and the caption changes with every Refresh; sizing itself
  // to the text would undo that layout.
  FTotal->SetAutoSize(false);
  FBtnDevolver = NewIconButton(this, FBottom, QStringLiteral("Devolver itens"), bvPrimary,
                               [this](TUIButton*) { GuardAction([this] { DevolverClick(); }); }, 180, niSwap);

  FItemsBox = NewPanel(this, FBody, TUIAlign::alNone, 0);
  FItems = NewFlexTable(this, FItemsBox);
  FItems->setAccessibleName(QStringLiteral("Itens da venda"));
  FItems->SetAllowEdit(true);
  FItems->AddColumn(QStringLiteral("descricao"), QStringLiteral("Item"), QStringLiteral("descricao"), 0);
  FItems->AddColumn(QStringLiteral("vendido"), QStringLiteral("Vendido"), QStringLiteral("vendido"), 90, true,
                    TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("ja"), QStringLiteral("Já devolvido"), QStringLiteral("ja"), 110, true,
                    TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), 110, true,
                    TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("devolver"), QStringLiteral("Devolver agora"), QStringLiteral("devolver"), 130,
                    true, TUIColumnAlign::caRight);
  FItems->AddColumn(QStringLiteral("valor"), QStringLiteral("Crédito"), QStringLiteral("valor"), 120, true,
                    TUIColumnAlign::caRight);
  SetMoneyColumn(FItems, QStringLiteral("preco"));
  SetMoneyColumn(FItems, QStringLiteral("valor"));
  // SetAllowEdit opened the table for editing; this narrows it to the quantity to return. The
  // other columns come from the database or are computed.
  FItems->SetEditableColumns({QStringLiteral("devolver")});
  SetEmptyState(FItems, QStringLiteral("Nenhuma venda aberta"),
                QStringLiteral("Informe o número do cupom ou do pedido e clique em Buscar."));
  FItems->OnValidate = [this](QObject*, int ARow, int ACol, const QString& AValue, bool& AValid, QString& AMessage) {
    // Column 4 is "devolver", counting from 0 in the order of the AddColumn calls above. Adding or
    // moving a column before it means changing this number here and in OnCellEdited.
    if (ACol != 4 || ARow < 0 || ARow >= int(FRows.size())) {
      AValid = false;
      AMessage = QStringLiteral("Só a coluna \"Devolver agora\" é editável");
      return;
    }
    const TTrocaItem& it = FRows[size_t(ARow)];
    // The fallback of -1 lies below the lower bound, so text that is not a number fails the check
    // on the next line instead of passing as zero.
    const Money q = ParseMoney(AValue, Money::FromInt(-1));
    // With 3 sold and 1 already returned, 0 to 2 is accepted and 3 is refused. Zero is valid and
    // takes the line out of the return.
    AValid = q >= Money() && q <= it.Vendido - it.JaDevolvido;
    AMessage = QStringLiteral("Até o que foi vendido e ainda não devolvido");
  };
  FItems->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString&, const QString& ANew) {
    if (ACol != 4 || ARow < 0 || ARow >= int(FRows.size())) return;
    FRows[size_t(ARow)].Devolver = ParseMoney(ANew, Money());
    // After the table has finished its own edit.
    QTimer::singleShot(0, this, [this] { Refresh(); });
  };

  OnResize(FBody, [this] { LayoutBody(); });
  LayoutBody();
  ApplyTheme();
  Refresh();
}

void TTrocasPage::LayoutBody() {
  const int w = FBody->width(), h = FBody->height();
  // The instructions first: at a new width they may wrap (or unwrap), and the
  // table goes under what they became, after a resize as at the start.
  FInfo->setGeometry(0, EntryRowHeight(), w, FInfo->height());
  // A narrow page puts the voucher switch, the total and the button on a row under the reason.
  const bool twoRows = w < 640 + 280;
  const int topH = EntryRowHeight() + 8 + FInfo->height(), bottomH = EntryRowHeight() + 16 + (twoRows ? 46 : 0);
  FTop->setGeometry(0, 0, w, topH);
  PlaceControl(FOrigem, 0, 0, 240);
  PlaceControl(FNumero, 256, 0, 240);
  FBtnBuscar->setGeometry(512, CenterButtonTop(0), 120, 38);
  // The footer sits at the bottom of the page but never climbs over the search area. On a very
  // short page it stops at topH, and the table's height becomes 0.
  FBottom->setGeometry(0, std::max(topH, h - bottomH), w, bottomH);
  const int W = FBottom->width(), ch = ControlHeight();
  const int y = twoRows ? EntryRowHeight() + 16 : 16;
  PlaceControl(FMotivo, 0, 16, twoRows ? W : W - 640);
  FGerarVale->setGeometry(twoRows ? 0 : W - 600, y + (ch - 28) / 2, 180, 28);
  // In two rows the total fills what lies between the switch and the button: it starts at 196 and
  // ends at W - 196, 16 pixels before the button. The max keeps the width from going negative on a
  // very narrow page.
  FTotal->setGeometry(twoRows ? 196 : W - 400, y + (ch - 24) / 2, twoRows ? std::max(0, W - 196 - 196) : 210, 24);
  FBtnDevolver->setGeometry(W - 180, twoRows ? y + (ch - 38) / 2 : CenterButtonTop(16), 180, 38);
  FItemsBox->setGeometry(0, topH, w, std::max(0, FBottom->y() - topH));
}

// Only index 1 means an order; any other index, including no selection, counts as a coupon.
bool TTrocasPage::Cupom() const { return FOrigem->ItemIndex() != 1; }

Money TTrocasPage::Credito() const {
  Money c;
  // The line's total is passed rather than Preco, which is already rounded to cents: 3 pieces sold
  // for 100.00 show 33.33 each, and three times that is only 99.99.
  for (const TTrocaItem& it : FRows) c += TrocaCredito(it.Total, it.Vendido, it.JaDevolvido, it.Devolver);
  return c;
}

void TTrocasPage::Refresh() {
  FItems->BeginRowUpdate();
  FItems->ClearMemRows();
  // Rows are added in FRows order, so the table's actual row index is also the index into FRows.
  // The edit callbacks and HandleShortcut rely on this.
  for (const TTrocaItem& it : FRows)
    FItems->AddMemRow({it.Descricao, FormatQty(it.Vendido), FormatQty(it.JaDevolvido), FormatDecimal2(it.Preco),
                       FormatQty(it.Devolver), FormatDecimal2(TrocaCredito(it.Total, it.Vendido, it.JaDevolvido,
                                                                          it.Devolver))});
  FItems->EndRowUpdate();
  const Money c = Credito();
  SetFittedCaption(FTotal, QStringLiteral("Crédito: ") + FormatMoney(c));
  // Without a positive credit there is nothing to return; DevolverClick repeats the same test for
  // itself.
  FBtnDevolver->SetDisabled(c <= Money());
}

// ---- finding the sale -------------------------------------------------------------------

void TTrocasPage::BuscarClick() { BuscarVenda(Cupom(), FNumero->Value().trimmed()); }

void TTrocasPage::BuscarVenda(bool ACupom, const QString& ANumero) {
  // Everything about the previous sale is dropped before the new search. If the search ends early,
  // FVendaId stays 0 and DevolverClick does nothing.
  FRows.clear();
  FVendaId = 0;
  FClienteId = 0;
  // The kind of sale is remembered as it was searched. Changing the selector afterwards must not
  // turn a loaded coupon into an order, since DevolverClick picks its tables by this flag.
  FVendaCupom = ACupom;
  // Coupon numbers restart at every point of sale: "2-15" is coupon 15 of PDV 2.
  static const QRegularExpression numero(QStringLiteral("^(?:(\\d{1,4})-)?(\\d{1,9})$"));
  // Nine digits at most keep the number within an int. "15" gives number 15 with no till, "2-15"
  // gives till 2 and number 15.
  const QRegularExpressionMatch m = numero.match(ANumero.trimmed());
  // A till prefix makes sense only for coupons, so "2-15" is refused when searching orders.
  const bool ok = m.hasMatch() && (ACupom || m.captured(1).isEmpty());
  // 0 stands for "no till given" and switches off the till condition in the coupon query.
  const int pdv = ok && !m.captured(1).isEmpty() ? m.captured(1).toInt() : 0;
  // Unreadable input becomes -1 and still goes through the query, so it ends in the same "not
  // found" message as an unknown number.
  const int n = ok ? m.captured(2).toInt() : -1;

  std::unique_ptr<PgDataSet> q;
  if (ACupom)
    q = DbOpen(QStringLiteral("select v.id, coalesce(v.cliente_id, 0), coalesce(c.nome, 'Consumidor final'), "
                              "v.finalizada_em, v.total, v.pdv from venda v left join pessoa c on c.id = v.cliente_id "
                              "where v.numero = :n and v.status = 'finalizada' and (:pdv = 0 or v.pdv = :pdv2) "
                              "order by v.pdv, v.id"),
               {n, pdv, pdv});
  else
    q = DbOpen(QStringLiteral("select p.id, coalesce(p.cliente_id, 0), coalesce(c.nome, 'Consumidor final'), p.data, "
                              "p.total from pedido_venda p left join pessoa c on c.id = p.cliente_id "
                              "where p.numero = :n and p.status = 'faturado' order by p.id"),
               {n});
  // FRows was emptied at the start, so the Refresh here also clears the old sale from the table
  // and disables the return button.
  if (q->IsEmpty()) {
    SetFittedCaption(FInfo, QStringLiteral("Venda não encontrada (só vendas finalizadas / pedidos faturados)."));
    Refresh();
    return;
  }
  if (q->RecordCount() > 1) {
    // Never credit a coupon of another till by mistake: the user names the till.
    QStringList pdvs;
    // With coupon 15 at tills 1 and 2 the message lists "1, 2" and suggests typing 1-15, a form
    // the pattern above accepts.
    for (q->First(); !q->Eof(); q->Next()) pdvs << q->Fields(5).AsString();
    SetFittedCaption(FInfo, QStringLiteral("Há %1 cupons nº %2 (PDVs %3). Digite o PDV e o número, como %4-%2.")
                                .arg(q->RecordCount())
                                .arg(n)
                                .arg(pdvs.join(QStringLiteral(", ")), pdvs.first()));
    Refresh();
    return;
  }
  q->First();
  FVendaId = q->Fields(0).AsLargeInt();
  FClienteId = q->Fields(1).AsLargeInt();
  // A coupon carries the moment it was finalized, an order only a date, hence the two formats for
  // the same column position.
  const QString quando = ACupom ? FormatDateTimeBr(q->Fields(3).AsDateTime()) : FormatDateBr(q->Fields(3).AsDate());
  SetFittedCaption(FInfo, QStringLiteral("%1  ·  %2  ·  total %3  ·  selecione a peça e tecle Espaço (devolve tudo) "
                                         "ou +/−; duplo clique ou F2 em \"Devolver agora\" digita a quantidade")
                              .arg(q->Fields(2).AsString(), quando, FormatMoney(q->Fields(4).AsMoney())));

  // Both queries return the same columns in the same order, because the loop below reads them by
  // position. What was already returned is summed from the stock movements that DevolverClick
  // writes, so the origem texts here must match the ones there. The nullif keeps a line with
  // quantity 0 from failing the whole query with a division by zero.
  const QString sql =
      ACupom ? QStringLiteral("select i.id, i.produto_id, coalesce(i.grade_id, 0), i.descricao, i.quantidade, "
                              "round(i.total / nullif(i.quantidade, 0), 2), coalesce((select sum(m.quantidade) "
                              "from estoque_mov m where m.origem = 'devolucao-pdv' and m.origem_id = i.id), 0), "
                              "i.total from venda_item i where i.venda_id = :v and not i.cancelado order by i.seq")
             : QStringLiteral("select i.id, i.produto_id, coalesce(i.grade_id, 0), i.descricao, i.quantidade, "
                              "round(i.total / nullif(i.quantidade, 0), 2), coalesce((select sum(m.quantidade) "
                              "from estoque_mov m where m.origem = 'devolucao-pedido' and m.origem_id = i.id), 0), "
                              "i.total from pedido_venda_item i where i.pedido_id = :v order by i.id");
  std::unique_ptr<PgDataSet> items = DbOpen(sql, {IdParam(FVendaId)});
  for (items->First(); !items->Eof(); items->Next()) {
    TTrocaItem it;
    it.ItemId = items->Fields(0).AsLargeInt();
    it.ProdutoId = items->Fields(1).AsLargeInt();
    it.GradeId = items->Fields(2).AsLargeInt();
    it.Descricao = items->Fields(3).AsString();
    it.Vendido = items->Fields(4).AsMoney();
    it.Preco = items->Fields(5).AsMoney();
    it.JaDevolvido = items->Fields(6).AsMoney();
    it.Total = items->Fields(7).AsMoney();
    FRows.push_back(it);
  }
  Refresh();
  // The focus goes to the first row so that Space, plus and minus work at once: HandleShortcut
  // acts on them only while the table has the focus.
  if (!FRows.empty() && FItems->isVisible() && FItems->isEnabled()) {
    FItems->setFocus();
    FItems->FocusRow(0);
  }
}

// ---- choosing quantities --------------------------------------------------------------------

void TTrocasPage::SetDevolver(int ARow, Money AValue) {
  if (ARow < 0 || ARow >= int(FRows.size())) return;
  TTrocaItem& it = FRows[size_t(ARow)];
  // The inner max keeps the upper bound from falling below the lower one, where std::clamp is
  // undefined. With 3 sold and 1 returned, 5 becomes 2 and -1 becomes 0.
  it.Devolver = std::clamp(AValue, Money(), std::max(Money(), it.Vendido - it.JaDevolvido));
  Refresh();
  // Refresh has rebuilt the rows, so the focus is set again, or the next key would have no row to
  // act on. ARow is an index into FRows and must first be turned into a position in the view.
  FItems->FocusRow(FItems->ViewRowOf(ARow));
}

bool TTrocasPage::HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) {
  const bool enter = AKey == Qt::Key_Return || AKey == Qt::Key_Enter;
  // Enter has two meanings: in the number field it searches, in the table it marks the row. The
  // field is therefore tested before the table's focus is.
  if (enter && FNumero->hasFocus()) {
    BuscarClick();
    return true;
  }
  // While a cell is being typed, its keys are the editor's.
  if (!FItems->hasFocus() || FItems->Editing()) return TNichoPage::HandleShortcut(AKey, AShift);
  const int view = FItems->FocusedRow();
  // The focused row is a position in the view; FRows needs the actual index, the reverse of the
  // conversion in SetDevolver.
  const int row = view >= 0 ? FItems->ActualRowIndex(view) : -1;
  if (row < 0 || row >= int(FRows.size())) return false;
  const TTrocaItem& it = FRows[size_t(row)];
  if (enter || AKey == Qt::Key_Space) {
    // Works as a switch: any quantity already chosen goes back to zero, otherwise all that remains
    // is chosen. With 3 sold and 1 returned, the first press gives 2 and the second 0.
    SetDevolver(row, it.Devolver > Money() ? Money() : it.Vendido - it.JaDevolvido);
    return true;
  }
  if (TrocaIsPlus(AKey)) {
    // No limit check is needed here, as SetDevolver clamps. With 2.5 left to return, three presses
    // from zero give 1, 2 and 2.5; minus stops at 0 in the same way.
    SetDevolver(row, it.Devolver + Money::FromInt(1));
    return true;
  }
  if (TrocaIsMinus(AKey)) {
    SetDevolver(row, it.Devolver - Money::FromInt(1));
    return true;
  }
  return false;
}

// ---- returning ------------------------------------------------------------------------------

void TTrocasPage::DevolverClick() {
  // This figure serves the question to the user. The amount of the voucher is summed again inside
  // the transaction, from quantities read there.
  const Money c = Credito();
  if (FVendaId == 0 || c <= Money()) return;
  const bool vale = FGerarVale->Checked();
  const QString motivo = FMotivo->Value().trimmed();
  if (!ConfirmDialog(QStringLiteral("Devolver itens"),
                     QStringLiteral("Os itens marcados voltam ao estoque (crédito de %1).%2")
                         .arg(FormatMoney(c), vale ? QStringLiteral(" Um vale-troca será emitido.") : QString()),
                     QStringLiteral("Devolver"), false))
    return;

  // Line ids come from two separate tables and may coincide, so origem tells a coupon line's
  // returns from an order line's. The table name cannot be a bound parameter and is joined into
  // the SQL text; it is one of these two literals.
  const QString origem = FVendaCupom ? QStringLiteral("devolucao-pdv") : QStringLiteral("devolucao-pedido");
  const QString itens = FVendaCupom ? QStringLiteral("venda_item") : QStringLiteral("pedido_venda_item");
  // Declared outside the transaction because its body fills them and the PDF and messages need
  // them afterwards.
  QString codigo;
  Money credito;
  // With no user id the movement is stored with a null that still has the integer type, rather
  // than with the id 0.
  const QVariant usuario =
      TErpSession::User.Id > 0 ? IdParam(TErpSession::User.Id) : QVariant(QMetaType::fromType<qlonglong>());
  DbRunInTransaction([&] {
    // The sale or order locked against a cancel and checked again: a page
    // opened before another station cancelled it returns nothing.
    const QString situacao = DbScalarStr(
        FVendaCupom ? QStringLiteral("select status from venda where id = :id for share")
                    : QStringLiteral("select status from pedido_venda where id = :id for share"),
        {IdParam(FVendaId)});
    // Checked before the first insert, so a sale that changed status stops the return with nothing
    // written. The share lock lets two stations return pieces of the same sale at once; the lock
    // on each line settles conflicts between them.
    if (situacao != (FVendaCupom ? QLatin1String("finalizada") : QLatin1String("faturado")))
      throw Exception(FVendaCupom ? QStringLiteral("Esta venda não está mais finalizada (talvez cancelada em outra estação). "
                                                   "Nada foi devolvido.")
                                  : QStringLiteral("Este pedido não está mais faturado (talvez cancelado em outra estação). "
                                                   "Nada foi devolvido."));
    for (const TTrocaItem& it : FRows) {
      // Lines with nothing chosen are neither locked nor written.
      if (it.Devolver <= Money()) continue;
      // The sold line is locked: a return made meanwhile at another station
      // is counted before this one is checked.
      DbExec(QStringLiteral("select 1 from ") + itens + QStringLiteral(" where id = :id for update"),
             {IdParam(it.ItemId)});
      const Money ja = DbScalarCurr(QStringLiteral("select coalesce(sum(quantidade), 0) from estoque_mov "
                                                   "where origem = :o and origem_id = :id"),
                                    {origem, IdParam(it.ItemId)});
      // Compares with the count just read, not with the JaDevolvido on screen. If 3 were sold and
      // another station has meanwhile returned 2, asking for 2 fails and asking for 1 passes. The
      // exception leaves the transaction, so lines handled earlier in the loop are not kept
      // either.
      if (it.Devolver > it.Vendido - ja)
        throw Exception(QStringLiteral("%1: já foram devolvidas %2 de %3 %4 (talvez em outra estação). Busque a "
                                       "venda de novo.")
                            .arg(it.Descricao, FormatQty(ja), FormatQty(it.Vendido),
                                 it.Vendido == Money::FromInt(1) ? QStringLiteral("peça") : QStringLiteral("peças")));
      // Inserting from a select on produto takes the cost from the product as it stands now. The
      // movement points at the sold line through origem and origem_id, which is what the sums of
      // returned pieces look up. A grade of 0 means none and is stored as null.
      DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, "
                            "custo_unit, observacao, usuario_id) "
                            "select :p, nullif(:g, 0), 'E', :o, :id, :q, preco_custo, :obs, :u from produto where id = :p2"),
             {IdParam(it.ProdutoId), IdParam(it.GradeId), origem, IdParam(it.ItemId), TrocaMoney(it.Devolver),
              QStringLiteral("Troca: ") + motivo, usuario, IdParam(it.ProdutoId)});
      // Uses the fresh count, so the credit matches what is recorded even if the page was loaded
      // before another return.
      credito += TrocaCredito(it.Total, it.Vendido, ja, it.Devolver);
    }
    // Leaves only the transaction body: the stock movements stand and no voucher is written.
    if (!vale) return;
    // The voucher's origin reads like "Troca 2-15 — defeito". In the insert below, id 42 gives the
    // code VT000042, while 1234567 gives VT1234567: the greatest() stops lpad from cutting longer
    // ids. Balance and value start equal, and the order id is stored only for an order, since a
    // coupon's id belongs to another table.
    QString origemVale = QStringLiteral("Troca ") + FNumero->Value().trimmed();
    if (!motivo.isEmpty()) origemVale += QStringLiteral(" — ") + motivo;
    // The code carries the row's own id, taken from the id sequence (kept
    // ahead of any id written by hand), so two stations never share a code.
    codigo = DbScalarStr(
        QStringLiteral("with n as (select greatest(nextval(pg_get_serial_sequence('vale_troca', 'id')), "
                       "(select coalesce(max(id), 0) + 1 from vale_troca)) as id), "
                       "s as (select setval(pg_get_serial_sequence('vale_troca', 'id'), n.id) as id from n) "
                       "insert into vale_troca (id, codigo, cliente_id, valor, saldo, validade, origem, pedido_venda_id) "
                       "select s.id, 'VT' || lpad(s.id::text, greatest(6, length(s.id::text)), '0'), nullif(:c, 0), "
                       ":v, :v2, current_date + 90, :o, nullif(:p, 0) from s returning codigo"),
        {IdParam(FClienteId), TrocaMoney(credito), TrocaMoney(credito), origemVale,
         IdParam(FVendaCupom ? 0 : FVendaId)});
  });

  // The document is made after the transaction, so a failure in the PDF or in opening it cannot
  // undo a return already recorded.
  if (vale) {
    // The same 90 days as in the voucher's insert; the two must change together, or the printed
    // date would differ from the stored one.
    const QDate validade = QDate::currentDate().addDays(90);
    try {
      const QString nome =
          DbScalarStr(QStringLiteral("select nome from pessoa where id = :id"), {IdParam(FClienteId)});
      FUltimoValePdf = GerarValeTrocaPdf(codigo, nome, credito, validade);
      AbrirDocumento(FUltimoValePdf);
      AlertDialog(QStringLiteral("Vale-troca ") + codigo,
                  QStringLiteral("Crédito de %1 válido até %2. O PDF do vale foi aberto para imprimir; no PDV, use a "
                                 "forma \"Vale-troca\" com este código.")
                      .arg(FormatMoney(credito), FormatDateBr(validade)));
    } catch (const std::exception& e) {
      // The voucher is stored: its code must reach the user even without a PDF.
      ToastError(QStringLiteral("Vale-troca %1 de %2 gravado, mas o PDF não saiu: %3")
                     .arg(codigo, FormatMoney(credito), UserErrorText(e)));
    }
  } else {
    ToastSuccess(QStringLiteral("Itens devolvidos ao estoque"));
  }
  FMotivo->SetValue(QString());
  // Searching again reads the new returned quantities and drops the chosen ones, so a second click
  // on the button cannot repeat the same return.
  BuscarClick();
}

// ---- screenshot flow --------------------------------------------------------------------------

void TTrocasPage::PrepareShot() {
  const QString v = NextShotId(QStringLiteral("trocas"));
  // The highest finalized number may exist at more than one till. BuscarVenda then loads no lines,
  // and the test below ends the flow.
  FNumero->SetValue(DbScalarStr(QStringLiteral("select max(numero) from venda where status = 'finalizada'")));
  BuscarClick();
  if (FRows.empty()) return;
  TTrocaItem& first = FRows.front();
  // One piece, or less if less than one remains on the line.
  first.Devolver = std::min(Money::FromInt(1), first.Vendido - first.JaDevolvido);
  FMotivo->SetValue(QStringLiteral("Tamanho não serviu"));
  Refresh();
  FItems->setFocus();
  FItems->FocusRow(0);
  // Space switches between nothing and everything, so the quantity must start at zero for the key
  // to choose all of it.
  SetDevolver(0, Money());
  int key = Qt::Key_Space;
  HandleShortcut(key, Qt::NoModifier);
  const Money espaco = FRows.front().Devolver;
  key = Qt::Key_Minus;
  // With 2 pieces left, Space gives 2 and minus then gives 1; both values go to the log. The keys
  // reach the row only because the table was focused just above.
  HandleShortcut(key, Qt::KeypadModifier);
  LogShotFlow(QStringLiteral("trocas: Espaço -> devolver %1; \"-\" -> %2")
                  .arg(FormatQty(espaco), FormatQty(FRows.front().Devolver)));
  // With a single piece left, minus has brought it back to 0; one piece is chosen again so that
  // the page shows a credit. SetDevolver still clamps, so a line fully returned stays at 0.
  if (FRows.front().Devolver <= Money()) SetDevolver(0, Money::FromInt(1));
  // Other variants stop with the quantities chosen and nothing written. Only "fluxo" goes on to
  // record a real return in the database.
  if (v.compare(QLatin1String("fluxo"), Qt::CaseInsensitive) != 0) return;
  // Has to come before DevolverClick, which stops at a confirmation dialog.
  EnsureAutoConfirm();
  DevolverClick();
  // DevolverClick has searched the sale again by now, so JaDevolvido already includes the piece
  // just returned.
  LogShotFlow(QStringLiteral("trocas: venda %1, já devolvido do 1º item = %2, vale %3")
                  .arg(FNumero->Value(), FRows.empty() ? QStringLiteral("0") : FormatQty(FRows.front().JaDevolvido),
                       DbScalarStr(QStringLiteral("select codigo || ' ' || saldo from vale_troca order by id desc "
                                                  "limit 1"))));
}
