#!/bin/sh
# The cost of filing results, as a user meets it: one interactive program
# (driven by -autotest) runs a session of 60 small filings, 20 Trims and 20
# Supcons, each computed in the program's child (`kav -cmdline`), and 20
# Natobs computed in the program; a second run files one result of over
# 100 MB, the supervisor of a large transfer line, computed in a child and
# filed by the program. Each row: the filings logged, the states and
# transitions of the results (summed over their MAKEIT.TXT entries), wall
# seconds and peak resident MiB of the program and its children
# (/usr/bin/time -v), the best of `runs` runs. Not a test.
#
#   bench/filing_session.sh BUILD_DIR [runs [KAV [LINE_N]]]
# BUILD_DIR gives bench_supcon_scale (the operands) and, unless KAV names
# another, the program; LINE_N (default 13) sizes the large supervisor.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-3}
kav=${3:-$build/kav}
big=${4:-13}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program" "$work/run" "$work/small" "$work/large"
cp "$kav" "$work/program/kav"
(cd "$work/small" && "$build/bench_supcon_scale" line 2 files >/dev/null)
(cd "$work/large" && "$build/bench_supcon_scale" line "$big" files >/dev/null)

# The session's keys: past the introduction into the procedures menu, the
# procedures with their closing Enter, and out.
session_keys() {
    printf ' T'
    for i in $(seq 20); do
        printf '2PLANT\rn\r'
        printf '5PLANT\rSPEC\rSUP%d\r\r' "$i"
        printf 'NOPLANT\rdSPEC\rOBS%d\rIMG%d\r\r' "$i" "$i"
    done
    printf 'XX'
}

# One row: `label` for the operands in `operands`, best of the runs.
bench_row() {
    label=$1
    operands=$2
    best=""
    for i in $(seq "$runs"); do
        rm -rf "$work/user"
        mkdir "$work/user"
        cp "$operands/PLANT.DES" "$operands/SPEC.DES" "$work/user/"
        printf '%s\nCLOCK 0\n' "$work/user" >"$work/program/mola.ini"
        sync
        (cd "$work/run" && /usr/bin/time -v "$work/program/kav" -autotest "$work/keys") \
            >/dev/null 2>"$work/time"
        seconds=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time" |
            awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
        kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
        echo "$label run $i: ${seconds} s, $((kib / 1024)) MiB" >&2
        if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then
            best=$seconds
            best_kib=$kib
        fi
    done
    # Entries end "(states,transitions)"; a pair entry (Natobs) names two.
    counts=$(grep -o '([0-9]*,[0-9]*)' "$work/user/MAKEIT.TXT" | tr -d '()' |
        awk -F, '{ s += $1; t += $2 } END { printf "%d %d", s, t }')
    filings=$(grep -c ' = ' "$work/user/MAKEIT.TXT" || true)
    largest=$(cd "$work/user" && ls -S -- *.DES | head -n 1)
    printf '%-28s %4d filings %12s states %12s transitions %8.2f s %6d MiB  (largest %s %d B)\n' \
        "$label" "$filings" "${counts% *}" "${counts#* }" "$best" "$((best_kib / 1024))" \
        "$largest" "$(stat -c %s "$work/user/$largest")"
}

session_keys >"$work/keys"
bench_row "session trim/supcon/natobs" "$work/small"
printf ' T5PLANT\rSPEC\rSUP\r\rXX' >"$work/keys"
bench_row "supcon line $big (large)" "$work/large"
