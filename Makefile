# Thin wrapper over CMake. `make run` and `make test` each do the whole set-up.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# WERROR=ON makes warnings in our own code errors (CI turns it on).
WERROR ?= OFF
JOBS ?= $(shell nproc)
FUZZ ?= json_reader_fuzz
FUZZ_SECONDS ?= 180
ARGS ?=

.PHONY: deps build run test test-asan test-tsan fuzz bench clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=$(WERROR)

# The front end is built first, so the executable embeds the real page; the
# version it shows comes from CMakeLists.txt.
WEB_SOURCES := $(shell find web/src web/index.html web/package.json web/package-lock.json \
  web/vite.config.ts web/tsconfig.json -type f 2>/dev/null) CMakeLists.txt
web/dist/index.html: $(WEB_SOURCES) | deps
	cd web && npm run build --silent

build: deps $(BUILD)/build.ninja web/dist/index.html
	@grep -q '^QUARVEL_WERROR:BOOL=$(WERROR)$$' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DQUARVEL_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quarvel $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole native suite under AddressSanitizer + UBSan, or ThreadSanitizer, each
# in its own build folder (scripts/sanitizer-test says which labels are left out).
test-asan: deps web/dist/index.html
	scripts/sanitizer-test address $(ASAN_BUILD) $(JOBS) $(WERROR)

test-tsan: deps web/dist/index.html
	scripts/sanitizer-test thread $(TSAN_BUILD) $(JOBS) $(WERROR)

# make fuzz FUZZ=json_reader_fuzz FUZZ_SECONDS=300
# Seeds that a target makes in code (fuzz/seeds/<target>.cpp) are built with it
# and read beside its committed corpus. Flags of one target (the PNG optimiser's
# inputs may grow to 32 KiB at once, not only as slowly as libFuzzer's length
# control lets them):
FUZZ_FLAGS_png_optimize_fuzz := -max_len=32768 -len_control=0
fuzz:
	@scripts/install-deps --fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARVEL_FUZZ=ON -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ)
	mkdir -p $(FUZZ_BUILD)/corpus/$(FUZZ)
	$(FUZZ_BUILD)/fuzz/$(FUZZ) -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 $(FUZZ_FLAGS_$(FUZZ)) \
	  $(FUZZ_BUILD)/corpus/$(FUZZ) fuzz/corpus/$(FUZZ) $$(ls -d $(FUZZ_BUILD)/fuzz/seeds/$(FUZZ) 2>/dev/null)

# make bench: installs the reference tools, then runs every benchmark, the page's
# queue in Chromium last.
bench:
	@scripts/install-deps --bench
	$(MAKE) build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
	@echo "== bench/web_queue_bench.mjs"; node bench/web_queue_bench.mjs

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
