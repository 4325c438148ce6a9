#include "Erp.Migrate.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "Exception.h"
#include "TextFile.h"

namespace {

// Serialises migration runs of every station on the same database.
constexpr qlonglong kMigrationLock = 0x4C4A464D4947;  // "LJFMIG"

QString ProgramDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return QFileInfo(QString::fromStdString(exe.string())).absolutePath();
  return QDir::currentPath();
}

QByteArray AsciiLowerUtf8(const QString& s) {
  QByteArray b = s.toUtf8();
  for (char& c : b) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return b;
}

}  // namespace

QString MigrationsRoot() { return MigrationsRoot(ProgramDir()); }

QString MigrationsRoot(const QString& programDir) {
  const QString beside = QDir(programDir).filePath(QStringLiteral("db"));
  if (QFileInfo(beside).isDir()) return QDir::cleanPath(QFileInfo(beside).absoluteFilePath());
  const QString parent = QDir::cleanPath(QDir(programDir).absoluteFilePath(QStringLiteral("../db")));
  if (QFileInfo(parent).isDir()) return parent;
  throw EErpDb(QStringLiteral("Pasta \"db\" com as migrações não encontrada ao lado do programa."));
}

namespace {

int ApplyMigrations(PgConnection& conn, const std::function<QString()>& findRoot) {
  // Several stations may start together: one runs, the others wait and then
  // find the versions recorded.
  conn.Exec(QStringLiteral("select pg_advisory_lock(:k)"), {kMigrationLock});
  struct Unlock {
    PgConnection& c;
    ~Unlock() {
      try {
        c.Exec(QStringLiteral("select pg_advisory_unlock(:k)"), {kMigrationLock});
      } catch (...) {
      }
    }
  } unlock{conn};

  conn.Exec(QStringLiteral("create table if not exists schema_migrations "
                           "(version text primary key, applied_at timestamptz not null default now())"));
  const QString root = findRoot();

  struct Script {
    QString path;
    QString version;
    QByteArray key;
  };
  std::vector<Script> scripts;
  const QFileInfoList entries =
      QDir(QDir(root).filePath(QStringLiteral("migrations"))).entryInfoList(QDir::Files | QDir::Hidden);
  for (const QFileInfo& f : entries) {
    const QString name = f.fileName();
    if (name.size() <= 4 || !name.endsWith(QStringLiteral(".sql"), Qt::CaseInsensitive)) continue;
    scripts.push_back({f.absoluteFilePath(), name.left(name.size() - 4), AsciiLowerUtf8(name)});
  }
  std::sort(scripts.begin(), scripts.end(), [](const Script& a, const Script& b) { return a.key < b.key; });

  int count = 0;
  for (const Script& s : scripts) {
    if (conn.Scalar(QStringLiteral("select count(*) from schema_migrations where version = :v"), {s.version})
            .toLongLong() > 0) {
      continue;
    }
    try {
      const QString text = ReadTextFileUtf8(s.path);
      RunInTransaction(conn, [&] {
        conn.ExecScript(text);
        conn.Exec(QStringLiteral("insert into schema_migrations (version) values (:v)"), {s.version});
      });
      ++count;
    } catch (const Exception& e) {
      throw EErpDb(QStringLiteral("Migração %1 falhou: %2").arg(s.version, e.Message()));
    } catch (const std::exception& e) {
      throw EErpDb(QStringLiteral("Migração %1 falhou: %2").arg(s.version, QString::fromUtf8(e.what())));
    }
  }
  return count;
}

}  // namespace

int RunMigrations(PgConnection& conn) {
  return ApplyMigrations(conn, [] { return MigrationsRoot(); });
}

int RunMigrations(PgConnection& conn, const QString& root) {
  return ApplyMigrations(conn, [&] { return root; });
}

bool DatabaseHasData(PgConnection& conn) {
  return conn.Scalar(QStringLiteral("select count(*) from produto")).toLongLong() > 0;
}

namespace {
const QString kScratchMark = QStringLiteral("lojaflux: banco descartável de teste");
}

// The mark is the database's comment: it stays with the database and never
// travels with its rows.
bool IsScratchDatabase(PgConnection& conn) {
  return conn.Scalar(QStringLiteral("select shobj_description(oid, 'pg_database') from pg_database "
                                    "where datname = current_database()"))
             .toString() == kScratchMark;
}

void MarkScratchDatabase(PgConnection& conn) {
  conn.Exec(QStringLiteral("select set_config('lojaflux.marca', :m, false)"), {kScratchMark});
  conn.ExecScript(QStringLiteral("do $$ begin execute format('comment on database %I is %L', current_database(), "
                                 "current_setting('lojaflux.marca')); end $$"));
}

// The tables holding any row the migrations did not write. Each migration
// runs in one transaction together with its row in schema_migrations, so a
// row written by them carries one of those rows' transaction ids; a user, a
// company record filled in, a certificate imported or anything written since
// carries another one.
QStringList TablesWrittenBeyondMigrations(PgConnection& conn) {
  QStringList tables;
  auto ds = conn.Open(QStringLiteral("select c.relname, quote_ident(c.relname) from pg_catalog.pg_class c "
                                     "join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
                                     "where n.nspname = 'public' and c.relkind = 'r' and c.relname <> 'schema_migrations' "
                                     "order by c.relname"));
  for (; !ds->Eof(); ds->Next()) {
    const bool alheio =
        conn.Scalar(QStringLiteral("select exists (select 1 from public.%1 t where not exists "
                                   "(select 1 from public.schema_migrations m where m.xmin = t.xmin))")
                        .arg(ds->Fields(1).AsString()))
            .toBool();
    if (alheio) tables << ds->Fields(0).AsString();
  }
  return tables;
}

void RequireScratchDatabase(PgConnection& conn, const QString& AMode, const QString& ABanco) {
  if (IsScratchDatabase(conn)) return;
  // Empty is what the migrations leave: nothing else, not even a user.
  const QStringList tabelas = TablesWrittenBeyondMigrations(conn);
  if (!tabelas.isEmpty())
    throw Exception(QStringLiteral("O banco %1 tem dados e não é um banco descartável de teste: %2 grava registros de "
                                   "teste e só roda num banco vazio (que ele prepara) ou marcado como descartável. "
                                   "Há registros em: %3.")
                        .arg(ABanco, AMode, tabelas.join(QStringLiteral(", "))));
  LoadDemoData(conn);
  MarkScratchDatabase(conn);
}

void LoadDemoData(PgConnection& conn) { LoadDemoData(conn, MigrationsRoot()); }

void LoadDemoData(PgConnection& conn, const QString& root) {
  const QString text = ReadTextFileUtf8(QDir(root).filePath(QStringLiteral("demo.sql")));
  RunInTransaction(conn, [&] { conn.ExecScript(text); });
}
