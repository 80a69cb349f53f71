#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing, starts lttng-sessiond, builds with warnings as errors and runs
# every test.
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
ctest --preset default -j "$jobs"
echo "== fuzz targets (bounded)"
bash scripts/fuzz.sh
