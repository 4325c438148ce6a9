#include "Erp.Sync.h"

#include "PgConnection.h"

QString ReadSyncCursor(PgConnection& conn, const QString& name) {
  const QVariant v = conn.Scalar(QStringLiteral("select xid from sync_cursor where nome = :n"), {name});
  const QString xid = v.isNull() ? QString() : v.toString().trimmed();
  return xid.isEmpty() ? QStringLiteral("0") : xid;
}

void SaveSyncCursor(PgConnection& conn, const QString& name, const QString& xid, const QString& error) {
  conn.Exec(QStringLiteral("insert into sync_cursor (nome, xid, erro) values (:n, :x, nullif(:e, '')) "
                           "on conflict (nome) do update set xid = excluded.xid, atualizado_em = now(), "
                           "erro = excluded.erro"),
            {name, xid, error});
}

QString BeginSyncSnapshot(PgConnection& conn) {
  // Inside an open transaction the snapshot would be the caller's, taken
  // earlier, and the cursor it yields could skip rows.
  if (conn.InTransaction()) {
    throw EDbEngine(QStringLiteral("O instantâneo de sincronização precisa de uma conexão fora de transação."));
  }
  conn.StartTransaction();
  try {
    conn.Exec(QStringLiteral("set transaction isolation level repeatable read"));
    // The first query of the transaction fixes its snapshot.
    return conn.Scalar(QStringLiteral("select pg_snapshot_xmin(pg_current_snapshot())::text")).toString();
  } catch (...) {
    try {
      conn.Rollback();
    } catch (...) {
    }
    throw;
  }
}

void EndSyncSnapshot(PgConnection& conn) {
  if (conn.InTransaction()) conn.Rollback();
}
