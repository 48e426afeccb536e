package com.quorventis.wps;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Base64;
import java.util.Collection;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;

/**
 * The site's TLS context from the PEM files every certificate tool writes (the same kind of
 * files the relay reads): a certificate chain and an unencrypted PKCS#8 key ("BEGIN PRIVATE
 * KEY", as openssl writes by default). Failures name the file and the reason. Stateless.
 */
final class Pem {
    private Pem() {}

    static SSLContext context(Path certificate, Path key) throws IOException {
        Certificate[] chain;
        try (InputStream in = Files.newInputStream(certificate)) {
            Collection<? extends Certificate> read = CertificateFactory.getInstance("X.509").generateCertificates(in);
            chain = read.toArray(new Certificate[0]);
        } catch (GeneralSecurityException e) {
            throw new IOException("https.certificate " + certificate + ": not a PEM certificate chain (" + e.getMessage() + ")");
        }
        if (chain.length == 0) throw new IOException("https.certificate " + certificate + ": no certificate in it");
        PrivateKey privateKey = readKey(key);
        try {
            KeyStore store = KeyStore.getInstance("PKCS12");
            store.load(null, null);
            char[] none = new char[0];
            store.setKeyEntry("site", privateKey, none, chain);
            KeyManagerFactory keys = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
            keys.init(store, none);
            SSLContext context = SSLContext.getInstance("TLS");
            context.init(keys.getKeyManagers(), null, null);
            return context;
        } catch (GeneralSecurityException e) {
            throw new IOException("https.key " + key + " does not fit https.certificate " + certificate + " (" + e.getMessage() + ")");
        } catch (IOException e) {
            throw new IOException("https: " + e.getMessage());
        }
    }

    private static PrivateKey readKey(Path key) throws IOException {
        String text = Files.readString(key, StandardCharsets.US_ASCII);
        String begin = "-----BEGIN PRIVATE KEY-----", end = "-----END PRIVATE KEY-----";
        int from = text.indexOf(begin), to = text.indexOf(end);
        if (from < 0 || to < from)
            throw new IOException("https.key " + key + ": no unencrypted PKCS#8 key (BEGIN PRIVATE KEY); convert it with "
                                  + "openssl pkcs8 -topk8 -nocrypt");
        byte[] der;
        try {
            der = Base64.getMimeDecoder().decode(text.substring(from + begin.length(), to));
        } catch (IllegalArgumentException e) {
            throw new IOException("https.key " + key + ": broken base64");
        }
        for (String algorithm : new String[] {"EC", "RSA", "Ed25519"}) {
            try {
                return KeyFactory.getInstance(algorithm).generatePrivate(new PKCS8EncodedKeySpec(der));
            } catch (GeneralSecurityException e) {
                // not this kind of key
            }
        }
        throw new IOException("https.key " + key + ": not an EC, RSA or Ed25519 key");
    }
}
