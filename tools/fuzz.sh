#!/usr/bin/env bash
# Build the fuzz targets (fuzz/*_fuzz.cpp) with clang's libFuzzer,
# AddressSanitizer and UBSan, give each its seed corpus, and run each for a
# bounded time.
#   tools/fuzz.sh [seconds] [target ...]
#   tools/fuzz.sh --build-only [target ...]
# seconds: the time of each target (default 60); targets: names from the
# list below (default all). Up to KAV_FUZZ_JOBS targets (default: half the
# processors, at most 4) run at once, so the whole run takes about
# seconds * ceil(targets / jobs) plus the build.
# The targets are built by CMake in build-fuzz/ (clang, the sanitizers and
# KAV_FUZZ=ON, which gives the libraries the fuzzer's coverage counters);
# --build-only builds them and runs nothing.
# Exit status: 0 when every run ended without a crash, or when clang++ or
# libFuzzer is missing (a note says so); 1 when a fuzz target does not build,
# or when a fuzzer found a crash, a hang, a leak or a failed property, whose
# input is kept under build-fuzz/ and named in the output. To run a kept
# input again: build-fuzz/<target>_fuzz <input>.
set -u
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
build_only=0
[ "$seconds" = --build-only ] && build_only=1
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out"

all_targets=(des_file ads_file eventlist reduction mola_ini mola_rst mola_prm)
declare -A max_len_of
# Targets that write seeds of their own when KAV_FUZZ_WRITE_SEEDS names a folder.
writes_seeds=" des_file reduction "
max_len_of[ads_file]=8192
max_len_of[reduction]=8192

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  case " ${all_targets[*]} " in
    *" $t "*) ;;
    *) echo "fuzz: unknown target $t (targets: ${all_targets[*]})"; exit 1 ;;
  esac
done

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found; fuzzing skipped"
  exit 0
fi
probe="$out/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if ! clang++ -fsanitize=fuzzer "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "fuzz: libFuzzer is not available to clang++; fuzzing skipped"
  exit 0
fi

nproc=$(nproc 2>/dev/null || echo 2)
jobs=${KAV_FUZZ_JOBS:-$(( nproc / 2 < 1 ? 1 : (nproc / 2 > 4 ? 4 : nproc / 2) ))}

if [ ! -f "$out/CMakeCache.txt" ] || ! grep -q '^KAV_FUZZ:BOOL=ON' "$out/CMakeCache.txt"; then
  rm -rf "$out/CMakeCache.txt" "$out/CMakeFiles"
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  if ! cmake -S "$root" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
       -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKAV_SANITIZE=ON -DKAV_FUZZ=ON >/dev/null; then
    echo "fuzz: the fuzz build could not be configured"
    exit 1
  fi
fi
fuzz_binaries=()
for t in "${targets[@]}"; do fuzz_binaries+=("${t}_fuzz"); done
if ! cmake --build "$out" -j"$nproc" --target "${fuzz_binaries[@]}"; then
  # A target that no longer builds is a fault of the tree, not a missing tool.
  echo "fuzz: the fuzz targets did not build with clang++"
  exit 1
fi
[ "$build_only" = 1 ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: the files under fuzz/seeds/<target>/, those a target writes itself
# with KAV_FUZZ_WRITE_SEEDS, the DES files of the tests for the DES reader,
# and the ADS files of the tests for the ADS reader: as they stand, and the
# written one with its label event named by a letter in place of its number.
run_target() {
  local t=$1
  local seeds="$work/$t/seeds" corpus="$work/$t/corpus"
  mkdir -p "$seeds" "$corpus"
  cp "$root"/fuzz/seeds/"$t"/* "$seeds/" 2>/dev/null
  case "$writes_seeds" in
    *" $t "*) KAV_FUZZ_WRITE_SEEDS="$seeds" "$out/${t}_fuzz" >/dev/null 2>&1 </dev/null ;;
  esac
  [ "$t" = des_file ] && cp "$root"/tests/data/des/*.DES "$seeds/" 2>/dev/null
  if [ "$t" = ads_file ]; then
    cp "$root"/tests/data/ads/*.ADS "$seeds/" 2>/dev/null
    sed 's/^2     12001 0    $/2     e   0/' "$root"/tests/data/ads/written_G.ADS >"$seeds/written_named.ADS"
  fi
  rm -f "$out/$t"-crash-* "$out/$t"-timeout-* "$out/$t"-oom-* "$out/$t"-leak-*
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  "$out/${t}_fuzz" -max_total_time="$seconds" -max_len="${max_len_of[$t]:-4096}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$out/$t-" \
    "$corpus" "$seeds" >"$out/$t.log" 2>&1 </dev/null
}

echo "fuzz: running ${targets[*]} for ${seconds}s each, $jobs at a time"
declare -A rc_of
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:$jobs}")
  pending=("${pending[@]:$jobs}")
  declare -A pid_of=()
  for t in "${batch[@]}"; do
    run_target "$t" &
    pid_of[$t]=$!
  done
  for t in "${batch[@]}"; do
    wait "${pid_of[$t]}"
    rc_of[$t]=$?
  done
done

failed=0
for t in "${targets[@]}"; do
  stats=$(grep -E '^stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}')
  if [ "${rc_of[$t]}" -ne 0 ]; then
    failed=1
    echo "fuzz: $t found a fault (status ${rc_of[$t]}); log in $out/$t.log:"
    grep -E 'ERROR|SUMMARY|fuzz property failed|Test unit written' "$out/$t.log" | head -n 12
    ls "$out/$t"-crash-* "$out/$t"-timeout-* "$out/$t"-oom-* "$out/$t"-leak-* 2>/dev/null
  else
    echo "fuzz: $t: no fault in ${stats:-?} runs"
  fi
done
[ "$failed" = 0 ] && echo "fuzz: no crash"
exit "$failed"
