.PHONY: all run test bench fuzz stop-db clean

all:
	bash scripts/setup.sh
	bash scripts/build.sh

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/bench.sh

fuzz:
	bash scripts/fuzz.sh

stop-db:
	bash -c '. scripts/pg.sh; pg_stop var/pg'

clean:
	rm -rf build
