// The imaging service in-process: whole HTTP requests served by gSOAP with
// the program's dispatch over a store of its own (no video module, so no
// ISP), answers read with xmllint and the stored record with jq.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_dbg_log.h"
#include "onvif_cfg.h"
#include "../src/onvif_internal.h"
#include "soapH.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

// Tests the imaging service from the HTTP request down to the stored image record. Call wraps an
// operation in a SOAP envelope, lets gSOAP read it from an Io through Recv and write the answer
// back through Send, and saves the body as answer.xml. X and Subcode query that file, so they
// speak of the latest Call and must run before the next one. Json looks at the record in
// video.json, Image at the one the configuration store returns. The fixture opens the stores on a
// temporary root for each test.
struct Io {
    std::string in, out;
    size_t at = 0;
};

// Hands out the request in pieces of at most len bytes and remembers the position in at. Once
// everything is read n is 0, which gSOAP takes as the end of the input.
size_t Recv(struct soap *soap, char *buf, size_t len) {
    Io *io = static_cast<Io *>(soap->user);
    size_t n = std::min(len, io->in.size() - io->at);
    memcpy(buf, io->in.data() + io->at, n);
    io->at += n;
    return n;
}

// gSOAP may flush an answer in several pieces, so each one is appended; Call looks at the text
// after the serving is done.
int Send(struct soap *soap, const char *s, size_t n) {
    static_cast<Io *>(soap->user)->out.append(s, n);
    return SOAP_OK;
}

// Command output ends in a newline that the expected literals lack. Other white space stays, so a
// stray blank still fails a comparison.
std::string Trim(std::string s) {
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The x prefix is bound to the imaging namespace by the envelope in Call, so this text is valid
// only inside it.
std::string Tok(const std::string &token) { return "<x:VideoSourceToken>" + token + "</x:VideoSourceToken>"; }

class OnvifImaging : public ::testing::Test {
protected:
    void SetUp() override {
        for (int m = 0; m < IPC_DBG_LOG_MODULE_BUTT; m++)
            IPC_DBG_LOG_SetLevel(m, 0, 0);
        Start(1);
    }
    void TearDown() override {
        // Closed in the reverse order of Start, where the ONVIF configuration is opened on top of
        // the IPC one.
        ONVIF_CfgUnInit();
        IPC_CFG_UnInit();
    }
    // A store with the sensors of sns (capability bits) and the state image.
    void Start(int sns) {
        // The first init and uninit leave a capability.json for jq to edit. jq writes to a .new
        // file because redirecting onto its own input would empty it before it is read. The ONVIF
        // file is removed so that ONVIF_CfgInit below does not start from one made for another
        // sensor count. "ok" is printed only if every step of the && chain worked.
        if (sns != 1) {
            ASSERT_EQ(IPC_CFG_Init(), 0);
            IPC_CFG_UnInit();
            std::string cap = root_("/opt/config/capability.json");
            ASSERT_EQ(ipctest::Shell("jq '.Capability.SnsEnable=" + std::to_string(sns) +
                                     " | .Capability.StreamEnable=15' " + cap + " > " + cap + ".new && mv " + cap +
                                     ".new " + cap + " && rm -f " + root_(ONVIF_CFG_FILE) + " && echo ok"),
                      "ok\n");
        }
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(ONVIF_CfgInit(), 0);
        IPC_CFG_USERS_S u;
        // The user list is read, extended and written back whole, so the account in slot 0 stays
        // as it was and Call can use it by default.
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
        u.u32UserNum = 3;
        const struct {
            const char *name, *pw;
            int level;
        } extra[] = {{"viewer", "pw2", 2}, {"oper", "pw1", 1}};
        // Fills slots 1 and 2, which with slot 0 makes the count of 3. Clearing a slot first
        // leaves no old bytes behind the short strings. The access test shows what the levels
        // mean: level 1 may change settings, level 2 may only read them.
        for (int i = 0; i < 2; i++) {
            memset(&u.astUser[i + 1], 0, sizeof u.astUser[i + 1]);
            strcpy(u.astUser[i + 1].szName, extra[i].name);
            strcpy(u.astUser[i + 1].szPsk, extra[i].pw);
            u.astUser[i + 1].s32Level = extra[i].level;
        }
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
        // The access rows depend on this being set: they expect 401 for a settings request without
        // credentials.
        g_onvifServer.s32Auth = 1;
    }
    // SetUp has already opened the stores for one sensor, so they are closed before Start edits
    // the files. A failed ASSERT inside Start only leaves Start, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE.
    void Restart(int sns) {
        ONVIF_CfgUnInit();
        IPC_CFG_UnInit();
        Start(sns);
    }
    // One timg request with HTTP Basic credentials; returns the HTTP status
    // and leaves the answer's body in answer.xml.
    std::string Call(const std::string &op, const std::string &inner, const std::string &user = "admin",
                     const std::string &pw = "qelto") {
        // Binds the prefixes that inner may use: x for the operation and its direct children, tt
        // for the ONVIF schema types inside the settings.
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                           "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                           "xmlns:x=\"http://www.onvif.org/ver20/imaging/wsdl\" "
                           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body><x:" +
                           op + ">" + inner + "</x:" + op + "></s:Body></s:Envelope>";
        std::string auth;
        // An empty user sends no Authorization header at all. With -w0 base64 does not wrap its
        // output, as a line break would split the header. The credentials sit in single quotes in
        // the shell command, so they must not contain one.
        if (!user.empty()) {
            std::string b64 = Trim(ipctest::Shell("printf '%s' '" + user + ":" + pw + "' | base64 -w0"));
            auth = "Authorization: Basic " + b64 + "\r\n";
        }
        Io io;
        // Content-Length counts the bytes of body exactly; a wrong number would make gSOAP cut the
        // envelope or wait for more than Recv can give.
        io.in = "POST /onvif/imaging HTTP/1.1\r\nHost: 192.168.77.5\r\nContent-Type: application/soap+xml; "
                "charset=utf-8\r\n" +
                auth + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        struct soap *soap = ONVIF_NewContext(false);
        EXPECT_NE(soap, nullptr);
        if (soap == nullptr)
            return "";
        // The callbacks must be in place before soap_serve. The context keeps a pointer to the
        // local io, which is fine because the context is freed before this function returns.
        soap->user = &io;
        soap->frecv = Recv;
        soap->fsend = Send;
        soap->socket = SOAP_INVALID_SOCKET;
        // The return value is not looked at: a refused request is judged by the status and the
        // fault in the answer.
        soap_serve(soap);
        ONVIF_FreeContext(soap);
        size_t head = io.out.find("\r\n\r\n");
        EXPECT_NE(head, std::string::npos) << io.out;
        // Written even when no blank line ends the headers, then as an empty file, so that X
        // cannot read the answer of an earlier call. In "Status: 200 OK" the three characters from
        // position 8 are "200"; for any other start the first 40 characters are returned, which
        // shows up in the failed comparison.
        ipctest::WriteFile(root_("/answer.xml"), head == std::string::npos ? "" : io.out.substr(head + 4));
        // Without a socket gSOAP answers as a CGI program: "Status: 200 OK".
        return io.out.rfind("Status: ", 0) == 0 ? io.out.substr(8, 3) : io.out.substr(0, 40);
    }
    // XPath over answer.xml by local names: L:Brightness is any Brightness.
    std::string X(std::string expr) {
        // Rewrites each L: name until none is left. The replacement contains no "L:" itself, so
        // the loop ends.
        for (size_t at = expr.find("L:"); at != std::string::npos; at = expr.find("L:")) {
            size_t end = at + 2;
            while (end < expr.size() && (isalnum(static_cast<unsigned char>(expr[end])) || expr[end] == '_'))
                end++;
            // For example L:Gain becomes *[local-name()="Gain"]. The quotes are double because the
            // whole expression goes to the shell in single quotes, so expr must not contain a
            // single quote.
            expr.replace(at, end - at, "*[local-name()=\"" + expr.substr(at + 2, end - at - 2) + "\"]");
        }
        // Error output is part of the result, so a missing node set or broken XML appears as the
        // mismatching value.
        return Trim(ipctest::Shell("xmllint --xpath '" + expr + "' " + root_("/answer.xml") + " 2>&1"));
    }
    std::string Subcode() {
        // SOAP 1.2 nests subcodes, so the last value in document order is the innermost and most
        // specific one. "-" stands for an answer without a subcode.
        std::string s = X("string((//L:Subcode/L:Value)[last()])");
        return s.empty() ? "-" : s;
    }
    std::string Json(const std::string &filter) {
        // With -c jq prints a record on one line, so snapshots compare as plain strings and arrays
        // read like "[1,200]".
        return Trim(ipctest::Shell("jq -c '" + filter + "' " + root_("/opt/config/video.json") + " 2>&1"));
    }
    // Uses EXPECT because ASSERT needs a void function; if the read fails, the caller gets a
    // zeroed record and the test is marked failed.
    IPC_CFG_IMAGE_S Image(int chn = 0) {
        IPC_CFG_IMAGE_S im{};
        EXPECT_EQ(IPC_CFG_GetParam(chn, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im), 0);
        return im;
    }
    // As a member the root exists before SetUp and is removed after TearDown, so the stores are
    // closed while their files are still there.
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(OnvifImaging, ReadsTheDefaultRecord) {
    ASSERT_EQ(Call("GetImagingSettings", Tok("VS_Token_0")), "200");
    struct Row {
        const char *path, *value;
    } rows[] = {
        {"L:Brightness", "128"},
        {"L:ColorSaturation", "128"},
        {"L:Contrast", "128"},
        {"L:Sharpness", "128"},
        {"L:Exposure/L:Mode", "MANUAL"},
        {"L:Exposure/L:ExposureTime", "16384"},
        {"L:Exposure/L:Gain", "1024"},
        {"L:WhiteBalance/L:Mode", "AUTO"},
        {"L:WhiteBalance/L:CrGain", "128"},
        {"L:WhiteBalance/L:CbGain", "128"},
        {"L:WideDynamicRange/L:Mode", "OFF"},
        {"L:IrCutFilter", "AUTO"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(X(std::string("string(//L:ImagingSettings/") + r.path + ")"), r.value) << r.path;
    // Elements that do not apply must be absent, not empty: the level is left out while the mode
    // is OFF, and there is no backlight or focus part.
    EXPECT_EQ(X("count(//L:WideDynamicRange/L:Level)"), "0");
    EXPECT_EQ(X("count(//L:BacklightCompensation | //L:Focus)"), "0");
    // Schema order of the settings and their namespace.
    std::string order;
    // XPath positions start at 1. Each name is followed by a blank, hence the one at the end of
    // the expected text.
    for (int i = 1; i <= 8; i++)
        order += X("local-name(//L:ImagingSettings/*[" + std::to_string(i) + "])") + " ";
    EXPECT_EQ(order, "Brightness ColorSaturation Contrast Exposure IrCutFilter Sharpness WideDynamicRange "
                     "WhiteBalance ");
    // X matches by local name alone and would accept any namespace, so it is checked here: the
    // settings element belongs to the imaging service, its children to the common schema.
    EXPECT_EQ(X("namespace-uri(//L:ImagingSettings/L:Brightness)"), "http://www.onvif.org/ver10/schema");
    EXPECT_EQ(X("namespace-uri(//L:ImagingSettings)"), "http://www.onvif.org/ver20/imaging/wsdl");
}

TEST_F(OnvifImaging, OptionsFollowTheSchema) {
    ASSERT_EQ(Call("GetOptions", Tok("VS_Token_0")), "200");
    struct Row {
        const char *range, *min, *max;
    } rows[] = {
        {"L:Brightness", "0", "255"},           {"L:ColorSaturation", "0", "255"},
        {"L:Contrast", "0", "255"},             {"L:Sharpness", "0", "255"},
        {"L:Exposure/L:ExposureTime", "0", "65536"}, {"L:Exposure/L:Gain", "1024", "262144"},
        {"L:WhiteBalance/L:YrGain", "0", "255"}, {"L:WhiteBalance/L:YbGain", "0", "255"},
    };
    for (const Row &r : rows) {
        std::string p = std::string("//L:ImagingOptions/") + r.range;
        EXPECT_EQ(X("string(" + p + "/L:Min)"), r.min) << r.range;
        EXPECT_EQ(X("string(" + p + "/L:Max)"), r.max) << r.range;
    }
    // Joins the texts of all matches with blanks, in document order. The parentheses around path
    // make [i] count over the whole result; without them it would count within each parent. No
    // match gives "".
    auto list = [&](const std::string &path) {
        std::string all;
        int n = std::stoi(X("count(" + path + ")"));
        for (int i = 1; i <= n; i++)
            all += (i > 1 ? " " : "") + X("string((" + path + ")[" + std::to_string(i) + "])");
        return all;
    };
    EXPECT_EQ(list("//L:ImagingOptions/L:IrCutFilterModes"), "ON OFF AUTO");
    EXPECT_EQ(list("//L:ImagingOptions/L:Exposure/L:Mode"), "AUTO MANUAL");
    EXPECT_EQ(list("//L:ImagingOptions/L:WideDynamicRange/L:Mode"), "OFF ON");
    EXPECT_EQ(list("//L:ImagingOptions/L:WhiteBalance/L:Mode"), "AUTO MANUAL");

    // A schema with other limits (a file can move them) answers those.
    IPC_CFG_OPTION_S *table = nullptr;
    ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &table), 0);
    // GetOptions hands back a pointer to the store's table, not a private copy, so these edits
    // reach the service's next answer. The table ends at the entry with a null name.
    for (IPC_CFG_OPTION_S *o = table; o->pszName != nullptr; o++)
        if (strcmp(o->pszName, "Brightness") == 0)
            o->dMin = 10, o->dMax = 200;
    ASSERT_EQ(Call("GetOptions", Tok("VS_Token_0")), "200");
    EXPECT_EQ(X("concat(//L:ImagingOptions/L:Brightness/L:Min, \" \", //L:ImagingOptions/L:Brightness/L:Max)"),
              "10 200");
    // ... and the same limits bound a change.
    EXPECT_EQ(Call("SetImagingSettings", Tok("VS_Token_0") +
                                             "<x:ImagingSettings><tt:Brightness>5</tt:Brightness></x:ImagingSettings>"),
              "400");
    // 5 is a legal brightness under the default limits of 0 to 255, but lies below the new minimum
    // of 10.
    EXPECT_EQ(Subcode(), "ter:SettingsInvalid");

    ASSERT_EQ(Call("GetMoveOptions", Tok("VS_Token_0")), "200");
    EXPECT_EQ(X("string(//L:MoveOptions/L:Continuous/L:Speed/L:Min)"), "-1");
    EXPECT_EQ(X("string(//L:MoveOptions/L:Continuous/L:Speed/L:Max)"), "1");
    EXPECT_EQ(X("count(//L:MoveOptions/L:Absolute | //L:MoveOptions/L:Relative)"), "0");

    // Sent without a user although authentication is on: this operation must answer anyone.
    ASSERT_EQ(Call("GetServiceCapabilities", "", ""), "200");
    EXPECT_EQ(X("string(//L:Capabilities/@ImageStabilization)"), "false");
    EXPECT_EQ(X("string(//L:Capabilities/@Presets)"), "false");
}

// Each row: the settings sent, then the stored field (jq on video.json) or
// the fault with video.json unchanged.
TEST_F(OnvifImaging, SetMapsOntoTheRecord) {
    // Brightness is cut to a whole number and then to eight bits: 300 - 256 = 44, 65537 - 256 *
    // 256 = 1, 127.9 gives 127, and -5 ends at 0. What does not fit 32 bits, such as 4294967296,
    // is refused, and so are NaN and INF. Exposure time is held to its limits instead, so 65537
    // fails against 65536. Exposure and white balance values without a Mode are refused too.
    struct Row {
        const char *settings;
        const char *field;  // jq path under .Image[0]; "" for a fault row
        const char *value;  // the stored value, or the fault subcode
    } rows[] = {
        {"<tt:Exposure><tt:Mode>MANUAL</tt:Mode></tt:Exposure>", "ExpMode", "2"},
        {"<tt:Exposure><tt:Mode>AUTO</tt:Mode></tt:Exposure>", "ExpMode", "0"},
        {"<tt:Exposure><tt:Mode>OUTDOOR</tt:Mode></tt:Exposure>", "", "ter:SettingsInvalid"},
        {"<tt:Exposure><tt:ExposureTime>100</tt:ExposureTime></tt:Exposure>", "", "ter:SettingsInvalid"},
        {"<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>4000</tt:ExposureTime></tt:Exposure>", "MExpTime",
         "4000"},
        {"<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>65537</tt:ExposureTime></tt:Exposure>", "",
         "ter:SettingsInvalid"},
        {"<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Gain>2048</tt:Gain></tt:Exposure>", "MExpDGain", "2048"},
        {"<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Gain>100</tt:Gain></tt:Exposure>", "", "ter:SettingsInvalid"},
        {"<tt:IrCutFilter>ON</tt:IrCutFilter>", "Ircut", "1"},
        {"<tt:IrCutFilter>OFF</tt:IrCutFilter>", "Ircut", "0"},
        {"<tt:IrCutFilter>AUTO</tt:IrCutFilter>", "Ircut", "2"},
        {"<tt:IrCutFilter>on</tt:IrCutFilter>", "", "ter:SettingsInvalid"},
        {"<tt:Brightness>300</tt:Brightness>", "Brightness", "44"},
        {"<tt:Brightness>-5</tt:Brightness>", "Brightness", "0"},
        {"<tt:Brightness>65537</tt:Brightness>", "Brightness", "1"},
        {"<tt:Brightness>127.9</tt:Brightness>", "Brightness", "127"},
        {"<tt:Brightness>NaN</tt:Brightness>", "", "ter:SettingsInvalid"},
        {"<tt:Brightness>INF</tt:Brightness>", "", "ter:SettingsInvalid"},
        {"<tt:Brightness>1e30</tt:Brightness>", "", "ter:SettingsInvalid"},
        {"<tt:Brightness>4294967296</tt:Brightness>", "", "ter:SettingsInvalid"},
        {"<tt:ColorSaturation>10</tt:ColorSaturation>", "Saturation", "10"},
        {"<tt:Contrast>20</tt:Contrast>", "Contrast", "20"},
        {"<tt:Sharpness>30</tt:Sharpness>", "Sharpen", "30"},
        {"<tt:Sharpness>NaN</tt:Sharpness>", "", "ter:SettingsInvalid"},
        {"<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>50</tt:Level></tt:WideDynamicRange>", "WDR", "1"},
        {"<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode></tt:WideDynamicRange>", "WDR", "0"},
        {"<tt:WideDynamicRange><tt:Mode>AUTO</tt:Mode></tt:WideDynamicRange>", "", "ter:SettingsInvalid"},
        {"<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>200</tt:CrGain></tt:WhiteBalance>", "MWbRGain",
         "200"},
        {"<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CbGain>90</tt:CbGain></tt:WhiteBalance>", "MWbBGain", "90"},
        {"<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode></tt:WhiteBalance>", "WbMode", "0"},
        {"<tt:WhiteBalance><tt:CrGain>20</tt:CrGain></tt:WhiteBalance>", "", "ter:SettingsInvalid"},
        {"<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>-1e39</tt:CrGain></tt:WhiteBalance>", "",
         "ter:SettingsInvalid"},
        // One bad part refuses the whole change.
        {"<tt:Brightness>7</tt:Brightness><tt:IrCutFilter>DAY</tt:IrCutFilter>", "", "ter:SettingsInvalid"},
    };
    // The rows run in order on one store and their effects add up; the read-back after the loop
    // depends on that, so moving a row can change its result.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.settings);
        // The snapshot covers the whole record, so a refused row must not have changed any other
        // field either.
        std::string before = Json(".Image[0]");
        std::string status = Call("SetImagingSettings", Tok("VS_Token_0") + "<x:ImagingSettings>" +
                                                            r.settings + "</x:ImagingSettings>");
        // An empty field name marks a fault row, whose value is then the expected subcode.
        if (r.field[0] == '\0') {
            EXPECT_EQ(status, "400");
            EXPECT_EQ(Subcode(), r.value);
            EXPECT_EQ(Json(".Image[0]"), before);
        } else {
            EXPECT_EQ(status, "200");
            EXPECT_EQ(Json(std::string(".Image[0].") + r.field), r.value);
        }
    }
    // WhiteBalance MANUAL with CrGain 200 also sets the mode.
    EXPECT_EQ(Call("SetImagingSettings",
                   Tok("VS_Token_0") + "<x:ImagingSettings><tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>200"
                                       "</tt:CrGain></tt:WhiteBalance></x:ImagingSettings>"),
              "200");
    EXPECT_EQ(Json("[.Image[0].WbMode, .Image[0].MWbRGain]"), "[1,200]");
    // What is read back is what was stored.
    ASSERT_EQ(Call("GetImagingSettings", Tok("VS_Token_0")), "200");
    // CbGain 90, the filter mode and Gain 2048 come from earlier rows and were not sent in the
    // last request, so a change must leave the settings it does not name alone. The refused Gain
    // of 100 has not replaced 2048.
    EXPECT_EQ(X("string(//L:WhiteBalance/L:Mode)"), "MANUAL");
    EXPECT_EQ(X("string(//L:WhiteBalance/L:CbGain)"), "90");
    EXPECT_EQ(X("string(//L:IrCutFilter)"), "AUTO");
    EXPECT_EQ(X("string(//L:Exposure/L:Gain)"), "2048");
}

TEST_F(OnvifImaging, IrCutReadsThreeWays) {
    struct Row {
        unsigned ircut;
        const char *mode;
    } rows[] = {{0, "OFF"}, {1, "ON"}, {2, "AUTO"}, {3, "AUTO"}};
    for (const Row &r : rows) {
        // Changes one field of the current record and stores it directly, because 3 cannot be set
        // through the service. It is expected to read as AUTO, just like 2.
        IPC_CFG_IMAGE_S im = Image();
        im.u32Ircut = r.ircut;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &im), 0);
        ASSERT_EQ(Call("GetImagingSettings", Tok("VS_Token_0")), "200");
        EXPECT_EQ(X("string(//L:IrCutFilter)"), r.mode) << r.ircut;
    }
}

TEST_F(OnvifImaging, UnknownSourceAndAccess) {
    const char *ops[] = {"GetImagingSettings", "SetImagingSettings", "GetOptions", "GetMoveOptions"};
    for (const char *op : ops) {
        SCOPED_TRACE(op);
        std::string inner = Tok("VS_Token_9");
        // The change carries valid settings, so the token is the one thing left to refuse.
        if (strcmp(op, "SetImagingSettings") == 0)
            inner += "<x:ImagingSettings><tt:Brightness>1</tt:Brightness></x:ImagingSettings>";
        EXPECT_EQ(Call(op, inner), "400");
        EXPECT_EQ(Subcode(), "ter:NoSource");
        EXPECT_EQ(X("string(//L:Reason/L:Text)"), "The requested VideoSource does not exist.");
        EXPECT_EQ(Call(op, ""), "400") << "no token at all";
        EXPECT_EQ(Subcode(), "ter:NoSource");
    }
    // One sensor: the second source does not exist.
    EXPECT_EQ(Call("GetImagingSettings", Tok("VS_Token_1")), "400");
    EXPECT_EQ(Subcode(), "ter:NoSource");
    // Still the default: the brightness of 1 sent with the unknown token went nowhere.
    EXPECT_EQ(Image().u8Brightness, 128);

    const std::string set = Tok("VS_Token_0") + "<x:ImagingSettings><tt:Brightness>77</tt:Brightness></x:ImagingSettings>";
    // The order counts: the viewer's refused change must come before the operator's accepted one,
    // since a refused row expects the brightness to be still 128. A known user with too low a
    // level gets a 400 fault, a request without credentials a 401.
    struct Row {
        const char *user, *pw, *op;
        const char *status;
    } rows[] = {
        {"viewer", "pw2", "GetImagingSettings", "200"},
        {"viewer", "pw2", "GetOptions", "200"},
        {"viewer", "pw2", "GetMoveOptions", "200"},
        {"viewer", "pw2", "SetImagingSettings", "400"},
        {"", "", "GetImagingSettings", "401"},
        {"oper", "pw1", "SetImagingSettings", "200"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.user) + " " + r.op);
        EXPECT_EQ(Call(r.op, strcmp(r.op, "SetImagingSettings") == 0 ? set : Tok("VS_Token_0"), r.user, r.pw),
                  r.status);
        if (strcmp(r.op, "SetImagingSettings") == 0) {
            // Checks the stored record as well as the status, so a change that is refused but
            // still applied would be noticed.
            EXPECT_EQ(Image().u8Brightness, strcmp(r.status, "200") == 0 ? 77 : 128);
        }
    }
}

// A record the store's owner refuses (the ISP could not take it) is the
// client's fault too, and nothing is stored.
TEST_F(OnvifImaging, RefusedStoreIsReported) {
    // A refresh callback that returns -1 refuses the new record. The request itself is valid, so
    // the answer is a 500 with a Receiver code, unlike the 400 for bad settings.
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, [](int, const void *) { return -1; });
    std::string before = Json(".Image[0]");
    EXPECT_EQ(Call("SetImagingSettings",
                   Tok("VS_Token_0") + "<x:ImagingSettings><tt:Brightness>90</tt:Brightness></x:ImagingSettings>"),
              "500");
    // Takes the first, outer subcode, where Subcode() would give the innermost.
    EXPECT_EQ(X("string((//L:Subcode/L:Value)[1])"), "ter:Action");
    EXPECT_EQ(X("string(//L:Code/L:Value)"), "SOAP-ENV:Receiver");
    // Both sides must be unchanged: the file here, the store's own record in the next line.
    EXPECT_EQ(Json(".Image[0]"), before);
    EXPECT_EQ(Image().u8Brightness, 128);
    // With a callback that accepts, the same request succeeds, which shows that the refusal came
    // from the callback and not from the value.
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, [](int, const void *) { return 0; });
    EXPECT_EQ(Call("SetImagingSettings",
                   Tok("VS_Token_0") + "<x:ImagingSettings><tt:Brightness>90</tt:Brightness></x:ImagingSettings>"),
              "200");
    EXPECT_EQ(Json(".Image[0].Brightness"), "90");
}

TEST_F(OnvifImaging, SecondSourceUsesTheSecondRecord) {
    // 3 is binary 11, the bits of two sensors, so VS_Token_1 now names a source that the default
    // setup refuses.
    ASSERT_NO_FATAL_FAILURE(Restart(3));
    ASSERT_EQ(Call("SetImagingSettings", Tok("VS_Token_1") + "<x:ImagingSettings><tt:Brightness>60</tt:Brightness>"
                                                             "<tt:IrCutFilter>ON</tt:IrCutFilter></x:ImagingSettings>"),
              "200");
    // The change lands in Image[1] alone: the first record keeps its 128, and the filter mode ON
    // is stored as 1.
    EXPECT_EQ(Json("[.Image[0].Brightness, .Image[1].Brightness, .Image[1].Ircut]"), "[128,60,1]");
    ASSERT_EQ(Call("GetImagingSettings", Tok("VS_Token_1")), "200");
    EXPECT_EQ(X("string(//L:ImagingSettings/L:Brightness)"), "60");
    // Reading both sources shows that the token selects the record for reads as it does for
    // changes.
    ASSERT_EQ(Call("GetImagingSettings", Tok("VS_Token_0")), "200");
    EXPECT_EQ(X("string(//L:ImagingSettings/L:Brightness)"), "128");
}

}  // namespace
