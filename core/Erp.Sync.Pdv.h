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
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Exception.h"

class PgConnection;

LOJAFLUX_DECLARE_EXCEPTION(EErpSync, Exception);
// The store server refuses this station as it is set up (its number or NFC-e
// series belongs to another till): a matter of configuration, not of the
// network, so start-up stops on it instead of selling offline.
LOJAFLUX_DECLARE_EXCEPTION(EErpSyncConflito, EErpSync);

constexpr int64_t SyncIdRange = 1000000000000LL;
// The highest point-of-sale number whose range fits a 64-bit identifier.
constexpr int SyncMaxPdv = int(std::numeric_limits<int64_t>::max() / SyncIdRange) - 1;

// First identifier of point of sale `pdv`'s range; raises EErpSync for a
// number below 1 or above SyncMaxPdv.
int64_t SyncIdBase(int pdv);

struct TSyncTable {
  QString Name;
  QString Key;  // one column, or a comma list whose first column carries the range
  bool InsertOnly = false;
  QString Where;     // extra filter on the source rows (alias t)
  QString Override;  // start of the update's set list
  QString Source;    // what the source rows are read from, when not the table itself
};

const std::vector<TSyncTable>& SyncDownTables();
// The further filter (alias t) of a first pull on a down table: what a till
// needs of its history; empty for the tables it receives whole.
QString SyncFirstPullWhere(const TSyncTable& table);
const std::vector<TSyncTable>& SyncUpTables();

// The table's columns but sync_xid, quoted, in order, joined by ", ".
QString SyncColumnList(PgConnection& conn, const QString& table);
// The insert of one JSON page into the target. With `sourceColumns` only the
// columns both sides have are written, so a column the source lacks keeps the
// target's value (or its default) instead of becoming NULL.
QString BuildSyncUpsert(PgConnection& target, const TSyncTable& table);
QString BuildSyncUpsert(PgConnection& target, const TSyncTable& table, const QStringList& sourceColumns);

// A row the target refused (a constraint, a missing reference, a trigger's
// refusal), with the target's message.
struct TSyncParado {
  QString Tabela;
  QString Chave;  // key columns' values as text, joined by ","
  QString Motivo;
};

// How a copy treats rows the target refuses: the keys parked before are
// copied again with the changed rows, and a refused row is parked here instead
// of failing the whole copy.
struct TSyncParking {
  QStringList Retry;                // keys of this table parked by earlier copies
  std::vector<TSyncParado>* Parked;  // receives the rows refused now
  bool Down = false;                 // the till's database is the target (the reasons say so)
};

// Rows of `table` changed since `cursor` copied from source to target in pages
// of SyncPageSize rows; base > 0 limits them to that point of sale's range.
// Without parking any refusal fails the copy; with it, a page the target
// refuses is applied row by row and the refused rows are parked. The target
// must be inside a transaction when parking (each page is a savepoint).
// `onPage` hears the rows copied so far after each page.
int64_t CopySyncTable(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor,
                      int64_t base, TSyncParking* parking = nullptr,
                      const std::function<void(int64_t copied)>& onPage = {});
// How many rows CopySyncTable would copy without a range.
int64_t CountSyncRows(PgConnection& source, const TSyncTable& table, const QString& cursor);
// Keys deleted at the source since `cursor` (and not created again) deleted at the target.
int64_t ApplySyncDeletes(PgConnection& source, PgConnection& target, const TSyncTable& table, const QString& cursor);

constexpr int SyncPageSize = 1000;

bool HasSyncDownCursor(PgConnection& local);

// "system identifier/database name" of the database behind the connection.
QString SyncDatabaseIdentity(PgConnection& conn);

// What a pull has received of a table: `done` of `total` rows.
using TSyncProgress = std::function<void(const QString& table, int64_t done, int64_t total)>;

// Server to local, in one local transaction. A first pull (no "down" cursor,
// or one taken from another server) replaces the local copies whole, with
// only the receivables still open (a till sells on credit against what is
// owed, not against paid history); with `pdv` > 0 the receivables of that
// point of sale's range are kept. Later pulls bring every change, a
// receivable paid since included. A cursor ahead of the server's transactions
// (a server brought back from a copy of its files) pulls everything again. A
// row the local database refuses is left out (the local copy, if any, stays as
// it was) and kept in sync_parado, tried again with every pull until it is
// taken; the next push reports it to the server (sync_recusa). With
// `progress`, each table's rows are counted first and the count told after
// every page.
int64_t SyncDown(PgConnection& server, PgConnection& local, int pdv = 0, const TSyncProgress& progress = {});
// The last time this till found the store server behind what it had confirmed
// (restored from a backup) and sent the missing rows again, when that was less
// than a day ago.
struct TSyncReenvio {
  bool Recente = false;
  int Vendas = 0;  // finished sales sent again
};

// Local to server, in one server transaction; the "up" cursor is saved locally
// after the server committed. Only the installation the server knows for this
// point-of-sale number may push (EErpSyncConflito otherwise). Rows the server
// refuses are parked on the till and reported to the server (sync_recusa), with
// the server's rows the till's pulls leave out; the rest goes on. The server
// records, with each push, how far it has received this till's rows
// (sync_pdv.recebido); a server that holds less than the till's cursor went
// back in time, and the till sends again from the server's point and pulls
// everything again at the next SyncDown. With `serieNfce` > 0 the push claims
// that NFC-e series again when the server has no record of it (brought back
// from a backup taken before the till's first push), as FixSyncSequences does
// at start-up.
int64_t SyncUp(PgConnection& local, PgConnection& server, int pdv, TSyncReenvio* reenvio = nullptr, int serieNfce = 0);
// Finished sales of this point of sale not yet pushed.
int CountSyncPending(PgConnection& local, int pdv);
// Rows the server refused and the till keeps sending; the first reason.
int CountSyncParked(PgConnection& local, QString* firstReason = nullptr);
// Rows of the server this till's database refused and leaves out of its
// pulls until they are taken; the first reason.
int CountSyncLeftOut(PgConnection& local, QString* firstReason = nullptr);

// This database's installation id, made on first use.
QString SyncInstallationId(PgConnection& local);
// Registers this installation, on the station named `estacao`, as the owner
// of point-of-sale number `pdv` on the server, or raises EErpSyncConflito when another installation owns it.
// A database that never pulled nor sold takes the number over when it comes
// from the same station (a till reinstalled) or when the other installation
// has not been seen for an hour (a till replaced). Runs inside the server's
// current transaction when there is one.
void RegisterSyncStation(PgConnection& local, PgConnection& server, int pdv, const QString& estacao);
// Moves the local id sequences into the point of sale's range; with a server,
// registers the station (RegisterSyncStation), ids continue after the
// server's highest one in the range, sale numbers after the server's last one
// for this point of sale, and NFC-e numbers of the station's own series
// (`serieNfce` > 0) after the server's last one of that series, which is
// claimed for this point of sale (EErpSyncConflito when another till or the
// store's own issuing uses it).
void FixSyncSequences(PgConnection& local, PgConnection* server, int pdv, int serieNfce = 0);

// The tills' rules put back on a store database that came back from a dump or
// a template, which gives TEMPORARY on the database back to PUBLIC (a dump
// holds no privileges of the database itself): when PUBLIC or the tills'
// group has it, runs what sync_concede_papel does (only TEMPORARY taken from
// PUBLIC where there is no tills' group) and writes one audit row
// "regras_pdv_reaplicadas", which the dashboard lists. Only a connection of
// the database's owner does so; returns whether it did.
bool ReapplySyncTillRules(PgConnection& conn);

// A new connection to the store server from the [servidor] settings; TCP
// keepalives let a dead server surface as an error instead of a hang.
std::unique_ptr<PgConnection> NewServerConnection();
