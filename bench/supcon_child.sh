#!/bin/sh
# Supcon(PLANT, SPEC) through the program's own child, as a user runs it:
# the benchmark writes the two operands of a family, then `kav -cmdline`
# computes the supervisor; the best of `runs` runs is reported with its peak
# resident memory (/usr/bin/time -v). Not a test.
#
#   bench/supcon_child.sh BUILD_DIR family N [runs]
set -eu
build=$(cd "$1" && pwd)
family=$2
n=$3
runs=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program" "$work/user"
ln "$build/kav" "$work/program/kav" 2>/dev/null || cp "$build/kav" "$work/program/kav"
printf '%s\nCLOCK 0\n' "$work/user" >"$work/program/mola.ini"
(cd "$work/user" && "$build/bench_supcon_scale" "$family" "$n" files >/dev/null)
best=""
for i in $(seq "$runs"); do
    printf '0\n1\n5\nPLANT\nSPEC\nSUP\n' >"$work/user/mola.prm"
    # The parent starts its child with this setting (services/workfiles.cpp).
    (cd "$work/user" && GLIBC_TUNABLES=glibc.malloc.hugetlb=1 /usr/bin/time -v "$work/program/kav" -cmdline) >/dev/null 2>"$work/time"
    seconds=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time" | awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    rst=$(cat "$work/user/mola.rst")
    echo "run $i: ${seconds} s, $((kib / 1024)) MiB, mola.rst $rst" >&2
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then
        best=$seconds
        best_kib=$kib
    fi
done
plant=$(stat -c %s "$work/user/PLANT.DES")
spec=$(stat -c %s "$work/user/SPEC.DES")
sup=$(stat -c %s "$work/user/SUP.DES")
md5=$(md5sum "$work/user/SUP.DES" | cut -c1-12)
printf '%-8s %3s  child supcon  %8.2f s %7d MiB  (PLANT %d B, SPEC %d B, SUP %d B md5 %s)\n' \
    "$family" "$n" "$best" "$((best_kib / 1024))" "$plant" "$spec" "$sup" "$md5"
