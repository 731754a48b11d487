#!/usr/bin/env bash
# The end-to-end pass of the ASan+UBSan build in `make test`: the programs
# that run the package's own programs (the spool command line and service,
# printer-sim, cmndjob, print-document through the drivers and the language
# monitor), each built with the sanitizers. Every process of a run writes its
# reports into a file of its own under $build/asan-reports/PROGRAM; any report
# fails the pass. The programs mostly wait on printers and ports, so JOBS of
# them run at once, the longest first (each test process takes loopback
# addresses of its own).
set -euo pipefail
build=${1:-build-asan}
jobs=${2:-$(nproc)}
# build: only build the programs; run: only run them; all (the default): both.
mode=${3:-all}
programs=(
  spooler_service:tests/spooler
  tools_installed_root:tests/tools
  spooler_service_faults:tests/spooler
  command_test_cmndjob:tests/command
  spooler_print_document:tests/spooler
)
if [ "$mode" != run ]; then
  cmake --build "$build" -j "$jobs" --target "${programs[@]%%:*}"
fi
[ "$mode" = build ] && exit 0
reports="$(cd "$build" && pwd)/asan-reports"
san_tag=asan
source "$(dirname "$0")/san-programs.sh"

# One program; its result (0 passed) in $build/PROGRAM.asan.rc.
run_one() {
  local start=$SECONDS
  local p=${1%%:*} dir=${1#*:} ok=0
  if (cd "$build/$dir" && ASAN_OPTIONS="detect_leaks=1:log_path=$reports/$p/$p" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/$p/$p" \
        "../../bin/$p" --gtest_brief=1 >"../../$p.asan.log" 2>&1); then
    ok=1
  fi
  san_reports "$p" "$build/$p.asan.log" || ok=0
  echo $((1 - ok)) >"$build/$p.asan.rc"
  echo "asan: $p $([ "$ok" -eq 1 ] && echo passed || echo failed) in $((SECONDS - start)) s"
}

san_run_all "$jobs" "${programs[@]}"
san_summary "${programs[@]}"
