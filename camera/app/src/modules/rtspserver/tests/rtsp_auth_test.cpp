// Basic and Digest checks against the users record, MD5 and Base64.
#include "ipc_base64.h"
#include "ipc_cfg.h"
#include "ipc_md5.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

using rtsptest::PairSession;

namespace {

// Checks the MD5, Base64 and Digest helpers against known results, then the credential checks
// built on them against a stored users record. Md5Hex and DigestHeader play the client's part, so
// the known digests at the top vouch for the answers computed further down. Basic credentials go
// straight to RTSP_Auth. Digest runs as a dialogue: a request is written into the session's
// receive buffer, RTSP_DigestCheck judges it, and NonceOf takes from the reply the nonce that the
// next request must answer.
std::string Md5Hex(const std::string &s) {
    unsigned char d[IPC_MD5_DIGEST_LEN];
    char hex[IPC_MD5_HEX_LEN];
    EXPECT_EQ(IPC_MD5_Digest(s.data(), s.size(), d), 0);
    IPC_MD5_HexString(d, hex);
    return hex;
}

// Collects standard output only and drops the exit status. A failed popen gives an empty string,
// so callers have to check the text they get back.
std::string Shell(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p != nullptr)
        pclose(p);
    return out;
}

TEST(RtspMd5, KnownDigests) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    // Incremental updates over a block boundary equal the one-shot digest.
    std::string text(200, 'x');
    IPC_MD5_CTX_S *ctx = IPC_MD5_Init();
    ASSERT_NE(ctx, nullptr);
    // MD5 works on 64-byte blocks. The first 63 bytes stay one short of a block, so the second
    // update, of 137 bytes, has to complete the held block with 1 byte, take two whole blocks
    // (128) and leave 8 for the final step.
    EXPECT_EQ(IPC_MD5_Update(ctx, text.data(), 63), 0);
    EXPECT_EQ(IPC_MD5_Update(ctx, text.data() + 63, text.size() - 63), 0);
    unsigned char d[IPC_MD5_DIGEST_LEN];
    char hex[IPC_MD5_HEX_LEN];
    ASSERT_EQ(IPC_MD5_Final(d, ctx), 0);
    IPC_MD5_HexString(d, hex);
    EXPECT_EQ(hex, Md5Hex(text));
}

TEST(RtspDigest, ResponseOfRfc2617Example) {
    // 32 hex digits and the terminating NUL.
    char out[33];
    ASSERT_EQ(Digest_CalcResponse(out, sizeof out, 0, "Mufasa", "testrealm@host.com", "Circle Of Life",
                                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                                  "/dir/index.html"),
              0);
    EXPECT_STREQ(out, "6629fae49393a05397450978507c4ef1");
    // Without qop: MD5(HA1:nonce:HA2).
    ASSERT_EQ(Digest_CalcResponse(out, sizeof out, 0, "u", "@", "p", "123", nullptr, nullptr, nullptr,
                                  "OPTIONS", "x"),
              0);
    EXPECT_EQ(out, Md5Hex(Md5Hex("u:@:p") + ":123:" + Md5Hex("OPTIONS:x")));
    // The strings are all usable here, so the -1 comes from the third argument being 2 instead of
    // 0.
    EXPECT_EQ(
        Digest_CalcResponse(out, sizeof out, 2, "u", "@", "p", "1", nullptr, nullptr, nullptr, "M", "x"), -1);
    EXPECT_EQ(
        Digest_CalcResponse(out, sizeof out, 0, "u", "@", nullptr, "1", nullptr, nullptr, nullptr, "M", "x"),
        -1);
}

TEST(RtspBase64, DecodesLikeCoreutils) {
    std::string data;
    // 7 is odd, so i * 7 modulo 256 takes every byte value once in the first 256 steps, zero and
    // the high-bit bytes included.
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>(i * 7);
    ipctest::TempRoot root;
    ipctest::WriteFile(root.path() + "/in.bin", data);
    // base64 wraps at 76 characters; CR LF line ends as HTTP peers write them.
    std::string text = Shell("base64 -w 76 " + root.path() + "/in.bin | sed 's/$/\\r/'");
    // 300 bytes encode to exactly 400 characters without padding. Wrapped at 76 they make six
    // lines, and the CR LF ends bring the text to 412, so a length above 400 shows that the line
    // ends are there for the decoder to skip.
    ASSERT_GT(text.size(), 400u);
    std::vector<unsigned char> out(400);
    ASSERT_EQ(Base64_Decode(out.data(), static_cast<int>(out.size()), text.c_str()), 300);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 300), data);
    // The encoder round-trips and pads.
    char enc[8];
    Base64_Encode(enc, reinterpret_cast<const unsigned char *>("ab"), 2);
    EXPECT_STREQ(enc, "YWI=");
    // Two bytes is the count for YWI= alone. Had the leading plus counted as a digit, +YWI would
    // have made a full group of three bytes.
    EXPECT_EQ(Base64_Decode(out.data(), 10, "+ YWI="), 2);
    // The byte 0x80 is negative where char is signed, so this also covers a table lookup indexed
    // by a plain char.
    EXPECT_EQ(Base64_Decode(out.data(), 10, "YW\x80="), -1);
    EXPECT_EQ(Base64_Decode(out.data(), 1, "YWJj"), -1) << "output larger than the buffer";
}

// The root is a member, so it exists before SetUp initialises the configuration and is removed
// only after TearDown has closed it.
class RtspUsers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        IPC_CFG_USERS_S users;
        // The record is read first and written back whole, so that the user already in entry 0
        // stays valid beside the new one in entry 1.
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
        users.u32UserNum = 2;
        snprintf(users.astUser[1].szName, sizeof users.astUser[1].szName, "viewer");
        snprintf(users.astUser[1].szPsk, sizeof users.astUser[1].szPsk, "see-it-1");
        users.astUser[1].s32Level = 2;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    }
    void TearDown() override { IPC_CFG_UnInit(); }
    static std::string B64(const std::string &s) {
        // Base64 needs 4 characters for every 3 bytes begun, plus the NUL: 189 bytes take 253 and
        // still fit, 190 would take 257.
        char out[256];
        Base64_Encode(out, reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()));
        return out;
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(RtspUsers, BasicAcceptsConfiguredUsersOnly) {
    EXPECT_EQ(RTSP_Auth(0, nullptr), 0);
    EXPECT_EQ(RTSP_Auth(1, B64("admin:qelto").c_str()), 0);
    EXPECT_EQ(RTSP_Auth(1, B64("viewer:see-it-1").c_str()), 0);
    // This password belongs to the other user: name and password have to match within one entry.
    EXPECT_EQ(RTSP_Auth(1, B64("viewer:qelto").c_str()), -1);
    // One character short, so a comparison that stops at the shorter string would wrongly accept
    // it.
    EXPECT_EQ(RTSP_Auth(1, B64("admin:qelt").c_str()), -1);
    EXPECT_EQ(RTSP_Auth(1, B64("adminqelto").c_str()), -1);
    EXPECT_EQ(RTSP_Auth(1, nullptr), -1);
    EXPECT_EQ(RTSP_Auth(3, B64("admin:qelto").c_str()), -1);
}

std::string DigestHeader(const std::string &user, const std::string &nonce, const std::string &uri,
                         const std::string &psk, const std::string &method) {
    // Composed from plain MD5 steps instead of Digest_CalcResponse, so that the server's
    // calculation is not compared with itself. The realm is fixed to "@" and there is no qop. The
    // header ends with a single CR LF; the caller adds the blank line.
    std::string resp = Md5Hex(Md5Hex(user + ":@:" + psk) + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
    return "Authorization: Digest username=\"" + user + "\", realm=\"@\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", response=\"" + resp + "\"\r\n";
}

std::string NonceOf(const std::string &reply) {
    std::smatch m;
    // The pattern runs on to the blank line, so the challenge must be the last header of the
    // reply. Without a match the result is empty, which the callers' size checks catch.
    std::regex re("WWW-Authenticate: Digest realm=\"@\", nonce=\"(\\d{15})\"\r\n\r\n");
    return std::regex_search(reply, m, re) ? m[1].str() : "";
}

TEST_F(RtspUsers, DigestChallengeThenAcceptOnTheSameSession) {
    PairSession ps;
    RTSP_SESSION_S *s = ps.get();
    const std::string url = "rtsp://10.0.0.2:554/stream0";
    std::string req = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    // RTSP_DigestCheck looks for the Authorization header in the session's receive buffer, so each
    // step puts a complete request there before the call.
    snprintf(s->szRecvBuf, sizeof s->szRecvBuf, "%s", req.c_str());
    EXPECT_EQ(RTSP_DigestCheck(s, url.c_str(), "DESCRIBE"), -1);
    std::string first = ps.Replies();
    EXPECT_EQ(first.rfind("RTSP/1.0 401 Unauthorized\r\n", 0), 0u) << first;
    std::string nonce = NonceOf(first);
    ASSERT_EQ(nonce.size(), 15u) << first;

    // A wrong password: 401 again, with a fresh nonce.
    req = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 3\r\n" +
          DigestHeader("admin", nonce, url, "wrong", "DESCRIBE") + "\r\n";
    snprintf(s->szRecvBuf, sizeof s->szRecvBuf, "%s", req.c_str());
    EXPECT_EQ(RTSP_DigestCheck(s, url.c_str(), "DESCRIBE"), -1);
    std::string second = NonceOf(ps.Replies());
    ASSERT_EQ(second.size(), 15u);
    EXPECT_NE(second, nonce);

    // The right password with the old nonce is refused; with the current one accepted.
    req = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 4\r\n" +
          DigestHeader("viewer", nonce, url, "see-it-1", "DESCRIBE") + "\r\n";
    snprintf(s->szRecvBuf, sizeof s->szRecvBuf, "%s", req.c_str());
    EXPECT_EQ(RTSP_DigestCheck(s, url.c_str(), "DESCRIBE"), -1);
    std::string third = NonceOf(ps.Replies());
    req = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 5\r\n" +
          DigestHeader("viewer", third, url, "see-it-1", "DESCRIBE") + "\r\n";
    snprintf(s->szRecvBuf, sizeof s->szRecvBuf, "%s", req.c_str());
    EXPECT_EQ(RTSP_DigestCheck(s, url.c_str(), "DESCRIBE"), 0);
    // An accepted request produces no output from the check itself; only refusals send a reply.
    EXPECT_EQ(ps.Replies(), "");
    // The method is part of the digest.
    EXPECT_EQ(RTSP_DigestCheck(s, url.c_str(), "OPTIONS"), -1);
}

TEST(RtspDigestParse, KeysAndValues) {
    char user[32], uri[127], resp[64];
    // The uri value holds '=' and '&' of its own, so a value has to be taken up to its closing
    // quote and not split at those characters.
    std::string ok =
        "X\r\nAuthorization: Digest username=\"admin\", realm=\"@\", nonce=\"1\", "
        "uri=\"rtsp://h/recording?ch=1&start=2\", response=\"abc\"\r\n";
    ASSERT_EQ(RTSP_DigestParse(ok.c_str(), user, sizeof user, uri, sizeof uri, resp, sizeof resp), 0);
    EXPECT_STREQ(user, "admin");
    EXPECT_STREQ(uri, "rtsp://h/recording?ch=1&start=2");
    EXPECT_STREQ(resp, "abc");
    std::string notFirst = "Authorization: Digest realm=\"@\", username=\"admin\", response=\"abc\"\r\n";
    ASSERT_EQ(RTSP_DigestParse(notFirst.c_str(), user, sizeof user, uri, sizeof uri, resp, sizeof resp), 0);
    // The buffer still held "admin" from the call before, so the empty string shows that the
    // parser clears it. A return of 0 therefore does not promise a user name.
    EXPECT_STREQ(user, "");
    std::string empty = "Authorization: Digest username=\"admin\", uri=\r\n";
    EXPECT_EQ(RTSP_DigestParse(empty.c_str(), user, sizeof user, uri, sizeof uri, resp, sizeof resp), -1);
}

}  // namespace
