/*
 * Lists issued fiscal documents in a grid, opens their PDF or XML, and cancels them together with
 * the sale or order they belong to. OnAction turns a row button into one of three paths, of which
 * cancelling is the long one: Cancelar asks DonoDaNota who owns the note, confirms with the user,
 * then goes to CancelarPedido, CancelarVenda or CancelarCom. For a till sale the note is cancelled
 * first and the sale afterwards in its own transaction, so a note may be cancelled while its sale
 * still stands; running the action again on that note finishes the job. The cancelling steps
 * reload the grid once they have changed something.
 */
#include "Nimbo.Fiscal.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Shot.h"
#include "Money.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Recibos.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "TextFile.h"
#include "UI.Locale.h"
#include "UI.Stat.h"

namespace {


// Both tables are indexed by the position chosen in the selects built in the constructor, so their
// order must match the option lists there. Entry 0 is the choice that does not filter.
const char* const kModelos[] = {"", "55", "65", "SE"};
const char* const kStatus[] = {"", "autorizada", "simulada", "cancelada", "rejeitada", "pendente"};

// The screen test and the screenshot run open nothing with the desktop.
void OpenWithShell(const QString& APath) {
  // ShellOpen is tested before the call because it is a replaceable hook that may be unset; in
  // that case nothing opens and no message appears.
  if (!ScreenTestMode && !HasParam(QStringLiteral("--shot")) && TErpVendasPdvView::ShellOpen)
    TErpVendasPdvView::ShellOpen(APath);
}

// Ties the wait cursor to a scope, so it is restored on a normal exit and on an exception alike.
// Qt stacks override cursors, so each set needs exactly one restore.
struct TWaitCursor {
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

TDocumentosPage::TDocumentosPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Notas emitidas")) {
  SetSubtitle(QStringLiteral("NF-e, NFC-e e NFS-e: duplo clique abre o PDF"));
  const QDate today = QDate::currentDate();
  AddSearch(180);
  FModelo = AddSelectFilter(QStringLiteral("Modelo"),
                            {QStringLiteral("Todos"), QStringLiteral("NF-e (55)"), QStringLiteral("NFC-e (65)"),
                             QStringLiteral("NFS-e")},
                            140);
  FStatus = AddSelectFilter(QStringLiteral("Situação"),
                            {QStringLiteral("Todas"), QStringLiteral("Autorizadas"), QStringLiteral("Simuladas"),
                             QStringLiteral("Canceladas"), QStringLiteral("Rejeitadas"), QStringLiteral("Pendentes")},
                            140);
  FDe = AddDateFilter(QStringLiteral("De"), today.addDays(-30));
  FAte = AddDateFilter(QStringLiteral("Até"), today);
  AddAction(QStringLiteral("Status SEFAZ"), bvSecondary, [this](TUIButton*) { StatusServico(); }, niBolt, 150);

  FStatTotal = AddStat(QStringLiteral("Valor emitido no período"), TUISemanticTone::stPrimary, niDocument,
                       TUINumberFormatKind::nfCurrency);
  FStatAutorizadas = AddStat(QStringLiteral("Autorizadas / simuladas"), TUISemanticTone::stSuccess, niCheck,
                             TUINumberFormatKind::nfInteger);
  FStatProblemas = AddStat(QStringLiteral("Rejeitadas / pendentes"), TUISemanticTone::stError, niWarning,
                           TUINumberFormatKind::nfInteger);

  AddCol(QStringLiteral("emitido_em"), QStringLiteral("Emissão"), 150, gkDateTime);
  AddCol(QStringLiteral("tipo"), QStringLiteral("Tipo"), 80, gkBadge);
  AddCol(QStringLiteral("numero"), QStringLiteral("Série/Número"), 110, gkText);
  AddCol(QStringLiteral("destinatario"), QStringLiteral("Destinatário"), 0, gkText);
  // The sample is a formatted CNPJ, the longer of the two masks that BuildSql applies to this
  // column.
  KeepLastColWhole(QStringLiteral("00.000.000/0000-00"));
  AddCol(QStringLiteral("valor"), QStringLiteral("Valor"), 110, gkMoney);
  AddCol(QStringLiteral("situacao"), QStringLiteral("Situação"), 110, gkBadge);
  AddCol(QStringLiteral("chave"), QStringLiteral("Chave de acesso"), 210, gkText);
  // 44 digits is the full length of an NF-e or NFC-e access key.
  KeepLastColWhole(QString(44, u'0'));
  // The position in these lists is the AActionIndex that OnAction receives: 0 prints, 1 shows the
  // XML, 2 cancels.
  AddActions({niPrinter, niEye, niClose},
             {QStringLiteral("Abrir PDF"), QStringLiteral("Ver XML"), QStringLiteral("Cancelar nota")});

  const QString tipo = QStringLiteral("tipo"), sit = QStringLiteral("situacao");
  AddBadge(tipo, QStringLiteral("NF-e"), QStringLiteral("primary"));
  AddBadge(tipo, QStringLiteral("NFC-e"), QStringLiteral("info"));
  AddBadge(tipo, QStringLiteral("NFS-e"), QStringLiteral("warning"));
  // The situation texts are initcap of the stored status, so 'autorizada' matches Autorizada. A
  // status spelled differently would find no badge here.
  AddBadge(sit, QStringLiteral("Autorizada"), QStringLiteral("success"));
  AddBadge(sit, QStringLiteral("Simulada"), QStringLiteral("info"));
  AddBadge(sit, QStringLiteral("Cancelada"), QStringLiteral("neutral"));
  AddBadge(sit, QStringLiteral("Rejeitada"), QStringLiteral("error"));
  AddBadge(sit, QStringLiteral("Pendente"), QStringLiteral("warning"));
  AddBadge(sit, QStringLiteral("Contingencia"), QStringLiteral("warning"));
  ApplyTheme();
}

// Recipients made up purely of digits are masked by length: 12345678901 becomes 123.456.789-01,
// and 12345678000195 becomes 12.345.678/0001-95. Other text is shown as stored, and a null
// recipient falls through to Consumidor final. The status is selected twice, once capitalised for
// the badge and once raw for AfterLoad to compare. The id in the ordering keeps notes with the
// same issue time in a stable order.
void TDocumentosPage::BuildSql(QString& ASql) {
  ASql = QStringLiteral(
      "select id, emitido_em, "
      "case modelo when '55' then 'NF-e' when '65' then 'NFC-e' else 'NFS-e' end as tipo, "
      "serie || '/' || numero as numero, "
      "case when destinatario ~ '^[0-9]+$' and length(destinatario) = 11 then "
      "substr(destinatario, 1, 3) || '.' || substr(destinatario, 4, 3) || '.' || substr(destinatario, 7, 3) || '-' || "
      "substr(destinatario, 10, 2) "
      "when destinatario ~ '^[0-9]+$' and length(destinatario) = 14 then "
      "substr(destinatario, 1, 2) || '.' || substr(destinatario, 3, 3) || '.' || substr(destinatario, 6, 3) || '/' || "
      "substr(destinatario, 9, 4) || '-' || substr(destinatario, 13, 2) "
      "else coalesce(destinatario, 'Consumidor final') end as destinatario, "
      "valor, initcap(status) as situacao, chave, status "
      "from documento_fiscal "
      "where (:m = '' or modelo = :m2) and (:s = '' or status = :s2) and emitido_em >= :de and emitido_em < :ate "
      "order by emitido_em desc, id desc limit 5000");
}

QVariantList TDocumentosPage::Params() {
  // Clamping turns an index of -1 into 0, no filter, and keeps the access inside the table's four
  // entries.
  const QString m = QString::fromLatin1(kModelos[std::clamp(FModelo->ItemIndex(), 0, 3)]);
  const QString s = QString::fromLatin1(kStatus[std::clamp(FStatus->ItemIndex(), 0, 5)]);
  const QDate today = QDate::currentDate();
  // Model and status go twice, once for the test that switches the filter off and once for the
  // comparison. The end date moves on one day because the query uses a strict upper bound.
  return {m, m, s, s, DateFilterValue(FDe, today.addDays(-30)), DateFilterValue(FAte, today).addDays(1)};
}

// Computes the cards from the loaded rows, so the totals follow the filters and stop at the
// query's 5000 rows. Cancelled notes enter neither the amount nor the two counters. A rejected
// note adds to the problem count but not to the amount issued.
void TDocumentosPage::AfterLoad(TErpRows& ARows) {
  const int fValor = ARows.FieldIndex(QStringLiteral("valor"));
  const int fStatus = ARows.FieldIndex(QStringLiteral("status"));
  Money total;
  int ok = 0, problemas = 0;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    const QString s = ARows.Fields(fStatus).AsString();
    if (s == u"autorizada" || s == u"simulada") {
      if (!ARows.Fields(fValor).IsNull()) total += ARows.Fields(fValor).AsMoney();
      ++ok;
    } else if (s == u"rejeitada" || s == u"pendente") {
      ++problemas;
    }
  }
  // Sales of the point of sale whose NFC-e was never issued have no row here:
  // the card counts the notes listed and names those sales, and where they are.
  const QString m = QString::fromLatin1(kModelos[std::clamp(FModelo->ItemIndex(), 0, 3)]);
  const QString st = QString::fromLatin1(kStatus[std::clamp(FStatus->ItemIndex(), 0, 5)]);
  qint64 semNota = 0;
  // The extra count makes sense only when the filters could include a pending NFC-e. With NF-e or
  // Autorizadas chosen it stays 0 and the query is skipped.
  if ((m.isEmpty() || m == u"65") && (st.isEmpty() || st == u"pendente")) {
    const QDate today = QDate::currentDate();
    // Uses the same period as the grid, but applied to the time the sale was finalised, since
    // these sales have no issue date.
    semNota = DbScalarInt(QStringLiteral("select count(*) from venda v "
                                         "where v.status = 'finalizada' and v.documento_fiscal_id is null "
                                         "and v.finalizada_em >= :de and v.finalizada_em < :ate"),
                          {DateFilterValue(FDe, today.addDays(-30)), DateFilterValue(FAte, today).addDays(1)}, 0);
  }
  FStatTotal->SetNumericValue(total.ToDouble());
  FStatAutorizadas->SetNumericValue(ok);
  FStatProblemas->SetNumericValue(problemas);
  // Set on every load, so the note about unissued sales disappears when the next period has none.
  FStatProblemas->SetSubText(semNota > 0 ? QStringLiteral("Vendas do PDV: %1 sem NFC-e").arg(semNota) : QString());
}

void TDocumentosPage::OnAction(int64_t ARowId, int AActionIndex) {
  switch (AActionIndex) {
    case 0: AbrirPdf(ARowId); break;
    case 1: VerXml(ARowId); break;
    case 2: Cancelar(ARowId); break;
    default: break;
  }
}

void TDocumentosPage::AbrirPdf(int64_t AId) {
  QString path;
  try {
    // The inner scope ends before the handler runs, so the normal cursor is back by the time an
    // error message is shown.
    TWaitCursor wait;
    path = NewFiscal(SharedConnection())->GerarPdf(AId);
  } catch (const std::exception& e) {
    ToastError(QStringLiteral("Não foi possível gerar o PDF: ") + UserErrorText(e));
    return;
  }
  // Returning without an exception is not taken as success: the path must also name an existing
  // regular file before it is opened.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    ToastError(QStringLiteral("PDF não gerado"));
    return;
  }
  OpenWithShell(path);
}

// The directory is a function-level static, so one is shared by the whole process. The file name
// depends only on the id, so viewing the same note again replaces its earlier copy. If creation
// failed, later calls raise the same error, because the static is not built again.
QString TDocumentosPage::XmlPath(int64_t AId) {
  // Created 0700 on first use; removed with the process.
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nimbo-docs-XXXXXX"));
  if (!dir.isValid()) throw Exception(QStringLiteral("Não foi possível criar a pasta temporária: ") + dir.errorString());
  return dir.filePath(QStringLiteral("nimbo-doc-%1.xml").arg(AId));
}

void TDocumentosPage::VerXml(int64_t AId) {
  const QString xml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :id"), {IdParam(AId)});
  if (xml.isEmpty()) {
    ToastInfo(QStringLiteral("Este documento não tem XML salvo"));
    return;
  }
  const QString path = XmlPath(AId);
  // The UTF-8 byte order mark lets desktop viewers recognise the encoding of accented text. Mode
  // 0600 limits the file to its owner, as it holds customer data.
  WriteFileAtomic(path, QByteArray("\xEF\xBB\xBF") + xml.toUtf8(), 0600);
  OpenWithShell(path);
}

// Finds the sale or order behind a note. Each left join also tests origem, so at most one of the
// two supplies a number and status, and a note with neither still returns its own number. An
// unknown id returns the struct with its defaults. Callers read VendaId > 0 or PedidoId > 0 as
// meaning there is still something to cancel.
TNotaDono DonoDaNota(PgConnection& AConn, int64_t AId) {
  TNotaDono d;
  auto ds = AConn.Open(QStringLiteral("select d.origem, coalesce(d.origem_id, 0), coalesce(d.numero, 0), "
                                      "coalesce(v.numero, pv.numero, 0), coalesce(v.status, pv.status, '') "
                                      "from documento_fiscal d left join venda v on d.origem = 'venda' and v.id = d.origem_id "
                                      "left join pedido_venda pv on d.origem = 'pedido_venda' and pv.id = d.origem_id "
                                      "where d.id = :id"),
                       {IdParam(AId)});
  if (ds->Eof()) return d;
  d.NotaNumero = ds->Fields(2).AsInteger();
  d.Numero = ds->Fields(3).AsInteger();
  d.Status = ds->Fields(4).AsString();
  const QString origem = ds->Fields(0).AsString();
  // Only what still counts: a finalised sale, an order not cancelled.
  if (origem == u"venda" && d.Status == u"finalizada") d.VendaId = ds->Fields(1).AsLargeInt();
  // An empty status means the order row was not found; without that test it would pass as not
  // cancelled.
  if (origem == u"pedido_venda" && !d.Status.isEmpty() && d.Status != u"cancelado") d.PedidoId = ds->Fields(1).AsLargeInt();
  return d;
}

// Example: 100 in cash, 60 on store credit, 10 of change and 20 of the credit paid later give (100
// - 10) + 20 = 110. The greatest keeps change from pushing the till part below zero, before later
// payments are added.
Money VendaRecebida(PgConnection& AConn, int64_t AVendaId) {
  // What was paid at the till (less the change) but on store credit, and what of
  // the store credit was paid since.
  return VariantToMoney(AConn.Scalar(
      QStringLiteral("select greatest(coalesce((select sum(p.valor) from venda_pagamento p"
                     "                            join forma_pagamento f on f.id = p.forma_pagamento_id"
                     "                           where p.venda_id = v.id and f.tipo <> 'crediario'), 0) - v.troco, 0)"
                     "     + coalesce((select sum(t.valor_pago) from titulo t"
                     "                  where t.tipo = 'R' and t.origem = 'venda' and t.origem_id = v.id), 0)"
                     "  from venda v where v.id = :id"),
      {IdParam(AVendaId)}));
}

// Undoes a finalised till sale and returns the amount owed to the customer. Stock, instalments,
// refund, status and audit entry share one transaction, so an exception in the middle leaves the
// sale as it was. The reversal copies the sale's exits as entries with the same positive
// quantities, under an origin of their own, so they are not mistaken for the sale's moves.
Money CancelarVendaDaNota(PgConnection& AConn, int64_t AVendaId) {
  Money devolver;
  RunInTransaction(AConn, [&] {
    // The row lock makes a second cancellation of the same sale wait. When it continues it finds
    // the status changed and stops at the check below, so stock is not returned twice and no
    // second refund is created.
    auto ds = AConn.Open(QStringLiteral("select numero, status, total, cliente_id from venda where id = :id for update"),
                         {IdParam(AVendaId)});
    if (ds->Eof()) throw Exception(QStringLiteral("Venda não encontrada."));
    const int numero = ds->Fields(0).AsInteger();
    const QString status = ds->Fields(1).AsString();
    if (status != u"finalizada")
      throw Exception(QStringLiteral("A venda nº %1 não está finalizada (situação: %2); nada foi alterado.").arg(numero).arg(status));
    // The sale's own stock moves, the other way round.
    AConn.Exec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, usuario_id) "
                              "select produto_id, grade_id, 'E', 'pdv-cancelada', origem_id, quantidade, nullif(:u, 0) "
                              "from estoque_mov where origem = 'pdv' and origem_id = :id and tipo = 'S' order by id"),
               {IdParam(TErpSession::User.Id), IdParam(AVendaId)});
    // Instalments in another status are left as they are; what was paid on them is counted by
    // VendaRecebida, which looks at valor_pago and not at the status.
    AConn.Exec(QStringLiteral("update titulo set status = 'cancelado' where origem = 'venda' and origem_id = :id "
                              "and status = 'aberto'"),
               {IdParam(AVendaId)});
    // What the customer paid goes back to him: a payable to him, so the money is not forgotten.
    devolver = VendaRecebida(AConn, AVendaId);
    // A sale with nothing received creates no payable. One without a customer still does, with
    // pessoa_id null and the sale number in the description to identify it.
    if (devolver > Money())
      AConn.Exec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, "
                                "vencimento, valor) values ('P', :p, 'devolucao-venda', :id, :d, '1/1', current_date, :v)"),
                 {ds->Fields(3).IsNull() ? QVariant() : QVariant(qlonglong(ds->Fields(3).AsLargeInt())),
                  IdParam(AVendaId), QStringLiteral("Devolução ao cliente — Venda PDV nº %1").arg(numero),
                  QVariant::fromValue(devolver)});
    AConn.Exec(QStringLiteral("update venda set status = 'cancelada' where id = :id"), {IdParam(AVendaId)});
    // Written on the same connection inside the transaction, so the audit entry exists only if the
    // cancellation is committed.
    Audit(AConn, QStringLiteral("venda_cancelada"), QStringLiteral("Venda nº %1, com a NFC-e").arg(numero),
          ds->Fields(2).AsMoney(), AVendaId, 0);
  });
  return devolver;
}

namespace {

// Said before a till's sale is cancelled: what of it goes back to the customer.
QString VendaDevolucaoAviso(int64_t AVendaId) {
  // This is a preview for the dialog, read without a lock. CancelarVendaDaNota computes the amount
  // again inside its transaction, and that later figure is the one posted.
  Money recebido;
  GuardAction([&] { recebido = VendaRecebida(SharedConnection(), AVendaId); });
  if (recebido <= Money()) return {};
  return QStringLiteral(" O cliente pagou %1 nesta venda: esse valor vai para contas a pagar, como devolução ao "
                        "cliente.")
      .arg(FormatMoney(recebido));
}

}  // namespace

// Chooses the path from the note's status and owner. The order of the branches matters: a
// cancelled note with a live sale has to be caught before the status check, which would otherwise
// turn it away and leave that sale with no way to be cancelled here.
void TDocumentosPage::Cancelar(int64_t AId) {
  if (!RequirePermission(QStringLiteral("nota.cancelar"))) return;
  const QString status = DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {IdParam(AId)});
  TNotaDono dono;
  // The owner is needed by the first branch already, and its numbers are used in the dialog texts.
  GuardAction([&] { dono = DonoDaNota(SharedConnection(), AId); });
  // A note cancelled before its sale was: the sale goes now.
  if (status == u"cancelada" && dono.VendaId > 0) {
    if (!ConfirmDialog(QStringLiteral("Cancelar venda"),
                       QStringLiteral("A NFC-e nº %1 já está cancelada, mas a venda nº %2 dela continua finalizada. "
                                      "Cancelar a venda agora? A mercadoria volta ao estoque e as parcelas do "
                                      "crediário dela são canceladas.%3")
                           .arg(dono.NotaNumero)
                           .arg(dono.Numero)
                           .arg(VendaDevolucaoAviso(dono.VendaId)),
                       QStringLiteral("Cancelar venda"), true))
      return;
    CancelarVenda(dono);
    return;
  }
  if (status != u"autorizada" && status != u"simulada") {
    ToastInfo(QStringLiteral("Só nota autorizada (ou simulada) pode ser cancelada"));
    return;
  }
  // An order's note goes with the order, through the order's own cancel.
  if (dono.PedidoId > 0) {
    // Cancelling the order goes beyond the note, so it needs its own permission on top of
    // nota.cancelar.
    if (!RequirePermission(QStringLiteral("pedido.cancelar"))) return;
    QString texto = QStringLiteral("A NF-e nº %1 é do pedido de venda nº %2. Cancelar a nota cancela o pedido: a "
                                   "mercadoria volta ao estoque e as parcelas em aberto são canceladas. Se a nota "
                                   "não puder ser cancelada, nada muda no pedido.")
                        .arg(dono.NotaNumero)
                        .arg(dono.Numero);
    Money recebido;
    // Read before the question so the user sees the refund amount while it is still possible to
    // back out.
    GuardAction([&] { recebido = PedidoRecebido(SharedConnection(), dono.PedidoId); });
    if (recebido > Money())
      texto += QStringLiteral(" O cliente já pagou %1 deste pedido: esse valor vai para contas a pagar, como "
                              "devolução ao cliente.")
                   .arg(FormatMoney(recebido));
    if (!ConfirmDialog(QStringLiteral("Cancelar NF-e e pedido"), texto, QStringLiteral("Cancelar pedido"), true)) return;
    CancelarPedido(dono);
    return;
  }
  QString aviso = QStringLiteral("O cancelamento vai para a SEFAZ/prefeitura (na simulação, só marca). "
                                 "A justificativa precisa de pelo menos 15 caracteres.");
  if (dono.VendaId > 0)
    aviso += QStringLiteral(" A venda nº %1 é cancelada junto: a mercadoria volta ao estoque e as parcelas do crediário "
                            "dela são canceladas.%2")
                 .arg(dono.Numero)
                 .arg(VendaDevolucaoAviso(dono.VendaId));
  TErpDialog d(QStringLiteral("Cancelar nota"), aviso, 480);
  TUIInput* LJust = d.AddInput(QStringLiteral("Justificativa"), tmkNone, QString());
  // The length is measured after trimming, the same text that is later sent. Fourteen letters
  // followed by three spaces are 17 characters but still fail. The old error is cleared once the
  // text passes.
  d.OnValidate = [LJust] {
    if (LJust->Value().trimmed().size() < 15) {
      LJust->SetErrorMessage(QStringLiteral("Mínimo de 15 caracteres"));
      return false;
    }
    LJust->SetErrorMessage(QString());
    return true;
  };
  if (!d.Execute(QStringLiteral("Cancelar nota"), true)) return;
  CancelarCom(AId, LJust->Value().trimmed());
}

// Cancels the note and then, if it succeeded, its sale. A refusal leaves the sale untouched, and
// so does an exception, which is reported without reloading the grid.
void TDocumentosPage::CancelarCom(int64_t AId, const QString& AJustificativa) {
  TErpFiscalResult r;
  TNotaDono dono;
  try {
    // The owner is read again rather than passed in, because the sale or order may have changed
    // while the dialog was open. A note that belongs to an active order is sent to the order's
    // path here too.
    dono = DonoDaNota(SharedConnection(), AId);
    if (dono.PedidoId > 0) {
      CancelarPedido(dono);
      return;
    }
    r = NewFiscal(SharedConnection())->Cancelar(AId, AJustificativa);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
    return;
  }
  if (r.Ok) {
    // Recorded before the sale is touched, so the note's cancellation is logged even if the sale
    // then fails to cancel.
    Audit(QStringLiteral("nota.cancelar"), QStringLiteral("documento %1").arg(AId), Money(), 0, 0);
    // CancelarVenda shows its own message for both outcomes, so the plain success text is kept for
    // notes without a sale.
    if (dono.VendaId > 0) CancelarVenda(dono);
    else ToastSuccess(QStringLiteral("Nota cancelada"));
  } else {
    ToastError(QStringLiteral("Cancelamento recusado: ") + r.Mensagem);
  }
  Reload();
}

// CancelarPedidoGravado does the work and reports in ADevolver what is owed to the customer; this
// method turns the result into a message. The grid is reloaded after a failure as well, so it
// shows what the database now holds.
void TDocumentosPage::CancelarPedido(const TNotaDono& ADono) {
  try {
    const TPedidoResumo r = CancelarPedidoGravado(SharedConnection(), pkVenda, ADono.PedidoId);
    QString ok = QStringLiteral("Pedido nº %1 cancelado com a NF-e").arg(ADono.Numero);
    if (r.ADevolver > Money())
      ok += QStringLiteral("; %1 a devolver ao cliente, lançado em contas a pagar").arg(FormatMoney(r.ADevolver));
    ToastSuccess(ok);
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
  Reload();
}

// Must be called only once the note is cancelled, as both messages state that it is. If the sale
// fails, the note remains in the list as cancelled with its sale still finalised, which is the
// case the first branch of Cancelar picks up on the next try.
void TDocumentosPage::CancelarVenda(const TNotaDono& ADono) {
  try {
    const Money devolver = CancelarVendaDaNota(SharedConnection(), ADono.VendaId);
    QString ok = QStringLiteral("NFC-e e venda nº %1 canceladas; a mercadoria voltou ao estoque").arg(ADono.Numero);
    if (devolver > Money())
      ok += QStringLiteral("; %1 a devolver ao cliente, lançado em contas a pagar").arg(FormatMoney(devolver));
    ToastSuccess(ok);
  } catch (const std::exception& e) {
    ToastError(QStringLiteral("A NFC-e está cancelada, mas a venda nº %1 não foi: %2 Use “Cancelar nota” de novo para "
                              "cancelar a venda.")
                   .arg(ADono.Numero)
                   .arg(UserErrorText(e)));
  }
  Reload();
}

// An error takes the place of the service's answer, so the dialog opens either way. The text stays
// in FStatusText after the dialog closes.
void TDocumentosPage::StatusServico() {
  try {
    FStatusText = NewFiscal(SharedConnection())->StatusServico();
  } catch (const std::exception& e) {
    FStatusText = UserErrorText(e);
  }
  AlertDialog(QStringLiteral("Status do serviço"), FStatusText);
}

// Makes the page reachable under its registry key; the widget is created when the factory is
// called.
void RegisterFiscalPages() {
  RegisterPage(QStringLiteral("documentos-fiscais"),
               [](QWidget* AOwner) -> TErpPage* { return new TDocumentosPage(AOwner); });
}
