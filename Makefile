# The two commands of the README.
#   make run    install dependencies, build, and start what the tree has
#   make check  install dependencies, build with sanitizers, run every test
.PHONY: run check deps build-debug build-asan clean

JOBS ?= $(shell nproc)
# Let ccache reuse objects between checkouts in different directories.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

deps:
	scripts/install-deps

build-debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

run: build-debug
	scripts/run build/debug

check: build-asan
	tests/with-test-env ctest --preset asan -j $(JOBS) --timeout 600

clean:
	rm -rf build
