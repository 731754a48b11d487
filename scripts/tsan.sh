#!/usr/bin/env bash
# The ThreadSanitizer pass of `make test`: builds the programs whose code runs
# on several threads (kernel threads and clock, the barcode entry's lock, the
# despooler, the port monitors, the simulator's transports) and runs each.
# An entry NAME:FILTER runs only the tests of NAME that match the filter.
# The spool service and its fault tests run the real spool and printer-sim,
# built here too; a race report of any process of a run fails the pass.
set -euo pipefail
build=${1:-build-tsan}
jobs=${2:-$(nproc)}
programs=(
  kernel_test_threads kernel_test_clock
  barcode_test_entry
  spooler_despool spooler_store spool
  spooler_service_faults spooler_service printer-sim
  comm_sessions
  ports_test_concurrent ports_test_usb ports_test_tcp
  net_winsock
  printer_sim_test_transport_faults printer_sim_test_transport_stream printer_sim_test_status_control
  monitor_job_path monitor_simulator_jobs monitor_transports monitor_churn monitor_port_data monitor_log_driver
  monitor_status_gate monitor_status_thread
  ui_services
)
cmake -S . -B "$build" -G Ninja -DKOLV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]%%:*}"
failed=0
passed=0
reports="$(cd "$build" && pwd)/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
for entry in "${programs[@]}"; do
  p=${entry%%:*}
  filter=*
  [ "$entry" != "$p" ] && filter=${entry#*:}
  [ "$p" = spool ] || [ "$p" = printer-sim ] && continue  # tools the tests run
  case $p in
    kernel_*) dir=tests/kernel ;; barcode_*) dir=tests/barcode ;; spooler_*) dir=tests/spooler ;;
    ports_*) dir=tests/ports ;; comm_*) dir=tests/comm ;; monitor_*) dir=tests/monitor ;; net_*) dir=tests/net ;; printer_sim_*) dir=tests/printer_sim ;; ui_*) dir=tests/ui ;;
    *) dir=. ;;
  esac
  # A test that fails on its own timing under the sanitizer's slowness gets
  # two more runs, as the other passes give it; a race report never does.
  ok=0
  for run in 1 2 3; do
    # Every process of the run (the test program and the programs it starts)
    # writes its race reports into a file of its own under $reports.
    if (cd "$build/$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/$p" \
          "../../bin/$p" --gtest_brief=1 "--gtest_filter=$filter" >"../../$p.tsan.log" 2>&1); then
      ok=1
    fi
    if compgen -G "$reports/*" >/dev/null; then
      ok=0
      for report in "$reports"/*; do
        echo "tsan: $p: race report $(basename "$report"):" >>"$build/$p.tsan.log"
        cat "$report" >>"$build/$p.tsan.log"
      done
      rm -f "$reports"/*
      break  # a race report is never run again
    fi
    [ "$ok" -eq 1 ] && break
    [ "$run" -eq 3 ] && break
    # Only the tests that failed run again (all of them after a crash).
    again=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\) (.*/\1/p' "$build/$p.tsan.log" | paste -sd: -)
    echo "tsan: $p failed without a race report, run again: ${again:-$filter}"
    cp "$build/$p.tsan.log" "$build/$p.tsan.$run.log"
    [ -n "$again" ] && filter=$again
  done
  if [ "$ok" -eq 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "tsan: $p failed:"
    tail -n 60 "$build/$p.tsan.log"
  fi
done
echo "tsan: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
