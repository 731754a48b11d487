#!/usr/bin/env bash
# The main job as far as it exists: install the package into a fresh root and
# show what was installed.
set -euo pipefail
build=${1:-build}
root=${2:-out/root}
rm -rf "$root"
mkdir -p "$root"
cmake --install "$build" --prefix "$root" >/dev/null
echo "Installed into $root:"
(cd "$root" && find . -type f | sort | sed 's|^\./|  |')
