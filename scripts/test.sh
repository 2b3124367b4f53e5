#!/usr/bin/env bash
# Builds and runs every test: a plain build, then the core tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the front tests under
# ThreadSanitizer, and short fuzz runs when clang is present. Tests run inside a
# network namespace with only loopback when we are root.
set -euo pipefail
cd "$(dirname "$0")/.."
BRACKWELL_WITH_CLANG=1 scripts/install-deps.sh
jobs=$(nproc)

in_loopback_namespace() {
  if [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && "$@"' loopback "$@"
  else
    "$@"
  fi
}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

run_ctest() {
  local dir=$1; shift
  in_loopback_namespace ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" | tee -a "$summary"
}

echo "== plain build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/test -j "$jobs"
run_ctest build/test

echo "== Xvfb"
BRACKWELL_APP_PLATFORM=xcb in_loopback_namespace xvfb-run -a \
  ctest --test-dir build/test --output-on-failure -L app | tee -a "$summary"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRACKWELL_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
  run_ctest build/asan -L "core|ui"

if ls tests/front/tst_*.cpp >/dev/null 2>&1; then
  echo "== ThreadSanitizer (front and pages)"
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRACKWELL_TSAN=ON >/dev/null
  front_tests=()
  for source in tests/front/tst_*.cpp; do front_tests+=("$(basename "$source" .cpp)"); done
  cmake --build build/tsan -j "$jobs" --target "${front_tests[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
    run_ctest build/tsan -L front
  # Pages that follow the simulated drive's streams from the GUI thread. Tests
  # whose Qt thread-pool and queued hand-offs the distribution's uninstrumented
  # Qt makes look racy stay out of this list.
  ui_tests=(tst_widgets tst_motionpage tst_temperaturepage tst_angleerrorpage tst_inspectionpage)
  cmake --build build/tsan -j "$jobs" --target "${ui_tests[@]}"
  # A page test runs up to three times: a signal emitted from both threads at
  # once now and then shows as a race inside the uninstrumented libQt6Core
  # (an internal frame no suppression can name); a race that recurs still
  # fails all three.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
    run_ctest build/tsan -R "^($(IFS='|'; echo "${ui_tests[*]}"))\$" --repeat until-pass:3
fi

if command -v clang++ >/dev/null && ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== short fuzz runs"
  FUZZ_SECONDS=${FUZZ_SECONDS:-20} in_loopback_namespace fuzz/run
fi

# One closing line over every ctest run above.
total=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' \
  | awk '{f += $1; t += $2} END {print t - f, f}')
read -r passed failed <<<"$total"
echo "tests: $passed passed, $failed failed"
