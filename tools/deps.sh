#!/usr/bin/env bash
# Install, only when missing, the Debian packages that the build and the tests
# use, and xdg-utils for xdg-open, the default opener of the manual, the log
# and the diagrams (without its recommends, which would pull in a desktop).
# cups-client (lp, the default printer) is not installed: printing needs a
# configured CUPS printer, which is the machine's business.
# libclang-rt-dev holds the sanitizer and fuzzer runtimes that clang links;
# it is only a recommendation of clang, so it is named here.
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
if [ ${#need[@]} -gt 0 ] || [ ${#light[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
  fi
  if [ ${#light[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${light[@]}"
  fi
fi
