#!/usr/bin/env bash
# Sets everything up, builds, starts the embedded PostgreSQL cluster under var/
# and runs the back office on it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/setup.sh
bash scripts/build.sh
. scripts/pg.sh

PGDIR="$ROOT/var/pg"
PORT=${LOJAFLUX_PG_PORT:-5999}
# The role's password is the build's default station password.
PASS=$(sed -n 's/^LOJAFLUX_DEFAULT_DB_PASSWORD:STRING=//p' build/CMakeCache.txt)
mkdir -p "$ROOT/var"
if [ ! -d "$PGDIR/data" ]; then
  echo "Criando o banco embutido em var/pg ..."
  pg_init "$PGDIR" "$PORT" embedded
fi
pg_running "$PGDIR" || pg_start "$PGDIR"

if [ -z "$(pg_psql "$PGDIR" "$PORT" -d postgres -tAc "select 1 from pg_roles where rolname='erp'")" ]; then
  pg_psql "$PGDIR" "$PORT" -d postgres -v pass="$PASS" <<'SQL'
create role erp login password :'pass';
SQL
fi
if [ -z "$(pg_psql "$PGDIR" "$PORT" -d postgres -tAc "select 1 from pg_database where datname='erp'")" ]; then
  pg_psql "$PGDIR" "$PORT" -d postgres -c "create database erp owner erp"
fi

# A new database gets the schema, recorded the way the programs record it, and
# the demonstration store; the programs then find it current and not empty.
erp_psql() {
  { echo "set role erp;"; cat; } | pg_psql "$PGDIR" "$PORT" -d erp "$@"
}
if [ -z "$(pg_psql "$PGDIR" "$PORT" -d erp -tAc "select 1 from pg_tables where schemaname = 'public' and tablename = 'produto'")" ]; then
  echo "Criando as tabelas ..."
  echo "create table if not exists schema_migrations (version text primary key, applied_at timestamptz not null default now());" | erp_psql
  for f in $(ls "$ROOT"/db/migrations/*.sql | LC_ALL=C sort -f); do
    v=$(basename "$f"); v=${v%.*}
    if [ "$(pg_psql "$PGDIR" "$PORT" -d erp -tAc "select count(*) from schema_migrations where version = '$v'")" = 0 ]; then
      { echo "begin;"; cat "$f"; echo; echo "insert into schema_migrations (version) values ('$v');"; echo "commit;"; } | erp_psql
    fi
  done
fi
if [ "$(pg_psql "$PGDIR" "$PORT" -d erp -tAc "select count(*) from produto")" = 0 ]; then
  echo "Carregando os dados de demonstração ..."
  { echo "begin;"; cat "$ROOT/db/demo.sql"; echo; echo "commit;"; } | erp_psql
fi

INI="$ROOT/build/erp.ini"
if [ ! -f "$INI" ]; then
  umask 077
  printf '[banco]\nhost=127.0.0.1\nporta=%s\nbanco=erp\nusuario=erp\n\n[dev]\ndemo=1\n' "$PORT" > "$INI"
fi

cd "$ROOT/build"
exec ./Lojaflux "$@"
