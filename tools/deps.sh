#!/usr/bin/env bash
# Install, only when missing, the Debian packages that the build and the tests
# use, and xdg-utils for xdg-open, the default opener of the manual, the log
# and the diagrams (without its recommends, which would pull in a desktop).
# cups-client (lp, the default printer) is not installed: printing needs a
# configured CUPS printer, which is the machine's business.
# libclang-rt-dev holds the sanitizer and fuzzer runtimes that clang links;
# it is only a recommendation of clang, so it is named here.
# While another apt-get, dpkg or an automatic upgrade holds the package lock
# (as a fresh machine's first daily upgrade often does), the install waits
# for it, up to LOCK_WAIT seconds, and says so.
# exfatprogs and exfat-fuse make and mount the exFAT on which the tests file
# where hard links are refused (tests/shell/exfat_test.cpp, as root).
set -eu
need=()
for pkg in cmake g++ make ninja-build libgtest-dev libncurses-dev tmux clang libclang-rt-dev lld graphviz groff-base ghostscript exfatprogs exfat-fuse; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
light=()
for pkg in xdg-utils; do
  dpkg -s "$pkg" >/dev/null 2>&1 || light+=("$pkg")
done
if [ ${#need[@]} -eq 0 ] && [ ${#light[@]} -eq 0 ]; then
  exit 0
fi

# The locks of apt and dpkg: the package lists (apt-get update), the download
# directory and dpkg's own two. apt-get waits for dpkg's (DPkg::Lock::Timeout)
# but not for the other two, and it waits in silence under -qq.
LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
LOCK_WAIT=1800
deadline=$((SECONDS + LOCK_WAIT))

# "FILE PID" of the first lock that a process holds, or nothing. apt and dpkg
# lock with fcntl, which /proc/locks lists by device and inode; a free lock
# file (or one not there) is not listed.
lock_held() {
  local file id pid
  for file in "${LOCKS[@]}"; do
    id=$(stat -L -c '%Hd %Ld %i' "$file" 2>/dev/null) || continue
    # shellcheck disable=SC2086
    id=$(printf '%02x:%02x:%s' $id)
    # A lock's line: "N: POSIX ADVISORY WRITE PID MAJ:MIN:INODE START END";
    # a process waiting for it is listed as "N: -> POSIX ...", and a flock(2)
    # lock, which apt's locks ignore, as "N: FLOCK ...".
    pid=$(awk -v id="$id" '$2 != "->" && $2 != "FLOCK" && $6 == id { print $5; exit }' /proc/locks 2>/dev/null)
    if [ -n "$pid" ]; then
      echo "$file $pid"
      return
    fi
  done
}

# Waits while a lock is held, saying once which and by whom. False when it is
# still held at the deadline.
wait_for_lock() {
  local held said=""
  while held=$(lock_held) && [ -n "$held" ]; do
    if [ -z "$said" ]; then
      # shellcheck disable=SC2086
      set -- $held
      echo "tools/deps.sh: waiting for the package lock: $1 is held by process $2" \
        "($(cat "/proc/$2/comm" 2>/dev/null || echo another program)), up to $((LOCK_WAIT / 60)) minutes"
      said=1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "tools/deps.sh: the package lock is still held; run it again once that program is done"
      return 1
    fi
    sleep 2
  done
  [ -z "$said" ] || echo "tools/deps.sh: the package lock is free"
}

# apt-get with these arguments, once the locks are free; tried again when it
# fails while another process has taken a lock since.
apt_get() {
  local status
  while :; do
    wait_for_lock || return 100
    status=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" ||
      status=$?
    [ "$status" -eq 0 ] && return 0
    [ -n "$(lock_held)" ] && [ "$SECONDS" -lt "$deadline" ] || return "$status"
  done
}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
apt_get update -qq
if [ ${#need[@]} -gt 0 ]; then
  apt_get install -y -qq "${need[@]}"
fi
if [ ${#light[@]} -gt 0 ]; then
  apt_get install -y -qq --no-install-recommends "${light[@]}"
fi
