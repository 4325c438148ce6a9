/*
 * Picks the back end that issues the company's fiscal documents and holds the checks made before a
 * note is issued. The programs fill the factory slots first; NewFiscal then reads the mode from
 * the database and calls the matching slot, so an empty slot shows up only when its mode is
 * wanted. TFiscalLock makes stations take turns through a PostgreSQL advisory lock on the caller's
 * own connection. The Require functions return silently when issuing may go on and raise
 * EErpFiscal when it may not.
 */
#include "Erp.Fiscal.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

#include "Erp.Db.h"
#include "Erp.Sync.Pdv.h"
#include "PgConnection.h"

namespace {
// Built on first use, so registering works whatever order static objects are initialised in.
TErpFiscalFactory& LocalSlot() {
  static TErpFiscalFactory f;
  return f;
}
TErpFiscalFactory& ApiSlot() {
  static TErpFiscalFactory f;
  return f;
}
}  // namespace

void RegisterLocalFiscal(TErpFiscalFactory factory) { LocalSlot() = std::move(factory); }
void RegisterApiFiscal(TErpFiscalFactory factory) { ApiSlot() = std::move(factory); }

std::shared_ptr<IErpFiscal> NewFiscal(PgConnection& AConn) {
  const QString modo = VariantToString(AConn.Scalar(QStringLiteral("select fiscal_modo from empresa order by id limit 1")));
  // Only "api", in any letter case, selects the API; every other value falls through to the local
  // issuer.
  if (modo.compare(QLatin1String("api"), Qt::CaseInsensitive) == 0) {
    if (!ApiSlot()) throw EErpFiscal(QStringLiteral("Emissão pela API não está disponível neste programa."));
    return ApiSlot()(AConn);
  }
  if (!LocalSlot()) throw EErpFiscal(QStringLiteral("Emissão local não está disponível neste programa."));
  return LocalSlot()(AConn);
}

// Table names cannot be bound as SQL parameters, so only these three exact names are let through.
QString FiscalOriginTable(const QString& origem) {
  if (origem == u"venda" || origem == u"pedido_venda" || origem == u"ordem_servico") return origem;
  throw EErpFiscal(QStringLiteral("Origem de documento fiscal desconhecida: %1").arg(origem));
}

int TFiscalLock::WaitMs = 60000;

// The key is text such as "venda:42", hashed by the server to the 64-bit number an advisory lock
// takes. Two keys with the same hash would merely wait for each other.
TFiscalLock::TFiscalLock(PgConnection& AConn, const QString& AKind, int64_t AId)
    : FConn(AConn), FKey(AKind + u':' + QString::number(AId)) {
  const QString busy = AKind == u"documento_fiscal"
                           ? QStringLiteral("Outra estação está cancelando esta nota agora. Tente de novo em instantes.")
                           : QStringLiteral("Outra estação está emitindo a nota desta venda ou pedido agora. "
                                            "Tente de novo em instantes.");
  if (!FConn.InTransaction()) {
    // Outside a transaction the wait is the server's, bounded by a lock
    // time-out that is put back afterwards.
    const QString before = VariantToString(FConn.Scalar(QStringLiteral("select current_setting('lock_timeout')")));
    // The false makes the setting last for the session; a transaction-local one would end with
    // this statement, before the lock is asked for.
    FConn.Scalar(QStringLiteral("select set_config('lock_timeout', :t, false)"), {QStringLiteral("%1ms").arg(WaitMs)});
    try {
      FConn.Scalar(QStringLiteral("select pg_advisory_lock(hashtextextended(:k, 0))"), {FKey});
    } catch (const EDbEngine& e) {
      FConn.Scalar(QStringLiteral("select set_config('lock_timeout', :t, false)"), {before});
      // 55P03 is PostgreSQL's lock_not_available, raised when lock_timeout runs out; other errors
      // go on unchanged.
      if (e.SqlState() == u"55P03") throw EErpFiscal(busy);
      throw;
    }
    FConn.Scalar(QStringLiteral("select set_config('lock_timeout', :t, false)"), {before});
    return;
  }
  // Inside a transaction a time-out would leave it aborted: polled instead.
  QDeadlineTimer deadline(WaitMs);
  // Pauses run 10, 20, 40, 80, 160, then 200 ms, cut to the time left. The lock is tried before
  // the deadline is checked, so even a zero WaitMs gets one attempt.
  int pause = 10;
  for (;;) {
    if (FConn.Scalar(QStringLiteral("select pg_try_advisory_lock(hashtextextended(:k, 0))"), {FKey}).toBool()) return;
    if (deadline.hasExpired()) throw EErpFiscal(busy);
    QThread::msleep(std::min<qint64>(pause, std::max<qint64>(1, deadline.remainingTime())));
    pause = std::min(pause * 2, 200);
  }
}

TFiscalLock::~TFiscalLock() {
  try {
    // A session lock survives commit and rollback, so it has to be released explicitly, with the
    // same key.
    FConn.Scalar(QStringLiteral("select pg_advisory_unlock(hashtextextended(:k, 0))"), {FKey});
  } catch (...) {
    // A lost connection took the lock with it.
  }
}

void RequireTillSettled(PgConnection& AConn, int64_t AVendaId) {
  if (AVendaId < SyncIdRange) return;
  // Id 3 * SyncIdRange + 17 gives till 3, whose ids run from 3 * SyncIdRange up to, not including,
  // 4 * SyncIdRange.
  const int pdv = int(AVendaId / SyncIdRange);
  // A till's own database (it pulls from the server) holds only its own sales.
  if (VariantToInt64(AConn.Scalar(QStringLiteral("select count(*) from sync_cursor where nome = 'down'")), 0) > 0) return;
  const int64_t base = int64_t(pdv) * SyncIdRange;
  // Only a refused note whose own id lies in the till's range counts, not one created elsewhere. A
  // sale without finalizada_em can be settled only by such a note.
  const bool settled =
      VariantToInt64(
          AConn.Scalar(QStringLiteral("select count(*) from venda v where v.id = :v and (v.finalizada_em <= now() - interval '3 days' "
                                      "or exists (select 1 from documento_fiscal d where d.origem = 'venda' and d.origem_id = v.id "
                                      "and d.status = 'rejeitada' and d.id >= %1 and d.id < %2))")
                           .arg(base)
                           .arg(base + SyncIdRange),
                       {QVariant::fromValue<qlonglong>(AVendaId)}),
          0) > 0;
  if (!settled)
    throw EErpFiscal(QStringLiteral("A NFC-e desta venda é emitida pelo PDV %1, que tenta de novo sozinho enquanto ela "
                                    "estiver pendente. Aguarde a nota chegar do caixa; se o caixa estiver parado, a emissão "
                                    "por aqui fica liberada 3 dias depois da venda.")
                         .arg(pdv));
}

bool NcmAusente(const QString& ANcm) {
  const QString n = ANcm.trimmed();
  return n.isEmpty() || n == QLatin1String("00000000");
}

QString NcmAusenteSql(const QString& AAlias) {
  // The coalesce makes a null ncm count as missing instead of turning the condition null.
  return QStringLiteral("coalesce(btrim(%1.ncm), '') in ('', '00000000')").arg(AAlias);
}

void RequirePedidoNaoCancelado(PgConnection& AConn, int64_t APedidoVendaId) {
  const QString status = VariantToString(AConn.Scalar(QStringLiteral("select status from pedido_venda where id = :id"),
                                                      {QVariant::fromValue<qlonglong>(APedidoVendaId)}));
  if (status == u"cancelado")
    throw EErpFiscal(QStringLiteral("O pedido foi cancelado (talvez em outra estação): nenhuma NF-e foi emitida."));
}
