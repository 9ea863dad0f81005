#!/usr/bin/env bash
# Install what is missing, build kav and start it from the top of the tree.
# On a first run (no mola.ini beside the executable, or one naming a directory
# that does not exist) kav falls back to USER under the current directory
# without creating it; it is created here, so the first file made is filed.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kav
configured=""
if [ -f build/mola.ini ]; then
  configured=$(head -n 1 build/mola.ini | tr -d '\r')
fi
if [ -z "$configured" ] || [ ! -d "$configured" ]; then
  mkdir -p USER
fi
exec build/kav "$@"
