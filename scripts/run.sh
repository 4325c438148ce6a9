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

INI="$ROOT/build/erp.ini"
if [ ! -f "$INI" ]; then
  umask 077
  printf '[banco]\nhost=127.0.0.1\nporta=%s\nbanco=erp\nusuario=erp\n\n[dev]\ndemo=1\n' "$PORT" > "$INI"
fi

cd "$ROOT/build"
exec ./Lojaflux "$@"
