# Velmora: make run | make test | make bench | make midi-list | make install
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local

.PHONY: all setup build tool run test test-unit test-asan bench midi-list install clean

all: build

setup:
	@scripts/setup

# The shipped configuration: Release (-O3) with debug information, for this machine's
# processor (see README). Configuring again on every build keeps an older build
# directory on it.
build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Only the tool itself: no test or benchmark executable.
tool: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target velmora

# Renders a short demo phrase with the built-in instrument.
run: tool
	@$(BUILD)/src/cli/velmora demo --out demo.wav --force && echo "demo written to $$(pwd)/demo.wav"

test: test-unit test-asan

test-unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  VELMORA_SANITIZED=1 ctest --output-on-failure -j $(JOBS)

# The benchmarks are built in the shipped build, so they measure what users run.
bench: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target velmora_bench
	@$(BUILD)/bench/velmora_bench $(BENCH_ARGS)

# The MIDI input ports a controller can be played through (the live instrument takes the
# first): the ALSA sequencer's, or a running JACK server's when there is no sequencer.
midi-list: build
	@$(BUILD)/src/cli/velmora midi --list


install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD)
