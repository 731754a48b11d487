#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# and the npm packages of the tests under build-tools/npm when they are missing.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# zxing-wasm reads QR Code Model 1, which no Debian package decodes; the barcode
# tests run it from this folder with its own .wasm, never fetching at run time.
install_npm_tools() {
  local prefix="$repo/build-tools/npm" want=3.1.8
  local have
  have="$(node -p "require('$prefix/node_modules/zxing-wasm/package.json').version" 2>/dev/null || true)"
  [ "$have" = "$want" ] && return 0
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: npm not found; the zxing-wasm tests will be skipped" >&2
    return 0
  fi
  echo "setup: installing zxing-wasm@$want into $prefix"
  mkdir -p "$prefix"
  npm install --prefix "$prefix" --no-audit --no-fund --save-exact "zxing-wasm@$want" >/dev/null ||
    echo "setup: npm install of zxing-wasm failed; the zxing-wasm tests will be skipped" >&2
}

packages=(
  g++ cmake ninja-build make pkg-config python3
  googletest libgtest-dev libgmock-dev
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra libpng-dev
  libzint-dev libzxing-dev zbar-tools dmtx-utils netpbm
  libcairo2-dev libpixman-1-dev libqrencode-dev
  python3-pil python3-zxing-cpp
  tmux ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  install_npm_tools
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages and not root; install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
install_npm_tools
