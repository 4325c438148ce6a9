.PHONY: all run test bench bench-smoke fuzz check-all stop-db clean

all:
	bash scripts/setup.sh
	bash scripts/build.sh

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/bench.sh

# Every benchmark case once, as CI runs them: a benchmark that no longer runs fails.
bench-smoke:
	BENCH_SMOKE=1 bash scripts/bench.sh

# The tests, every benchmark once and every fuzzing harness for a minute.
check-all: test bench-smoke
	FUZZ_SECONDS=$${FUZZ_SECONDS:-60} bash scripts/fuzz.sh

fuzz:
	bash scripts/fuzz.sh

stop-db:
	bash -c '. scripts/pg.sh; pg_stop var/pg'

clean:
	rm -rf build
