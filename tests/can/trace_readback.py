#!/usr/bin/env python3
"""The bus traces of our programs, read back with python-can's candump log
reader: a scan and an SDO upload on the in-process bus and through vantle-sim,
and a configuration script the runner loads into vantle-sim. Runs from the
repository root (vantle4.eds); the programs' paths come as options."""

import argparse
import configparser
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import can

PROGRAMS = None  # the parsed options
EDS = "vantle4.eds"
TIMEOUT = 60  # seconds for any one program run


def eds_default(index):
    eds = configparser.ConfigParser(strict=False, interpolation=None)
    eds.read(EDS)
    return eds["%04X" % index]["DefaultValue"]


def read_trace(path):
    with can.CanutilsLogReader(path) as reader:
        return list(reader)


def env_with(**values):
    env = dict(os.environ)
    env.pop("VANTLE_CAN_TRACE", None)
    env.pop("VANTLE_CAN_BUS", None)
    env.update(values)
    return env


def run(args, env):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=TIMEOUT)


def sdo_requests(messages, node):
    return [m for m in messages if m.arbitration_id == 0x600 + node]


def sdo_answers(messages, node):
    return [m for m in messages if m.arbitration_id == 0x580 + node]


class TraceCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vantle_trace_")
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def check_frames(self, messages, channel):
        """What every traced frame must be: a classic data frame with an
        11-bit identifier, on the connection's channel, at the time of day."""
        self.assertTrue(messages, "the trace is empty")
        now = time.time()
        for m in messages:
            self.assertEqual(m.channel, channel)
            self.assertFalse(m.is_extended_id, m)
            self.assertFalse(m.is_remote_frame, m)
            self.assertFalse(m.is_error_frame, m)
            self.assertLessEqual(m.arbitration_id, 0x7FF, m)
            self.assertLessEqual(abs(m.timestamp - now), 3600, m)

    def check_in_time_order(self, messages):
        stamps = [m.timestamp for m in messages]
        self.assertEqual(stamps, sorted(stamps))

    def check_scan(self, requests, answers, node):
        """The scan: an upload request of 0x1000:00 to nodes 1 to 127 in order,
        and the node's answer with the device type of the EDS."""
        scan = [m for m in requests if bytes(m.data) == bytes([0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0])]
        self.assertEqual([m.arbitration_id for m in scan[:127]], list(range(0x601, 0x680)))
        device_type = int(eds_default(0x1000), 0)
        found = [m for m in answers if m.arbitration_id == 0x580 + node]
        self.assertTrue(found, "no answer from node %d" % node)
        self.assertEqual(bytes(found[0].data),
                         bytes([0x43, 0x00, 0x10, 0x00]) + device_type.to_bytes(4, "little"))

    def decode_upload(self, requests, answers, index, subindex):
        """Follows an SDO upload through its frames (CiA 301) and returns the
        value; the client's requests and the server's answers in their order."""
        mux = bytes([index & 0xFF, index >> 8, subindex])
        self.assertTrue(requests and answers, "no upload")
        self.assertEqual(bytes(requests[0].data[:4]), bytes([0x40]) + mux)
        first = bytes(answers[0].data)
        self.assertEqual(first[0] >> 5, 2, "not an upload answer: %s" % first.hex())
        self.assertEqual(first[1:4], mux)
        if first[0] & 0x02:  # expedited
            unused = (first[0] >> 2) & 3 if first[0] & 1 else 0
            self.assertEqual((len(requests), len(answers)), (1, 1))
            return first[4:8 - unused]
        size = int.from_bytes(first[4:8], "little") if first[0] & 1 else None
        value = b""
        toggle = 0
        for request, answer in zip(requests[1:], answers[1:]):
            self.assertEqual(request.data[0], 0x60 | toggle << 4)
            data = bytes(answer.data)
            self.assertEqual(data[0] & 0xF0, toggle << 4, "segment %s" % data.hex())
            value += data[1:8 - ((data[0] >> 1) & 7)]
            if data[0] & 1:
                break
            toggle ^= 1
        else:
            self.fail("the upload never ends")
        self.assertEqual(len(requests), len(answers))
        if size is not None:
            self.assertEqual(len(value), size)
        return value

    def check_session(self, messages, channel, node, printed):
        """A trace_session run: the scan, then the upload of the device name,
        whose value the session printed as well."""
        self.check_frames(messages, channel)
        requests = sdo_requests(messages, node)
        answers = sdo_answers(messages, node)
        self.check_scan([m for m in messages if 0x600 < m.arbitration_id < 0x680], answers, node)
        # After the scan request to the node, only the upload is left.
        value = self.decode_upload(requests[1:], answers[1:], 0x1008, 0)
        self.assertEqual(value.decode("ascii"), eds_default(0x1008))
        self.assertIn("upload 1008:00 " + value.hex().upper(), printed)
        self.assertIn("found %d" % node, printed)
        # Nothing else but the node's boot-up, when the connection was open in
        # time to see it (the node's heartbeat is off).
        others = [m for m in messages
                  if not 0x600 < m.arbitration_id < 0x680 and m.arbitration_id != 0x580 + node]
        for m in others:
            self.assertEqual((m.arbitration_id, bytes(m.data)), (0x700 + node, b"\x00"))

    def check_strict_order(self, messages, node):
        """Requests and answers alternate: a single observer of the wire."""
        exchange = [m for m in messages if m.arbitration_id in (0x600 + node, 0x580 + node)]
        ids = [m.arbitration_id for m in exchange]
        self.assertEqual(ids, [0x600 + node, 0x580 + node] * (len(ids) // 2))


class InProcessBus(TraceCase):
    def test_scan_and_upload_are_traced_in_order(self):
        trace = self.path("session.log")
        r = run([PROGRAMS.session, "can0", "3", "--virtual-clock"],
                env_with(VANTLE_CAN_BUS="sim:3", VANTLE_CAN_TRACE=trace))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        messages = read_trace(trace)
        self.check_session(messages, "can0", 3, r.stdout)
        # On the virtual clock the master's own record is in wire order too:
        # every scan request, then the answer, then the upload.
        sdo = [m.arbitration_id for m in messages if m.arbitration_id != 0x703]
        self.assertEqual(sdo[:128], list(range(0x601, 0x680)) + [0x583])
        self.check_strict_order(messages, 3)
        self.check_in_time_order(messages)


class VantleSim(TraceCase):
    def start_sim(self, trace):
        """vantle-sim on a free port, tracing to `trace` unless None."""
        env = env_with(VANTLE_CAN_TRACE=trace) if trace else env_with()
        sim = subprocess.Popen([PROGRAMS.sim, "--port", "0", "--nodes", "3"], env=env,
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_sim, sim)
        ready, _, _ = select.select([sim.stdout], [], [], TIMEOUT)
        self.assertTrue(ready, "vantle-sim did not start")
        line = sim.stdout.readline()
        self.assertIn("listening on", line)
        return sim, int(line.rsplit(":", 1)[1])

    def run_runner(self, channel, lines, trace):
        """The runner with a script of `lines` on `channel` of a fresh
        vantle-sim that traces nothing itself; the runner traces to `trace`."""
        script = self.path("script.csv")
        with open(script, "w") as f:
            f.write(lines)
        _, port = self.start_sim(None)
        r = run([PROGRAMS.runner, channel, "3", EDS, script],
                env_with(VANTLE_CAN_BUS="socketcand://127.0.0.1:%d" % port, VANTLE_CAN_TRACE=trace))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Done", r.stdout)
        return r

    @staticmethod
    def stop_sim(sim):
        if sim.poll() is None:
            sim.send_signal(signal.SIGTERM)
            sim.wait(TIMEOUT)
        sim.stdout.close()

    def test_server_and_client_trace_the_same_frames(self):
        sim_trace = self.path("sim.log")
        master_trace = self.path("master.log")
        sim, port = self.start_sim(sim_trace)
        r = run([PROGRAMS.session, "can1", "3"],
                env_with(VANTLE_CAN_BUS="socketcand://127.0.0.1:%d" % port,
                         VANTLE_CAN_TRACE=master_trace))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.stop_sim(sim)
        self.assertEqual(sim.returncode, 0)

        master = read_trace(master_trace)
        served = read_trace(sim_trace)
        self.check_session(master, "can1", 3, r.stdout)
        self.check_session(served, "can1", 3, r.stdout)
        # The server sees the wire in order: each request before its answer.
        self.check_strict_order(served, 3)
        self.check_in_time_order(served)

        # Each frame once in the server's trace, as the client saw it. Across
        # two threads of the client, only each direction keeps its order.
        def frames(messages, low, high):
            return [(m.arbitration_id, bytes(m.data)) for m in messages
                    if low <= m.arbitration_id <= high]

        self.assertEqual(frames(master, 0x600, 0x6FF), frames(served, 0x600, 0x6FF))
        self.assertEqual(frames(master, 0x580, 0x5FF), frames(served, 0x580, 0x5FF))

    def test_runner_appends_its_download_to_the_same_trace(self):
        trace = self.path("shared.log")
        with open(trace, "w") as f:
            f.write("(1.000000) can0 000#8100\n")
        self.run_runner("can7", "idle,,0x6060,0,INTEGER8,1\n", trace)
        messages = read_trace(trace)
        self.assertEqual((messages[0].channel, messages[0].arbitration_id, bytes(messages[0].data)),
                         ("can0", 0, bytes([0x81, 0x00])))
        runner = messages[1:]
        self.check_frames(runner, "can7")
        # An expedited download of one byte, and the node's confirmation.
        self.assertEqual([bytes(m.data) for m in sdo_requests(runner, 3)],
                         [bytes([0x2F, 0x60, 0x60, 0x00, 0x01, 0, 0, 0])])
        self.assertEqual([bytes(m.data[:4]) for m in sdo_answers(runner, 3)],
                         [bytes([0x60, 0x60, 0x60, 0x00])])

    def test_a_trace_that_cannot_be_opened_is_reported_once(self):
        trace = self.path("no/such/folder/x.log")
        r = self.run_runner("can0", "a,,0x6060,0,INTEGER8,1\nb,,0x6060,0,INTEGER8,0\n", trace)
        self.assertEqual(r.stderr.count(trace), 1, r.stderr)
        self.assertFalse(os.path.exists(trace))


class Help(unittest.TestCase):
    def test_every_program_names_the_trace_variable(self):
        programs = [([PROGRAMS.sim, "--help"], 0, "out"), ([PROGRAMS.runner, "--help"], 0, "out")]
        if PROGRAMS.utility:
            programs.append(([PROGRAMS.utility, "--help"], 0, "out"))
        for args, status, stream in programs:
            with self.subTest(program=os.path.basename(args[0])):
                r = run(args, env_with())
                self.assertEqual(r.returncode, status)
                self.assertIn("VANTLE_CAN_TRACE", r.stdout if stream == "out" else r.stderr)


def main():
    global PROGRAMS
    parser = argparse.ArgumentParser()
    parser.add_argument("--session", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--utility")
    PROGRAMS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
