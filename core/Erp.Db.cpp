#include "Erp.Db.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>

#include "Erp.Config.h"
#include "MainThread.h"

namespace {

std::unique_ptr<PgConnection>& SharedSlot() {
  static std::unique_ptr<PgConnection> conn;
  return conn;
}

void RequireMainThread() {
  if (!IsMainThread()) {
    throw EErpDb(QStringLiteral("A conexão compartilhada só pode ser usada na thread principal."));
  }
}

bool IsNothing(const QVariant& v) { return !v.isValid() || v.isNull(); }

}  // namespace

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

void ResetSharedConnection() {
  RequireMainThread();
  SharedSlot().reset();
}

std::unique_ptr<PgDataSet> OpenQueryOn(PgConnection& conn, const QString& sql, const QVariantList& values) {
  return conn.Open(sql, values);
}

std::unique_ptr<PgDataSet> DbOpen(const QString& sql, const QVariantList& values, PgPlan plan) {
  return SharedConnection().Open(sql, values, plan);
}

int64_t DbExec(const QString& sql, const QVariantList& values, PgPlan plan) {
  return SharedConnection().Exec(sql, values, plan);
}

QVariant DbScalar(const QString& sql, const QVariantList& values, PgPlan plan) {
  return SharedConnection().Scalar(sql, values, plan);
}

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
  conn.StartTransaction();
  const int level = conn.TransactionDepth();
  try {
    fn();
    conn.Commit();
  } catch (...) {
    // Only a level still open needs undoing (a failed commit has ended its own);
    // a failing rollback must not hide the original error.
    if (conn.TransactionDepth() >= level) {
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
