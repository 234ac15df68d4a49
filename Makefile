# Velmora: make run | make test | make bench | make midi-list | make install | make uninstall
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local

.PHONY: all setup build tool run test test-unit test-asan bench midi-list install uninstall clean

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

# The application in its window when there is a display; otherwise the studio without its
# window (`velmora serve`), saying why.
run: tool
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	  cmake --build $(BUILD) -j $(JOBS) --target velmora-app >/dev/null && exec $(BUILD)/src/app/velmora-app; \
	else \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the studio runs without its window: velmora serve" >&2; \
	  exec $(BUILD)/src/cli/velmora serve; \
	fi

test: test-unit test-asan

test-unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/sanitizer/lsan.supp \
	  VELMORA_SANITIZED=1 ctest --output-on-failure -j $(JOBS)

# The benchmarks are built in the shipped build, so they measure what users run.
bench: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target velmora_bench
	@$(BUILD)/bench/velmora_bench $(BENCH_ARGS)

# The MIDI input ports a controller can be played through (the live instrument takes the
# first): the ALSA sequencer's, or a running JACK server's when there is no sequencer.
midi-list: tool
	@$(BUILD)/src/cli/velmora midi --list


# velmora-app, velmora, the desktop entry and the icons under $(PREFIX) (and $(DESTDIR)).
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

INSTALLED := bin/velmora-app bin/velmora share/applications/org.velmora.Velmora.desktop \
  share/icons/hicolor/128x128/apps/org.velmora.Velmora.png share/icons/hicolor/256x256/apps/org.velmora.Velmora.png

uninstall:
	@for file in $(INSTALLED); do \
	  if [ -e "$(DESTDIR)$(PREFIX)/$$file" ]; then rm -f "$(DESTDIR)$(PREFIX)/$$file" && echo "removed $(DESTDIR)$(PREFIX)/$$file"; fi; \
	done

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD)
