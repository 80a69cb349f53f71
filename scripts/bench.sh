#!/usr/bin/env bash
# Every benchmark, built in the release preset and run one after the other,
# then one table of every figure beside its baseline measured in the same
# run, with the ratio and the goal (scripts/bench_table.py). Each program's
# own output and its Google Benchmark JSON are kept in
# build/release/bench-results/. The history benchmark writes a 1 GB log
# into a temporary directory under /var/tmp and removes it afterwards.
#
# usage: bash scripts/bench.sh [PROGRAM...]   (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

morvin_prepare_machine

programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  programs=(bench_trace bench_history bench_notify bench_lmc_round_trip bench_ordered_restart)
fi

echo "== build (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(morvin_jobs)" >/dev/null

results="$PWD/build/release/bench-results"
rm -rf "$results"
mkdir -p "$results"
status=0
for program in "${programs[@]}"; do
  echo "== $program (output: $results/$program.log)"
  start=$SECONDS
  if ! "build/release/bench/$program" --benchmark_out="$results/$program.json" \
      --benchmark_out_format=json >"$results/$program.log" 2>&1; then
    echo "   $program failed; the end of its output:"
    tail -n 5 "$results/$program.log" | sed 's/^/   /'
    status=1
  fi
  echo "   $((SECONDS - start)) s"
done

echo
python3 scripts/bench_table.py "$results"
exit "$status"
