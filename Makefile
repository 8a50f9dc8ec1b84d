# The two commands of the README, for the desktop user (with sudo for the
# dependencies):
#   make run    install dependencies, build what it starts, and start it
#   make check  install dependencies, build everything with sanitizers, run every test
# Each first checks that it can work here (make run not as root, no build
# directory another user owns); where it cannot, it says what to do and
# installs and builds nothing.
.PHONY: run check deps build-debug build-asan clean

JOBS ?= $(shell nproc)
# Let ccache reuse objects between checkouts in different directories.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

# The programs `make run` starts: the application, the stand-in mesh daemon
# and the TUN helper.
RUN_TARGETS := corvanta-linux corvanta-sim corvanta-tun-helper

deps:
	scripts/install-deps

build-debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS) --target $(RUN_TARGETS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

run:
	@scripts/preflight run build/debug
	@$(MAKE) --no-print-directory build-debug
	scripts/run build/debug

check:
	@scripts/preflight check build/asan
	@$(MAKE) --no-print-directory deps
	JOBS=$(JOBS) scripts/check

clean:
	rm -rf build
