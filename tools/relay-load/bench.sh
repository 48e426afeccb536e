#!/usr/bin/env bash
# Runs the relay-at-scale figures in one go and prints them as the tables of BENCHMARKS.md:
#   1. the relay against Redis pub/sub and NATS core publish/subscribe, one sender at full speed
#      to 9 and to 99 readers (split over two client threads), 136- and 8192-byte frames, in
#      interleaved rounds (the servers take turns, the order rotating every round), with the
#      median ratio and its spread; with --before, a second relay build runs in the same rounds
#      and the relay's ratio to it is given too;
#   2. 9,900 members (990 conferences of 10, one speaker each);
#   3. join storms of 1,000 members;
#   4. a slow reader beside a presenter at full speed.
# Needs the release build (build/bin/QvnServerWin and relay-load), redis-server, nats-server
# and the conference database (./run db start). The raw output of every run is kept in a folder
# whose name is printed at the end.
set -euo pipefail

usage() {
    cat <<EOF
Usage: tools/relay-load/bench.sh [--rounds N] [--duration S] [--window W] [--db-port P]
                                 [--build DIR] [--before DIR] [--redis PROGRAM]
                                 [--nats PROGRAM] [--only PART]
  --rounds N      interleaved rounds of the Redis comparison (default 5)
  --duration S    measured seconds of each comparison run (default 5)
  --window W      full speed: frames the sender may be ahead of its slowest reader (default 128)
  --db-port P     conference database port (default 7781)
  --build DIR     release build folder (default build)
  --before DIR    another build folder whose relay runs in the same rounds (for a before/after comparison)
  --redis PROGRAM redis-server (default /usr/bin/redis-server)
  --nats PROGRAM  nats-server (default: the one on PATH, or /usr/sbin/nats-server; left out
                  when missing)
  --only PART     redis, scale, storm or slow: run that part alone
EOF
}

ROUNDS=5 DURATION=5 WINDOW=128 DB_PORT=7781 BUILD=build REDIS=/usr/bin/redis-server ONLY=
NATS=$(command -v nats-server || echo /usr/sbin/nats-server) BEFORE=
while [ $# -gt 0 ]; do
    case "$1" in
        --help|-h) usage; exit 0 ;;
        --rounds) ROUNDS=${2:?}; shift 2 ;;
        --duration) DURATION=${2:?}; shift 2 ;;
        --window) WINDOW=${2:?}; shift 2 ;;
        --db-port) DB_PORT=${2:?}; shift 2 ;;
        --build) BUILD=${2:?}; shift 2 ;;
        --redis) REDIS=${2:?}; shift 2 ;;
        --nats) NATS=${2:?}; shift 2 ;;
        --before) BEFORE=${2:?}; shift 2 ;;
        --only) ONLY=${2:?}; shift 2 ;;
        *) echo "bench.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
    esac
done
for n in "$ROUNDS" "$DURATION" "$WINDOW" "$DB_PORT"; do
    [[ "$n" =~ ^[0-9]+$ ]] || { echo "bench.sh: not a number: $n" >&2; usage >&2; exit 2; }
done
case "$ONLY" in ""|redis|scale|storm|slow) ;; *) echo "bench.sh: unknown part $ONLY" >&2; usage >&2; exit 2 ;; esac

LOAD=$BUILD/bin/relay-load RELAY=$BUILD/bin/QvnServerWin
for f in "$LOAD" "$RELAY"; do
    [ -x "$f" ] || { echo "bench.sh: $f missing; build it with: ninja -C $BUILD QvnServerWin relay-load" >&2; exit 1; }
done
RELAY_BEFORE=
if [ -n "$BEFORE" ]; then
    RELAY_BEFORE=$BEFORE/bin/QvnServerWin
    [ -x "$RELAY_BEFORE" ] || { echo "bench.sh: $RELAY_BEFORE missing" >&2; exit 1; }
fi

OUT=$(mktemp -d /tmp/relay-bench-XXXXXX)
CHILD=
# relay-load stops the server it started; on an interrupt it is stopped first.
trap '[ -n "$CHILD" ] && kill "$CHILD" 2>/dev/null; wait 2>/dev/null; echo "raw output: $OUT"' EXIT

run() { # LOGFILE relay-load arguments...
    local log=$1; shift
    "$LOAD" --db-port "$DB_PORT" "$@" >"$log" 2>&1 &
    CHILD=$!
    wait "$CHILD" || echo "bench.sh: run failed, see $log" >&2
    CHILD=
}
field() { # LOGFILE: frames/s p50 p99 server-CPU-% us-per-frame peak-RSS-MB tool-CPU-%
    awk '
        /^delivered/ {fps=$2}
        /^latency ms:/ {p50=$4; p99=$6}
        /^(relay|redis|nats) CPU/ {cpu=$8; sub(/\(/,"",cpu); sub(/%/,"",cpu); us=$12; for (i=1;i<=NF;i++) if ($i=="peak") rss=$(i+1)}
        /^load tool CPU/ {tool=$9; sub(/\(/,"",tool); sub(/%/,"",tool)}
        END {printf "%s %s %s %s %s %s %s\n", fps, p50, p99, cpu, us, rss, tool}' "$1"
}
median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else printf "%.3g\n", (v[NR/2]+v[NR/2+1])/2}'; }

echo "relay bench, $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

if [ -z "$ONLY" ] || [ "$ONLY" = redis ]; then
    [ -x "$REDIS" ] || { echo "bench.sh: $REDIS missing" >&2; exit 1; }
    SERVERS="relay redis"
    [ -x "$NATS" ] && SERVERS="$SERVERS nats" || echo "bench.sh: $NATS missing, NATS left out" >&2
    [ -n "$RELAY_BEFORE" ] && SERVERS="$SERVERS before"
    echo
    echo "## Relay, Redis pub/sub and NATS, one sender at full speed (window $WINDOW), $ROUNDS rounds of ${DURATION} s"
    CASES="136:10 136:100 8192:10 8192:100"
    for r in $(seq 1 "$ROUNDS"); do
        for c in $CASES; do
            f=${c%:*} m=${c#*:}
            # The servers take turns; the order rotates by one every round.
            set -- $SERVERS
            order=
            for ((k = 0; k < $#; k++)); do
                i=$(( (k + r - 1) % $# + 1 ))
                order="$order ${!i}"
            done
            for s in $order; do
                common=(--members "$m" --frame-size "$f" --window "$WINDOW" --threads 2 --duration "$DURATION" --warmup 1)
                case $s in
                    relay) run "$OUT/$s-$f-$m-$r.log" --relay "$RELAY" --presenter 0 --speakers 0 "${common[@]}" ;;
                    before) run "$OUT/$s-$f-$m-$r.log" --relay "$RELAY_BEFORE" --presenter 0 --speakers 0 "${common[@]}" ;;
                    redis) run "$OUT/$s-$f-$m-$r.log" --redis "$REDIS" "${common[@]}" ;;
                    nats) run "$OUT/$s-$f-$m-$r.log" --nats "$NATS" "${common[@]}" ;;
                esac
            done
        done
    done
    med() { printf '%s\n' "$@" | median; }
    # One table per peer: the relay against that peer, round by round.
    compare() { # PEER TITLE
        local peer=$1 title=$2
        echo
        echo "| readers, frame | relay frames/s (median) | $title frames/s (median) | ratio median (min - max) | p99 relay / $title (median) | CPU per delivered frame relay / $title (median) |"
        echo "|---|---|---|---|---|---|"
        for c in $CASES; do
            f=${c%:*} m=${c#*:}
            ratios=() rf=() df=() rp=() dp=() ru=() du=()
            for r in $(seq 1 "$ROUNDS"); do
                [ -f "$OUT/$peer-$f-$m-$r.log" ] || continue
                read -r a _ ap _ au _ _ <<<"$(field "$OUT/relay-$f-$m-$r.log")"
                read -r b _ bp _ bu _ _ <<<"$(field "$OUT/$peer-$f-$m-$r.log")"
                [ -n "$a" ] && [ -n "$b" ] || continue
                rf+=("$a") df+=("$b") rp+=("$ap") dp+=("$bp") ru+=("$au") du+=("$bu")
                ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')")
            done
            [ ${#ratios[@]} -gt 0 ] || { echo "| $((m - 1)), $f B | no result | | | | |"; continue; }
            lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1) hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
            echo "| $((m - 1)), $f B | $(med "${rf[@]}") | $(med "${df[@]}") | $(med "${ratios[@]}") ($lo - $hi) | $(med "${rp[@]}") / $(med "${dp[@]}") ms | $(med "${ru[@]}") / $(med "${du[@]}") µs |"
        done
    }
    compare redis Redis
    case " $SERVERS " in *" nats "*) compare nats NATS ;; esac
    case " $SERVERS " in *" before "*) compare before "relay before" ;; esac
fi

if [ -z "$ONLY" ] || [ "$ONLY" = scale ]; then
    echo
    echo "## 9,900 members: 990 conferences of 10, one speaker each (136-byte frame every 80 ms)"
    echo
    echo "| loops | delivered frames/s | p50 / p99 / max ms | relay CPU, per delivered frame | relay RSS peak | load tool CPU |"
    echo "|---|---|---|---|---|---|"
    for loops in 2 1; do
        # relay-load starts the program without arguments: one loop goes through a wrapper.
        relay=$RELAY
        if [ "$loops" = 1 ]; then
            relay=$OUT/relay-one-loop.sh
            printf '#!/bin/sh\nexec %s --conf-threads 1\n' "$(realpath "$RELAY")" >"$relay"
            chmod +x "$relay"
        fi
        log=$OUT/scale-$loops.log
        run "$log" --relay "$relay" --conferences 990 --members 10 --threads 2 --duration 8 --warmup 2
        read -r fps _ _ cpu us rss tool <<<"$(field "$log")"
        lat=$(awk '/^latency ms:/ {print $4 " / " $6 " / " $8}' "$log")
        joined=$(awk '/^joined/ {print $2 " of " $4 " in " $6 " s"}' "$log")
        echo "| $loops ($joined) | $fps | $lat | $cpu %, $us µs | $rss MB | $tool % |"
    done
fi

if [ -z "$ONLY" ] || [ "$ONLY" = storm ]; then
    echo
    echo "## Join storm: every member connects, then all send their JoinRequest at once"
    echo
    for shape in "100 10" "1 1000"; do
        set -- $shape
        log=$OUT/storm-$1x$2.log
        run "$log" --relay "$RELAY" --join-storm --conferences "$1" --members "$2" --threads 2
        echo "- $1 x $2: $(grep -E '^admitted' "$log" || echo 'no result'); $(grep -E '^relay CPU' "$log" || true)"
    done
fi

if [ -z "$ONLY" ] || [ "$ONLY" = slow ]; then
    echo
    echo "## Slow reader: one member never reads while a presenter sends at full speed"
    echo
    echo "| frames | slow reader | others' p99 | relay RSS start / peak / end |"
    echo "|---|---|---|---|"
    for f in 136 8192; do
        log=$OUT/slow-$f.log
        run "$log" --relay "$RELAY" --members 10 --presenter 0 --frame-size "$f" --slow-reader --duration 8 --warmup 1
        gone=$(awk '/^slow readers disconnected/ {print ($7 >= $9 ? "disconnected" : "NOT disconnected")}' "$log")
        p99=$(awk '/^latency ms:/ {print $6}' "$log")
        mem=$(awk '/^relay CPU/ {for (i=1;i<=NF;i++) {if ($i=="RSS") s=$(i+1); if ($i=="peak") p=$(i+1); if ($i=="at" && $(i+1)=="end") e=$(i-2)}} END {print s " / " p " / " e " MB"}' "$log")
        echo "| $f B | $gone | $p99 ms | $mem |"
    done
fi
