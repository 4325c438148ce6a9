#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <memory>

#include "Exception.h"
#include "Money.h"
#include "PgConnection.h"

// Errors of the database layer that are not the engine's (the migration runner's).
LOJAFLUX_DECLARE_EXCEPTION(EErpDb, Exception);

// Nothing to load on this platform: libpq is linked in. Kept so start-up code
// can call it once, before any thread opens a connection.
void EnsurePgDriver();

// A new connection (the caller owns it); raises EDbEngine when it cannot connect.
std::unique_ptr<PgConnection> OpenPgConnection(const QString& host, int port, const QString& database,
                                               const QString& user, const QString& password);
// OpenPgConnection with the section banco of ErpConfig().
std::unique_ptr<PgConnection> NewConfiguredConnection();

// The main thread's connection, made on first use from ErpConfig(); a failed
// connect leaves it unset so the next call tries again. Main thread only.
PgConnection& SharedConnection();
// Also closes the idle connections of background work (TErpDbLease).
void ResetSharedConnection();

// A connection of the station's database for work off the window's thread:
// one such work left idle, when it still answers, else a new one. A new
// connection costs the login and the server's warming of its caches, which
// is most of a small load's time; loads that come back often (a page's
// refresh, a search per keystroke) reuse theirs. It goes back when the lease
// ends, unless it is broken or inside a transaction, or the settings of
// [banco] changed meanwhile.
class TErpDbLease {
 public:
  TErpDbLease();
  ~TErpDbLease();
  TErpDbLease(const TErpDbLease&) = delete;
  TErpDbLease& operator=(const TErpDbLease&) = delete;
  PgConnection& operator*() const { return *FConn; }
  PgConnection* operator->() const { return FConn.get(); }

  // Idle connections kept at most.
  static constexpr int KeptIdle = 6;
  // Idle connections kept now (tests).
  static int IdleCount();

 private:
  std::unique_ptr<PgConnection> FConn;
  QString FKey;
};

// All rows fetched; the caller owns the result.
std::unique_ptr<PgDataSet> OpenQueryOn(PgConnection& conn, const QString& sql, const QVariantList& values = {});

// The routines below run on SharedConnection().
std::unique_ptr<PgDataSet> DbOpen(const QString& sql, const QVariantList& values = {}, PgPlan plan = PgPlan::Once);
int64_t DbExec(const QString& sql, const QVariantList& values = {}, PgPlan plan = PgPlan::Once);
// First column of the first row: invalid QVariant when there is no row, null when NULL.
QVariant DbScalar(const QString& sql, const QVariantList& values = {}, PgPlan plan = PgPlan::Once);
// DbScalar as an integer; `def` when there is no row or the value is NULL.
int64_t DbScalarInt(const QString& sql, const QVariantList& values, int64_t def, PgPlan plan = PgPlan::Once);
// DbScalar as money; 0 when there is no row or the value is NULL.
Money DbScalarCurr(const QString& sql, const QVariantList& values = {});
// DbScalar as text; empty when there is no row or the value is NULL.
QString DbScalarStr(const QString& sql, const QVariantList& values = {});

// Begins a transaction (a savepoint when one is open), runs fn and commits; on
// any exception rolls back and rethrows that same exception.
void RunInTransaction(PgConnection& conn, const std::function<void()>& fn);
void DbRunInTransaction(const std::function<void()>& fn);

// Sends the text as it stands (many statements, no parameters).
void ExecScript(PgConnection& conn, const QString& text);

// What to tell a user about a refusal of the server, in Portuguese, by its
// SQLSTATE: the server's own text is English and names tables and indexes.
// Messages of the system's own database functions come back as they are; a
// failed or lost connection keeps the connection layer's lead (which
// database, where) with the client library's reason in Portuguese.
QString DbErrorMessage(const EDbEngine& error);
// The message a user sees for any failure: a refusal of the database through
// DbErrorMessage, any other exception's own message.
QString UserErrorText(const std::exception& error);

// The typed conversions of DbScalarInt/Curr/Str, for a QVariant from Scalar().
int64_t VariantToInt64(const QVariant& v, int64_t def);
// A row id as a statement parameter (bigint).
inline QVariant IdParam(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }
Money VariantToMoney(const QVariant& v);
QString VariantToString(const QVariant& v);
