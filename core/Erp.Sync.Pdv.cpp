#include "Erp.Sync.Pdv.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <libpq-fe.h>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Sync.h"
#include "PgConnection.h"

namespace {

QVariant I64(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

QString Unquoted(QString c) {
  c = c.trimmed();
  if (c.size() >= 2 && c.startsWith(u'"') && c.endsWith(u'"')) c = c.mid(1, c.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
  return c;
}

QStringList KeyColumns(const TSyncTable& t) {
  QStringList keys;
  for (const QString& k : t.Key.split(u',')) keys << k.trimmed();
  return keys;
}

// The table's columns but sync_xid, quoted, in their order.
QStringList SyncColumns(PgConnection& conn, const QString& table) {
  // The catalogue directly: information_schema is many times slower, and this runs per table and batch.
  auto ds = conn.Open(QStringLiteral("select quote_ident(a.attname::text) from pg_attribute a "
                                     "join pg_class c on c.oid = a.attrelid "
                                     "where c.relnamespace = current_schema()::regnamespace and c.relname = :t "
                                     "and a.attnum > 0 and not a.attisdropped and a.attname <> 'sync_xid' order by a.attnum"),
                      {table});
  QStringList cols;
  for (; !ds->Eof(); ds->Next()) cols << ds->Fields(0).AsString();
  if (cols.isEmpty()) throw EErpSync(QStringLiteral("A tabela %1 não existe no banco %2.").arg(table, conn.Database()));
  return cols;
}

QString QuoteLiteral(QString s) { return QLatin1Char('\'') + s.replace(u'\'', QStringLiteral("''")) + QLatin1Char('\''); }

// Rolls back whatever is open on the connection, keeping the first failure as the one reported.
void QuietRollback(PgConnection& conn) {
  try {
    if (conn.InTransaction()) conn.Rollback();
  } catch (...) {
  }
}
void QuietEndSnapshot(PgConnection& conn) {
  try {
    EndSyncSnapshot(conn);
  } catch (...) {
  }
}

// Both ends must be different databases: a pull into the server itself would
// start by wiping the store's registrations.
QString CheckPeers(PgConnection& server, PgConnection& local) {
  const QString srv = SyncDatabaseIdentity(server);
  if (srv == SyncDatabaseIdentity(local))
    throw EErpSync(QStringLiteral("O banco local deste caixa e o servidor da loja são o mesmo banco (%1). "
                                  "Aponte a seção [banco] para o banco próprio do caixa.")
                       .arg(server.Database()));
  return srv;
}

// The server the local "down" cursor was taken from; empty when unknown.
QString DownCursorServer(PgConnection& local) {
  return VariantToString(local.Scalar(QStringLiteral("select servidor from sync_cursor where nome = 'down'")));
}

}  // namespace

int64_t SyncIdBase(int pdv) {
  if (pdv < 1) throw EErpSync(QStringLiteral("Número de PDV inválido: %1 (use 1 ou mais em [pdv] numero do erp.ini).").arg(pdv));
  return int64_t(pdv) * SyncIdRange;
}

const std::vector<TSyncTable>& SyncDownTables() {
  static const std::vector<TSyncTable> tables = {
      {QStringLiteral("empresa"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("usuario"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("unidade"), QStringLiteral("sigla"), false, {}, {}},
      {QStringLiteral("categoria"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("marca"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("pessoa"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("produto"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("produto_grade"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("regra_fiscal"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("forma_pagamento"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("promocao"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("lote"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("vale_troca"), QStringLiteral("id"), false, {},
       QStringLiteral("saldo = least(vale_troca.saldo, excluded.saldo), status = case when vale_troca.status = 'usado' and "
                      "excluded.status = 'ativo' then vale_troca.status else excluded.status end")},
      {QStringLiteral("parametro"), QStringLiteral("chave"), false, {}, {}},
      {QStringLiteral("titulo"), QStringLiteral("id"), false, QStringLiteral("t.tipo = 'R'"), {}},
  };
  return tables;
}

const std::vector<TSyncTable>& SyncUpTables() {
  static const std::vector<TSyncTable> tables = {
      {QStringLiteral("caixa"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("venda"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("venda_item"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("venda_pagamento"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("documento_fiscal"), QStringLiteral("id"), false, {}, {}},
      {QStringLiteral("titulo"), QStringLiteral("id"), true, {}, {}},
      {QStringLiteral("vale_uso"), QStringLiteral("id"), true, {}, {}},
      {QStringLiteral("estoque_mov"), QStringLiteral("id"), true, {}, {}},
      {QStringLiteral("caixa_mov"), QStringLiteral("id"), true, {}, {}},
      {QStringLiteral("caixa_fechamento"), QStringLiteral("caixa_id, forma_pagamento_id"), true, {}, {}},
      {QStringLiteral("auditoria"), QStringLiteral("id"), true, {}, {}},
  };
  return tables;
}

QString SyncColumnList(PgConnection& conn, const QString& table) { return SyncColumns(conn, table).join(QStringLiteral(", ")); }

QString BuildSyncUpsert(PgConnection& target, const TSyncTable& table) { return BuildSyncUpsert(target, table, {}); }

QString BuildSyncUpsert(PgConnection& target, const TSyncTable& table, const QStringList& sourceColumns) {
  QStringList cols = SyncColumns(target, table.Name);
  if (!sourceColumns.isEmpty()) {
    QStringList common;
    for (const QString& c : cols)
      if (sourceColumns.contains(c)) common << c;
    cols = common;
  }
  const QString list = cols.join(QStringLiteral(", "));
  QString sql = QStringLiteral("insert into %1 (%2) select %2 from jsonb_populate_recordset(null::%1, :j::jsonb) on conflict (%3) do ")
                    .arg(table.Name, list, table.Key);
  QStringList sets;
  if (!table.Override.isEmpty()) sets << table.Override;
  const QStringList keys = KeyColumns(table);
  const QString over = QLatin1Char(' ') + table.Override;
  for (const QString& c : cols) {
    const QString bare = Unquoted(c);
    bool isKey = false;
    for (const QString& k : keys) isKey = isKey || k.compare(bare, Qt::CaseInsensitive) == 0;
    if (isKey || over.contains(QLatin1Char(' ') + c + QStringLiteral(" = "))) continue;
    sets << QStringLiteral("%1 = excluded.%1").arg(c);
  }
  if (table.InsertOnly || sets.isEmpty()) return sql + QStringLiteral("nothing");
  return sql + QStringLiteral("update set ") + sets.join(QStringLiteral(", "));
}

int64_t CopySyncTable(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor,
                      int64_t base) {
  const QString first = KeyColumns(table).first();
  QString filter = QStringLiteral("t.sync_xid >= :c::xid8");
  if (!table.Where.isEmpty()) filter += QStringLiteral(" and ") + table.Where;
  if (base > 0) filter += QStringLiteral(" and t.%1 >= %2 and t.%1 < %3").arg(first).arg(base).arg(base + SyncIdRange);
  // Built on the first page with rows: most tables have none in a cycle.
  QString upsert;
  auto apply = [&](const QString& json) {
    if (upsert.isEmpty()) upsert = BuildSyncUpsert(target, table, SyncColumns(source, table.Name));
    target.Exec(upsert, {json});
  };
  int64_t total = 0;
  if (table.Key == u"id") {
    int64_t last = -1;
    for (;;) {
      auto ds = source.Open(QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text, count(*), max(t.id) "
                                           "from (select * from %1 t where %2 and t.id > %3 order by t.id limit %4) t")
                                .arg(table.Name, filter)
                                .arg(last)
                                .arg(SyncPageSize),
                            {cursor});
      const int64_t n = ds->Fields(1).AsLargeInt();
      if (n > 0) {
        apply(ds->Fields(0).AsString());
        last = ds->Fields(2).AsLargeInt();
        total += n;
      }
      if (n < SyncPageSize) break;
    }
  } else {
    auto ds = source.Open(
        QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text, count(*), 0 from %1 t where %2")
            .arg(table.Name, filter),
        {cursor});
    const int64_t n = ds->Fields(1).AsLargeInt();
    if (n > 0) {
      apply(ds->Fields(0).AsString());
      total += n;
    }
  }
  return total;
}

int64_t ApplySyncDeletes(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor) {
  const QString keys = VariantToString(source.Scalar(
      QStringLiteral("select array_agg(distinct e.chave)::text from sync_exclusao e where e.tabela = :t and "
                     "e.sync_xid >= :c::xid8 and not exists (select 1 from %1 x where x.%2::text = e.chave)")
          .arg(table.Name, table.Key),
      {table.Name, cursor}));
  if (keys.isEmpty()) return 0;
  return VariantToInt64(
      target.Scalar(QStringLiteral("select sync_apaga(:t, :k, :c::text[])"), {table.Name, table.Key, keys}), 0);
}

bool HasSyncDownCursor(PgConnection& local) {
  return VariantToInt64(local.Scalar(QStringLiteral("select count(*) from sync_cursor where nome = :n"), {QStringLiteral("down")}),
                        0) > 0;
}

QString SyncDatabaseIdentity(PgConnection& conn) {
  return VariantToString(
      conn.Scalar(QStringLiteral("select system_identifier::text || '/' || current_database() from pg_control_system()")));
}

int64_t SyncDown(PgConnection& server, PgConnection& local, int pdv) {
  const QString srv = CheckPeers(server, local);
  const QString known = DownCursorServer(local);
  // A cursor of another server means nothing here: start over from its rows.
  const bool otherServer = !known.isEmpty() && known != srv;
  const bool firstPull = !HasSyncDownCursor(local) || otherServer;
  const QString cursor = firstPull ? QStringLiteral("0") : ReadSyncCursor(local, QStringLiteral("down"));
  const QString next = BeginSyncSnapshot(server);
  int64_t total = 0;
  try {
    local.StartTransaction();
    const auto& tables = SyncDownTables();
    if (firstPull) {
      for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
        // The receivables this point of sale made stay: they may not be on the server yet.
        const QString spare = pdv > 0 && t->Key == u"id"
                                  ? QStringLiteral(" where not (id >= %1 and id < %2)").arg(SyncIdBase(pdv)).arg(SyncIdBase(pdv) + SyncIdRange)
                                  : QString();
        const QString keys = VariantToString(
            local.Scalar(QStringLiteral("select array_agg(%1::text)::text from %2%3").arg(t->Key, t->Name, spare)));
        if (!keys.isEmpty())
          local.Scalar(QStringLiteral("select sync_apaga(:t, :k, :c::text[])"), {t->Name, t->Key, keys});
      }
    }
    for (const TSyncTable& t : tables) total += CopySyncTable(server, local, t, cursor, 0);
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) total += ApplySyncDeletes(server, local, *t, cursor);
    SaveSyncCursor(local, QStringLiteral("down"), next, {});
    // What went up went to the other server: all of it goes again.
    if (otherServer) SaveSyncCursor(local, QStringLiteral("up"), QStringLiteral("0"), {});
    local.Exec(QStringLiteral("update sync_cursor set servidor = :s where nome = 'down'"), {srv});
    local.Commit();
  } catch (...) {
    QuietRollback(local);
    QuietEndSnapshot(server);
    throw;
  }
  EndSyncSnapshot(server);
  return total;
}

int64_t SyncUp(PgConnection& local, PgConnection& server, int pdv) {
  const int64_t base = SyncIdBase(pdv);
  const QString srv = CheckPeers(server, local);
  const QString known = DownCursorServer(local);
  // Rows pushed to another server are not on this one: send them all again.
  const QString cursor = !known.isEmpty() && known != srv ? QStringLiteral("0") : ReadSyncCursor(local, QStringLiteral("up"));
  const QString next = BeginSyncSnapshot(local);
  int64_t total = 0;
  try {
    server.StartTransaction();
    for (const TSyncTable& t : SyncUpTables()) total += CopySyncTable(local, server, t, cursor, base);
    server.Commit();
  } catch (...) {
    QuietRollback(server);
    QuietEndSnapshot(local);
    throw;
  }
  EndSyncSnapshot(local);
  SaveSyncCursor(local, QStringLiteral("up"), next, {});
  return total;
}

int CountSyncPending(PgConnection& local, int pdv) {
  const int64_t base = SyncIdBase(pdv);
  return int(VariantToInt64(
      local.Scalar(QStringLiteral("select count(*) from venda where sync_xid >= :c::xid8 and status <> 'aberta' and id >= %1 and id < %2")
                       .arg(base)
                       .arg(base + SyncIdRange),
                   {ReadSyncCursor(local, QStringLiteral("up"))}),
      0));
}

void FixSyncSequences(PgConnection& local, PgConnection* server, int pdv, int serieNfce) {
  const int64_t base = SyncIdBase(pdv);
  const int64_t end = base + SyncIdRange;
  int64_t numero = 0, ultimaNfce = 0;
  if (server) {
    numero = VariantToInt64(server->Scalar(QStringLiteral("select coalesce(max(numero), 0) from venda where pdv = :p"), {pdv}), 0);
    if (serieNfce > 0) {
      // Two issuers on one series would give two notes the same number.
      const int64_t outros = VariantToInt64(
          server->Scalar(QStringLiteral("select count(*) from documento_fiscal where modelo = '65' and serie = :s "
                                        "and not (id >= %1 and id < %2)")
                             .arg(base)
                             .arg(end),
                         {serieNfce}),
          0);
      if (outros > 0)
        throw EErpSync(QStringLiteral("A série %1 de NFC-e já tem notas de outro emissor no servidor da loja. "
                                      "Cada caixa precisa de uma série própria ([pdv] serie_nfce no erp.ini).")
                           .arg(serieNfce));
      ultimaNfce = VariantToInt64(
          server->Scalar(QStringLiteral("select coalesce(max(numero), 0) from documento_fiscal where modelo = '65' and serie = :s"),
                         {serieNfce}),
          0);
    }
  }
  for (const TSyncTable& t : SyncUpTables()) {
    if (t.Key != u"id") continue;
    const QString seq =
        VariantToString(local.Scalar(QStringLiteral("select pg_get_serial_sequence(:t, 'id')"), {t.Name}));
    if (seq.isEmpty()) throw EErpSync(QStringLiteral("A tabela %1 não tem sequência de identificadores.").arg(t.Name));
    // A sequence outside the range (the station's number was changed) would
    // make rows that never travel: it restarts after the range's last row.
    local.Scalar(QStringLiteral("select setval(%1, case when s.last_value >= %2 and s.last_value < %3 then s.last_value "
                                "else greatest(%2, (select coalesce(max(id), 0) from %4 where id >= %2 and id < %3)) end) "
                                "from %5 s")
                     .arg(QuoteLiteral(seq))
                     .arg(base)
                     .arg(end)
                     .arg(t.Name, seq));
  }
  if (numero > 0)
    local.Scalar(QStringLiteral("select setval(pg_get_serial_sequence('venda', 'numero'), greatest(%1, "
                                "(select last_value from venda_numero_seq)))")
                     .arg(numero));
  // A reinstalled station goes on after the last note of its series.
  if (ultimaNfce > 0)
    local.Exec(QStringLiteral("insert into numeracao (modelo, serie, proximo) values ('65', :s, :n) on conflict (modelo, serie) "
                              "do update set proximo = greatest(numeracao.proximo, excluded.proximo)"),
               {serieNfce, I64(ultimaNfce + 1)});
}

std::unique_ptr<PgConnection> NewServerConnection() {
  const TErpConfig& c = ErpConfig();
  auto conn = OpenPgConnection(c.SrvHost, c.SrvPort, c.SrvName, c.SrvUser, c.SrvPassword);
  // Over TCP a server that vanished without closing the connection would
  // leave a read waiting for hours; these make it an error within a minute.
  const int fd = PQsocket(conn->Handle());
  if (fd >= 0) {
    const int on = 1, idle = 15, interval = 5, count = 3;
    const unsigned userTimeout = 45000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  }
  return conn;
}
