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

# The printer simulator: a network printer on a loopback address of its own
# takes a sample receipt (text, a feed, a cut), printed through the spooler to
# its raw port 9100, and writes the picture of it.
sim="$build/bin/printer-sim"
if [ -x "$sim" ]; then
  sim_out="$(dirname "$root")/printer-sim"
  rm -rf "$sim_out"
  mkdir -p "$sim_out"
  printf '\x1b@Sample receipt\nCoffee      2.50\nCake        3.20\nTotal       5.70\n\x1bJ\x40\x1dV\x01' \
    > "$sim_out/job.bin"
  "$sim" serve --model 4 --transport tcp:127.0.0.77 --out "$sim_out" \
    --control "$sim_out/control.sock" > "$sim_out/serve.txt" &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -S "$sim_out/control.sock" ] && break; sleep 0.1; done
  [ -S "$sim_out/control.sock" ] || { echo "run: the printer simulator did not start" >&2; exit 1; }
  # The job goes through the spooler to a printer on the simulator's raw port.
  "$build/bin/spool" --root "$root" add-printer "Sample receipt printer" \
    --data 'C:\Windows\System32\spool\drivers\x64\3\KOLVM6Z.INI' --port IP_127.0.0.77
  "$build/bin/spool" --root "$root" print "Sample receipt printer" "$sim_out/job.bin"
  for _ in $(seq 50); do grep -q '\.png$' "$sim_out/serve.txt" && break; sleep 0.1; done
  "$sim" ctl "$sim_out/control.sock" stop
  wait "$sim_pid"
  trap - EXIT
  receipt=$(grep '\.png$' "$sim_out/serve.txt" | tail -n 1)
  [ -n "$receipt" ] || { echo "run: the printer simulator wrote no receipt" >&2; exit 1; }
  echo "Receipt printed by the printer simulator: $receipt"
fi
