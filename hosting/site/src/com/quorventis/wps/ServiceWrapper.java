package com.quorventis.wps;

import java.nio.file.Path;

/**
 * Entry point of the meeting web site, called once by the Java host (QvvmsJavaService) on
 * the service's thread: it starts the web server on threads of its own and returns.
 */
public final class ServiceWrapper {
    private ServiceWrapper() {}

    private static volatile WebSite site;

    /** Reads site.properties from the current folder (the install folder), or from args[0]. */
    public static void main(String[] args) throws Exception {
        Path file = Path.of(args.length > 0 ? args[0] : SiteConfig.FILE).toAbsolutePath();
        SiteConfig config = SiteConfig.load(file);
        WebSite started = WebSite.start(config);
        site = started;
        Runtime.getRuntime().addShutdownHook(new Thread(started::stop, "meeting-site-stop"));
        System.err.println("meeting site: http://" + config.httpAddress + ":" + started.port()
                           + "/ (relay " + config.relayAddress + ", conferences in " + config.dbName + " on "
                           + config.dbHost + ":" + config.dbPort + " as " + config.dbUser + ")");
    }
}
