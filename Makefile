BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run program test deps build unit web e2e fuzz clean

# Installs what is missing, builds and starts the program.
run: program
	./$(BUILD)/vorn-lystrand

program: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target vorn-lystrand vornwebext

# Installs what is missing, builds and runs every test.
test: build
	./scripts/with-display.sh ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure
	$(MAKE) fuzz

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

unit web e2e: build
	./scripts/with-display.sh ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure -L $@

# A short libFuzzer run over the strict JSON reader.
fuzz: deps
	CXX=clang++ CC=clang cmake -S . -B $(BUILD)-fuzz -DVORN_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_json_reader
	./scripts/run-fuzz.sh $(BUILD)-fuzz

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz
