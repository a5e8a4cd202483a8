# The checks that run inside the test VM, on virtual CAN interfaces. Each one
# reports between "@@BEGIN NAME" and "@@END NAME PASS|FAIL"; vm.py splits the
# reports, and the host's checks read them (check_wire.py for the frames).
# Runs under busybox sh, whose own ip and tc would shadow iproute2's.
ip() { /usr/bin/ip "$@"; }
tc() { /usr/bin/tc "$@"; }

begin() { NAME=$1; FAILED=0; echo "@@BEGIN $1"; }
fail() { echo "FAILED: $*"; FAILED=1; }
end() { if [ $FAILED = 0 ]; then echo "@@END $NAME PASS"; else echo "@@END $NAME FAIL"; fi; }
# Prints a file between two marker lines, for the host's checks.
show() { echo "--- $1 ---"; cat "$2"; echo "--- end $1 ---"; }
# Waits up to $2 tenths of a second for file $1 to hold text $3.
wait_for_text() {
  i=0
  while [ $i -lt "$2" ]; do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
add_vcan() { ip link add dev "$1" type vcan && ip link set up "$1"; }
now_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

add_vcan vcan0
add_vcan can0
ip link add dev vcandown type vcan
# Token buckets that hold one frame in the transmit queue: vcanslow frees a
# slot every 1.3 s, far beyond a send's patience; vcanpaced every 64 ms,
# within it.
add_vcan vcanslow
tc qdisc add dev vcanslow root tbf rate 100bit burst 16 limit 16
add_vcan vcanpaced
tc qdisc add dev vcanpaced root tbf rate 2kbit burst 16 limit 16

SIM_PID=
start_sim() {
  vantle-sim --socketcan can0 > /tmp/sim.txt 2>&1 &
  SIM_PID=$!
  wait_for_text /tmp/sim.txt 300 "answering on SocketCAN interface can0" ||
    fail "vantle-sim did not start: $(cat /tmp/sim.txt)"
}
DUMP_PID=
# can0's receivers that take every frame; candump adds one once it listens.
receivers() { grep -c ' can0 ' /proc/net/can/rcvlist_all 2>/dev/null || true; }
start_dump() {
  local before
  before=$(receivers)
  candump -L can0 > "$1" 2>&1 &
  DUMP_PID=$!
  # Under emulation on a busy host candump can take over a second to start:
  # whatever the bus carries before then is not in the dump.
  for _ in $(seq 100); do
    [ "$(receivers)" -gt "${before:-0}" ] && return 0
    sleep 0.1
  done
  fail "candump did not start listening on can0 within 10 s"
}
stop_dump() { sleep 0.5; kill $DUMP_PID; wait $DUMP_PID 2>/dev/null; }
# Runs the runner on can0 with script $1, output to $2, within $3 seconds;
# sets RC (124 or more: the runner had to be stopped) and TOOK (ms).
run_runner() {
  t0=$(now_ms)
  timeout "$3" canopen_runner --strict can0 3 vantle4.eds "$1" > "$2" 2>&1
  RC=$?
  TOOK=$(($(now_ms) - t0))
}

# ---------------------------------------------------------------------------
begin socketcan_transport
# The transport's own tests, every one of them run: none may skip here. The
# one that checks the message of a kernel without SocketCAN has no place here.
can_adapter_test --gtest_filter='SocketCan*:-SocketCanBus.WithoutKernelSupportOpenFailsClearly' \
  > /tmp/gtest.txt 2>&1 || fail "the tests failed"
cat /tmp/gtest.txt
grep -q "SKIPPED" /tmp/gtest.txt && fail "tests were skipped"
grep -q "PASSED" /tmp/gtest.txt || fail "no test ran"
end

# ---------------------------------------------------------------------------
begin bad_interfaces
# Each program names the interface and says what is wrong, and nothing hangs.
for case in "nosuch0:No such device" "vcandown:the interface is down" "lo:not a CAN interface"; do
  iface=${case%%:*}
  why=${case#*:}
  timeout 20 vantle-sim --socketcan "$iface" > /tmp/out.txt 2>&1
  rc=$?
  echo "vantle-sim --socketcan $iface: exit $rc: $(cat /tmp/out.txt)"
  [ $rc = 1 ] || fail "vantle-sim on $iface: exit $rc"
  grep -q "SocketCAN interface $iface: $why" /tmp/out.txt || fail "vantle-sim on $iface: message"
  timeout 20 canopen_runner --strict "$iface" 3 vantle4.eds wire.csv > /tmp/out.txt 2>&1
  rc=$?
  echo "canopen_runner $iface: exit $rc: $(cat /tmp/out.txt)"
  [ $rc != 0 ] && [ $rc -lt 124 ] || fail "canopen_runner on $iface: exit $rc"
  grep -q "SocketCAN interface $iface: $why" /tmp/out.txt || fail "canopen_runner on $iface: message"
done
end

# ---------------------------------------------------------------------------
begin runner_wire
# The runner against the simulated controllers, recorded by candump; the host
# compares the frames with the script's writes and with the runner's trace.
start_sim
start_dump /tmp/candump.txt
t0=$(now_ms)
VANTLE_CAN_TRACE=/tmp/trace.txt canopen_runner --strict can0 3 vantle4.eds wire.csv \
  > /tmp/runner.txt 2>&1
RC=$?
stop_dump
echo "runner exit $RC after $(($(now_ms) - t0)) ms"
[ $RC = 0 ] || fail "the runner failed"
show runner /tmp/runner.txt
show candump /tmp/candump.txt
show trace /tmp/trace.txt
end

# ---------------------------------------------------------------------------
begin injected_frames
# Frames that are no answer to the runner's requests, sent all through a run:
# an extended identifier, a remote frame, an empty frame and a short one on
# the answer's identifier 0x583, an answer from node 4 and one from node 7.
start_dump /tmp/candump.txt
canopen_runner --strict can0 3 vantle4.eds busy.csv > /tmp/runner.txt 2>&1 &
RUNNER=$!
sent=0
while kill -0 $RUNNER 2>/dev/null; do
  cansend can0 00000583#6017100000000000
  cansend can0 583#R
  cansend can0 583#
  cansend can0 583#60171000
  cansend can0 584#6017100000000000
  cansend can0 587#6017100000000000
  sent=$((sent + 1))
done
wait $RUNNER
RC=$?
stop_dump
echo "runner exit $RC; injected $sent rounds of 6 frames"
[ $RC = 0 ] || fail "the runner failed"
grep -q "ERROR" /tmp/runner.txt && fail "the runner reported errors"
[ $sent -ge 3 ] || fail "too few frames injected during the run"
show runner /tmp/runner.txt
show candump /tmp/candump.txt
end

# Starts long.csv, does "$@" to can0 a second into it, and checks that the
# runner reports the failure, on a line and in its exit status, and ends.
break_mid_run() {
  canopen_runner --strict can0 3 vantle4.eds long.csv > /tmp/runner.txt 2>&1 &
  RUNNER=$!
  t0=$(now_ms)
  sleep 1
  "$@"
  echo "'$*' after $(($(now_ms) - t0)) ms"
  i=0
  while kill -0 $RUNNER 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 $RUNNER 2>/dev/null; then
    kill -9 $RUNNER
    fail "the runner still ran 60 s after '$*'"
  fi
  wait $RUNNER
  RC=$?
  echo "runner exit $RC after $(($(now_ms) - t0)) ms"
  show runner /tmp/runner.txt
  [ $RC = 1 ] || fail "the runner did not report failure (exit $RC)"
  grep -q "ERROR" /tmp/runner.txt || fail "no line reported the failure"
}

# ---------------------------------------------------------------------------
begin interface_down
# can0 taken down in the middle of a script, then up again for a new run.
break_mid_run ip link set can0 down
ip link set can0 up
run_runner wire.csv /tmp/again.txt 60
echo "with can0 up again: exit $RC after $TOOK ms"
show again /tmp/again.txt
[ $RC = 0 ] || fail "the run after can0 came back failed"
end

# ---------------------------------------------------------------------------
begin interface_deleted
# can0 deleted in the middle of a script, then made again: vantle-sim comes
# back on it, and a new run works.
break_mid_run ip link del can0
wait_for_text /tmp/sim.txt 100 "is gone" || fail "vantle-sim did not notice can0 go"
add_vcan can0
wait_for_text /tmp/sim.txt 100 "can0 again" || fail "vantle-sim did not come back on can0"
run_runner wire.csv /tmp/again.txt 60
echo "with can0 made again: exit $RC after $TOOK ms"
show again /tmp/again.txt
show vantle-sim /tmp/sim.txt
[ $RC = 0 ] || fail "the run after can0 was made again failed"
kill -0 $SIM_PID 2>/dev/null || fail "vantle-sim ended"
end

kill $SIM_PID 2>/dev/null
wait $SIM_PID 2>/dev/null
