#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Usage: scripts/deps.sh [run|test|bench|package|windows]
set -euo pipefail

# The camera driver tests boot this machine's own kernel in QEMU, with the
# kernel's virtual webcam driver, udev and the V4L2 tools.
camera_guest=(qemu-system-x86 busybox-static v4l-utils gstreamer1.0-plugins-base-apps udev kmod)
build=(cmake g++ make pkg-config freeglut3-dev libglu1-mesa-dev libgl-dev libx11-dev
       libxrandr-dev libxinerama-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
       libpng-dev)
run=(libgl1-mesa-dri gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav)
test=(libgtest-dev libgmock-dev xvfb xauth xdotool x11-utils x11-apps apitrace imagemagick
      g++-mingw-w64-x86-64 python3 libxfixes-dev libxtst-dev gstreamer1.0-tools
      pipewire pipewire-bin wireplumber gstreamer1.0-pipewire dbus-daemon
      xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils evilwm "${camera_guest[@]}")
bench=(libbenchmark-dev xvfb x11-utils xdotool)
# CPack's library dependencies need dpkg-shlibdeps and file; the package's
# checks need the rest.
package=(dpkg-dev file)
package_checks=(lintian desktop-file-utils appstream groff-base)
# The Windows cross build (scripts/build-windows.sh, its tests built from
# GoogleTest's sources) and Wine to run it.
windows=(cmake make dpkg-dev g++-mingw-w64-x86-64 wine wine64 nsis libgtest-dev)

packages=("${build[@]}" "${run[@]}")
case "${1:-run}" in
    run) ;;
    test) packages+=("${test[@]}" "${package[@]}" "${package_checks[@]}") ;;
    bench) packages+=("${test[@]}" "${bench[@]}") ;;
    package) packages+=("${package[@]}") ;;
    windows) packages=("${windows[@]}") ;;
    *) echo "usage: $0 [run|test|bench|package|windows]" >&2; exit 2 ;;
esac

# A machine that boots no kernel of its own from /boot (a container, a CI
# machine) gets one for the camera guest. It is never booted there, so the
# initramfs, most of the install's time, is not made.
kernel_env=()
if [ "${1:-run}" = test ] && ! compgen -G '/boot/vmlinuz-*' > /dev/null; then
    packages+=(linux-image-amd64)
    kernel_env=(INITRD=No)
fi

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
"${sudo[@]}" "${apt[@]}" update
# Set through env, as sudo would drop them from its own environment.
"${sudo[@]}" env "${kernel_env[@]}" DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y \
    --no-install-recommends "${missing[@]}"
