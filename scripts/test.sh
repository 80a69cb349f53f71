#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing, starts lttng-sessiond, builds with warnings as errors and runs
# every test, natively and then for aarch64 under qemu-aarch64
# (scripts/test-aarch64.sh). The ABI check and the install test are tests of
# both suites.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

morvin_install_packages
morvin_start_lttng

jobs=$(morvin_jobs)
echo "== build (debug, warnings as errors)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
echo "== tests"
status=0
ctest --preset default -j "$jobs" || status=$?
echo "== fuzz targets (bounded)"
bash scripts/fuzz.sh || status=$?

# The same suite built for the board (aarch64) and run under emulation.
bash scripts/test-aarch64.sh || status=$?
exit "$status"
