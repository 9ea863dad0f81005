#!/usr/bin/env bash
# Install what is missing, build kav and start it from the top of the tree.
#   ./run.sh [kav arguments]    build, then start build/kav with them
#   ./run.sh --build-only       build and stop (exit status 0 when built)
# It builds with every core, or with CMAKE_BUILD_PARALLEL_LEVEL jobs when
# that is set.
# build/ is configured as test.sh configures it (tools/configure.sh), so the
# two commands may come in either order and neither rebuilds the other's work.
# On a first run (no mola.ini beside the executable, or one naming a directory
# that does not exist) kav falls back to USER under the current directory, the
# top of the tree, and creates that folder itself.
set -eu
cd "$(dirname "$0")"
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
tools/deps.sh
tools/configure.sh
# cmake --build takes CMAKE_BUILD_PARALLEL_LEVEL itself when no -j is given.
if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  cmake --build build --target kav
else
  cmake --build build -j"$(nproc)" --target kav
fi
[ "$build_only" = 1 ] && exit 0
exec build/kav "$@"
