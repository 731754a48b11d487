#!/usr/bin/env bash
# The main job as far as it exists: install the package into a fresh root and
# show what was installed.
set -euo pipefail
build=${1:-build}
root=${2:-out/root}
rm -rf "$root"
mkdir -p "$root"
cmake --install "$build" --prefix "$root" >/dev/null

# Driver data files: compile each into its .XPB cache beside it, as the first
# PDEV or property sheet would.
driver_dir="C/Windows/System32/spool/drivers/x64/3"
if [ -d "$root/$driver_dir" ]; then
  data_files=()
  while IFS= read -r f; do
    rest=${driver_dir#*/}
    data_files+=("${driver_dir%%/*}:\\${rest//\//\\}\\$(basename "$f")")
  done < <(find "$root/$driver_dir" -maxdepth 1 -type f \( -name '*.INI' -o -name '*.ini' \) | sort)
  if [ ${#data_files[@]} -gt 0 ]; then
    [ -x "$build/bin/xpbbuild" ] || { echo "run: $build/bin/xpbbuild is missing" >&2; exit 1; }
    echo "Compiled driver data files:"
    "$build/bin/xpbbuild" "$(cd "$root" && pwd)" "${data_files[@]}"
  fi
fi
echo "Installed into $root:"
(cd "$root" && find . -type f | sort | sed 's|^\./|  |')
