#!/usr/bin/env bash
# Build the fuzz target of the binary DES reader with clang's libFuzzer,
# AddressSanitizer and UBSan, give it a seed corpus of valid files, and run it
# for a bounded time.
#   tools/fuzz.sh [seconds]      (default 60)
# Exit status: 0 when the run ended without a crash, or when clang++ or
# libFuzzer is missing (a note says so); 1 when the fuzz target does not
# build, or when the fuzzer found a crash, whose input is kept under
# build-fuzz/ and named in the output.
set -u
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/obj"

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

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -DKAV_SANITIZED=1 -I"$root/src")
sources=("$root"/src/base/*.cpp "$root"/src/des/*.cpp)

# Objects are rebuilt only when their source or any header changed.
newest_header=$(ls -t "$root"/src/base/*.h "$root"/src/des/*.h | head -1)
pids=()
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cpp}").o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    clang++ "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  fi
done
build_ok=1
for p in "${pids[@]}"; do wait "$p" || build_ok=0; done
if [ "$build_ok" = 1 ]; then
  clang++ "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/des_file_fuzz.cpp" "${objects[@]}" \
    -o "$out/des_file_fuzz" || build_ok=0
fi
if [ "$build_ok" = 0 ]; then
  # A target that no longer builds is a fault of the tree, not a missing tool.
  echo "fuzz: the fuzz target did not build with clang++"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus"
KAV_FUZZ_WRITE_SEEDS="$work/seeds" "$out/des_file_fuzz" >/dev/null 2>&1
cp "$root"/tests/data/des/*.DES "$work/seeds/" 2>/dev/null

echo "fuzz: running des_file_fuzz for ${seconds}s"
"$out/des_file_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/crash-" "$work/corpus" "$work/seeds" \
  >"$out/fuzz.log" 2>&1
rc=$?
tail -n 20 "$out/fuzz.log"
if [ "$rc" -ne 0 ]; then
  echo "fuzz: crash found (status $rc); full log in $out/fuzz.log, inputs:"
  ls "$out"/crash-* "$out"/timeout-* "$out"/oom-* 2>/dev/null
  exit 1
fi
echo "fuzz: no crash"
exit 0
