#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/*.cpp) with clang and the address and
# undefined-behaviour sanitizers in build-fuzz/, then runs each one for
# FUZZ_SECONDS (600) seconds, FUZZ_JOBS (3) at a time, under nice.
#   FUZZ_SECONDS=60 FUZZ_TARGETS="money ini" make fuzz
# The corpus each run grows is kept in build-fuzz/fuzz-corpus/<target>; the
# seeds in fuzz/corpus/<target> are only read. An input that breaks a target
# is saved as build-fuzz/findings/<target>/crash-* and the run exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD:-build-fuzz}
SECS=${FUZZ_SECONDS:-600}
JOBS=${FUZZ_JOBS:-3}

LOJAFLUX_SETUP_FUZZ=1 bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOJAFLUX_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "${BUILD_JOBS:-3}" --target fuzzers

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a TARGETS <<<"$FUZZ_TARGETS"
else
  TARGETS=()
  for f in fuzz/*.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
fi

run_one() {
  local t=$1
  local corpus="$ROOT/$BUILD/fuzz-corpus/$t" findings="$ROOT/$BUILD/findings/$t"
  mkdir -p "$corpus" "$findings"
  local start=$SECONDS rc=0
  (cd "$findings" && nice "$ROOT/$BUILD/fuzz/fuzz_$t" -max_total_time="$SECS" -timeout=30 -rss_limit_mb=4096 \
     -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$ROOT/fuzz/corpus/$t") \
     >"$findings/run.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "fuzz $t: nada encontrado em $((SECONDS - start)) s"
  else
    echo "fuzz $t: FALHA após $((SECONDS - start)) s (código $rc) — veja $findings/run.log"
  fi
  return "$rc"
}

pids=()
names=()
failed=0
for t in "${TARGETS[@]}"; do
  [ -f "fuzz/$t.cpp" ] || { echo "Alvo desconhecido: $t" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || failed=1; done
  run_one "$t" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
wait || failed=1
exit "$failed"
