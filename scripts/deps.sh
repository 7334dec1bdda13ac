#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Usage: scripts/deps.sh [run|test|test-build|test-run|bench|package|windows|clean-root]
#   test-build: what building the test tree needs (and the Windows build);
#   test-run:   what only running the tests needs; test is both;
#   clean-root: what scripts/clean-root.sh needs outside its root.
set -euo pipefail

build=(cmake g++ make pkg-config freeglut3-dev libglu1-mesa-dev libgl-dev libx11-dev
       libxrandr-dev libxinerama-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
       libgstrtspserver-1.0-dev libpng-dev)
run=(libgl1-mesa-dri gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav)
# The Windows cross build (scripts/build-windows.sh, its tests built from
# GoogleTest's sources), and Wine to run what it makes.
windows=(cmake make dpkg-dev g++-mingw-w64-x86-64 nsis libgtest-dev)
wine=(wine wine64)
# CPack's library dependencies need dpkg-shlibdeps and file; the package's
# checks need the rest.
package=(dpkg-dev file)
package_checks=(lintian desktop-file-utils appstream groff-base)
# The test tree's own libraries and what its configuration must find.
test_build=(libgtest-dev libgmock-dev python3 libxfixes-dev libxtst-dev dbus-daemon
            "${windows[@]}" "${package[@]}")
# The camera driver tests boot this machine's own kernel in QEMU, with the
# kernel's virtual webcam driver, udev and the V4L2 tools.
camera_guest=(qemu-system-x86 busybox-static v4l-utils gstreamer1.0-plugins-base-apps udev kmod)
test_run=("${run[@]}" "${wine[@]}" "${package_checks[@]}" "${camera_guest[@]}"
          xvfb xauth xdotool x11-utils x11-apps apitrace imagemagick gstreamer1.0-tools
          pipewire pipewire-bin wireplumber gstreamer1.0-pipewire
          gdb
          xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils evilwm)
# Wine's Media Foundation reads ASF through GStreamer's asfdemux, and the
# Wine tests make their H.264 clip with x264enc.
test_run+=(gstreamer1.0-plugins-ugly)
# GLib's constructor leaves a table behind on purpose, and the leak
# suppression that allows it names the loader's _dl_init: glibc's detached
# symbols are what let the sanitizer name that frame.
test_run+=(libc6-dbg)
# The camera driver tests meet cameras as desktops with libcamera list them.
test_run+=(gstreamer1.0-libcamera)
# The network camera tests serve RTSP and multipart JPEG from Python.
test_run+=(python3-gi gir1.2-gst-rtsp-server-1.0)
# The served picture's test reads the stream with ffprobe as well.
test_run+=(ffmpeg)
clean_root=(mmdebstrap git python3 xvfb xdotool x11-apps procps)
bench=(libbenchmark-dev xvfb x11-utils xdotool "${wine[@]}" python3-gi gir1.2-gst-rtsp-server-1.0
       gstreamer1.0-plugins-ugly)

case "${1:-run}" in
    run) packages=("${build[@]}" "${run[@]}") ;;
    test) packages=("${build[@]}" "${test_build[@]}" "${test_run[@]}") ;;
    test-build) packages=("${build[@]}" "${test_build[@]}") ;;
    test-run) packages=("${test_run[@]}") ;;
    bench) packages=("${build[@]}" "${test_build[@]}" "${test_run[@]}" "${bench[@]}") ;;
    package) packages=("${build[@]}" "${run[@]}" "${package[@]}") ;;
    windows) packages=("${windows[@]}") ;;
    clean-root) packages=("${clean_root[@]}") ;;
    *) echo "usage: $0 [run|test|test-build|test-run|bench|package|windows|clean-root]" >&2; exit 2 ;;
esac

# A machine that boots no kernel of its own from /boot (a container, a CI
# machine) gets one for the camera guest. It is never booted there, so the
# initramfs, most of the install's time, is not made.
kernel_env=()
case "${1:-run}" in
    test|test-run|bench)
        if ! compgen -G '/boot/vmlinuz-*' > /dev/null; then
            packages+=(linux-image-amd64)
            kernel_env=(INITRD=No)
        fi
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Another install may hold dpkg's lock for a while (a desktop's updater, a
# second build); wait for it instead of failing.
apt=(apt-get -o DPkg::Lock::Timeout=600)
# A caller that installs in several steps names a file in LUMIVIS_APT_UPDATED:
# the first step that updates the package index leaves it, and the later
# steps of that run use the index as it is.
stamp=${LUMIVIS_APT_UPDATED:-}
if [ -z "$stamp" ] || [ ! -e "$stamp" ]; then
    "${sudo[@]}" "${apt[@]}" update
    [ -z "$stamp" ] || touch "$stamp"
fi
# Set through env, as sudo would drop them from its own environment.
"${sudo[@]}" env "${kernel_env[@]}" DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y \
    --no-install-recommends "${missing[@]}"
