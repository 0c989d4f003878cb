#!/usr/bin/env bash
# Start and stop of zefserver with no channels, as a user starts it:
#   ready  time from exec until the server has answered a "ping" on the port it logged
#   rss    resident memory once it serves
#   stop   time from SIGINT until the process has ended
# Usage: bench/startup.sh [path/to/zefserver] [runs]
set -euo pipefail

exe=${1:-build/release/zefserver}
runs=${2:-20}
ready_line="Running on port "
ping='{"jsonrpc":"2.0","method":"ping","id":1}'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }

ready=() rss=() stop=()
for ((i = 0; i < runs; i++)); do
    rm -rf "$work/data"
    fifo="$work/out"
    rm -f "$fifo"
    mkfifo "$fifo"
    started=$(now)
    ProgramData="$work/ProgramData" "$exe" -tarvelFolder="$work/data" -execFolder="$work" -tcpPort=0 >"$fifo" 2>&1 &
    pid=$!
    exec 3<"$fifo"
    port=
    while IFS= read -r -u 3 line; do
        if [[ $line == *"$ready_line"* ]]; then port=${line##*"$ready_line"}; break; fi
    done
    [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
    until curl -sf -o /dev/null --data "$ping" "http://127.0.0.1:$port/rpc"; do :; done
    ready+=($(( ($(now) - started) / 1000 )))
    rss+=("$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")")
    signalled=$(now)
    kill -INT "$pid"
    cat <&3 >/dev/null
    wait "$pid"
    stop+=($(( ($(now) - signalled) / 1000 )))
    exec 3<&-
done

# min / median / max of the arguments
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "min %d  median %d  max %d", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "zefserver start-up over $runs runs ($exe)"
echo "  ready (us):   $(stats "${ready[@]}")   goal <= 100000"
echo "  rss (KiB):    $(stats "${rss[@]}")   goal <= 15360"
echo "  stop (us):    $(stats "${stop[@]}")"
