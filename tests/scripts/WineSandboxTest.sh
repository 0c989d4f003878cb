#!/usr/bin/env bash
# scripts/wine-sandbox with a shell in place of wine, from a checkout in the temporary folder (as
# `mktemp -d` makes one) and from one elsewhere: the current folder stays in sight, read-only;
# the writable folders and the wine prefix (made when missing) can be written, at the paths
# they have outside; nothing else can, and the sandbox's /tmp is its own.
#   tests/scripts/WineSandboxTest.sh WINE_SANDBOX_SCRIPT FOLDER_OUTSIDE_THE_TEMPORARY_ONE
set -euo pipefail

sandbox=$1
if ! unshare --mount true 2>/dev/null && ! unshare --map-root-user --mount true 2>/dev/null; then
    echo "SKIPPED: no mount namespace can be made here"
    exit 0
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

inTmp=$(mktemp -d /tmp/tmp.XXXXXXXXXX)
elsewhere=$(mktemp -d "$2/wine-sandbox-test.XXXXXX")
trap 'rm -rf "$inTmp" "$elsewhere"' EXIT
export ZEF_TEST_MARKER=$inTmp/marker  # in the machine's /tmp, beside the checkout
touch "$ZEF_TEST_MARKER"

check() {  # checkout folder: a copy of the script, a build folder and a source file
    local top=$1 out
    mkdir -p "$top/scripts" "$top/build" "$top/src"
    cp "$sandbox" "$top/scripts/wine-sandbox"
    echo source >"$top/src/file"
    out=$(cd "$top" && WINEPREFIX="$top/build/prefix" scripts/wine-sandbox --writable build sh -c '
        cat src/file
        echo made >build/made && echo "build: written"
        echo made >made 2>/dev/null || echo "checkout: refused"
        echo made >"$WINEPREFIX/made" && echo "prefix: written"
        [ -e "$ZEF_TEST_MARKER" ] || echo "tmp: its own"
        mkdir -p "$(dirname "$ZEF_TEST_MARKER")" && echo made >"$ZEF_TEST_MARKER.made" && echo "tmp: written"
    ' 2>&1) || fail "$top: exit code $?: $out"
    for line in source "build: written" "checkout: refused" "prefix: written" "tmp: its own" "tmp: written"; do
        grep -qxF "$line" <<<"$out" || fail "$top: no \"$line\" in:"$'\n'"$out"
    done
    [ "$(cat "$top/build/made" 2>/dev/null)" = made ] || fail "$top: the build folder was not written"
    [ "$(cat "$top/build/prefix/made" 2>/dev/null)" = made ] || fail "$top: the prefix was not made and written"
    [ ! -e "$top/made" ] || fail "$top: the checkout was written"
    [ ! -e "$ZEF_TEST_MARKER.made" ] || fail "$top: the machine's /tmp was written"
}
check "$inTmp/checkout"
check "$elsewhere"

# The sandbox's own places cannot be made writable.
if out=$(cd "$elsewhere" && scripts/wine-sandbox --writable /tmp true 2>&1); then
    fail "--writable /tmp was taken"
elif ! grep -q "cannot be written in the sandbox" <<<"$out"; then
    fail "--writable /tmp: $out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
