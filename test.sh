#!/usr/bin/env bash
# Install what is missing, then build and test with warnings as errors:
#  - a normal build: the program, the benchmarks and the tests that cannot
#    run under the sanitizers (the out-of-memory tests under an address-space
#    limit), which run there;
#  - an AddressSanitizer + UBSan build (clang when present), in which every
#    test runs;
#  - the fuzz targets (tools/fuzz.sh), each of which then runs for 20 seconds.
# The three builds compile at the same time, so the machine stays busy while
# one of them links or waits on its last files.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
jobs=$(nproc)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
sanitizer=()
command -v clang++ >/dev/null 2>&1 && sanitizer=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_WERROR=ON \
  -DKAV_UNSANITIZED_TESTS_ONLY=ON >/dev/null
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_WERROR=ON \
  "${sanitizer[@]}" >/dev/null
cmake --build build -j"$jobs" &
normal=$!
tools/fuzz.sh --build-only &
fuzz=$!
trap 'kill "$normal" "$fuzz" 2>/dev/null || true' EXIT
cmake --build build-asan -j"$jobs"
wait "$normal"
wait "$fuzz"
trap - EXIT
(cd build && ctest --output-on-failure -j"$jobs")
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
KAV_FUZZ_JOBS="$jobs" tools/fuzz.sh 20
