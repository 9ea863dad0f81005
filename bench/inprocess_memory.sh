#!/bin/sh
# Resident memory of the interactive program around a procedure computed in
# it: Natobs of the dining philosophers' plant, driven by -autotest. A
# stand-in ./Graphviz/dot, run by Convert on a one-state DES before and after
# the procedure, copies the program's VmRSS and VmHWM (its parent's
# /proc/PID/status). Not a test.
#
#   bench/inprocess_memory.sh BUILD_DIR [N [KAV]]   (N philosophers, default 12)
set -eu
build=$(cd "$1" && pwd)
n=${2:-12}
kav=${3:-$build/kav}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program" "$work/user" "$work/run" "$work/run/Graphviz" "$work/small"
cp "$kav" "$work/program/kav"
printf '%s\nCLOCK 0\n' "$work/user" >"$work/program/mola.ini"
(cd "$work/user" && "$build/bench_supcon_scale" phil "$n" files >/dev/null)
(cd "$work/small" && "$build/bench_supcon_scale" line 1 files >/dev/null)
cp "$work/small/SPEC.DES" "$work/user/SMALL.DES"
cat >"$work/run/Graphviz/dot" <<DOT
#!/bin/sh
grep -E 'VmRSS|VmHWM' /proc/\$PPID/status | tr -s ' \t' ' ' | tr '\n' ' ' >>"$work/record"
echo >>"$work/record"
printf 'GIF8' >"\$3"
DOT
chmod +x "$work/run/Graphviz/dot"
printf ' TCESMALL\r\rn\rNOPLANT\re0\r-1\rQ\rIM\r\rCESMALL\r\rn\rXX' >"$work/keys"
(cd "$work/run" && "$work/program/kav" -autotest "$work/keys" >/dev/null 2>&1)
echo "before Natobs: $(sed -n 1p "$work/record")"
echo "after Natobs:  $(sed -n 2p "$work/record")"
sed -n '/Natobs/p' "$work/user/MAKEIT.TXT" | cut -c1-100
