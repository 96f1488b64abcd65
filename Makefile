# Entry points for a fresh machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: deps run build test test-dev test-windows bench clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	@if [ -x build/release/app/tallyhour ]; then exec build/release/app/tallyhour; \
	else echo "make run: build/release/app/tallyhour was not built"; exit 1; fi

# Every test, built with AddressSanitizer and UBSan, then the lint (formatting, the
# module table, the interface's type check); a failing test still lets the lint run.
test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	status=0; scripts/run-tests build/asan || status=1; scripts/lint build/asan || status=1; exit $$status

# The same tests without sanitizers, quicker while developing.
test-dev: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	status=0; scripts/run-tests build/dev || status=1; scripts/lint build/dev || status=1; exit $$status

# The Windows cross build (mingw-w64): the Windows layer's tests and a smoke run of
# tallyhour_server.exe, both under wine on a virtual display.
test-windows:
	@scripts/install-deps --windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	xvfb-run -a ctest --preset windows
	scripts/windows-server-smoke build/windows/server/tallyhour_server.exe

# Every benchmark, each under a time limit, then a table of their figures against their targets.
bench: build
	@scripts/run-benches build/release --rows 100000

clean:
	rm -rf build
