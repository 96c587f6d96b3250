# The two everyday commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= ci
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

bench: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
