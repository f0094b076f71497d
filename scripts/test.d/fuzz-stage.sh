# The fuzz stages' shared part, sourced by scripts/test.d/fuzz-* (this file
# is not executable, so scripts/test does not run it as a stage of its own).
#
# fuzz_stage NAME [libFuzzer options…] builds fuzz/NAME.cpp as fuzz_NAME
# under AddressSanitizer + UndefinedBehaviorSanitizer (warnings in our own
# code are errors) and runs it for 60
# seconds from its seed corpus fuzz/corpus/NAME/ and the corpus kept in the
# build folder (it grows from run to run). Quiet when nothing is found: one
# line, "fuzz NAME: 60 s, 512345 runs, no finding". On a crash, a leak, a
# sanitizer report or a failed build it prints the whole output and fails;
# the input that caused it is left in build-fuzz/artifacts/NAME/. The build
# folder can be moved with VOSSMARK_FUZZ_BUILD_DIR.

fuzz_stage() {
  local name=$1
  shift
  local root build log
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build="${VOSSMARK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
  log=$(mktemp)
  trap 'rm -f "$log"' RETURN

  # Configured every time, so that a build folder made before an option
  # changed gets it too (the compiler is chosen only by the first run).
  if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOSSMARK_FUZZ=ON -DVOSSMARK_TUI=OFF -DVOSSMARK_TESTS=OFF -DVOSSMARK_BENCH=OFF -DVOSSMARK_WERROR=ON >"$log" 2>&1; then
    cat "$log"
    echo "fuzz $name: the fuzz build could not be configured"
    return 1
  fi
  if ! cmake --build "$build" -j"$(nproc)" --target "fuzz_$name" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz $name: build failed"
    return 1
  fi

  local corpus="$build/corpus/$name"
  local artifacts="$build/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"

  local seconds=60 started=$SECONDS status=0
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$@" \
      "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local elapsed=$((SECONDS - started))

  if ((status != 0)); then
    cat "$log"
    echo "fuzz $name: FINDING after $elapsed s (exit status $status); the input is in $artifacts"
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz $name: $elapsed s, ${runs:-?} runs, no finding"
}
