# Sourced by scripts/check-executable and scripts/check-install: checks that print what they
# found, and a server started in the background on a port the system chooses.

check() {  # what, output, extended regular expression
    if ! grep -qE -- "$3" <<<"$2"; then
        printf 'FAILED: %s: nothing matches %s in:\n%s\n' "$1" "$3" "$2"
        exit 1
    fi
    echo "  $1: ok"
}

quote() { sed 's/[][\.*^$(){}+?|]/\\&/g' <<<"$1"; }  # the text as an extended regular expression

# waitFor FILE REGEX [PID]: waits until a line of FILE matches REGEX (extended), which may be
# missing meanwhile; false after ZEF_CHECK_WAIT seconds (default 120: a loaded machine is slow),
# or as soon as process PID has ended without writing it.
waitFor() {
    local file=$1 pattern=$2 pid=${3:-} deadline=$((SECONDS + ${ZEF_CHECK_WAIT:-120}))
    until grep -qE -- "$pattern" "$file" 2>/dev/null; do
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            grep -qE -- "$pattern" "$file" 2>/dev/null
            return
        fi
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# waitForExit PID: waits until the process has ended, as waitFor; false if it has not.
waitForExit() {
    local deadline=$((SECONDS + ${ZEF_CHECK_WAIT:-120}))
    while kill -0 "$1" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# startServer OUTPUT COMMAND...: runs the server in the background, its console in OUTPUT; sets
# `server` (its process id) and `port` once it serves.
startServer() {
    local output=$1
    shift
    : >"$output"  # there before the server has started: it is read from now on
    "$@" >"$output" 2>&1 &
    server=$!
    waitFor "$output" 'Running on port [0-9]+' "$server" || true
    check "serving: its port" "$(cat "$output")" 'Running on port [0-9]+'
    port=$(sed -n 's/.*Running on port \([0-9][0-9]*\).*/\1/p; T; q' "$output")
}

rpc() {  # method [params]
    curl -sS --max-time 30 -d "{\"jsonrpc\":\"2.0\",\"method\":\"$1\",\"id\":1${2:+,\"params\":$2}}" \
        "http://127.0.0.1:$port/rpc"
}

# stopServer OUTPUT: "terminate", after which the server must end by itself with exit code 0.
stopServer() {
    local output=$1 status
    check "serving: terminate" "$(rpc terminate)" '^\{"id":1,"jsonrpc":"2.0","result":\{"value":null\}\}$'
    if ! waitForExit "$server"; then
        echo "FAILED: serving: the server did not end after terminate"
        exit 1
    fi
    wait "$server" && status=0 || status=$?
    server=
    check "serving: ended by the user" "$(cat "$output")" 'ZefServer has been terminated by the user!'
    check "serving: exit code 0" "exit code $status" '^exit code 0$'
}
