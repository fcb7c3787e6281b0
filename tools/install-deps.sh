#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
set -euo pipefail
# The window program's tests run it on a private X server (xvfb) and type and look through
# Xlib and XTEST (libx11-dev, libxtst-dev), and set and read its clipboard with xclip; Mesa
# gives the window its OpenGL renderer. The processor's single-step cases are read with
# liblzma and nlohmann-json.
# The package test builds the Debian package (dpkg-dev, in build-essential; CPack picks the
# programs for dpkg-shlibdeps with file), renders the manual pages (man-db), validates the
# desktop entry (desktop-file-utils) and compiles the MIME types (shared-mime-info).
# Recordings of the picture and the sound are written with FFmpeg's libraries (libav*).
packages=(build-essential cmake pkg-config zlib1g-dev libcurl4-openssl-dev libsdl2-dev
  libpng-dev libgoogle-perftools-dev cc65 googletest libgtest-dev libbenchmark-dev tmux
  xvfb libx11-dev libxtst-dev libgl1-mesa-dri xclip liblzma-dev nlohmann-json3-dev
  file man-db desktop-file-utils shared-mime-info
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Another apt or dpkg may be running (an update at boot): wait for its lock.
  lock=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${lock[@]}" update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq "${missing[@]}"
fi
