package com.quorventis.wps;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Properties;

/** The site's settings, read from site.properties in the install folder; immutable after loading. */
public final class SiteConfig {
    public static final String FILE = "site.properties";

    public final String httpAddress;
    public final int httpPort;
    public final String relayAddress;
    public final String dbHost;
    public final int dbPort;
    public final String dbName;
    public final String dbUser;
    public final String dbPassword;
    public final String adminPasswordHash;

    SiteConfig(Properties p) {
        httpAddress = p.getProperty("http.address", "0.0.0.0");
        httpPort = Integer.parseInt(p.getProperty("http.port", "80").trim());
        relayAddress = p.getProperty("relay.address", "127.0.0.1:7780").trim();
        dbHost = p.getProperty("db.host", "127.0.0.1");
        dbPort = Integer.parseInt(p.getProperty("db.port", "7781").trim());
        dbName = p.getProperty("db.name", "qvvms");
        dbUser = p.getProperty("db.user", "qvwps");
        dbPassword = p.getProperty("db.password", "");
        adminPasswordHash = p.getProperty("admin.password", "");
    }

    public static SiteConfig load(Path file) throws IOException {
        Properties p = new Properties();
        try (InputStream in = Files.newInputStream(file)) {
            p.load(new java.io.InputStreamReader(in, StandardCharsets.UTF_8));
        }
        SiteConfig c = new SiteConfig(p);
        String bad = LaunchLink.refusal("relay address", c.relayAddress);
        if (bad != null) throw new IOException(bad);
        if (c.relayAddress.isEmpty()) throw new IOException("relay.address is empty");
        if (c.adminPasswordHash.isEmpty()) throw new IOException("admin.password is not set; run the install step");
        return c;
    }

    /** Writes the settings readable by the owner only: they hold the database password. */
    static void store(Path file, Properties p) throws IOException {
        Files.deleteIfExists(file);
        Files.createFile(file, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try (OutputStream out = Files.newOutputStream(file, StandardOpenOption.TRUNCATE_EXISTING)) {
            p.store(new java.io.OutputStreamWriter(out, StandardCharsets.UTF_8), "Marivolte meeting web site");
        }
    }
}
