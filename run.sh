#!/usr/bin/env bash
# Install what is missing, build kav and start it from the top of the tree.
# On a first run (no mola.ini beside the executable, or one naming a directory
# that does not exist) kav falls back to USER under the current directory, the
# top of the tree, and creates that folder itself.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kav
exec build/kav "$@"
