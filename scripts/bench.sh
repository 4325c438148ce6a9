#!/usr/bin/env bash
# Builds and runs every benchmark against a throw-away cluster.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/setup.sh
bash scripts/build.sh
. scripts/pg.sh
PGDIR=$(mktemp -d /tmp/lojaflux-bench-pg.XXXXXX)
chmod 755 "$PGDIR"
trap 'pg_stop "$PGDIR"; rm -rf "$PGDIR"' EXIT
PORT=$(pg_free_port)
pg_init "$PGDIR" "$PORT" test
pg_start "$PGDIR"
export LOJAFLUX_TEST_PG="host=127.0.0.1 port=$PORT user=postgres dbname=postgres"
export TZ=America/Sao_Paulo QT_QPA_PLATFORM=offscreen
for b in build/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" ${BENCH_ARGS:-}
done
