#!/usr/bin/env bash
# Builds and runs every benchmark program against a throw-away cluster.
# The programs are the ones the build lists in build/benchmarks.txt; one that
# is missing or fails is named and the others still run; the exit status is 1
# when any of them did not run to its end.
#   BENCH_ARGS="--benchmark_filter=Push" make bench
#   BENCH_SMOKE=1 make bench   # every case once, as CI runs them: proves they run, not their figures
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

LIST=$ROOT/build/benchmarks.txt
if [ ! -s "$LIST" ]; then
  echo "bench: a compilação não gerou a lista de benchmarks ($LIST)" >&2
  exit 1
fi

args=()
if [ -n "${BENCH_SMOKE:-}" ]; then
  # Benchmarks that fix their own iterations or time read LOJAFLUX_BENCH_SMOKE.
  export LOJAFLUX_BENCH_SMOKE=1
  args+=(--benchmark_min_time=0.001)
fi
read -r -a extra <<<"${BENCH_ARGS:-}"
args+=("${extra[@]}")

failed=()
while IFS= read -r b; do
  [ -n "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  if [ ! -f "$b" ] || [ ! -x "$b" ]; then
    echo "bench: $name não existe em $b" >&2
    failed+=("$name (não existe)")
    continue
  fi
  start=$SECONDS
  rc=0
  "$b" "${args[@]}" </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "bench: $name terminou com código $rc após $((SECONDS - start)) s" >&2
    failed+=("$name (código $rc)")
  fi
done <"$LIST"

total=$(grep -c . "$LIST")
if [ ${#failed[@]} -eq 0 ]; then
  echo "Benchmarks: os $total programas rodaram até o fim."
else
  list=$(printf '%s, ' "${failed[@]}")
  echo "Benchmarks: ${#failed[@]} de $total falharam: ${list%, }" >&2
  exit 1
fi
