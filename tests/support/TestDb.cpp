/*
 * Gives each test suite its own PostgreSQL database, cloned from a migrated template.
 * EnsureTemplate creates the role and the template at most once per cluster and set of migration
 * scripts, and CreateDatabase clones from it. The suite set-up then points the program's
 * configuration at the clone, and the tear-down drops it. The globals hold per-process state:
 * RoleParams has a usable password only after EnsureTemplate has run.
 */
#include "TestDb.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <atomic>
#include <unistd.h>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "TextFile.h"

namespace {

constexpr qlonglong kTemplateLock = 0x4C4A4654504C;  // "LJFTPL"
const char* const kRole = "lojaflux_test";

QString g_scratch;
QString g_setupError;
QString g_template;   // name of the migrated template, once known to exist
QString g_password;   // of the test role

QString ConnInfo() {
  const QByteArray v = qgetenv("LOJAFLUX_TEST_PG");
  if (v.isEmpty()) {
    throw Exception(QStringLiteral(
        "LOJAFLUX_TEST_PG não está definida: os testes de banco precisam do PostgreSQL descartável "
        "que scripts/test.sh (make test) sobe e anuncia nessa variável."));
  }
  return QString::fromUtf8(v);
}

std::unique_ptr<PgConnection> Admin() { return PgConnection::Connect(DbTest::ServerParams()); }

// Names the template after the scripts it was built from, so a changed
// migration on a reused cluster gets a template of its own.
QString TemplateName() {
  // Hashes names as well as contents, in name order, so a renamed script also changes the result.
  // With 16 hex digits the name has 29 characters, or 33 with "_new", well under PostgreSQL's
  // limit of 63.
  QCryptographicHash h(QCryptographicHash::Sha1);
  const QDir dir(QDir(MigrationsRoot()).filePath(QStringLiteral("migrations")));
  const QStringList files = dir.entryList({QStringLiteral("*")}, QDir::Files, QDir::Name);
  for (const QString& f : files) {
    h.addData(f.toUtf8());
    h.addData(ReadFileBytes(dir.filePath(f)));
  }
  return QStringLiteral("lojaflux_tpl_") + QString::fromLatin1(h.result().toHex().left(16));
}

bool DatabaseExists(PgConnection& admin, const QString& name) {
  return admin.Scalar(QStringLiteral("select count(*) from pg_database where datname = :n"), {name}).toLongLong() > 0;
}

// The role and the template, under a cluster-wide lock: test programs run in parallel.
void EnsureTemplate() {
  if (!g_template.isEmpty()) return;
  auto admin = Admin();
  // Waits while another process holds the lock. It belongs to this session, so the same connection
  // must release it.
  admin->Exec(QStringLiteral("select pg_advisory_lock(:k)"), {kTemplateLock});
  try {
    // Deriving the password from the cluster's identifier lets every test process compute the same
    // one without passing it around, whichever of them created the role.
    const QString sysid = admin->Scalar(QStringLiteral("select system_identifier::text from pg_control_system()")).toString();
    g_password = QString::fromLatin1(
        QCryptographicHash::hash((sysid + QStringLiteral("/lojaflux-test")).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32));
    if (admin->Scalar(QStringLiteral("select count(*) from pg_roles where rolname = :r"), {QString::fromLatin1(kRole)})
            .toLongLong() == 0) {
      admin->ExecScript(QStringLiteral("create role %1 login password '%2'").arg(QString::fromLatin1(kRole), g_password));
    }
    const QString tpl = TemplateName();
    if (!DatabaseExists(*admin, tpl)) {
      // Built under a temporary name and renamed only when the migrations are done, so a run that
      // dies halfway never leaves a partial template under the final name. The next run drops the
      // leftover.
      const QString tmp = tpl + QStringLiteral("_new");
      admin->ExecScript(QStringLiteral("drop database if exists %1 with (force)").arg(tmp));
      admin->ExecScript(QStringLiteral("create database %1 owner %2 template template0 encoding 'UTF8'")
                            .arg(tmp, QString::fromLatin1(kRole)));
      {
        // The inner block ends this connection before the rename, which PostgreSQL refuses while a
        // session is open on the database.
        auto conn = PgConnection::Connect(DbTest::RoleParams(tmp));
        RunMigrations(*conn, MigrationsRoot());
      }
      admin->ExecScript(QStringLiteral("alter database %1 rename to %2").arg(tmp, tpl));
      // Cloning fails while someone is connected to the source, so connections to the template are
      // turned off.
      admin->ExecScript(QStringLiteral("alter database %1 is_template true allow_connections false").arg(tpl));
    }
    admin->Exec(QStringLiteral("select pg_advisory_unlock(:k)"), {kTemplateLock});
    // Set last, so after a failure the next call tries again.
    g_template = tpl;
  } catch (...) {
    // A failing unlock, say on a broken connection, must not replace the error that is rethrown
    // below.
    try {
      admin->Exec(QStringLiteral("select pg_advisory_unlock(:k)"), {kTemplateLock});
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

PgConnectParams DbTest::ServerParams() {
  PgConnectParams p = PgConnectParams::FromConnInfo(ConnInfo());
  if (p.database.isEmpty()) p.database = QStringLiteral("postgres");
  p.applicationName = QStringLiteral("lojaflux-tests");
  return p;
}

PgConnectParams DbTest::RoleParams(const QString& db) {
  PgConnectParams p = ServerParams();
  p.user = QString::fromLatin1(kRole);
  p.password = g_password;
  p.database = db;
  return p;
}

QString DbTest::CreateDatabase(bool migrated) {
  EnsureTemplate();
  static std::atomic<int> counter{0};
  // The process id separates parallel programs and the counter separates databases within one:
  // process 4321 first gets lojaflux_t4321_1.
  const QString name = QStringLiteral("lojaflux_t%1_%2").arg(getpid()).arg(++counter);
  auto admin = Admin();
  admin->ExecScript(QStringLiteral("create database %1 owner %2 template %3")
                        .arg(name, QString::fromLatin1(kRole),
                             migrated ? g_template : QStringLiteral("template0")));
  return name;
}

void DbTest::DropDatabase(const QString& name) {
  auto admin = Admin();
  // "with (force)" ends sessions still open on the database, which would otherwise block the drop.
  admin->ExecScript(QStringLiteral("drop database if exists %1 with (force)").arg(name));
}

QString DbTest::DatabaseName() { return g_scratch; }

void DbTest::UseDatabase(const QString& db) {
  const PgConnectParams p = RoleParams(db);
  TErpConfig& c = ErpConfig();
  c.DbHost = p.host;
  c.DbPort = p.port;
  c.DbName = p.database;
  c.DbUser = p.user;
  c.DbPassword = p.password;
  ResetSharedConnection();
}

std::unique_ptr<PgConnection> DbTest::NewConnection() { return PgConnection::Connect(RoleParams(g_scratch)); }

void DbTest::SetUpTestSuite() {
  g_setupError.clear();
  g_scratch.clear();
  try {
    g_scratch = CreateDatabase(true);
    UseDatabase(g_scratch);
  } catch (const std::exception& e) {
    // Kept rather than thrown, so that SetUp can report it in each test of the suite.
    g_setupError = DescribeException(e);
  }
}

void DbTest::TearDownTestSuite() {
  // Pages closed with deleteLater go now, and background loads end, before
  // their database does: a load cut off by the drop would otherwise report
  // its error in whichever test comes next.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QThreadPool::globalInstance()->waitForDone();
  // Delivers what the finished loads posted while the database still exists.
  QCoreApplication::sendPostedEvents();
  ResetSharedConnection();
  if (!g_scratch.isEmpty()) {
    try {
      DropDatabase(g_scratch);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "Não foi possível apagar o banco de teste: " << qPrintable(DescribeException(e));
    }
  }
  g_scratch.clear();
}

void DbTest::SetUp() {
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
  // database.
  if (!g_setupError.isEmpty()) GTEST_FAIL() << g_setupError.toStdString();
}
