#!/usr/bin/env python3
"""Boots Debian's own kernel under qemu with a throw-away initramfs and runs
checks inside it on virtual CAN interfaces.

    vm.py run --out DIR --script inside.sh [--bin PATH ...] [--file NAME=PATH ...]
    vm.py check --out DIR NAME [-- COMMAND ARG...]

`run` packs busybox, the kernel's CAN modules, iproute2's ip and tc,
can-utils' candump and cansend, and the given programs with every shared
library ldd names, into an initramfs; boots it (software emulation, no KVM);
and splits what the checks report on the second serial port into
DIR/results/NAME.{txt,status}. It fails, saying why, when the VM cannot be
made or started or does not finish in time: a VM that cannot start is never a
silent pass. `check` prints one check's report and exits 0 only if it passed
and, when a COMMAND is given, that command (run with the report's path as its
last argument, for checks made on the host) exits 0 too.

Inside, /init runs the script with the programs under /opt/vantle/bin and the
files under /opt/vantle (its working directory). The script reports through
/dev/ttyS1 with lines "@@BEGIN NAME", the report, "@@END NAME PASS|FAIL".
"""

import argparse
import glob
import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import time

# The kernel's modules for virtual CAN, in the order they load, and tc's token
# bucket, which can hold an interface's transmit queue full.
MODULES = [
    "kernel/net/can/can.ko",
    "kernel/drivers/net/can/dev/can-dev.ko",
    "kernel/net/can/can-raw.ko",
    "kernel/drivers/net/can/vcan.ko",
    "kernel/net/sched/sch_tbf.ko",
]
TOOLS = ["ip", "tc", "candump", "cansend"]
BOOT_SECONDS_LIMIT_DEFAULT = 420


class VmError(Exception):
    pass


def find_kernel():
    """The newest /boot/vmlinuz-VER whose modules are installed."""
    found = []
    for path in glob.glob("/boot/vmlinuz-*"):
        version = os.path.basename(path)[len("vmlinuz-"):]
        if os.path.isdir(f"/lib/modules/{version}/kernel/net/can"):
            found.append((version, path))
    if not found:
        raise VmError("no kernel: no /boot/vmlinuz-* with CAN modules under /lib/modules "
                      "(scripts/install-deps.sh installs linux-image-amd64)")
    found.sort(key=lambda v: [int(x) if x.isdigit() else x for x in re.split(r"[.-]", v[0])])
    return found[-1]


def which(name):
    path = shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin:" + os.environ.get("PATH", ""))
    if not path:
        raise VmError(f"{name} not found (scripts/install-deps.sh installs it)")
    return os.path.realpath(path)


def libraries(binary):
    """Absolute paths of the shared libraries `binary` loads, loader included."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True)
    if "not a dynamic executable" in out.stdout + out.stderr:
        return []
    if out.returncode != 0:
        raise VmError(f"ldd {binary}: {out.stderr.strip()}")
    libs = []
    for line in out.stdout.splitlines():
        m = re.search(r"(/\S+)\s+\(0x", line)
        if m:
            libs.append(m.group(1))
        elif "not found" in line:
            raise VmError(f"{binary}: {line.strip()}")
    return libs


class Cpio:
    """A newc archive, the format the kernel unpacks as an initramfs."""

    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 1
        self.names = set()

    def _entry(self, name, mode, data=b""):
        name = name.lstrip("/")
        if name in self.names:
            return
        self.names.add(name)
        encoded = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in (
            self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        self.inode += 1
        self.out.write(header.encode() + encoded)
        self.out.write(b"\0" * (-(110 + len(encoded)) % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-len(data) % 4))

    def directory(self, name):
        parts = name.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self._entry("/".join(parts[:i]), stat.S_IFDIR | 0o755)

    def file(self, name, data, executable=False):
        self.directory(os.path.dirname(name.strip("/")) or ".")
        self._entry(name, stat.S_IFREG | (0o755 if executable else 0o644), data)

    def symlink(self, name, target):
        self.directory(os.path.dirname(name.strip("/")) or ".")
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def copy(self, source, name=None):
        with open(source, "rb") as f:
            data = f.read()
        self.file(name or source, data, os.access(source, os.X_OK))

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return gzip.compress(self.out.getvalue(), compresslevel=1)


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/opt/vantle/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for m in {modules}; do insmod /modules/$m || echo "@@MODULE $m failed" > /dev/ttyS1; done
ip link set lo up
echo "@@READY" > /dev/ttyS1
cd /opt/vantle
sh /opt/vantle/inside.sh > /dev/ttyS1 2>&1
echo "@@DONE $?" > /dev/ttyS1
poweroff -f
"""


def pack(args, kernel_version):
    cpio = Cpio()
    for d in ("proc", "sys", "dev", "tmp", "bin", "sbin", "usr/bin", "usr/sbin", "modules", "etc",
              "opt/vantle/bin"):
        cpio.directory(d)
    cpio.copy(which("busybox"), "bin/busybox")
    names = []
    for rel in MODULES:
        path = f"/lib/modules/{kernel_version}/{rel}"
        if not os.path.exists(path):
            raise VmError(f"kernel module missing: {path}")
        cpio.copy(path, "modules/" + os.path.basename(rel))
        names.append(os.path.basename(rel))
    programs = [which(t) for t in TOOLS] + [os.path.realpath(b) for b in args.bin]
    for program in programs:
        for lib in libraries(program):
            cpio.copy(lib)
            real = os.path.realpath(lib)
            if real != lib:
                cpio.copy(real)
        target = "opt/vantle/bin/" if program in [os.path.realpath(b) for b in args.bin] else "usr/bin/"
        cpio.copy(program, target + os.path.basename(program))
    # The loader is asked for by its canonical path.
    for loader in glob.glob("/lib64/ld-linux-*.so.*"):
        cpio.copy(os.path.realpath(loader), loader)
    for item in args.file:
        name, _, path = item.partition("=")
        cpio.copy(path, "opt/vantle/" + name)
    cpio.copy(args.script, "opt/vantle/inside.sh")
    cpio.file("init", INIT.replace("{modules}", " ".join(names)).encode(), executable=True)
    cpio.file("etc/passwd", b"root:x:0:0:root:/:/bin/sh\n")
    return cpio.bytes()


def split_results(text, results):
    os.makedirs(results, exist_ok=True)
    current, lines, seen = None, [], []
    for line in text.splitlines():
        line = line.rstrip("\r")
        m = re.match(r"^@@BEGIN (\S+)$", line)
        if m:
            current, lines = m.group(1), []
            continue
        m = re.match(r"^@@END (\S+) (PASS|FAIL)$", line)
        if m and m.group(1) == current:
            with open(os.path.join(results, current + ".txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
            with open(os.path.join(results, current + ".status"), "w") as f:
                f.write(m.group(2) + "\n")
            seen.append((current, m.group(2)))
            current = None
            continue
        if current:
            lines.append(line)
    if current:
        with open(os.path.join(results, current + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n(the report ends here: the VM stopped first)\n")
        with open(os.path.join(results, current + ".status"), "w") as f:
            f.write("FAIL\n")
        seen.append((current, "FAIL"))
    return seen


def run(args):
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        raise VmError("qemu-system-x86_64 not found (scripts/install-deps.sh installs qemu-system-x86)")
    version, kernel = find_kernel()
    if not os.access(kernel, os.R_OK):
        raise VmError(f"cannot read the kernel {kernel}")
    start = time.monotonic()
    initrd = os.path.join(out, "initrd.gz")
    with open(initrd, "wb") as f:
        f.write(pack(args, version))
    packed = time.monotonic() - start
    serial = os.path.join(out, "serial.txt")
    console = os.path.join(out, "console.txt")
    # Software emulation: KVM exists on some machines but a KVM boot hangs there.
    command = [qemu, "-accel", "tcg", "-m", "768", "-smp", "1", "-nographic", "-no-reboot",
               "-nodefaults", "-kernel", kernel, "-initrd", initrd,
               "-append", "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=4",
               "-chardev", f"file,id=console,path={console}", "-serial", "chardev:console",
               "-chardev", f"file,id=results,path={serial}", "-serial", "chardev:results"]
    print("booting:", " ".join(command), flush=True)
    try:
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=args.timeout)
        qemu_output = proc.stdout.decode(errors="replace")
        timed_out = False
    except subprocess.TimeoutExpired as e:
        qemu_output = (e.stdout or b"").decode(errors="replace")
        timed_out = True
    took = time.monotonic() - start
    text = open(serial, errors="replace").read() if os.path.exists(serial) else ""
    seen = split_results(text, os.path.join(out, "results"))
    print(f"packed in {packed:.1f} s; VM ran {took - packed:.1f} s")
    for name, status in seen:
        print(f"  {name}: {status}")
    why = None
    if "@@READY" not in text:
        tail = open(console, errors="replace").read()[-3000:] if os.path.exists(console) else ""
        why = ("the VM did not start: qemu said:\n" + qemu_output.strip() +
               "\nthe console's last lines:\n" + tail)
    elif timed_out:
        why = f"the VM did not finish within {args.timeout} s"
    elif not re.search(r"^@@DONE", text, re.M):
        why = "the VM stopped before its checks had finished"
    for m in re.finditer(r"^@@MODULE (\S+) failed", text, re.M):
        print(f"  module {m.group(1)} did not load")
    if why:
        raise VmError(why)
    return 0


def check(args):
    results = os.path.join(args.out, "results")
    status_file = os.path.join(results, args.name + ".status")
    if not os.path.exists(status_file):
        print(f"no report of {args.name} from the VM (see {args.out}/serial.txt)")
        return 1
    sys.stdout.write(open(os.path.join(results, args.name + ".txt"), errors="replace").read())
    status = open(status_file).read().strip()
    print(f"{args.name}: {status} inside the VM")
    if status != "PASS":
        return 1
    if args.then:
        command = [c for c in args.then if c != "--"] + [os.path.join(results, args.name + ".txt")]
        return subprocess.run(command).returncode
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("run")
    p.add_argument("--out", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--bin", action="append", default=[])
    p.add_argument("--file", action="append", default=[])
    p.add_argument("--timeout", type=int, default=BOOT_SECONDS_LIMIT_DEFAULT)
    p = sub.add_parser("check")
    p.add_argument("--out", required=True)
    p.add_argument("name")
    p.add_argument("then", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    try:
        return run(args) if args.command == "run" else check(args)
    except VmError as e:
        print(f"kernel VM: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
