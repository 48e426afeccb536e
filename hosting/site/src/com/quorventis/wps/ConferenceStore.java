package com.quorventis.wps;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLIntegrityConstraintViolationException;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;

/**
 * The conference table through JDBC, prepared statements only, one connection per call so that
 * a database restart costs nothing more than one failed request. Thread-safe.
 */
public final class ConferenceStore {
    private final String url;
    private final Properties credentials = new Properties();

    public ConferenceStore(SiteConfig c) {
        url = "jdbc:mariadb://" + c.dbHost + ":" + c.dbPort + "/" + c.dbName;
        credentials.setProperty("user", c.dbUser);
        credentials.setProperty("password", c.dbPassword);
        credentials.setProperty("connectTimeout", "5000");
        try {
            Class.forName("org.mariadb.jdbc.Driver");
        } catch (ClassNotFoundException e) {
            System.err.println("meeting site: the MariaDB JDBC driver is not on the class path");
        }
    }

    private Connection connect() throws SQLException {
        return DriverManager.getConnection(url, credentials);
    }

    private static String text(ResultSet rs, String column) throws SQLException {
        String s = rs.getString(column);
        return s == null ? "" : s;
    }

    private static Conference row(ResultSet rs) throws SQLException {
        return new Conference(text(rs, "NAME"), text(rs, "TOPIC"), text(rs, "HOMEPAGE"), text(rs, "PASSWORD"),
                              text(rs, "PPASSWORD"));
    }

    public List<Conference> list() throws SQLException {
        List<Conference> out = new ArrayList<>();
        try (Connection db = connect();
             PreparedStatement st = db.prepareStatement(
                 "SELECT NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD FROM conference ORDER BY NAME");
             ResultSet rs = st.executeQuery()) {
            while (rs.next()) out.add(row(rs));
        }
        return out;
    }

    /** The row whose NAME equals `name` exactly (not by the collation's loose comparison), or null. */
    public Conference find(String name) throws SQLException {
        try (Connection db = connect();
             PreparedStatement st = db.prepareStatement(
                 "SELECT NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD FROM conference WHERE NAME = ?")) {
            st.setString(1, name);
            try (ResultSet rs = st.executeQuery()) {
                while (rs.next()) {
                    Conference c = row(rs);
                    if (c.name().equals(name)) return c;
                }
            }
        }
        return null;
    }

    /** Adds the row; false when a conference of that name exists. */
    public boolean create(Conference c) throws SQLException {
        try (Connection db = connect();
             PreparedStatement st = db.prepareStatement(
                 "INSERT INTO conference (NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD) VALUES (?, ?, ?, ?, ?)")) {
            bind(st, c);
            st.executeUpdate();
            return true;
        } catch (SQLIntegrityConstraintViolationException e) {
            return false;
        } catch (SQLException e) {
            if (e.getErrorCode() == 1062) return false;  // duplicate key
            throw e;
        }
    }

    /** Replaces the row named `oldName` (the name may change); false when it is gone or the new name is taken. */
    public boolean update(String oldName, Conference c) throws SQLException {
        try (Connection db = connect();
             PreparedStatement st = db.prepareStatement(
                 "UPDATE conference SET NAME = ?, TOPIC = ?, HOMEPAGE = ?, PASSWORD = ?, PPASSWORD = ? WHERE NAME = ?")) {
            bind(st, c);
            st.setString(6, oldName);
            return st.executeUpdate() == 1;
        } catch (SQLIntegrityConstraintViolationException e) {
            return false;
        } catch (SQLException e) {
            if (e.getErrorCode() == 1062) return false;
            throw e;
        }
    }

    /** Adds the row or replaces the one of the same name. */
    public void put(Conference c) throws SQLException {
        if (!update(c.name(), c) && find(c.name()) == null && !create(c))
            throw new SQLException("the conference " + c.name() + " could not be written");
    }

    public boolean delete(String name) throws SQLException {
        try (Connection db = connect(); PreparedStatement st = db.prepareStatement("DELETE FROM conference WHERE NAME = ?")) {
            st.setString(1, name);
            return st.executeUpdate() > 0;
        }
    }

    private static void bind(PreparedStatement st, Conference c) throws SQLException {
        st.setString(1, c.name());
        st.setString(2, c.topic());
        st.setString(3, c.homepage());
        st.setString(4, c.viewerPassword());
        st.setString(5, c.presenterPassword());
    }
}
