/*
 * Checks the pure text helpers behind the proxy CONNECT exchange: reading the status and Basic
 * realm of a reply head, Base64, and building the Basic Proxy-authorization value.
 */
#include <gtest/gtest.h>

#include "client/session/ProxyDialogue.h"

using namespace session;

// The status is the second space-separated word, and a head without one reports "999". A realm is
// given only for status 407 with a Proxy-Authenticate header, whose name is matched in any case
// and whose scheme word is Basic (any case) after exactly one space. The realm is the text after
// that word.
TEST(ProxyDialogue, ReadsTheStatusAndTheBasicRealmOfAConnectReply) {
    struct Case {
        const char* head;
        const char* status;
        const char16_t* realm;  // nullptr: no Basic challenge
    };
    const Case cases[] = {
        {"HTTP/1.0 200 Connection established", "200", nullptr},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\nServer: x",
         "407", u"realm=\"office\""},
        {"HTTP/1.1 407 No\r\nproxy-authenticate: basic realm=\"lower\"", "407", u"realm=\"lower\""},
        {"HTTP/1.1 407 No\r\nProxy-Authenticate: Digest realm=\"d\"", "407", nullptr},
        {"HTTP/1.1 407 No\r\nProxy-Authenticate:  Basic realm=\"two spaces\"", "407", nullptr},
        {"HTTP/1.1 403 Forbidden\r\nProxy-Authenticate: Basic realm=\"x\"", "403", nullptr},
        {"garbage", "999", nullptr},
        {"HTTP/1.0 20", "20", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const ConnectReply r = parseConnectReply(c.head);
        EXPECT_EQ(r.status, c.status);
        if (c.realm) {
            ASSERT_TRUE(r.realm);
            EXPECT_EQ(*r.realm, c.realm);
        } else {
            EXPECT_FALSE(r.realm);
        }
    }
}

TEST(ProxyDialogue, Base64OfTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    // Inputs whose length is not a multiple of three are padded with '=' to a multiple of four,
    // and bytes above 0x7F encode as unsigned values.
    for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

TEST(ProxyDialogue, BasicAuthorizationIsLowerCaseAndStaysOnOneLine) {
    // The value is the lower-case word "basic", one space, and the Base64 of user, colon and
    // password.
    EXPECT_EQ(basicProxyAuthorization(u"Aladdin", u"open sesame"), u"basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // 57 bytes fill exactly one 76-character line; 100 bytes run over it.
    for (std::size_t length : {56u, 100u}) {
        const std::u16string value = basicProxyAuthorization(std::u16string(length, u'u'), u"");
        EXPECT_EQ(value.find(u'\r'), std::u16string::npos);
        EXPECT_EQ(value.find(u'\n'), std::u16string::npos);
    }
    // The three bytes E9, ':' and '?' encode to exactly four characters with no padding.
    EXPECT_EQ(basicProxyAuthorization(u"\u00e9", u"\u4e2d"), u"basic 6To/");  // Latin-1 é, "?" for the rest
}
