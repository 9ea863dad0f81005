#!/usr/bin/env bash
# Install what is missing, build kav and start it.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kav
exec build/kav "$@"
