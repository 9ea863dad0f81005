#!/usr/bin/env bash
# Install, only when missing, the Debian packages that the build and the tests use.
set -eu
need=()
for pkg in cmake g++ make libgtest-dev libncurses-dev tmux clang graphviz groff-base ghostscript; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
