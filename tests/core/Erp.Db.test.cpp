/*
 * Exercises the database layer against a live server: scalar reads, numeric columns as money,
 * nested transactions, the shared connection, leased background connections and the Portuguese
 * wording of errors. The Db functions run on the shared connection, which belongs to the main
 * thread. Tests that end a session therefore do it to separate connections, so the shared one
 * stays usable. Some tests change the global ErpConfig to force a failure and must put it back, or
 * later connections would fail as well.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <stdexcept>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "TestDb.h"

namespace {

class ErpDbTest : public DbTest {};

// A type the database layer knows nothing about, so catching it proves the procedure's own
// exception came through without being wrapped or replaced.
class Boom : public std::runtime_error {
 public:
  Boom() : std::runtime_error("boom") {}
};

}  // namespace

TEST_F(ErpDbTest, ScalarsOnNoRowAndOnNull) {
  const QString none = QStringLiteral("select 1 where false");
  const QString null = QStringLiteral("select null::numeric(12,2)");
  // An invalid variant means there was no row; a valid but null one means a row holding null. The
  // typed helpers treat both alike and return the default or an empty value.
  EXPECT_FALSE(DbScalar(none).isValid());
  EXPECT_TRUE(DbScalar(null).isValid());
  EXPECT_TRUE(DbScalar(null).isNull());
  for (const QString& sql : {none, null}) {
    EXPECT_EQ(DbScalarInt(sql, {}, -7), -7);
    EXPECT_EQ(DbScalarCurr(sql), Money());
    EXPECT_EQ(DbScalarStr(sql), QString());
  }
  // 2^40 doubled is 2^41, which would be lost if the value passed through 32 bits in either
  // direction.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select :a::int8 * 2"), {qlonglong(1) << 40}, 0), qlonglong(1) << 41);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select :a || 'x'"), {QStringLiteral("y")}), QStringLiteral("yx"));
  // The default stands in for a missing value only; text that is not a number raises an error
  // instead of quietly giving 0.
  EXPECT_THROW(DbScalarInt(QStringLiteral("select 'abc'"), {}, 0), EConvertError);
}

TEST_F(ErpDbTest, NumericReadsAsMoneyUpToEighteenDigitsAndFourDecimals) {
  // The columns lie on both sides of the limit of 18 digits and 4 decimals: a and c fit and read
  // as Money, while b has 20 digits and d has 5 decimals, so both read as PgDecimal.
  DbExec(QStringLiteral("create table tst_v (a numeric(12,2), b numeric(20,6), c numeric(18,4), d numeric(18,5))"));
  // A name used twice is bound once, so four values fill two equal rows. That is why the sums
  // below are twice 1234567890.12, or 2469135780.24.
  DbExec(QStringLiteral("insert into tst_v values (:a, :b, :c, :d), (:a, :b, :c, :d)"),
         {QVariant::fromValue(Money::Parse(u"1234567890.12")), QStringLiteral("12345678901234.123456"),
          QStringLiteral("0.0001"), QStringLiteral("0.00001")});
  auto ds = DbOpen(QStringLiteral("select a, b, c, d, sum(a) over () as s from tst_v"));
  EXPECT_EQ(ds->Fields(0).AsVariant().metaType(), QMetaType::fromType<Money>());
  EXPECT_EQ(ds->Fields(0).AsVariant().value<Money>(), Money::Parse(u"1234567890.12"));
  EXPECT_EQ(ds->Fields(1).AsVariant().metaType(), QMetaType::fromType<PgDecimal>());
  EXPECT_EQ(ds->Fields(1).AsVariant().toString(), QStringLiteral("12345678901234.123456"));
  // Asking for money rounds to four decimals: .123456 becomes .1235.
  EXPECT_EQ(ds->Fields(1).AsMoney(), Money::Parse(u"12345678901234.1235"));
  EXPECT_EQ(ds->Fields(2).AsVariant().metaType(), QMetaType::fromType<Money>());
  EXPECT_EQ(ds->Fields(3).AsVariant().metaType(), QMetaType::fromType<PgDecimal>());
  // An unconstrained numeric (a sum) is exact, and still reads as money on request.
  EXPECT_EQ(ds->FieldByName(QStringLiteral("s")).AsVariant().metaType(), QMetaType::fromType<PgDecimal>());
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select sum(a) from tst_v")), Money::Parse(u"2469135780.24"));
  EXPECT_EQ(DbScalar(QStringLiteral("select sum(a) from tst_v")).value<Money>(), Money::Parse(u"2469135780.24"));
  // Too large for Money, so the conversion must raise an error, not wrap round to a wrong amount.
  EXPECT_THROW(DbScalarCurr(QStringLiteral("select 1e30::numeric")), EConvertError);
}

TEST_F(ErpDbTest, RunInTransactionRethrowsTheOriginalAndKeepsNothing) {
  DbExec(QStringLiteral("create table tst_t (v int)"));
  const Boom* thrown = nullptr;
  try {
    DbRunInTransaction([&] {
      DbExec(QStringLiteral("insert into tst_t values (1)"));
      // Static, so that the pointer kept in thrown stays valid after the procedure has been left.
      static Boom boom;
      thrown = &boom;
      throw boom;
    });
    FAIL() << "exception expected";
  } catch (const Boom& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  // Shows that the procedure ran as far as its throw, and did not stop earlier at the insert.
  ASSERT_NE(thrown, nullptr);
  EXPECT_FALSE(SharedConnection().InTransaction());
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from tst_t"), {}, -1), 0);

  // A nested failure caught by the outer procedure undoes only the inner work.
  DbRunInTransaction([&] {
    DbExec(QStringLiteral("insert into tst_t values (1)"));
    EXPECT_THROW(DbRunInTransaction([&] {
                   DbExec(QStringLiteral("insert into tst_t values (2)"));
                   // Fails because 'x' is not an integer, after the row with 2 was already
                   // inserted, so the nested level has real work to undo.
                   DbExec(QStringLiteral("insert into tst_t values ('x')"));
                 }),
                 EDbEngine);
    DbExec(QStringLiteral("insert into tst_t values (3)"));
  });
  EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(v::text, ',' order by v) from tst_t")), QStringLiteral("1,3"));

  // When the rollback itself fails (the connection is gone), the caller still
  // sees the procedure's own exception.
  auto other = NewConnection();
  auto victim = NewConnection();
  // The victim reads its own session number, the other connection ends that session, and Boom is
  // thrown. The rollback then has no live connection, and its failure must not take the place of
  // Boom.
  EXPECT_THROW(RunInTransaction(*victim,
                                [&] {
                                  const int pid = victim->Scalar(QStringLiteral("select pg_backend_pid()")).toInt();
                                  other->Exec(QStringLiteral("select pg_terminate_backend(:p::int)"), {pid});
                                  throw Boom();
                                }),
               Boom);
}

TEST_F(ErpDbTest, SharedConnectionRetriesAfterAFailureAndStaysOnTheMainThread) {
  TErpConfig& c = ErpConfig();
  const int port = c.DbPort;
  // No server is expected on port 1. The reset that follows is needed too, since a connection
  // already open would be handed back without looking at the new port.
  c.DbPort = 1;
  ResetSharedConnection();
  EXPECT_THROW(SharedConnection(), EDbEngine);
  c.DbPort = port;
  // Works with no second reset: a failed attempt is not remembered, so the next use simply
  // connects again.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select 5"), {}, 0), 5);

  bool refused = false;
  QThread* worker = QThread::create([&] {
    // The exception has to be caught inside the worker, as one leaving the thread's function would
    // end the program. The main thread reads the flag only after wait, so the two never touch it
    // at once.
    try {
      SharedConnection();
    } catch (const EErpDb&) {
      refused = true;
    }
  });
  worker->start();
  worker->wait();
  delete worker;
  EXPECT_TRUE(refused);
}

// Background work gets back the connection an earlier lease left idle, but
// never one left inside a transaction, one whose session the server ended, or
// one made from settings that changed; ResetSharedConnection closes them all.
TEST_F(ErpDbTest, BackgroundLeasesReuseOnlySoundIdleConnections) {
  // Empties the idle list, so that the count of exactly 1 below speaks only of the lease made
  // here.
  ResetSharedConnection();
  // The server process number identifies a session: the same number from two leases means the same
  // connection was handed out again.
  const auto pid = [](PgConnection& AConn) { return AConn.Scalar(QStringLiteral("select pg_backend_pid()")).toLongLong(); };
  {
    TErpDbLease a;
    EXPECT_GT(pid(*a), 0);
  }
  EXPECT_EQ(TErpDbLease::IdleCount(), 1);
  struct TCase {
    const char* Name;
    std::function<void(PgConnection&)> Leave;  // what the previous holder did last
    bool Reused;
  };
  const TCase cases[] = {
      {"returned clean", [](PgConnection&) {}, true},
      {"left inside a transaction", [](PgConnection& c) { c.StartTransaction(); }, false},
      {"its session ended by the server",
       [](PgConnection& c) {
         const qlonglong mine = c.Scalar(QStringLiteral("select pg_backend_pid()")).toLongLong();
         DbTest::NewConnection()->Exec(QStringLiteral("select pg_terminate_backend(:p::int)"), {mine});
         // pg_terminate_backend only sends a signal, so the pause gives the server time to close
         // the session before the lease goes back.
         QThread::msleep(100);
       },
       false},
      {"made before the settings changed", [](PgConnection&) { ErpConfig().DbPassword += QStringLiteral(" "); }, false},
  };
  // Kept to undo that change, both before each case and before the second lease, which needs the
  // right password to log in.
  const QString password = ErpConfig().DbPassword;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ErpConfig().DbPassword = password;
    qlonglong held = 0;
    {
      TErpDbLease a;
      held = pid(*a);
      c.Leave(*a);
    }
    // The first lease has ended by now, so its connection was returned under the changed password.
    // Although the settings match again from here on, the second lease must not receive it.
    ErpConfig().DbPassword = password;
    TErpDbLease b;
    // Reused or new, the connection handed out must be able to run a statement; only then is it
    // compared with the earlier one.
    EXPECT_EQ(b->Scalar(QStringLiteral("select 1")).toInt(), 1);
    EXPECT_EQ(pid(*b) == held, c.Reused);
  }
  // The last case's second lease went back at the end of its loop pass, so the reset has at least
  // one idle connection to close.
  EXPECT_GE(TErpDbLease::IdleCount(), 1);
  ResetSharedConnection();
  EXPECT_EQ(TErpDbLease::IdleCount(), 0);
}

TEST_F(ErpDbTest, RefusalsOfTheServerReadInPortuguese) {
  // These rows make the later cases fail as intended: the product holds on to the brand, the
  // person's document gets repeated, and the updates need a row to break a rule on. An update that
  // matched no row would be accepted.
  DbExec(QStringLiteral("insert into marca (id, nome) values (900001, 'M')"));
  DbExec(QStringLiteral("insert into produto (descricao, preco_venda, marca_id) values ('P', 1, 900001)"));
  DbExec(QStringLiteral("insert into pessoa (nome, cpf_cnpj) values ('A', '52998224725')"));
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"insert into pessoa (nome, cpf_cnpj) values ('B', '52998224725')",
       "Já existe um registro com esse valor (campo único)."},
      {"delete from marca where id = 900001",
       "O registro está ligado a outro cadastro que falta ou que depende dele."},
      {"insert into produto (descricao, preco_venda, marca_id) values ('P', 1, 42)",
       "O registro está ligado a outro cadastro que falta ou que depende dele."},
      {"insert into produto (descricao) values ('sem preço')", "Falta preencher um valor obrigatório."},
      {"update pessoa set limite_credito = -1", "Um dos valores não é aceito pelas regras do cadastro."},
      {"update forma_pagamento set atalho = 'AB'", "Um texto é longo demais para o campo."},
      {"update produto set margem = 1000000", "Um número passa do limite aceito."},
      {"select '2024-02-30'::date", "Data ou hora inválida."},
      {"select 'abc'::integer", "Um valor está em formato inválido."},
      // A long text the b-tree index of the description cannot hold.
      {"update produto set descricao = (select string_agg(md5(random()::text), '') from generate_series(1, 400))",
       "Um texto é longo demais para ser guardado."},
      {"do $$ begin raise exception 'Mensagem do próprio sistema.'; end $$", "Mensagem do próprio sistema."},
      {"select * from tabela_que_nao_existe", "O banco de dados recusou a operação (código 42P01)."},
  };
  for (const Case& c : cases) {
    try {
      DbExec(QString::fromUtf8(c.sql));
      ADD_FAILURE() << "accepted: " << c.sql;
    } catch (const EDbEngine& e) {
      // On a mismatch the server's own message is printed beside the statement, which shows what
      // the translation had to work from.
      EXPECT_EQ(DbErrorMessage(e), QString::fromUtf8(c.message)) << c.sql << " → " << e.Message().toStdString();
    }
  }
}

// A connection the server refuses or loses reads in Portuguese too: the
// connection layer's lead (which database, where) and the reason in words a
// user knows, never the client library's English.
TEST_F(ErpDbTest, ConnectionFailuresReadInPortuguese) {
  const PgConnectParams good = RoleParams(DatabaseName());
  const QString where = QStringLiteral("Não foi possível conectar ao banco de dados \"%1\" em %2:%3: ");
  struct Case {
    const char* name;
    std::function<void(PgConnectParams&)> change;
    // Empty where the reason may vary from one server setup to another; then only the opening
    // words and the absence of English are checked.
    const char* reason;
  } cases[] = {
      {"porta sem servidor", [](PgConnectParams& p) { p.port = 1; }, ""},
      {"senha errada", [](PgConnectParams& p) { p.password = QStringLiteral("senha errada"); },
       "usuário ou senha recusados pelo servidor."},
      {"banco que não existe", [](PgConnectParams& p) { p.database = QStringLiteral("banco_que_nao_existe"); },
       "esse banco de dados não existe no servidor."},
      {"usuário que não existe", [](PgConnectParams& p) { p.user = QStringLiteral("usuario_que_nao_existe"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so it differs from the working parameters in one value alone.
    PgConnectParams p = good;
    c.change(p);
    try {
      PgConnection::Connect(p);
      ADD_FAILURE() << "connected";
    } catch (const EDbEngine& e) {
      const QString text = DbErrorMessage(e);
      // Database and host go in with a single arg call, so a percent sign in the name cannot be
      // taken for the host's placeholder; the port then fills %3. The values come from the changed
      // copy, as the message must name what was really tried.
      EXPECT_TRUE(text.startsWith(where.arg(p.database, p.host).arg(p.port))) << text.toStdString();
      if (*c.reason) {
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.reason))) << text.toStdString();
      }
      // Whatever the reason (refused port, socket path, unknown role or a
      // password refused first), it is one of the known ones.
      for (const char* english : {"failed", "connection", "server", "does not exist", "authentication"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(english), Qt::CaseInsensitive)) << text.toStdString();
    }
  }
  // A session ended under the program.
  auto victim = NewConnection();
  // The shared connection ends the victim's session, so the victim learns of it only when it runs
  // its next statement.
  SharedConnection().Exec(QStringLiteral("select pg_terminate_backend(:p::int)"), {victim->Scalar(QStringLiteral("select pg_backend_pid()"))});
  try {
    victim->Exec(QStringLiteral("select 1"));
    ADD_FAILURE() << "ran on a killed session";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(DbErrorMessage(e), QStringLiteral("Conexão com o banco de dados perdida: o servidor encerrou a conexão."))
        << e.Message().toStdString();
  }
}
