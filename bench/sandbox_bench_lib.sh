# Shared by the benchmark scripts that drive the CLI against the sandbox;
# sourced after `set -euo pipefail`. bench_init BUILD_DIR NAME sets $repo,
# $build, $sandbox, $cli and $work (removed at exit unless KEEP_WORK=1),
# checks the tools, and stops a sandbox started with run_sandbox at exit.

bench_init() {
    repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    build="${1:-$repo/build/release}"
    sandbox="$build/bin/vistaline-sandbox"
    cli="$build/bin/vistaline-cli"
    for exe in "$sandbox" "$cli"; do
        if [[ ! -x "$exe" ]]; then
            echo "Missing $exe: cmake --preset release -B $build && cmake --build $build --target vistaline-sandbox vistaline-cli" >&2
            exit 2
        fi
    done
    [[ -x /usr/bin/time ]] || { echo "Needs /usr/bin/time (GNU time)" >&2; exit 2; }
    work="$(mktemp -d "${TMPDIR:-/tmp}/vistaline-$2.XXXXXX")"
    sandbox_pid=""
    trap bench_cleanup EXIT
}

bench_cleanup() {
    stop_sandbox
    if [[ "${KEEP_WORK:-0}" != 1 ]]; then rm -rf "$work"; else echo "Work kept in $work" >&2; fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "h:mm:ss" or "m:ss.ss" as printed by GNU time → seconds
to_seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'; }

# run_sandbox NAME ARGS...: starts the sandbox with ARGS on a free port and
# waits until it listens (pre-generating photos, the first time only, comes
# before that); its output is in $work/sandbox-NAME.out.
run_sandbox() {
    local name="$1" out="$work/sandbox-$1.out"
    shift
    "$sandbox" --port 0 "$@" >"$out" 2>"$work/sandbox-$name.err" &
    sandbox_pid=$!
    while ! grep -q "listening on" "$out" 2>/dev/null; do
        kill -0 "$sandbox_pid" 2>/dev/null || { cat "$work/sandbox-$name.err" >&2; exit 1; }
        sleep 0.5
    done
}

stop_sandbox() {
    if [[ -n "$sandbox_pid" ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
        kill "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
    fi
    sandbox_pid=""
}
