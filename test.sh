#!/usr/bin/env bash
# Install what is missing, then build and run the whole test suite twice: a
# normal build (which also runs the out-of-memory tests under an address-space
# limit) and an AddressSanitizer + UBSan build, both with warnings as errors.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
tools/fuzz.sh 20
