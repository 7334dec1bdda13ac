"""Runs one command in a small virtual machine that has a real camera driver.

The guest boots this machine's own kernel under QEMU with a tiny initramfs:
busybox and the modules that mount this machine's root over 9p, read-only,
under a tmpfs overlay. It then switches to that root, starts udev, loads the
kernel's virtual webcam driver (vivid) and runs the command. The command's
output and exit status come back through a second, writable 9p folder.

As a command, with tests/ on PYTHONPATH:

    python3 -m lumitest.guest [--timeout SECONDS] [--vivid-options OPTIONS] -- COMMAND [ARGS...]

prints the guest's output and exits with the command's status, or 125 with
the reason when the guest could not run it.
"""

import argparse
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

# Modules that the initramfs loads, with what they need, in loading order.
BOOT_MODULES = ("virtio_pci", "9pnet_virtio", "9p", "overlay")
VIVID_OPTIONS = "n_devs=1 node_types=0x1"
MEMORY_MB = 1024
DEFAULT_TIMEOUT = 120
# Where the writable folder appears in the guest.
GUEST_SHARE = "/run/guest-share"
# The status the command line gets when the guest did not run the command.
NO_GUEST = 125
BUSYBOX = "/bin/busybox"

INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /bin /proc /sys /dev
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules); do insmod "/modules.d/$module" || echo "guest: cannot load $module"; done
mkdir -p /lower /upper /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 root /lower || exec echo "guest: cannot mount the root"
mount -t tmpfs -o mode=0755 upper /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /newroot
for folder in proc sys dev; do mount --move /$folder /newroot/$folder; done
mount -t tmpfs -o mode=0755 run /newroot/run
mkdir -p /newroot@SHARE@
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 share /newroot@SHARE@
exec switch_root /newroot /bin/sh @SHARE@/stage2
"""

STAGE2 = r"""#!/bin/sh
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
share=@SHARE@
finish() {
    echo "$1" > $share/status.new && mv $share/status.new $share/status
    sync
    echo o > /proc/sysrq-trigger
    sleep 30
}
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
hostname camera-guest
HOME=/root
export HOME
/lib/systemd/systemd-udevd --daemon > $share/udevd.log 2>&1 || finish "udevd"
modprobe vivid @VIVID@ >> $share/udevd.log 2>&1 || finish "vivid"
udevadm settle --timeout=30
echo ready > $share/ready
cd "$(cat $share/cwd)"
sh $share/command > $share/output 2>&1 < /dev/null
finish $?
"""


class GuestError(Exception):
    """The guest could not run the command; says why."""


def kernel_version():
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    if not kernels:
        raise GuestError("no kernel in /boot (install linux-image-amd64)")
    version = kernels[-1][len("/boot/vmlinuz-"):]
    if not os.path.isdir("/lib/modules/" + version):
        raise GuestError("no modules for kernel %s in /lib/modules" % version)
    return version


def module_files(version, names):
    files = []
    for name in names:
        result = subprocess.run(["modprobe", "-S", version, "--show-depends", name],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise GuestError("cannot find the kernel module %s: %s" % (name, result.stderr.strip()))
        for line in result.stdout.splitlines():
            words = line.split()
            if words and words[0] == "insmod" and words[1] not in files:
                files.append(words[1])
    return files


def cpio_entry(name, mode, data=b""):
    header = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
        0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0)
    entry = header.encode() + name.encode() + b"\0"
    entry += b"\0" * (-len(entry) % 4)
    entry += data + b"\0" * (-len(data) % 4)
    return entry


def write_initramfs(path, modules, init):
    entries = [cpio_entry("bin", 0o40755), cpio_entry("modules.d", 0o40755)]
    with open(BUSYBOX, "rb") as busybox:
        entries.append(cpio_entry("bin/busybox", 0o100755, busybox.read()))
    names = []
    for module in modules:
        with open(module, "rb") as contents:
            name = os.path.basename(module)
            names.append(name)
            entries.append(cpio_entry("modules.d/" + name, 0o100644, contents.read()))
    entries.append(cpio_entry("modules", 0o100644, ("\n".join(names) + "\n").encode()))
    entries.append(cpio_entry("init", 0o100755, init.encode()))
    entries.append(cpio_entry("TRAILER!!!", 0))
    with open(path + ".new", "wb") as out:
        out.write(b"".join(entries))
    os.replace(path + ".new", path)


def prepare(cache_dir):
    """Makes the initramfs once per kernel; returns (kernel, initramfs)."""
    if not os.path.exists(BUSYBOX):
        raise GuestError("no static busybox at %s (install busybox-static)" % BUSYBOX)
    if shutil.which("qemu-system-x86_64") is None:
        raise GuestError("no qemu-system-x86_64 (install qemu-system-x86)")
    version = kernel_version()
    os.makedirs(cache_dir, exist_ok=True)
    initramfs = os.path.join(cache_dir, "initramfs-%s.cpio" % version)
    init = INIT.replace("@SHARE@", GUEST_SHARE)
    stamp = initramfs + ".init"
    fresh = os.path.exists(initramfs) and os.path.exists(stamp) and open(stamp).read() == init
    if not fresh:
        write_initramfs(initramfs, module_files(version, BOOT_MODULES), init)
        with open(stamp, "w") as out:
            out.write(init)
    return "/boot/vmlinuz-" + version, initramfs


def refresh_gstreamer_registry(registry):
    """GStreamer's plugin registry, made on the host: the guest would make
    it anew on every boot, which takes many seconds there."""
    env = dict(os.environ, GST_REGISTRY=registry)
    subprocess.run(["gst-inspect-1.0", "coreelements"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Result:
    def __init__(self, status, output, console, seconds):
        self.status = status
        self.output = output
        self.console = console
        self.seconds = seconds


def run(command, cache_dir, timeout=DEFAULT_TIMEOUT, vivid_options=VIVID_OPTIONS, cwd=None,
        env=None):
    """Boots a guest, runs `command` (a shell command line) in it and returns
    a Result. Raises GuestError when the guest did not get to run it."""
    kernel, initramfs = prepare(cache_dir)
    env = dict(env or {})
    env.setdefault("GST_REGISTRY", os.path.join(cache_dir, "gst-registry.bin"))
    refresh_gstreamer_registry(env["GST_REGISTRY"])
    share = tempfile.mkdtemp(prefix="camera-guest-")
    try:
        exports = "".join("export %s=%s\n" % (name, shlex.quote(value))
                          for name, value in env.items())
        with open(os.path.join(share, "command"), "w") as out:
            out.write(exports + command + "\n")
        with open(os.path.join(share, "cwd"), "w") as out:
            out.write(cwd or os.getcwd())
        with open(os.path.join(share, "stage2"), "w") as out:
            out.write(STAGE2.replace("@SHARE@", GUEST_SHARE).replace("@VIVID@", vivid_options))
        argv = ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-cpu", "max",
                "-smp", "2", "-m", str(MEMORY_MB), "-nographic", "-no-reboot", "-nodefaults",
                "-serial", "stdio", "-kernel", kernel, "-initrd", initramfs,
                "-append", "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init",
                "-fsdev", "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap",
                "-device", "virtio-9p-pci,fsdev=root,mount_tag=root",
                "-fsdev", "local,id=share,path=%s,security_model=none,multidevs=remap" % share,
                "-device", "virtio-9p-pci,fsdev=share,mount_tag=share"]
        def read(name):
            try:
                with open(os.path.join(share, name), errors="replace") as f:
                    return f.read()
            except OSError:
                return None

        started = time.monotonic()
        try:
            qemu = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
            console = qemu.stdout.decode(errors="replace") + qemu.stderr.decode(errors="replace")
        except subprocess.TimeoutExpired as expired:
            console = (expired.stdout or b"").decode(errors="replace")
            raise GuestError("the guest did not finish within %d s; the command said:\n%s\n"
                             "its console:\n%s" % (timeout, read("output") or "(nothing)",
                                                    console[-3000:]))
        seconds = time.monotonic() - started

        status = read("status")
        if status is None or not status.strip().lstrip("-").isdigit():
            why = {"udevd\n": "udevd did not start", "vivid\n": "the vivid driver did not load"}
            reason = why.get(status, "the guest ended before the command finished")
            raise GuestError("%s; its console:\n%s\n%s" % (reason, console[-3000:],
                                                           read("udevd.log") or ""))
        return Result(int(status), read("output") or "", console, seconds)
    finally:
        shutil.rmtree(share, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "camera-guest"))
    parser.add_argument("--vivid-options", default=VIVID_OPTIONS)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    try:
        result = run(" ".join(shlex.quote(word) for word in command), args.cache, args.timeout,
                     args.vivid_options)
    except GuestError as error:
        print("guest: %s" % error, file=sys.stderr)
        sys.exit(NO_GUEST)
    sys.stdout.write(result.output)
    print("guest: ran in %.1f s" % result.seconds, file=sys.stderr)
    sys.exit(result.status)


if __name__ == "__main__":
    main()
