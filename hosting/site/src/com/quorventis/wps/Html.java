package com.quorventis.wps;

/** HTML escaping and the page frame every page shares; stateless. */
public final class Html {
    private Html() {}

    /** Escapes text for element content and quoted attribute values. */
    public static String esc(String s) {
        StringBuilder sb = new StringBuilder(s.length() + 16);
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '&' -> sb.append("&amp;");
                case '<' -> sb.append("&lt;");
                case '>' -> sb.append("&gt;");
                case '"' -> sb.append("&quot;");
                case '\'' -> sb.append("&#39;");
                default -> sb.append(c);
            }
        }
        return sb.toString();
    }

    /** A whole page: `title` is text, `body` is HTML built with esc(). */
    public static String page(String title, String body) {
        return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            + "<title>" + esc(title) + "</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n<body>"
            + "<header><a href=\"/\">Marivolte Meeting</a></header><main>\n<h1>" + esc(title) + "</h1>\n" + body
            + "\n</main></body></html>\n";
    }

    public static String error(String message) {
        return "<p class=\"error\" id=\"error\">" + esc(message) + "</p>\n";
    }

    public static String hidden(String name, String value) {
        return "<input type=\"hidden\" name=\"" + esc(name) + "\" value=\"" + esc(value) + "\">";
    }

    public static String field(String label, String name, String value, String type) {
        return "<label>" + esc(label) + "<input type=\"" + type + "\" name=\"" + esc(name) + "\" id=\"" + esc(name)
            + "\" value=\"" + esc(value) + "\" maxlength=\"255\"></label>\n";
    }

    public static final String STYLE = """
        body { font-family: "Noto Sans", "Noto Sans CJK SC", sans-serif; margin: 0; color: #1d2733; background: #f4f6f8; }
        header { background: #1f4e79; padding: 0.6em 1.2em; }
        header a { color: #fff; text-decoration: none; font-weight: bold; }
        main { max-width: 52em; margin: 1.5em auto; background: #fff; padding: 1.2em 1.6em; border-radius: 6px; }
        h1 { font-size: 1.4em; margin-top: 0; }
        label { display: block; margin: 0.6em 0; }
        input[type=text], input[type=password], input[type=url] { display: block; width: 100%; box-sizing: border-box; padding: 0.4em; }
        button, .button { background: #1f4e79; color: #fff; border: 0; padding: 0.45em 1em; border-radius: 4px; cursor: pointer; text-decoration: none; }
        button.danger { background: #a33; }
        table { border-collapse: collapse; width: 100%; }
        th, td { text-align: left; padding: 0.35em 0.5em; border-bottom: 1px solid #dde3ea; vertical-align: top; }
        td form { display: inline; }
        .error { color: #a33; font-weight: bold; }
        .note { color: #556; }
        code, pre { background: #eef2f6; padding: 0.2em 0.4em; border-radius: 3px; word-break: break-all; white-space: pre-wrap; }
        .join { font-size: 1.2em; display: inline-block; margin: 0.6em 0; }
        """;
}
