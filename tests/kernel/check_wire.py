#!/usr/bin/env python3
"""Checks what the VM's candump recorded against what the runner had to send.

    check_wire.py runner_wire REPORT      the writes of wire.csv, byte for byte,
                                          each answered, and the runner's own
                                          trace agreeing with candump
    check_wire.py injected_frames REPORT  every write of busy.csv answered, with
                                          foreign frames on the bus in the
                                          middle of transfers

REPORT is a check's report from vm.py (results/NAME.txt), which holds the files
between "--- NAME ---" and "--- end NAME ---" lines.
"""

import collections
import re
import sys

REQUEST, ANSWER = 0x603, 0x583

# wire.csv's writes as CiA 301 expedited downloads to node 3: command byte
# (0x23 four bytes, 0x2B two, 0x2F one), index low byte first, subindex, data
# little-endian.
EXPECTED_WIRE = [
    "2381600000400600",  # 0x6081 ProfileVelocity = 100 * 4096 = 0x00064000
    "2B171000E8030000",  # 0x1017 HeartbeatPeriod = 1000
    "2F60600000000000",  # 0x6060 SetModeOfOperation = 0
    "2B40600006000000",  # 0x6040 ControlWord = 6
    "23FF60002EFBFFFF",  # 0x60FF TargetVelocity = -1234
    "2B716000FBFF0000",  # 0x6071 TargetTorque = -5
    "2B17100000000000",  # 0x1017 HeartbeatPeriod = 0
]
BUSY_LINES = 1000


def section(report, name):
    m = re.search(rf"^--- {re.escape(name)} ---\n(.*?)^--- end {re.escape(name)} ---$",
                  report, re.M | re.S)
    if not m:
        raise SystemExit(f"the report holds no {name}")
    return m.group(1)


def frames(text):
    """(identifier text, data text) of each candump -L line, in order."""
    out = []
    for line in text.splitlines():
        m = re.match(r"^\(\d+\.\d+\) (\S+) ([0-9A-Fa-f]+)#(\S*)$", line.strip())
        if m:
            out.append((m.group(2).upper(), m.group(3).upper()))
    return out


def standard(frame, ident):
    return len(frame[0]) == 3 and int(frame[0], 16) == ident and frame[1] != "R"


def check_answers(bus, problems):
    """Each request on 0x603 is answered on 0x583 before the next request, by
    a download confirmation (0x60) of the same object. Returns the number of
    requests during which a frame other than the pair appeared."""
    disturbed = 0
    pending = None
    between = 0
    for frame in bus:
        if standard(frame, REQUEST):
            if pending:
                problems.append(f"request {pending} got no answer before the next")
            pending, between = frame[1], 0
        elif pending and standard(frame, ANSWER) and len(frame[1]) == 16:
            want = "60" + pending[2:8] + "00000000"
            if frame[1] != want:
                problems.append(f"request {pending} answered {frame[1]}, not {want}")
            disturbed += between > 0
            pending = None
        elif pending:
            between += 1
    if pending:
        problems.append(f"request {pending} got no answer")
    return disturbed


def runner_wire(report, problems):
    bus = frames(section(report, "candump"))
    requests = [f[1] for f in bus if standard(f, REQUEST)]
    if requests != EXPECTED_WIRE:
        problems.append("requests on the wire:\n  " + "\n  ".join(requests) +
                        "\nexpected:\n  " + "\n  ".join(EXPECTED_WIRE))
    check_answers(bus, problems)
    # The runner traces what it sends and what it receives: on a bus with only
    # it and the simulated nodes, that is every frame candump saw, and each
    # identifier's frames come in the same order.
    traced = frames(section(report, "trace"))
    if collections.Counter(traced) != collections.Counter(bus):
        problems.append("the trace and candump hold different frames:\n"
                        f"  only in the trace: {collections.Counter(traced) - collections.Counter(bus)}\n"
                        f"  only in candump: {collections.Counter(bus) - collections.Counter(traced)}")
    for ident in {f[0] for f in bus}:
        if [f for f in traced if f[0] == ident] != [f for f in bus if f[0] == ident]:
            problems.append(f"the trace has the frames of {ident} in another order than candump")
    print(f"{len(requests)} requests, {len(bus)} frames on the wire, {len(traced)} traced")


def injected_frames(report, problems):
    bus = frames(section(report, "candump"))
    requests = [f for f in bus if standard(f, REQUEST)]
    if len(requests) != BUSY_LINES:
        problems.append(f"{len(requests)} requests on the wire, not {BUSY_LINES}")
    disturbed = check_answers(bus, problems)
    foreign = sum(1 for f in bus if not standard(f, REQUEST) and
                  not (standard(f, ANSWER) and len(f[1]) == 16))
    print(f"{len(requests)} requests, {foreign} foreign frames, "
          f"{disturbed} transfers with foreign frames between request and answer")
    if disturbed == 0:
        problems.append("no foreign frame arrived in the middle of a transfer")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("runner_wire", "injected_frames"):
        raise SystemExit(__doc__)
    report = open(sys.argv[2], errors="replace").read()
    problems = []
    globals()[sys.argv[1]](report, problems)
    for p in problems:
        print("FAILED:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
