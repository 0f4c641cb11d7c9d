#!/usr/bin/env bash
# A class on a network: Ludrow under Wine on the teacher's host, and students
# who all send one text at once over links with a few milliseconds of delay
# and jitter. Prints how many senders were told their text was sent, how many
# texts Ludrow's log shows, and when its last line came.
#
#   tools/class_network.sh [--students N] [--delay MS+JITTER] [--ludrow EXE] [--keep]
#
# Every host is a network namespace made here, named for this run (kitc-RUN-t
# the teacher, kitc-RUN-s1... the students, on a bridge in kitc-RUN-net, RUN
# the letters of the run's work folder, so that two runs never share one),
# with addresses that exist only inside them; nothing reaches any other
# network. The teacher's Wine (its own prefix, wineserver and Xvfb) is
# started inside its namespace: Wine makes its sockets in the wineserver, so
# a server started outside would listen outside.
# Each student's link goes through vde_switch and wirefilter, which delay both
# directions (this kernel has no netem). Students send with the native
# libostrel.so, as a Linux student's program does.
#
# Needs root, ./kit test's trees (build/windows, build/native), iproute2 and
# Debian's vde-switch and vde-wirefilter (installed here when missing).
# --ludrow runs another build of Ludrow.exe, to compare; --keep leaves the
# work folder (logs, the teacher's prefix) for a look.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
students=40
delay=4+3
keep=false
ludrow=
while [ $# -gt 0 ]; do
    case $1 in
        --students) students=$2; shift 2 ;;
        --delay) delay=$2; shift 2 ;;
        --ludrow) ludrow=$(realpath "$2"); shift 2 ;;
        --keep) keep=true; shift ;;
        *) echo "usage: $0 [--students N] [--delay MS+JITTER] [--ludrow EXE] [--keep]" >&2; exit 2 ;;
    esac
done
[ "$students" -ge 1 ] && [ "$students" -le 200 ] || { echo "class_network: 1 to 200 students" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "class_network: needs root (network namespaces)" >&2; exit 2; }

windows="$root/build/windows"
ludrow=${ludrow:-$windows/bin/Ludrow.exe}
watcher="$windows/bin/class_receiver.exe"
library="$root/build/native/sdk/lib/libostrel.so"
for needed in "$ludrow" "$watcher" "$library"; do
    [ -f "$needed" ] || { echo "class_network: $needed is missing: run ./kit test first" >&2; exit 2; }
done
if ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
    # A fresh machine's package lists may be missing or out of date.
    apt-get update >/dev/null
    apt-get install -y vde-switch vde-wirefilter >/dev/null
fi
python=$(command -v /usr/bin/python3 || command -v python3)

port=554
prefix24=10.213.7          # inside the namespaces only
teacher_ip=$prefix24.1
work=$(mktemp -d /tmp/kit-class.XXXXXX)
run=${work##*.}
net=kitc-$run-net
teacher=kitc-$run-t
student_ns() { echo "kitc-$run-s$1"; }
say() { printf 'class_network: %s\n' "$*" >&2; }

mac_of() { printf '02:6b:63:00:%02x:%02x' $(($1 / 256)) $(($1 % 256)); }

cleanup() {
    set +e
    local pid
    for file in "$work"/vde/*.pid; do
        [ -f "$file" ] && kill "$(cat "$file")" 2>/dev/null
    done
    for file in "$work"/vde/*.group; do
        [ -f "$file" ] && kill -- "-$(cat "$file")" 2>/dev/null
    done
    if [ -d "$work/teacher/wine/prefix" ]; then
        # The wineserver of the Wine that cmake/wine-run started it with.
        ip netns exec "$teacher" env WINEPREFIX="$work/teacher/wine/prefix" \
            sh -c '. "$1" && wine_server -k' sh "$root/packaging/wine-prefix.sh" >/dev/null 2>&1
    fi
    if [ -f "$work/teacher/wine/xvfb.pid" ]; then
        kill "$(cat "$work/teacher/wine/xvfb.pid")" 2>/dev/null
    fi
    for pid in "${student_pids[@]:-}"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
    ip netns del "$teacher" 2>/dev/null
    for ((i = 1; i <= students; i++)); do
        ip netns del "$(student_ns "$i")" 2>/dev/null
    done
    ip netns del "$net" 2>/dev/null
    if $keep; then say "kept $work"; else rm -rf "$work"; fi
}
student_pids=()
trap cleanup EXIT

# The network's bridge, in a namespace of its own.
ip netns add "$net"
ip -n "$net" link add br0 type bridge
ip -n "$net" link set br0 up

# host NAMESPACE NUMBER: the host's eth0, its far end v<NUMBER> in the
# network's namespace, not yet on a bridge.
host() {
    local name=$1 number=$2
    ip netns add "$name"
    ip -n "$net" link add "v$number" type veth peer name eth0 netns "$name"
    ip -n "$name" link set lo up
    ip -n "$name" link set eth0 address "$(mac_of "$number")"
    ip -n "$name" addr add "$prefix24.$number/24" dev eth0
    ip -n "$name" link set eth0 up
}

host "$teacher" 1
ip -n "$net" link set v1 master br0 up

# A student's link: v<N> on a bridge of its own with tap a<N>, which
# vde_switch serves; wirefilter carries its frames, delayed, to tap b<N> on
# the network's bridge.
mkdir -p "$work/vde"
for ((i = 1; i <= students; i++)); do
    n=$((i + 1))
    host "$(student_ns "$i")" "$n"
    ip -n "$net" link add "l$n" type bridge
    ip -n "$net" tuntap add dev "a$n" mode tap
    ip -n "$net" tuntap add dev "b$n" mode tap
    ip -n "$net" link set "v$n" master "l$n" up
    ip -n "$net" link set "a$n" master "l$n" up
    ip -n "$net" link set "l$n" up
    ip -n "$net" link set "b$n" master br0 up
    ip netns exec "$net" vde_switch --daemon --hub --tap "a$n" --sock "$work/vde/s$n" \
        --pidfile "$work/vde/s$n.pid" </dev/null >"$work/vde/s$n.log" 2>&1
    ip netns exec "$net" setsid -f sh -c "echo \$\$ > '$work/vde/w$n.group'; sleep infinity | wirefilter -v '$work/vde/s$n:tap://b$n' -d $delay" \
        </dev/null >"$work/vde/w$n.log" 2>&1
    # Many hosts: no ARP storms at the start.
    ip -n "$(student_ns "$i")" neigh replace "$teacher_ip" lladdr "$(mac_of 1)" dev eth0 nud permanent
    ip -n "$teacher" neigh replace "$prefix24.$n" lladdr "$(mac_of "$n")" dev eth0 nud permanent
done
say "$students students on a bridge, each link delayed by $delay ms"

# Each student can reach the teacher: a connect to a closed port is refused
# (no Ludrow listens yet, so nothing is logged), and the round trip is timed.
sleep 1
reach_failed=0
for ((i = 1; i <= students; i++)); do
    ip netns exec "$(student_ns "$i")" "$python" - "$teacher_ip" >>"$work/reach.log" 2>&1 <<'PY' || reach_failed=$((reach_failed + 1))
import socket, sys, time
start = time.monotonic()
s = socket.socket()
s.settimeout(5)
try:
    s.connect((sys.argv[1], 9))
except ConnectionRefusedError:
    print("refused after %.1f ms" % ((time.monotonic() - start) * 1000))
    sys.exit(0)
sys.exit(1)
PY
done
[ $reach_failed = 0 ] || { say "$reach_failed students cannot reach the teacher"; exit 1; }
say "round trips: $(sed 's/refused after //' "$work/reach.log" | sort -n | sed -n '1p;$p' | tr '\n' ' ' | sed 's/ ms /…/')"

# The teacher: Ludrow under Wine, with its own prefix, wineserver and Xvfb.
go="$work/go"
win_go="Z:${go//\//\\}"
mkdir -p "$work/teacher"
ip netns exec "$teacher" env -u DISPLAY "$root/cmake/wine-run" "$work/teacher" "$watcher" "$ludrow" "$win_go" \
    --port "$port" --quiet-ms 5000 --timeout-s 120 >"$work/teacher.log" 2>&1 &
teacher_pid=$!
for ((t = 0; t < 1200; t++)); do
    grep -q '^ready' "$work/teacher.log" 2>/dev/null && break
    kill -0 $teacher_pid 2>/dev/null || break
    sleep 0.1
done
grep -q '^ready' "$work/teacher.log" || { say "Ludrow did not start:"; cat "$work/teacher.log" >&2; exit 1; }
say "Ludrow listens on $teacher_ip:$port"

# The students wait for the go file, then each sends its text at once.
cat >"$work/student.py" <<'PY'
import ctypes, os, sys, time
library, host, port, text, go = sys.argv[1:6]
ostrel = ctypes.CDLL(library)
ostrel.TcpSendString.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p]
while not os.path.exists(go):
    time.sleep(0.001)
print(ostrel.TcpSendString(host.encode(), int(port), text.encode()))
PY
for ((i = 1; i <= students; i++)); do
    ip netns exec "$(student_ns "$i")" "$python" "$work/student.py" "$library" "$teacher_ip" "$port" \
        "student $i of $students" "$go" >"$work/student$i.out" 2>&1 &
    student_pids+=($!)
done
sleep 2  # every student waiting at the go file
touch "$go"
for pid in "${student_pids[@]}"; do
    wait "$pid" || true
done
student_pids=()
told_sent=$(cat "$work"/student*.out | grep -cx 1 || true)
say "$told_sent of $students students were told their text was sent"
wait $teacher_pid || { say "the teacher's side failed:"; cat "$work/teacher.log" >&2; exit 1; }

shown=$(grep -c "收到数据: \[student [0-9]* of $students\]" "$work/teacher.log" || true)
distinct=$(grep -o "收到数据: \[student [0-9]* of $students\]" "$work/teacher.log" | sort -u | wc -l)
connections=$(sed -n 's/^connections //p' "$work/teacher.log")
last=$(sed -n 's/^last line after ms //p' "$work/teacher.log")
echo "students: $students, link delay: $delay ms"
echo "told sent: $told_sent"
echo "texts shown: $shown ($distinct different), connections logged: $connections"
echo "last line shown after: $last ms"
cp "$work/teacher.log" "${KIT_CLASS_LOG:-/dev/null}" 2>/dev/null || true
[ "$told_sent" = "$shown" ] && [ "$shown" = "$distinct" ]
