#include "Erp.Migrate.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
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

// Records, on a migration's row, what the migrations have written so far.
void RegistrarSemente(PgConnection& conn, const QString& AVersion);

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

  // A database that holds only what the migrations wrote records, with each
  // migration, what they have written so far; any other stops recording.
  std::optional<bool> virgem;
  const auto semVirgem = [&] {
    if (!virgem) {
      if (conn.Scalar(QStringLiteral("select count(*) from schema_migrations")).toLongLong() == 0) {
        virgem = true;
      } else {
        virgem = TablesWrittenBeyondMigrations(conn).isEmpty();
      }
      conn.Exec(QStringLiteral("alter table schema_migrations add column if not exists semente jsonb"));
    }
    return *virgem;
  };

  int count = 0;
  for (const Script& s : scripts) {
    if (conn.Scalar(QStringLiteral("select count(*) from schema_migrations where version = :v"), {s.version})
            .toLongLong() > 0) {
      continue;
    }
    try {
      const QString text = ReadTextFileUtf8(s.path);
      const bool registra = semVirgem();
      RunInTransaction(conn, [&] {
        conn.ExecScript(text);
        conn.Exec(QStringLiteral("insert into schema_migrations (version) values (:v)"), {s.version});
        if (registra) RegistrarSemente(conn, s.version);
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

namespace {

// The public tables but the migrations' own record, each with the columns
// that differ between two copies of the same rows (transaction ids, times):
// a row is compared with what the migrations wrote without them.
struct TTabelaConteudo {
  QString Nome, Ident, Volateis;
};

std::vector<TTabelaConteudo> TabelasDeConteudo(PgConnection& conn) {
  std::vector<TTabelaConteudo> r;
  auto ds = conn.Open(QStringLiteral(
      "select c.relname::text, quote_ident(c.relname), coalesce(array_agg(a.attname::text order by a.attnum) "
      "filter (where a.atttypid in ('pg_catalog.xid8'::pg_catalog.regtype, 'pg_catalog.xid'::pg_catalog.regtype, "
      "'pg_catalog.timestamptz'::pg_catalog.regtype, 'pg_catalog.timestamp'::pg_catalog.regtype)), '{}')::text "
      "from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
      "join pg_catalog.pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped "
      "where n.nspname = 'public' and c.relkind = 'r' and c.relname <> 'schema_migrations' "
      "group by c.oid, c.relname order by c.relname"));
  for (; !ds->Eof(); ds->Next())
    r.push_back({ds->Fields(0).AsString(), ds->Fields(1).AsString(), ds->Fields(2).AsString()});
  return r;
}

// The tables of the list that hold a row, in one statement.
QSet<QString> TabelasComLinhas(PgConnection& conn, const std::vector<TTabelaConteudo>& ATabelas) {
  QSet<QString> r;
  if (ATabelas.empty()) return r;
  QStringList partes;
  for (size_t i = 0; i < ATabelas.size(); ++i)
    partes << QStringLiteral("select %1 as n where exists (select 1 from public.%2)").arg(i).arg(ATabelas[i].Ident);
  auto ds = conn.Open(partes.join(QStringLiteral(" union all ")));
  for (; !ds->Eof(); ds->Next()) r.insert(ATabelas[size_t(ds->Fields(0).AsInteger())].Nome);
  return r;
}

// A digest of a table's rows, in an order of their own, without the volatile columns.
QString ResumoTabela(PgConnection& conn, const TTabelaConteudo& ATabela) {
  return VariantToString(conn.Scalar(
      QStringLiteral("select md5(coalesce(string_agg(r, E'\\n' order by r collate \"C\"), '')) "
                     "from (select (to_jsonb(t) - :v::text[])::text as r from public.%1 t) s")
          .arg(ATabela.Ident),
      {ATabela.Volateis}));
}

// What the migrations wrote, as the record of the latest one holds it: each
// table with rows and its digest. Null when no migration run recorded it.
std::optional<QJsonObject> SementeRegistrada(PgConnection& conn) {
  const bool tem = conn.Scalar(QStringLiteral("select exists (select 1 from pg_catalog.pg_attribute "
                                              "where attrelid = to_regclass('public.schema_migrations') "
                                              "and attname = 'semente' and not attisdropped)"))
                       .toBool();
  if (!tem) return std::nullopt;
  const QString texto = VariantToString(conn.Scalar(
      QStringLiteral("select semente::text from public.schema_migrations order by version collate \"C\" desc limit 1")));
  if (texto.isEmpty()) return std::nullopt;
  return QJsonDocument::fromJson(texto.toUtf8()).object();
}

void RegistrarSemente(PgConnection& conn, const QString& AVersion) {
  const std::vector<TTabelaConteudo> tabelas = TabelasDeConteudo(conn);
  const QSet<QString> comLinhas = TabelasComLinhas(conn, tabelas);
  QJsonObject semente;
  for (const TTabelaConteudo& t : tabelas)
    if (comLinhas.contains(t.Nome)) semente.insert(t.Nome, ResumoTabela(conn, t));
  conn.Exec(QStringLiteral("update public.schema_migrations set semente = :s::jsonb where version = :v"),
            {QString::fromUtf8(QJsonDocument(semente).toJson(QJsonDocument::Compact)), AVersion});
}

}  // namespace

// Judged by content alone: every table a shop fills must be empty, and each
// table the migrations seed must hold exactly the rows they wrote, as the
// digests recorded while the database held nothing else say. Transaction ids
// say nothing here: a restore in one transaction gives every row the same one.
QStringList TablesWrittenBeyondMigrations(PgConnection& conn) {
  const std::optional<QJsonObject> semente = SementeRegistrada(conn);
  const std::vector<TTabelaConteudo> tabelas = TabelasDeConteudo(conn);
  const QSet<QString> comLinhas = TabelasComLinhas(conn, tabelas);
  QStringList r;
  for (const TTabelaConteudo& t : tabelas) {
    const bool semeada = semente && semente->contains(t.Nome);
    if (!comLinhas.contains(t.Nome) && !semeada) continue;
    if (semeada && comLinhas.contains(t.Nome) && ResumoTabela(conn, t) == semente->value(t.Nome).toString()) continue;
    r << t.Nome;
  }
  return r;
}

void RequireScratchDatabase(PgConnection& conn, const QString& AMode, const QString& ABanco) {
  if (IsScratchDatabase(conn)) return;
  // Checked, filled and marked in one transaction: a refusal or a failure
  // midway leaves the database as it was.
  RunInTransaction(conn, [&] {
    const QStringList tabelas = TablesWrittenBeyondMigrations(conn);
    if (!tabelas.isEmpty())
      throw Exception(QStringLiteral("O banco %1 tem dados e não é um banco descartável de teste: %2 grava registros de "
                                     "teste e só roda num banco vazio (que ele prepara) ou marcado como descartável. "
                                     "Há registros em: %3.")
                          .arg(ABanco, AMode, tabelas.join(QStringLiteral(", "))));
    LoadDemoData(conn);
    MarkScratchDatabase(conn);
  });
}

void LoadDemoData(PgConnection& conn) { LoadDemoData(conn, MigrationsRoot()); }

void LoadDemoData(PgConnection& conn, const QString& root) {
  const QString text = ReadTextFileUtf8(QDir(root).filePath(QStringLiteral("demo.sql")));
  RunInTransaction(conn, [&] { conn.ExecScript(text); });
}
