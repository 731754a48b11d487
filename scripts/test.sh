#!/usr/bin/env bash
# `make test` after the normal build: the normal build's tests, then the
# ASan+UBSan pass, then the ThreadSanitizer pass. Much of each pass's time is
# its tests waiting on printers, ports and clocks, so the sanitizer trees
# build meanwhile at the lowest priority, one after the other (ASan first):
# a test that wants a core still gets it, and the build takes what is left.
# The builds' output goes to out/asan-tree.log and out/tsan-tree.log; a
# build that fails shows its end and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
make=${MAKE:-make --no-print-directory}
mkdir -p out
rm -f out/asan-tree.rc out/tsan-tree.rc

# The trees, in a process group of their own so that a run that ends early
# (a failed test, ^C) stops them too.
setsid bash -c "
  nice -n 19 $make asan-tree >out/asan-tree.log 2>&1; echo \$? >out/asan-tree.rc
  nice -n 19 $make tsan-tree >out/tsan-tree.log 2>&1; echo \$? >out/tsan-tree.rc
" </dev/null &
trees=$!
trap 'kill -- -$trees 2>/dev/null || true' EXIT

# Waits for a tree's build to end; fails, showing its log's end, if it failed.
tree_built() {
  local name=$1
  if [ ! -f "out/$name.rc" ]; then
    echo "test: waiting for the $name build (out/$name.log)"
    while [ ! -f "out/$name.rc" ]; do
      kill -0 "$trees" 2>/dev/null || [ -f "out/$name.rc" ] || { echo "test: the $name build stopped"; return 1; }
      sleep 1
    done
  fi
  if [ "$(cat "out/$name.rc")" != 0 ]; then
    tail -n 40 "out/$name.log"
    echo "test: the $name build failed (out/$name.log)"
    return 1
  fi
}

$make test-build
tree_built asan-tree
$make asan-run
tree_built tsan-tree
$make tsan-run
