# Services the tests run against; sourced by ./run. Each start_X registers its own stop.
#
# mariadb: a private MariaDB server on 127.0.0.1:7781 with its data under var/mariadb,
# created on first use and reused after. It holds the conference database the relay reads:
# database qvvms, table conference, user qvmcp/kelm with read access only.

MARIADB_PORT=${MARIADB_PORT:-7781}
MARIADB_DIR="$VAR/mariadb"
MARIADB_SOCK="$MARIADB_DIR/sock"

SERVICE_HOOKS+=(mariadb)

mariadb_admin() { # SQL as root over the private socket
    mariadb --protocol=socket --socket="$MARIADB_SOCK" -uroot "$@"
}

mariadb_running() {
    mariadb-admin --protocol=socket --socket="$MARIADB_SOCK" -uroot ping >/dev/null 2>&1
}

start_mariadb() {
    if mariadb_running; then
        log "mariadb already running on 127.0.0.1:$MARIADB_PORT (left running)"
    else
        mkdir -p "$MARIADB_DIR"
        if [ ! -d "$MARIADB_DIR/data/mysql" ]; then
            log "mariadb: creating data folder $MARIADB_DIR/data"
            mariadb-install-db --user=root --datadir="$MARIADB_DIR/data" \
                --auth-root-authentication-method=normal >"$MARIADB_DIR/install.log" 2>&1 \
                || die "mariadb-install-db failed; see $MARIADB_DIR/install.log"
        fi
        mariadbd --no-defaults --user=root --datadir="$MARIADB_DIR/data" --port="$MARIADB_PORT" \
            --bind-address=127.0.0.1 --socket="$MARIADB_SOCK" --pid-file="$MARIADB_DIR/pid" \
            --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
            >"$MARIADB_DIR/server.log" 2>&1 &
        local pid=$! i
        for ((i = 0; i < 100; i++)); do
            mariadb_running && break
            kill -0 "$pid" 2>/dev/null || die "mariadbd ended; see $MARIADB_DIR/server.log"
            sleep 0.2
        done
        mariadb_running || die "mariadbd did not answer; see $MARIADB_DIR/server.log"
        on_exit "stop_mariadb $pid"
        log "mariadb started on 127.0.0.1:$MARIADB_PORT (pid $pid)"
    fi
    mariadb_admin <<'SQL' || die "mariadb: schema set-up failed"
DELETE FROM mysql.global_priv WHERE User='';
CREATE DATABASE IF NOT EXISTS qvvms CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE IF NOT EXISTS qvvms.conference (
    NAME VARCHAR(255) NOT NULL PRIMARY KEY,
    TOPIC VARCHAR(255),
    HOMEPAGE VARCHAR(255),
    PASSWORD VARCHAR(255),
    PPASSWORD VARCHAR(255)
) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS 'qvmcp'@'%' IDENTIFIED BY 'kelm';
CREATE USER IF NOT EXISTS 'qvmcp'@'localhost' IDENTIFIED BY 'kelm';
CREATE USER IF NOT EXISTS 'qvmcp'@'127.0.0.1' IDENTIFIED BY 'kelm';
GRANT SELECT ON qvvms.* TO 'qvmcp'@'%';
GRANT SELECT ON qvvms.* TO 'qvmcp'@'localhost';
GRANT SELECT ON qvvms.* TO 'qvmcp'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
    export MARIVOLTE_DB_PORT=$MARIADB_PORT
}

stop_mariadb() { # PID
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 150; i++)); do
        kill -0 "$pid" 2>/dev/null || { log "mariadb stopped"; return 0; }
        sleep 0.2
    done
    log "mariadb did not stop in 30 s; killing pid $pid"
    kill -KILL "$pid" 2>/dev/null || true
}

# ./run db: start the database (left running) and edit the conference table without SQL.
sql_quote() { # TEXT -> 'TEXT' with quotes and backslashes escaped
    local s=${1//\\/\\\\}
    s=${s//\'/\'\'}
    printf "'%s'" "$s"
}

cmd_db() {
    ensure_packages mariadb-server mariadb-client
    local sub=${1:-help}
    [ $# -gt 0 ] && shift
    case "$sub" in
        start)
            CLEANUPS=()  # leave the server running for the operator
            start_mariadb; CLEANUPS=()
            log "database on 127.0.0.1:$MARIADB_PORT; stop it with: ./run db stop" ;;
        stop)
            if [ -f "$MARIADB_DIR/pid" ] && mariadb_running; then stop_mariadb "$(cat "$MARIADB_DIR/pid")"
            else log "mariadb is not running"; fi ;;
        add|set)
            [ $# -ge 1 ] || die "usage: ./run db add NAME [--topic T] [--homepage H] [--presenter-password P] [--viewer-password V]"
            local name=$1; shift
            local cols=() vals=() sets=()
            while [ $# -gt 0 ]; do
                local col
                case "$1" in
                    --topic) col=TOPIC ;;
                    --homepage) col=HOMEPAGE ;;
                    --presenter-password) col=PPASSWORD ;;
                    --viewer-password) col=PASSWORD ;;
                    *) die "unknown option: $1" ;;
                esac
                [ $# -ge 2 ] || die "$1 needs a value"
                cols+=("$col"); vals+=("$(sql_quote "$2")"); sets+=("$col=$(sql_quote "$2")")
                shift 2
            done
            start_mariadb; CLEANUPS=()
            local sql="INSERT INTO qvvms.conference (NAME${cols[*]:+,$(IFS=,; echo "${cols[*]}")}) VALUES ($(sql_quote "$name")${vals[*]:+,$(IFS=,; echo "${vals[*]}")})"
            if [ ${#sets[@]} -gt 0 ]; then
                sql+=" ON DUPLICATE KEY UPDATE $(IFS=,; echo "${sets[*]}")"
            else
                sql+=" ON DUPLICATE KEY UPDATE NAME=NAME"
            fi
            mariadb_admin --default-character-set=utf8mb4 -e "$sql;" || die "could not write the row"
            log "conference $name saved" ;;
        remove)
            [ $# -eq 1 ] || die "usage: ./run db remove NAME"
            start_mariadb; CLEANUPS=()
            mariadb_admin --default-character-set=utf8mb4 -e "DELETE FROM qvvms.conference WHERE NAME=$(sql_quote "$1");" ;;
        list)
            start_mariadb; CLEANUPS=()
            mariadb_admin --default-character-set=utf8mb4 -t -e \
                "SELECT NAME, TOPIC, HOMEPAGE, PASSWORD AS VIEWER_PASSWORD, PPASSWORD AS PRESENTER_PASSWORD FROM qvvms.conference ORDER BY NAME;" ;;
        *)
            cat <<USAGE
./run db start | stop | list
./run db add NAME [--topic T] [--homepage H] [--presenter-password P] [--viewer-password V]
    adds the conference, or changes the given columns of an existing one
./run db remove NAME
The database runs on 127.0.0.1:$MARIADB_PORT (data under var/mariadb) and stays running.
USAGE
            ;;
    esac
}
