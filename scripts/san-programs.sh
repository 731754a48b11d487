# Sourced by the sanitizer passes (asan-e2e.sh, tsan.sh): their programs run
# JOBS at a time, longest first, each in its working folder with a report
# folder of its own; a program fails when it fails or when any process of its
# run left a sanitizer report. A pass defines run_one ENTRY, which runs one
# program (calling san_reports) and writes 0 (passed) or 1 into
# $build/PROGRAM.$san_tag.rc; san_run_all and san_summary do the rest.
#
# Needs: build (the build tree), san_tag (asan, tsan), reports (the report
# folder: one folder per program under it).

# san_reports PROGRAM LOG: appends every report of PROGRAM's run to LOG;
# fails when there was one.
san_reports() {
  local p=$1 log=$2 report
  compgen -G "$reports/$p/*" >/dev/null || return 0
  for report in "$reports/$p"/*; do
    echo "$san_tag: $p: report $(basename "$report"):" >>"$log"
    cat "$report" >>"$log"
  done
  return 1
}

# san_run_all JOBS ENTRY...: run_one of each entry, JOBS at a time, in the
# order given, each in the background; returns when all have ended.
san_run_all() {
  local jobs=$1 entry
  shift
  rm -rf "$reports" "$build"/*."$san_tag".rc
  mkdir -p "$reports"
  for entry in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    mkdir -p "$reports/${entry%%:*}"
    run_one "$entry" &
  done
  wait
}

# san_summary ENTRY...: names each program that failed with its log's end;
# fails when one did.
san_summary() {
  local failed=0 passed=0 entry p
  for entry in "$@"; do
    p=${entry%%:*}
    if [ "$(cat "$build/$p.$san_tag.rc" 2>/dev/null)" = 0 ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "$san_tag: $p failed:"
      tail -n 60 "$build/$p.$san_tag.log"
    fi
  done
  echo "$san_tag: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
