#!/usr/bin/env bash
# Writes the ABI baseline abi/libmorvin.so.0.abi from a fresh debug build of
# the library. Run it on purpose, when a change of the library's interface is
# intended, and commit the baseline together with that change; the ABI check
# (ctest abi.baseline) holds every later build to it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

morvin_prepare_machine
cmake --preset default >/dev/null
cmake --build --preset default -j "$(morvin_jobs)" --target morvin >/dev/null
cmake -DMODE=update -DLIBRARY=build/default/src/libmorvin.so.0 \
      -DBASELINE=abi/libmorvin.so.0.abi -P tests/abi/check_abi.cmake
git diff --stat -- abi/ 2>/dev/null || true
