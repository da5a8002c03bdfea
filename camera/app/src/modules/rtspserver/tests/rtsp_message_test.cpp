// Framing, the method and status tables, replies and the URL grammar.
#include "rtsp_session.h"
#include "rtsp_client.h"
#include "rtsp_test_util.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <time.h>

using rtsptest::PairSession;

namespace {

// The result is 1 for a whole message, 0 when more bytes are needed and -1 for a malformed one.
// The two lengths count only when the result is 1.
struct FramingCase {
    const char *name;
    std::string text;
    int result;
    int hdr;
    int body;
};

TEST(RtspFraming, WholePartialAndMalformedMessages) {
    // The header length includes the blank line: in the body whole row, 26 + 19 + 2 bytes make 47,
    // and the 4 bytes of body are counted apart. A length too large for an int means waiting for
    // more, not an error.
    const FramingCase cases[] = {
        {"crlf", "OPTIONS rtsp://h/stream0 RTSP/1.0\r\nCSeq: 2\r\n\r\n", 1, 46, 0},
        {"lf only", "OPTIONS x RTSP/1.0\nCSeq: 2\n\n", 1, 28, 0},
        {"no end of header", "OPTIONS x RTSP/1.0\r\nCSeq: 2\r\n", 0, 0, 0},
        {"line cut", "OPTIONS x RTSP/1.0\r\nCSeq: 2", 0, 0, 0},
        {"body whole", "SET_PARAMETER x RTSP/1.0\r\nContent-Length: 4\r\n\r\nabcd", 1, 47, 4},
        {"body short", "SET_PARAMETER x RTSP/1.0\r\nContent-Length: 10\r\n\r\nabcd", 0, 0, 0},
        {"bad length", "SET_PARAMETER x RTSP/1.0\r\nContent-Length: x\r\n\r\n", -1, 0, 0},
        {"huge length", "SET_PARAMETER x RTSP/1.0\r\nContent-Length: 99999999999\r\n\r\n", 0, 0, 0},
        {"empty first line", "\r\nOPTIONS x RTSP/1.0\r\n\r\n", -1, 0, 0},
    };
    PairSession ps;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RTSP_SESSION_S *s = ps.get();
        // Fills the receive buffer directly and adds no terminator, so the tail of an earlier row
        // stays behind. The 29 bytes of the third row are followed by the end of the first row,
        // blank line included; only s32RecvLen tells the parser to stop before it.
        memcpy(s->szRecvBuf, c.text.data(), c.text.size());
        s->s32RecvLen = static_cast<int>(c.text.size());
        int hdr = 0, body = 0;
        EXPECT_EQ(RTSP_FullMsgParse(s, &hdr, &body), c.result);
        if (c.result == 1) {
            EXPECT_EQ(hdr, c.hdr);
            EXPECT_EQ(body, c.body);
        }
    }
}

TEST(RtspFraming, InterleavedFramesAreConsumedAndIgnored) {
    PairSession ps;
    RTSP_SESSION_S *s = ps.get();
    // A frame in two reads, then one longer than the buffer in three, then a request.
    std::string frame = std::string("$\x01\x00\x08", 4) + "abcd";
    // The frame is a dollar sign, channel 1, a 16-bit big-endian length of 8 and the payload, 12
    // bytes in all. The reads bring 6, 2 and 4 of them.
    EXPECT_EQ(RTSP_SessionInput(s, frame.data(), 6), 0);
    EXPECT_EQ(s->s32RecvLen, 6) << "kept until whole";
    // A nonzero s64PartialMs marks that an unfinished message is waiting; it must return to 0 once
    // the frame is complete.
    EXPECT_NE(s->s64PartialMs, 0);
    EXPECT_EQ(RTSP_SessionInput(s, frame.data() + 6, 2), 0);
    EXPECT_EQ(RTSP_SessionInput(s, "efgh", 4), 0);
    EXPECT_EQ(s->s32RecvLen, 0);
    EXPECT_EQ(s->s64PartialMs, 0);
    // The length bytes 0x27 0x10 are 10000, so the frame has 10004 bytes with its header. The
    // string needs its explicit size of 4 because it contains a zero byte.
    std::string big = std::string("$\x00\x27\x10", 4) + std::string(10000, 'x');
    std::string options = "OPTIONS rtsp://h/stream0 RTSP/1.0\r\nCSeq: 7\r\n\r\n";
    // After reads of 5000 and 4000 bytes, 1004 bytes of the frame remain, and the request follows
    // them in the same read. The skipping has to stop exactly there, or the request is lost or
    // misread.
    std::string tail = big.substr(9000) + options;
    EXPECT_EQ(RTSP_SessionInput(s, big.data(), 5000), 0);
    EXPECT_EQ(RTSP_SessionInput(s, big.data() + 5000, 4000), 0);
    EXPECT_EQ(ps.Replies(), "");
    EXPECT_EQ(RTSP_SessionInput(s, tail.data(), static_cast<int>(tail.size())), 0);
    EXPECT_EQ(ps.Replies().rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u);
    EXPECT_TRUE(ps.Listed());
}

TEST(RtspFraming, RequestsSplitAndPipelinedAreEachAnsweredOnce) {
    PairSession ps;
    RTSP_SESSION_S *s = ps.get();
    std::string two = rtsptest::Options("rtsp://h/stream0", 1) + rtsptest::Options("rtsp://h/stream0", 2);
    // Every prefix of a request is seen once this way, so none may be answered early or taken for
    // a malformed message.
    for (size_t i = 0; i < two.size(); ++i)  // one byte a read
        ASSERT_EQ(RTSP_SessionInput(s, two.data() + i, 1), 0);
    std::string r = ps.Replies();
    EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"), std::string::npos) << r;
    // Now both requests arrive in one read: the input has to go on parsing until no whole message
    // is left, not stop after the first.
    EXPECT_EQ(RTSP_SessionInput(s, two.data(), static_cast<int>(two.size())), 0);
    r = ps.Replies();
    EXPECT_NE(r.find("CSeq: 1\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("CSeq: 2\r\n"), std::string::npos) << r;
    // A request that never ends fills the buffer: the caller closes the session.
    std::string endless = "OPTIONS rtsp://h/stream0 RTSP/1.0\r\nX: " + std::string(RTSP_BUF_LEN, 'y');
    // The filler alone is as long as the buffer and no blank line ever comes, so waiting for more
    // could not help.
    EXPECT_NE(RTSP_SessionInput(s, endless.data(), static_cast<int>(endless.size())), 0);
}

TEST(RtspTables, MethodsCSeqAndResponses) {
    EXPECT_EQ(RTSP_MethodParse("OPTIONS * RTSP/1.0"), RTSP_METHOD_OPTIONS);
    EXPECT_EQ(RTSP_MethodParse("HEARTBEAT x"), RTSP_METHOD_HEARTBEAT);
    // Method names are matched by case, and so is the CSeq header name below. A missing name and
    // an empty value both give -1; the space after the colon may be absent.
    EXPECT_EQ(RTSP_MethodParse("options x"), -1);
    EXPECT_EQ(RTSP_CSeqParse("X\r\nCSeq: 5\r\n"), 5);
    EXPECT_EQ(RTSP_CSeqParse("X\r\nCSeq:12345\r\n"), 12345);
    EXPECT_EQ(RTSP_CSeqParse("X\r\nCseq: 5\r\n"), -1);
    EXPECT_EQ(RTSP_CSeqParse("X\r\nCSeq: \r\n"), -1);
    // The sense is inverted: 0 means the text is a response. A status code of 0 does not count as
    // one.
    EXPECT_EQ(RTSP_IsResponse("RTSP/1.0 200 OK\r\n"), 0);
    EXPECT_NE(RTSP_IsResponse("RTSP/1.0 0 OK\r\n"), 0);
    EXPECT_NE(RTSP_IsResponse("OPTIONS x RTSP/1.0\r\n"), 0);
    EXPECT_STREQ(RTSP_StatusReason(455), "Method Not Valid In This State");
    EXPECT_STREQ(RTSP_StatusReason(461), "Invalid Method");
    EXPECT_STREQ(RTSP_StatusReason(551), "Invalid Method");
}

TEST(RtspReplies, OptionsGetsTheFixedHeaderAndPublicLine) {
    PairSession ps;
    EXPECT_EQ(ps.Feed("OPTIONS rtsp://10.0.0.2:554/stream0 RTSP/1.0\r\nCSeq: 2\r\n\r\n"), 0);
    std::string r = ps.Replies();
    // regex_match has to cover the whole reply, so a new header or another order fails here. Only
    // the date may vary.
    std::regex re(
        "RTSP/1\\.0 200 OK\r\nCSeq: 2\r\nServer: RTSP-Server/1\\.0\\.0\r\n"
        "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER, "
        "HEARTBEAT\r\n\r\n");
    EXPECT_TRUE(std::regex_match(r, re)) << r;
}

TEST(RtspReplies, SimpleMethodsAndMediaBeforeDescribe) {
    PairSession ps;
    std::string id = ps.get()->szSessionId;
    struct Case {
        std::string req;
        std::string expect;
    } cases[] = {
        {"GET_PARAMETER rtsp://h/stream0 RTSP/1.0\r\nCSeq: 3\r\n\r\n",
         "Session: " + id + ";timeout=60\r\n\r\n"},
        {"SET_PARAMETER rtsp://h/stream0 RTSP/1.0\r\nCSeq: 4\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 4\r\n"},
        {"HEARTBEAT rtsp://h/stream0 RTSP/1.0\r\nCSeq: 5\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 5\r\n"},
        {"SETUP rtsp://h/stream0/trackID=0 RTSP/1.0\r\nCSeq: 6\r\n\r\n", "RTSP/1.0 455 Method Not Valid"},
        {"PLAY rtsp://h/stream0 RTSP/1.0\r\nCSeq: 7\r\n\r\n", "RTSP/1.0 455 "},
        {"OPTIONS\r\nCSeq: 11\r\n\r\n", "RTSP/1.0 400 Bad Request"},
    };
    // All rows share one session. The errors 455 and 400 also return 0, so a client can go on
    // after them, which the check after the loop confirms.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.req);
        EXPECT_EQ(ps.Feed(c.req), 0);
        std::string r = ps.Replies();
        EXPECT_NE(r.find(c.expect), std::string::npos) << r;
        EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
    }
    EXPECT_TRUE(ps.Listed());
}

// Both paths parse to a number outside the served streams. The leading zero makes 010 octal, so
// the second one asks for stream 8.
TEST(RtspReplies, DescribeOfAStreamNotServedAnswersAndCloses) {
    struct Case {
        const char *req;
        const char *expect;
    } cases[] = {
        {"DESCRIBE rtsp://h/stream7 RTSP/1.0\r\nCSeq: 8\r\n\r\n", "RTSP/1.0 404 Not Found\r\nCSeq: 8\r\n"},
        {"DESCRIBE rtsp://h/stream010 RTSP/1.0\r\nCSeq: 9\r\n\r\n", "RTSP/1.0 404 Not Found\r\nCSeq: 9\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.req);
        PairSession ps;
        EXPECT_NE(ps.Feed(c.req), 0) << "the caller closes the session";
        EXPECT_EQ(ps.Replies().rfind(c.expect, 0), 0u);
        // A refused DESCRIBE leaves no stream chosen, so the number stays at -1.
        EXPECT_EQ(ps.get()->s32Stream, -1);
    }
}

TEST(RtspReplies, TeardownAnswersAndClosesTheSession) {
    PairSession ps;
    // Copied before the request, because TEARDOWN ends the session and its fields must not be read
    // afterwards.
    std::string id = ps.get()->szSessionId;
    // TEARDOWN returns 0 although the session is gone: the handler has closed it itself, and the
    // caller has nothing left to close.
    EXPECT_EQ(ps.Feed("TEARDOWN rtsp://h/stream0 RTSP/1.0\r\nCSeq: 9\r\nSession: " + id + "\r\n\r\n"), 0);
    std::string r = ps.Replies();
    EXPECT_NE(r.find("Session: " + id + "\r\nConnection: Close\r\n\r\n"), std::string::npos) << r;
    EXPECT_FALSE(ps.Listed());
    char c;
    // A read of 0 bytes is end of file, which shows that the server closed its end of the pair.
    // The text on this line is printed only on failure.
    EXPECT_EQ(read(ps.peer(), &c, 1), 0) << "the connection stays open";
}

// An unknown method is not answered at all; the nonzero result alone tells the caller to close. A
// known method with a missing URL gets a 400 instead.
TEST(RtspReplies, UnknownFirstWordClosesWithoutReply) {
    PairSession ps;
    EXPECT_NE(ps.Feed("BOGUS x RTSP/1.0\r\nCSeq: 1\r\n\r\n"), 0);
    EXPECT_EQ(ps.Replies(), "");
}

TEST(RtspReplies, WholeHttpPostAloneGetsNotImplemented) {
    PairSession ps;
    EXPECT_EQ(ps.Feed("POST /stream0 HTTP/1.0\r\nCSeq: 4\r\nContent-Length: 0\r\n\r\n"), 0);
    std::string r = ps.Replies();
    EXPECT_EQ(r.rfind("RTSP/1.0 501 Not Implemented\r\nCSeq: 4\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nAccept: OPTIONS, DESCRIBE"), std::string::npos) << r;
    EXPECT_TRUE(ps.Listed());
}

TEST(RtspReplies, PathsWithoutAStreamNumberDescribeTheFirstStream) {
    for (const char *url : {"rtsp://cam/", "rtsp://cam/live", "rtsp://cam", "rtsp://h/nostream"}) {
        SCOPED_TRACE(url);
        PairSession ps;
        // The result is not checked because this test opens no configuration store. Only the
        // choice of stream 0 and the absence of a 400 matter here.
        ps.Feed(std::string("DESCRIBE ") + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
        EXPECT_EQ(ps.get()->s32Stream, 0);
        EXPECT_EQ(ps.Replies().find("RTSP/1.0 400"), std::string::npos);
    }
}

TEST(RtspLog, AuthorizationNeverReachesTheLogText) {
    std::string req =
        "OPTIONS x RTSP/1.0\r\nCSeq: 1\r\nAuthorization: Basic YWRtaW46cWVsdG8=\r\nUser-Agent: t\r\n\r\n";
    char out[512];
    // The Authorization line must go while the headers after it stay, so the copy cannot simply
    // stop at the first secret.
    RTSP_LogSafeCopy(out, sizeof out, req.c_str(), static_cast<int>(req.size()));
    std::string s = out;
    EXPECT_EQ(s.find("YWRtaW46"), std::string::npos) << s;
    EXPECT_NE(s.find("User-Agent: t"), std::string::npos);
    std::string post = "POST /stream0 HTTP/1.0\r\nx-sessioncookie: c\r\n\r\nT1BUSU9OUyAqIFJUU1AvMS4w";
    // The copy ends with the blank line, so the body of a tunnel POST does not reach the log.
    RTSP_LogSafeCopy(out, sizeof out, post.c_str(), static_cast<int>(post.size()));
    EXPECT_STREQ(out, "POST /stream0 HTTP/1.0\r\nx-sessioncookie: c\r\n\r\n");
}

struct UrlCase {
    const char *url;
    const char *path;
};

TEST(RtspUrl, PathOfRequestUrls) {
    // User, password, host and port are dropped, and the path ends at the first space. Text
    // without a scheme is taken as the path itself.
    const UrlCase cases[] = {
        {"rtsp://192.168.1.10:554/stream1", "stream1"},
        {"rtsp://admin:pw@192.168.1.10/stream0m", "stream0m"},
        {"rtsp://192.168.1.10:554", ""},
        {"rtsp://h/recording?ch=1&start=20240101080000&stop=20240101090000 x",
         "recording?ch=1&start=20240101080000&stop=20240101090000"},
        {"stream2 RTSP/1.0", "stream2"},
        {"*", "*"},
    };
    for (const auto &c : cases) {
        char path[RTSP_URL_LEN];
        ASSERT_EQ(RTSP_UrlParse(c.url, path, sizeof path), 0) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    char path[8];
    EXPECT_EQ(RTSP_UrlParse(nullptr, path, sizeof path), -1);
    // A path too long for the buffer is cut and still returns 0: 8 bytes hold stream0 and the
    // terminator. A short buffer can thus turn one stream number into another.
    ASSERT_EQ(RTSP_UrlParse("rtsp://h/stream0123456789", path, sizeof path), 0);
    EXPECT_STREQ(path, "stream0");
}

TEST(RtspUrl, StreamsMulticastAndRecordings) {
    // The number follows C notation: 010 is 8 and 0x1f is 31. Paths without a number give stream
    // 0. A recording needs both times in full, in either order; otherwise the stream is -1, but
    // the recording flag is still set.
    struct Case {
        const char *path;
        int stream;
        int multicast;
        int recording;
    } cases[] = {
        {"stream0", 0, 0, 0},
        {"stream1m", 1, 1, 0},
        {"stream010", 8, 0, 0},
        {"LIVE.SDP", 0, 0, 0},
        {"stream0x1f", 31, 0, 0},
        {"3", 3, 0, 0},
        {"nothing", 0, 0, 0},
        {"", 0, 0, 0},
        {"live", 0, 0, 0},
        {"recording?ch=1&start=20240101080000&stop=20240101090000", 1, 0, 1},
        {"Recording?STOP=20240101090000&START=20240101080000", 0, 0, 1},
        {"recording?ch=1&start=2024010108&stop=20240101090000", -1, 0, 1},
        {"recording?ch=1&start=20240101080000", -1, 0, 1},
        {"recording?ch=1&stop=20240101090000", -1, 0, 1},
        {"recording?start=20240101080000&stop=2024010109x000", -1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        RTSP_SESSION_S s;
        memset(&s, 0, sizeof s);
        EXPECT_EQ(RTSP_ChnParse(&s, c.path), c.stream);
        EXPECT_EQ(s.s32Multicast, c.multicast);
        EXPECT_EQ(s.s32Recording, c.recording);
        if (c.recording && c.stream >= 0) {
            // Each valid row runs from 08:00:00 to 09:00:00 on one day, so the difference is 3600
            // seconds.
            EXPECT_EQ(s.tStop - s.tStart, 3600);
        }
    }
    // RTSP_ChnParse returns numbers such as 31 unchecked; the range is tested separately, and 4 is
    // already outside it.
    EXPECT_FALSE(RTSP_StreamValid(4));
    EXPECT_FALSE(RTSP_StreamValid(-1));
    EXPECT_EQ(RTSP_GetMcast(8), nullptr);
}

TEST(RtspSessions, PortBasesAndIdentifiers) {
    PairSession ps;
    RTSP_SESSION_S *s = ps.get();
    int base = s->au16ServerRtpPort[0];
    EXPECT_EQ(base % 2, 0);
    // Each track takes two ports, the even one for RTP and the next for RTCP: track 1 has base + 2
    // and base + 3.
    for (int t = 0; t < RTSP_TRACK_NUM; ++t) {
        EXPECT_EQ(s->au16ServerRtpPort[t], base + 2 * t);
        EXPECT_EQ(s->au16ServerRtcpPort[t], base + 2 * t + 1);
    }
    EXPECT_EQ(s->au32Ssrc[0], static_cast<unsigned>(base - 5760));
    EXPECT_EQ(strlen(s->szSessionId), 8u);
    EXPECT_EQ(strspn(s->szSessionId, "0123456789"), 8u);
    EXPECT_EQ(s->s32IdleCount, 30);
    // The counter wraps at 64000 to 19840.
    int b = 0;
    // Draws bases until one reaches 64000; the next draw must start over. This moves the counter
    // that later calls in the process go on from.
    while ((b = RTSP_NextPortBase()) < 64000) {
    }
    EXPECT_EQ(RTSP_NextPortBase(), 19840);
}

TEST(RtspSessions, IdleCountdownClosesSessionsBeforePlay) {
    PairSession ps;
    // A session starts with a count of 30, so 29 steps leave 1 and it survives the check. The 30th
    // brings it to 0. The countdown only counts; RTSP_CheckSession does the closing, so both calls
    // are needed.
    for (int i = 0; i < 29; ++i)
        RTSP_IdleCountdown();
    RTSP_CheckSession();
    EXPECT_TRUE(ps.Listed());
    RTSP_IdleCountdown();
    RTSP_CheckSession();
    EXPECT_FALSE(ps.Listed());
}

}  // namespace
