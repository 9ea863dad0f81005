#!/usr/bin/env bash
# Install what is missing, then build and test with warnings as errors:
#  - a normal build in build/, configured as run.sh configures it
#    (tools/configure.sh): the program, the benchmarks and the tests that
#    cannot run under the sanitizers (the out-of-memory tests under an
#    address-space limit), which run there;
#  - an AddressSanitizer + UBSan build in build-asan/ (clang when present), in
#    which every test runs;
#  - the fuzz targets in build-fuzz/ (tools/fuzz.sh), each of which then runs
#    for 20 seconds.
# The three builds compile at the same time, so the machine stays busy while
# one of them links or waits on its last files.
# In a git checkout the run ends with a check that neither the builds nor the
# tests wrote into the source tree: every file they make belongs in an
# ignored build folder (or USER, the user directory of ./run.sh's kav).
set -eu
cd "$(dirname "$0")"

# What git shows of the tree (and the contents of each file it names), so that
# a developer's own uncommitted changes made before the run are not counted.
tree_state() {
  git status --porcelain=v1 --untracked-files=all 2>/dev/null | while IFS= read -r entry; do
    path=${entry:3}
    case "$path" in *" -> "*) path=${path##* -> } ;; esac
    printf '%s %s\n' "$entry" "$(git hash-object -- "$path" 2>/dev/null || echo -)"
  done
}
in_git=0
git rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
[ "$in_git" = 1 ] && before=$(tree_state)

tools/deps.sh
jobs=$(nproc)
tools/configure.sh
tools/configure.sh asan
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

if [ "$in_git" = 1 ]; then
  after=$(tree_state)
  if [ "$after" != "$before" ]; then
    echo "test.sh: the builds or the tests wrote into the source tree (outside the ignored build folders and USER):"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") |
      sed -n 's/^[<>] ...\(.*\) [^ ]*$/  \1/p' | sort -u
    exit 1
  fi
fi
