// The cash sessions of the points of sale and the store-credit page.
#include <cmath>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Nimbo.Gestao.Financeiro.h"
#include "UI.Stat.h"

// ---- cash sessions --------------------------------------------------------------------

TCaixasPage::TCaixasPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Caixas do PDV")) {
  SetSubtitle(QStringLiteral("Sessões de caixa: vendas, sangrias, suprimentos e diferença na conferência do dinheiro"));
  const QDate today = QDate::currentDate();
  // Params repeats these two defaults as its fallback dates, so a change to the 30 days here has
  // to be made there too. Otherwise a filter without a usable date would query another period than
  // the one the page opens with.
  FDe = AddDateFilter(QStringLiteral("De"), today.addDays(-30));
  FAte = AddDateFilter(QStringLiteral("Até"), today);
  AddAction(QStringLiteral("Exportar"), bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload, 120);

  FStatVendas = AddStat(QStringLiteral("Vendas no período"), TUISemanticTone::stPrimary, niBanknotes,
                        TUINumberFormatKind::nfCurrency);
  FStatDiferenca = AddStat(QStringLiteral("Diferença na conferência"), TUISemanticTone::stWarning, niWarning,
                           TUINumberFormatKind::nfCurrency);
  FStatAbertos = AddStat(QStringLiteral("Caixas abertos"), TUISemanticTone::stInfo, niDesktop,
                         TUINumberFormatKind::nfInteger);

  // The column ids are the aliases of the final select in BuildSql, and AfterLoad looks up
  // "vendas", "diferenca" and "situacao" by the same names. resizeEvent hides or retitles some of
  // them by id as well, so renaming one means changing all of these places together.
  AddCol(QStringLiteral("pdv"), QStringLiteral("PDV"), 50, gkInt);
  AddCol(QStringLiteral("operador"), QStringLiteral("Operador"), 0, gkText);
  AddCol(QStringLiteral("estacao"), QStringLiteral("Estação"), 120, gkText);
  AddCol(QStringLiteral("aberto_em"), QStringLiteral("Abertura"), 150, gkDateTime);
  AddCol(QStringLiteral("fechado_em"), QStringLiteral("Fechamento"), 150, gkDateTime);
  AddCol(QStringLiteral("cupons"), QStringLiteral("Cupons"), 70, gkInt);
  AddCol(QStringLiteral("vendas"), QStringLiteral("Vendas"), 120, gkMoney);
  AddCol(QStringLiteral("esperado"), QStringLiteral("Esperado (R$)"), 120, gkMoney);
  AddCol(QStringLiteral("informado"), QStringLiteral("Informado"), 110, gkMoney);
  AddCol(QStringLiteral("diferenca"), QStringLiteral("Diferença"), 110, gkMoney);
  AddCol(QStringLiteral("situacao"), QStringLiteral("Situação"), 130, gkBadge);
  AddActions({niEye}, {QStringLiteral("Ver resumo por forma de pagamento")});

  // The badge texts are the literals the last case in BuildSql produces, accents included.
  // AfterLoad also counts open sessions by comparing with "Aberto", so rewording that state here
  // alone would leave the counter at zero.
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Aberto"), QStringLiteral("info"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Conferido"), QStringLiteral("success"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Sobra"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Falta"), QStringLiteral("error"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Sem conferência"), QStringLiteral("neutral"));
  ApplyTheme();
}

// One row per session, its totals taken by separate subqueries: joining sales, payments and
// movements directly would multiply the amounts. Expected cash is opening + cash payments - change
// + supplies - withdrawals. With 100 opening, 250 in cash, 20 change, 50 supplied and 80 withdrawn
// it is 300; 295 counted gives -5 and "Falta". Change comes off for every finalised sale, since it
// leaves the drawer. An open session shows neither count nor difference, and a gap under one cent
// is "Conferido".
void TCaixasPage::BuildSql(QString& ASql) {
  // A register whose operator row has not arrived yet is still listed. The
  // till stores the total counted over every form; the drawer compares with
  // the cash counted, which its closing rows keep.
  ASql = QStringLiteral(
      "with c as ("
      "select c.id, c.pdv, coalesce(u.nome, '(sem operador)') as operador, c.estacao, c.aberto_em, c.fechado_em, "
      "c.valor_abertura, c.valor_informado, c.status, "
      "(select count(*) from venda v where v.caixa_id = c.id and v.status = 'finalizada') as cupons, "
      "coalesce((select sum(v.total) from venda v where v.caixa_id = c.id and v.status = 'finalizada'), 0) as vendas, "
      "coalesce((select sum(m.valor) from caixa_mov m where m.caixa_id = c.id and m.tipo = 'sangria'), 0) as sangrias, "
      "coalesce((select sum(m.valor) from caixa_mov m where m.caixa_id = c.id and m.tipo = 'suprimento'), 0) "
      "as suprimentos, "
      "coalesce((select sum(p.valor) from venda_pagamento p join venda v on v.id = p.venda_id "
      "join forma_pagamento f on f.id = p.forma_pagamento_id "
      "where v.caixa_id = c.id and v.status = 'finalizada' and f.tipo = 'dinheiro'), 0) "
      "- coalesce((select sum(v.troco) from venda v where v.caixa_id = c.id and v.status = 'finalizada'), 0) "
      "as dinheiro, "
      "coalesce((select sum(cf.contado) from caixa_fechamento cf join forma_pagamento f on f.id = cf.forma_pagamento_id "
      "where cf.caixa_id = c.id and f.tipo = 'dinheiro'), c.valor_informado) as contado "
      "from caixa c left join usuario u on u.id = c.operador_id "
      "where c.aberto_em >= :de and c.aberto_em < :ate) "
      "select c.id, c.pdv, c.operador, c.estacao, c.aberto_em, c.fechado_em, c.cupons, c.vendas, "
      "c.valor_abertura + c.dinheiro + c.suprimentos - c.sangrias as esperado, "
      "case when c.status <> 'aberto' then c.contado end as informado, "
      "case when c.status <> 'aberto' then "
      "c.contado - (c.valor_abertura + c.dinheiro + c.suprimentos - c.sangrias) end as diferenca, "
      "case when c.status = 'aberto' then 'Aberto' "
      "when c.valor_informado is null then 'Sem conferência' "
      "when abs(c.contado - (c.valor_abertura + c.dinheiro + c.suprimentos - c.sangrias)) < 0.01 "
      "then 'Conferido' "
      "when c.contado > c.valor_abertura + c.dinheiro + c.suprimentos - c.sangrias then 'Sobra' "
      "else 'Falta' end as situacao "
      "from c order by c.aberto_em desc, c.id desc");
}

// A table too narrow for every column leaves out the station and the closing
// time, then the coupons and the amount counted (the difference tells it)
// and the expected amount's "(R$)", rather than scroll the difference and the
// state out of view; the column chooser brings them back.
void TCaixasPage::resizeEvent(QResizeEvent* AEvent) {
  // The base class handles the resize first, so the table width read next is the one after the new
  // layout.
  TErpGridPage::resizeEvent(AEvent);
  const int tw = Table()->width();
  // The levels add up: at 1120 or wider everything shows, below that level 1 hides the station and
  // the closing time, and below 800 level 2 also hides the coupons and the counted amount. A width
  // of 1000 gives level 1.
  const int narrow = tw < 800 ? 2 : tw < 1120 ? 1 : 0;
  // Columns are touched only when the width crosses a threshold. Without this return each small
  // resize would set the visibility again and undo what the user picked in the column chooser;
  // crossing a threshold still does so.
  if (narrow == FNarrow) return;
  FNarrow = narrow;
  for (const char* id : {"estacao", "fechado_em"}) SetColumnVisible(Table(), QString::fromLatin1(id), narrow < 1);
  for (const char* id : {"cupons", "informado"}) SetColumnVisible(Table(), QString::fromLatin1(id), narrow < 2);
  // Its figures say "R$" already.
  for (TUIColumnDef& c : Table()->ColumnsForEdit())
    if (c.ID == u"esperado") c.Header = narrow < 2 ? QStringLiteral("Esperado (R$)") : QStringLiteral("Esperado");
  // Runs last because the widths depend on which columns are visible and on the header text set
  // above.
  FitColumns();
}

// The values stand in the order of :de and :ate. The upper bound in the query is exclusive, so one
// day is added to the chosen end: "Até" 31/01 becomes "before 01/02", which keeps sessions opened
// at any hour of the 31st.
QVariantList TCaixasPage::Params() {
  const QDate today = QDate::currentDate();
  return {DateFilterValue(FDe, today.addDays(-30)), DateFilterValue(FAte, today).addDays(1)};
}

// The figures are summed from the rows just loaded, so they follow the period filter without a
// second query. The field positions are looked up once, before the loop.
void TCaixasPage::AfterLoad(TErpRows& ARows) {
  const int fVendas = ARows.FieldIndex(QStringLiteral("vendas"));
  const int fDif = ARows.FieldIndex(QStringLiteral("diferenca"));
  const int fSit = ARows.FieldIndex(QStringLiteral("situacao"));
  Money vendas, diferenca;
  int abertos = 0;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    vendas += ARows.Fields(fVendas).AsMoney();
    // The difference is null for a session still open or closed without any count. Such a row is
    // skipped, not read as an amount.
    if (!ARows.Fields(fDif).IsNull()) diferenca += ARows.Fields(fDif).AsMoney();
    if (ARows.Fields(fSit).AsString() == QLatin1String("Aberto")) ++abertos;
  }
  FStatVendas->SetNumericValue(vendas.ToDouble());
  FStatDiferenca->SetNumericValue(diferenca.ToDouble());
  FStatAbertos->SetNumericValue(abertos);
  // FromScaled(1, 2) is one cent, the same tolerance the query uses for "Conferido". Above it, the
  // sign of the sum picks between surplus and shortage.
  FStatDiferenca->SetSubText(diferenca.Abs() < Money::FromScaled(1, 2) ? QStringLiteral("Tudo conferido sem diferença")
                             : diferenca > Money()                      ? QStringLiteral("Sobra no período")
                                                                        : QStringLiteral("Falta no período"));
}

// Builds the summary in one of two ways. When the session has closing rows, each payment form is
// listed with its expected, counted and differing amounts as stored. When it has none, as before a
// closing is recorded, the amounts are worked out from the finalised sales. The action index is
// ignored because the grid has a single action.
void TCaixasPage::OnAction(int64_t ARowId, int) {
  QString text;
  std::unique_ptr<PgDataSet> f = DbOpen(
      QStringLiteral("select f.nome, cf.esperado, cf.contado, cf.contado - cf.esperado from caixa_fechamento cf "
                     "join forma_pagamento f on f.id = cf.forma_pagamento_id where cf.caixa_id = :c order by f.id"),
      {IdParam(ARowId)});
  for (f->First(); !f->Eof(); f->Next())
    text += QStringLiteral("%1: esperado %2 · contado %3 · diferença %4")
                .arg(f->Fields(0).AsString(), FormatMoney(f->Fields(1).AsMoney()), FormatMoney(f->Fields(2).AsMoney()),
                     FormatMoney(f->Fields(3).AsMoney())) +
            QStringLiteral("\r\n");
  // Empty text means the query found no closing row, which is what selects the fallback below.
  if (!text.isEmpty()) {
    FResumoTitulo = QStringLiteral("Caixa nº %1 — conferência por forma").arg(ARowId);
  } else {
    // Starts from the payment forms, not from the payments, so a form nobody used in this session
    // is still listed, with zero.
    std::unique_ptr<PgDataSet> p = DbOpen(
        QStringLiteral("select f.nome, coalesce((select sum(p.valor) from venda_pagamento p "
                       "join venda v on v.id = p.venda_id where v.caixa_id = :c and v.status = 'finalizada' "
                       "and p.forma_pagamento_id = f.id), 0) from forma_pagamento f order by f.id"),
        {IdParam(ARowId)});
    for (p->First(); !p->Eof(); p->Next())
      text += QStringLiteral("%1: %2").arg(p->Fields(0).AsString(), FormatMoney(p->Fields(1).AsMoney())) +
              QStringLiteral("\r\n");
    // A select without a from clause returns exactly one row, and each sum falls back to 0, so the
    // fields are read without checking for the end. The session id is passed three times, once for
    // each placeholder.
    std::unique_ptr<PgDataSet> m = DbOpen(
        QStringLiteral("select coalesce((select sum(troco) from venda where caixa_id = :c and status = 'finalizada'), 0), "
                       "coalesce((select sum(valor) from caixa_mov where caixa_id = :c2 and tipo = 'sangria'), 0), "
                       "coalesce((select sum(valor) from caixa_mov where caixa_id = :c3 and tipo = 'suprimento'), 0)"),
        {IdParam(ARowId), IdParam(ARowId), IdParam(ARowId)});
    text += QStringLiteral("\r\nTroco dado: ") + FormatMoney(m->Fields(0).AsMoney()) +
            QStringLiteral("\r\nSangrias: ") + FormatMoney(m->Fields(1).AsMoney()) +
            QStringLiteral("\r\nSuprimentos: ") + FormatMoney(m->Fields(2).AsMoney());
    FResumoTitulo = QStringLiteral("Caixa nº %1 — vendas por forma").arg(ARowId);
  }
  FResumoTexto = text;
  AlertDialog(FResumoTitulo, FResumoTexto);
}

// ---- store credit ---------------------------------------------------------------------

TCrediarioPage::TCrediarioPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Crediário")) {
  SetSubtitle(QStringLiteral("Clientes com compras a prazo: saldo devedor, atraso e limite disponível"));
  AddSearch(260);
  AddAction(QStringLiteral("Exportar"), bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload, 120);

  // These three figures are filled in AfterLoad from the loaded rows, one row per customer.
  FStatAberto = AddStat(QStringLiteral("Saldo devedor total"), TUISemanticTone::stInfo, niBanknotes,
                        TUINumberFormatKind::nfCurrency);
  FStatVencido =
      AddStat(QStringLiteral("Em atraso"), TUISemanticTone::stError, niWarning, TUINumberFormatKind::nfCurrency);
  FStatClientes = AddStat(QStringLiteral("Clientes com saldo"), TUISemanticTone::stPrimary, niUsers,
                          TUINumberFormatKind::nfInteger);

  AddCol(QStringLiteral("nome"), QStringLiteral("Cliente"), 0, gkText);
  AddCol(QStringLiteral("celular"), QStringLiteral("Contato"), 130, gkPhone);
  AddCol(QStringLiteral("limite_credito"), QStringLiteral("Limite"), 110, gkMoney);
  AddCol(QStringLiteral("aberto"), QStringLiteral("Em aberto"), 110, gkMoney);
  AddCol(QStringLiteral("vencido"), QStringLiteral("Em atraso"), 110, gkMoney);
  AddCol(QStringLiteral("parcelas_atraso"), QStringLiteral("Atrasadas"), 100, gkInt);
  AddCol(QStringLiteral("proximo"), QStringLiteral("Próx. venc."), 110, gkDate);
  AddCol(QStringLiteral("disponivel"), QStringLiteral("Disponível"), 110, gkMoney);
  AddCol(QStringLiteral("situacao"), QStringLiteral("Situação"), 100, gkBadge);
  AddActions({niCheck}, {QStringLiteral("Receber a parcela mais antiga")});

  // The texts match the literals of the case in BuildSql. "Atrasado" is tested there first, so a
  // customer both late and over the limit gets the error badge, not the warning.
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Em dia"), QStringLiteral("success"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Atrasado"), QStringLiteral("error"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Sem limite"), QStringLiteral("warning"));
  ApplyTheme();
}

// The row id is the person's, not a title's, and OnAction relies on that. Titles are grouped by
// person before the join, so each customer yields one row; those with nothing open and titles
// without a person do not appear.
void TCrediarioPage::BuildSql(QString& ASql) {
  // The available credit may go negative: a limit of 500 with 650 open gives -150 and, when
  // nothing is late, "Sem limite". Exactly 500 open is still "Em dia", as the comparison is
  // strict. A title due today is not late yet. The next due date is the earliest among all open
  // titles, so for a late customer it lies in the past.
  ASql = QStringLiteral(
      "select p.id, p.nome, p.celular, coalesce(p.limite_credito, 0) as limite_credito, a.aberto, a.vencido, "
      "a.parcelas_atraso, a.proximo, coalesce(p.limite_credito, 0) - a.aberto as disponivel, "
      "case when a.parcelas_atraso > 0 then 'Atrasado' "
      "when a.aberto > coalesce(p.limite_credito, 0) then 'Sem limite' else 'Em dia' end as situacao "
      "from (select pessoa_id, sum(valor - valor_pago) as aberto, "
      "coalesce(sum(valor - valor_pago) filter (where vencimento < current_date), 0) as vencido, "
      "count(*) filter (where vencimento < current_date) as parcelas_atraso, min(vencimento) as proximo "
      "from titulo where tipo = 'R' and status = 'aberto' and pessoa_id is not null group by pessoa_id) a "
      "join pessoa p on p.id = a.pessoa_id "
      "order by a.vencido desc, a.aberto desc, p.nome collate \"pt-BR-x-icu\", p.id");
}

// Adds up the loaded rows. As the query returns one row per customer, the record count is also the
// number of customers with open titles.
void TCrediarioPage::AfterLoad(TErpRows& ARows) {
  const int fAberto = ARows.FieldIndex(QStringLiteral("aberto"));
  const int fVencido = ARows.FieldIndex(QStringLiteral("vencido"));
  Money aberto, vencido;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    aberto += ARows.Fields(fAberto).AsMoney();
    vencido += ARows.Fields(fVencido).AsMoney();
  }
  FStatAberto->SetNumericValue(aberto.ToDouble());
  FStatVencido->SetNumericValue(vencido.ToDouble());
  FStatClientes->SetNumericValue(ARows.RecordCount());
}

// Turns the customer of the row into one title: the open receivable due first, the lower id
// deciding between equal dates. After a partial payment that title is still open, so the next
// click offers it again.
void TCrediarioPage::OnAction(int64_t ARowId, int) {
  const int64_t titulo = DbScalarInt(
      QStringLiteral("select id from titulo where tipo = 'R' and status = 'aberto' and pessoa_id = :p "
                     "order by vencimento, id limit 1"),
      {IdParam(ARowId)}, 0);
  // The list may be older than the database: another station may have received the last instalment
  // since it was loaded.
  if (titulo == 0) {
    ToastInfo(QStringLiteral("Nada em aberto para este cliente"));
    return;
  }
  // The dialog version of BaixarTitulo checks the title again and shows its own messages. It
  // returns true only when a payment was recorded, so a cancelled dialog does not reload the list.
  if (BaixarTitulo(titulo)) Reload();
}
