#!/usr/bin/env bash
# Runs every fuzz target of the `fuzz` preset for FUZZ_SECONDS (default 60) each, FUZZ_PARALLEL
# (default 1) at a time. Each target starts from its committed seeds (fuzz/corpus/<target>) and
# keeps what it finds in build/fuzz/corpus/<target>, so a later run goes on from there; an input
# that makes a target fail is written to build/fuzz/artifacts/<target>/ and the run fails.
# Usage: scripts/fuzz.sh [target...]   (default: every target)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$here/build/fuzz/fuzz"
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-1}
# libFuzzer looks for leaks after each input that grew the heap; the check of the whole heap at
# exit adds nothing to that and takes minutes after a long run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-leak_check_at_exit=0}

if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(cd "$here/fuzz/corpus" && ls)
fi

# The targets that parse JSON may try inputs of up to 512 KiB, so that nesting far past the
# parsers' limit is within reach (100,000 nested brackets, which once ended the program, take
# 200 KB); libFuzzer's own limit would follow the largest seed, a few KiB.
json_targets=" accounts amp_thread answers bridge claude_code_line claude_hook_edit cline_task codex_limits
  codex_line copilot_chat copilot_cli_line gemini_chat gemini_line opencode_message price_list qwen_line settings
  statusline thread_index title_lines transcript update_manifest "

run_one() {
  local target=$1 work="$here/build/fuzz/corpus/$1" artifacts="$here/build/fuzz/artifacts/$1"
  local max_len=()
  [[ $json_targets =~ [[:space:]]$target[[:space:]] ]] && max_len=(-max_len=524288)
  mkdir -p "$work" "$artifacts"
  if "$bin/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${max_len[@]}" "$work" "$here/fuzz/corpus/$target" >"$artifacts/log.txt" 2>&1; then
    echo "fuzz: $target: $(grep -aEo 'stat::number_of_executed_units: *[0-9]+' "$artifacts/log.txt" | grep -Eo '[0-9]+$') executions, no fault"
  else
    echo "fuzz: $target FAILED; see $artifacts/log.txt" >&2
    return 1
  fi
}
export -f run_one
export here bin seconds json_targets

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$1"' _ {}
