#!/usr/bin/env bash
# scripts/run-benches over stand-in benchmarks: one meeting and one missing its targets, one in the
# form that states no verdict, one without targets, one failing and one that never ends (and leaves
# a process of its own behind). The run ends within its limits, ends what the hanging one started,
# and its summary holds a row for each.
#   run_benches_test.sh PATH/TO/run-benches
set -uo pipefail
runner="${1:?usage: run_benches_test.sh RUN_BENCHES}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bench"
problems=0
problem() { echo "FAIL: $*"; problems=$((problems + 1)); }

bench() {  # name, body
  printf '#!/bin/sh\n%s\n' "$2" >"$work/bench/$1"
  chmod +x "$work/bench/$1"
}
bench a_bench 'echo "rows $2"
echo "insert, store / raw: 1.10x (target <= 1.50x) met"
echo "pull: 99000 rows/s (target >= 150000 rows/s) not met"'
bench b_bench 'echo "worst probe wait: 85 ms (target <= 100)"
echo "peak RSS of backup and restore: 310 MB (target <= 300)"
echo "push / raw insert 0.45 (target >= 0.3)"'
bench c_bench 'echo "parser alone 300 MB/s"'
bench d_bench 'echo "cannot open the store" >&2; exit 3'
bench e_bench "sleep 300 &
echo \$! >'$work/left-behind.pid'
sleep 300"
printf 'not a program\n' >"$work/bench/f_bench"  # not executable: not run
mkdir -p "$work/bench/g_bench"                     # a folder: not run

started=$SECONDS
TH_BENCH_TIMEOUT=3 "$runner" "$work" --rows 7 >"$work/out.txt" 2>&1
status=$?
elapsed=$((SECONDS - started))

[ "$status" -ne 0 ] || problem "a failed and a hanging bench left the exit status 0"
[ "$elapsed" -le 30 ] || problem "the run took $elapsed s with a 3 s limit"
running() {  # pid: alive and not merely waiting to be reaped
  [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]
}
left="$(cat "$work/left-behind.pid" 2>/dev/null)"
[ -n "$left" ] || problem "the hanging bench did not start"
for _ in $(seq 50); do [ -n "$left" ] && running "$left" || break; sleep 0.1; done
if [ -n "$left" ] && running "$left"; then
  problem "the process the hanging bench started still runs"
  kill -KILL "$left"
fi
grep -q '^rows 7$' "$work/out.txt" || problem "the arguments did not reach the bench, or its output was not shown"

# Summary rows: pattern (extended regex) of each line that must be in the table.
expected=(
  '^a_bench +[0-9]+ s +insert, store / raw +1\.10x +<= 1\.50x +met$'
  '^ +pull +99000 rows/s +>= 150000 rows/s +not met$'
  '^b_bench +[0-9]+ s +worst probe wait +85 ms +<= 100 +met$'
  '^ +peak RSS of backup and restore +310 MB +<= 300 +not met$'
  '^ +push / raw insert +0\.45 +>= 0\.3 +met$'
  '^c_bench +[0-9]+ s +\(no target'
  '^d_bench +[0-9]+ s +failed \(exit 3\)$'
  '^e_bench +[0-9]+ s +timed out after 3 s$'
  '^targets met: 3, not met: 2$'
)
summary="$(sed -n '/^==== summary/,$p' "$work/out.txt")"
for pattern in "${expected[@]}"; do
  grep -Eq "$pattern" <<<"$summary" || problem "no summary line matching: $pattern"
done
grep -q 'f_bench\|g_bench' "$work/out.txt" && problem "a file that is no program was run"

if [ "$problems" -ne 0 ]; then
  echo "--- run-benches output"
  cat "$work/out.txt"
  exit 1
fi
echo "run-benches: every case as expected (${elapsed} s)"
