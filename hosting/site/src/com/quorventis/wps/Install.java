package com.quorventis.wps;

import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Properties;

/**
 * The site's install step: creates the conference table when it is missing and the database
 * user through which the site writes conferences, and writes site.properties with the
 * administration password's hash. Run once by the operator, as the database's administrator.
 */
public final class Install {
    private Install() {}

    static final String USAGE = """
        usage: java -cp lib/qvmcp.jar:lib/mariadb-java-client.jar com.quorventis.wps.Install --home DIR [options]
          --admin-password P     the administration page's password (default: $QVVMS_ADMIN_PASSWORD, else a new
                                 random one, printed)
          --http-address A       address the site listens on (default 0.0.0.0)
          --http-port N          port the site listens on (default 80)
          --relay HOST:PORT      relay address put into the meeting links (default 127.0.0.1:7780)
          --db-host H --db-port N --db-name D   the conference database (default 127.0.0.1 7781 qvvms)
          --db-admin-user U --db-admin-password P   an account that may create users (default root, empty)
          --db-user U            the site's own account (default qvwps)
          --db-password P        its password (letters, digits, . _ -; default: a new random one at every install)
          --create-database B    yes (default): create the table and the site's account; no: they exist (made
                                 by the operator's tools), only write the settings, with --db-password
        """;

    public static void main(String[] args) {
        try {
            System.exit(run(args));
        } catch (IllegalArgumentException e) {
            System.err.println("Install: " + e.getMessage());
            System.err.print(USAGE);
            System.exit(2);
        }
    }

    static int run(String[] args) {
        Properties o = new Properties();
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--help")) {
                System.out.print(USAGE);
                return 0;
            }
            if (!args[i].startsWith("--") || i + 1 >= args.length)
                throw new IllegalArgumentException("bad argument " + args[i]);
            o.setProperty(args[i].substring(2), args[++i]);
        }
        for (String k : o.stringPropertyNames()) {
            if (!USAGE.contains("--" + k + " ")) throw new IllegalArgumentException("unknown option --" + k);
        }
        if (o.getProperty("home") == null) throw new IllegalArgumentException("--home is required");
        Path home = Path.of(o.getProperty("home"));
        String dbUser = o.getProperty("db-user", "qvwps");
        if (!dbUser.matches("[A-Za-z0-9_]{1,32}")) throw new IllegalArgumentException("--db-user: letters, digits and _ only");
        String dbName = o.getProperty("db-name", "qvvms");
        if (!dbName.matches("[A-Za-z0-9_]{1,64}")) throw new IllegalArgumentException("--db-name: letters, digits and _ only");
        String relay = o.getProperty("relay", "127.0.0.1:7780");
        String bad = LaunchLink.refusal("relay address", relay);
        if (bad != null) throw new IllegalArgumentException(bad);
        String adminPassword = o.getProperty("admin-password", System.getenv().getOrDefault("QVVMS_ADMIN_PASSWORD", ""));
        boolean generated = adminPassword.isEmpty();
        if (generated) adminPassword = Passwords.alphanumeric(16);
        // Only letters, digits and ". _ -": the password is part of the SQL text below.
        String dbPassword = o.getProperty("db-password", Passwords.alphanumeric(24));
        if (!dbPassword.matches("[A-Za-z0-9._-]{8,64}"))
            throw new IllegalArgumentException("--db-password: 8 to 64 letters, digits, '.', '_' or '-'");

        String create = o.getProperty("create-database", "yes");
        if (!create.equals("yes") && !create.equals("no")) throw new IllegalArgumentException("--create-database: yes or no");
        if (create.equals("no") && o.getProperty("db-password") == null)
            throw new IllegalArgumentException("--create-database no needs --db-password");

        String url = "jdbc:mariadb://" + o.getProperty("db-host", "127.0.0.1") + ":" + o.getProperty("db-port", "7781") + "/";
        if (create.equals("yes")) {
            try (Connection db = DriverManager.getConnection(url, o.getProperty("db-admin-user", "root"),
                                                             o.getProperty("db-admin-password", ""));
                 Statement st = db.createStatement()) {
                st.execute("CREATE DATABASE IF NOT EXISTS " + dbName + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
                st.execute("CREATE TABLE IF NOT EXISTS " + dbName + ".conference (NAME VARCHAR(255) NOT NULL PRIMARY KEY, "
                           + "TOPIC VARCHAR(255), HOMEPAGE VARCHAR(255), PASSWORD VARCHAR(255), PPASSWORD VARCHAR(255)) "
                           + "CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
                for (String host : new String[] {"localhost", "127.0.0.1", "::1", "%"}) {
                    String account = "'" + dbUser + "'@'" + host + "'";
                    st.execute("CREATE USER IF NOT EXISTS " + account);
                    st.execute("ALTER USER " + account + " IDENTIFIED BY '" + dbPassword + "'");
                    st.execute("GRANT SELECT, INSERT, UPDATE, DELETE ON " + dbName + ".conference TO " + account);
                }
            } catch (SQLException e) {
                System.err.println("Install: the conference database at " + url + " refused the set-up: " + e.getMessage());
                return 1;
            }
        }

        Properties p = new Properties();
        p.setProperty("http.address", o.getProperty("http-address", "0.0.0.0"));
        p.setProperty("http.port", o.getProperty("http-port", "80"));
        p.setProperty("relay.address", relay);
        p.setProperty("db.host", o.getProperty("db-host", "127.0.0.1"));
        p.setProperty("db.port", o.getProperty("db-port", "7781"));
        p.setProperty("db.name", dbName);
        p.setProperty("db.user", dbUser);
        p.setProperty("db.password", dbPassword);
        p.setProperty("admin.password", Passwords.hash(adminPassword));
        try {
            Files.createDirectories(home);
            SiteConfig.store(home.resolve(SiteConfig.FILE), p);
        } catch (java.io.IOException e) {
            System.err.println("Install: cannot write " + home.resolve(SiteConfig.FILE) + ": " + e.getMessage());
            return 1;
        }
        System.out.println("Install: " + home.resolve(SiteConfig.FILE) + " written; the site writes conferences as "
                           + dbUser + " (SELECT, INSERT, UPDATE, DELETE on " + dbName + ".conference)");
        if (generated) System.out.println("Install: administration password: " + adminPassword);
        return 0;
    }
}
