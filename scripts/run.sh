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
INI="$ROOT/build/erp.ini"
mkdir -p "$ROOT/var"
if [ ! -d "$PGDIR/data" ]; then
  echo "Criando o banco embutido em var/pg ..."
  pg_init "$PGDIR" "$PORT" embedded
fi
pg_running "$PGDIR" || pg_start "$PGDIR"

# The role gets a password of its own, made here and kept only in the station
# file (mode 0600). It never appears on a command line: printf and read are
# shell builtins, and psql reads the statement from its input.
new_password() { head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
PASS=
if [ -z "$(pg_psql "$PGDIR" "$PORT" -d postgres -tAc "select 1 from pg_roles where rolname='erp'")" ]; then
  PASS=$(new_password)
  printf "create role erp login password '%s';\n" "$PASS" | pg_psql "$PGDIR" "$PORT" -d postgres
elif ! grep -qi '^senha=' "$INI" 2>/dev/null; then
  # A cluster made before passwords were random: the role had the build's
  # default; give it its own now.
  PASS=$(new_password)
  printf "alter role erp password '%s';\n" "$PASS" | pg_psql "$PGDIR" "$PORT" -d postgres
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

umask 077
if [ ! -f "$INI" ]; then
  printf '[banco]\nhost=127.0.0.1\nporta=%s\nbanco=erp\nusuario=erp\nsenha=%s\n\n[dev]\ndemo=1\n' "$PORT" "$PASS" > "$INI"
elif [ -n "$PASS" ]; then
  # The new password replaces any other of the [banco] section.
  section=
  { while IFS= read -r line || [ -n "$line" ]; do
      case "${line,,}" in \[*) section=${line,,} ;; esac
      if [ "$section" = "[banco]" ] && [[ "${line,,}" == senha=* ]]; then continue; fi
      printf '%s\n' "$line"
      if [ "${line,,}" = "[banco]" ]; then printf 'senha=%s\n' "$PASS"; fi
    done < "$INI"; } > "$INI.new"
  mv "$INI.new" "$INI"
fi
chmod 600 "$INI"

cd "$ROOT/build"
exec ./Lojaflux "$@"
