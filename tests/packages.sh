# The Debian packages, tested as an operator meets them; sourced by ./run (uses its log,
# on_exit, build_packages, mariadb_admin and MARIADB_PORT).
#
# test_packages builds the three packages (lintian clean), installs them with apt-get, checks
# the files where Debian puts them (units, desktop file, metainfo, icons, man pages,
# conffiles, the system users), runs the site's first-run command against the test database,
# starts the installed relay from /etc/marivolte as its user the way its unit does, joins it
# with the installed bot, starts the installed site the same way, keeps the operator's edits
# across a reinstall, then purges everything and checks that nothing is left. Needs root (CI
# runs as root); everything it starts or installs is stopped or purged on every path.

PKG_NAMES=(marivolte-relay marivolte-site marivolte-client)
PKG_FAILURES=0

pkg_fail() { log "packages: FAILED: $*"; PKG_FAILURES=$((PKG_FAILURES + 1)); }
pkg_ok() { log "packages: ok: $*"; }
pkg_check() { # DESCRIPTION COMMAND...: the command's success is the check
    local what=$1; shift
    if "$@" >"$PKG_DIR/check.out" 2>&1; then pkg_ok "$what"; else pkg_fail "$what"; sed 's/^/    /' "$PKG_DIR/check.out" >&2; fi
}

pkg_free_port() { # a TCP port nothing listens on
    local p
    while :; do
        p=$((20000 + RANDOM % 20000))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}

pkg_wait_for() { # FILE TEXT SECONDS [PID]: until FILE holds TEXT
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null && return 1
        sleep 0.1
    done
    return 1
}

pkg_unit_value() { # UNIT KEY: the value of KEY= in the installed unit
    sed -n "s/^$2=//p" "/lib/systemd/system/$1" | tail -n 1
}

# Starts the unit's command line the way systemd would without systemd: its user, working
# folder, environment and file limit. Output to FILE; the process id in PKG_STARTED.
pkg_start_unit() { # UNIT FILE
    local unit=$1 out=$2 user dir exec nofile env=()
    user=$(pkg_unit_value "$unit" User)
    dir=$(pkg_unit_value "$unit" WorkingDirectory)
    exec=$(pkg_unit_value "$unit" ExecStart)
    nofile=$(pkg_unit_value "$unit" LimitNOFILE)
    # A container may cap the hard limit below the unit's (systemd would raise it as root).
    [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$nofile" ] && nofile=$(ulimit -Hn)
    mapfile -t env < <(sed -n 's/^Environment=//p' "/lib/systemd/system/$unit")
    (cd "$dir" && exec prlimit --nofile="$nofile:$nofile" runuser -u "$user" -- env "${env[@]}" $exec) >"$out" 2>&1 &
    PKG_STARTED=$!
}

pkg_stop() { # PID
    kill -TERM "$1" 2>/dev/null || return 0
    local i
    for ((i = 0; i < 100; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
}

pkg_purge() {
    local installed=()
    local p
    for p in "${PKG_NAMES[@]}"; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$' && installed+=("$p")
    done
    [ ${#installed[@]} -eq 0 ] && return 0
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >>"$PKG_DIR/apt.log" 2>&1
}

pkg_drop_test_database() {
    mariadb_admin -e "DROP DATABASE IF EXISTS pkgtest_conf;
        DROP USER IF EXISTS 'pkgtest_relay'@'localhost', 'pkgtest_relay'@'127.0.0.1', 'pkgtest_relay'@'::1', 'pkgtest_relay'@'%',
                            'pkgtest_site'@'localhost', 'pkgtest_site'@'127.0.0.1', 'pkgtest_site'@'::1', 'pkgtest_site'@'%';"
}

test_packages() {
    local started=$SECONDS
    if [ "$(id -u)" -ne 0 ]; then
        log "packages: skipped: installing and purging packages needs root (CI runs as root)"
        return 0
    fi
    local p
    for p in "${PKG_NAMES[@]}"; do
        if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$'; then
            log "packages: $p is installed on this machine; the test installs and purges the packages: purge it first"
            return 1
        fi
    done
    build_packages || return 1
    log "packages: built in $((SECONDS - started)) s"
    PKG_FAILURES=0
    PKG_DIR=$(mktemp -d /tmp/marivolte-packages.XXXXXX)
    chmod 755 "$PKG_DIR"
    on_exit "rm -rf '$PKG_DIR'"

    local version arch
    version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -SVersion)
    arch=$(dpkg-architecture -qDEB_HOST_ARCH)
    local debs=()
    for p in "${PKG_NAMES[@]}"; do debs+=("$ROOT/dist/${p}_${version}_$arch.deb"); done

    on_exit pkg_purge
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$PKG_DIR/apt.log" 2>&1; then
        log "packages: apt-get install failed:"; tail -20 "$PKG_DIR/apt.log" >&2
        return 1
    fi
    pkg_ok "apt-get install ${PKG_NAMES[*]}"
    for p in "${PKG_NAMES[@]}"; do dpkg-query -L "$p" >"$PKG_DIR/$p.files"; done

    # --- files where Debian puts them ----------------------------------------------------
    local multiarch f missing=()
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    for f in /usr/sbin/QvnServerWin /usr/sbin/QvnServerService /usr/sbin/haltall \
             /usr/sbin/QvvmsJavaService /usr/sbin/marivolte-site-setup /usr/bin/adminpage \
             /usr/bin/Marivolte /usr/bin/marivolte-bot /usr/bin/marivolte-docrenderer; do
        [ -x "$f" ] || missing+=("$f")
    done
    for f in /lib/systemd/system/marivolte-relay.service /lib/systemd/system/marivolte-site.service \
             /etc/marivolte/servercfg.xml /etc/marivolte/dbcfg.xml \
             /usr/share/marivolte-site/lib/qvmcp.jar /var/lib/marivolte-site/lib/mariadb-java-client.jar \
             "/usr/lib/$multiarch/marivolte/libqvwphook.so" "/usr/lib/$multiarch/marivolte/libMarivolteCtrl.so" \
             "/usr/lib/$multiarch/marivolte/libnpMarivolte.so" /usr/share/applications/marivolte.desktop \
             /usr/share/metainfo/com.marivolte.meeting.metainfo.xml \
             /usr/share/icons/hicolor/scalable/apps/marivolte.svg \
             /usr/share/doc/marivolte-relay/README.Debian /usr/share/doc/marivolte-site/README.Debian; do
        [ -e "$f" ] || missing+=("$f")
    done
    if [ ${#missing[@]} -eq 0 ]; then pkg_ok "programs, libraries, units, conffiles and desktop files in place"
    else pkg_fail "missing after install: ${missing[*]}"; fi

    local programs=(QvnServerWin QvnServerService haltall QvvmsJavaService marivolte-site-setup adminpage
                    Marivolte marivolte-bot marivolte-docrenderer)
    local out wrong=()
    for p in "${programs[@]}"; do
        out=$(env -u DISPLAY "$(command -v "$p" || echo "/usr/sbin/$p")" --version 2>&1) || true
        [ "$out" = "$p $version" ] || wrong+=("$p: '$out'")
    done
    if [ ${#wrong[@]} -eq 0 ]; then pkg_ok "every installed program says '<name> $version' to --version"
    else pkg_fail "--version: ${wrong[*]}"; fi

    wrong=()
    for p in "${PKG_NAMES[@]}"; do
        [ "$(dpkg-query -W -f='${Version}' "$p")" = "$version" ] || wrong+=("$p")
    done
    f=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' /usr/share/metainfo/com.marivolte.meeting.metainfo.xml | head -n 1)
    [ "$f" = "$version" ] || wrong+=("metainfo release $f")
    if [ ${#wrong[@]} -eq 0 ]; then pkg_ok "packages and the metainfo's latest release carry $version"
    else pkg_fail "version differs: ${wrong[*]}"; fi

    # Every ELF file finds its libraries (the client its hook library through its run path).
    wrong=()
    for p in "${PKG_NAMES[@]}"; do
        while read -r f; do
            [ -f "$f" ] && [ ! -L "$f" ] && file -b "$f" | grep -q '^ELF' || continue
            ldd "$f" 2>&1 | grep -q 'not found' && wrong+=("$f")
        done <"$PKG_DIR/$p.files"
    done
    if [ ${#wrong[@]} -eq 0 ]; then pkg_ok "every installed program and library finds its libraries"
    else pkg_fail "libraries not found for: ${wrong[*]}"; fi

    pkg_check "systemd-analyze verify of both units" \
        systemd-analyze verify /lib/systemd/system/marivolte-relay.service /lib/systemd/system/marivolte-site.service
    # The hardening as systemd rates it: exposure at most 2.5 of 10 ("OK"), for each unit.
    for f in marivolte-relay.service marivolte-site.service; do
        pkg_check "systemd-analyze security of $f rates it OK" \
            systemd-analyze security --offline=yes --threshold=25 "/lib/systemd/system/$f"
    done
    pkg_check "desktop-file-validate marivolte.desktop" desktop-file-validate /usr/share/applications/marivolte.desktop
    pkg_check "appstreamcli validate of the metainfo" \
        appstreamcli validate --no-net /usr/share/metainfo/com.marivolte.meeting.metainfo.xml
    pkg_check "marivolte: links are handled by marivolte.desktop (desktop database)" \
        grep -qx 'x-scheme-handler/marivolte=marivolte.desktop;' /usr/share/applications/mimeinfo.cache
    pkg_check "hicolor icons 48x48 and 256x256" bash -c \
        '[ "$(identify -format %wx%h /usr/share/icons/hicolor/48x48/apps/marivolte.png)" = 48x48 ] &&
         [ "$(identify -format %wx%h /usr/share/icons/hicolor/256x256/apps/marivolte.png)" = 256x256 ]'
    wrong=()
    for p in "${programs[@]}"; do man -w "$p" >/dev/null 2>&1 || wrong+=("$p"); done
    if [ ${#wrong[@]} -eq 0 ]; then pkg_ok "man -w finds a page for every program"
    else pkg_fail "no man page for: ${wrong[*]}"; fi

    pkg_check "the relay's settings are conffiles" bash -c \
        'c=$(dpkg-query -W -f="\${Conffiles}" marivolte-relay); [[ $c == *"/etc/marivolte/servercfg.xml "* && $c == *"/etc/marivolte/dbcfg.xml "* ]]'
    pkg_check "system users marivolte and marivolte-site without a login" bash -c \
        'for u in marivolte marivolte-site; do e=$(getent passwd $u) || exit 1; IFS=: read -r _ _ uid _ _ _ sh <<<"$e";
         [ "$uid" -lt 1000 ] && [ "$sh" = /usr/sbin/nologin ] || exit 1; done'
    pkg_check "dbcfg.xml is readable by root and the relay's group only" \
        test "$(stat -c '%U:%G %a' /etc/marivolte/dbcfg.xml)" = "root:marivolte 640"

    # --- first run of the site against the test database --------------------------------------
    local relay_port site_port
    relay_port=$(pkg_free_port)
    site_port=$(pkg_free_port)
    on_exit pkg_drop_test_database
    if marivolte-site-setup --db-admin-user root --db-host 127.0.0.1 --db-port "$MARIADB_PORT" \
            --database pkgtest_conf --relay-user pkgtest_relay --site-user pkgtest_site \
            --http-address 127.0.0.1 --http-port "$site_port" --relay "127.0.0.1:$relay_port" \
            >"$PKG_DIR/setup.out" 2>&1 && grep -q '^marivolte-site-setup: administration password: [A-Za-z0-9]\{24\}$' "$PKG_DIR/setup.out"; then
        pkg_ok "marivolte-site-setup made the database and accounts and printed the administration password"
    else
        pkg_fail "marivolte-site-setup"; sed 's/^/    /' "$PKG_DIR/setup.out" >&2
    fi
    pkg_check "the relay's dbcfg.xml names its new account, still root:marivolte 640" bash -c \
        'grep -q "<uid>pkgtest_relay</uid>" /etc/marivolte/dbcfg.xml &&
         [ "$(stat -c "%U:%G %a" /etc/marivolte/dbcfg.xml)" = "root:marivolte 640" ]'
    pkg_check "the site's settings belong to its user alone" \
        test "$(stat -c '%U %a' /var/lib/marivolte-site/site.properties)" = "marivolte-site 600"
    pkg_check "the relay's account may read conferences and not write them" bash -c \
        "pw=\$(sed -n 's:.*<pwd>\\(.*\\)</pwd>.*:\\1:p' /etc/marivolte/dbcfg.xml);
         MYSQL_PWD=\$pw mariadb --protocol=tcp -h 127.0.0.1 -P $MARIADB_PORT -u pkgtest_relay -e 'SELECT COUNT(*) FROM pkgtest_conf.conference' &&
         ! MYSQL_PWD=\$pw mariadb --protocol=tcp -h 127.0.0.1 -P $MARIADB_PORT -u pkgtest_relay -e \"INSERT INTO pkgtest_conf.conference (NAME) VALUES ('x')\""

    # A conference, written by the site's own tool with the site's account, as its user.
    pkg_check "the site's tool writes a conference with the site's account" \
        runuser -u marivolte-site -- java -cp /usr/share/marivolte-site/lib/qvmcp.jar:/usr/share/marivolte-site/lib/mariadb-java-client.jar \
            com.quorventis.wps.ConferenceTool --config /var/lib/marivolte-site/site.properties put pkgmeet \
            --topic "Package test" --presenter-password pkg-present --viewer-password pkg-view

    # --- the installed relay, as its unit runs it -------------------------------------------------
    # The operator's edit of a conffile: the port, and loopback only.
    printf '<SERVER>\n<confAddr>127.0.0.1</confAddr>\n<confPort>%s</confPort>\n</SERVER>\n' "$relay_port" >/etc/marivolte/servercfg.xml
    pkg_start_unit marivolte-relay.service "$PKG_DIR/relay.out"
    local relay=$PKG_STARTED
    on_exit "pkg_stop $relay"
    if pkg_wait_for "$PKG_DIR/relay.out" "Listening address: [127.0.0.1]:$relay_port" 20 "$relay"; then
        pkg_ok "the installed relay listens on 127.0.0.1:$relay_port"
        pkg_check "the relay runs as marivolte in /etc/marivolte" bash -c \
            "pid=\$(pgrep -u marivolte -x QvnServerWin) && [ \"\$(readlink /proc/\$pid/cwd)\" = /etc/marivolte ]"
        local bot="server=127.0.0.1:$relay_port;cname=pkgmeet"
        marivolte-bot "$bot;csid=pkg-view;uname=Bob" --stay 6 --join-timeout 20 >"$PKG_DIR/viewer.out" 2>&1 &
        local viewer=$!
        on_exit "pkg_stop $viewer"
        pkg_wait_for "$PKG_DIR/viewer.out" "joined role=" 20 "$viewer" || true
        pkg_check "the installed bot joins as presenter and chats" bash -c \
            "marivolte-bot '$bot;csid=pkg-present;uname=Ann' --after-members 2 --say 'hello from the packages' --stay 1 --join-timeout 20 >'$PKG_DIR/presenter.out' 2>&1;
             grep -q '^joined role=presenter' '$PKG_DIR/presenter.out'"
        wait "$viewer" 2>/dev/null || true
        pkg_check "a second bot joined as viewer and got the chat line" bash -c \
            "grep -q '^joined role=viewer' '$PKG_DIR/viewer.out' && grep -q '^chat src=Ann msg=hello from the packages' '$PKG_DIR/viewer.out'"
        pkg_check "a wrong password is refused (exit status 3)" bash -c \
            "marivolte-bot '$bot;csid=wrong;uname=Eve' --join-timeout 20 >'$PKG_DIR/refused.out' 2>&1; [ \$? -eq 3 ]"
    else
        pkg_fail "the installed relay did not listen"; sed 's/^/    /' "$PKG_DIR/relay.out" >&2
    fi
    pkg_stop "$relay"

    # --- the installed site, as its unit runs it ---------------------------------------------------
    pkg_start_unit marivolte-site.service "$PKG_DIR/site.out"
    local site=$PKG_STARTED
    on_exit "pkg_stop $site"
    local i code=
    for ((i = 0; i < 300; i++)); do
        code=$(curl -s -o "$PKG_DIR/page.html" -w '%{http_code}' "http://127.0.0.1:$site_port/meet/pkgmeet" 2>/dev/null) && [ "$code" = 200 ] && break
        kill -0 "$site" 2>/dev/null || break
        sleep 0.1
    done
    if [ "$code" = 200 ] && grep -q "Package test" "$PKG_DIR/page.html" && grep -q "/meet/pkgmeet" "$PKG_DIR/page.html"; then
        pkg_ok "the installed site serves the meeting page of pkgmeet"
    else
        pkg_fail "the installed site's meeting page (HTTP ${code:-none})"; sed 's/^/    /' "$PKG_DIR/site.out" >&2
    fi
    pkg_stop "$site"

    # --- an upgrade keeps the operator's edits and the password file's rights ----------------------
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "${debs[0]}" >>"$PKG_DIR/apt.log" 2>&1 \
        || pkg_fail "reinstalling marivolte-relay"
    pkg_check "after a reinstall: servercfg.xml and dbcfg.xml keep the edits, dbcfg.xml its rights" bash -c \
        "grep -q '<confPort>$relay_port</confPort>' /etc/marivolte/servercfg.xml &&
         grep -q '<uid>pkgtest_relay</uid>' /etc/marivolte/dbcfg.xml &&
         [ \"\$(stat -c '%U:%G %a' /etc/marivolte/dbcfg.xml)\" = 'root:marivolte 640' ]"

    # --- purge: nothing is left ------------------------------------------------------------------------
    if pkg_purge; then pkg_ok "apt-get purge"; else pkg_fail "apt-get purge"; tail -20 "$PKG_DIR/apt.log" >&2; fi
    local left=()
    for p in "${PKG_NAMES[@]}"; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$' && left+=("package $p")
        while read -r f; do
            [ "$f" = /. ] && continue
            # Folders shared with other packages (or the merged /usr's links) stay; the
            # package's own files and folders go.
            if [ -e "$f" ] || [ -L "$f" ]; then
                [ -d "$f" ] && { [ -L "$f" ] || dpkg -S "$f" >/dev/null 2>&1; } && continue
                left+=("$f")
            fi
        done <"$PKG_DIR/$p.files"
    done
    getent passwd marivolte >/dev/null && left+=("user marivolte")
    getent group marivolte >/dev/null && left+=("group marivolte")
    getent passwd marivolte-site >/dev/null && left+=("user marivolte-site")
    getent group marivolte-site >/dev/null && left+=("group marivolte-site")
    dpkg-statoverride --list | grep -q marivolte && left+=("statoverrides")
    while read -r f; do left+=("$f"); done < <(find /etc /var/lib /lib/systemd /usr -name '*marivolte*' 2>/dev/null)
    if [ ${#left[@]} -eq 0 ]; then pkg_ok "purge left nothing behind"
    else pkg_fail "left after purge: ${left[*]}"; fi

    log "packages: $PKG_FAILURES failed; the package stage took $((SECONDS - started)) s"
    [ "$PKG_FAILURES" -eq 0 ]
}
