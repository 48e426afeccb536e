// TestCertificates: certificates made with OpenSSL at test time, so no key or certificate
// lives in the repository: a private CA and end certificates it signs (or self-signed ones),
// with the names, addresses and validity a test asks for. P-256 keys keep it fast.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testcerts {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A certificate and its key, in memory and as PEM files.
struct Issued {
    Key key;
    Cert cert;
    std::filesystem::path certFile, keyFile;
};

struct Request {
    std::string commonName = "Marivolte test relay";
    std::vector<std::string> dnsNames;  // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;  // subjectAltName IP entries
    long notBeforeDays = -1;  // validity, in days from now
    long notAfterDays = 30;
    bool ca = false;
};

inline Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

inline void writePem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + file.string());
    const bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + file.string());
}

// Issues `r` into DIR/NAME.crt and DIR/NAME.key, signed by `issuer` (self-signed without one).
inline Issued issue(const std::filesystem::path& dir, const std::string& name, const Request& r,
                    const Issued* issuer = nullptr) {
    static long serial = 1000;
    Issued out;
    out.key = newKey();
    out.cert.reset(X509_new());
    X509* c = out.cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(c), r.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(c), r.notAfterDays * 86400L);
    X509_set_pubkey(c, out.key.get());
    X509_NAME* subject = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(r.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert.get()) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : c, c, nullptr, nullptr, 0);
    auto extend = [&](int nid, const std::string& value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext) throw std::runtime_error("bad extension " + value);
        X509_add_ext(c, ext, -1);
        X509_EXTENSION_free(ext);
    };
    extend(NID_basic_constraints, r.ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (r.ca) extend(NID_key_usage, "critical,keyCertSign,cRLSign");
    std::string san;
    for (const auto& d : r.dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& a : r.ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + a;
    if (!san.empty()) extend(NID_subject_alt_name, san);
    if (X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("signing failed");
    out.certFile = dir / (name + ".crt");
    out.keyFile = dir / (name + ".key");
    writePem(out.certFile, c, nullptr);
    writePem(out.keyFile, nullptr, out.key.get());
    return out;
}

inline Issued makeCa(const std::filesystem::path& dir) {
    Request r;
    r.commonName = "Marivolte test CA";
    r.ca = true;
    return issue(dir, "ca", r);
}

// A relay certificate for localhost and 127.0.0.1 signed by `ca`.
inline Issued makeLocalhost(const std::filesystem::path& dir, const Issued& ca, const std::string& name = "relay") {
    Request r;
    r.dnsNames = {"localhost"};
    r.ipAddresses = {"127.0.0.1"};
    return issue(dir, name, r, &ca);
}

}  // namespace testcerts
