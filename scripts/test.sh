#!/usr/bin/env bash
# Sets everything up, builds, starts a throw-away PostgreSQL cluster, runs the
# tests against it and stops it whatever the outcome.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/setup.sh
bash scripts/build.sh
. scripts/pg.sh

PGDIR=$(mktemp -d /tmp/lojaflux-test-pg.XXXXXX)
chmod 755 "$PGDIR"
cleanup() { pg_stop "$PGDIR"; rm -rf "$PGDIR"; }
trap cleanup EXIT
PORT=$(pg_free_port)
pg_init "$PGDIR" "$PORT" test
pg_start "$PGDIR"

export LOJAFLUX_TEST_PG="host=127.0.0.1 port=$PORT user=postgres dbname=postgres"
export TZ=America/Sao_Paulo
export QT_QPA_PLATFORM=offscreen
cd "$ROOT/build"
ctest --output-on-failure -j "${TEST_JOBS:-4}" ${CTEST_ARGS:-}
