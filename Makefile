# Thin wrapper over CMake. `make run` and `make test` each do the whole set-up.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ ?= json_reader_fuzz
FUZZ_SECONDS ?= 180
ARGS ?=

.PHONY: deps build run test fuzz bench clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The front end is built first, so the executable embeds the real page; the
# version it shows comes from CMakeLists.txt.
WEB_SOURCES := $(shell find web/src web/index.html web/package.json web/package-lock.json \
  web/vite.config.ts web/tsconfig.json -type f 2>/dev/null) CMakeLists.txt
web/dist/index.html: $(WEB_SOURCES) | deps
	cd web && npm run build --silent

build: deps $(BUILD)/build.ninja web/dist/index.html
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quarvel $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# make fuzz FUZZ=json_reader_fuzz FUZZ_SECONDS=300
fuzz:
	@scripts/install-deps --fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARVEL_FUZZ=ON -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ)
	mkdir -p $(FUZZ_BUILD)/corpus/$(FUZZ)
	$(FUZZ_BUILD)/fuzz/$(FUZZ) -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	  $(FUZZ_BUILD)/corpus/$(FUZZ) fuzz/corpus/$(FUZZ)

# make bench: installs the reference tools, then runs every benchmark, the page's
# queue in Chromium last.
bench:
	@scripts/install-deps --bench
	$(MAKE) build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
	@echo "== bench/web_queue_bench.mjs"; node bench/web_queue_bench.mjs

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
