#!/usr/bin/env bash
# Runs the README's commands as a new user would on a fresh Debian 12 machine:
# in a clean Debian 12 root (mmdebstrap --variant=minbase) holding a clone of
# this repository's HEAD, so that an install step missing from our scripts
# fails here instead of passing on a machine that happens to have the package.
#
#   scripts/clean-root.sh [--steps run,test] [--test-runs N] [--keep] [--log-dir DIR]
#   scripts/clean-root.sh --reuse DIR [--steps ...]   (a root kept by --keep)
#
# Steps:
#   run   scripts/run.sh on an X server of this script's, until the
#         visualiser shows a moving picture from the agent; then Escape.
#   test  scripts/test.sh, N times in a row (default 1).
# Each step runs in a mount and PID namespace of its own: its mounts are seen
# by nothing else, and whatever it leaves running ends with it. The root is
# deleted at the end (also on failure or interruption) unless --keep or
# --reuse is given (--reuse brings the kept root's clone up to this HEAD and
# goes on from there: quicker to look into a failure, no longer clean),
# and only once nothing is mounted below it.
# Downloaded packages are kept in $LUMIVIS_APT_CACHE (default
# /var/cache/lumivis-clean-root) between runs: that saves the downloads, not
# the installs, so a missing install step still fails.
set -euo pipefail

# Inside a step's namespaces: mount what a machine has, then run the step
# chrooted, as root with a login's plain environment.
if [ "${1:-}" = --inside ]; then
    root=$2 cache=$3 command=$4
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    # /dev without what is mounted below it: the machine's /dev/shm must not
    # be shared, so the root gets shared memory of its own.
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
    mkdir -p "$cache/partial"
    mount --bind "$cache" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${DISPLAY:+DISPLAY=$DISPLAY} ${CI:+CI=$CI} /bin/bash -c "cd /root/lumivis && $command"
fi

cd "$(dirname "$0")/.."
repo=$PWD
self=$repo/scripts/clean-root.sh

usage() { sed -n '2,20p' "$0" | cut -c3-; }

steps=run,test
test_runs=1
keep=false
reuse=
log_dir=
while [ $# -gt 0 ]; do
    case "$1" in
        --steps) steps=$2; shift 2 ;;
        --test-runs) test_runs=$2; shift 2 ;;
        --keep) keep=true; shift ;;
        --reuse) reuse=$2; keep=true; shift 2 ;;
        --log-dir) log_dir=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "clean-root: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

IFS=, read -r -a step_list <<< "$steps"
for step in "${step_list[@]}"; do
    case "$step" in run|test) ;; *) echo "clean-root: unknown step '$step'" >&2; exit 2 ;; esac
done
[ "$(id -u)" -eq 0 ] || { echo "clean-root: needs root (mounts and chroot)" >&2; exit 2; }
scripts/deps.sh clean-root

cache=${LUMIVIS_APT_CACHE:-/var/cache/lumivis-clean-root}
mkdir -p "$cache"
if [ -n "$reuse" ]; then
    work=$(realpath "$reuse")
    [ -d "$work/root/root/lumivis" ] || { echo "clean-root: no kept root in $reuse" >&2; exit 2; }
else
    work=$(mktemp -d "${TMPDIR:-/var/tmp}/lumivis-clean-root.XXXXXX")
fi
root=$work/root
[ -n "$log_dir" ] || log_dir=$work/logs
mkdir -p "$log_dir"
step_pid=
xvfb_pid=

mounted_below() { awk -v r="$work/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo; }

processes_in_root() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
    done
    return 0
}

wait_for_no_process_in_root() {
    local i
    for i in $(seq 1 300); do
        [ -z "$(processes_in_root)" ] && return 0
        sleep 0.1
    done
    echo "clean-root: processes still running in the root: $(processes_in_root | xargs)" >&2
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    # Ending a step's first process ends its PID namespace, and so every
    # process the step left behind.
    # Killing unshare kills the step's first process, and with it every
    # process of the step's PID namespace.
    if [ -n "$step_pid" ]; then
        pkill -KILL -P "$step_pid" 2>/dev/null || true
        kill -KILL "$step_pid" 2>/dev/null || true
        wait "$step_pid" 2>/dev/null || true
    fi
    wait_for_no_process_in_root
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
    # The steps mount only in namespaces of their own; anything seen here
    # would be a fault, and the root is then left in place, not deleted
    # through a mount into the machine.
    local left
    left=$(mounted_below)
    if [ -n "$left" ]; then
        echo "$left" | sort -r | while read -r m; do umount -l "$m" 2>/dev/null || true; done
        left=$(mounted_below)
    fi
    if [ -n "$left" ]; then
        echo "clean-root: still mounted below $work, not deleted:" >&2
        echo "$left" >&2
        status=1
    elif $keep; then
        echo "clean-root: root kept: $self --reuse $work"
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

started=$SECONDS
timing() { printf 'clean-root: %-28s %4d s\n' "$1" "$2"; }

if [ -n "$reuse" ]; then
    echo "clean-root: going on in the kept root $root"
    git -C "$root/root/lumivis" fetch --quiet "$repo" HEAD
else
    echo "clean-root: making a Debian 12 root in $root"
    t=$SECONDS
    mmdebstrap --quiet --variant=minbase bookworm "$root"
    timing "root made" $((SECONDS - t))
    git clone --quiet --no-hardlinks "$repo" "$root/root/lumivis"
fi
git -C "$root/root/lumivis" checkout --quiet --detach "$(git rev-parse HEAD)"

# Starts COMMAND in the root, in namespaces of its own, with a deadline; its
# output goes to the terminal and to LOG. step_pid is the step's process.
start_in_root() {
    local seconds=$1 log=$2 command=$3
    timeout --kill-after=30 "$seconds" \
        unshare --mount --pid --fork --kill-child=KILL --propagation private \
        "$self" --inside "$root" "$cache" "$command" > >(tee "$log") 2>&1 &
    step_pid=$!
}

# Waits for the step; its status, and no step left.
wait_step() {
    local status=0
    wait "$step_pid" || status=$?
    step_pid=
    return "$status"
}

run_step() {
    # The desktop's X server is this script's, outside the root: the run
    # command must bring everything it needs itself.
    local display=
    for n in $(seq 90 99); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
    done
    [ -n "$display" ] || { echo "clean-root: no free X display in :90-:99" >&2; return 1; }
    Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp > "$log_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local t=$SECONDS
    DISPLAY=$display start_in_root 1200 "$log_dir/run.log" "scripts/run.sh tunnel"
    # The install and build come first; then the picture must move.
    if ! python3 scripts/clean_root_screen.py --display "$display" --root "$root" \
            --pid "$step_pid" --timeout 900; then
        echo "clean-root: the run command showed no moving picture from the agent" >&2
        return 1
    fi
    timing "run: moving picture after" $((SECONDS - t))
    DISPLAY=$display xdotool key Escape
    local status=0
    # The visualiser ends at Escape; the step then ends with it.
    wait_step || status=$?
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    if [ "$status" -ne 0 ]; then
        echo "clean-root: the run command ended with status $status after Escape" >&2
        return 1
    fi
    timing "run command" $((SECONDS - t))
}

test_step() {
    local i t status
    for i in $(seq 1 "$test_runs"); do
        t=$SECONDS
        status=0
        start_in_root 2400 "$log_dir/test-$i.log" "scripts/test.sh"
        wait_step || status=$?
        timing "test command, run $i" $((SECONDS - t))
        if [ "$status" -ne 0 ]; then
            echo "clean-root: the test command failed (status $status) in run $i" >&2
            return 1
        fi
    done
}

for step in "${step_list[@]}"; do
    "${step}_step"
done
timing "in all" $((SECONDS - started))
