#!/usr/bin/env bash
# scripts/wine-sandbox with a shell in place of wine, from a checkout in the temporary folder (as
# `mktemp -d` makes one) and from one elsewhere: the current folder stays in sight, read-only;
# the writable folders and the wine prefix (made when missing) can be written, at the paths
# they have outside; nothing else can, and the sandbox's /tmp is its own. Its /dev holds the
# machine's USB serial adapters and the devices given, but no ttyS*. One sandbox at a time runs
# on a prefix: a second is refused at once, naming the first.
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
helpers=()  # processes started in the background
finish() {
    for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait
    rm -rf "$inTmp" "$elsewhere"
}
trap finish EXIT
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

# untilThere FILE: waits until it is there; false after a minute.
untilThere() {
    local deadline=$((SECONDS + 60))
    until [ -e "$1" ]; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# One sandbox at a time on a prefix: the second ends at once with exit code 1, naming the first;
# another prefix is not held, and once the first has ended the prefix is free again.
prefix=$elsewhere/lock-prefix
(cd "$elsewhere" && WINEPREFIX=$prefix exec scripts/wine-sandbox sh -c '
    touch "$WINEPREFIX/first-started"
    until [ -e "$WINEPREFIX/first-stop" ]; do sleep 0.05; done
') &
first=$!
helpers+=("$first")
if untilThere "$prefix/first-started"; then
    status=0
    out=$(cd "$elsewhere" && WINEPREFIX=$prefix timeout 60 scripts/wine-sandbox echo served 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "a second sandbox on the prefix: exit code $status: $out"
    grep -qF "wine-sandbox: the wine prefix '$prefix' is in use by another wine-sandbox (process $first: sh -c" <<<"$out" ||
        fail "a second sandbox on the prefix: $out"
    out=$(cd "$elsewhere" && WINEPREFIX=$elsewhere/other-prefix timeout 60 scripts/wine-sandbox echo served 2>&1) ||
        fail "a sandbox on another prefix: exit code $?: $out"
    touch "$prefix/first-stop"
    wait "$first" || fail "the first sandbox on the prefix: exit code $?"
    out=$(cd "$elsewhere" && WINEPREFIX=$prefix timeout 60 scripts/wine-sandbox echo served 2>&1) ||
        fail "a sandbox on the prefix after the first: exit code $?: $out"
    grep -qx served <<<"$out" || fail "a sandbox on the prefix after the first: $out"
else
    fail "the first sandbox on the prefix did not start"
fi

# The devices, under a /dev of the test's own in a namespace of its own: the machine's ttyS0,
# ttyUSB0, ttyUSB1 and ttyACM0 stand there as /dev/null under their names, and a
# pseudo-terminal (socat's) is given by its link in the temporary folder, as the simulated field
# device makes one.
if command -v socat >/dev/null; then
    socat "pty,raw,echo=0,link=$inTmp/port" "pty,raw,echo=0,link=$inTmp/far" &
    helpers+=("$!")
    untilThere "$inTmp/port" && untilThere "$inTmp/far" || fail "socat made no pseudo-terminals"
    own=(unshare --mount)
    [ "$(id -u)" -eq 0 ] || own=(unshare --map-root-user --mount)
    out=$(cd "$elsewhere" && "${own[@]}" bash -c '
        set -e
        real=$(mktemp -d /tmp/real-dev.XXXXXX)
        mount --rbind /dev "$real"
        mount -t tmpfs zef-test-dev /dev
        for node in null zero full random urandom tty; do touch "/dev/$node"; mount --bind "$real/$node" "/dev/$node"; done
        ln -s /proc/self/fd /dev/fd
        mkdir /dev/pts
        mount --rbind "$real/pts" /dev/pts
        for node in ttyS0 ttyUSB0 ttyUSB1 ttyACM0; do touch "/dev/$node"; mount --bind "$real/null" "/dev/$node"; done
        umount -l "$real"
        rmdir "$real"
        scripts/wine-sandbox --device "$1" sh -c "
            for node in ttyS0 ttyUSB0 ttyUSB1 ttyACM0; do [ -c /dev/\$node ] && echo \"\$node: there\" || echo \"\$node: not there\"; done
            [ -c \"$1\" ] && echo \"given: \$(stat -c %t:%T \"$1\")\"
            echo written >\"$1\" && echo \"given: written\"
        "
    ' bash "$inTmp/port" 2>&1) || fail "devices: exit code $?: $out"
    for line in "ttyS0: not there" "ttyUSB0: there" "ttyUSB1: there" "ttyACM0: there" \
        "given: $(stat -L -c %t:%T "$inTmp/port")" "given: written"; do
        grep -qxF "$line" <<<"$out" || fail "devices: no \"$line\" in:"$'\n'"$out"
    done
    # A pseudo-terminal of the machine cannot stand in the sandbox's own /dev/pts, nor at a path
    # outside /tmp: a link there would lead nowhere.
    ln -s "$(readlink -f "$inTmp/port")" "$elsewhere/port"
    for given in "$(readlink -f "$inTmp/port")" "$elsewhere/port"; do
        status=0
        out=$(cd "$elsewhere" && scripts/wine-sandbox --device "$given" true 2>&1) || status=$?
        [ "$status" -eq 2 ] && grep -q "is let through at a path in /tmp only" <<<"$out" ||
            fail "--device $given: exit code $status: $out"
    done
    status=0
    out=$(cd "$elsewhere" && scripts/wine-sandbox --device "$elsewhere/missing" true 2>&1) || status=$?
    [ "$status" -eq 2 ] && grep -q "there is no device there" <<<"$out" || fail "--device missing: exit code $status: $out"
else
    echo "devices: not checked, no socat here"
fi

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
