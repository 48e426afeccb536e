# The meeting web site in ./run demo; sourced by run's cmd_demo (uses its log, die, on_exit,
# stop_pid, demo_wait_port and MARIADB_PORT).
#
# demo_start_site BIN DIR RELAY_PORT VIEWER_PASSWORD PRESENTER_PASSWORD
# installs the site into DIR/qvvms (its database user and settings), writes the conference
# "demo" through the site's own code, and starts the site in QvvmsJavaService on
# 127.0.0.1:$DEMO_SITE_PORT (default 8780).
demo_start_site() {
    local bin=$1 dir=$2 relay_port=$3 vpw=$4 ppw=$5
    local home="$dir/qvvms" port=${DEMO_SITE_PORT:-8780}
    local admin=${DEMO_ADMIN_PASSWORD:-admin-$((RANDOM % 9000 + 1000))}
    local cp="$home/lib/qvmcp.jar:$home/lib/mariadb-java-client.jar"
    [ -f "$bin/../qvvms/lib/qvmcp.jar" ] || die "no meeting site jar in $bin/../qvvms/lib"
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        die "port $port is in use; choose another for the site with DEMO_SITE_PORT=..."
    fi
    mkdir -p "$home"
    ln -sfn "$(cd "$bin/../qvvms/lib" && pwd)" "$home/lib"
    java -cp "$cp" com.quorventis.wps.Install --home "$home" --admin-password "$admin" \
        --http-address 127.0.0.1 --http-port "$port" --relay "127.0.0.1:$relay_port" \
        --db-port "$MARIADB_PORT" >"$dir/site-install.log" 2>&1 \
        || die "the site's install step failed; see $dir/site-install.log"
    java -cp "$cp" com.quorventis.wps.ConferenceTool --config "$home/site.properties" put demo \
        --topic "Marivolte demo meeting" --viewer-password "$vpw" --presenter-password "$ppw" \
        || die "could not write the demo conference"
    QVVMS_HOME=$home "$bin/QvvmsJavaService" >"$dir/site.log" 2>&1 &
    local site=$!
    on_exit "stop_pid $site 'meeting site QvvmsJavaService'"
    demo_wait_port "$port" "$site" || die "the meeting site did not start; see $dir/site.log"
    log "meeting site on http://127.0.0.1:$port/ (pid $site); administration password: $admin"
    DEMO_SITE_URL="http://127.0.0.1:$port/"
    DEMO_SITE_ADMIN=$admin
}
