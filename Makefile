# Entry points: `make run` plays the game here, `make test` builds and passes every test.
BUILD_DIR    ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR     ?= build-tsan
FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_JOBS    ?= $(shell nproc)
FUZZ_TARGETS ?=
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=
RUN_ARGS     ?= --seed 7 --script Classes/Scripts/demo.txt --screenshot-dir $(BUILD_DIR)/Screenshots -audioCapture $(BUILD_DIR)/run.wav

.PHONY: all deps build run test test-reliability-long test-random-long replay-references test-shuffle test-sanitize test-tsan bench bench-game fuzz fuzz-build fuzz-long clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The player plays the application bundle's Data folder; the frames the script asks for are left as PNG
# files in $(BUILD_DIR)/Screenshots, the sound in $(BUILD_DIR)/run.wav.
run: build
	ORVIX_SANDBOX=$(BUILD_DIR)/Sandbox $(BUILD_DIR)/Classes/skivdorn --data $(BUILD_DIR)/Skivdorn.app/Data $(RUN_ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The long form of the player's reliability test (ctest runs the quick one): ten cuts and ten flips of every
# data file, twenty kills while saving, every hostile server answer.
test-reliability-long: build
	python3 Testing/BlackBox/player_reliability.py --player $(BUILD_DIR)/Classes/skivdorn --data $(BUILD_DIR)/Skivdorn.app/Data \
		--builder $(BUILD_DIR)/Tools/ContentBuilder/orvix_content_builder --work $(BUILD_DIR)/ReliabilityLong --long --jobs $(JOBS)

# The long form of the random player (ctest runs the short one): RANDOM_SEEDS seeds of RANDOM_FRAMES
# refreshes each, RANDOM_JOBS at once, with kills at random moments; it prints frames, levels played, states
# visited, peak memory and the growth of each memory label; RANDOM_ARGS passes further options to the driver.
RANDOM_SEEDS  ?= 11,12,13
RANDOM_FRAMES ?= 100000
RANDOM_JOBS   ?= 3
RANDOM_ARGS   ?=
test-random-long: build
	python3 Testing/BlackBox/random_player.py --player $(BUILD_DIR)/Classes/skivdorn --data $(BUILD_DIR)/Skivdorn.app/Data \
		--device Classes/Tests/Fixtures/small-screen.plist --work $(BUILD_DIR)/RandomLong --long --seeds $(RANDOM_SEEDS) \
		--frames $(RANDOM_FRAMES) --kills 5 --jobs $(RANDOM_JOBS) $(RANDOM_ARGS)

# The replay tests compare a session's frames and sound with references kept in the repository; when a
# change of the picture or the sound is meant, this plays every session again and writes its references.
replay-references: build
	cmake --build $(BUILD_DIR) --target replay_references

# Every test executable whole, in shuffled order, with a few seeds: what a test leaves behind must not
# decide another's result.
test-shuffle: build
	JOBS=$(JOBS) scripts/test-shuffle.sh $(BUILD_DIR) 1 2 3

# clang's AddressSanitizer marks the count word that `new T[]` keeps before an array; the engine's global
# operator new[] serves it from its own heaps, which write their free-list links there once the block is
# given back, so that marking stays off. An allocation too large to serve comes back as null, as without the
# sanitizer, since the allocators' callers are tested on that path.
# The address-sanitizer pass builds with clang (the main build is GCC's, so both compilers build every file;
# clang also compiles this code about twice as fast) and builds what its tests run (the tests, the player, the
# content builder), not the benchmarks.
SANITIZE_CC := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SANITIZE_CC) -DORVIX_SANITIZE=address,undefined -DORVIX_BENCH=OFF $(CMAKE_FLAGS)
	@# The build runs the content builder, whose exit the leak checker reads with the tests' waivers.
	LSAN_OPTIONS=suppressions=$(CURDIR)/Testing/lsan.supp cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@# The runtime's tracking of dynamic thread-local blocks (__tls_get_addr) now and then records a garbage range
	@# for the main thread with this compiler's runtime and this C library, and the leak check's thread-suspending
	@# tracer then faults at exit ("Tracer caught signal 11"). Without the tracking those blocks are no roots, which
	@# can only report more leaks, never fewer.
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:poison_array_cookie=0:allocator_may_return_null=1:intercept_tls_get_addr=0 LSAN_OPTIONS=suppressions=$(CURDIR)/Testing/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# The thread-sanitizer pass builds the executables that hold tests labelled tsan (a library's TEST_LABELS
# decides) and runs those tests. It builds with GCC, whose thread sanitizer is a shared runtime: clang's is
# linked in whole and brings a global operator new of its own, which the engine's would clash with.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIX_SANITIZE=thread -DORVIX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target orvix_tsan_tests
	TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/Testing/tsan.supp ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -L tsan

bench: build
	$(BUILD_DIR)/bench/orvix_bench

# The game's frame, start-up and memory headless and in a window, beside the peer engine's copy of the scene
# (bench/peer) when godot3 is installed; BENCH_GAME_ARGS="--pairs 7 --level 1" changes the run.
# Every run finds the GL driver's shader cache in one state: warm, unless BENCH_GAME_ARGS holds
# "--shader-cache cold" or "off".
bench-game: build
	bench/game.py --build $(BUILD_DIR) $(BENCH_GAME_ARGS)

# Each fuzz target runs FUZZ_SECONDS on a working corpus grown from its seeds under fuzz/seeds/, one after
# the other (`fuzz`), or all at once on every core (`fuzz-long`, 600 s unless FUZZ_SECONDS is given); both end with a table
# of executions, executions per second (of the run's time and of its processor time), coverage and findings
# (reproducers under $(FUZZ_DIR)/artifacts/).
# A long run stops a target at 10 million executions; FUZZ_JOBS says how many run at once (every core).
# FUZZ_TARGETS="webm text_table" runs only those targets.
# The JSON library's own headers are left out of the undefined-behaviour checks, as in the test builds.
# Each function and datum gets a section of its own and the link drops those no target reaches: every target
# links the whole player, and the fuzzer scans and clears every coverage counter it carries on each input.
FUZZ_SANITIZE := -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined \
	-fsanitize-ignorelist=$(CURDIR)/Testing/ubsan-ignore.txt -ffunction-sections -fdata-sections
fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DORVIX_FUZZ=ON "-DCMAKE_C_FLAGS=$(FUZZ_SANITIZE)" "-DCMAKE_CXX_FLAGS=$(FUZZ_SANITIZE)" \
		"-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined -Wl,--gc-sections" $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target orvix_fuzz

fuzz: fuzz-build
	FUZZ_TARGETS="$(FUZZ_TARGETS)" scripts/fuzz-run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) 1

fuzz-long: fuzz-build
	FUZZ_TARGETS="$(FUZZ_TARGETS)" scripts/fuzz-run.sh $(FUZZ_DIR) $(if $(filter file,$(origin FUZZ_SECONDS)),600,$(FUZZ_SECONDS)) $(FUZZ_JOBS) 10000000

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR)
