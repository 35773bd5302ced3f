#!/usr/bin/env bash
# Unpacks Debian's arm64 Node.js (18, which loads Node-API 8 add-ons) and the
# libraries it needs into a folder, so that the linux-arm64 prebuilt add-ons
# can be loaded and run on an x64 machine under qemu-user:
#
#   bash scripts/arm64-node.sh build/arm64-root
#   qemu-aarch64 -L build/arm64-root build/arm64-root/usr/bin/node -e '...'
#
# apt runs with a private state folder and architecture, so the machine's own
# package setup stays as it is; nothing is installed, only unpacked.
set -euo pipefail
dest="${1:?usage: arm64-node.sh <folder>}"
state="$(mktemp -d)"
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
touch "$state/status"
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
apt_opts=(
  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
  -o Dir::Cache="$state/cache" -o Dir::Etc::SourceList="$sources"
  -o Dir::Etc::SourceParts=/nonexistent -o Debug::NoLocking=1 -o APT::Sandbox::User=root
)
apt-get "${apt_opts[@]}" -qq update
apt-get "${apt_opts[@]}" -qq install -y --download-only --no-install-recommends nodejs >/dev/null
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$state"/cache/archives/*.deb; do dpkg-deb -x "$deb" "$dest"; done
echo "arm64 Node.js $(qemu-aarch64 -L "$dest" "$dest/usr/bin/node" --version) in $dest"
