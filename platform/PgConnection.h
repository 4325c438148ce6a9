#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <optional>

#include "Exception.h"
#include "Money.h"

struct pg_conn;
struct pg_result;

// An error of the database engine: a server error with its SQLSTATE and
// diagnostic fields, a failed or lost connection, or a statement the client
// refuses to send. The message is the server's primary message followed by
// its detail; it never holds parameter values or passwords.
class EDbEngine : public Exception {
 public:
  enum class Kind {
    Other,
    UniqueViolation,      // 23505
    ForeignKeyViolation,  // 23503
    NotNullViolation,     // 23502
    CheckViolation,       // 23514
    Retryable,            // 40001, 40P01
    ConnectionLost,       // 08xxx or a broken connection
    Cancelled,            // 57014
  };

  struct Fields {
    QString sqlState;
    QString primary;
    QString detail;
    QString hint;
    QString constraint;
    QString table;
    QString column;
  };

  explicit EDbEngine(QString message);
  explicit EDbEngine(Fields fields);
  QString ClassName() const override { return QStringLiteral("EDbEngine"); }

  const QString& SqlState() const { return f_.sqlState; }
  const QString& PrimaryMessage() const { return f_.primary; }
  const QString& Detail() const { return f_.detail; }
  const QString& Hint() const { return f_.hint; }
  const QString& ConstraintName() const { return f_.constraint; }
  const QString& TableName() const { return f_.table; }
  const QString& ColumnName() const { return f_.column; }
  Kind GetKind() const;

 private:
  Fields f_;
};

// An exact decimal that does not fit the money type (numeric with more than
// 18 digits or 4 decimals, or an unconstrained numeric). Converts to Money,
// QString and double inside QVariant.
class PgDecimal {
 public:
  PgDecimal() = default;
  explicit PgDecimal(QString text) : text_(std::move(text)) {}
  const QString& ToString() const { return text_; }
  // Rounded half-even to four decimals; raises EConvertError when out of range.
  Money ToMoney() const;
  double ToDouble() const;
  friend bool operator==(const PgDecimal& a, const PgDecimal& b) { return a.text_ == b.text_; }

 private:
  QString text_;
};
Q_DECLARE_METATYPE(PgDecimal)

class PgDataSet;

// One column of the current row of a PgDataSet. Reading a NULL gives the
// type's zero (empty text, 0, false, an invalid date).
class PgField {
 public:
  PgField(const PgDataSet* ds, int col) : ds_(ds), col_(col) {}

  QString FieldName() const;
  bool IsNull() const;
  QString AsString() const;
  int AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  Money AsMoney() const;
  bool AsBoolean() const;
  QDate AsDate() const;
  QDateTime AsDateTime() const;
  QByteArray AsBytes() const;
  // A number holding NaN or an infinity, which numeric and float columns take
  // and no number of ours is; AsMoney and AsLargeInt raise on it, naming the
  // record by the row's descricao, nome, codigo and id columns.
  bool IsNotANumber() const;
  // int, qlonglong, double, bool, Money, PgDecimal, QDate, QDateTime, QTime,
  // QByteArray or QString by the column's type; a null QVariant of that type for NULL.
  QVariant AsVariant() const;

 private:
  const char* Raw() const;
  int Length() const;
  unsigned Oid() const;
  [[noreturn]] void NotANumberError() const;
  const PgDataSet* ds_;
  int col_;
};

// The rows of a query, all fetched when it ran.
class PgDataSet {
 public:
  explicit PgDataSet(pg_result* res);
  ~PgDataSet();
  PgDataSet(const PgDataSet&) = delete;
  PgDataSet& operator=(const PgDataSet&) = delete;

  int RecordCount() const { return rows_; }
  bool IsEmpty() const { return rows_ == 0; }
  bool Eof() const { return row_ >= rows_; }
  void First() { row_ = 0; }
  void Next() {
    if (row_ < rows_) ++row_;
  }
  int RecNo() const { return row_; }  // 0-based
  void MoveTo(int row) { row_ = row < 0 ? 0 : (row > rows_ ? rows_ : row); }

  int FieldCount() const { return cols_; }
  QString FieldName(int col) const;
  int FieldIndex(const QString& name) const;  // -1 when absent; case-insensitive
  PgField Fields(int col) const;              // raises EDbEngine when out of range
  PgField FieldByName(const QString& name) const;  // raises EDbEngine when absent
  std::optional<PgField> FindField(const QString& name) const;

 private:
  friend class PgField;
  pg_result* res_;
  QStringList names_;
  int rows_ = 0;
  int cols_ = 0;
  int row_ = 0;
};

struct PgConnectParams {
  QString host;
  int port = 5432;
  QString database;
  QString user;
  QString password;
  QString applicationName;  // the running program's name when empty
  int connectTimeout = 5;   // seconds

  // From a libpq connection string ("host=... port=... dbname=..."); used by tests.
  static PgConnectParams FromConnInfo(const QString& connInfo);
};

// Named parameters rewritten to positional ones: ":name" becomes "$n", in the
// order each name (compared without regard to case) first occurs. Quoted
// strings, quoted identifiers, dollar-quoted bodies, comments, "::" casts and
// ":=" are left alone. Raises EDbEngine on a "$n" already in the text.
struct PgParsedSql {
  QByteArray sql;     // UTF-8, with $n
  QStringList names;  // lower-cased, index n-1
};
PgParsedSql PgRewriteNamedParams(const QString& sql);

// How a statement is planned: afresh at each run, or prepared once on the
// connection and its plan reused (for the hot statements of fixed text; each
// kept text holds a server-side statement for the connection's life).
enum class PgPlan { Once, Keep };

// One libpq connection; used by one thread at a time.
class PgConnection {
 public:
  // Connects at once; raises EDbEngine (without the password) on failure.
  static std::unique_ptr<PgConnection> Connect(const PgConnectParams& params);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement; values bind to the named parameters in order of first
  // occurrence. Returns the rows affected (0 for statements without a count).
  int64_t Exec(const QString& sql, const QVariantList& values = {}, PgPlan plan = PgPlan::Once);
  std::unique_ptr<PgDataSet> Open(const QString& sql, const QVariantList& values = {}, PgPlan plan = PgPlan::Once);
  // First column of the first row: an invalid QVariant when there is no row,
  // a null QVariant of the column's type when the value is NULL.
  QVariant Scalar(const QString& sql, const QVariantList& values = {}, PgPlan plan = PgPlan::Once);

  // Sends the text as it stands, through the simple query protocol: many
  // statements, no parameter processing. COPY is refused.
  void ExecScript(const QString& text);

  // Nested calls use savepoints; Commit/Rollback end the innermost level.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return depth_ > 0; }
  int TransactionDepth() const { return depth_; }

  bool IsConnected() const;
  pg_conn* Handle() const { return conn_; }
  const QString& Database() const { return database_; }

 private:
  explicit PgConnection(pg_conn* conn, QString database);
  pg_result* Run(const QString& sql, const QVariantList& values, PgPlan plan = PgPlan::Once);
  void RunCommand(const char* command);
  [[noreturn]] void RaiseFrom(pg_result* res);

  pg_conn* conn_;
  QString database_;
  int depth_ = 0;
  QHash<QString, PgParsedSql> parsed_;  // statements already rewritten
  QHash<QByteArray, QByteArray> prepared_;  // text and parameter types -> server-side name
  int preparedCount_ = 0;                   // names are never reused
};
