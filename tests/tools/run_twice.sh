#!/usr/bin/env bash
# `make run`'s script twice in a row on one root, the second time while the
# README's `spool service &` still runs on it and with another simulator
# address: both print the receipt, and no printer of theirs is left behind.
# Usage: run_twice.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
dir=$(mktemp -d /tmp/kolv-run-twice-XXXXXX)
trap 'kill $service 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
service=
fail() { echo "FAIL: $*"; exit 1; }
bash "$src/scripts/run.sh" "$build" "$dir/out/root" > "$dir/first.log" 2>&1 || fail "first run: $(cat "$dir/first.log")"
grep -q "RCPT-20261216-0042" "$dir/first.log" || fail "first run read no code: $(cat "$dir/first.log")"
"$build/bin/spool" --root "$dir/out/root" service > "$dir/service.log" 2>&1 &
service=$!
for _ in $(seq 100); do grep -q running "$dir/service.log" && break; sleep 0.1; done
grep -q running "$dir/service.log" || fail "the service did not start: $(cat "$dir/service.log")"
SIM_ADDRESS=127.0.0.91 bash "$src/scripts/run.sh" "$build" "$dir/out/root" > "$dir/second.log" 2>&1 ||
  fail "second run: $(cat "$dir/second.log")"
grep -q "the simulator at 127.0.0.91:9100" "$dir/second.log" || fail "second run: $(cat "$dir/second.log")"
grep -q "RCPT-20261216-0042" "$dir/second.log" || fail "second run read no code: $(cat "$dir/second.log")"
kill -0 $service 2>/dev/null && fail "the service of the first root still runs"
service=
"$build/bin/spool" --root "$dir/out/root" printers | grep -q "^Sample receipt printer" &&
  fail "the run's printer was left: $("$build/bin/spool" --root "$dir/out/root" printers)"
SIM_ADDRESS=10.0.0.1 bash "$src/scripts/run.sh" "$build" "$dir/out/root" > "$dir/third.log" 2>&1 && fail "a non-loopback address was taken"
grep -q "SIM_ADDRESS must be a loopback address" "$dir/third.log" || fail "third run: $(cat "$dir/third.log")"
echo "make run ran twice"
