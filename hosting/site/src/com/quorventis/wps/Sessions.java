package com.quorventis.wps;

import java.security.MessageDigest;
import java.nio.charset.StandardCharsets;
import java.util.Iterator;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Browser sessions kept in memory: every visitor gets one with its own form token (the guard
 * against cross-site request forgery); a log-in marks a fresh session as an administrator's.
 * Thread-safe.
 */
public final class Sessions {
    public static final String COOKIE = "QVSESSION";
    private static final long IDLE_MILLIS = 8 * 3600 * 1000L;
    private static final int MAX_SESSIONS = 10000;

    public static final class Session {
        public final String id = Passwords.token(32);
        public final String formToken = Passwords.token(32);
        public volatile boolean admin;
        volatile long lastUse = System.currentTimeMillis();

        /** Constant-time comparison of a posted form token with this session's. */
        public boolean tokenMatches(String posted) {
            return posted != null && MessageDigest.isEqual(formToken.getBytes(StandardCharsets.UTF_8),
                                                           posted.getBytes(StandardCharsets.UTF_8));
        }
    }

    private final Map<String, Session> sessions = new ConcurrentHashMap<>();

    /** The live session of this cookie value, or null. */
    public Session find(String id) {
        if (id == null) return null;
        Session s = sessions.get(id);
        if (s == null) return null;
        long now = System.currentTimeMillis();
        if (now - s.lastUse > IDLE_MILLIS) {
            sessions.remove(id);
            return null;
        }
        s.lastUse = now;
        return s;
    }

    public Session create() {
        if (sessions.size() >= MAX_SESSIONS) expire();
        if (sessions.size() >= MAX_SESSIONS) {
            // Bounded: under a flood of new visitors the oldest anonymous sessions go first.
            Iterator<Session> it = sessions.values().iterator();
            while (it.hasNext() && sessions.size() >= MAX_SESSIONS) {
                if (!it.next().admin) it.remove();
            }
        }
        Session s = new Session();
        sessions.put(s.id, s);
        return s;
    }

    public void remove(Session s) {
        sessions.remove(s.id);
    }

    private void expire() {
        long now = System.currentTimeMillis();
        sessions.values().removeIf(s -> now - s.lastUse > IDLE_MILLIS);
    }
}
