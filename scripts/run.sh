#!/usr/bin/env bash
# The main job: install the package into a fresh root, run the root's spool
# service and print the sample receipt document as an application does:
# through GDI, the graphics driver, the command generator, the spooler and
# the model's language monitor, over TCP to the printer simulator. Says where
# the receipt's picture is and what a barcode reader finds in it. Details go
# to logs under out/.
#
# The simulator's address is SIM_ADDRESS (make run SIM_ADDRESS=127.0.0.x),
# 127.0.0.77 unless given.
set -euo pipefail
build=${1:-build}
root=${2:-out/root}
address=${SIM_ADDRESS:-127.0.0.77}
out=$(dirname "$root")
spool="$build/bin/spool"
sim="$build/bin/printer-sim"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
document="$here/../tools/spool/samples/receipt.doc"
case "$address" in
  127.*) ;;
  *) echo "run: SIM_ADDRESS must be a loopback address (127.x.y.z), not \"$address\"" >&2; exit 1 ;;
esac
# A spool service still running on the root (the README's "spool service &")
# holds it: stopped first, so that the root is never deleted under it.
if [ -f "$root/spooler/service.lock" ] && [ -d "$root/C" ]; then
  holder=$(tr -dc 0-9 < "$root/spooler/service.lock" || true)
  "$spool" --root "$root" service stop > /dev/null 2> "$out/service-stop.log" || {
    echo "run: a spool service holds $root and did not stop (see $out/service-stop.log);" \
      "stop it with: $spool --root $root service stop" >&2
    exit 1
  }
  # It lets the root go before its process has ended.
  for _ in $(seq 100); do
    [ -n "$holder" ] && kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
fi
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
"$sim" serve --model 4 --transport "tcp:$address" --out "$sim_out" \
  --control "$sim_out/control.sock" > "$sim_out/serve.txt" 2> "$sim_out/serve.log" &
sim_pid=$!
"$spool" --root "$root" service > "$out/service.log" 2>&1 &
service_pid=$!
printer="Sample receipt printer"
# When the simulator goes, so does the printer added for it: the root keeps
# no printer whose port leads nowhere. Its jobs go first.
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  for job in $("$spool" --root "$root" jobs "$printer" 2> /dev/null | cut -f1); do
    "$spool" --root "$root" cancel "$printer" "$job" > /dev/null 2>&1 || true
  done
  "$spool" --root "$root" delete-printer "$printer" > /dev/null 2>&1 || true
  kill "$service_pid" 2>/dev/null || true
}
trap cleanup EXIT
# Either one failing to start (an address in use ...) ends the wait at once.
for _ in $(seq 100); do
  [ -S "$sim_out/control.sock" ] && grep -q running "$out/service.log" && break
  kill -0 "$sim_pid" 2>/dev/null && kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
[ -S "$sim_out/control.sock" ] ||
  { echo "run: the printer simulator did not start: $(tail -n 1 "$sim_out/serve.log")" >&2; exit 1; }
grep -q running "$out/service.log" ||
  { echo "run: the spool service did not start: $(tail -n 1 "$out/service.log")" >&2; exit 1; }

# The document goes through the spool service to a printer on the simulator's raw port.
"$spool" --root "$root" add-printer "$printer" \
  --data 'C:\Windows\System32\spool\drivers\x64\3\KOLVM6Z.INI' --port "IP_$address" > "$out/add-printer.log" 2>&1 ||
  { echo "run: add-printer failed (see $out/add-printer.log)" >&2; exit 1; }
timeout 120 "$spool" --root "$root" print-document "$printer" "$document" > "$out/print.log" 2>&1 ||
  { echo "run: printing failed (see $out/print.log)" >&2; exit 1; }
echo "Printed $(basename "$document") through KOLVM6ZGI, KOLVM6ZCMND and KOLVM6ZLMN on \"$printer\" (the simulator at $address:9100)"
for _ in $(seq 100); do grep -q '\.png$' "$sim_out/serve.txt" && break; sleep 0.1; done
"$sim" ctl "$sim_out/control.sock" stop > /dev/null 2>&1 || true
wait "$sim_pid" || true
"$spool" --root "$root" delete-printer "$printer" > "$out/delete-printer.log" 2>&1 ||
  echo "run: the printer \"$printer\" could not be removed (see $out/delete-printer.log)" >&2
kill -TERM "$service_pid" 2>/dev/null || true
wait "$service_pid" || true
trap - EXIT
receipt=$(grep '\.png$' "$sim_out/serve.txt" | tail -n 1 || true)
[ -n "$receipt" ] || { echo "run: the printer simulator wrote no receipt (see $sim_out/serve.log)" >&2; exit 1; }
if [ -s "$sim_out/serve.log" ] && grep -q "^offset" "$sim_out/serve.log"; then
  echo "run: the printer simulator reported errors (see $sim_out/serve.log)" >&2
fi
echo "Codes read in the receipt (zxing-cpp):"
/usr/bin/python3 "$here/read_codes.py" "$receipt" | sed 's/^/  /'
# Last, so that it is what a newcomer sees at the end.
echo "Receipt picture: $receipt"
