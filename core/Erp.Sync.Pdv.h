#pragma once

// Replication between a point of sale's own database and the store server's.
// Registrations and settings come down (the server owns them); what the
// register produced goes up, only rows inside the point of sale's identifier
// range. Each direction is one transaction on the writing side, and a cursor
// moves only after that transaction committed, so a failure at any point
// repeats the batch; applying a row twice is harmless (upserts by key,
// insert-only tables skip keys they already have). Every routine works on the
// connections it is given.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "Exception.h"

class PgConnection;

LOJAFLUX_DECLARE_EXCEPTION(EErpSync, Exception);

constexpr int64_t SyncIdRange = 1000000000000LL;

// First identifier of point of sale `pdv`'s range; raises EErpSync below 1.
int64_t SyncIdBase(int pdv);

struct TSyncTable {
  QString Name;
  QString Key;  // one column, or a comma list whose first column carries the range
  bool InsertOnly = false;
  QString Where;     // extra filter on the source rows (alias t)
  QString Override;  // start of the update's set list
};

const std::vector<TSyncTable>& SyncDownTables();
const std::vector<TSyncTable>& SyncUpTables();

// The table's columns but sync_xid, quoted, in order, joined by ", ".
QString SyncColumnList(PgConnection& conn, const QString& table);
// The insert of one JSON page into the target. With `sourceColumns` only the
// columns both sides have are written, so a column the source lacks keeps the
// target's value (or its default) instead of becoming NULL.
QString BuildSyncUpsert(PgConnection& target, const TSyncTable& table);
QString BuildSyncUpsert(PgConnection& target, const TSyncTable& table, const QStringList& sourceColumns);

// Rows of `table` changed since `cursor` copied from source to target in pages
// of SyncPageSize rows; base > 0 limits them to that point of sale's range.
int64_t CopySyncTable(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor,
                      int64_t base);
// Keys deleted at the source since `cursor` (and not created again) deleted at the target.
int64_t ApplySyncDeletes(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor);

constexpr int SyncPageSize = 1000;

bool HasSyncDownCursor(PgConnection& local);

// "system identifier/database name" of the database behind the connection.
QString SyncDatabaseIdentity(PgConnection& conn);

// Server to local, in one local transaction. A first pull (no "down" cursor,
// or one taken from another server) replaces the local copies whole; with
// `pdv` > 0 the receivables of that point of sale's range are kept.
int64_t SyncDown(PgConnection& server, PgConnection& local, int pdv = 0);
// Local to server, in one server transaction; the "up" cursor is saved locally
// after the server committed.
int64_t SyncUp(PgConnection& local, PgConnection& server, int pdv);
// Finished sales of this point of sale not yet pushed.
int CountSyncPending(PgConnection& local, int pdv);
// Moves the local id sequences into the point of sale's range; with a server,
// sale numbers continue after the server's last one for this point of sale,
// and NFC-e numbers of the station's own series (`serieNfce` > 0) after the
// server's last one of that series, which no other issuer may use.
void FixSyncSequences(PgConnection& local, PgConnection* server, int pdv, int serieNfce = 0);

// A new connection to the store server from the [servidor] settings; TCP
// keepalives let a dead server surface as an error instead of a hang.
std::unique_ptr<PgConnection> NewServerConnection();
