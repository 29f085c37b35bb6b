BUILD ?= build
JOBS ?= $(shell nproc)
# Each engine test runs a UI, a web and a network process; more at once starves their timers.
TEST_JOBS ?= 4
CMAKE_FLAGS ?=
# Developer and CI builds treat warnings as errors; a plain cmake build does not.
WERROR ?= ON
CONFIGURE = cmake -S . -B $(BUILD) -DVORN_WERROR=$(WERROR) $(CMAKE_FLAGS)

.PHONY: run program test deps build unit web e2e fuzz sanitize release package clean format format-check

# Installs what is missing, builds and starts the program.
run: program
	./$(BUILD)/vorn-lystrand

program: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target vorn-lystrand vornwebext

# Installs what is missing, builds and runs every test: the fuzz targets first (side by side, a
# minute), then the unit, engine and end-to-end tests.
test: build fuzz
	./scripts/with-display.sh ctest --test-dir $(BUILD) -j$(TEST_JOBS) --output-on-failure

# Checks the packages once per make; a caller that has just done so (.ci/run) sets
# VORN_DEPS_CHECKED=1 so that each of its makes does not check again.
deps:
ifneq ($(VORN_DEPS_CHECKED),1)
	./scripts/install-deps.sh
endif

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS)

unit web e2e: build
	./scripts/with-display.sh ctest --test-dir $(BUILD) -j$(TEST_JOBS) --output-on-failure -L $@

# Short libFuzzer runs, side by side, over the strict JSON reader, the extension manifest and
# pattern readers, the download body decoder and the passkey request reader.
fuzz: deps
	CXX=clang++ CC=clang cmake -S . -B $(BUILD)-fuzz -DVORN_FUZZ=ON -DVORN_WERROR=$(WERROR)
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_json_reader fuzz_extension_manifest fuzz_body_decoder \
	  fuzz_passkey_request
	./scripts/run-fuzz.sh $(BUILD)-fuzz

# The unit, engine and end-to-end tests built with AddressSanitizer and UBSan, in a folder of their
# own; the sanitizers' settings are in the tests' environment (tests/CMakeLists.txt).
sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DVORN_SANITIZE=ON -DVORN_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-sanitize -j$(JOBS)
	./scripts/with-display.sh ctest --test-dir $(BUILD)-sanitize -j$(TEST_JOBS) --output-on-failure

# What a packager builds and ships: Release without tests or benchmarks, installed under
# $(BUILD)-package/root. `release` is the same build.
release: package

package: deps
	cmake -S . -B $(BUILD)-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVORN_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-package -j$(JOBS)
	rm -rf $(BUILD)-package/root
	DESTDIR=$(abspath $(BUILD)-package)/root cmake --install $(BUILD)-package

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-sanitize $(BUILD)-package

# The C++ layout of .clang-format: `format` rewrites every file, `format-check` names those that
# differ (FILES="a.cpp b.h" for some only).
format: deps
	./scripts/check-format.sh --fix $(FILES)

format-check: deps
	./scripts/check-format.sh $(filter-out %.js,$(FILES))
	./scripts/check-scripts.sh $(FILES)

.PHONY: bench-startup
# Start-up time, memory and CPU against a minimal web view window, on a loopback page.
# BENCH_ARGS: --runs N (default 10), --policies (each acceleration policy), --costs (no extension).
bench-startup: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_startup
	./scripts/with-display.sh ./$(BUILD)/bench/startup $(BENCH_ARGS)

# The download task against curl on a 1 GiB file from a loopback server.
.PHONY: bench-download
bench-download: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_download
	./bench/download.sh $(BUILD) $(BENCH_ARGS)

# Memory over 400 page loads against the minimal window (BENCH_ARGS="--costs --gestures" for more).
.PHONY: bench-navigation
bench-navigation: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_navigation_soak
	./scripts/with-display.sh ./$(BUILD)/bench/navigation-soak $(BENCH_ARGS)

# Find in page on a page of about 54 MB of text (BENCH_ARGS: --runs N, --script FILE to compare).
.PHONY: bench-find
bench-find: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_find
	./scripts/with-display.sh ./$(BUILD)/bench/find $(BENCH_ARGS)

# Main-loop latency of the UI process while a page switches the theme 2000 times (BENCH_ARGS: --runs N, --calls N).
.PHONY: bench-theme
bench-theme: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_theme_switching
	./scripts/with-display.sh ./$(BUILD)/bench/theme-switching $(BENCH_ARGS)

# Start-up with many extensions that have background pages (BENCH_ARGS: --runs N, --extensions N).
.PHONY: bench-extensions
bench-extensions: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS) --target bench_background_pages
	./scripts/with-display.sh ./$(BUILD)/bench/background-pages $(BENCH_ARGS)
