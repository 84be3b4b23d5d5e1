#!/usr/bin/env bash
# Runs a command with a private wine prefix whose wine server is started
# before it and stopped after it (a piped run can hang on a server that
# starts on demand). Usage: wine-session.sh PREFIX COMMAND...
set -euo pipefail

export WINEPREFIX="$(realpath -m "$1")"
shift
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p60 >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1 </dev/null
"$@"
