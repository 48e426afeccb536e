package com.quorventis.wps;

import java.nio.file.Path;
import java.sql.SQLException;

/**
 * Writes or removes a conference from the command line through the same checks and store as
 * the administration page (the demo creates its conference with it).
 */
public final class ConferenceTool {
    private ConferenceTool() {}

    static final String USAGE = """
        usage: java -cp ... com.quorventis.wps.ConferenceTool [--config site.properties] put NAME
                   [--topic T] [--homepage H] [--viewer-password V] [--presenter-password P]
               java -cp ... com.quorventis.wps.ConferenceTool [--config site.properties] delete NAME
        """;

    public static void main(String[] args) {
        int i = 0;
        Path config = Path.of(SiteConfig.FILE);
        if (args.length >= 2 && args[0].equals("--config")) {
            config = Path.of(args[1]);
            i = 2;
        }
        if (args.length - i < 2 || !(args[i].equals("put") || args[i].equals("delete"))) {
            System.err.print(USAGE);
            System.exit(args.length == 1 && args[0].equals("--help") ? 0 : 2);
        }
        String command = args[i], name = args[i + 1];
        String topic = "", homepage = "", viewer = "", presenter = "";
        for (i += 2; i < args.length; i += 2) {
            if (i + 1 >= args.length) {
                System.err.print(USAGE);
                System.exit(2);
            }
            switch (args[i]) {
                case "--topic" -> topic = args[i + 1];
                case "--homepage" -> homepage = args[i + 1];
                case "--viewer-password" -> viewer = args[i + 1];
                case "--presenter-password" -> presenter = args[i + 1];
                default -> {
                    System.err.print(USAGE);
                    System.exit(2);
                }
            }
        }
        try {
            ConferenceStore store = new ConferenceStore(SiteConfig.load(config));
            if (command.equals("delete")) {
                store.delete(name);
            } else {
                Conference c = new Conference(name, topic, homepage, viewer, presenter);
                String bad = c.refusal();
                if (bad != null) {
                    System.err.println("ConferenceTool: " + bad);
                    System.exit(1);
                }
                store.put(c);
            }
        } catch (java.io.IOException | SQLException e) {
            System.err.println("ConferenceTool: " + e.getMessage());
            System.exit(1);
        }
    }
}
