# The two set-up commands of the README, and a few shortcuts around CMake.
#   make demo   installs what is missing, builds, and runs the main job (servers + host player)
#   make test   installs what is missing, builds, and runs every test suite under Xvfb, again
#               under ASan + UBSan, and each fuzz target for a minute (scripts/test.sh)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps configure build test demo clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	JOBS=$(JOBS) ./scripts/test.sh $(abspath $(BUILD))

demo: build
	./scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
