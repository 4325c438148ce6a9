#include "Erp.Sync.Pdv.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <libpq-fe.h>

#include <algorithm>
#include <map>

#include "Erp.Audit.h"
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

// A transaction id as a number (xid8 text), 0 when empty.
uint64_t XidValue(const QString& xid) { return xid.trimmed().toULongLong(); }

// Where a push starts: the till's "up" cursor, unless the server holds less
// than that. `restored`: the server had confirmed rows it no longer has (it
// was brought back from a backup).
QString PushCursor(PgConnection& local, PgConnection& server, int pdv, const QString& instalacao, const QString& srv,
                   const QString& mine, bool& restored) {
  restored = false;
  if (XidValue(mine) == 0) return QStringLiteral("0");
  const QString recebido = VariantToString(server.Scalar(
      QStringLiteral("select recebido::text from sync_pdv where pdv = :p and instalacao = :i"), {pdv, instalacao}));
  if (!recebido.isEmpty()) {
    if (XidValue(recebido) >= XidValue(mine)) return mine;
    restored = true;
    return recebido;
  }
  // No record of this till. The server that confirmed the cursor had one: it
  // lost it with everything after a backup taken before. Another server never
  // had this till's rows.
  const QString confirmedBy = VariantToString(local.Scalar(QStringLiteral("select servidor from sync_cursor where nome = 'up'")));
  if (!confirmedBy.isEmpty()) {
    restored = confirmedBy == srv;
    return QStringLiteral("0");
  }
  // A cursor of before the servers kept records, trusted on the server it went to.
  const QString known = DownCursorServer(local);
  return !known.isEmpty() && known != srv ? QStringLiteral("0") : mine;
}

// A row's key as text, as sync_exclusao and the parking tables hold it.
QString KeyText(const TSyncTable& t) {
  const QStringList keys = KeyColumns(t);
  if (keys.size() == 1) return QStringLiteral("t.%1::text").arg(keys.first());
  QStringList parts;
  for (const QString& k : keys) parts << QStringLiteral("t.") + k;
  return QStringLiteral("concat_ws(',', %1)").arg(parts.join(QStringLiteral(", ")));
}

// A text[] literal of the items, each quoted.
QString TextArray(const QStringList& items) {
  QStringList quoted;
  for (QString i : items)
    quoted << QLatin1Char('"') + i.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) +
                  QLatin1Char('"');
  return QLatin1Char('{') + quoted.join(u',') + QLatin1Char('}');
}

// The target refused the row itself (its values or references), as opposed to
// a lost connection, a deadlock or a time-out, which fail the whole batch.
bool IsRowRefusal(const EDbEngine& e) {
  switch (e.GetKind()) {
    case EDbEngine::Kind::UniqueViolation:
    case EDbEngine::Kind::ForeignKeyViolation:
    case EDbEngine::Kind::NotNullViolation:
    case EDbEngine::Kind::CheckViolation: return true;
    default: break;
  }
  const QString& st = e.SqlState();
  // 42501: a rule of the server's for what a till role may write.
  return st.startsWith(u"22") || st == u"23P01" || st == u"P0001" || st == u"42501";
}

// Why a row was refused, in the words the till and the back office show:
// `down`, the till's database refused a row of the store server; otherwise
// the server refused one of the till's.
QString RefusalReason(const EDbEngine& e, bool down = false) {
  const QString quem = down ? QStringLiteral("Este caixa") : QStringLiteral("O servidor");
  switch (e.GetKind()) {
    case EDbEngine::Kind::ForeignKeyViolation:
      return QStringLiteral("%1 não tem um registro a que esta linha se refere (%2).").arg(quem, e.ConstraintName());
    case EDbEngine::Kind::UniqueViolation:
      return QStringLiteral("%1 já tem outro registro com a mesma chave (%2).").arg(quem, e.ConstraintName());
    case EDbEngine::Kind::CheckViolation: {
      // A value that is not a number fails its column's "<table>_<column>_finito".
      const QString rule = e.ConstraintName(), table = e.TableName(), suffix = QStringLiteral("_finito");
      if (down && !table.isEmpty() && rule.startsWith(table + u'_') && rule.endsWith(suffix) &&
          rule.size() > table.size() + 1 + suffix.size())
        return QStringLiteral("O campo %1 guarda um valor que não é um número; corrija esse registro no servidor da loja.")
            .arg(rule.mid(table.size() + 1, rule.size() - table.size() - 1 - suffix.size()));
      return QStringLiteral("%1 recusou um valor desta linha (regra %2).").arg(quem, rule);
    }
    case EDbEngine::Kind::NotNullViolation:
      return QStringLiteral("Falta um valor obrigatório nesta linha (coluna %1).").arg(e.ColumnName());
    default: break;
  }
  if (e.SqlState() == u"P0001") return e.PrimaryMessage();
  if (e.SqlState() == u"42501")
    return down ? QStringLiteral("O banco deste caixa não permite gravar esta linha.")
                : QStringLiteral("O servidor da loja não permite a este caixa gravar esta linha.");
  return QStringLiteral("%1 recusou um valor desta linha (%2).").arg(quem, e.SqlState());
}

// One row per table and key: a row refused twice in a push is parked once.
void Park(std::vector<TSyncParado>& parked, TSyncParado p) {
  for (TSyncParado& q : parked)
    if (q.Tabela == p.Tabela && q.Chave == p.Chave) {
      q.Motivo = p.Motivo;
      return;
    }
  parked.push_back(std::move(p));
}

QStringList ParkedKeys(const std::vector<TSyncParado>& parked) {
  QStringList keys;
  for (const TSyncParado& p : parked) keys << p.Tabela + u'|' + p.Chave;
  return keys;
}

// The till's parked rows of one direction ("up", "down") become `parked`.
void SaveParked(PgConnection& local, const QString& sentido, const std::vector<TSyncParado>& parked) {
  local.Exec(QStringLiteral("delete from sync_parado where sentido = :s and not (tabela || '|' || chave = any(:k::text[]))"),
             {sentido, TextArray(ParkedKeys(parked))});
  for (const TSyncParado& p : parked)
    local.Exec(QStringLiteral("insert into sync_parado (sentido, tabela, chave, motivo) values (:s, :t, :c, :m) "
                              "on conflict (sentido, tabela, chave) do update set motivo = excluded.motivo"),
               {sentido, p.Tabela, p.Chave, p.Motivo});
}

// Not yet pulled nor sold: a database installed afresh.
bool IsFreshTill(PgConnection& local, int64_t base) {
  return !HasSyncDownCursor(local) &&
         VariantToInt64(local.Scalar(QStringLiteral("select (select count(*) from caixa where id >= %1 and id < %2) + "
                                                    "(select count(*) from venda where id >= %1 and id < %2)")
                                         .arg(base)
                                         .arg(base + SyncIdRange)),
                        0) == 0;
}

// The station's claim on its number, inside the server's open transaction.
void CheckStation(PgConnection& server, int pdv, const QString& instalacao, const QString& estacao, bool fresh) {
  // A till's own login role writes only as the number it is tied to; the
  // store's own roles (no number: null) may register any.
  auto papel = server.Open(QStringLiteral("select current_user::text, sync_papel_pdv()"));
  if (!papel->Fields(1).IsNull()) {
    const QString quem = papel->Fields(0).AsString();
    const int dele = int(papel->Fields(1).AsInteger());
    if (dele <= 0)
      throw EErpSyncConflito(QStringLiteral("O usuário %1 do servidor da loja não está vinculado a nenhum PDV. Peça ao "
                                            "administrador que o vincule ao PDV %2.")
                                 .arg(quem)
                                 .arg(pdv));
    if (dele != pdv)
      throw EErpSyncConflito(QStringLiteral("O usuário %1 do servidor da loja é o do PDV %2, não o do PDV %3: confira "
                                            "[pdv] numero e [servidor] usuario no erp.ini.")
                                 .arg(quem)
                                 .arg(dele)
                                 .arg(pdv));
  }
  auto ds = server.Open(QStringLiteral("select instalacao, estacao, to_char(visto_em, 'DD/MM/YYYY HH24:MI') as visto, "
                                       "visto_em < now() - interval '1 hour' as parado from sync_pdv where pdv = :p for update"),
                        {pdv});
  if (ds->Eof()) {
    server.Exec(QStringLiteral("insert into sync_pdv (pdv, instalacao, estacao) values (:p, :i, :e)"), {pdv, instalacao, estacao});
    return;
  }
  const QString dona = ds->FieldByName(QStringLiteral("instalacao")).AsString();
  const QString outra = ds->FieldByName(QStringLiteral("estacao")).AsString();
  if (dona == instalacao) {
    server.Exec(QStringLiteral("update sync_pdv set visto_em = now() where pdv = :p"), {pdv});
    return;
  }
  // A reinstalled till (same station) or a replaced one (the other silent for
  // an hour) takes the number over; its ids continue after the server's.
  if (fresh && (outra.compare(estacao, Qt::CaseInsensitive) == 0 || ds->FieldByName(QStringLiteral("parado")).AsBoolean())) {
    // What the server received from the other installation says nothing of this one's rows.
    server.Exec(QStringLiteral("update sync_pdv set instalacao = :i, estacao = :e, registrado_em = now(), visto_em = now(), "
                               "recebido = null where pdv = :p"),
                {instalacao, estacao, pdv});
    return;
  }
  const QString quem = QStringLiteral("O servidor da loja já tem o PDV %1 em outra instalação (estação %2, vista em %3).")
                           .arg(pdv)
                           .arg(outra.isEmpty() ? QStringLiteral("sem nome") : outra,
                                ds->FieldByName(QStringLiteral("visto")).AsString());
  if (fresh)
    throw EErpSyncConflito(quem + QStringLiteral(" Cada caixa precisa de um número próprio ([pdv] numero no erp.ini). Se este "
                                                  "computador substitui aquele caixa, ele assume o número quando o outro ficar "
                                                  "uma hora sem sincronizar."));
  throw EErpSyncConflito(quem + QStringLiteral(" Este caixa não envia mais nada ao servidor com esse número: configure outro "
                                                "([pdv] numero no erp.ini). As vendas dele continuam guardadas no banco deste "
                                                "caixa."));
}

// Claims an NFC-e series for the point of sale, inside the server's open transaction.
void ClaimSeries(PgConnection& server, int pdv, int serie) {
  const QString msg = QStringLiteral(" Cada caixa precisa de uma série própria ([pdv] serie_nfce no erp.ini).");
  if (VariantToInt64(server.Scalar(QStringLiteral("select count(*) from empresa where serie_nfce = :s"), {serie}), 0) > 0)
    throw EErpSyncConflito(QStringLiteral("A série %1 de NFC-e é a da empresa, usada pelo escritório.").arg(serie) + msg);
  auto dono = [&] {
    return int(VariantToInt64(
        server.Scalar(QStringLiteral("select pdv from sync_serie where modelo = '65' and serie = :s"), {serie}), 0));
  };
  // A till's own login role holds one series; another one is the administrator's to give.
  auto outra = [&] {
    return VariantToString(server.Scalar(QStringLiteral("select min(serie)::text from sync_serie where modelo = '65' and pdv = :p "
                                                        "and serie <> :s and sync_papel_pdv() is not null"),
                                         {pdv, serie}));
  };
  auto recusaOutra = [&](const QString& atual) {
    return EErpSyncConflito(QStringLiteral("O PDV %1 já tem a série %2 de NFC-e no servidor da loja, e cada caixa usa uma "
                                           "série só. Para passar à série %3, peça ao administrador que libere a série %2.")
                                .arg(pdv)
                                .arg(atual)
                                .arg(serie));
  };
  int de = dono();
  if (de == 0) {
    const QString atual = outra();
    if (!atual.isEmpty()) throw recusaOutra(atual);
    server.Exec(QStringLiteral("insert into sync_serie (modelo, serie, pdv) values ('65', :s, :p) on conflict do nothing"),
                {serie, pdv});
    de = dono();
    // Another connection of this till claimed a series meanwhile.
    if (de == 0 && !outra().isEmpty()) throw recusaOutra(outra());
  }
  if (de != pdv) throw EErpSyncConflito(QStringLiteral("A série %1 de NFC-e já é do PDV %2.").arg(serie).arg(de) + msg);
}

// A sale's deferred link to its note is checked before the commit. A sale
// whose NFC-e the server refused points at a note the server does not have:
// its link is left out and the sale parked, to go again with its note.
void SettleDeferredRefusals(PgConnection& server, int64_t base, std::vector<TSyncParado>& parked) {
  server.StartTransaction();
  try {
    server.Exec(QStringLiteral("set constraints venda_documento_fiscal_id_fkey immediate"));
    server.Commit();
    return;
  } catch (const EDbEngine& e) {
    server.Rollback();
    if (e.GetKind() != EDbEngine::Kind::ForeignKeyViolation) throw;
  }
  auto ds = server.Open(QStringLiteral("update venda v set documento_fiscal_id = null where v.id >= %1 and v.id < %2 and "
                                       "v.sync_xid = pg_current_xact_id() and v.documento_fiscal_id is not null and not exists "
                                       "(select 1 from documento_fiscal d where d.id = v.documento_fiscal_id) returning v.id::text")
                            .arg(base)
                            .arg(base + SyncIdRange));
  for (; !ds->Eof(); ds->Next())
    Park(parked, {QStringLiteral("venda"), ds->Fields(0).AsString(),
                  QStringLiteral("A NFC-e desta venda foi recusada pelo servidor; a venda vai de novo com ela.")});
  server.Exec(QStringLiteral("set constraints venda_documento_fiscal_id_fkey immediate"));
}

}  // namespace

int64_t SyncIdBase(int pdv) {
  // Beyond the last number the range would overflow the identifiers: nothing would ever be pushed.
  if (pdv < 1 || pdv > SyncMaxPdv)
    throw EErpSync(QStringLiteral("Número de PDV inválido: %1 (use de 1 a %2 em [pdv] numero do erp.ini).").arg(pdv).arg(SyncMaxPdv));
  return int64_t(pdv) * SyncIdRange;
}

const std::vector<TSyncTable>& SyncDownTables() {
  static const std::vector<TSyncTable> tables = {
      // Through a function of the server that leaves out the secrets a till does not need.
      {QStringLiteral("empresa"), QStringLiteral("id"), false, {}, {}, QStringLiteral("sync_empresa()")},
      // Through a function: the till role does not read the password hashes themselves.
      {QStringLiteral("usuario"), QStringLiteral("id"), false, {}, {}, QStringLiteral("sync_usuario()")},
      {QStringLiteral("unidade"), QStringLiteral("sigla"), false, {}, {}, {}},
      {QStringLiteral("categoria"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("marca"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("pessoa"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("produto"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("produto_grade"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("regra_fiscal"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("forma_pagamento"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("promocao"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("lote"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("vale_troca"), QStringLiteral("id"), false, {},
       QStringLiteral("saldo = least(vale_troca.saldo, excluded.saldo), status = case when vale_troca.status = 'usado' and "
                      "excluded.status = 'ativo' then vale_troca.status else excluded.status end"), {}},
      {QStringLiteral("parametro"), QStringLiteral("chave"), false, {}, {}, {}},
      {QStringLiteral("titulo"), QStringLiteral("id"), false, QStringLiteral("t.tipo = 'R'"), {}, {}},
  };
  return tables;
}

QString SyncFirstPullWhere(const TSyncTable& table) {
  // The open receivables: the credit a customer still owes. Paid ones
  // changed later come with the following pulls.
  return table.Name == u"titulo" ? QStringLiteral("t.status = 'aberto'") : QString();
}

const std::vector<TSyncTable>& SyncUpTables() {
  static const std::vector<TSyncTable> tables = {
      {QStringLiteral("caixa"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("venda"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("venda_item"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("venda_pagamento"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("documento_fiscal"), QStringLiteral("id"), false, {}, {}, {}},
      {QStringLiteral("titulo"), QStringLiteral("id"), true, {}, {}, {}},
      {QStringLiteral("vale_uso"), QStringLiteral("id"), true, {}, {}, {}},
      {QStringLiteral("estoque_mov"), QStringLiteral("id"), true, {}, {}, {}},
      {QStringLiteral("caixa_mov"), QStringLiteral("id"), true, {}, {}, {}},
      {QStringLiteral("caixa_fechamento"), QStringLiteral("caixa_id, forma_pagamento_id"), true, {}, {}, {}},
      {QStringLiteral("auditoria"), QStringLiteral("id"), true, {}, {}, {}},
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

namespace {

// The rows of `table` changed since `cursor` (parameter :c), of the point of
// sale's range when base > 0, and the parked keys when there are some (:k).
QString SyncFilter(const TSyncTable& table, int64_t base, const TSyncParking* parking) {
  QString filter = QStringLiteral("t.sync_xid >= :c::xid8");
  // Rows parked by earlier pushes go again with the changed ones.
  if (parking && !parking->Retry.isEmpty()) filter = QStringLiteral("(%1 or %2 = any(:k::text[]))").arg(filter, KeyText(table));
  if (!table.Where.isEmpty()) filter += QStringLiteral(" and ") + table.Where;
  if (base > 0) {
    const QString first = KeyColumns(table).first();
    filter += QStringLiteral(" and t.%1 >= %2 and t.%1 < %3").arg(first).arg(base).arg(base + SyncIdRange);
  }
  return filter;
}

QString SyncFrom(const TSyncTable& table) { return table.Source.isEmpty() ? table.Name : table.Source; }

}  // namespace

int64_t CountSyncRows(PgConnection& source, const TSyncTable& table, const QString& cursor) {
  return VariantToInt64(
      source.Scalar(QStringLiteral("select count(*) from %1 t where %2").arg(SyncFrom(table), SyncFilter(table, 0, nullptr)),
                    {cursor}),
      0);
}

int64_t CopySyncTable(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor,
                      int64_t base, TSyncParking* parking, const std::function<void(int64_t copied)>& onPage) {
  const QString filter = SyncFilter(table, base, parking);
  QVariantList values{cursor};
  if (parking && !parking->Retry.isEmpty()) values << TextArray(parking->Retry);
  // Built on the first page with rows: most tables have none in a cycle.
  QString upsert;
  auto apply = [&](const QString& json, const QString& page) {
    if (upsert.isEmpty()) upsert = BuildSyncUpsert(target, table, SyncColumns(source, table.Name));
    if (!parking) {
      target.Exec(upsert, {json});
      return;
    }
    target.StartTransaction();
    try {
      target.Exec(upsert, {json});
      target.Commit();
      return;
    } catch (const EDbEngine& e) {
      target.Rollback();
      if (!IsRowRefusal(e)) throw;
    }
    // The page again, a row at a time: the refused ones are parked, the rest goes.
    auto rows = source.Open(QStringLiteral("select (to_jsonb(t) - 'sync_xid')::text, %1 from (%2) t").arg(KeyText(table), page),
                            values);
    for (; !rows->Eof(); rows->Next()) {
      target.StartTransaction();
      try {
        target.Exec(upsert, {QLatin1Char('[') + rows->Fields(0).AsString() + QLatin1Char(']')});
        target.Commit();
      } catch (const EDbEngine& e) {
        target.Rollback();
        if (!IsRowRefusal(e)) throw;
        Park(*parking->Parked, {table.Name, rows->Fields(1).AsString(), RefusalReason(e, parking->Down)});
      }
    }
  };
  const QString from = SyncFrom(table);
  int64_t total = 0;
  if (table.Key == u"id") {
    int64_t last = -1;
    for (;;) {
      const QString page = QStringLiteral("select * from %1 t where %2 and t.id > %3 order by t.id limit %4")
                               .arg(from, filter)
                               .arg(last)
                               .arg(SyncPageSize);
      auto ds = source.Open(QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text, count(*), max(t.id) "
                                           "from (%1) t")
                                .arg(page),
                            values);
      const int64_t n = ds->Fields(1).AsLargeInt();
      if (n > 0) {
        apply(ds->Fields(0).AsString(), page);
        last = ds->Fields(2).AsLargeInt();
        total += n;
        if (onPage) onPage(total);
      }
      if (n < SyncPageSize) break;
    }
  } else {
    const QString page = QStringLiteral("select * from %1 t where %2").arg(from, filter);
    auto ds = source.Open(
        QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text, count(*), 0 from (%1) t").arg(page),
        values);
    const int64_t n = ds->Fields(1).AsLargeInt();
    if (n > 0) {
      apply(ds->Fields(0).AsString(), page);
      total += n;
      if (onPage) onPage(total);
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

int64_t SyncDown(PgConnection& server, PgConnection& local, int pdv, const TSyncProgress& progress) {
  const QString srv = CheckPeers(server, local);
  const QString known = DownCursorServer(local);
  // A cursor of another server means nothing here: start over from its rows.
  const bool otherServer = !known.isEmpty() && known != srv;
  const bool firstPull = !HasSyncDownCursor(local) || otherServer;
  QString cursor = firstPull ? QStringLiteral("0") : ReadSyncCursor(local, QStringLiteral("down"));
  const QString next = BeginSyncSnapshot(server);
  // The server's transactions are behind the cursor (brought back from a copy
  // of its files): what it writes now would look older than the cursor.
  if (XidValue(cursor) > XidValue(next)) cursor = QStringLiteral("0");
  int64_t total = 0;
  std::map<QString, QStringList> retry;
  std::vector<TSyncParado> parked;
  try {
    for (auto ds = local.Open(QStringLiteral("select tabela, chave from sync_parado where sentido = 'down'")); !ds->Eof(); ds->Next())
      retry[ds->Fields(0).AsString()] << ds->Fields(1).AsString();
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
    // A row this database refuses (a value that is not a number, written on the
    // server before its columns refused them) is left out and the rest goes. The
    // cursor moves past it all the same: the server's correction is a new write
    // that comes with a later transaction, and the row is tried again with every
    // pull meanwhile, for the rows that wait for another one (a variant whose
    // product was left out) and a refusal of this side.
    for (TSyncTable t : tables) {
      if (const QString only = firstPull ? SyncFirstPullWhere(t) : QString(); !only.isEmpty())
        t.Where += (t.Where.isEmpty() ? QString() : QStringLiteral(" and ")) + only;
      TSyncParking parking{retry[t.Name], &parked, true};
      int64_t count = 0;
      std::function<void(int64_t)> onPage;
      if (progress) {
        count = CountSyncRows(server, t, cursor);
        progress(t.Name, 0, count);
        onPage = [&](int64_t copied) { progress(t.Name, copied, std::max(count, copied)); };
      }
      total += CopySyncTable(server, local, t, cursor, 0, &parking, onPage);
    }
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) total += ApplySyncDeletes(server, local, *t, cursor);
    SaveParked(local, QStringLiteral("down"), parked);
    SaveSyncCursor(local, QStringLiteral("down"), next, {});
    // The push compares the "up" cursor with what this server holds, knowing
    // which server confirmed it.
    if (otherServer)
      local.Exec(QStringLiteral("update sync_cursor set servidor = :s where nome = 'up' and servidor is null"), {known});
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

int64_t SyncUp(PgConnection& local, PgConnection& server, int pdv, TSyncReenvio* reenvio, int serieNfce) {
  const int64_t base = SyncIdBase(pdv);
  const QString srv = CheckPeers(server, local);
  const QString instalacao = SyncInstallationId(local);
  const QString mine = ReadSyncCursor(local, QStringLiteral("up"));
  bool restored = false;
  const QString cursor = PushCursor(local, server, pdv, instalacao, srv, mine, restored);
  int vendas = 0;
  if (restored) {
    // Registrations went back with the server too: the next pull reads them all.
    local.Exec(QStringLiteral("update sync_cursor set xid = '0' where nome = 'down'"));
    // Sales the last push saw: written before its snapshot's end ("up_fim");
    // the "up" cursor itself is the snapshot's start, which a transaction
    // still open elsewhere holds back.
    QString seen = ReadSyncCursor(local, QStringLiteral("up_fim"));
    if (XidValue(seen) < XidValue(mine)) seen = mine;
    vendas = int(VariantToInt64(
        local.Scalar(QStringLiteral("select count(*) from venda where id >= %1 and id < %2 and status <> 'aberta' "
                                    "and sync_xid >= :c::xid8 and sync_xid < :m::xid8")
                         .arg(base)
                         .arg(base + SyncIdRange),
                     {cursor, seen}),
        0));
  }
  std::map<QString, QStringList> retry;
  for (auto ds = local.Open(QStringLiteral("select tabela, chave from sync_parado where sentido = 'up'")); !ds->Eof(); ds->Next())
    retry[ds->Fields(0).AsString()] << ds->Fields(1).AsString();
  // The server's rows this till leaves out of its pulls, told to the back office with the push's.
  std::vector<TSyncParado> leftOut;
  for (auto ds = local.Open(QStringLiteral("select tabela, chave, motivo from sync_parado where sentido = 'down'")); !ds->Eof(); ds->Next())
    leftOut.push_back({ds->Fields(0).AsString(), ds->Fields(1).AsString(), ds->Fields(2).AsString()});
  const QString next = BeginSyncSnapshot(local);
  QString nextEnd;
  std::vector<TSyncParado> parked;
  TSyncReenvio last;
  int64_t total = 0;
  try {
    nextEnd = VariantToString(local.Scalar(QStringLiteral("select pg_snapshot_xmax(pg_current_snapshot())::text")));
    server.StartTransaction();
    CheckStation(server, pdv, instalacao, StationName(), false);
    // A server restored from a backup taken before this till's first push
    // lost its series: claimed again here, not only at the next start.
    if (serieNfce > 0 && VariantToInt64(server.Scalar(QStringLiteral("select count(*) from sync_serie where modelo = '65' "
                                                                     "and serie = :s and pdv = :p"),
                                                      {serieNfce, pdv}),
                                        0) == 0)
      ClaimSeries(server, pdv, serieNfce);
    for (const TSyncTable& t : SyncUpTables()) {
      TSyncParking parking{retry[t.Name], &parked};
      total += CopySyncTable(local, server, t, cursor, base, &parking);
    }
    SettleDeferredRefusals(server, base, parked);
    // The back office sees what each till keeps back.
    QStringList keys;
    for (const QString& k : ParkedKeys(parked)) keys << QStringLiteral("up|") + k;
    for (const QString& k : ParkedKeys(leftOut)) keys << QStringLiteral("down|") + k;
    server.Exec(QStringLiteral("delete from sync_recusa where pdv = :p and not (sentido || '|' || tabela || '|' || chave = any(:k::text[]))"),
                {pdv, TextArray(keys)});
    for (const auto& [sentido, rows] : {std::pair{QStringLiteral("up"), &parked}, std::pair{QStringLiteral("down"), &leftOut}})
      for (const TSyncParado& p : *rows)
        server.Exec(QStringLiteral("insert into sync_recusa (pdv, sentido, tabela, chave, motivo) values (:p, :s, :t, :c, :m) "
                                   "on conflict (pdv, sentido, tabela, chave) do update set motivo = excluded.motivo"),
                    {pdv, sentido, p.Tabela, p.Chave, p.Motivo});
    // How far this till's rows are here, with them: a backup holds its own point.
    if (restored)
      server.Exec(QStringLiteral("update sync_pdv set recebido = :x::xid8, restaurado_em = now(), reenviadas = :v where pdv = :p"),
                  {next, vendas, pdv});
    else
      server.Exec(QStringLiteral("update sync_pdv set recebido = :x::xid8 where pdv = :p"), {next, pdv});
    if (reenvio) {
      auto ds = server.Open(QStringLiteral("select coalesce(restaurado_em > now() - interval '1 day', false), reenviadas "
                                           "from sync_pdv where pdv = :p"),
                            {pdv});
      if (!ds->Eof()) last = {ds->Fields(0).AsBoolean(), int(ds->Fields(1).AsInteger())};
    }
    server.Commit();
  } catch (...) {
    QuietRollback(server);
    QuietEndSnapshot(local);
    throw;
  }
  EndSyncSnapshot(local);
  RunInTransaction(local, [&] {
    SaveParked(local, QStringLiteral("up"), parked);
    SaveSyncCursor(local, QStringLiteral("up"), next, {});
    SaveSyncCursor(local, QStringLiteral("up_fim"), nextEnd, {});
    local.Exec(QStringLiteral("update sync_cursor set servidor = :s where nome = 'up'"), {srv});
  });
  if (reenvio) *reenvio = last;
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

namespace {
int CountParked(PgConnection& local, const QString& sentido, QString* firstReason) {
  auto ds = local.Open(QStringLiteral("select count(*) over (), motivo from sync_parado where sentido = :s "
                                      "order by desde, tabela, chave limit 1"),
                       {sentido});
  if (ds->Eof()) {
    if (firstReason) firstReason->clear();
    return 0;
  }
  if (firstReason) *firstReason = ds->Fields(1).AsString();
  return int(ds->Fields(0).AsLargeInt());
}
}  // namespace

int CountSyncParked(PgConnection& local, QString* firstReason) { return CountParked(local, QStringLiteral("up"), firstReason); }

int CountSyncLeftOut(PgConnection& local, QString* firstReason) { return CountParked(local, QStringLiteral("down"), firstReason); }

QString SyncInstallationId(PgConnection& local) {
  const QString id = VariantToString(local.Scalar(QStringLiteral("select id from sync_instalacao order by criada_em limit 1")));
  if (!id.isEmpty()) return id;
  local.Exec(QStringLiteral("insert into sync_instalacao (id) values (gen_random_uuid()::text) on conflict do nothing"));
  return VariantToString(local.Scalar(QStringLiteral("select id from sync_instalacao order by criada_em limit 1")));
}

void RegisterSyncStation(PgConnection& local, PgConnection& server, int pdv, const QString& estacao) {
  const int64_t base = SyncIdBase(pdv);
  const QString instalacao = SyncInstallationId(local);
  const bool fresh = IsFreshTill(local, base);
  RunInTransaction(server, [&] { CheckStation(server, pdv, instalacao, estacao, fresh); });
}

void FixSyncSequences(PgConnection& local, PgConnection* server, int pdv, int serieNfce) {
  const int64_t base = SyncIdBase(pdv);
  const int64_t end = base + SyncIdRange;
  int64_t numero = 0, ultimaNfce = 0;
  std::map<QString, int64_t> serverMax;
  if (server) {
    RegisterSyncStation(local, *server, pdv, StationName());
    if (serieNfce > 0) RunInTransaction(*server, [&] { ClaimSeries(*server, pdv, serieNfce); });
    // A reinstalled station's ids go on after what the server holds of its range.
    for (const TSyncTable& t : SyncUpTables())
      if (t.Key == u"id")
        serverMax[t.Name] = VariantToInt64(
            server->Scalar(QStringLiteral("select coalesce(max(id), 0) from %1 where id >= %2 and id < %3").arg(t.Name).arg(base).arg(end)),
            0);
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
        throw EErpSyncConflito(QStringLiteral("A série %1 de NFC-e já tem notas de outro emissor no servidor da loja. "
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
    local.Scalar(QStringLiteral("select setval(%1, greatest(%6, case when s.last_value >= %2 and s.last_value < %3 then "
                                "s.last_value else greatest(%2, (select coalesce(max(id), 0) from %4 where id >= %2 and id < %3)) "
                                "end)) from %5 s")
                     .arg(QuoteLiteral(seq))
                     .arg(base)
                     .arg(end)
                     .arg(t.Name, seq)
                     .arg(serverMax[t.Name]));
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

bool ReapplySyncTillRules(PgConnection& conn) {
  auto ds = conn.Open(QStringLiteral(
      "select pg_has_role(current_user, d.datdba, 'usage') as dono, "
      "       exists (select 1 from pg_roles g where g.rolname = 'lojaflux_pdv') as grupo, "
      "       exists (select 1 from aclexplode(coalesce(d.datacl, acldefault('d', d.datdba))) a "
      "                where a.privilege_type = 'TEMPORARY' and (a.grantee = 0 or a.grantee = "
      "                      (select g.oid from pg_roles g where g.rolname = 'lojaflux_pdv'))) as aberto "
      "  from pg_database d where d.datname = current_database()"));
  if (ds->Eof() || !ds->FieldByName(QStringLiteral("dono")).AsBoolean() ||
      !ds->FieldByName(QStringLiteral("aberto")).AsBoolean())
    return false;
  const bool grupo = ds->FieldByName(QStringLiteral("grupo")).AsBoolean();
  RunInTransaction(conn, [&] {
    if (grupo)
      conn.Exec(QStringLiteral("select public.sync_concede_papel('lojaflux_pdv')"));
    else
      conn.ExecScript(QStringLiteral("do $$ begin execute format('revoke temporary on database %I from public', "
                                     "current_database()); end $$"));
    // Before anyone logs in: the row is the station's alone.
    conn.Exec(QStringLiteral("insert into auditoria (estacao, acao, detalhe) values (:e, 'regras_pdv_reaplicadas', :d)"),
              {StationName(), grupo ? QStringLiteral("Banco restaurado: regras dos caixas aplicadas de novo")
                                    : QStringLiteral("Banco restaurado: tabelas temporárias tiradas de PUBLIC")});
  });
  return true;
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
