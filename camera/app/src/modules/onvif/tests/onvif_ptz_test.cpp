// PTZ handlers over the default image: the preset operations against the
// configuration store (which keeps no preset table) and against a store
// double that holds one, and what SetConfiguration takes from a request.
#include "ipc_cfg.h"
#include "onvif_cfg.h"
#include "onvif_server.h"
#include "../src/onvif_ptz.h"
#include "test_support.h"

#include "soapH.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

// Calls the gSOAP PTZ handlers directly, with no network, and reduces what they return to a short
// string that the tests compare. A fixture starts the configuration modules and a soap context
// before a test and stops them after it. Its helpers build a request from plain strings, run the
// handler and pass the return code through Outcome. Preset tests install kDouble, whose two
// functions copy a table from and to g_table, so a test can prepare or inspect entries behind the
// handlers. The configuration test instead reads g_stOnvifCfg and the saved file.
extern struct Namespace namespaces[];

namespace {

// The table the double holds, and how often it was stored.
ONVIF_PTZ_PRESET_TABLE_S g_table;
// Counts successful stores; a store refused through g_failSet returns before the increment.
int g_sets = 0;
bool g_failSet = false;
// The read function comes first and the write function second. Lambdas without captures convert to
// plain function pointers, which is why their state lives in globals.
const ONVIF_PRESET_STORE_S kDouble = {
    [](ONVIF_PTZ_PRESET_TABLE_S *t) {
        *t = g_table;
        return 0;
    },
    [](ONVIF_PTZ_PRESET_TABLE_S *t) {
        // Failing before the copy leaves g_table as it was, so a test can tell a refused store
        // from a completed one.
        if (g_failSet)
            return -1;
        g_table = *t;
        g_sets++;
        return 0;
    }};

class OnvifPtz : public ::testing::Test {
protected:
    // The globals are reset here because they outlive the fixture object, which GoogleTest builds
    // anew for each test.
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(ONVIF_CfgInit(), 0);
        soap_ = soap_new1(SOAP_C_UTFSTRING);
        soap_set_namespaces(soap_, namespaces);
        memset(&g_table, 0, sizeof g_table);
        g_sets = 0;
        g_failSet = false;
    }
    void TearDown() override {
        // The installed store is also state outside the fixture; without this call kDouble would
        // stay in place for the next test.
        ONVIF_SetPresetStore(nullptr);
        // gSOAP needs this order: soap_destroy deletes managed C++ objects, soap_end frees the
        // remaining temporary data, and soap_free releases the context itself.
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
        ONVIF_CfgUnInit();
        IPC_CFG_UnInit();
    }
    // "ok" or the innermost subcode of the fault the handler built ("bare"
    // for a fault without detail); the context is cleared for the next call.
    std::string Outcome(int rc) {
        std::string out;
        if (rc == SOAP_OK) {
            out = "ok";
        } else if (soap_->fault == nullptr || soap_->fault->SOAP_ENV__Code == nullptr) {
            // A SOAP_FAULT with no fault structure gives "bare"; another code keeps its number, so
            // 401 would give "rc401".
            out = rc == SOAP_FAULT ? "bare" : "rc" + std::to_string(rc);
        } else {
            const SOAP_ENV__Code *c = soap_->fault->SOAP_ENV__Code;
            // Subcodes are nested from general to specific, so the last link names the actual
            // reason, such as ter:NoProfile.
            while (c->SOAP_ENV__Subcode != nullptr)
                c = c->SOAP_ENV__Subcode;
            out = c->SOAP_ENV__Value;
        }
        // Without this reset a later bare fault would be reported with the old subcode. The
        // pointer is just dropped here; the context's memory is freed in TearDown.
        soap_->fault = nullptr;
        return out;
    }
    // A null argument stands for an element absent from the request, which differs from an empty
    // string: the rows below expect ter:NoToken for a null name and ter:InvalidPresetName for "".
    std::string SetPreset(const char *profile, const char *name, const char *token, std::string *answer = nullptr) {
        _tptz__SetPreset q{};
        q.ProfileToken = const_cast<char *>(profile);
        q.PresetName = const_cast<char *>(name);
        q.PresetToken = const_cast<char *>(token);
        _tptz__SetPresetResponse r{};
        std::string out = Outcome(__tptz__SetPreset(soap_, &q, r));
        // The answer is overwritten on refusal too, so a token from an earlier call cannot satisfy
        // a later comparison.
        if (answer != nullptr)
            *answer = r.PresetToken != nullptr ? r.PresetToken : "";
        return out;
    }
    std::string Remove(const char *profile, const char *token) {
        _tptz__RemovePreset q;
        q.ProfileToken = const_cast<char *>(profile);
        q.PresetToken = const_cast<char *>(token);
        _tptz__RemovePresetResponse r{};
        return Outcome(__tptz__RemovePreset(soap_, &q, r));
    }
    std::string Goto(const char *profile, const char *token) {
        _tptz__GotoPreset q{};
        q.ProfileToken = const_cast<char *>(profile);
        q.PresetToken = const_cast<char *>(token);
        _tptz__GotoPresetResponse r{};
        return Outcome(__tptz__GotoPreset(soap_, &q, r));
    }
    // "name=token" of each preset GetPresets answers.
    std::vector<std::string> Presets(const char *profile = "Profile_0") {
        _tptz__GetPresets q;
        q.ProfileToken = const_cast<char *>(profile);
        _tptz__GetPresetsResponse r{};
        std::vector<std::string> out;
        std::string rc = Outcome(__tptz__GetPresets(soap_, &q, r));
        // A refusal becomes a list of one outcome string, so a comparison with the expected
        // presets fails visibly instead of seeing an empty list.
        if (rc != "ok")
            return {rc};
        for (int i = 0; i < r.__sizePreset; i++)
            out.push_back(std::string(r.Preset[i].Name) + "=" + r.Preset[i].token);
        return out;
    }
    // A profile slot without PTZ, as one created over the media service.
    void WithoutPtz(int slot) { memset(&g_stOnvifCfg.astProfile[slot].stPTZCfg, 0, sizeof(ONVIF_PTZ_CFG_S)); }

    // Being a member, the root is constructed before SetUp runs and destroyed after TearDown, so
    // it spans the whole life of the configuration modules.
    ipctest::TempRoot root_{"/dev/shm"};
    struct soap *soap_ = nullptr;
};

TEST_F(OnvifPtz, PresetsStopAtTheStoreThatKeepsNoTable) {
    std::string token;
    EXPECT_EQ(SetPreset("Profile_0", "Preset0", nullptr, &token), "bare");
    EXPECT_EQ(token, "");
    EXPECT_EQ(Remove("Profile_0", "Preset0"), "bare");
    EXPECT_EQ(Goto("Profile_0", "Preset0"), "bare");
    EXPECT_EQ(Presets(), std::vector<std::string>{"bare"});
    // The read comes first: not even the profile is looked at.
    EXPECT_EQ(Goto("NoSuchProfile", "Preset0"), "bare");
}

TEST_F(OnvifPtz, SetPresetByNameAndByToken) {
    ONVIF_SetPresetStore(&kDouble);
    // Profile_1 still exists but has no PTZ, which separates ter:NoPTZProfile from the
    // ter:NoProfile of Profile_9.
    WithoutPtz(1);
    std::string token;
    ASSERT_EQ(SetPreset("Profile_0", "Preset0", nullptr, &token), "ok");
    // The token is "Preset" plus the entry's index, here 0 for the first free entry, whatever the
    // preset's name is.
    EXPECT_EQ(token, "Preset0");
    EXPECT_EQ(g_table.astPreset[0].s16Used, 1);
    EXPECT_STREQ(g_table.astPreset[0].szName, "Preset0");
    EXPECT_EQ(g_sets, 1);
    // The rows share the table that holds just Preset0. Sixteen characters are one too many for a
    // name; "Preset9" is well formed but points to an unused entry, and "Preset" has no index.
    struct {
        const char *profile, *name, *token, *outcome, *answer;
    } rows[] = {
        {"Profile_0", "Preset0", nullptr, "ter:PresetExist", ""},
        {"Profile_0", "0123456789abcdef", nullptr, "ter:InvalidPresetName", ""},
        {"Profile_0", "", nullptr, "ter:InvalidPresetName", ""},
        {"Profile_0", nullptr, nullptr, "ter:NoToken", ""},
        {"Profile_0", nullptr, "Preset0", "ok", "Preset0"},
        {"Profile_0", "Other", "Preset0", "ok", "Preset0"},  // the token decides
        {"Profile_0", nullptr, "Preset9", "ter:NoToken", ""},
        {"Profile_0", nullptr, "Preset", "ter:NoToken", ""},
        {"Profile_1", "Fresh", nullptr, "ter:NoPTZProfile", ""},
        {"Profile_9", "Fresh", nullptr, "ter:NoProfile", ""},
        {nullptr, "Fresh", nullptr, "ter:NoProfile", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(SetPreset(row.profile, row.name, row.token, &token), row.outcome)
            << (row.name ? row.name : "-") << " " << (row.token ? row.token : "-");
        EXPECT_EQ(token, row.answer);
    }
    // The count also covers the two rows accepted by token: addressing an existing entry stores
    // nothing, and the name "Other" is not taken over.
    EXPECT_EQ(g_sets, 1) << "a refused request stored the table";
    // Fifteen characters fit and take the next entry.
    ASSERT_EQ(SetPreset("Profile_0", "0123456789abcde", nullptr, &token), "ok");
    EXPECT_EQ(token, "Preset1");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Presets(), (std::vector<std::string>{"Preset0=Preset0", "0123456789abcde=Preset1"}));
}

TEST_F(OnvifPtz, FullTableAndRefusedStore) {
    ONVIF_SetPresetStore(&kDouble);
    // Filling the table directly bypasses the handler. The last index is 254, so the table has 255
    // entries, and "p3" is both a duplicate and one too many.
    for (int j = 0; j < ONVIF_PRESET_NUM; j++) {
        g_table.astPreset[j].s16Used = 1;
        snprintf(g_table.astPreset[j].szName, ONVIF_PRESET_LEN, "p%d", j);
    }
    EXPECT_EQ(SetPreset("Profile_0", "Fresh", nullptr), "ter:TooManyPresets");
    // The limit is checked before the name.
    EXPECT_EQ(SetPreset("Profile_0", "p3", nullptr), "ter:TooManyPresets");
    EXPECT_EQ(Presets().size(), size_t(ONVIF_PRESET_NUM));
    EXPECT_EQ(Presets().back(), "p254=Preset254");
    g_failSet = true;
    EXPECT_EQ(Remove("Profile_0", "Preset4"), "ter:Action");
    // The handler worked on the copy that the read function gave it, so its change is lost when
    // the store fails.
    EXPECT_EQ(g_table.astPreset[4].s16Used, 1);
}

TEST_F(OnvifPtz, RemoveAndGotoPreset) {
    ONVIF_SetPresetStore(&kDouble);
    for (const char *name : {"a", "b", "c"})
        ASSERT_EQ(SetPreset("Profile_0", name, nullptr), "ok");
    // Order matters: Preset0 is removed once with success, and the same removal and a goto are
    // then refused. Preset3 is the first index after a, b and c.
    struct {
        const char *op, *token, *outcome;
    } rows[] = {
        {"goto", "Preset1", "ok"},     {"goto", "Preset3", "ter:NoToken"}, {"remove", "Preset3", "ter:NoToken"},
        {"remove", "Preset0", "ok"},   {"remove", "Preset0", "ter:NoToken"}, {"goto", "Preset0", "ter:NoToken"},
        {"goto", nullptr, "ter:NoToken"}, {"remove", nullptr, "ter:NoToken"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(std::string(row.op) == "goto" ? Goto("Profile_0", row.token) : Remove("Profile_0", row.token),
                  row.outcome)
            << row.op << " " << (row.token ? row.token : "-");
    EXPECT_EQ(g_table.astPreset[0].s16Used, 0);
    EXPECT_EQ(g_table.astPreset[0].szName[0], '\0');
    // Removal does not move the later entries, so tokens that clients already hold keep their
    // meaning.
    EXPECT_EQ(Presets(), (std::vector<std::string>{"b=Preset1", "c=Preset2"}));
    // A used entry behind the freed one still holds its name; a new name
    // takes the freed entry.
    EXPECT_EQ(SetPreset("Profile_0", "c", nullptr), "ter:PresetExist");
    std::string token;
    EXPECT_EQ(SetPreset("Profile_0", "d", nullptr, &token), "ok");
    EXPECT_EQ(token, "Preset0");
    // Preset1 is still in use at this point, so the refusals can come only from the profile's
    // missing PTZ.
    WithoutPtz(0);
    EXPECT_EQ(Goto("Profile_0", "Preset1"), "ter:NoPTZProfile");
    EXPECT_EQ(Remove("Profile_0", "Preset1"), "ter:NoPTZProfile");
}

TEST_F(OnvifPtz, SetConfigurationTakesDurationsAndNumbersOnly) {
    const ONVIF_PTZ_CFG_S &c = g_stOnvifCfg.stPTZCfg;
    // The rows run in order on one record, and a rejected text keeps the previous value while the
    // call still answers ok. Hence 20 holds until "PT7S" sets 7, and 7 holds until the last row.
    // 2147483648 is one above the largest 32-bit signed integer and is dropped rather than
    // wrapped.
    struct {
        const char *timeout;
        int expect;
    } rows[] = {
        {"PT20S", 20}, {"PT", 20},    {"PT20", 20},   {"PT-5S", 20}, {"PT5SS", 20},   {"P1D", 20},
        {"PTS", 20},   {"PT7S", 7},   {nullptr, 7},   {"pt9s", 7},   {" PT9S", 7},
        {"PT1234567890123456789012345678901234567890S", 7}, {"PT2147483648S", 7}, {"PT2147483647S", 2147483647},
    };
    for (const auto &row : rows) {
        tt__PTZConfiguration in{};
        // The handler matches this exact spelling; the loop at the end expects ter:NoConfig for
        // "PTZ_Cfg_Token".
        in.token = const_cast<char *>("PTZ_Cfg_Toekn");
        in.DefaultPTZTimeout = const_cast<char *>(row.timeout);
        _tptz__SetConfiguration q;
        q.PTZConfiguration = &in;
        _tptz__SetConfigurationResponse r{};
        EXPECT_EQ(Outcome(__tptz__SetConfiguration(soap_, &q, r)), "ok");
        EXPECT_EQ(c.s32DefaultTimeout, row.expect) << (row.timeout ? row.timeout : "-");
    }
    // Values that are not numbers are dropped one by one.
    tt__Vector2D pt;
    pt.x = NAN;
    pt.y = 0.25f;
    tt__Vector1D z;
    z.x = INFINITY;
    tt__PTZSpeed speed;
    speed.PanTilt = &pt;
    speed.Zoom = &z;
    auto range = [](float lo, float hi) {
        tt__FloatRange r;
        r.Min = lo;
        r.Max = hi;
        return r;
    };
    // Each range mixes bounds to show that they are judged separately: x keeps its old maximum of
    // 1.0 and takes -0.5, y keeps its old minimum of -1.0 and takes 0.75, and zoom takes both.
    tt__FloatRange x = range(-0.5f, NAN), y = range(-HUGE_VALF, 0.75f), zx = range(-0.1f, 0.2f);
    tt__Space2DDescription pr;
    pr.XRange = &x;
    pr.YRange = &y;
    tt__PanTiltLimits ptl;
    ptl.Range = &pr;
    tt__Space1DDescription zr;
    zr.XRange = &zx;
    tt__ZoomLimits zl;
    zl.Range = &zr;
    tt__PTZConfiguration in{};
    in.token = const_cast<char *>("PTZ_Cfg_Toekn");
    in.Name = const_cast<char *>("Renamed");
    in.DefaultPTZSpeed = &speed;
    in.PanTiltLimits = &ptl;
    in.ZoomLimits = &zl;
    _tptz__SetConfiguration q;
    q.PTZConfiguration = &in;
    _tptz__SetConfigurationResponse r{};
    ASSERT_EQ(Outcome(__tptz__SetConfiguration(soap_, &q, r)), "ok");
    EXPECT_EQ(c.fPanTiltSpeedX, 0.5f);
    EXPECT_EQ(c.fPanTiltSpeedY, 0.25f);
    EXPECT_EQ(c.fZoomSpeedX, 0.5f);
    EXPECT_EQ(c.fPanTiltXMin, -0.5f);
    EXPECT_EQ(c.fPanTiltXMax, 1.0f);
    EXPECT_EQ(c.fPanTiltYMin, -1.0f);
    EXPECT_EQ(c.fPanTiltYMax, 0.75f);
    EXPECT_EQ(c.fZoomXMin, -0.1f);
    EXPECT_EQ(c.fZoomXMax, 0.2f);
    // The request's name "Renamed" is ignored although the call succeeds.
    EXPECT_STREQ(c.szName, "PTZ_Cfg_Name");
    // Profile copies keep what they held.
    EXPECT_EQ(g_stOnvifCfg.astProfile[0].stPTZCfg.s32DefaultTimeout, 50);
    EXPECT_EQ(g_stOnvifCfg.astProfile[0].stPTZCfg.fPanTiltYMax, 1.0f);
    // Saved: the file holds the global record's timeout.
    std::string f = ipctest::ReadFile(root_(ONVIF_CFG_FILE));
    // The size check must stop the test on a short file, because the copy below reads at a fixed
    // offset.
    ASSERT_EQ(f.size(), sizeof(ONVIF_CFG_S));
    int saved = 0;
    // The offset 4100 ties the test to the layout of ONVIF_CFG_S; a field added before the timeout
    // moves it. memcpy avoids an unaligned read.
    memcpy(&saved, f.data() + 4100, 4);
    // The second request carried no timeout, so the value from the last row is still the one
    // saved.
    EXPECT_EQ(saved, 2147483647);

    // The cast gives all three list elements the type const char *, which a bare nullptr would
    // prevent. q still points to in, so changing the token there changes the request.
    for (const char *token : {"PTZ_Cfg_Token", "", static_cast<const char *>(nullptr)}) {
        in.token = const_cast<char *>(token);
        EXPECT_EQ(Outcome(__tptz__SetConfiguration(soap_, &q, r)), "ter:NoConfig");
    }
    _tptz__SetConfiguration none;
    EXPECT_EQ(Outcome(__tptz__SetConfiguration(soap_, &none, r)), "ter:NoConfig");
}

}  // namespace
