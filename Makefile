# The two everyday commands: `make run` and `make test`. Both install what is missing first.
# Tests build the `ci` preset (optimised with assertions, warnings as errors); `make run` builds and
# starts the optimised `release` preset, the build users get.
PRESET ?= ci
RUN_PRESET ?= release
JOBS ?= $(shell nproc)
# `make fuzz`: seconds each fuzz target runs, and how many run at once.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1

.PHONY: deps configure build test run bench clean fuzz-build fuzz package

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The tests, then every fuzz target over its committed corpus (seconds, no search).
test: build fuzz-build
	@ctest --preset $(PRESET) -j $(JOBS)
	@ctest --preset fuzz -j $(JOBS)

# The fuzz targets and the libraries they need, with clang-19 (the product stays on g++).
fuzz-build: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) bash scripts/fuzz.sh

# Without a display (a server, CI) the window opens on a virtual one.
run: deps
	@cmake --preset $(RUN_PRESET) >/dev/null
	@cmake --build --preset $(RUN_PRESET) -j $(JOBS)
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then build/$(RUN_PRESET)/app/vigil; \
	else xvfb-run -a -s "-screen 0 1280x900x24" build/$(RUN_PRESET)/app/vigil; fi

# dist/vigil-<version>-linux-x86_64.tar.zst, signed when MINISIGN_SECRET_KEY names a key file.
package: deps
	@bash scripts/package.sh

bench: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
