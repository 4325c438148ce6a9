/*
 * Runs the PostgreSQL connection class against a live server, covering value binding, error
 * details, scripts, nested transactions, lost connections, session settings and kept statements.
 * Work goes mostly through SharedConnection(), so a provoked error must leave that connection
 * usable, and several tests run a further query to prove it. Exec, Open and Scalar take named
 * parameters with a list of values, while ExecScript sends its text untouched. Failed logins and
 * the killed session use connections of their own.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <limits>

#include "Erp.Db.h"
#include "PgConnection.h"
#include "TestDb.h"

namespace {

class PgConnectionTest : public DbTest {};

Money M(const char* s) { return Money::Parse(QString::fromLatin1(s)); }

QByteArray AllBytes() {
  QByteArray b;
  for (int i = 0; i < 256; ++i) b.append(char(i));
  return b;
}

}  // namespace

// Each case inserts a value into a column of the real type and then finds the row again by the
// same value, so a parameter is tried both as data and in a comparison. What is read back must
// match in type, nullness and content.
TEST_F(PgConnectionTest, EveryBoundTypeRoundTripsThroughRealColumns) {
  struct Case {
    const char* column;
    QVariant in;
    QVariant out;  // as read back through AsVariant
  };
  const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
  const QDateTime utc(QDate(2024, 7, 1), QTime(3, 0, 0, 5), QTimeZone::utc());
  // The expected value differs from the input where the column decides: text 1.5 in numeric(12,2)
  // returns as Money, char(5) pads "ab" to five characters, and a NULL returns typed by its
  // column. The smallest Money, raw -2^63 with four decimals, goes into a column with six and
  // returns as a PgDecimal that keeps the two extra zeros.
  const Case cases[] = {
      {"int4", std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
      {"int4", std::numeric_limits<int>::min(), std::numeric_limits<int>::min()},
      {"int8", qlonglong(std::numeric_limits<int64_t>::min()), qlonglong(std::numeric_limits<int64_t>::min())},
      {"int8", qlonglong(std::numeric_limits<int64_t>::max()), qlonglong(std::numeric_limits<int64_t>::max())},
      {"numeric(18,4)", QVariant::fromValue(M("-99999999999999.9999")), QVariant::fromValue(M("-99999999999999.9999"))},
      {"numeric(12,2)", QVariant::fromValue(M("12.34")), QVariant::fromValue(M("12.34"))},
      {"numeric(12,2)", QStringLiteral("1.5"), QVariant::fromValue(M("1.5"))},
      {"numeric(25,6)", QVariant::fromValue(Money::FromRaw(std::numeric_limits<int64_t>::min())),
       QVariant::fromValue(PgDecimal(QStringLiteral("-922337203685477.580800")))},
      {"float8", 0.1, 0.1},
      {"float8", -1.5e300, -1.5e300},
      {"bool", true, true},
      {"bool", false, false},
      {"date", QDate(2024, 2, 29), QDate(2024, 2, 29)},
      {"date", QStringLiteral("2024-02-29"), QDate(2024, 2, 29)},
      {"timestamp", local, local},
      {"timestamptz", utc, utc},
      {"timestamptz", local, local},
      {"time", QTime(13, 14, 15, 16), QTime(13, 14, 15, 16)},
      {"text", QStringLiteral("Pão ' \" \\ :x $1 ☃"), QStringLiteral("Pão ' \" \\ :x $1 ☃")},
      {"text", QString(""), QString("")},
      {"varchar(10)", QStringLiteral("ab  "), QStringLiteral("ab  ")},
      {"char(5)", QStringLiteral("ab"), QStringLiteral("ab   ")},
      {"bytea", AllBytes(), AllBytes()},
      {"int4", QVariant(), QVariant(QMetaType::fromType<int>())},
      {"text", QVariant(QMetaType::fromType<QString>()), QVariant(QMetaType::fromType<QString>())},
  };
  PgConnection& db = SharedConnection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    db.ExecScript(QStringLiteral("drop table if exists tst_rt; create table tst_rt (c %1)").arg(QString::fromLatin1(c.column)));
    EXPECT_EQ(db.Exec(QStringLiteral("insert into tst_rt (c) values (:v)"), {c.in}), 1);
    // "is not distinct from" also matches NULL with NULL, where "=" would find no row for the last
    // two cases.
    auto ds = db.Open(QStringLiteral("select c from tst_rt where c is not distinct from :v"), {c.in});
    ASSERT_EQ(ds->RecordCount(), 1);
    // The upper-case name finds column c, so field lookup ignores case.
    const QVariant got = ds->FieldByName(QStringLiteral("C")).AsVariant();
    // The type is compared apart because QVariant equality lets numbers of different types match,
    // such as int 1 and qlonglong 1.
    EXPECT_EQ(got.metaType(), c.out.metaType());
    EXPECT_EQ(got.isNull(), c.out.isNull());
    EXPECT_EQ(got, c.out) << got.toString().toStdString();
  }
}

TEST_F(PgConnectionTest, FieldsReadAsTheAskedType) {
  auto ds = SharedConnection().Open(QStringLiteral(
      "select 42::int4 as i, '12.5'::numeric(12,2) as n, 't'::bool as b, '2024-01-02 03:04:05'::timestamp as ts, "
      "'2024-01-02 03:04:05+00'::timestamptz as tz, null::int as z, '7'::text as s"));
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName(QStringLiteral("i")).AsString(), QStringLiteral("42"));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("i")).AsMoney(), M("42"));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("n")).AsFloat(), 12.5);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("n")).AsLargeInt(), 12);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("b")).AsInteger(), 1);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("ts")).AsDate(), QDate(2024, 1, 2));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("tz")).AsDateTime(),
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
  EXPECT_TRUE(ds->FieldByName(QStringLiteral("z")).IsNull());
  // NULL reads as 0 here, so a caller who must tell the two apart has to ask IsNull() first.
  EXPECT_EQ(ds->FieldByName(QStringLiteral("z")).AsInteger(), 0);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("s")).AsInteger(), 7);
  EXPECT_THROW(ds->FieldByName(QStringLiteral("nope")), EDbEngine);
  EXPECT_THROW(ds->FieldByName(QStringLiteral("ts")).AsInteger(), EConvertError);
  ds->Next();
  EXPECT_TRUE(ds->Eof());
}

TEST_F(PgConnectionTest, ServerErrorsCarryTheirDiagnostics) {
  PgConnection& db = SharedConnection();
  db.ExecScript(QStringLiteral("create table tst_pessoa (id int constraint tst_pessoa_pk primary key, senha text not null)"));
  db.Exec(QStringLiteral("insert into tst_pessoa values (:id, :s)"), {1, QStringLiteral("segredo-1")});
  try {
    db.Exec(QStringLiteral("insert into tst_pessoa values (:id, :s)"), {1, QStringLiteral("segredo-2")});
    // FAIL returns from the test function and does not throw, so the catch below cannot swallow
    // it.
    FAIL() << "unique violation expected";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.SqlState(), QStringLiteral("23505"));
    EXPECT_EQ(e.GetKind(), EDbEngine::Kind::UniqueViolation);
    EXPECT_EQ(e.ConstraintName(), QStringLiteral("tst_pessoa_pk"));
    EXPECT_EQ(e.TableName(), QStringLiteral("tst_pessoa"));
    EXPECT_FALSE(e.Detail().isEmpty());
    EXPECT_TRUE(e.Message().startsWith(e.PrimaryMessage() + QLatin1Char('\n') + e.Detail())) << e.what();
    // The message may name the key that clashed, but must not carry the other bound values, here a
    // password.
    EXPECT_FALSE(e.Message().contains(QStringLiteral("segredo"))) << e.what();
  }
  try {
    db.Exec(QStringLiteral("insert into tst_pessoa (id) values (:id)"), {2});
    FAIL() << "not-null violation expected";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.GetKind(), EDbEngine::Kind::NotNullViolation);
    EXPECT_EQ(e.ColumnName(), QStringLiteral("senha"));
  }
  // Refused before reaching the server.
  EXPECT_THROW(db.Exec(QStringLiteral("select :a, :b"), {1}), EDbEngine);
  EXPECT_THROW(db.Exec(QStringLiteral("select :a"), {1, 2}), EDbEngine);
  EXPECT_THROW(db.Exec(QStringLiteral("select $1"), {1}), EDbEngine);
  // A list is not a bindable type. The calls above are refused for too few values, too many values
  // and a hand-written position.
  EXPECT_THROW(db.Exec(QStringLiteral("select :a"), {QVariant::fromValue(QStringList{"x"})}), EDbEngine);
  // The connection is still usable.
  EXPECT_EQ(db.Scalar(QStringLiteral("select count(*) from tst_pessoa")).toInt(), 1);
}

TEST_F(PgConnectionTest, ScriptsRunVerbatimAndRefuseCopy) {
  PgConnection& db = SharedConnection();
  // The script holds what a parameter rewriter or a split at semicolons would damage: colons
  // inside literals, dollar-quoted bodies with semicolons, and the marks ? ! { }. tst_f(':w')
  // joins ":w", "a:b", ":" and "1" into ":wa:b:1".
  db.ExecScript(QStringLiteral(
      "create table tst_s (v text);\n"
      "create function tst_f(x text) returns text language plpgsql as $$\n"
      "declare r text := 'a:b';  -- :comment\n"
      "begin return x || r || ':' || 1::text; end $$;\n"
      "insert into tst_s values (tst_f(':w')), ('{x} !y ?z :word'), (E'q\\'s');\n"
      "do $body$ begin insert into tst_s values ('$$ inside'); end $body$;"));
  auto ds = db.Open(QStringLiteral("select v from tst_s order by v"));
  QStringList got;
  for (; !ds->Eof(); ds->Next()) got << ds->Fields(0).AsString();
  EXPECT_EQ(got, (QStringList{"$$ inside", ":wa:b:1", "q's", "{x} !y ?z :word"}));

  // COPY with stdin or stdout would switch the connection to a data stream. It must raise instead
  // and leave the connection ready for the next script.
  EXPECT_THROW(db.ExecScript(QStringLiteral("copy tst_s from stdin")), EDbEngine);
  EXPECT_THROW(db.ExecScript(QStringLiteral("copy tst_s to stdout")), EDbEngine);
  try {
    // 42P01 is the server's code for an undefined table, which shows that the second statement
    // failed after the first had run.
    db.ExecScript(QStringLiteral("insert into tst_s values ('ok'); select * from nowhere; insert into tst_s values ('late')"));
    FAIL() << "error expected";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.SqlState(), QStringLiteral("42P01"));
  }
  // One implicit transaction: nothing of the failed script stays.
  EXPECT_EQ(db.Scalar(QStringLiteral("select count(*) from tst_s")).toInt(), 4);
}

TEST_F(PgConnectionTest, NestedTransactionsUseSavepoints) {
  PgConnection& db = SharedConnection();
  db.ExecScript(QStringLiteral("create table tst_n (v int)"));
  // The outer call opens the transaction and the inner ones set savepoints, so Commit and Rollback
  // act on the innermost level and lower the depth by one. Row 2 is dropped with its savepoint,
  // row 3 joins the outer work, and only the last Commit of this part makes 1 and 3 lasting.
  db.StartTransaction();
  db.Exec(QStringLiteral("insert into tst_n values (1)"));
  db.StartTransaction();
  db.Exec(QStringLiteral("insert into tst_n values (2)"));
  // After an error the server refuses further statements until a rollback, so the inner Rollback
  // has to come before the next insert.
  EXPECT_THROW(db.Exec(QStringLiteral("insert into tst_n values ('x')")), EDbEngine);
  db.Rollback();  // back to before 2; the outer work survives the error
  db.StartTransaction();
  db.Exec(QStringLiteral("insert into tst_n values (3)"));
  db.Commit();
  EXPECT_EQ(db.TransactionDepth(), 1);
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(db.Scalar(QStringLiteral("select string_agg(v::text, ',' order by v) from tst_n")).toString(),
            QStringLiteral("1,3"));

  // A commit after a swallowed error is a failure, not a silent rollback.
  db.StartTransaction();
  db.Exec(QStringLiteral("insert into tst_n values (4)"));
  EXPECT_THROW(db.Exec(QStringLiteral("select 1/0")), EDbEngine);
  try {
    // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error, so Commit
    // must notice this itself and raise 25P02. The transaction is over afterwards and row 4 is
    // gone with it.
    db.Commit();
    FAIL() << "commit of an aborted transaction must fail";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.SqlState(), QStringLiteral("25P02"));
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(db.Scalar(QStringLiteral("select count(*) from tst_n")).toInt(), 2);
}

TEST_F(PgConnectionTest, ConnectionFailuresAreClearAndKeepSecretsOut) {
  PgConnectParams p = RoleParams(DatabaseName());
  p.port = 1;  // nothing listens there
  try {
    PgConnection::Connect(p);
    FAIL() << "connect must fail";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.GetKind(), EDbEngine::Kind::ConnectionLost);
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Não foi possível conectar ao banco de dados"))) << e.what();
  }
  p = RoleParams(DatabaseName());
  // Spaces and quotes in the password would break an unescaped connection string and cause a
  // different error from the failed login expected here. The server must be set to check
  // passwords.
  p.password = QStringLiteral("wrong 'pass' word");
  try {
    PgConnection::Connect(p);
    FAIL() << "connect must fail";
  } catch (const EDbEngine& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("password authentication failed"))) << e.what();
    EXPECT_FALSE(e.Message().contains(QStringLiteral("pass' word"))) << e.what();
  }

  // A connection killed under us reports a lost connection and ends its transaction.
  auto victim = NewConnection();
  victim->StartTransaction();
  const int pid = victim->Scalar(QStringLiteral("select pg_backend_pid()")).toInt();
  // Ending the server process from a second connection goes unnoticed by the victim until its next
  // query, which is where the loss must surface.
  SharedConnection().Exec(QStringLiteral("select pg_terminate_backend(:p)"), {pid});
  try {
    victim->Exec(QStringLiteral("select 1"));
    FAIL() << "query on a killed connection must fail";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.GetKind(), EDbEngine::Kind::ConnectionLost) << e.what();
  }
  EXPECT_FALSE(victim->InTransaction());
  EXPECT_FALSE(victim->IsConnected());
}

TEST_F(PgConnectionTest, SessionFollowsTheStation) {
  auto ds = SharedConnection().Open(QStringLiteral(
      "select current_setting('application_name') as app, current_setting('DateStyle') as ds, "
      "current_setting('TimeZone') as tz, current_setting('client_encoding') as enc, "
      "to_char(now(), 'YYYY-MM-DD HH24') as server_now"));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("app")).AsString(), QStringLiteral("tests_platform"));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("ds")).AsString(), QStringLiteral("ISO, YMD"));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("tz")).AsString(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
  EXPECT_EQ(ds->FieldByName(QStringLiteral("enc")).AsString(), QStringLiteral("UTF8"));
  // The server's local time is the station's.
  const QDateTime now = QDateTime::currentDateTime();
  // The station's time is read after the query, so the hour may have turned in between; the
  // current hour and the one before are both accepted. Server and station clocks must agree.
  const QString server = ds->FieldByName(QStringLiteral("server_now")).AsString();
  EXPECT_TRUE(server == now.toString(QStringLiteral("yyyy-MM-dd HH")) ||
              server == now.addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH")))
      << server.toStdString();
}

// PgPlan::Keep reuses a prepared statement when the same text runs again. The steps go through
// what could make a reused one go stale: another parameter type, the switch to a generic plan, a
// rollback, an error and a changed table.
TEST_F(PgConnectionTest, KeptPlansRunLikeFreshOnesAndOutliveTheirTables) {
  PgConnection& db = SharedConnection();
  db.ExecScript(QStringLiteral("create table tst_k (id int primary key, v text)"));
  const QString ins = QStringLiteral("insert into tst_k values (:id, :v)");
  const QString sel = QStringLiteral("select v from tst_k where id = :id");
  // A NULL sent untyped and a text are two statements of one text.
  db.Exec(ins, {1, QStringLiteral("um")}, PgPlan::Keep);
  db.Exec(ins, {2, QVariant()}, PgPlan::Keep);
  db.Exec(ins, {3, QStringLiteral("três")}, PgPlan::Keep);
  for (int i = 0; i < 8; ++i)  // past the point where the server turns to a generic plan
    EXPECT_EQ(db.Scalar(sel, {3}, PgPlan::Keep).toString(), QStringLiteral("três"));
  EXPECT_TRUE(db.Scalar(sel, {2}, PgPlan::Keep).isNull());

  // A statement prepared inside a rolled-back transaction stays usable, and
  // an error leaves it usable too.
  db.StartTransaction();
  EXPECT_EQ(db.Exec(QStringLiteral("delete from tst_k where id = :id"), {1}, PgPlan::Keep), 1);
  // The rollback undoes the delete but not the prepared statement. Row 1 is back, so the insert
  // below hits the primary key and the repeated delete counts 1 again.
  db.Rollback();
  EXPECT_THROW(db.Exec(ins, {1, QStringLiteral("de novo")}, PgPlan::Keep), EDbEngine);
  EXPECT_EQ(db.Exec(QStringLiteral("delete from tst_k where id = :id"), {1}, PgPlan::Keep), 1);

  // The table changes shape under a kept "select *": one run fails, the next
  // prepares afresh and reads the new shape.
  const QString star = QStringLiteral("select * from tst_k where id = :id");
  EXPECT_EQ(db.Open(star, {3}, PgPlan::Keep)->FieldCount(), 2);
  db.ExecScript(QStringLiteral("alter table tst_k add column w int default 7"));
  try {
    // This run may fail because the result columns no longer match the prepared statement. Either
    // outcome is accepted; what counts is that the next run sees three columns.
    db.Open(star, {3}, PgPlan::Keep);
  } catch (const EDbEngine&) {
  }
  const auto ds = db.Open(star, {3}, PgPlan::Keep);
  ASSERT_EQ(ds->FieldCount(), 3);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("w")).AsInteger(), 7);
}
