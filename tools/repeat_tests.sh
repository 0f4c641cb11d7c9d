#!/usr/bin/env bash
# tools/repeat_tests.sh N [--cores K] [--busy B]
# Runs ./kit test's test step N times over the built trees (./kit retest:
# nothing is built), and tabulates every test that failed, with its tree and
# the first line of its failure.
#   --cores K  the step runs on the first K cores only (taskset)
#   --busy B   B busy loops (sha256sum /dev/zero) at normal priority run
#              beside it, on the same cores, and are ended after each run
# Each run's logs, with every test's output (CTest's LastTest.log), are kept
# in build/repeat/RUN/; the table is also written to build/repeat/summary.txt,
# with how many starts the runners tried again (an environment failure, each
# said in its test's output) and how many exit codes came from the runner's
# record because Wine's process ended otherwise (cmake/wine-run). Exits 0
# when every run was green.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
cores=
busy=0
while [ $# -gt 0 ]; do
    case $1 in
        --cores) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; cores=$2; shift 2 ;;
        --busy) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; busy=$2; shift 2 ;;
        *) usage ;;
    esac
done

pin=()
if [ -n "$cores" ]; then
    available=$(nproc --all)
    [ "$cores" -le "$available" ] || { echo "repeat_tests: only $available cores here" >&2; exit 2; }
    pin=(taskset -c "0-$((cores - 1))")
fi

out="$root/build/repeat"
rm -rf "$out"
mkdir -p "$out"
summary="$out/summary.txt"

busy_pids=()
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    busy_pids=()
}
trap stop_busy EXIT

# Every failed test of a run's logs: "tree<TAB>test<TAB>first line of its failure".
failures() {
    python3 - "$@" <<'PY'
import re, sys
boiler = re.compile(r'^(Running main\(\)|Note: Google Test filter|\[[ =-]*\]|\[ RUN|\[ +OK|\[  PASSED|\s*$)')
for path in sys.argv[1:]:
    tree = re.sub(r'.*tests\.(\w+)\.log$', r'\1', path)
    lines = open(path, errors='replace').read().splitlines()
    for i, line in enumerate(lines):
        m = re.match(r'\s*\d+/\d+ Test +#\d+: (\S+) .*\*\*\*(.*?)\s+[\d.]+ sec$', line)
        if not m:
            continue
        first = m.group(2)
        for body in lines[i + 1:]:
            if re.match(r'\s+Start +\d+:|\s*\d+/\d+ Test +#', body):
                break
            if not boiler.match(body):
                first = body.strip()
                break
        print(f'{tree}\t{m.group(1)}\t{first[:200]}')
PY
}

green=0
{
    printf 'runs: %s' "$runs"
    [ -z "$cores" ] || printf ', pinned to cores 0-%s' "$((cores - 1))"
    [ "$busy" = 0 ] || printf ', %s busy loops beside' "$busy"
    printf '\n'
} | tee "$summary"
for run in $(seq 1 "$runs"); do
    for _ in $(seq 1 "$busy"); do
        "${pin[@]}" sha256sum /dev/zero >/dev/null 2>&1 &
        busy_pids+=($!)
    done
    load=$(cut -d' ' -f1 /proc/loadavg)
    start=$SECONDS
    status=0
    "${pin[@]}" "$root/kit" retest >"$out/$run.out" 2>&1 </dev/null || status=$?
    took=$((SECONDS - start))
    stop_busy
    mkdir -p "$out/$run"
    cp "$root"/build/logs/tests*.log "$out/$run/" 2>/dev/null || true
    # CTest keeps every test's output, passed or not, in LastTest.log.
    for tree in native windows windows-x86; do
        cp "$root/build/$tree/Testing/Temporary/LastTest.log" "$out/$run/LastTest.$tree.log" 2>/dev/null || true
    done
    retries=$(cat "$out/$run"/LastTest.*.log 2>/dev/null | grep -c ': .*try [0-9]* of [0-9]*' || true)
    recorded=$(cat "$out/$run"/LastTest.*.log 2>/dev/null | grep -c "wine-run: Wine's process ended with status" || true)
    if [ $status = 0 ]; then
        green=$((green + 1))
        verdict=green
    else
        verdict="red (status $status)"
    fi
    echo "run $run: $verdict, $took s, load average $load at its start, $retries starts tried again, $recorded exit codes from the runner's record" |
        tee -a "$summary"
    failures "$out/$run"/tests.*.log | while IFS=$'\t' read -r tree test first; do
        printf '  %-6s %s\n         %s\n' "$tree" "$test" "$first"
    done | tee -a "$summary"
done
echo "$green of $runs runs green" | tee -a "$summary"
[ "$green" = "$runs" ]
