# make run   set up what the server build needs, build a release, start it on 127.0.0.1:8000
#            (ARGS='-tcpPort=8080 ...' passes arguments to it)
# make test  set up the test tools too, build with AddressSanitizer and UBSan, run every test
# make test-tsan (the soak left out: `make test` runs it) / make bench / make clean
# ZEF_SOAK_SECONDS=N sets the soak's length (default 120 s)
# make fuzz  build the libFuzzer targets with clang and run each for FUZZ_SECONDS (fuzz-build: only
#            build them)
# make release       build what `make run` starts (build/release/zefserver) without starting it
# make field-device  build the simulated HART field device alone (build/release/tests/support/fake_field_device)
# make test-release  build both, run the server once as a user does with a HART command 0 to the
#                    device (scripts/check-executable), then install it as a packager does and run
#                    the installed one (scripts/check-install), then run the README's command
#                    blocks as written (scripts/check-readme)
# make windows       cross-build build/windows-release/zefserver.exe (mingw-w64)
# make test-windows  cross-build with the tests and run them under wine (scripts/test-windows)
# make test-windows-release  run `make windows`' zefserver.exe once under wine and a second start on
#                    its prefix, then the README's wine blocks as written (scripts/check-readme --wine)
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Warnings are errors in the project's own builds; a configuration of one's own leaves them
# warnings (ZEF_WARNINGS_AS_ERRORS is off by default).
CMAKE_FLAGS = -G Ninja -Wno-dev -DZEF_WARNINGS_AS_ERRORS=ON

.PHONY: setup setup-check setup-tests setup-windows release field-device run test-release test test-tsan bench \
  fuzz fuzz-build windows test-windows test-windows-release clean

# `make run` needs only the compiler, the build tools and the server's libraries; the test tools
# come with the targets that use them.
setup:
	@./scripts/setup server

setup-check:
	@./scripts/setup check

setup-tests:
	@./scripts/setup tests

setup-windows:
	@./scripts/setup-windows

# A build folder is configured again when this file has changed since (its flags may have).
# What `make run` starts is what a packager builds: a Release build of the server alone.
build/release/build.ninja: Makefile
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

# The sanitizer builds keep line tables only (-g1): the sanitizers' reports name functions,
# files and lines all the same, and the compiler has less to write (ThreadSanitizer's at -O1,
# enough for it, a third less compile time than -O2 -g). The benchmarks, which no test runs,
# are built once, in the ThreadSanitizer build, so that they are still known to compile.
build/asan/build.ninja: Makefile
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DZEF_SANITIZE=address -DZEF_BENCHMARKS=OFF

build/tsan/build.ninja: Makefile
	cmake -S . -B build/tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DZEF_SANITIZE=thread

build/fuzz/build.ninja: Makefile
	cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEF_SANITIZE=fuzzer

WINDOWS_FLAGS = $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/MingwW64.cmake

build/windows-release/build.ninja: Makefile
	cmake -S . -B build/windows-release $(WINDOWS_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

build/windows/build.ninja: Makefile
	cmake -S . -B build/windows $(WINDOWS_FLAGS) -DCMAKE_BUILD_TYPE=Debug

release: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target zefserver

# Left out of the server's own build, and built apart from the tests.
field-device: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target fake_field_device

# Arguments for the server go through ARGS: make run ARGS='-tcpPort=8080'
run: release
	exec build/release/zefserver $(ARGS)

test-release: setup-check release field-device
	scripts/check-executable --field-device build/release/tests/support/fake_field_device build/release/zefserver
	scripts/check-install build/release
	scripts/check-readme

# Every test of a build: first those that must run alone (label "serial", the HART timing), on a
# machine left to them, then the others side by side, the longest first. (Were the lone ones
# last, they would wait for the soak's two minutes with every other core idle.) Both parts run
# even when the first fails.
# The tests meet the server as a shell starts it: under make (MAKELEVEL) its messages tell how
# to pass arguments through `make run`.
CTEST = env -u MAKELEVEL ctest --output-on-failure --timeout 300
ctest-all = $(CTEST) --test-dir $(1) -L serial; first=$$?; \
  $(CTEST) --test-dir $(1) -j $(JOBS) -LE '$(2)' && exit $$first

test: setup-tests build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1; \
	  $(call ctest-all,build/asan,serial)

test-tsan: setup-tests build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp; \
	  $(call ctest-all,build/tsan,serial|soak)

# The release build with the benchmarks, which `make run` leaves out.
bench: setup-tests build/release/build.ninja
	cmake -S . -B build/release -DZEF_BENCHMARKS=ON
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	bench/startup.sh build/release/zefserver

# Every target at once for FUZZ_SECONDS each (one core each), all of them even when one fails.
# New inputs go to build/fuzz/corpus/<name>; the seeds in fuzz/corpus/<name> stay as they are;
# fuzz/<name>.dict is used where there is one. A target's log is printed whole when it found
# something, else only its figures. The api target keeps event-loop threads handing memory to
# each other while it runs: its leaks are looked for once, at the end, not at arbitrary moments
# after single inputs (where LeakSanitizer once reported memory in transit between two loops, in
# 460,000 inputs); so does the http target, whose server's threads serve beside each input.
FUZZ_TARGETS = api hart_parser settings dd_file http

fuzz-build: setup-tests build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) $(FUZZ_TARGETS:%=--target %_fuzz)

fuzz: fuzz-build
	@cd build/fuzz && for t in $(FUZZ_TARGETS); do \
	  mkdir -p corpus/$$t; dict=; [ -f $(CURDIR)/fuzz/$$t.dict ] && dict=-dict=$(CURDIR)/fuzz/$$t.dict; \
	  leaks=; case $$t in api|http) leaks=-detect_leaks=0;; esac; \
	  { ./fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 $$dict $$leaks \
	      corpus/$$t $(CURDIR)/fuzz/corpus/$$t >$${t}_fuzz.log 2>&1; echo $$? >$${t}_fuzz.status; } & \
	done; wait; failed=; for t in $(FUZZ_TARGETS); do \
	  echo "== $${t}_fuzz"; \
	  if [ "$$(cat $${t}_fuzz.status)" = 0 ]; then grep -E '(INITED|DONE) |^Done |^stat::' $${t}_fuzz.log; \
	  else cat $${t}_fuzz.log; failed="$$failed $$t"; fi; \
	done; [ -z "$$failed" ] || { echo "fuzzing found faults in:$$failed"; exit 1; }

windows: setup-windows build/windows-release/build.ninja
	cmake --build build/windows-release -j $(JOBS) --target zefserver

test-windows: setup-windows build/windows/build.ninja
	cmake --build build/windows -j $(JOBS)
	env -u MAKELEVEL scripts/test-windows build/windows $(JOBS)

test-windows-release: windows
	env -u MAKELEVEL scripts/test-windows build/windows-release
	scripts/check-readme --wine

clean:
	rm -rf build
