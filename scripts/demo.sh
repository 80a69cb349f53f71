#!/usr/bin/env bash
# The main job: an ordered restart on the simulated board, inside a private
# sandbox of the board's paths, then what it left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

morvin_install_packages
morvin_start_lttng
cmake --preset default >/dev/null
cmake --build --preset default -j "$(morvin_jobs)" >/dev/null

b=build/default
"$b/sim/morvin-sandbox" sh -c "
  echo '== morvin restart --immediate --program demo --extra \"operator asked\"'
  '$b/tools/morvin' restart --immediate --program demo --extra 'operator asked'
  echo \"result: \$?\"
  echo '== event log (/var/log/vask/vask)'; cat /var/log/vask/vask
  echo '== board state (/run/board)'
  for f in /run/board/*; do printf '%-12s %s\n' \"\$(basename \$f)\" \"\$(head -c 200 \$f | tr '\n' ';')\"; done
"
