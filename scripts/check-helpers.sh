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

# startServer OUTPUT COMMAND...: runs the server in the background, its console in OUTPUT; sets
# `server` (its process id) and `port` once it serves.
startServer() {
    local output=$1
    shift
    "$@" >"$output" 2>&1 &
    server=$!
    port=
    for _ in $(seq 300); do
        port=$(sed -n 's/.*Running on port \([0-9][0-9]*\).*/\1/p' "$output" | head -n 1)
        [ -n "$port" ] || ! kill -0 "$server" 2>/dev/null && break
        sleep 0.1
    done
    check "serving: its port" "$(cat "$output")" 'Running on port [0-9]+'
}

rpc() {  # method [params]
    curl -sS --max-time 30 -d "{\"jsonrpc\":\"2.0\",\"method\":\"$1\",\"id\":1${2:+,\"params\":$2}}" \
        "http://127.0.0.1:$port/rpc"
}

# stopServer OUTPUT: "terminate", after which the server must end by itself with exit code 0.
stopServer() {
    local output=$1 status
    check "serving: terminate" "$(rpc terminate)" '^\{"id":1,"jsonrpc":"2.0","result":\{"value":null\}\}$'
    for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$server" 2>/dev/null; then
        echo "FAILED: serving: the server did not end after terminate"
        exit 1
    fi
    wait "$server" && status=0 || status=$?
    server=
    check "serving: ended by the user" "$(cat "$output")" 'ZefServer has been terminated by the user!'
    check "serving: exit code 0" "exit code $status" '^exit code 0$'
}
