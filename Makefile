# The two commands a newcomer needs: `make run` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_WERROR=ON
# ccache, when the machine has it, makes rebuilds across work trees cheap.
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(abspath ..)
# With debug information ccache would hash the build folder's own path, and no
# work tree would ever reuse another's objects.
export CCACHE_NOHASHDIR := 1
endif

.PHONY: all deps configure build test test-unit test-sanitize test-tsan test-fuzz format-check run demo install deb clean

all: build

deps:
	@bash scripts/deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Everything: builds, starts a private Xvfb and PulseAudio, runs every test.
test: build
	@bash scripts/testenv ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Only the tests that need neither X nor sound; runs without a display (Qt
# on its offscreen platform).
test-unit: build
	@QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L unit

# The tests once more, built apart with AddressSanitizer and
# UndefinedBehaviorSanitizer: a bad read, a leak or undefined behaviour fails
# the run, in a test program or in a program it starts (scripts/sanitized
# collects their reports).  Every unit test; every X11 and PulseAudio
# integration test but the sound-sync ones, whose timing the sanitizers
# upset; and a sample of the end-to-end tests that drives each path of both
# programs once: the grab at every depth, a compressor on a monitor, the stop
# keys, sound, the desktop program's recording and hot keys, the fault
# endings, the damage-driven loop, a planted name, the recovery's refusal
# and a power cut (the shim it loads comes before the ASan runtime, hence
# verify_asan_link_order=0), the Wayland screen cast and its loss.  CI runs it after
# `make test`.  Warnings are the main build's business: with the sanitizers
# GCC also warns about the standard library.
SAN_BUILD ?= build-asan
SAN_E2E := CliE2E\.(RecordsThePictureRightSideUp|TheFullScreenOfAMonitor|ShiftEscapeStops|WaylandRecordsTheMonitorAndRectangles|WaylandPipeWireGone)|CliSoundE2E\.RecordsTheSound|AppE2E\.(ChosenCodec|HotKeysAreTakenOnly)|FaultsE2E\.(AFullDiskDuring|TheXServerDying|AKilledRecording)|DamageE2E|RecoveryE2E\.(ANamePlanted|RecoverRefuses|APowerCut)
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0 \
	 LSAN_OPTIONS=print_suppressions=0:suppressions=$(abspath tests/sanitizers/lsan.supp) \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) $(CMAKE_FLAGS) -DTV_WERROR=OFF -DTV_SANITIZE=ON -DTV_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j$(JOBS)
	@$(SAN_ENV) QT_QPA_PLATFORM=offscreen bash scripts/sanitized $(SAN_BUILD)/reports/unit \
	 ctest --test-dir $(SAN_BUILD) --output-on-failure -j$(JOBS) -L unit
	@$(SAN_ENV) bash scripts/testenv bash scripts/sanitized $(SAN_BUILD)/reports/integration \
	 ctest --test-dir $(SAN_BUILD) --output-on-failure -j$(JOBS) -L 'x11|pulse' -LE 'e2e|slow' -E 'AvSync'
	@$(SAN_ENV) bash scripts/testenv bash scripts/sanitized $(SAN_BUILD)/reports/e2e \
	 ctest --test-dir $(SAN_BUILD) --output-on-failure -j$(JOBS) -R '$(SAN_E2E)'

# The test programs labelled `threads` (the recording loop, the compressor's
# worker, the sound device base, the timers, the grabber, the X11 hot-key
# listener, the PulseAudio loop), built apart with ThreadSanitizer, and the
# Wayland recordings of tessaview-cli built the same way (the PipeWire loop,
# the portal's threads, the screen-cast opener): a data race or a lock-order
# inversion in a test or in a program it starts fails the run.  CI runs it
# after `make test-sanitize`.
TSAN_BUILD ?= build-tsan
TSAN_WAYLAND := CliE2E\.Wayland(RecordsTheMonitorAndRectangles|GlobalShortcuts|PipeWireGone|CancelledOrRefused)
TSAN_ENV = TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1:suppressions=$(abspath tests/sanitizers/tsan.supp)
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DTV_WERROR=OFF -DTV_TSAN=ON -DTV_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j$(JOBS) --target tv_thread_tests e2e_cli_wayland tessaview-cli tv-portal-backend
	@$(TSAN_ENV) QT_QPA_PLATFORM=offscreen bash scripts/testenv bash scripts/sanitized $(TSAN_BUILD)/reports/threads \
	 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -L threads
	@$(TSAN_ENV) bash scripts/sanitized $(TSAN_BUILD)/reports/wayland \
	 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -R '$(TSAN_WAYLAND)'

# Every fuzz target for FUZZ_SECONDS each (clang's libFuzzer with ASan and
# UBSan, built apart into build-fuzz/); a finding fails the run.  CI runs it.
FUZZ_SECONDS ?= 60
test-fuzz:
	@bash scripts/deps fuzz
	@bash tests/fuzz/run all $(FUZZ_SECONDS)

# clang-format over every C++ file of the tree; CI runs it first.
format-check:
	@bash scripts/deps
	@bash scripts/format-check

run: build
	@bash scripts/run

# A short recording of a virtual screen with the command-line recorder.
demo: build
	@bash scripts/demo

# Both programs, the menu entry and the icon (PREFIX=/usr/local by default).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of both programs, in $(BUILD)/package.
deb: build
	@cd $(BUILD) && cpack -G DEB -B package

clean:
	@rm -rf $(BUILD)
