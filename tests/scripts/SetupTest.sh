#!/usr/bin/env bash
# scripts/setup against stand-ins for dpkg-query (every package missing), apt-get and sudo that
# record each call: which words it takes, what it would install, and that a dry run installs
# nothing, wherever its flag stands.
#   tests/scripts/SetupTest.sh SETUP_SCRIPT
set -euo pipefail

setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
export ZEF_TEST_CALLS="$work/calls"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$ZEF_TEST_CALLS"
case " $* " in
*" --simulate "*) for word; do case $word in -*|install) ;; *) echo "Inst $word (1.0 Debian:12/stable [amd64])" ;; esac; done ;;
esac
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# arguments | exit code | a line the output holds ("" for none) | a word the output must not hold
cases=(
    "--dry-run|0|Would install: cmake g++|chromium"
    "--dry-run server|0|Would install: cmake g++|chromium"
    "server --dry-run|0|Would install: cmake g++|chromium"
    "tests --dry-run|0|Would install: .* socat curl chromium|"
    "check --dry-run|0|Would install: .* curl$|chromium"
    "--dry-run check|0|  curl|clang"
    # What the README's Windows section says: mingw-w64 and wine come from scripts/setup-windows
    # alone, and socat only with the tests. (The last field is a pattern of its own: '|' in it
    # stays.)
    "server --dry-run|0|Would install: cmake g++|socat|mingw|wine"
    "check --dry-run|0|Would install: .* curl$|socat|mingw|wine"
    "tests --dry-run|0|Would install: .* socat |mingw|wine"
    "server --dryrun|2|usage: scripts/setup|Would install"
    "bogus|2|usage: scripts/setup|Would install"
    "--dry-run bogus|2|usage: scripts/setup|Would install"
    "server tests --dry-run|2|usage: scripts/setup|Would install"
)
for row in "${cases[@]}"; do
    IFS='|' read -r arguments code holds lacks <<<"$row"
    : >"$ZEF_TEST_CALLS"
    status=0
    output=$("$setup" $arguments 2>&1) || status=$?
    [ "$status" = "$code" ] || fail "'$arguments': exit code $status, not $code:"$'\n'"$output"
    [ -z "$holds" ] || grep -qE -- "$holds" <<<"$output" || fail "'$arguments': nothing matches '$holds' in:"$'\n'"$output"
    [ -z "$lacks" ] || ! grep -qE -- "$lacks" <<<"$output" || fail "'$arguments': '$lacks' in:"$'\n'"$output"
    if grep -vq -- '--simulate' "$ZEF_TEST_CALLS"; then
        fail "'$arguments' installed or updated:"$'\n'"$(cat "$ZEF_TEST_CALLS")"
    fi
done

# Without --dry-run it installs, through apt-get, what is missing.
: >"$ZEF_TEST_CALLS"
"$setup" check >/dev/null || fail "'check' failed"
grep -q '^apt-get install -y .*--no-install-recommends cmake .* curl$' "$ZEF_TEST_CALLS" ||
    fail "'check' did not install:"$'\n'"$(cat "$ZEF_TEST_CALLS")"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
