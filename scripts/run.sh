#!/usr/bin/env bash
# The main job: install the package into a fresh root, run the root's spool
# service, print a sample receipt through it to the printer simulator and say
# where the receipt's picture is. Details go to logs under out/.
set -euo pipefail
build=${1:-build}
root=${2:-out/root}
out=$(dirname "$root")
spool="$build/bin/spool"
sim="$build/bin/printer-sim"
rm -rf "$root" "$out/printer-sim"
mkdir -p "$root" "$out/printer-sim"
root=$(cd "$root" && pwd)
sim_out=$(cd "$out/printer-sim" && pwd)

"$spool" --root "$root" install > "$out/install.log" 2>&1 ||
  { echo "run: install failed (see $out/install.log)" >&2; exit 1; }
echo "Installed the package into $root: $(wc -l < "$out/install.log") printers printing to files in $root/C/output"
# The command test program comes with the installation.
quaver="$root/C/Program Files/Quaver/Quaver.exe"
[ -x "$quaver" ] || { echo "run: the command test program was not installed" >&2; exit 1; }
echo "Command test program: \"$quaver\" --root $root (typed action lines; --help for more)"

# The printer simulator: a network printer on a loopback address of its own.
printf '\x1b@Sample receipt\nCoffee      2.50\nCake        3.20\nTotal       5.70\n\x1bJ\x40\x1dV\x01' \
  > "$sim_out/job.bin"
"$sim" serve --model 4 --transport tcp:127.0.0.77 --out "$sim_out" \
  --control "$sim_out/control.sock" > "$sim_out/serve.txt" 2>&1 &
sim_pid=$!
"$spool" --root "$root" service > "$out/service.log" 2>&1 &
service_pid=$!
trap 'kill "$sim_pid" "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S "$sim_out/control.sock" ] && grep -q running "$out/service.log" && break; sleep 0.1; done
[ -S "$sim_out/control.sock" ] || { echo "run: the printer simulator did not start (see $sim_out/serve.txt)" >&2; exit 1; }

# The job goes through the spool service to a printer on the simulator's raw port.
"$spool" --root "$root" add-printer "Sample receipt printer" \
  --data 'C:\Windows\System32\spool\drivers\x64\3\KOLVM6Z.INI' --port IP_127.0.0.77
job=$("$spool" --root "$root" print "Sample receipt printer" "$sim_out/job.bin" --wait --timeout 30 2> "$out/print.log") ||
  { echo "run: printing failed (see $out/print.log)" >&2; exit 1; }
echo "Printed $sim_out/job.bin as job $job on \"Sample receipt printer\" (the simulator at 127.0.0.77:9100)"
for _ in $(seq 50); do grep -q '\.png$' "$sim_out/serve.txt" && break; sleep 0.1; done
"$sim" ctl "$sim_out/control.sock" stop
kill -TERM "$service_pid"
wait "$sim_pid" "$service_pid" || true
trap - EXIT
receipt=$(grep '\.png$' "$sim_out/serve.txt" | tail -n 1)
[ -n "$receipt" ] || { echo "run: the printer simulator wrote no receipt" >&2; exit 1; }
echo "Receipt picture: $receipt"
