# The two everyday commands: `make run` and `make test`. Both install what is missing first.
# Tests build the `ci` preset (optimised with assertions, warnings as errors); `make run` builds and
# starts the optimised `release` preset, the build users get.
PRESET ?= ci
RUN_PRESET ?= release
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# Without a display (a server, CI) the window opens on a virtual one.
run: deps
	@cmake --preset $(RUN_PRESET) >/dev/null
	@cmake --build --preset $(RUN_PRESET) -j $(JOBS)
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then build/$(RUN_PRESET)/app/vigil; \
	else xvfb-run -a -s "-screen 0 1280x900x24" build/$(RUN_PRESET)/app/vigil; fi

bench: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
