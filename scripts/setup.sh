#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and packaging
# Vantaglide needs. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang-16 libclang-rt-16-dev cmake ninja-build pkg-config git file ccache
  # libraries the program links
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev libdbus-1-dev
  libx11-dev libxi-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev brotli
  libarchive-dev nlohmann-json3-dev libfmt-dev libidn2-dev
  # build-time asset tools
  librsvg2-bin
  # tests
  libgtest-dev libgmock-dev googletest xvfb xauth xdotool x11-utils webkit2gtk-driver
  x11-apps imagemagick openbox xcompmgr weston
  # the web engine's sandbox, which the program turns on where it works
  bubblewrap xdg-dbus-proxy
  dbus python3-gi gir1.2-glib-2.0 minisign tinyproxy nginx-light openssl python3 nodejs procps psmisc curl
  python3-xxhash
  # a network namespace of its own for each whole-program test
  iproute2 util-linux
  # the desktop's proxy settings as the update client reads them: GIO's
  # GNOME proxy resolver module and the settings' schema
  glib-networking gsettings-desktop-schemas
  # packaging
  dpkg-dev rpm lintian desktop-file-utils appstream fakeroot
  # what the AppImage bundles of the host's media plug-ins (the web engine's
  # package depends on these two sets) and GStreamer's tools, with which its
  # tests make the sounds and videos they play
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  # the AppImage: its runtime's static libraries, the image tools, the
  # Debian 13 root its tests run it in, and strace for the order in which
  # the program opens its files (bench/startup/appimage_first_use.py)
  squashfs-tools libsquashfuse-dev libfuse3-dev fuse3 liblz4-dev liblzo2-dev liblzma-dev
  libzstd-dev zstd debootstrap patchelf strace
  # the delta's quick digest: compiled into the program from its header, and
  # the release tool's xxhsum
  libxxhash-dev xxhash
)

missing=()
for p in "${packages[@]}"; do
  case "$p" in *-) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
