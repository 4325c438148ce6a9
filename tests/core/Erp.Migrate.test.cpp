#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "TestDb.h"
#include "TextFile.h"

namespace {

// Each test migrates an empty database of its own from scripts in a temporary db/ folder.
class ErpMigrateTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    db_ = CreateDatabase(false);
    conn_ = PgConnection::Connect(RoleParams(db_));
    QDir(dir_.path()).mkpath(QStringLiteral("db/migrations"));
  }
  void TearDown() override {
    conn_.reset();
    if (!db_.isEmpty()) DropDatabase(db_);
  }
  QString Root() const { return dir_.filePath(QStringLiteral("db")); }
  void Script(const QString& name, const QByteArray& text) {
    QFile f(dir_.filePath(QStringLiteral("db/migrations/") + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QString Versions() {
    return conn_->Scalar(QStringLiteral("select coalesce(string_agg(version, ',' order by version), '') from schema_migrations"))
        .toString();
  }
  QTemporaryDir dir_;
  QString db_;
  std::unique_ptr<PgConnection> conn_;
};

}  // namespace

TEST_F(ErpMigrateTest, AppliesNewScriptsInNameOrderOnce) {
  Script(QStringLiteral("0002_b.sql"), "insert into t (v) values ('b');");
  Script(QStringLiteral("0001_a.SQL"), "\xEF\xBB\xBF-- criação\ncreate table t (id serial, v text);\ninsert into t (v) values ('a');");
  Script(QStringLiteral("0003_c.txt"), "this is not sql");
  QDir(dir_.path()).mkpath(QStringLiteral("db/migrations/0000_sub.sql"));
  EXPECT_EQ(RunMigrations(*conn_, Root()), 2);
  EXPECT_EQ(Versions(), QStringLiteral("0001_a,0002_b"));
  EXPECT_EQ(conn_->Scalar(QStringLiteral("select string_agg(v, ',' order by id) from t")).toString(),
            QStringLiteral("a,b"));
  EXPECT_EQ(RunMigrations(*conn_, Root()), 0);

  Script(QStringLiteral("0010_C.sql"), "insert into t (v) values ('c');");
  EXPECT_EQ(RunMigrations(*conn_, Root()), 1);
  EXPECT_EQ(Versions(), QStringLiteral("0001_a,0002_b,0010_C"));
}

TEST_F(ErpMigrateTest, AFailingScriptStopsTheRunAndNamesItsVersion) {
  Script(QStringLiteral("0001_a.sql"), "create table a (v int);");
  Script(QStringLiteral("0002_b.sql"), "create table b (v int);\ninsert into b values (1);\nselect * from nowhere;");
  Script(QStringLiteral("0003_c.sql"), "create table c (v int);");
  try {
    RunMigrations(*conn_, Root());
    FAIL() << "migration must fail";
  } catch (const EErpDb& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Migração 0002_b falhou: "))) << e.what();
    EXPECT_TRUE(e.Message().contains(QStringLiteral("nowhere"))) << e.what();
  }
  EXPECT_EQ(Versions(), QStringLiteral("0001_a"));
  EXPECT_EQ(conn_->Scalar(QStringLiteral("select count(*) from pg_tables where tablename in ('a','b','c')")).toInt(), 1);
  EXPECT_FALSE(conn_->InTransaction());
  // The advisory lock went with the failed run: another connection migrates at once.
  Script(QStringLiteral("0002_b.sql"), "create table b (v int);");
  auto other = PgConnection::Connect(RoleParams(db_));
  EXPECT_EQ(RunMigrations(*other, Root()), 2);
}

TEST_F(ErpMigrateTest, StationsStartingTogetherApplyEachScriptOnce) {
  Script(QStringLiteral("0001_slow.sql"), "select pg_sleep(0.3);\ncreate table slow (v int);");
  Script(QStringLiteral("0002_next.sql"), "insert into slow values (1);");
  auto second = PgConnection::Connect(RoleParams(db_));
  int applied[2] = {-1, -1};
  QString errors[2];
  auto run = [&](PgConnection* c, int slot) {
    try {
      applied[slot] = RunMigrations(*c, Root());
    } catch (const std::exception& e) {
      errors[slot] = DescribeException(e);
    }
  };
  std::thread a(run, conn_.get(), 0), b(run, second.get(), 1);
  a.join();
  b.join();
  EXPECT_TRUE(errors[0].isEmpty()) << errors[0].toStdString();
  EXPECT_TRUE(errors[1].isEmpty()) << errors[1].toStdString();
  EXPECT_EQ(applied[0] + applied[1], 2);
  EXPECT_EQ(conn_->Scalar(QStringLiteral("select count(*) from slow")).toInt(), 1);
}

TEST_F(ErpMigrateTest, FindsTheScriptsFolderAndLoadsDemoData) {
  QDir(dir_.path()).mkpath(QStringLiteral("build/sub"));
  EXPECT_EQ(MigrationsRoot(dir_.path()), QDir::cleanPath(Root()));
  EXPECT_EQ(MigrationsRoot(dir_.filePath(QStringLiteral("build"))), QDir::cleanPath(Root()));
  try {
    MigrationsRoot(dir_.filePath(QStringLiteral("build/sub")));
    FAIL() << "no db folder";
  } catch (const EErpDb& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Pasta \"db\" com as migrações não encontrada ao lado do programa."));
  }

  Script(QStringLiteral("0001_produto.sql"), "create table produto (id int primary key);");
  RunMigrations(*conn_, Root());
  EXPECT_FALSE(DatabaseHasData(*conn_));
  EXPECT_THROW(LoadDemoData(*conn_, Root()), EInOutError);

  QFile demo(QDir(Root()).filePath(QStringLiteral("demo.sql")));
  ASSERT_TRUE(demo.open(QIODevice::WriteOnly));
  demo.write("insert into produto values (1); insert into produto values (1);");
  demo.close();
  EXPECT_THROW(LoadDemoData(*conn_, Root()), EDbEngine);
  EXPECT_FALSE(DatabaseHasData(*conn_));  // nothing half-loaded

  ASSERT_TRUE(demo.open(QIODevice::WriteOnly | QIODevice::Truncate));
  demo.write("insert into produto values (1); insert into produto values (2);");
  demo.close();
  LoadDemoData(*conn_, Root());
  EXPECT_TRUE(DatabaseHasData(*conn_));
  EXPECT_EQ(Versions(), QStringLiteral("0001_produto"));
}

// Only a database with nothing but what the migrations write takes the demo
// store and the scratch mark; a shop set up without products yet (a user,
// the company filled in, a certificate, any row) is refused untouched.
TEST_F(ErpMigrateTest, OnlyADatabaseWithNothingButTheMigrationsBecomesAScratchOne) {
  struct Case {
    const char* what;
    const char* sql;    // the change since the migrations; empty: none
    const char* table;  // named in the refusal; empty: accepted
  } cases[] = {
      {"vazio", "", ""},
      {"usuário", "insert into usuario (nome, login, perfil) values ('Dona', 'dona', 'admin')", "usuario"},
      {"empresa preenchida", "update empresa set razao_social = 'Loja da Dona Ltda', cnpj = '12345678000195'", "empresa"},
      {"certificado", "update empresa set certificado_pfx = '\\x3082'::bytea", "empresa"},
      {"regra fiscal", "insert into regra_fiscal (descricao, cfop) values ('Geral', '5102')", "regra_fiscal"},
      {"unidade a mais", "insert into unidade (sigla, descricao) values ('CX9', 'Caixa com 9')", "unidade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString banco = CreateDatabase(true);
    {
      auto conn = PgConnection::Connect(RoleParams(banco));
      if (*c.sql) conn->Exec(QString::fromUtf8(c.sql));
      const QString antes = conn->Scalar(QStringLiteral("select row(e.*)::text from empresa e")).toString();
      if (!*c.table) {
        EXPECT_EQ(TablesWrittenBeyondMigrations(*conn), QStringList());
        RequireScratchDatabase(*conn, QStringLiteral("--shot"), banco);
        EXPECT_TRUE(IsScratchDatabase(*conn));
        EXPECT_TRUE(DatabaseHasData(*conn));
      } else {
        try {
          RequireScratchDatabase(*conn, QStringLiteral("--testar-telas"), banco);
          ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
          EXPECT_TRUE(e.Message().startsWith(QStringLiteral("O banco %1 tem dados e não é um banco descartável de teste: "
                                                            "--testar-telas grava")
                                                 .arg(banco)))
              << e.Message().toStdString();
          EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Há registros em: %1.").arg(QLatin1String(c.table))))
              << e.Message().toStdString();
        }
        EXPECT_FALSE(IsScratchDatabase(*conn));
        EXPECT_EQ(conn->Scalar(QStringLiteral("select row(e.*)::text from empresa e")).toString(), antes);
        EXPECT_EQ(conn->Scalar(QStringLiteral("select (select count(*) from usuario) + (select count(*) from venda) + "
                                              "(select count(*) from titulo) + (select count(*) from produto)"))
                      .toLongLong(),
                  *c.sql == 'i' && QByteArray(c.table) == "usuario" ? 1 : 0);
      }
    }
    DropDatabase(banco);
  }
}

// A store written with NaN before its number columns refused it (a till's
// login could) migrates without failing and loses nothing: balances, the sums
// of their movements, are rebuilt from the movements that are numbers; any
// other NaN stays as written, and its column refuses a new one all the same.
TEST_F(ErpMigrateTest, NaNStoredBeforeTheGuardsStopsNothingAndIsKept) {
  const QDir real(QDir(MigrationsRoot()).filePath(QStringLiteral("migrations")));
  QStringList later;
  for (const QString& f : real.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
    if (f >= QStringLiteral("0190"))
      later << f;
    else
      Script(f, ReadFileBytes(real.filePath(f)));
  }
  RunMigrations(*conn_, Root());
  conn_->ExecScript(QStringLiteral(
      "insert into usuario (nome, login) values ('Op', 'op');"
      "insert into venda (pdv, operador_id) select 1, id from usuario;"
      "insert into produto (codigo, descricao, preco_venda) values ('P1', 'Arroz', 5);"
      "insert into estoque_mov (produto_id, tipo, origem, quantidade) select id, 'E', 'compra', 10 from produto;"
      "insert into estoque_mov (produto_id, tipo, origem, quantidade) select id, 'S', 'pdv', 'NaN' from produto;"
      "insert into titulo (tipo, origem, origem_id, descricao, vencimento, valor) "
      "  select 'R', 'venda', id, 'Venda', current_date, 'NaN' from venda;"));
  auto text = [&](const char* sql) { return conn_->Scalar(QString::fromLatin1(sql)).toString(); };
  ASSERT_EQ(text("select estoque::text from produto"), QStringLiteral("NaN"));

  for (const QString& f : later) Script(f, ReadFileBytes(real.filePath(f)));
  EXPECT_EQ(RunMigrations(*conn_, Root()), later.size());
  EXPECT_EQ(text("select estoque::text from produto"), QStringLiteral("10.0000"));
  EXPECT_EQ(text("select (select count(*) from estoque_mov where quantidade = 'NaN') || ' ' || "
                 "(select count(*) from titulo where valor = 'NaN')"),
            QStringLiteral("1 1"));
  EXPECT_EQ(text("select string_agg(conname, ',' order by conname) from pg_constraint where conname like '%_finito' "
                 "and not convalidated"),
            QStringLiteral("estoque_mov_quantidade_finito,titulo_valor_finito"));
  for (const char* sql : {"update titulo set valor = 'NaN' where valor = 'NaN'",
                          "insert into titulo (tipo, descricao, vencimento, valor) values ('R', 'x', current_date, 'NaN')",
                          "update produto set estoque = 'NaN'"}) {
    try {
      conn_->Exec(QString::fromLatin1(sql));
      ADD_FAILURE() << "accepted: " << sql;
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.SqlState(), QStringLiteral("23514")) << sql;
    }
  }
}
