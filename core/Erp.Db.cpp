/*
 * Gives the programs their database connections, typed reads, transactions and user-facing error
 * texts. The main thread works on one shared connection, opened when first needed, and the Db
 * routines all run on it. Background work takes a TErpDbLease instead, which borrows from a locked
 * pool of idle connections and returns its own at the end. Both kinds are made from ErpConfig, so
 * after a change of settings ResetSharedConnection has to be called for the shared one to follow.
 * Failures travel as exceptions, and UserErrorText turns them into Portuguese.
 */
#include "Erp.Db.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <mutex>
#include <utility>
#include <vector>

#include "Erp.Config.h"
#include "MainThread.h"

namespace {

std::unique_ptr<PgConnection>& SharedSlot() {
  static std::unique_ptr<PgConnection> conn;
  return conn;
}

// A libpq connection must not be used by two threads at once, and the shared one has no lock; this
// check stands in for it.
void RequireMainThread() {
  if (!IsMainThread()) {
    throw EErpDb(QStringLiteral("A conexão compartilhada só pode ser usada na thread principal."));
  }
}

bool IsNothing(const QVariant& v) { return !v.isValid() || v.isNull(); }

// Idle connections of background work, with the settings they were made from.
struct TIdlePool {
  // Guards Idle, which is kept in order of return, the oldest first.
  std::mutex Lock;
  std::vector<std::pair<QString, std::unique_ptr<PgConnection>>> Idle;
};
TIdlePool& IdlePool() {
  static TIdlePool* pool = new TIdlePool;  // outlives every thread that may return a connection
  return *pool;
}

// Holds all five settings, the password included, so that a change in any of them keeps older
// connections from being lent again.
QString ConfigKey() {
  const TErpConfig& c = ErpConfig();
  return QStringLiteral("%1|%2|%3|%4|%5").arg(c.DbHost).arg(c.DbPort).arg(c.DbName, c.DbUser, c.DbPassword);
}

void CloseIdle() {
  // Declared outside the locked block so that the connections are closed after the lock is
  // released; closing may take time, and other threads would wait for it.
  std::vector<std::pair<QString, std::unique_ptr<PgConnection>>> closing;
  {
    std::lock_guard<std::mutex> g(IdlePool().Lock);
    closing.swap(IdlePool().Idle);
  }
}

}  // namespace

TErpDbLease::TErpDbLease() : FKey(ConfigKey()) {
  // Each pass removes one matching connection from the pool and tries it. A dead one is closed at
  // the end of its pass, so the loop ends with a working connection or with no match left.
  for (;;) {
    std::unique_ptr<PgConnection> idle;
    {
      // The lock covers only the search, not the round trip to the server below. Once taken off
      // the list, the connection belongs to this thread alone.
      std::lock_guard<std::mutex> g(IdlePool().Lock);
      auto& list = IdlePool().Idle;
      for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == FKey) {
          idle = std::move(it->second);
          list.erase(it);
          break;
        }
    }
    if (!idle) break;
    // One that the server dropped meanwhile (restarted, the session ended) is left behind.
    try {
      idle->Exec(QStringLiteral("select 1"));
      FConn = std::move(idle);
      return;
    } catch (const std::exception&) {
    }
  }
  FConn = NewConfiguredConnection();
}

TErpDbLease::~TErpDbLease() {
  // A connection that fails one of these tests is closed with the lease. libpq's own status is
  // asked too, because it also shows a transaction begun through plain statement text.
  if (!FConn || FConn->InTransaction() || !FConn->IsConnected() ||
      PQtransactionStatus(FConn->Handle()) != PQTRANS_IDLE)
    return;
  // Must be declared before the lock guard: locals are destroyed in reverse order, so the surplus
  // connection is closed after the lock is released.
  std::unique_ptr<PgConnection> dropped;
  std::lock_guard<std::mutex> g(IdlePool().Lock);
  auto& list = IdlePool().Idle;
  // Made from settings that no longer hold: not kept.
  if (FKey != ConfigKey()) return;
  list.emplace_back(FKey, std::move(FConn));
  // With KeptIdle at 6, a seventh return pushes out the front entry, the one that has been idle
  // longest.
  if (int(list.size()) > KeptIdle) {
    dropped = std::move(list.front().second);
    list.erase(list.begin());
  }
}

int TErpDbLease::IdleCount() {
  std::lock_guard<std::mutex> g(IdlePool().Lock);
  return int(IdlePool().Idle.size());
}

void EnsurePgDriver() {
  static const bool threadSafe = PQisthreadsafe() != 0;
  if (!threadSafe) throw EErpDb(QStringLiteral("A biblioteca do PostgreSQL não é segura para threads."));
}

std::unique_ptr<PgConnection> OpenPgConnection(const QString& host, int port, const QString& database,
                                               const QString& user, const QString& password) {
  EnsurePgDriver();
  PgConnectParams p;
  p.host = host;
  p.port = port;
  p.database = database;
  p.user = user;
  p.password = password;
  p.connectTimeout = 5;
  return PgConnection::Connect(p);
}

std::unique_ptr<PgConnection> NewConfiguredConnection() {
  const TErpConfig& c = ErpConfig();
  return OpenPgConnection(c.DbHost, c.DbPort, c.DbName, c.DbUser, c.DbPassword);
}

PgConnection& SharedConnection() {
  RequireMainThread();
  auto& slot = SharedSlot();
  if (!slot) slot = NewConfiguredConnection();
  return *slot;
}

// References obtained earlier from SharedConnection are dangling after this, so no caller may hold
// one across it. The next use connects with the settings of that moment.
void ResetSharedConnection() {
  RequireMainThread();
  SharedSlot().reset();
  CloseIdle();
}

std::unique_ptr<PgDataSet> OpenQueryOn(PgConnection& conn, const QString& sql, const QVariantList& values) {
  return conn.Open(sql, values);
}

// This and the other Db routines raise EErpDb off the main thread, through SharedConnection;
// background code has to use a lease.
std::unique_ptr<PgDataSet> DbOpen(const QString& sql, const QVariantList& values, PgPlan plan) {
  return SharedConnection().Open(sql, values, plan);
}

int64_t DbExec(const QString& sql, const QVariantList& values, PgPlan plan) {
  return SharedConnection().Exec(sql, values, plan);
}

QVariant DbScalar(const QString& sql, const QVariantList& values, PgPlan plan) {
  return SharedConnection().Scalar(sql, values, plan);
}

// The fraction of a decimal is dropped, not rounded: 12.90 gives 12 and -2.70 gives -2. Null gives
// def, but text that is not a number raises EConvertError instead of falling back to it.
int64_t VariantToInt64(const QVariant& v, int64_t def) {
  if (IsNothing(v)) return def;
  if (v.metaType() == QMetaType::fromType<Money>()) return v.value<Money>().ToInt(Money::Rounding::TowardZero);
  if (v.metaType() == QMetaType::fromType<PgDecimal>()) {
    return v.value<PgDecimal>().ToMoney().ToInt(Money::Rounding::TowardZero);
  }
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!ok) throw EConvertError(QStringLiteral("O valor \"%1\" não é um número inteiro.").arg(v.toString()));
  return n;
}

Money VariantToMoney(const QVariant& v) {
  if (IsNothing(v)) return Money();
  // The two decimal types are tested first because they are registered at run time and have no
  // constant to use as a case label in the switch.
  if (v.metaType() == QMetaType::fromType<Money>()) return v.value<Money>();
  if (v.metaType() == QMetaType::fromType<PgDecimal>()) return v.value<PgDecimal>().ToMoney();
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
      return Money::FromInt(v.toLongLong());
    case QMetaType::Double:
      return Money::FromDouble(v.toDouble());
    case QMetaType::Bool:
      return Money::FromInt(v.toBool() ? 1 : 0);
    default:
      return Money::Parse(v.toString());
  }
}

QString VariantToString(const QVariant& v) {
  if (IsNothing(v)) return QString();
  if (v.metaType() == QMetaType::fromType<Money>()) return v.value<Money>().ToPlainString();
  if (v.metaType() == QMetaType::fromType<PgDecimal>()) return v.value<PgDecimal>().ToString();
  // These forms do not depend on the station's locale: dates come out in ISO format, and booleans
  // as the words True and False.
  switch (v.metaType().id()) {
    case QMetaType::QDate:
      return v.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime:
      return v.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::Bool:
      return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray:
      return QString::fromUtf8(v.toByteArray());
    default:
      return v.toString();
  }
}

int64_t DbScalarInt(const QString& sql, const QVariantList& values, int64_t def, PgPlan plan) {
  return VariantToInt64(DbScalar(sql, values, plan), def);
}

Money DbScalarCurr(const QString& sql, const QVariantList& values) { return VariantToMoney(DbScalar(sql, values)); }

QString DbScalarStr(const QString& sql, const QVariantList& values) {
  return VariantToString(DbScalar(sql, values));
}

void RunInTransaction(PgConnection& conn, const std::function<void()>& fn) {
  // Stays outside the try: if the start itself fails, there is no level of ours to undo.
  conn.StartTransaction();
  // Remembers the depth that belongs to this call. Inside a transaction already at depth 1 it is
  // 2, so the handler goes back to 1 and leaves the caller's transaction open.
  const int level = conn.TransactionDepth();
  try {
    fn();
    // Inside the try because a commit can fail as well, for instance on a deferred constraint.
    conn.Commit();
  } catch (...) {
    // Only a level still open needs undoing (a failed commit has ended its own);
    // a failing rollback must not hide the original error.
    if (conn.TransactionDepth() >= level) {
      // Levels that fn opened and left behind go first: from depth 3 with level 2, the loop undoes
      // one and the last call undoes our own.
      try {
        while (conn.TransactionDepth() > level) conn.Rollback();
        conn.Rollback();
      } catch (...) {
      }
    }
    throw;
  }
}

void DbRunInTransaction(const std::function<void()>& fn) { RunInTransaction(SharedConnection(), fn); }

void ExecScript(PgConnection& conn, const QString& text) { conn.ExecScript(text); }

namespace {

// The client library's reason for a failed or lost connection, in the words a
// user reads; empty when it is none of the usual ones.
QString ConnectionReason(const QString& reason) {
  // The fragments below are compared with lowered text, so new entries must be in lower case.
  const QString r = reason.toLower();
  // The object's name stands between the two parts of this message, so they are looked for
  // separately instead of as one fragment.
  if (r.contains(u"does not exist") && r.contains(u"database \""))
    return QStringLiteral("esse banco de dados não existe no servidor.");
  if (r.contains(u"does not exist") && r.contains(u"role \"")) return QStringLiteral("esse usuário não existe no servidor.");
  static const struct {
    const char16_t* english;
    const char16_t* portuguese;
  } known[] = {
      {u"password authentication failed", u"usuário ou senha recusados pelo servidor."},
      {u"no pg_hba.conf entry", u"o servidor não aceita conexões desta máquina com esse usuário."},
      {u"connection refused", u"o servidor recusou a conexão (confira o endereço e a porta, e se o servidor está ligado)."},
      {u"no such file or directory", u"nenhum servidor responde nesse endereço (confira a porta, e se o servidor está ligado)."},
      {u"timeout expired", u"o servidor não respondeu a tempo."},
      {u"could not translate host name", u"o nome do servidor não foi encontrado na rede."},
      {u"no route to host", u"não há caminho de rede até o servidor."},
      {u"network is unreachable", u"não há caminho de rede até o servidor."},
      {u"too many connections", u"o servidor atingiu o limite de conexões."},
      {u"remaining connection slots", u"o servidor atingiu o limite de conexões."},
      {u"the database system is starting up", u"o servidor está iniciando; tente de novo em instantes."},
      {u"the database system is shutting down", u"o servidor está sendo desligado."},
      {u"terminating connection", u"o servidor encerrou a conexão."},
      {u"server closed the connection", u"o servidor encerrou a conexão."},
      {u"no connection to the server", u"o servidor encerrou a conexão."},
      {u"could not receive data", u"a conexão de rede caiu."},
      {u"could not send data", u"a conexão de rede caiu."},
  };
  // The first fragment found wins. A server that reports in another language matches none of them,
  // and the caller then keeps the original message.
  for (const auto& k : known)
    if (r.contains(QStringView(k.english))) return QString::fromUtf16(k.portuguese);
  return {};
}

// A connection the server refused or lost: the connection layer's own lead
// (in Portuguese) with the client library's reason in Portuguese, when it is
// a known one.
QString ConnectionMessage(const EDbEngine& error) {
  // Splits the message into its lead and the library's reason, which may span several lines. In
  // "Conexão com o banco de dados perdida: server closed the connection", the part before the
  // colon is kept and the rest is looked up and replaced.
  static const QRegularExpression lead(QStringLiteral("^(Não foi possível conectar ao banco de dados .*? em \\S+|"
                                                      "Conexão com o banco de dados perdida): (.*)$"),
                                       QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = lead.match(error.PrimaryMessage());
  const QString reason = ConnectionReason(m.hasMatch() ? m.captured(2) : error.PrimaryMessage());
  // Without a known reason the whole message is kept, since a bare lead would hide the only clue.
  if (reason.isEmpty()) return error.Message();
  return (m.hasMatch() ? m.captured(1) : QStringLiteral("Conexão com o banco de dados perdida")) + QStringLiteral(": ") +
         reason;
}

}  // namespace

QString DbErrorMessage(const EDbEngine& error) {
  const QString& st = error.SqlState();
  // The prefix 57P takes in states such as 57P01, a server shutting down, but not 57014, a
  // cancelled statement, which has its own text further down.
  if (st.startsWith(u"08") || st.startsWith(u"57P")) return ConnectionMessage(error);
  // Raised by the system's own functions (already in Portuguese) or by the
  // connection layer.
  if (st.isEmpty() || st == u"P0001") return error.Message();
  // Exact codes come before the prefix of their class: 23505 must be tested ahead of "23", or it
  // would get the general integrity text.
  if (st == u"23505") return QStringLiteral("Já existe um registro com esse valor (campo único).");
  if (st == u"23503") return QStringLiteral("O registro está ligado a outro cadastro que falta ou que depende dele.");
  if (st == u"23502") return QStringLiteral("Falta preencher um valor obrigatório.");
  if (st == u"23514") return QStringLiteral("Um dos valores não é aceito pelas regras do cadastro.");
  if (st.startsWith(u"23")) return QStringLiteral("O banco de dados recusou os dados (regra de integridade).");
  if (st == u"22001") return QStringLiteral("Um texto é longo demais para o campo.");
  if (st == u"22003") return QStringLiteral("Um número passa do limite aceito.");
  if (st == u"22007" || st == u"22008") return QStringLiteral("Data ou hora inválida.");
  if (st.startsWith(u"22")) return QStringLiteral("Um valor está em formato inválido.");
  if (st == u"54000") return QStringLiteral("Um texto é longo demais para ser guardado.");
  if (st == u"40001" || st == u"40P01")
    return QStringLiteral("Outro usuário alterava os mesmos dados ao mesmo tempo; tente de novo.");
  if (st == u"55P03" || st == u"57014") return QStringLiteral("O banco de dados demorou demais para responder; tente de novo.");
  if (st == u"42501" || st.startsWith(u"28"))
    return QStringLiteral("O usuário do banco de dados não tem permissão para esta operação.");
  // A state without a text of its own still shows its code, so that support can look it up.
  return QStringLiteral("O banco de dados recusou a operação (código %1).").arg(st);
}

QString UserErrorText(const std::exception& error) {
  // The type is tested at run time because callers catch std::exception; the engine's errors must
  // be picked out before the general text is used.
  if (const auto* db = dynamic_cast<const EDbEngine*>(&error)) return DbErrorMessage(*db);
  return ExceptionText(error);
}
