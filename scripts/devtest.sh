#!/usr/bin/env bash
# Developer's test run: builds the given targets in a build folder of one's
# own and runs one test program against a throw-away PostgreSQL cluster.
#   scripts/devtest.sh BUILD_DIR TEST_PROGRAM [gtest arguments...]
# e.g. scripts/devtest.sh build-grid tests_ui_grid --gtest_filter='DataTable*'
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:?build folder}; PROG=${2:?test program}; shift 2
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release ${LOJAFLUX_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "${JOBS:-3}" --target "$PROG"
. scripts/pg.sh
PGDIR=$(mktemp -d /tmp/lojaflux-dev-pg.XXXXXX)
chmod 755 "$PGDIR"
cleanup() { pg_stop "$PGDIR"; rm -rf "$PGDIR"; }
trap cleanup EXIT
PORT=$(pg_free_port)
pg_init "$PGDIR" "$PORT" test
pg_start "$PGDIR"
export LOJAFLUX_TEST_PG="host=127.0.0.1 port=$PORT user=postgres dbname=postgres"
export TZ=America/Sao_Paulo
export QT_QPA_PLATFORM=offscreen
cd "$ROOT/$BUILD"
"./$PROG" "$@"
