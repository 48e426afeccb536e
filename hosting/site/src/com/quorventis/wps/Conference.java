package com.quorventis.wps;

/** One row of the conference table: name, topic, home page, viewer and presenter password. */
public record Conference(String name, String topic, String homepage, String viewerPassword,
                         String presenterPassword) {
    public static final int MAX_LENGTH = 255;

    /** Why the row cannot be stored, or null when it can. */
    public String refusal() {
        if (name.isEmpty()) return "The conference name is empty.";
        String bad = LaunchLink.refusal("conference name", name);
        if (bad == null) bad = LaunchLink.refusal("viewer password", viewerPassword);
        if (bad == null) bad = LaunchLink.refusal("presenter password", presenterPassword);
        if (bad != null) return bad;
        if (name.contains("/")) return "The conference name cannot contain a slash (/).";
        String[][] fields = {{"conference name", name}, {"topic", topic}, {"home page", homepage},
                             {"viewer password", viewerPassword}, {"presenter password", presenterPassword}};
        for (String[] f : fields) {
            if (f[1].codePointCount(0, f[1].length()) > MAX_LENGTH)
                return "The " + f[0] + " is longer than " + MAX_LENGTH + " characters.";
        }
        if (presenterPassword.isEmpty()) return "The presenter password is empty.";
        if (presenterPassword.equals(viewerPassword))
            return "The presenter password must differ from the viewer password.";
        return null;
    }
}
