#!/usr/bin/env bash
# Runs every benchmark program of the build and prints their figures one
# after the other, each under its heading: our figure beside its peer's, the
# ratio, the target and whether it is met. Benchmarks that are not built are
# named and skipped. Benchmarks print; none fails on a figure.
#
#   bench/run-all.sh <build folder>
set -uo pipefail

build=${1:?usage: run-all.sh <build folder>}
bench=$build/bench
status=0

run() {
  local title=$1 program=$2
  shift 2
  printf '\n== %s ==\n' "$title"
  if [ ! -x "$bench/$program" ]; then
    echo "(not built: $bench/$program)"
    return
  fi
  "$bench/$program" "$@" || { echo "($program failed with code $?)"; status=1; }
}

printf 'Korvel web installer benchmarks, %s, %s cores, %s\n' \
  "$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)" "$(nproc)" "$(curl --version | head -n 1)"
run "Downloads: the engine against curl --parallel, over loopback HTTPS and a 50 ms round trip" download_bench
run "Start page: ready with 20 products against 1, at a 50 ms round trip" start_page_bench
run "Statistics: outage, backlog, slow server, processor time per POST" statistics_bench
run "Logic thread while the installer waits" logic_idle_bench
run "The installer program: start-up, idle threads, bundle installs against curl + sha256sum + tar" installer_bench
exit $status
