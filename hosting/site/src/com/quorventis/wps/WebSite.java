package com.quorventis.wps;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.sql.SQLException;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The meeting web site: the administration pages (log-in, conference list, create, edit,
 * delete) and one meeting page per conference that hands out the client's launch link. Pages
 * are rendered on the server; every POST carries the session's form token. Requests run on
 * the server's own pool of threads; the shared state is the session table and the store, both
 * thread-safe.
 */
public final class WebSite {
    private static final int MAX_BODY = 64 * 1024;

    private final SiteConfig config;
    private final ConferenceStore store;
    private final Sessions sessions = new Sessions();
    private HttpServer server;
    private ExecutorService pool;

    private WebSite(SiteConfig config) {
        this.config = config;
        this.store = new ConferenceStore(config);
    }

    /** Starts listening; returns once the server accepts connections. */
    public static WebSite start(SiteConfig config) throws IOException {
        WebSite site = new WebSite(config);
        site.server = HttpServer.create(new InetSocketAddress(config.httpAddress, config.httpPort), 50);
        AtomicInteger n = new AtomicInteger();
        site.pool = Executors.newFixedThreadPool(8, r -> {
            Thread t = new Thread(r, "meeting-site-" + n.incrementAndGet());
            t.setDaemon(false);
            return t;
        });
        site.server.setExecutor(site.pool);
        site.server.createContext("/", site::handle);
        site.server.start();
        return site;
    }

    public int port() {
        return server.getAddress().getPort();
    }

    public void stop() {
        server.stop(1);
        pool.shutdownNow();
    }

    // ---- plumbing ---------------------------------------------------------------------------

    private static final class Request {
        final HttpExchange ex;
        Sessions.Session session;
        boolean newSession;
        Map<String, String> form = Map.of();

        Request(HttpExchange ex) {
            this.ex = ex;
        }

        String method() {
            return ex.getRequestMethod();
        }

        String param(String name) {
            String v = form.get(name);
            return v == null ? "" : v;
        }
    }

    /** A request that cannot be served as asked, with the status and page to answer. */
    private static final class Refusal extends Exception {
        private static final long serialVersionUID = 1L;
        final int status;
        final String title;

        Refusal(int status, String title, String message) {
            super(message);
            this.status = status;
            this.title = title;
        }
    }

    private void handle(HttpExchange ex) throws IOException {
        try (ex) {
            Request rq = new Request(ex);
            try {
                rq.session = sessions.find(cookie(ex, Sessions.COOKIE));
                String path = ex.getRequestURI().getRawPath();
                if (path.equals("/style.css")) {
                    send(rq, 200, "text/css; charset=utf-8", Html.STYLE);
                    return;
                }
                if (!rq.method().equals("GET") && !rq.method().equals("HEAD") && !rq.method().equals("POST"))
                    throw new Refusal(405, "Not allowed", "This method is not served here.");
                if (rq.method().equals("POST")) {
                    rq.form = parseForm(readBody(ex));
                    if (rq.session == null || !rq.session.tokenMatches(rq.form.get("token")))
                        throw new Refusal(403, "Form refused",
                                          "The form did not come from this site, or it has expired. Load the page again and send it once more.");
                } else if (rq.session == null) {
                    rq.session = sessions.create();
                    rq.newSession = true;
                }
                route(rq, path);
            } catch (Refusal r) {
                send(rq, r.status, "text/html; charset=utf-8", Html.page(r.title, Html.error(r.getMessage())
                    + "<p><a href=\"/\">Back</a></p>"));
            } catch (SQLException e) {
                System.err.println("meeting site: database error: " + e.getMessage());
                send(rq, 503, "text/html; charset=utf-8", Html.page("Database unavailable",
                    Html.error("The conference database cannot be reached or refused the request: " + e.getMessage())));
            } catch (RuntimeException e) {
                System.err.println("meeting site: " + e);
                send(rq, 500, "text/html; charset=utf-8", Html.page("Error", Html.error("The request failed.")));
            }
        }
    }

    private void route(Request rq, String path) throws Refusal, SQLException, IOException {
        boolean post = rq.method().equals("POST");
        if (path.equals("/")) {
            if (rq.session.admin) listPage(rq, null);
            else loginPage(rq, 200, null);
        } else if (path.equals("/login") && post) {
            login(rq);
        } else if (path.equals("/logout") && post) {
            sessions.remove(rq.session);
            redirect(rq, "/");
        } else if (path.equals("/conference/new") || path.equals("/conference/edit") || path.equals("/conference/delete")) {
            if (!rq.session.admin) {
                if (post) throw new Refusal(403, "Log-in required", "Log in as the administrator first.");
                redirect(rq, "/");
                return;
            }
            if (path.equals("/conference/new")) {
                if (post) saveConference(rq, null);
                else editPage(rq, 200, null, new Conference("", "", "", "", ""), null);
            } else if (path.equals("/conference/edit")) {
                if (post) {
                    saveConference(rq, rq.param("original"));
                } else {
                    String name = queryParam(rq.ex, "name");
                    Conference c = name == null ? null : store.find(name);
                    if (c == null) throw new Refusal(404, "Not found", "There is no such conference.");
                    editPage(rq, 200, name, c, null);
                }
            } else if (post) {
                store.delete(rq.param("name"));
                redirect(rq, "/");
            } else {
                redirect(rq, "/");
            }
        } else if (path.startsWith("/meet/")) {
            String name = decodePath(path.substring("/meet/".length()));
            Conference c = name == null ? null : store.find(name);
            if (c == null) throw new Refusal(404, "Not found", "There is no such conference.");
            if (post) joinPage(rq, c);
            else meetingPage(rq, 200, c, "", "viewer", null);
        } else {
            throw new Refusal(404, "Not found", "There is no such page.");
        }
    }

    // ---- pages -------------------------------------------------------------------------------

    private String tokenField(Request rq) {
        return Html.hidden("token", rq.session.formToken);
    }

    private void loginPage(Request rq, int status, String error) throws IOException {
        String body = (error == null ? "" : Html.error(error))
            + "<form method=\"post\" action=\"/login\" id=\"login\">" + tokenField(rq)
            + Html.field("Administrator password", "password", "", "password")
            + "<button type=\"submit\">Log in</button></form>";
        send(rq, status, "text/html; charset=utf-8", Html.page("Administration", body));
    }

    private void login(Request rq) throws IOException {
        if (!Passwords.verify(rq.param("password"), config.adminPasswordHash)) {
            // Slows down guessing beyond the cost of the hash.
            try {
                Thread.sleep(300);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            loginPage(rq, 403, "Wrong password.");
            return;
        }
        // A fresh session on log-in, so that a session id known before it is worth nothing.
        sessions.remove(rq.session);
        rq.session = sessions.create();
        rq.session.admin = true;
        rq.newSession = true;
        redirect(rq, "/");
    }

    private void listPage(Request rq, String error) throws SQLException, IOException {
        List<Conference> all = store.list();
        StringBuilder b = new StringBuilder();
        if (error != null) b.append(Html.error(error));
        b.append("<p><a class=\"button\" id=\"new\" href=\"/conference/new\">New conference</a></p>\n");
        if (all.isEmpty()) {
            b.append("<p class=\"note\">No conferences yet.</p>");
        } else {
            b.append("<table id=\"conferences\"><tr><th>Name</th><th>Topic</th><th>Home page</th><th></th></tr>\n");
            for (Conference c : all) {
                String meet = "/meet/" + LaunchLink.percentEncode(c.name());
                b.append("<tr><td class=\"name\">").append(Html.esc(c.name())).append("</td><td class=\"topic\">")
                 .append(Html.esc(c.topic())).append("</td><td>").append(Html.esc(c.homepage())).append("</td><td>")
                 .append("<a href=\"").append(Html.esc(meet)).append("\">Meeting page</a> ")
                 .append("<a href=\"/conference/edit?name=").append(Html.esc(LaunchLink.percentEncode(c.name())))
                 .append("\">Edit</a> ")
                 .append("<form method=\"post\" action=\"/conference/delete\">").append(tokenField(rq))
                 .append(Html.hidden("name", c.name()))
                 .append("<button class=\"danger\" type=\"submit\">Delete</button></form></td></tr>\n");
            }
            b.append("</table>");
        }
        b.append("<form method=\"post\" action=\"/logout\">").append(tokenField(rq))
         .append("<p><button type=\"submit\">Log out</button></p></form>");
        send(rq, 200, "text/html; charset=utf-8", Html.page("Conferences", b.toString()));
    }

    private void editPage(Request rq, int status, String original, Conference c, String error) throws IOException {
        String body = (error == null ? "" : Html.error(error))
            + "<form method=\"post\" action=\"" + (original == null ? "/conference/new" : "/conference/edit")
            + "\" id=\"conference\">" + tokenField(rq) + (original == null ? "" : Html.hidden("original", original))
            + Html.field("Conference name", "name", c.name(), "text")
            + Html.field("Topic", "topic", c.topic(), "text")
            + Html.field("Home page", "homepage", c.homepage(), "text")
            + Html.field("Viewer password", "viewer", c.viewerPassword(), "text")
            + Html.field("Presenter password", "presenter", c.presenterPassword(), "text")
            + "<button type=\"submit\">Save</button> <a href=\"/\">Cancel</a></form>";
        send(rq, status, "text/html; charset=utf-8",
             Html.page(original == null ? "New conference" : "Edit conference", body));
    }

    private void saveConference(Request rq, String original) throws SQLException, IOException {
        Conference c = new Conference(rq.param("name").strip(), rq.param("topic"), rq.param("homepage"),
                                      rq.param("viewer"), rq.param("presenter"));
        String error = c.refusal();
        if (error == null) {
            boolean ok = original == null ? store.create(c) : store.update(original, c);
            if (ok) {
                redirect(rq, "/");
                return;
            }
            error = original == null || !original.equals(c.name())
                ? "A conference named " + c.name() + " exists already."
                : "The conference no longer exists.";
        }
        editPage(rq, 400, original, c, error);
    }

    private void meetingPage(Request rq, int status, Conference c, String uname, String role, String error)
        throws IOException {
        String action = "/meet/" + LaunchLink.percentEncode(c.name());
        StringBuilder b = new StringBuilder();
        if (!c.topic().isEmpty()) b.append("<p class=\"topic\" id=\"topic\">").append(Html.esc(c.topic())).append("</p>\n");
        if (!c.homepage().isEmpty())
            b.append("<p class=\"note\">Home page: <span id=\"homepage\">").append(Html.esc(c.homepage())).append("</span></p>\n");
        if (error != null) b.append(Html.error(error));
        b.append("<form method=\"post\" action=\"").append(Html.esc(action)).append("\" id=\"join-form\">")
         .append(tokenField(rq)).append(Html.field("Your name", "uname", uname, "text"))
         .append("<label><input type=\"radio\" name=\"role\" value=\"viewer\" id=\"role-viewer\"")
         .append(role.equals("presenter") ? "" : " checked").append("> Viewer</label>")
         .append("<label><input type=\"radio\" name=\"role\" value=\"presenter\" id=\"role-presenter\"")
         .append(role.equals("presenter") ? " checked" : "").append("> Presenter</label>")
         .append(Html.field("Presenter password (presenters only)", "password", "", "password"))
         .append("<button type=\"submit\">Get the meeting link</button></form>");
        send(rq, status, "text/html; charset=utf-8", Html.page("Meeting " + c.name(), b.toString()));
    }

    private void joinPage(Request rq, Conference c) throws IOException {
        String uname = rq.param("uname").strip();
        String role = rq.param("role").equals("presenter") ? "presenter" : "viewer";
        String error = uname.isEmpty() ? "Enter your name." : LaunchLink.refusal("name", uname);
        if (error == null && uname.codePointCount(0, uname.length()) > Conference.MAX_LENGTH)
            error = "The name is longer than " + Conference.MAX_LENGTH + " characters.";
        if (error == null && role.equals("presenter")
            && !java.security.MessageDigest.isEqual(rq.param("password").getBytes(StandardCharsets.UTF_8),
                                                    c.presenterPassword().getBytes(StandardCharsets.UTF_8)))
            error = "Wrong presenter password.";
        if (error != null) {
            meetingPage(rq, 400, c, uname, role, error);
            return;
        }
        String csid = role.equals("presenter") ? c.presenterPassword() : c.viewerPassword();
        String link = LaunchLink.link(config.relayAddress, c.name(), csid, uname);
        String command = LaunchLink.commandLine(config.relayAddress, c.name(), csid, uname);
        String body = (c.topic().isEmpty() ? "" : "<p class=\"topic\" id=\"topic\">" + Html.esc(c.topic()) + "</p>\n")
            + "<p>Joining as <strong id=\"uname\">" + Html.esc(uname) + "</strong>, " + role + ".</p>\n"
            + "<p><a class=\"join button\" id=\"join\" href=\"" + Html.esc(link) + "\">Join the meeting</a></p>\n"
            + "<p class=\"note\">The link starts Marivolte when its launcher is installed. Or start the client with this command line:</p>\n"
            + "<pre id=\"command\">" + Html.esc(command) + "</pre>";
        send(rq, 200, "text/html; charset=utf-8", Html.page("Meeting " + c.name(), body));
    }

    // ---- HTTP helpers ------------------------------------------------------------------------

    private static String cookie(HttpExchange ex, String name) {
        List<String> headers = ex.getRequestHeaders().get("Cookie");
        if (headers == null) return null;
        for (String h : headers) {
            for (String part : h.split(";")) {
                String p = part.trim();
                if (p.startsWith(name + "=")) return p.substring(name.length() + 1);
            }
        }
        return null;
    }

    private static byte[] readBody(HttpExchange ex) throws IOException, Refusal {
        InputStream in = ex.getRequestBody();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buf = new byte[8192];
        int n;
        while ((n = in.read(buf)) > 0) {
            out.write(buf, 0, n);
            if (out.size() > MAX_BODY) throw new Refusal(413, "Too large", "The form is too large.");
        }
        return out.toByteArray();
    }

    private static Map<String, String> parseForm(byte[] body) throws Refusal {
        Map<String, String> form = new HashMap<>();
        String text = utf8(body);
        if (text == null) throw new Refusal(400, "Bad request", "The form is not UTF-8 text.");
        for (String pair : text.split("&")) {
            if (pair.isEmpty()) continue;
            int eq = pair.indexOf('=');
            // Strict: a broken escape is refused, and so are escapes that are not UTF-8.
            String k = decodePath((eq < 0 ? pair : pair.substring(0, eq)).replace('+', ' '));
            String v = eq < 0 ? "" : decodePath(pair.substring(eq + 1).replace('+', ' '));
            if (k == null || v == null) throw new Refusal(400, "Bad request", "The form is not correctly encoded.");
            form.putIfAbsent(k, v);
        }
        return form;
    }

    private static String queryParam(HttpExchange ex, String name) {
        String q = ex.getRequestURI().getRawQuery();
        if (q == null) return null;
        for (String pair : q.split("&")) {
            int eq = pair.indexOf('=');
            if (eq > 0 && pair.substring(0, eq).equals(name)) return decodePath(pair.substring(eq + 1));
        }
        return null;
    }

    /** Strict percent-decoding of a URI component ("+" stays "+"); null when malformed. */
    static String decodePath(String raw) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < raw.length(); i++) {
            char c = raw.charAt(i);
            if (c == '%') {
                if (i + 2 >= raw.length()) return null;
                int hi = Character.digit(raw.charAt(i + 1), 16), lo = Character.digit(raw.charAt(i + 2), 16);
                if (hi < 0 || lo < 0) return null;
                out.write(hi * 16 + lo);
                i += 2;
            } else if (c < 0x80) {
                out.write(c);
            } else {
                return null;
            }
        }
        return utf8(out.toByteArray());
    }

    private static String utf8(byte[] b) {
        try {
            return StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT).decode(ByteBuffer.wrap(b)).toString();
        } catch (CharacterCodingException e) {
            return null;
        }
    }

    private void headers(Request rq) {
        var h = rq.ex.getResponseHeaders();
        h.set("X-Content-Type-Options", "nosniff");
        h.set("X-Frame-Options", "DENY");
        h.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
        h.set("Referrer-Policy", "no-referrer");
        h.set("Cache-Control", "no-store");
        if (rq.newSession)
            h.add("Set-Cookie", Sessions.COOKIE + "=" + rq.session.id + "; Path=/; HttpOnly; SameSite=Lax");
    }

    private void redirect(Request rq, String where) throws IOException {
        headers(rq);
        rq.ex.getResponseHeaders().set("Location", where);
        rq.ex.sendResponseHeaders(303, -1);
    }

    private void send(Request rq, int status, String type, String body) throws IOException {
        headers(rq);
        byte[] bytes = body.getBytes(StandardCharsets.UTF_8);
        rq.ex.getResponseHeaders().set("Content-Type", type);
        boolean head = rq.method().equals("HEAD");
        rq.ex.sendResponseHeaders(status, head ? -1 : bytes.length);
        if (!head) {
            try (OutputStream out = rq.ex.getResponseBody()) {
                out.write(bytes);
            }
        }
    }
}
