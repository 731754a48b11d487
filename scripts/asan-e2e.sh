#!/usr/bin/env bash
# The end-to-end pass of the ASan+UBSan build in `make test`: the programs
# that run the package's own programs (the spool command line and service,
# printer-sim, cmndjob, print-document through the drivers and the language
# monitor), each built with the sanitizers. Every process of a run writes its reports into a file of its
# own under $build/asan-reports; any report fails the pass.
set -euo pipefail
build=${1:-build-asan}
jobs=${2:-$(nproc)}
programs=(
  spooler_service:tests/spooler
  spooler_service_faults:tests/spooler
  command_test_cmndjob:tests/command
  spooler_print_document:tests/spooler
  tools_installed_root:tests/tools
)
cmake --build "$build" -j "$jobs" --target "${programs[@]%%:*}"
reports="$(cd "$build" && pwd)/asan-reports"
rm -rf "$reports"
mkdir -p "$reports"
failed=0
passed=0
for entry in "${programs[@]}"; do
  p=${entry%%:*}
  dir=${entry#*:}
  ok=0
  if (cd "$build/$dir" && ASAN_OPTIONS="detect_leaks=1:log_path=$reports/$p" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/$p" \
        "../../bin/$p" --gtest_brief=1 >"../../$p.asan.log" 2>&1); then
    ok=1
  fi
  if compgen -G "$reports/*" >/dev/null; then
    ok=0
    for report in "$reports"/*; do
      echo "asan: $p: report $(basename "$report"):" >>"$build/$p.asan.log"
      cat "$report" >>"$build/$p.asan.log"
    done
    rm -f "$reports"/*
  fi
  if [ "$ok" -eq 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "asan: $p failed:"
    tail -n 60 "$build/$p.asan.log"
  fi
done
echo "asan e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
