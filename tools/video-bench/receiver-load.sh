#!/usr/bin/env bash
# Receiver load of video: SENDERS headless bots send the test pattern at a preset through a
# real relay on loopback to one Marivolte client on a private Xvfb display. Prints the
# receiver's CPU use and the time from a packet being built at a sender to its picture being
# painted at the receiver (p50, p95). Everything started here is stopped on every path.
#
# usage: tools/video-bench/receiver-load.sh [SENDERS=9] [PRESET=11] [SECONDS=20]
# needs: ./run build (build/bin), a MariaDB started with ./run db start (MARIADB_PORT, default 7781)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
SENDERS=${1:-9}
PRESET=${2:-11}
SECONDS_MEASURED=${3:-20}
DB_PORT=${MARIADB_PORT:-7781}
SOCK=$ROOT/var/mariadb/sock
case "$SENDERS$PRESET$SECONDS_MEASURED" in *[!0-9]*) echo "usage: $0 [SENDERS] [PRESET] [SECONDS]" >&2; exit 2;; esac

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

NAME=videoload$$
mariadb --protocol=socket --socket="$SOCK" -uroot -e "INSERT INTO qvvms.conference
    (NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD) VALUES ('$NAME', 'video load', '', 'view', 'pres')
    ON DUPLICATE KEY UPDATE PASSWORD='view'" || { echo "no database on $SOCK (./run db start)" >&2; exit 1; }

PORT=$(free_port)
mkdir -p "$WORK/relay"
printf '<SERVER>\n<confAddr>127.0.0.1</confAddr>\n<confPort>%s</confPort>\n</SERVER>\n' "$PORT" >"$WORK/relay/servercfg.xml"
printf '<DB><server>127.0.0.1</server><port>%s</port><database>qvvms</database><uid>qvmcp</uid><pwd>kelm</pwd></DB>\n' \
    "$DB_PORT" >"$WORK/relay/dbcfg.xml"
(cd "$WORK/relay" && exec "$BIN/QvnServerWin" >relay.log 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done

DISPLAY_NUMBER=$((100 + RANDOM % 800))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
SERVER="server=127.0.0.1:$PORT;cname=$NAME"
DISPLAY=":$DISPLAY_NUMBER" XDG_CONFIG_HOME="$WORK/config" MARIVOLTE_TRACE=1 QT_QPA_PLATFORM=xcb \
    "$BIN/Marivolte" "$SERVER;csid=view;uname=Receiver" 2>"$WORK/receiver.log" &
RECEIVER=$!
PIDS+=($RECEIVER)
for _ in $(seq 200); do grep -q "CWebMeetingView::members" "$WORK/receiver.log" 2>/dev/null && break; sleep 0.1; done

for i in $(seq "$SENDERS"); do
    MARIVOLTE_CAMERA=pattern "$BIN/marivolte-bot" "$SERVER;csid=pres;uname=Sender$i" --send-video \
        --video-preset "$PRESET" >"$WORK/sender$i.log" 2>&1 &
    PIDS+=($!)
done

sleep 8  # every tile open and running
ticks() { awk '{print $14 + $15}' "/proc/$RECEIVER/stat"; }
start_lines=$(wc -l <"$WORK/receiver.log")
t0=$(ticks)
sleep "$SECONDS_MEASURED"
t1=$(ticks)
hz=$(getconf CLK_TCK)
tiles=$(grep -c "VideoPanel::tileAdded" "$WORK/receiver.log" || true)
echo "senders=$SENDERS preset=$PRESET tiles=$tiles cores=$(nproc)"
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$SECONDS_MEASURED" \
    'BEGIN { printf "receiver CPU: %.1f%% of one core\n", 100 * (b - a) / hz / s }'
tail -n +"$((start_lines + 1))" "$WORK/receiver.log" | grep -a "VideoPanelWidget::painted" |
    sed 's/.*latency=\([-0-9]*\).*/\1/' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "no pictures painted"; exit }
          printf "pictures painted: %d (%.1f per second)\n", NR, NR / '"$SECONDS_MEASURED"'
          printf "packet built -> painted: p50 %d ms, p95 %d ms\n", v[int(NR * 0.5) + 1], v[int(NR * 0.95) + 1] }'
