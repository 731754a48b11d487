# The two commands: `make run` and `make test` (see README.md).
JOBS      ?= $(shell nproc)
# About half of the suite's time is tests waiting on printers, ports and
# clocks, so ctest runs twice as many tests as there are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
BUILD     ?= build
ASAN      ?= build-asan
ROOT      ?= out/root
# The printer simulator's loopback address for `make run`.
SIM_ADDRESS ?= 127.0.0.77
CMAKE_GEN := -G Ninja
# The sanitizer builds: -Og compiles the instrumented code in less than half
# the time of -O1, runs it faster than -O0 and still reports exact lines. They build no benchmarks: the normal build
# already catches one that no longer links, and none of them runs there.
SAN_FLAGS := "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1"

.PHONY: all setup build run test test-build test-asan asan-tree asan-run test-tsan tsan-tree tsan-run bench clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The build's output goes to a log; the run says what it installed and printed.
run: setup
	@mkdir -p out
	@echo "Building into $(BUILD) (log: out/build.log)"
	@{ [ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) $(CMAKE_GEN); } > out/build.log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) >> out/build.log 2>&1 || { tail -n 20 out/build.log; exit 1; }
	@SIM_ADDRESS=$(SIM_ADDRESS) bash scripts/run.sh $(BUILD) $(ROOT)

# The normal tests, then the ASan+UBSan and ThreadSanitizer passes; the
# sanitizer trees build meanwhile at the lowest priority (scripts/test.sh).
test: build
	@MAKE="$(MAKE) --no-print-directory" JOBS=$(JOBS) bash scripts/test.sh

# The tests of the normal build.
test-build: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

test-asan:
	@$(MAKE) --no-print-directory asan-tree
	@$(MAKE) --no-print-directory asan-run

asan-tree: setup
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DKOLV_SANITIZE=ON -DKOLV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(SAN_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	@bash scripts/asan-e2e.sh $(ASAN) $(JOBS) build

asan-run:
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(TEST_JOBS) -L unit --timeout 600
	@bash scripts/asan-e2e.sh $(ASAN) $(JOBS) run

# ThreadSanitizer over the programs whose code runs on several threads.
test-tsan:
	@$(MAKE) --no-print-directory tsan-tree
	@$(MAKE) --no-print-directory tsan-run

tsan-tree: setup
	@bash scripts/tsan.sh build-tsan $(JOBS) build

tsan-run:
	@bash scripts/tsan.sh build-tsan $(JOBS) run

# The benchmarks are part of the normal (optimised) build; each runs in turn,
# and the run fails, naming them, when one of them failed.
bench: build
	@failed=""; for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] || continue; \
	  echo "== $$(basename $$b)"; "$$b" || failed="$$failed $$(basename $$b)"; done; \
	  if [ -n "$$failed" ]; then echo "failed:$$failed"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN) build-tsan build-bench out
