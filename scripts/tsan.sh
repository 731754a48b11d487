#!/usr/bin/env bash
# The ThreadSanitizer pass of `make test`: builds the programs whose code runs
# on several threads (kernel threads and clock, the barcode entry's lock, the
# despooler, the port monitors, the simulator's transports) and runs each.
# An entry NAME:FILTER runs only the tests of NAME that match the filter.
# The spool service and its fault tests run the real spool and printer-sim,
# built here too; a race report of any process of a run fails the pass.
# The programs mostly wait on printers, ports and clocks, so JOBS of them run
# at once, the longest first (each test process takes loopback addresses of
# its own).
set -euo pipefail
build=${1:-build-tsan}
jobs=${2:-$(nproc)}
# build: only build the programs; run: only run them; all (the default): both.
mode=${3:-all}
programs=(
  monitor_simulator_jobs spooler_service_faults spooler_service
  kernel_test_threads kernel_test_clock
  barcode_test_entry
  spooler_despool spooler_store spooler_watch spool
  printer-sim
  comm_sessions
  ports_test_concurrent ports_test_usb ports_test_tcp
  net_winsock
  printer_sim_test_transport_faults printer_sim_test_transport_stream printer_sim_test_status_control
  monitor_job_path monitor_transports monitor_churn monitor_port_data monitor_log_driver
  monitor_status_gate monitor_status_thread
  ui_services
)
if [ "$mode" != run ]; then
  cmake -S . -B "$build" -G Ninja -DKOLV_TSAN=ON -DKOLV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1" >/dev/null
  cmake --build "$build" -j "$jobs" --target "${programs[@]%%:*}"
fi
[ "$mode" = build ] && exit 0
reports="$(cd "$build" && pwd)/tsan-reports"
san_tag=tsan
source "$(dirname "$0")/san-programs.sh"

# One program; its result (0 passed) in $build/PROGRAM.tsan.rc.
run_one() {
  local start=$SECONDS
  local entry=$1 p=${1%%:*} filter=* dir
  [ "$entry" != "$p" ] && filter=${entry#*:}
  case $p in
    kernel_*) dir=tests/kernel ;; barcode_*) dir=tests/barcode ;; spooler_*) dir=tests/spooler ;;
    ports_*) dir=tests/ports ;; comm_*) dir=tests/comm ;; monitor_*) dir=tests/monitor ;; net_*) dir=tests/net ;; printer_sim_*) dir=tests/printer_sim ;; ui_*) dir=tests/ui ;;
    *) dir=. ;;
  esac
  # Every process of the run (the test program and the programs it starts)
  # writes its race reports into a file of its own under $reports/$p. Each
  # program runs once: a failure, with or without a report, fails the pass.
  local ok=0
  if (cd "$build/$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/$p/$p" \
        "../../bin/$p" --gtest_brief=1 "--gtest_filter=$filter" >"../../$p.tsan.log" 2>&1); then
    ok=1
  fi
  san_reports "$p" "$build/$p.tsan.log" || ok=0
  echo $((1 - ok)) >"$build/$p.tsan.rc"
  echo "tsan: $p $([ "$ok" -eq 1 ] && echo passed || echo failed) in $((SECONDS - start)) s"
}

tested=()
for entry in "${programs[@]}"; do
  p=${entry%%:*}
  [ "$p" = spool ] || [ "$p" = printer-sim ] && continue  # tools the tests run
  tested+=("$entry")
done
san_run_all "$jobs" "${tested[@]}"
san_summary "${tested[@]}"
