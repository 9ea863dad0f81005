#!/usr/bin/env bash
# Configure a build folder of the tree the one way that run.sh and test.sh
# share, so that either may come first and neither rebuilds what the other
# built:
#   tools/configure.sh          build/: the program (build/kav, beside it
#                               mola.ini and KAV_Info.PDF), the benchmarks and
#                               the tests that cannot run under the sanitizers,
#                               with the default compiler
#   tools/configure.sh asan     build-asan/: AddressSanitizer and UBSan, every
#                               test; with clang when present, else with the
#                               default compiler (g++, which builds it as well)
# Both use Ninja when it is there (tools/deps.sh installs it), else CMake's
# default generator, and warnings are errors. A folder that an earlier
# command configured with another generator is configured afresh (its cache
# goes; CMake refuses to change the generator of a folder).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
case "$kind" in
  normal)
    folder="$root/build"
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_WERROR=ON -DKAV_UNSANITIZED_TESTS_ONLY=ON)
    ;;
  asan)
    folder="$root/build-asan"
    options=(-DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_WERROR=ON)
    command -v clang++ >/dev/null 2>&1 &&
      options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    ;;
  *)
    echo "configure: unknown build $kind (normal or asan)" >&2
    exit 2
    ;;
esac
generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
cache="$folder/CMakeCache.txt"
if [ -f "$cache" ]; then
  previous=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
  if [ "$previous" != "$generator" ]; then
    echo "configure: ${folder#"$root"/} was made with ${previous:-another generator}; configuring it again with $generator"
    rm -rf "$cache" "$folder/CMakeFiles"
  fi
fi
cmake -S "$root" -B "$folder" -G "$generator" "${options[@]}" >/dev/null
