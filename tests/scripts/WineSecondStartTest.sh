#!/usr/bin/env bash
# Two starts of zefserver.exe by hand under wine, each in scripts/wine-sandbox as the README gives
# them, on one prefix and one data folder: the second ends with exit code 1 and names the first,
# which serves on; once the first has ended, a start on the prefix serves again.
#   tests/scripts/WineSecondStartTest.sh WINE_SANDBOX_SCRIPT ZEFSERVER_EXE
# The prefix is the one beside the executable (that of its build), booted already.
set -euo pipefail
sandbox=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source "$(dirname "$sandbox")/check-helpers.sh"
wine=/usr/lib/wine/wine64
export WINEPREFIX=$(dirname "$exe")/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d /tmp/zef-second-start.XXXXXX)
# The data folder where both may write it: in the prefix, whose drive C: it is not.
data=$(mktemp -d "$WINEPREFIX/second-start.XXXXXX")
winData="Z:${data//\//\\}"
groups=()
finish() {
    local status=$? group
    for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
    for group in "${groups[@]}"; do
        waitForExit "$group" || kill -KILL -- "-$group" 2>/dev/null || true
    done
    rm -rf "$work" "$data"
    exit $status
}
trap finish EXIT

# start OUTPUT: a start as the README gives it, with the data folder above, in a process group
# of its own; sets `server` and `port` once it serves.
start() {
    : >"$1"
    setsid "$sandbox" "$wine" "$exe" -tcpPort=0 -tarvelFolder="$winData" >"$1" 2>&1 </dev/null &
    groups+=("$!")
    server=$!
    waitFor "$1" 'Running on port [0-9]+' "$server" || true
    check "serving" "$(cat "$1")" 'Running on port [0-9]+'
    port=$(sed -n 's/.*Running on port \([0-9][0-9]*\).*/\1/p; T; q' "$1")
}

echo "a start on $WINEPREFIX"
start "$work/first.out"
first=$server

echo "a second start on the prefix and the data folder"
began=$(date +%s%N)
status=0
timeout 120 "$sandbox" "$wine" "$exe" -tcpPort=0 -tarvelFolder="$winData" >"$work/second.out" 2>&1 </dev/null ||
    status=$?
took=$((($(date +%s%N) - began) / 1000000))
second=$(cat "$work/second.out")
check "refused with exit code 1 (in $took ms)" "exit code $status" '^exit code 1$'
check "the first named" "$second" \
    "^wine-sandbox: the wine prefix '$(quote "$WINEPREFIX")' is in use by another wine-sandbox \\(process $first: "
if grep -q 'Running on port' <<<"$second"; then
    echo "FAILED: the second start served:"
    echo "$second"
    exit 1
fi
check "the first serves on: ping" "$(rpc ping)" '^\{"id":1,"jsonrpc":"2.0","result":\{"value":"pong"\}\}$'
stopServer "$work/first.out"

echo "a start on the prefix once the first has ended"
start "$work/third.out"
stopServer "$work/third.out"
echo "a second start on one prefix: refused"
