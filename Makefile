# The two commands a newcomer needs: `make run` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_WERROR=ON
# ccache, when the machine has it, makes rebuilds across work trees cheap.
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(abspath ..)
endif

.PHONY: all deps configure build test test-unit run demo install clean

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

# Only the tests that need neither X nor sound.
test-unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L unit

run: build
	@bash scripts/run

# A short recording of a virtual screen with the command-line recorder.
demo: build
	@bash scripts/demo

# Both programs, the menu entry and the icon (PREFIX=/usr/local by default).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	@rm -rf $(BUILD)
