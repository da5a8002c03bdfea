// Audio, recording, scene checks and analytics: their files, when the
// scene checks exist, who stores a set, their checks and load rules.
#include "cfg_fixture.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using cfgtest::CfgTest;
using cfgtest::CheckCase;
using cfgtest::Edit;
using cfgtest::JqEdit;
using cfgtest::Logged;
using cfgtest::Value;
using ipctest::FileExists;

namespace {

// The expected log texts spell groups as numbers: 6 is audio, 9 the scene checks and 10 analytics,
// so a renumbered group breaks those strings as well as the calls.
constexpr int kAudio = IPC_CFG_PARAM_AUDIO;
constexpr int kRecord = IPC_CFG_PARAM_RECORD;
constexpr int kCva = IPC_CFG_PARAM_CVA;
constexpr int kOrvu = IPC_CFG_PARAM_ORVU;

// Gives each test a store already started on a fresh root, so a test body begins with the default
// files written and no refresh callback registered. Tests that need other start conditions stop
// the store, edit a file and start it again.
class CfgGroupsTest : public CfgTest {
protected:
    // The base step comes first because it clears the flags and callbacks left by an earlier test;
    // only then may the store start. If Start fails its assertion, gtest skips the test body.
    void SetUp() override {
        CfgTest::SetUp();
        Start();
    }
    // Restarts with a capability file whose CvaEnable limit admits value.
    std::string RestartWithCva(int value) {
        // The store is stopped before its file is edited, so the edit is what the next start
        // reads. The limit is raised together with the value: with Max at 255, a value such as 8
        // cannot be turned down because of the limit in the file.
        IPC_CFG_UnInit();
        EXPECT_TRUE(JqEdit(
            ".Capability.CvaEnableProperty.Max = 255 | .Capability.CvaEnable = " + std::to_string(value),
            File("capability.json")));
        // The result of the start is not checked here. Callers judge it by the returned log and by
        // the files that exist afterwards.
        return Logged([] { IPC_CFG_Init(); });
    }
    // Expected values of jq expressions over one file.
    void ExpectJq(const std::string &file, const std::vector<std::pair<std::string, std::string>> &cases) {
        // All expressions go to jq in a single run, which prints one line for each. An expression
        // must therefore yield exactly one line, which is why the callers join lists and turn
        // numbers into strings.
        std::vector<std::string> exprs;
        for (const auto &c : cases)
            exprs.push_back(c.first);
        std::vector<std::string> got = cfgtest::JqLines(exprs, File(file));
        // A failing expression makes the output shorter and would shift or lose later answers, so
        // the counts must agree before lines are paired with cases. The assertion leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(got.size(), exprs.size()) << file;
        for (size_t i = 0; i < exprs.size(); ++i)
            EXPECT_EQ(got[i], cases[i].second) << file << " " << exprs[i];
    }
};

TEST_F(CfgGroupsTest, FirstStartWritesTheDefaultsAndNoSceneChecks) {
    // keys_unsorted keeps the order of the file, so the order of writing is checked too. The
    // numbers filter skips the Property objects and leaves the eight values in key order:
    // SampleRate is the fourth, 1, which its description gives as 16K.
    ExpectJq("audio.json",
             {
                 {"keys_unsorted | join(\",\")", "Audio"},
                 {".Audio | keys_unsorted | map(select(endswith(\"Property\") | not)) | join(\",\")",
                  "WorkMode,Encodec,Channel,SampleRate,BitWidth,InVolume,OutVolume,VqeEnable"},
                 {"[.Audio[] | numbers] | map(tostring) | join(\",\")", "1,0,1,1,1,14,31,1"},
                 {".Audio.SampleRateProperty.Description", "0:8K, 1:16K, 2:32K, 3:48K"},
             });
    // A slot is written as enable-start-end. unique reduces equal strings to one, so a single
    // "1-0:0:0-23:59:59" together with the length of 7 proves that the seven slots are alike.
    ExpectJq(
        "record.json",
        {
            {"keys_unsorted | join(\",\")", "Record"},
            {"[.Record.Enable, .Record.AudioRec, .Record.PackTime] | map(tostring) | join(\",\")", "1,0,5"},
            {".Record.Timing | length", "7"},
            {".Record.Timing | unique | join(\",\")", "1-0:0:0-23:59:59"},
            {".Record.TimingProperty[\"Data-Type\"]", "TIME"},
        });
    // Points are written as x-y and rectangles as x-y:width-height. The limit 4294967295 is the
    // largest unsigned 32-bit value, so it would come out wrong if it passed through a signed int
    // on its way to the file.
    ExpectJq("orvu.json",
             {
                 {"keys_unsorted | join(\",\")", "Face,Human,Car,Move"},
                 {".Face | keys_unsorted | map(select(endswith(\"Property\") | not)) | length", "26"},
                 {".Face.RecogMatchedNumlimit", "-1"},
                 {".Face.DetectIgnoreFaceSizeProperty.Max", "4294967295"},
                 {"[.Face.DetectMethod, .Face.ResultSmooth, .Face.DrawName] | map(tostring) | join(\",\")",
                  "1,1,1"},
                 {".Human.StartPoint[0] + \" \" + .Human.EndPoint[0]", "640-0 640-720"},
                 {".Car.ShotModeProperty.Max", "2"},
                 {".Car.Recognition", "1"},
                 {".Move.Rect[0]", "0-0:512-288"},
                 {".Move.KernelSizeProperty.Max", "1920"},
             });
    // The default capability leaves the scene checks off, and then their file must not be created
    // at all, not even with default values.
    EXPECT_FALSE(FileExists(File("cva.json")));

    // The same defaults are read back through the API, once as the whole group and once as a
    // single record. memcmp also covers padding bytes, so the single get has to deliver the same
    // bytes as the member of the whole.
    IPC_CFG_ORVU_S orvu;
    ASSERT_EQ(IPC_CFG_GetParam(0, kOrvu, IPC_CFG_ORVU_ALL, &orvu), 0);
    EXPECT_EQ(orvu.stHuman.stEndPoint.s32Y, 720);
    EXPECT_EQ(orvu.stMove.stRect.u16Width, 512);
    EXPECT_EQ(orvu.stFace.u32RecogFaceMinThresh, 64u);
    IPC_CFG_MOVE_S move;
    ASSERT_EQ(IPC_CFG_GetParam(0, kOrvu, IPC_CFG_ORVU_MOVE, &move), 0);
    EXPECT_EQ(memcmp(&move, &orvu.stMove, sizeof move), 0);
    IPC_CFG_RECORD_S rec;
    ASSERT_EQ(IPC_CFG_GetParam(0, kRecord, 5, &rec), 0) << "the sub-id is ignored";
    // Times are held as seconds of the day: 23:59:59 is 23 * 3600 + 59 * 60 + 59 = 86399.
    EXPECT_EQ(rec.astTiming[6].u32End, 86399u);

    // Without the scene checks every operation on group 9 fails.
    IPC_CFG_CVA_S cva;
    IPC_CFG_OPTION_S *opt = nullptr;
    EXPECT_EQ(IPC_CFG_GetParam(0, kCva, 0, &cva), -1);
    EXPECT_EQ(IPC_CFG_GetOptions(0, kCva, 1, &opt), -1);
    std::string log = Logged([&] { EXPECT_EQ(IPC_CFG_SetParam(0, kCva, 1, &cva), -1); });
    EXPECT_NE(log.find("config check failed paramid(9) subid(1)"), std::string::npos) << log;
    // The second look comes after the stop, so a file written only at shutdown would be noticed
    // too.
    IPC_CFG_UnInit();
    EXPECT_FALSE(FileExists(File("cva.json")));
}

// Walks one store through its states: a refused capability, an admitted one, sets without and with
// an owner, a restart that keeps the stored value and a restart that falls back. Each part builds
// on the files the one before it left.
TEST_F(CfgGroupsTest, SceneChecksExistOnlyForACapabilityThatAdmitsThem) {
    // Bits 0 to 2 are refused even where the file's limit admits them.
    RestartWithCva(1);
    // The value 1 sets only bit 0. Its refusal shows in two places: no scene check file appears,
    // and the capability file itself reads 0 again instead of keeping the 1.
    EXPECT_FALSE(FileExists(File("cva.json")));
    EXPECT_EQ(Value(".Capability.CvaEnable", File("capability.json")), "0");

    // The value 8 is bit 3 alone, the first bit above the refused ones, and it is enough to bring
    // the whole group with its four records into being.
    std::string log = RestartWithCva(8);
    ASSERT_TRUE(FileExists(File("cva.json"))) << log;
    ExpectJq(
        "cva.json",
        {
            {"keys_unsorted | join(\",\")", "CoverMoveDetect,PackageLoss,LightFaceDetect,IntrusionDetect"},
            {".CoverMoveDetect.OccurThresh", "-20"},
            {".CoverMoveDetect.OccurThreshProperty.Min", "-100"},
            {".PackageLoss | keys_unsorted | map(select(endswith(\"Property\") | not)) | length", "13"},
            {".LightFaceDetect.Mode", "3"},
            {".IntrusionDetect.InvThreshProperty.Max", "1000"},
        });
    IPC_CFG_CVA_S cva;
    ASSERT_EQ(IPC_CFG_GetParam(0, kCva, IPC_CFG_CVA_ALL, &cva), 0);
    EXPECT_EQ(cva.stPackageLoss.u16MaxWidth, 200);
    EXPECT_EQ(cva.stIntrusion.u8HoldTime, 10);

    // Each operation has its own range of sub-ids and its own message. Sub-id 0 is not valid for
    // options or for a set, while 5 lies just past the four records.
    struct {
        const char *name;
        std::function<int()> op;
        const char *log;
    } unsupported[] = {
        {"get 5", [&] { return IPC_CFG_GetParam(0, kCva, 5, &cva); }, "cva get config not support id(5)"},
        {"options 0",
         [] {
             IPC_CFG_OPTION_S *opt = nullptr;
             return IPC_CFG_GetOptions(0, kCva, 0, &opt);
         },
         "cva not support id(0)"},
        {"set 0", [&] { return IPC_CFG_SetParam(0, kCva, 0, &cva); }, "cva check config not support id(0)"},
    };
    for (const auto &c : unsupported) {
        // The result is carried out of the capture and compared afterwards. gtest prints failures
        // on standard output, so a check inside the capture would put its message into the log
        // text.
        int rc = 0;
        std::string out = Logged([&] { rc = c.op(); });
        EXPECT_EQ(rc, -1) << c.name;
        EXPECT_NE(out.find(c.log), std::string::npos) << c.name << ": " << out;
    }

    // No owner: a set succeeds and stores nothing; a registered one decides.
    IPC_CFG_INTRUSION_S ind = cva.stIntrusion;
    // Enable is 0 by default, so the 1 tells a stored set from one that was only accepted. The
    // first set returns 0 although the file still reads 0: for this group a result of 0 alone does
    // not prove that anything was stored.
    ind.u8Enable = 1;
    EXPECT_EQ(IPC_CFG_SetParam(0, kCva, IPC_CFG_CVA_INTRUSION, &ind), 0);
    EXPECT_EQ(Value(".IntrusionDetect.Enable", File("cva.json")), "0");
    IPC_CFG_RegisterRefreshCallback(kCva, IPC_CFG_CVA_INTRUSION, [](int, const void *) { return 0; });
    EXPECT_EQ(IPC_CFG_SetParam(0, kCva, IPC_CFG_CVA_INTRUSION, &ind), 0);
    EXPECT_EQ(Value(".IntrusionDetect.Enable", File("cva.json")), "1");

    // The file is read back at the next start; a missing key sends the group
    // to its defaults.
    Restart();
    ASSERT_EQ(IPC_CFG_GetParam(0, kCva, IPC_CFG_CVA_INTRUSION, &ind), 0);
    EXPECT_EQ(ind.u8Enable, 1);
    IPC_CFG_UnInit();
    // Only the light face record is removed, yet the check is on the intrusion record, which held
    // 1. Its return to 0 shows that one missing record resets the whole group and not just itself.
    ASSERT_TRUE(JqEdit("del(.LightFaceDetect)", File("cva.json")));
    log = Logged([] { IPC_CFG_Init(); });
    EXPECT_NE(log.find("get lfd error"), std::string::npos) << log;
    EXPECT_EQ(Value(".IntrusionDetect.Enable", File("cva.json")), "0");
}

// The callback receives no context argument, so the count of calls and the answer to give are kept
// in globals. The loop sets both before each case.
int g_calls = 0;
int g_answer = 0;
int Owner(int, const void *) {
    ++g_calls;
    return g_answer;
}

// The answer of the owner decides: 0 stores, -2 succeeds without storing and -1 fails the set.
// Without an owner the groups differ: audio and recording return 0 and store nothing, while
// analytics fails.
TEST_F(CfgGroupsTest, WhoStoresASet) {
    // Marks a case that registers no callback. It must differ from the answers used in the table,
    // which are 0, -1 and -2.
    constexpr int kNone = 99;
    struct {
        const char *name;
        int group;
        int sub;
        int callback;
        int result;
        bool stored;
        const char *log;  // nullptr: not looked at
    } cases[] = {
        {"audio, no owner", kAudio, 0, kNone, 0, false, nullptr},
        {"audio, owner applies", kAudio, 3, 0, 0, true, nullptr},
        {"audio, owner refuses", kAudio, 0, -1, -1, false, "config refresh failed paramid(6) subid(0)"},
        {"recording, no owner", kRecord, 0, kNone, 0, false, nullptr},
        {"recording, owner unchanged", kRecord, 0, -2, 0, false, nullptr},
        {"recording, owner applies", kRecord, 0, 0, 0, true, nullptr},
        {"analytics, no owner", kOrvu, IPC_CFG_ORVU_HUMAN, kNone, -1, false,
         "config refresh failed paramid(10) subid(2)"},
        {"analytics, owner applies", kOrvu, IPC_CFG_ORVU_HUMAN, 0, 0, true, nullptr},
        {"analytics, owner unchanged", kOrvu, IPC_CFG_ORVU_MOVE, -2, 0, false, nullptr},
        {"analytics without a record", kOrvu, IPC_CFG_ORVU_FIRE, 0, -1, false,
         "nn set config not support id(5)"},
        {"analytics 13 without a record", kOrvu, IPC_CFG_ORVU_THROW, 0, -1, false,
         "nn set config not support id(13)"},
        {"analytics 14", kOrvu, 14, 0, -1, false, "nn check config not support id(14)"},
        {"analytics 0", kOrvu, 0, 0, -1, false, "nn check config not support id(0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one running store, so an owner left from the case before would answer in
        // a case meant to have none.
        cfgtest::ClearCallbacks();
        g_calls = 0;
        g_answer = c.callback;
        if (c.callback != kNone)
            IPC_CFG_RegisterRefreshCallback(c.group, c.sub, Owner);
        // Both buffers start as zeros and have the size of the whole analytics group. The bytes
        // behind a smaller record stay equal on both sides, and a get that fills nothing leaves
        // zeros, so whole buffers can be compared below.
        std::vector<unsigned char> before(sizeof(IPC_CFG_ORVU_S)), rec(sizeof(IPC_CFG_ORVU_S));
        IPC_CFG_GetParam(0, c.group, c.sub, before.data());
        rec = before;
        // A change every record accepts, unlike what the last case stored.
        if (c.group == kAudio) {
            auto *a = reinterpret_cast<IPC_CFG_AUDIO_S *>(rec.data());
            // Picking between two values makes sure the set is a real change. The volume starts at
            // 31, so the first two cases try 7; once the second has stored it, the third tries 8.
            a->u32OutVolume = a->u32OutVolume == 7 ? 8 : 7;
        } else if (c.group == kRecord) {
            auto *r = reinterpret_cast<IPC_CFG_RECORD_S *>(rec.data());
            r->u8PackTime = r->u8PackTime == 9 ? 10 : 9;
        } else {
            rec[0] ^= 1;  // Enable of the human and move records
        }
        std::string file = c.group == kAudio    ? "audio.json"
                           : c.group == kRecord ? "record.json"
                                                : "orvu.json";
        // The file is compared by its text, so a store shows only if the record changed. That is
        // why the edit above must differ from the stored value.
        std::string text = ipctest::ReadFile(File(file));
        int rc = 0;
        std::string log = Logged([&] { rc = IPC_CFG_SetParam(0, c.group, c.sub, rec.data()); });
        EXPECT_EQ(rc, c.result) << log;
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        // Rows with sub-id 0 or 14 are not counted. For sub-ids 5 and 13 the count of one shows
        // the order of steps: the check passes and the owner is asked before the store finds that
        // it has no record to write.
        if (c.callback != kNone && c.sub >= 1 && c.sub <= 13) {
            EXPECT_EQ(g_calls, 1);
        }
        EXPECT_EQ(ipctest::ReadFile(File(file)) != text, c.stored);
        // Memory must agree with the file: after a stored set a get returns the edited record, and
        // after any other it must not.
        std::vector<unsigned char> after(sizeof(IPC_CFG_ORVU_S));
        IPC_CFG_GetParam(0, c.group, c.sub, after.data());
        EXPECT_EQ(after == rec, c.stored);
    }
}

TEST_F(CfgGroupsTest, ChecksOfTheAudioRecordingSceneAndAnalyticsRecords) {
    // Scene checks must be on first, or every case of that group would be refused whatever its
    // values, including those expected to pass.
    RestartWithCva(8);
    using Audio = IPC_CFG_AUDIO_S;
    using Rec = IPC_CFG_RECORD_S;
    using Face = IPC_CFG_FACE_S;
    using Human = IPC_CFG_HUMAN_S;
    using Car = IPC_CFG_CAR_S;
    using Move = IPC_CFG_MOVE_S;
    const int face = IPC_CFG_ORVU_FACE, human = IPC_CFG_ORVU_HUMAN, car = IPC_CFG_ORVU_CAR,
              move = IPC_CFG_ORVU_MOVE;
    // The area is 512 by 288 and a rectangle must end inside it: 492 + 20 = 512 and 268 + 20 = 288
    // still fit, while 493 + 20 = 513 does not. The case with x 2147483647 guards the sum itself,
    // since adding 20 to it exceeds a 32-bit int.
    auto rect = [](int x, int y, int w, int h) {
        return Edit<Move>([=](auto &m) {
            m.stRect = {x, y, static_cast<unsigned short>(w), static_cast<unsigned short>(h)};
        });
    };
    // Sets both ends, so no case depends on the default line. The limits are inclusive, 0 to 1280
    // and 0 to 720, and the two ends must differ.
    auto line = [](IPC_CFG_POINT_S a, IPC_CFG_POINT_S b) {
        return Edit<Human>([=](auto &h) {
            h.stStartPoint = a;
            h.stEndPoint = b;
        });
    };
    // Most limits are tried at the last good value or the first bad one, such as 20 and 21 for the
    // pack time. An edit touches only the fields it names; the rest keep their stored values, so a
    // refusal comes from the named fields.
    const std::vector<CheckCase> cases = {
        {"audio work mode 2", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32WorkMode = 2; }), false},
        {"audio aac", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32Encodec = 2; }), true},
        {"audio codec 3", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32Encodec = 3; }), false},
        {"audio no channel", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32Channel = 0; }), false},
        {"audio two channels", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32Channel = 2; }), true},
        {"audio rate 4", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32SampleRate = 4; }), false},
        {"audio width 2", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32BitWidth = 2; }), false},
        {"audio in volume 0", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32InVolume = 0; }), false},
        {"audio in volume 15", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32InVolume = 15; }), false},
        {"audio out volume 1", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32OutVolume = 1; }), true},
        {"audio out volume 32", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32OutVolume = 32; }), false},
        {"audio vqe 2", 0, kAudio, 0, Edit<Audio>([](auto &a) { a.u32VqeEnable = 2; }), false},
        {"record both sensors", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.u32Enable = 3; }), true},
        {"record enable 4", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.u32Enable = 4; }), false},
        {"record audio 2", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.u8AudioRec = 2; }), false},
        {"record pack 4", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.u8PackTime = 4; }), false},
        {"record pack 20", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.u8PackTime = 20; }), true},
        {"record pack 21", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.u8PackTime = 21; }), false},
        {"record slot off", 0, kRecord, 0, Edit<Rec>([](auto &r) {
             // A slot that is switched off may still hold a time span, here 1:00 to 2:00.
             r.astTiming[6] = {0, 3600, 7200};
         }),
         true},
        {"record slot enable 2", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.astTiming[6].u32Enable = 2; }),
         false},
        {"record slot end 86400", 0, kRecord, 0, Edit<Rec>([](auto &r) { r.astTiming[3].u32End = 86400; }),
         false},
        {"record slot start 86400", 0, kRecord, 0,
         Edit<Rec>([](auto &r) { r.astTiming[0].u32Start = 86400; }), false},
        {"record slot empty", 0, kRecord, 0, Edit<Rec>([](auto &r) {
             // Start and end are equal, a slot of no length, and that is refused even though both
             // times are in range.
             r.astTiming[2] = {1, 600, 600};
         }),
         false},
        {"record slot across midnight", 0, kRecord, 0, Edit<Rec>([](auto &r) {
             // A start later than the end is allowed and means a slot that runs into the next day:
             // 80000 is 22:13:20 and 600 is 0:10:00.
             r.astTiming[2] = {1, 80000, 600};
         }),
         true},
        {"cover hold 5", 0, kCva, 1, Edit<IPC_CFG_COVER_MOVE_S>([](auto &c) { c.u8HoldTime = 5; }), false},
        {"cover hold 60", 0, kCva, 1, Edit<IPC_CFG_COVER_MOVE_S>([](auto &c) { c.u8HoldTime = 60; }), true},
        {"cover voice 2", 0, kCva, 1, Edit<IPC_CFG_COVER_MOVE_S>([](auto &c) { c.u8Voice = 2; }), false},
        {"cover occur -100", 0, kCva, 1, Edit<IPC_CFG_COVER_MOVE_S>([](auto &c) { c.s8OccurThresh = -100; }),
         true},
        {"cover occur 1", 0, kCva, 1, Edit<IPC_CFG_COVER_MOVE_S>([](auto &c) { c.s8OccurThresh = 1; }),
         false},
        {"cover move -1", 0, kCva, 1, Edit<IPC_CFG_COVER_MOVE_S>([](auto &c) { c.s8MoveThresh = -1; }),
         false},
        {"package osd 2", 0, kCva, 2, Edit<IPC_CFG_PACKAGE_LOSS_S>([](auto &p) { p.u8DrawOsd = 2; }), false},
        {"package frames 201", 0, kCva, 2,
         Edit<IPC_CFG_PACKAGE_LOSS_S>([](auto &p) { p.s32CandidateAlarmFrames = 201; }), false},
        {"package width 801", 0, kCva, 2, Edit<IPC_CFG_PACKAGE_LOSS_S>([](auto &p) { p.u16MaxWidth = 801; }),
         false},
        {"package compare 100", 0, kCva, 2,
         Edit<IPC_CFG_PACKAGE_LOSS_S>([](auto &p) { p.s32CompareThres = 100; }), true},
        {"light face mode 0", 0, kCva, 3, Edit<IPC_CFG_LIGHT_FACE_S>([](auto &l) { l.u8Mode = 0; }), false},
        {"light face rect 2", 0, kCva, 3, Edit<IPC_CFG_LIGHT_FACE_S>([](auto &l) { l.u8DrawRect = 2; }),
         false},
        {"intrusion thresh 1000", 0, kCva, 4,
         Edit<IPC_CFG_INTRUSION_S>([](auto &i) { i.s32InvThresh = 1000; }), true},
        {"intrusion thresh 1001", 0, kCva, 4,
         Edit<IPC_CFG_INTRUSION_S>([](auto &i) { i.s32InvThresh = 1001; }), false},
        {"scene check 5", 0, kCva, 5, Edit<IPC_CFG_INTRUSION_S>([](auto &) {}), false},
        {"face blur 2", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8BlurEnable = 2; }), false},
        {"face method 2", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8DetectMethod = 2; }), false},
        {"face score 0", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8DetectScoreThresh = 0; }), false},
        {"face recognition heavy", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8RecogMode = 2; }), true},
        {"face recognition 3", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8RecogMode = 3; }), false},
        {"face better landmarks without landmarks", 0, kOrvu, face,
         Edit<Face>([](auto &f) { f.u8RecogUseBetterLm = 1; }), false},
        {"face better landmarks with landmarks", 0, kOrvu, face, Edit<Face>([](auto &f) {
             f.u8RecogUseBetterLm = 1;
             // The option depends on the landmark switch, which is off in the stored record. The
             // case before this one changes only the option and is refused.
             f.u8LandmarkEnable = 1;
         }),
         true},
        {"face similarity 101", 0, kOrvu, face,
         Edit<Face>([](auto &f) { f.u8RecogNoMaskSimilarThresh = 101; }), false},
        {"face matches -2", 0, kOrvu, face, Edit<Face>([](auto &f) { f.s32RecogMatchedNumlimit = -2; }),
         false},
        {"face matches max", 0, kOrvu, face,
         Edit<Face>([](auto &f) { f.s32RecogMatchedNumlimit = 2147483647; }), true},
        {"face size 9", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u32RecogFaceMinThresh = 9; }), false},
        {"face size 4294967295", 0, kOrvu, face,
         Edit<Face>([](auto &f) { f.u32RecogFaceMinThresh = 4294967295u; }), true},
        {"face steps 61", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8UpdateSteps = 61; }), false},
        {"face name 2", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8DrawName = 2; }), false},
        {"face shot 2", 0, kOrvu, face, Edit<Face>([](auto &f) { f.u8ShotMode = 2; }), false},
        {"human counting without tracking", 0, kOrvu, human, Edit<Human>([](auto &h) {
             // Tracking has to be cleared here because the stored record has it on: the later case
             // that only turns on counting is accepted.
             h.u8Tracking = 0;
             h.u8PassFlow = 1;
         }),
         false},
        {"human stay without tracking", 0, kOrvu, human, Edit<Human>([](auto &h) {
             h.u8Tracking = 0;
             h.u8StayDetect = 1;
         }),
         false},
        {"human counting with tracking", 0, kOrvu, human, Edit<Human>([](auto &h) { h.u8PassFlow = 1; }),
         true},
        {"human stay 9", 0, kOrvu, human, Edit<Human>([](auto &h) { h.u8StayTime = 9; }), false},
        {"human clear clock 86400", 0, kOrvu, human, Edit<Human>([](auto &h) { h.u32ClrClock = 86400; }),
         false},
        {"human clear 2", 0, kOrvu, human, Edit<Human>([](auto &h) { h.u8EnableClr = 2; }), false},
        {"human line corner to corner", 0, kOrvu, human, line({0, 0}, {1280, 720}), true},
        {"human line x 1281", 0, kOrvu, human, line({1281, 0}, {0, 0}), false},
        {"human line y 721", 0, kOrvu, human, line({0, 0}, {0, 721}), false},
        {"human line x -1", 0, kOrvu, human, line({-1, 0}, {0, 5}), false},
        {"human line of one point", 0, kOrvu, human, line({10, 10}, {10, 10}), false},
        {"car shot 2", 0, kOrvu, car, Edit<Car>([](auto &c) { c.u8ShotMode = 2; }), true},
        {"car shot 3", 0, kOrvu, car, Edit<Car>([](auto &c) { c.u8ShotMode = 3; }), false},
        {"car direction 2", 0, kOrvu, car, Edit<Car>([](auto &c) { c.u8Direction = 2; }), false},
        {"move kernel 1921", 0, kOrvu, move, Edit<Move>([](auto &m) { m.u32KernelSize = 1921; }), false},
        {"move rect 2", 0, kOrvu, move, Edit<Move>([](auto &m) { m.u8DrawRect = 2; }), false},
        {"move smallest", 0, kOrvu, move, rect(492, 268, 20, 20), true},
        {"move width 19", 0, kOrvu, move, rect(0, 0, 19, 20), false},
        {"move height 19", 0, kOrvu, move, rect(0, 0, 20, 19), false},
        {"move past the right", 0, kOrvu, move, rect(493, 0, 20, 20), false},
        {"move past the bottom", 0, kOrvu, move, rect(0, 269, 20, 20), false},
        {"move x -1", 0, kOrvu, move, rect(-1, 0, 20, 20), false},
        {"move x that wraps", 0, kOrvu, move, rect(2147483647, 0, 20, 20), false},
        {"analytics 4 to 11 and 13 pass", 0, kOrvu, IPC_CFG_ORVU_PET, Edit<Car>([](auto &) {}), true},
        {"analytics 11", 0, kOrvu, IPC_CFG_ORVU_POSE, Edit<Car>([](auto &) {}), true},
    };
    // The owners registered by the runner answer -2, so an accepted set ends before the store.
    // That is why sub-ids without a record pass here, although a set of such a sub-id fails once
    // its owner answers 0.
    cfgtest::RunCheckCases(cases);
}

// Damages one good file in a different way per case and starts the store on it. A "get" message
// means a record could not be read, a "check" message that its values were refused; either one
// resets the whole group.
TEST_F(CfgGroupsTest, AnAnalyticsFileThatFailsItsChecksFallsBackToTheDefaults) {
    // Analytics refuses a set without an owner, so one that answers 0 is needed for the marker to
    // reach the file.
    IPC_CFG_RegisterRefreshCallback(kOrvu, IPC_CFG_ORVU_CAR, [](int, const void *) { return 0; });
    IPC_CFG_CAR_S car;
    ASSERT_EQ(IPC_CFG_GetParam(0, kOrvu, IPC_CFG_ORVU_CAR, &car), 0);
    car.u8Direction = 1;  // the marker a fallback undoes
    ASSERT_EQ(IPC_CFG_SetParam(0, kOrvu, IPC_CFG_ORVU_CAR, &car), 0);
    IPC_CFG_UnInit();
    const std::string good = ipctest::ReadFile(File("orvu.json"));
    // The two limits behave differently at load. Raising ShotMode to 3 along with its Max in the
    // file loads, although a set of 3 is refused; doing the same with Direction at 2 is still
    // turned down.
    struct {
        const char *edit;
        const char *log;  // nullptr: loads
    } cases[] = {
        {".Human.StartPoint = [\"100-100\"] | .Human.EndPoint = [\"100-700\"]", nullptr},
        {".Human.EndPoint = .Human.StartPoint", "check human error"},
        {".Face.RecogUseBetterLm = 1", "check face error"},
        {".Move.Rect = [\"10-10:10-10\"]", "check motion error"},
        {".Car.ShotModeProperty.Max = 3 | .Car.ShotMode = 3", nullptr},
        {".Car.DirectionProperty.Max = 2 | .Car.Direction = 2", "check car error"},
        {"del(.Car)", "get car error"},
        {"del(.Face)", "get face error"},
        {"del(.Human)", "get human error"},
        {"del(.Move)", "get motion error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit);
        // The store of the case before is still running and must stop before its file is replaced.
        // The good text is written anew each time because a fallback has overwritten the file with
        // defaults.
        IPC_CFG_UnInit();
        ipctest::WriteFile(File("orvu.json"), good);
        ASSERT_TRUE(JqEdit(c.edit, File("orvu.json")));
        std::string log = Logged([] { IPC_CFG_Init(); });
        ASSERT_EQ(IPC_CFG_GetParam(0, kOrvu, IPC_CFG_ORVU_CAR, &car), 0);
        if (c.log == nullptr) {
            // The marker survives, so the file was loaded and not replaced.
            EXPECT_EQ(car.u8Direction, 1) << log;
            continue;
        }
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // The marker is gone even where the damage was in another record. The file is checked as
        // well as memory, because the defaults must also be written back to disk.
        EXPECT_EQ(car.u8Direction, 0);
        EXPECT_EQ(Value(".Car.Direction", File("orvu.json")), "0");
        EXPECT_EQ(Value(".Human.EndPoint[0]", File("orvu.json")), "640-720") << "with the extra defaults";
    }
}

TEST_F(CfgGroupsTest, RestoreBringsBackTheDefaultsWithTheirExtras) {
    RestartWithCva(8);
    // Every slot gets an owner that answers 0, so that each set below really stores. Without them
    // the sets of audio, recording and scene checks would also return 0 but change nothing, and
    // the restore would have nothing to undo.
    cfgtest::RegisterEverywhere([](int, const void *) { return 0; });
    IPC_CFG_RECORD_S rec;
    ASSERT_EQ(IPC_CFG_GetParam(0, kRecord, 0, &rec), 0);
    // From here one record in each of five files is moved away from its default, so that a group
    // left out by the restore would show.
    rec.astTiming[4] = {0, 10, 20};
    ASSERT_EQ(IPC_CFG_SetParam(0, kRecord, 0, &rec), 0);
    IPC_CFG_HUMAN_S human;
    ASSERT_EQ(IPC_CFG_GetParam(0, kOrvu, IPC_CFG_ORVU_HUMAN, &human), 0);
    human.stStartPoint = {1, 1};
    ASSERT_EQ(IPC_CFG_SetParam(0, kOrvu, IPC_CFG_ORVU_HUMAN, &human), 0);
    IPC_CFG_OSD_S osd;
    ASSERT_EQ(IPC_CFG_GetParam(1, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
    osd.stChnPoint = {3, 3};
    ASSERT_EQ(IPC_CFG_SetParam(1, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
    IPC_CFG_AUDIO_S audio;
    ASSERT_EQ(IPC_CFG_GetParam(0, kAudio, 0, &audio), 0);
    audio.u32OutVolume = 3;
    ASSERT_EQ(IPC_CFG_SetParam(0, kAudio, 0, &audio), 0);
    IPC_CFG_COVER_MOVE_S cover;
    ASSERT_EQ(IPC_CFG_GetParam(0, kCva, IPC_CFG_CVA_COVER_MOVE, &cover), 0);
    cover.u8Voice = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, kCva, IPC_CFG_CVA_COVER_MOVE, &cover), 0);

    // This single call has to cover all five files. The values expected below are the defaults:
    // slot 4 runs the full day again and the volume is back from 3 to 31.
    ASSERT_EQ(IPC_CFG_RestoreParam(0, 0), 0);
    EXPECT_EQ(Value(".Record.Timing[4]", File("record.json")), "1-0:0:0-23:59:59");
    EXPECT_EQ(Value(".Human.StartPoint[0]", File("orvu.json")), "640-0");
    // The overlay was changed through channel 1, so it is looked up at index 1 of the array.
    EXPECT_EQ(Value(".OSD[1].ChnPoint[0]", File("video.json")), "0-550");
    EXPECT_EQ(Value(".Audio.OutVolume", File("audio.json")), "31");
    EXPECT_EQ(Value(".CoverMoveDetect.Voice", File("cva.json")), "0");
}

}  // namespace
