// Titles: the payment routine and the receivables and payables pages.
#include "Nimbo.Gestao.Financeiro.h"

#include <QEvent>
#include <QTimer>
#include <algorithm>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Modules.h"
#include "Erp.Shot.h"
#include "PgConnection.h"
#include "UI.DataTable.h"
#include "UI.Stat.h"
#include "UI.Locale.h"

namespace {


QString FinDateText(const QDate& ADate) { return ADate.toString(QStringLiteral("dd/MM/yyyy")); }

// Only integer row ids ever reach an "in" list.
QString FinIdList(const QList<int64_t>& AIds) {
  // An empty list gives an empty string, and PostgreSQL rejects "in ()" as a syntax error, so each
  // caller checks for an empty list before building its query.
  QStringList parts;
  for (int64_t id : AIds) parts << QString::number(id);
  return parts.join(u',');
}

// Maps the selected position to the id at the same place in the list. With no payment form
// registered it returns 0, which the updates turn into null through nullif(:f, 0); with nothing
// selected it falls back to the first form.
int64_t FinFormaAt(const QList<int64_t>& AIds, const TUISelect* ASelect) {
  if (AIds.isEmpty()) return 0;
  const int i = ASelect ? ASelect->ItemIndex() : -1;
  return i >= 0 && i < AIds.size() ? AIds[i] : AIds.first();
}

// Runs the caption update once the table is done with a click or a key: a
// tick in the check column changes the selection without any table event.
class TFinSelectionWatch : public QObject {
 public:
  // The table is the parent, so the watch is deleted with it and needs no owner of its own.
  TFinSelectionWatch(TUIDataTable* ATable, std::function<void()> AChanged)
      : QObject(ATable), FChanged(std::move(AChanged)) {
    ATable->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    // An event filter runs before the table sees the event, so the selection is still the old one
    // here. The zero timer puts the callback after the table's own handling; with this object as
    // its context, the call is dropped if the watch is destroyed first.
    if (AEvent->type() == QEvent::MouseButtonRelease || AEvent->type() == QEvent::KeyRelease)
      QTimer::singleShot(0, this, [this] { FChanged(); });
    // Returning false lets the event go on to the table; true would swallow the click.
    return false;
  }

 private:
  std::function<void()> FChanged;
};

}  // namespace

// ---- payment ----------------------------------------------------------------------------

bool BaixarTitulo(PgConnection& AConn, int64_t ATituloId, Money AValor, const QDate& AData, int64_t AFormaId,
                  std::optional<Money> APagoVisto) {
  // Both checks raise before the transaction opens, so a bad value leaves the title untouched. The
  // dialog version tests the same two rules first and shows a toast instead.
  if (AValor <= Money()) throw ETitulo(QStringLiteral("O valor da baixa deve ser maior que zero."));
  if (!AData.isValid()) throw ETitulo(QStringLiteral("Data da baixa inválida."));
  // Stays false on each early return inside the transaction, so a false result tells the caller
  // that neither the title nor the audit log changed. An error is not reported this way: it leaves
  // as an exception.
  bool recorded = false;
  RunInTransaction(AConn, [&] {
    // The lock makes a second station wait and then read the row as the first left it.
    std::unique_ptr<PgDataSet> row = AConn.Open(
        QStringLiteral("select valor - valor_pago as saldo, valor_pago, status from titulo where id = :id for update"),
        {IdParam(ATituloId)});
    if (row->Eof() || row->Fields(2).AsString() != QLatin1String("aberto")) return;
    // Guards against a payment made while the user was typing. If the dialog saw 30 paid and
    // another station has since brought it to 50, nothing is recorded. A caller that passes no
    // amount skips the guard.
    if (APagoVisto && row->Fields(1).AsMoney() != *APagoVisto) return;
    // The audit row gets what was really applied, not what was typed. With value 100 and 30
    // already paid, a payment of 80 applies min(80, 70) = 70. A negative balance counts as zero.
    const Money aplicado = std::min(AValor, std::max(row->Fields(0).AsMoney(), Money()));
    // The right-hand sides of an update read the row as it was before, so the status has to add
    // the payment again instead of looking at the new valor_pago. With value 100, 30 paid and 80
    // received, valor_pago stops at 100 and 30 + 80 >= 100 gives "pago"; receiving 50 leaves 80
    // paid and the title open.
    const int64_t n = AConn.Exec(
        QStringLiteral("update titulo set valor_pago = least(valor, valor_pago + :v), pago_em = :d, "
                       "forma_pagamento_id = nullif(:f, 0), "
                       "status = case when valor_pago + :v2 >= valor then 'pago' else 'aberto' end "
                       "where id = :id and status = 'aberto'"),
        {QVariant::fromValue(AValor), AData, IdParam(AFormaId), QVariant::fromValue(AValor), IdParam(ATituloId)});
    if (n != 1) return;
    // Written on the same connection and inside the transaction, so the payment and its audit row
    // are committed or rolled back together.
    Audit(AConn, QStringLiteral("titulo.baixar"), QStringLiteral("título %1").arg(ATituloId), aplicado, 0, 0);
    recorded = true;
  });
  return recorded;
}

// The dialog version: reads the title without a lock, asks for value, date and form, and leaves
// the recording to the overload above. No row stays locked while the dialog is open; the paid
// amount read here is passed along so that the overload can detect a change. Returns true only
// when a payment was recorded, which callers use to decide on a reload.
bool BaixarTitulo(int64_t ATituloId) {
  std::unique_ptr<PgDataSet> t = DbOpen(
      QStringLiteral("select descricao, coalesce(parcela, '') as parcela, valor - valor_pago as saldo, status, "
                     "valor_pago from titulo where id = :id"),
      {IdParam(ATituloId)});
  if (t->Eof() || t->Fields(3).AsString() != QLatin1String("aberto")) {
    ToastInfo(QStringLiteral("Este título não está em aberto"));
    return false;
  }
  QString descricao = t->Fields(0).AsString();
  // The instalment is added only when the description does not already name one. The trim below
  // removes the space left when the title has no instalment text.
  if (!descricao.contains(QLatin1String("parcela"))) descricao += u' ' + t->Fields(1).AsString();
  descricao = descricao.trimmed();
  const Money saldo = t->Fields(2).AsMoney();
  const Money pagoVisto = t->Fields(4).AsMoney();

  QStringList formas;
  QList<int64_t> formaIds;
  ListFormasPagamento(formas, formaIds);

  TErpDialog dlg(QStringLiteral("Baixar título"),
                 descricao + QStringLiteral(" — saldo ") + FormatMoney(saldo) +
                     QStringLiteral(". Valor menor que o saldo baixa parcialmente."),
                 480);
  TUIInput* valor = dlg.AddInput(QStringLiteral("Valor recebido/pago"), tmkCurrency, FormatMoney(saldo));
  TUIInput* data = dlg.AddInput(QStringLiteral("Data"), tmkDate, FinDateText(QDate::currentDate()));
  TUISelect* forma = dlg.AddSelect(QStringLiteral("Forma de pagamento"), formas, formas.isEmpty() ? -1 : 0);
  Money LValor;
  QDate LData;
  // Execute relies on this to accept the input, and the parsed values land in LValor and LData,
  // which are used after the dialog closes. Text that does not parse as money becomes zero and is
  // refused with the same message.
  dlg.OnValidate = [&] {
    LValor = ParseMoney(valor->Value(), Money());
    LData = DateOfInput(data);
    if (LValor <= Money() || !LData.isValid()) {
      ToastError(QStringLiteral("Informe valor e data válidos"));
      return false;
    }
    return true;
  };
  if (!dlg.Execute(QStringLiteral("Baixar"), false)) return false;

  if (!BaixarTitulo(SharedConnection(), ATituloId, LValor, LData, FinFormaAt(formaIds, forma), pagoVisto)) {
    // A refusal has two causes, told apart by reading the status again: still open means the paid
    // amount had changed, anything else means the title was closed elsewhere.
    const QString status =
        DbScalarStr(QStringLiteral("select status from titulo where id = :id"), {IdParam(ATituloId)});
    ToastError(status == QLatin1String("aberto")
                   ? QStringLiteral("Este título recebeu outro pagamento enquanto esta baixa era digitada. "
                                    "Nada foi registrado: confira o saldo e baixe de novo.")
                   : QStringLiteral("Este título foi baixado ou cancelado em outra estação. Nada foi registrado."));
    return false;
  }
  // The guard above saw the same amount paid, so the balance read is still the title's.
  if (LValor >= saldo) ToastSuccess(QStringLiteral("Título baixado"));
  else
    ToastSuccess(QStringLiteral("Baixa parcial de %1; o título segue em aberto com %2")
                     .arg(FormatMoney(LValor), FormatMoney(saldo - LValor)));
  return true;
}

// ---- receivables and payables ------------------------------------------------------------

TTitulosPage::TTitulosPage(QWidget* AOwner, const QString& ATipo)
    : TErpGridPage(AOwner, ATipo == QLatin1String("R") ? QStringLiteral("Contas a receber")
                                                      : QStringLiteral("Contas a pagar")),
      FTipo(ATipo) {
  const bool receber = ATipo == QLatin1String("R");
  SetSubtitle(receber ? QStringLiteral("Parcelas de pedidos, crediário do PDV e lançamentos manuais")
                      : QStringLiteral("Fornecedores, despesas fixas e compras"));

  AddSearch(260);
  if (TUIInput* busca = SearchBox()) {
    // The search changes which rows show, not which titles are ticked.
    auto filtra = busca->OnChange;
    // The handler already set by the base page is kept and runs first, because it is the one that
    // filters. The ticks are put back afterwards, on the row positions that result from the
    // filter.
    busca->OnChange = [this, filtra](TUIInput* AInput) {
      if (filtra) filtra(AInput);
      GuardAction([this] { ReaplicarMarcas(); });
    };
  }
  // The position of each option is the number tested in BuildSql's "case :f", so reordering or
  // inserting an option means renumbering that case.
  FSituacao = AddSelectFilter(QStringLiteral("Situação"),
                              {QStringLiteral("Em aberto"), QStringLiteral("Vencidos"),
                               QStringLiteral("Vencem em 7 dias"), QStringLiteral("Pagos"), QStringLiteral("Todos")},
                              190);
  AddAction(QStringLiteral("Novo título"), bvPrimary, [this](TUIButton*) { GuardAction([this] { NovoClick(); }); },
            niPlus, 150);
  AddAction(QStringLiteral("Exportar"), bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload, 120);
  FBtnMarcados = static_cast<TUIButton*>(AddAction(
      QStringLiteral("Baixar marcados"), bvSecondary,
      [this](TUIButton*) { GuardAction([this] { BaixarMarcadosClick(); }); }, niCheck, 210));

  Table()->SetSelectionMode(TUITableSelMode::tsmMultiple);
  Table()->SetShowCheckboxes(true);
  // Selection changes arrive by two ways: this event and the watch below. Both end in
  // UpdateMarcadosCaption, which also refreshes FMarcados.
  Table()->OnRowSelect = [this](QObject*, int) { GuardAction([this] { UpdateMarcadosCaption(); }); };
  new TFinSelectionWatch(Table(), [this] {
    // The watch fires on each click and key release, even those that change no tick. Comparing
    // with the selection last seen avoids querying the balance again for nothing.
    if (Table()->SelectedRows() != FSelecaoVista) GuardAction([this] { UpdateMarcadosCaption(); });
  });

  FStatVencido =
      AddStat(QStringLiteral("Vencido"), TUISemanticTone::stError, niWarning, TUINumberFormatKind::nfCurrency);
  FStatSemana = AddStat(QStringLiteral("Vence em 7 dias"), TUISemanticTone::stWarning, niCalendar,
                        TUINumberFormatKind::nfCurrency);
  FStatAberto = AddStat(QStringLiteral("Total em aberto"), TUISemanticTone::stInfo, niBanknotes,
                        TUINumberFormatKind::nfCurrency);
  FStatMes = AddStat(receber ? QStringLiteral("Recebido no mês") : QStringLiteral("Pago no mês"),
                     TUISemanticTone::stSuccess, niCheck, TUINumberFormatKind::nfCurrency);

  AddCol(QStringLiteral("vencimento"), QStringLiteral("Vencimento"), 100, gkDate);
  AddCol(QStringLiteral("descricao"), QStringLiteral("Descrição"), 0, gkText);
  AddCol(QStringLiteral("pessoa"), receber ? QStringLiteral("Cliente") : QStringLiteral("Fornecedor"), 0, gkText);
  AddCol(QStringLiteral("parcela"), QStringLiteral("Parcela"), 70, gkText);
  AddCol(QStringLiteral("valor"), QStringLiteral("Valor"), 110, gkMoney);
  AddCol(QStringLiteral("valor_pago"), QStringLiteral("Pago"), 110, gkMoney);
  AddCol(QStringLiteral("saldo"), QStringLiteral("Saldo"), 110, gkMoney);
  AddCol(QStringLiteral("situacao"), QStringLiteral("Situação"), 110, gkBadge);
  AddActions({niCheck, niCheck, niRefresh, niClose},
             {QStringLiteral("Baixar"), QString(), QStringLiteral("Estornar baixa"), QStringLiteral("Cancelar título")});
  // Narrow, the instalment and the amount paid give way (value and balance
  // tell it) rather than scroll the balance and the state away.
  SetNarrowGroups({{QStringLiteral("parcela"), QStringLiteral("valor_pago")}});

  // These texts are the literals of the "situacao" case in BuildSql; a state reworded on one side
  // only would no longer match its badge.
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Vencido"), QStringLiteral("error"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Vence hoje"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Aberto"), QStringLiteral("info"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Parcial"), QStringLiteral("primary"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Pago"), QStringLiteral("success"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Cancelado"), QStringLiteral("neutral"));
  ApplyTheme();
}

void TTitulosPage::BuildSql(QString& ASql) {
  // The order of the cases decides the state shown: a title partly paid and due today reads "Vence
  // hoje", and "Parcial" appears only when the due date is still ahead. The seven-day filter
  // includes both ends, today and the seventh day after it. Open titles sort first, so when more
  // than 5000 match, the rows cut off are closed ones before open ones.
  ASql = QStringLiteral(
      "select t.id, t.vencimento, t.descricao, coalesce(p.fantasia, p.nome) as pessoa, t.parcela, t.valor, "
      "t.valor_pago, case when t.status = 'aberto' then t.valor - t.valor_pago else 0 end as saldo, "
      "case when t.status = 'cancelado' then 'Cancelado' when t.status = 'pago' then 'Pago' "
      "when t.vencimento < current_date then 'Vencido' when t.vencimento = current_date then 'Vence hoje' "
      "when t.valor_pago > 0 then 'Parcial' else 'Aberto' end as situacao "
      "from titulo t left join pessoa p on p.id = t.pessoa_id "
      "where t.tipo = :tipo and case :f "
      "when 0 then t.status = 'aberto' "
      "when 1 then t.status = 'aberto' and t.vencimento < current_date "
      "when 2 then t.status = 'aberto' and t.vencimento between current_date and current_date + 7 "
      "when 3 then t.status = 'pago' "
      "else true end "
      "order by (t.status = 'aberto') desc, t.vencimento, t.id limit 5000");
}

QVariantList TTitulosPage::Params() {
  const int i = FSituacao->ItemIndex();
  // With nothing selected the index is -1, which would fall into the "else true" branch and list
  // everything; it is read as 0, the open titles.
  return {FTipo, qlonglong(i < 0 ? 0 : i)};
}

void TTitulosPage::AfterLoad(TErpRows&) {
  // The figures come from their own query over all titles of this type, not from the loaded rows,
  // so they do not change with the status filter and are not cut by the 5000-row limit.
  std::unique_ptr<PgDataSet> s = DbOpen(
      QStringLiteral(
          "select coalesce(sum(valor - valor_pago) filter (where status = 'aberto' and vencimento < current_date), 0) "
          "as vencido, "
          "coalesce(sum(valor - valor_pago) filter (where status = 'aberto' and vencimento between current_date "
          "and current_date + 7), 0) as semana, "
          "coalesce(sum(valor - valor_pago) filter (where status = 'aberto'), 0) as aberto, "
          "count(*) filter (where status = 'aberto' and vencimento < current_date) as qtd_vencido, "
          "coalesce(sum(valor_pago) filter (where pago_em >= date_trunc('month', current_date)), 0) as mes "
          "from titulo where tipo = :tipo"),
      {FTipo});
  FStatVencido->SetNumericValue(s->Fields(0).AsMoney().ToDouble());
  FStatSemana->SetNumericValue(s->Fields(1).AsMoney().ToDouble());
  FStatAberto->SetNumericValue(s->Fields(2).AsMoney().ToDouble());
  FStatMes->SetNumericValue(s->Fields(4).AsMoney().ToDouble());
  // The number of overdue titles is the fourth field and the month's total the fifth, so the two
  // are read out of step with the order of the cards.
  const int64_t n = s->Fields(3).AsLargeInt();
  FStatVencido->SetSubText(n == 0   ? QStringLiteral("Nenhum título vencido")
                           : n == 1 ? QStringLiteral("1 título")
                                    : QStringLiteral("%1 títulos").arg(n));
  // The ticked places held the old rows; the ticks go back on the titles.
  ReaplicarMarcas();
}

// Moves the ticks from row positions back to titles. The table remembers positions, which mean
// other titles after a reload, a sort or a filter, while FMarcados holds the ids. Has to run
// before anything else rebuilds FMarcados from the stale positions.
void TTitulosPage::ReaplicarMarcas() {
  TUIDataTable* t = Table();
  std::vector<int> rows;
  // Walks the view in ascending order, so the positions collected come out sorted, as the
  // comparison below needs.
  for (int v = 0; v < t->VisibleRowCount(); ++v) {
    const int64_t id = RowIdAt(t->ActualRowIndex(v));
    if (id != 0 && FMarcados.contains(id)) rows.push_back(v);
  }
  std::vector<int> atuais = t->SelectedRows();
  std::sort(atuais.begin(), atuais.end());
  // The selection is rebuilt only when it differs, which avoids needless changes to the table.
  if (rows != atuais) {
    t->ClearSelection();
    for (int v : rows) t->AddToSelection(v);
  }
  // Rebuilds FMarcados from the rows now selected, so a ticked title that has no row in the
  // current view drops out of the set and is not paid with the batch.
  UpdateMarcadosCaption();
}

// Goes from view position to data row to title id, since sorting and filtering make the first two
// differ. A position without a title gives 0 and is left out.
QList<int64_t> TTitulosPage::SelectedIds() const {
  QList<int64_t> ids;
  for (int view : Table()->SelectedRows()) {
    const int64_t id = RowIdAt(Table()->ActualRowIndex(view));
    if (id != 0) ids << id;
  }
  return ids;
}

void TTitulosPage::UpdateMarcadosCaption() {
  // Noted before anything else, so that the watch finds the selection unchanged when the same
  // click also raised OnRowSelect.
  FSelecaoVista = Table()->SelectedRows();
  const QList<int64_t> ids = SelectedIds();
  FMarcados = QSet<int64_t>(ids.begin(), ids.end());
  // Returns before the query, as an empty id list would make invalid SQL.
  if (ids.isEmpty()) {
    FBtnMarcados->SetCaption(QStringLiteral("Baixar marcados"));
    return;
  }
  // Read from the database and not from the grid, so a payment made elsewhere since the last load
  // is already taken off.
  const Money saldo = DbScalarCurr(
      QStringLiteral("select coalesce(sum(valor - valor_pago), 0) from titulo where status = 'aberto' and id in (") +
      FinIdList(ids) + u')');
  FBtnMarcados->SetCaption(QStringLiteral("Baixar %1 · %2").arg(ids.size()).arg(FormatMoney(saldo)));
}

void TTitulosPage::OnAction(int64_t ARowId, int AActionIndex) {
  // The case numbers are positions in the action lists given to the constructor's AddActions;
  // moving an icon there moves its number here.
  switch (AActionIndex) {
    case 0:
      if (BaixarTitulo(ARowId)) Reload();
      break;
    case 2: Estornar(ARowId); break;
    case 3: CancelarTitulo(ARowId); break;
    default: break;
  }
}

// Reverses the whole amount paid, not just the last payment: a title of 100 paid in two parts of
// 50 goes back to 100 open. Permission is asked before the confirmation, and nothing is written
// until both have passed.
void TTitulosPage::Estornar(int64_t AId) {
  if (!RequirePermission(QStringLiteral("titulo.estornar"))) return;
  if (!ConfirmDialog(QStringLiteral("Estornar baixa"), QStringLiteral("O título volta a ficar em aberto com o valor total."),
                     QStringLiteral("Estornar"), false))
    return;
  bool estornado = false;
  DbRunInTransaction([&] {
    // What was paid goes into the audit row: the reversal itself keeps no history.
    const Money pago = DbScalarCurr(
        QStringLiteral("select valor_pago from titulo where id = :id and status <> 'cancelado' and valor_pago > 0 "
                       "for update"),
        {IdParam(AId)});
    // Zero rows means the title is cancelled or has nothing paid, perhaps because another station
    // reversed it first. The return then skips the audit row and leaves estornado false.
    if (DbExec(QStringLiteral("update titulo set valor_pago = 0, pago_em = null, status = 'aberto' "
                              "where id = :id and status <> 'cancelado' and valor_pago > 0"),
               {IdParam(AId)}) != 1)
      return;
    Audit(QStringLiteral("titulo.estornar"), QStringLiteral("título %1").arg(AId), pago, 0, 0);
    estornado = true;
  });
  if (!estornado) {
    ToastInfo(QStringLiteral("Este título não tem baixa para estornar"));
    return;
  }
  ToastSuccess(QStringLiteral("Baixa estornada"));
  Reload();
}

void TTitulosPage::CancelarTitulo(int64_t AId) {
  if (!RequirePermission(QStringLiteral("titulo.cancelar"))) return;
  if (!ConfirmDialog(QStringLiteral("Cancelar título"), QStringLiteral("O título deixa de contar no financeiro."),
                     QStringLiteral("Cancelar título"), true))
    return;
  bool cancelado = false;
  DbRunInTransaction([&] {
    // The row lock makes a second station wait and then find it cancelled: one cancel, one audit row.
    if (DbExec(QStringLiteral("update titulo set status = 'cancelado' where id = :id and status <> 'cancelado'"),
               {IdParam(AId)}) != 1)
      return;
    Audit(QStringLiteral("titulo.cancelar"), QStringLiteral("título %1").arg(AId), Money(), 0, 0);
    cancelado = true;
  });
  if (!cancelado) {
    ToastInfo(QStringLiteral("Este título já estava cancelado"));
    // The list still showed the title as it was before, so it is reloaded even though nothing was
    // changed here.
    Reload();
    return;
  }
  ToastSuccess(QStringLiteral("Título cancelado"));
  Reload();
}

// Pays the ticked titles in full with one date and one payment form. The count and total shown in
// the dialog are a preview read without locks; the transaction after it selects the open titles
// again and works only with those.
void TTitulosPage::BaixarMarcadosClick() {
  const QList<int64_t> ids = SelectedIds();
  int64_t count = 0;
  Money saldo;
  if (!ids.isEmpty()) {
    const QString in = FinIdList(ids);
    count = DbScalarInt(QStringLiteral("select count(*) from titulo where status = 'aberto' and id in (") + in + u')',
                        {}, 0);
    saldo = DbScalarCurr(
        QStringLiteral("select coalesce(sum(valor - valor_pago), 0) from titulo where status = 'aberto' and id in (") +
        in + u')');
  }
  // Ticks may sit only on paid or cancelled titles, so a non-empty selection can still have
  // nothing to pay.
  if (ids.isEmpty() || count == 0) {
    ToastInfo(QStringLiteral("Marque na caixa à esquerda os títulos em aberto que quer baixar"));
    return;
  }
  QStringList formas;
  QList<int64_t> formaIds;
  ListFormasPagamento(formas, formaIds);
  TErpDialog dlg(QStringLiteral("Baixar marcados"),
                 QStringLiteral("%1 em aberto, total %2. Cada um é baixado pelo saldo; títulos pagos ou "
                                "cancelados entre os marcados ficam como estão.")
                     .arg(UICount(count, QStringLiteral("título"), QStringLiteral("títulos")))
                     .arg(FormatMoney(saldo)),
                 480);
  TUIInput* data = dlg.AddInput(QStringLiteral("Data"), tmkDate, FinDateText(QDate::currentDate()));
  TUISelect* forma = dlg.AddSelect(QStringLiteral("Forma de pagamento"), formas, formas.isEmpty() ? -1 : 0);
  QDate LData;
  dlg.OnValidate = [&] {
    LData = DateOfInput(data);
    if (!LData.isValid()) {
      ToastError(QStringLiteral("Informe uma data válida"));
      return false;
    }
    return true;
  };
  if (!dlg.Execute(QStringLiteral("Baixar %1").arg(count), false)) return;

  // What the update really paid: another station may have paid some meanwhile.
  int baixados = 0;
  Money total;
  DbRunInTransaction([&] {
    // The lock fixes both the set of titles and their balances until the commit. Locking in id
    // order makes two stations with overlapping selections wait for one another instead of
    // deadlocking.
    std::unique_ptr<PgDataSet> abertos = DbOpen(
        QStringLiteral("select id, valor - valor_pago from titulo where status = 'aberto' and id in (") +
        FinIdList(ids) + QStringLiteral(") order by id for update"));
    QList<int64_t> locked;
    for (abertos->First(); !abertos->Eof(); abertos->Next()) {
      locked << abertos->Fields(0).AsLargeInt();
      total += abertos->Fields(1).AsMoney();
    }
    // Nothing left open: returning here keeps the update from getting an empty id list, and
    // baixados stays 0 for the message below.
    if (locked.isEmpty()) return;
    // Only the locked ids are updated, so the titles paid, the total and the audit rows cover the
    // same set.
    DbExec(QStringLiteral("update titulo set valor_pago = valor, pago_em = :d, forma_pagamento_id = nullif(:f, 0), "
                          "status = 'pago' where status = 'aberto' and id in (") +
               FinIdList(locked) + u')',
           {LData, IdParam(FinFormaAt(formaIds, forma))});
    // Goes through the rows read before the update, which still hold the old balances. That
    // balance is what each audit row records: a title of 100 with 30 paid is logged with 70.
    for (abertos->First(); !abertos->Eof(); abertos->Next())
      Audit(QStringLiteral("titulo.baixar"), QStringLiteral("título %1").arg(abertos->Fields(0).AsLargeInt()),
            abertos->Fields(1).AsMoney(), 0, 0);
    baixados = int(locked.size());
  });
  if (baixados == 0)
    ToastInfo(QStringLiteral("Nenhum dos títulos marcados estava mais em aberto"));
  else
    ToastSuccess(QStringLiteral("%1, total %2")
                     .arg(UICount(baixados, QStringLiteral("título baixado"), QStringLiteral("títulos baixados")))
                     .arg(FormatMoney(total)));
  // The ticks have to be forgotten before the reload. AfterLoad puts back whatever FMarcados
  // holds, so under a filter that also shows paid titles the ones just paid would come back
  // ticked.
  Table()->ClearSelection();
  FSelecaoVista.clear();
  FMarcados.clear();
  FBtnMarcados->SetCaption(QStringLiteral("Baixar marcados"));
  Reload();
}

// Checks the typed texts of a manual title and returns the message to show, or an empty string
// when all is well. ATitulo is filled only on success, so after an error it keeps its former
// content. An invalid first due date is not reported here: the dialog refuses it before calling.
QString ValidarTituloManual(const QString& AValor, const QString& AParcelas, const QString& AIntervalo,
                           const QDate& APrimeiroVencimento, TTituloManual& ATitulo) {
  const QString geral = QStringLiteral("Preencha descrição, valor, vencimento e parcelas (1 a 120)");
  // The field keeps what was typed: a minus sign is no part of a title's value.
  if (AValor.contains(u'-') || AValor.contains(u'\u2212')) return QStringLiteral("O valor não pode ser negativo");
  const Money valor = ParseMoney(AValor, Money());
  if (valor <= Money()) return geral;
  if (valor > kTituloManualMaximo)
    return QStringLiteral("O valor passa do limite de %1 por lançamento").arg(FormatMoney(kTituloManualMaximo));
  const std::optional<qlonglong> parcelas = ParseIntegerText(AParcelas.trimmed());
  if (!parcelas || *parcelas < 1 || *parcelas > 120) return geral;
  // Rounded to cents before the minimum check, so the amount compared is the one that will be
  // split. A value of 0.004 would pass the test above zero, round to 0.00 and be refused below.
  const Money total = valor.Round(2, Money::Rounding::HalfEven);
  // Every instalment at least one cent.
  if (total < Money::FromScaled(*parcelas, 2))
    return QStringLiteral("Com %1 parcelas o valor precisa ser de pelo menos %2 (um centavo por parcela)")
        .arg(*parcelas)
        .arg(FormatMoney(Money::FromScaled(*parcelas, 2)));
  // Whole days only: a typed slip never becomes the usual 30 unseen.
  const std::optional<qlonglong> dias = ParseIntegerText(AIntervalo.trimmed());
  if (!dias || *dias < 1 || *dias > 366) return QStringLiteral("Intervalo entre parcelas: de 1 a 366 dias");
  // No due date further than ten years away.
  const QDate limite = QDate::currentDate().addYears(10);
  // The last due date lies one interval less than the number of instalments after the first: 3
  // instalments every 30 days end 60 days later. The limits already checked keep the product at
  // 366 * 119 days at most.
  const QDate ultimo = APrimeiroVencimento.addDays(*dias * (*parcelas - 1));
  if (APrimeiroVencimento.isValid() && ultimo > limite)
    return QStringLiteral("%1 vence em %2: nenhum vencimento pode passar de %3 (dez anos a partir de hoje)")
        .arg(*parcelas > 1 ? QStringLiteral("A última parcela") : QStringLiteral("O título"), FormatDateBr(ultimo),
             FormatDateBr(limite));
  ATitulo.Total = total;
  ATitulo.Parcelas = int(*parcelas);
  ATitulo.Intervalo = int(*dias);
  return {};
}

// Collects the data of a manual title, then writes one row per instalment. The page's type decides
// whether customers or suppliers are offered and whether the rows are receivables or payables.
void TTitulosPage::NovoClick() {
  const bool receber = FTipo == QLatin1String("R");
  TErpDialog dlg(QStringLiteral("Novo título"),
                 QStringLiteral("Com mais de uma parcela, o valor é dividido e os vencimentos seguem o intervalo."), 480);
  TUISelect* pessoa = dlg.AddLookup(receber ? QStringLiteral("Cliente (opcional)") : QStringLiteral("Fornecedor (opcional)"),
                                    PessoasLookup(receber ? QStringLiteral("cliente") : QStringLiteral("fornecedor")));
  TUIInput* descricao = dlg.AddInput(QStringLiteral("Descrição"), tmkNone, QString());
  // Plain text: the currency mask would drop a minus sign or a digit past its
  // length unseen, and the check below must see what was typed.
  TUIInput* valor = dlg.AddInput(QStringLiteral("Valor total"), tmkNone, QString());
  TUIInput* parcelas = dlg.AddInput(QStringLiteral("Parcelas"), tmkNone, QStringLiteral("1"));
  TUIInput* venc =
      dlg.AddInput(QStringLiteral("Primeiro vencimento"), tmkDate, FinDateText(QDate::currentDate().addDays(30)));
  TUIInput* intervalo = dlg.AddInput(QStringLiteral("Intervalo entre parcelas (dias)"), tmkNone, QStringLiteral("30"));

  QString LDescricao;
  TTituloManual LTitulo;
  QDate LVenc;
  // Checks the description and date first, then leaves the numbers to ValidarTituloManual. The
  // dialog closes with "Lançar" only when this returns true, so the values used after it have
  // passed the checks.
  dlg.OnValidate = [&] {
    LDescricao = descricao->Value().trimmed();
    LVenc = DateOfInput(venc);
    if (LDescricao.isEmpty() || !LVenc.isValid()) {
      ToastError(QStringLiteral("Preencha descrição, valor, vencimento e parcelas (1 a 120)"));
      return false;
    }
    const QString erro = ValidarTituloManual(valor->Value(), parcelas->Value(), intervalo->Value(), LVenc, LTitulo);
    if (!erro.isEmpty()) {
      ToastError(erro);
      return false;
    }
    return true;
  };
  if (!dlg.Execute(QStringLiteral("Lançar"), false)) return;

  const int LIntervalo = LTitulo.Intervalo;
  const Money LTotal = LTitulo.Total;
  const int LCount = LTitulo.Parcelas;
  const int64_t id = dlg.LookupId(pessoa);
  // The person is optional. Without one, a null that still carries the integer type is bound, so
  // pessoa_id is stored as null and not as 0.
  const QVariant LPessoaId = id >= 1 ? IdParam(id) : QVariant(QMetaType::fromType<qlonglong>());
  // Whole cents, truncated; the last instalment takes what is left.
  const Money parte = LTotal.DivInt(LCount, Money::Rounding::TowardZero).Round(2, Money::Rounding::TowardZero);
  // All instalments and the audit row share one transaction: a failure on any insert leaves none
  // of them behind.
  DbRunInTransaction([&] {
    for (int i = 1; i <= LCount; ++i) {
      // The rows always add up to the total: 100.00 in 3 gives 33.33, 33.33 and 33.34. As the
      // share is truncated, the last instalment is never smaller than the others. 0.05 in 3 gives
      // 0.01, 0.01 and 0.03.
      const Money v = i < LCount ? parte : LTotal - parte.MulInt(LCount - 1);
      DbExec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, descricao, parcela, vencimento, valor) "
                            "values (:t, :p, 'manual', :d, :par, :v, :val)"),
             {FTipo, LPessoaId, LDescricao, QStringLiteral("%1/%2").arg(i).arg(LCount),
              LVenc.addDays(qint64(LIntervalo) * (i - 1)), QVariant::fromValue(v)});
    }
    // One audit row covers the whole launch, with the full total, and not one for each instalment.
    Audit(QStringLiteral("titulo.lancar"),
          QStringLiteral("%1: %2").arg(UICount(LCount, QStringLiteral("parcela"), QStringLiteral("parcelas")), LDescricao),
          LTotal, 0, 0);
  });
  ToastSuccess(QStringLiteral("%1, total %2")
                   .arg(UICount(LCount, QStringLiteral("parcela lançada"), QStringLiteral("parcelas lançadas")))
                   .arg(FormatMoney(LTotal)));
  Reload();
}

// Runs the bulk payment from end to end without a user and logs the button text and the number of
// open titles before and after. It goes through the real BaixarMarcadosClick, so up to three
// titles in the connected database are really paid.
void TTitulosPage::PrepareShot() {
  const QString key = FTipo == QLatin1String("R") ? QStringLiteral("contas-receber") : QStringLiteral("contas-pagar");
  if (NextShotId(key).compare(QLatin1String("fluxo"), Qt::CaseInsensitive) != 0) return;
  if (!FLoaded) {
    FLoaded = true;
    Reload();
  }
  // The ticks below need rows in the table, and a load finishing later would apply its own ticks
  // over them.
  WaitLoaded();
  const QString abertos = QStringLiteral("select count(*) from titulo where tipo = :t and status = 'aberto'");
  const int64_t before = DbScalarInt(abertos, {FTipo}, 0);
  Table()->ClearSelection();
  for (int r = 0; r < std::min(3, Table()->VisibleRowCount()); ++r) Table()->AddToSelection(r);
  // Selecting from code produces no click or key for the watch to notice, so the caption and
  // FMarcados are refreshed directly before the button text is logged.
  UpdateMarcadosCaption();
  LogShotFlow(key + QStringLiteral(": botão \"") + FBtnMarcados->Caption() + u'"');
  // Has to come before the payment, whose dialog would otherwise wait for someone to confirm it.
  EnsureAutoConfirm();
  BaixarMarcadosClick();
  LogShotFlow(QStringLiteral("%1: em aberto %2 -> %3").arg(key).arg(before).arg(DbScalarInt(abertos, {FTipo}, 0)));
}

// ---- registration ----------------------------------------------------------------------

void RegisterFinanceiroPages() {
  // Receivables and payables are the same class; only the type letter differs. It fills FTipo,
  // which picks the rows, the labels and the type of new titles, so it has to match the values
  // stored in titulo.tipo.
  RegisterPage(QStringLiteral("contas-receber"),
               [](QWidget* AOwner) -> TErpPage* { return new TTitulosPage(AOwner, QStringLiteral("R")); });
  RegisterPage(QStringLiteral("contas-pagar"),
               [](QWidget* AOwner) -> TErpPage* { return new TTitulosPage(AOwner, QStringLiteral("P")); });
  RegisterPage(QStringLiteral("caixas"), [](QWidget* AOwner) -> TErpPage* { return new TCaixasPage(AOwner); });
  RegisterPage(QStringLiteral("crediario"), [](QWidget* AOwner) -> TErpPage* { return new TCrediarioPage(AOwner); });
}
