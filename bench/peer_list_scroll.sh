#!/usr/bin/env bash
# peer_list_scroll.sh [BUILD_DIR] [BENCHMARK ARGS...]
# Runs peer_list_scroll_bench under an Xvfb display of its own (and private
# buses), with the software renderer unless GSK_RENDERER says otherwise.
# BUILD_DIR defaults to build/release.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-"$here/../build/release"}
shift || true
command -v xdotool >/dev/null || { echo "peer_list_scroll.sh: xdotool is not installed" >&2; exit 1; }
export GSK_RENDERER=${GSK_RENDERER:-cairo}
export GTK_A11Y=${GTK_A11Y:-none}
exec "$here/../tests/with-test-env" "$build/bench/peer_list_scroll_bench" "$@"
