# The README's two commands. Both do all set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/korvane $(ARGS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@echo "benchmarks live in bench/; see bench/README.md"

# The parsers' libFuzzer targets, built with clang in a folder of their own and run FUZZ_SECONDS
# each; new inputs collect in $(FUZZ_DIR)/corpus, crashes in $(FUZZ_DIR)/crashes. Compiled file by
# file: a target links the parsers' instrumented objects before the program's library, and a batch
# of that library would bring the same functions a second time.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@command -v clang++-14 >/dev/null || { echo "make fuzz needs clang 14 and libFuzzer:" \
	  "apt-get install clang-14 libclang-rt-14-dev" >&2; exit 1; }
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then \
	  CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKORVANE_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_UNITY=OFF; \
	fi
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target korvane_fuzzers
	tests/fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
