package com.quorventis.wps;

import java.nio.charset.StandardCharsets;

/**
 * The two ways a meeting page starts the client: the marivolte://join link that the launchers
 * handle, and the plain command line. None of the four launch values may hold ";", because the
 * client's command line separates its values with it and has no escaping. Stateless.
 */
public final class LaunchLink {
    private LaunchLink() {}

    /** A clear message when `value` cannot be a launch value, or null when it can. */
    public static String refusal(String what, String value) {
        if (value.indexOf(';') >= 0)
            return "The " + what + " cannot contain a semicolon (;): the client's command line uses it to separate its values.";
        for (int i = 0; i < value.length(); i++) {
            if (value.charAt(i) < 0x20 || value.charAt(i) == 0x7f)
                return "The " + what + " cannot contain control characters.";
        }
        return null;
    }

    /** Percent-encodes the UTF-8 bytes of everything but the unreserved characters of URIs. */
    public static String percentEncode(String s) {
        StringBuilder sb = new StringBuilder();
        for (byte b : s.getBytes(StandardCharsets.UTF_8)) {
            int c = b & 0xff;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_' || c == '~') {
                sb.append((char) c);
            } else {
                sb.append('%').append(Character.toUpperCase(Character.forDigit(c >> 4, 16)))
                  .append(Character.toUpperCase(Character.forDigit(c & 15, 16)));
            }
        }
        return sb.toString();
    }

    public static String link(String server, String cname, String csid, String uname) {
        return "marivolte://join?server=" + percentEncode(server) + "&cname=" + percentEncode(cname) + "&csid="
            + percentEncode(csid) + "&uname=" + percentEncode(uname);
    }

    /** The client's command line for a POSIX shell. */
    public static String commandLine(String server, String cname, String csid, String uname) {
        String arg = "server=" + server + ";cname=" + cname + ";csid=" + csid + ";uname=" + uname;
        return "Marivolte '" + arg.replace("'", "'\\''") + "'";
    }
}
