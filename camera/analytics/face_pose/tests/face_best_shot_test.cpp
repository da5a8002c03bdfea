// The stages after tracking, driven frame by frame on hand-made face nodes:
// miss protection, the movement value and the best-shot upload, with the
// clock behind get_perf_count under the test's control. The JPEGs handed
// over are read back with djpeg and ImageMagick's identify.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "face_best_shot.h"
#include "face_pipeline.h"
#include "perf_clock.h"
#include "test_support.h"

namespace {

int64_t g_now_ns = 0;
int64_t FakeClock() {
    return g_now_ns;
}
void AtMs(int64_t ms) {
    g_now_ns = ms * 1000000;
}

const char *const kTunables[] = {"MISS_PRO_FRAME_DELAY",
                                 "MISS_PRO_THRSH_HQ",
                                 "MISS_PRO_THRSH_IGNORE",
                                 "FACE_UPLOAD_MOVE_THRESH",
                                 "FACE_MAX_AGE",
                                 "FACE_UPLOAD_JPEG_ENCMODE",
                                 "FACE_UPLOAD_JPEG_QUALITY",
                                 "FACE_UPLOAD_JPEG_FORMAT",
                                 "FACE_FILTER_EN",
                                 "FACE_BACKGROUND_MAX_NUM",
                                 "FACE_UPLOAD_FACEDET_SCORE_THRESH0",
                                 "FACE_UPLOAD_FACEDET_SCORE_THRESH1",
                                 "FACE_UPLOAD_FACE_SCORE_THRESH0",
                                 "FACE_UPLOAD_FACE_SCORE_THRESH1",
                                 "FACE_UPLOAD_FACE_SCORE_THRESH2",
                                 "FACE_UPLOAD_FACE_SCORE_THRESH3",
                                 "FACE_UPLOAD_EYE_SCORE_THRESH0",
                                 "FACE_UPLOAD_EYE_SCORE_THRESH1"};

class StageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : kTunables)
            unsetenv(v);
        AtMs(5000);
        set_perf_clock_source(FakeClock);
    }
    void TearDown() override {
        set_perf_clock_source(nullptr);
        for (const char *v : kTunables)
            unsetenv(v);
    }
};

// A face of `track` with `quality`; `marker` (det_rect.x) tells copies apart.
qvo_iva_face_node_t Face(int track, float quality, float marker = 0) {
    qvo_iva_face_node_t n;
    n.track_id = track;
    n.quality = quality;
    n.det_rect = cv::Rect2f(marker, 100, 80, 100);
    return n;
}

// ---- Miss protection ----

using MissProtect = StageTest;

TEST_F(MissProtect, QualityDecidesIgnoredWaitingOrDone) {
    const struct {
        float quality;
        bool waiting, done;
    } cases[] = {{0.95f, false, false},
                 {1.0f, true, false},
                 {7.99f, true, false},
                 {8.0f, false, true},
                 {30.0f, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quality);
        FaceMissProtect mp;
        std::vector<qvo_iva_face_node_t> faces = {Face(4, c.quality), Face(-1, 2.0f)}, out;
        mp.protection(faces, out);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(mp.candidates.count(4), c.waiting ? 1u : 0u);
        EXPECT_EQ(mp.done_tracks.count(4), c.done ? 1u : 0u);
        EXPECT_EQ(mp.candidates.count(-1) + mp.done_tracks.count(-1), 0u);
    }
    // A high-quality face ends a waiting track's wait for good.
    FaceMissProtect mp;
    std::vector<qvo_iva_face_node_t> out;
    for (float q : {2.0f, 8.0f, 3.0f}) {
        std::vector<qvo_iva_face_node_t> faces = {Face(4, q)};
        mp.protection(faces, out);
    }
    EXPECT_EQ(mp.candidates.count(4), 0u);
    EXPECT_EQ(mp.done_tracks.count(4), 1u);
}

TEST_F(MissProtect, KeepsTheBestFourLaterEqualFirst) {
    FaceMissProtect mp;
    std::vector<qvo_iva_face_node_t> out;
    const float qualities[] = {2, 5, 3, 5, 1.5f};
    for (int f = 0; f < 5; ++f) {
        std::vector<qvo_iva_face_node_t> faces = {Face(9, qualities[f], f)};
        mp.protection(faces, out);
    }
    ASSERT_EQ(mp.candidates.count(9), 1u);
    const std::vector<qvo_iva_face_node_t> &list = mp.candidates[9];
    ASSERT_EQ(list.size(), 4u);
    const float want_q[] = {5, 5, 3, 2}, want_frame[] = {3, 1, 2, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].quality, want_q[i]) << i;
        EXPECT_EQ(list[i].det_rect.x, want_frame[i]) << i;
    }
    // The insert itself honours its start position and the capacity given.
    FaceMissProtect two(2, 2000);
    std::vector<qvo_iva_face_node_t> l;
    two.candidate_check_insert(l, 0, Face(1, 3));
    two.candidate_check_insert(l, 0, Face(1, 4));
    two.candidate_check_insert(l, 1, Face(1, 9));  // from 1 on: lands behind the 4
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].quality, 4);
    EXPECT_EQ(l[1].quality, 9);
}

TEST_F(MissProtect, HandsBackTheBestAfterTheDelay) {
    setenv("MISS_PRO_FRAME_DELAY", "5", 1);
    FaceMissProtect mp;
    std::vector<int> handed_at;
    std::vector<qvo_iva_face_node_t> got;
    for (int call = 1; call <= 14; ++call) {
        // Track 7 waits from the first call, track 3 from the third.
        std::vector<qvo_iva_face_node_t> faces = {Face(7, call <= 5 ? 2.0f + call : 2.0f, call)};
        if (call >= 3)
            faces.push_back(Face(3, 1.5f, call));
        std::vector<qvo_iva_face_node_t> out;
        mp.protection(faces, out);
        ASSERT_LE(out.size(), 1u);
        if (!out.empty()) {
            handed_at.push_back(call);
            got.push_back(out[0]);
        } else if (call == 5) {
            // Waiting faces keep their own quality; only the handed-back copy is raised.
            EXPECT_EQ(mp.candidates[7].front().quality, 7.0f);
        }
    }
    // Track 3 (the smaller id) first; the next one another six calls later.
    ASSERT_EQ(handed_at, (std::vector<int>{6, 12}));
    EXPECT_EQ(got[0].track_id, 3);
    EXPECT_EQ(got[0].det_rect.x, 6);  // the latest of equal qualities
    EXPECT_EQ(got[1].track_id, 7);
    EXPECT_EQ(got[1].det_rect.x, 5);  // quality 7.0 at call 5 is the best below 8
    for (const qvo_iva_face_node_t &n : got)
        EXPECT_EQ(n.quality, 1.0f);
    EXPECT_EQ(mp.done_tracks, (std::set<int32_t>{3, 7}));
    EXPECT_TRUE(mp.candidates.empty());
}

// Defaults: nothing comes back in the first 200 calls; after a long quiet
// spell a newly waiting track comes back at the end of its first call.
TEST_F(MissProtect, DefaultDelayAndLongQuiet) {
    FaceMissProtect mp;
    std::vector<qvo_iva_face_node_t> none, out;
    for (int call = 1; call <= 200; ++call) {
        std::vector<qvo_iva_face_node_t> faces = {Face(5, 2)};
        mp.protection(faces, out);
    }
    EXPECT_TRUE(out.empty());
    std::vector<qvo_iva_face_node_t> faces = {Face(5, 2)};
    mp.protection(faces, out);
    ASSERT_EQ(out.size(), 1u);
    for (int call = 0; call < 500; ++call)
        mp.protection(none, out);
    faces = {Face(6, 2)};
    mp.protection(faces, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].track_id, 6);
}

TEST_F(MissProtect, TunablesAreReadAtEveryCall) {
    FaceMissProtect mp;
    std::vector<qvo_iva_face_node_t> out;
    setenv("MISS_PRO_THRSH_IGNORE", "30", 1);  // 3.0
    std::vector<qvo_iva_face_node_t> faces = {Face(1, 2.5f)};
    mp.protection(faces, out);
    EXPECT_EQ(mp.candidates.count(1), 0u);
    setenv("MISS_PRO_THRSH_HQ", "20", 1);  // 2.0: now a high-quality face
    setenv("MISS_PRO_THRSH_IGNORE", "10", 1);
    mp.protection(faces, out);
    EXPECT_EQ(mp.done_tracks.count(1), 1u);
    // A negative delay lets every waiting track come back at once.
    setenv("MISS_PRO_FRAME_DELAY", "-1", 1);
    setenv("MISS_PRO_THRSH_HQ", "-5", 1);
    setenv("MISS_PRO_THRSH_IGNORE", "-20", 1);
    faces = {Face(2, -1.0f), Face(3, -1.0f)};
    mp.protection(faces, out);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(MissProtect, DoneSetIsTrimmedBySmallestIds) {
    FaceMissProtect mp(4, 20);
    std::vector<qvo_iva_face_node_t> out, faces;
    for (int id = 100; id < 121; ++id)
        faces.push_back(Face(id, 9));
    mp.protection(faces, out);
    ASSERT_EQ(mp.done_tracks.size(), 21u);
    std::vector<qvo_iva_face_node_t> none;
    mp.protection(none, out);
    // 20 x 0.1 = 2 smallest go; the trimmed ids are free to wait again.
    EXPECT_EQ(mp.done_tracks.size(), 19u);
    EXPECT_EQ(*mp.done_tracks.begin(), 102);
    faces = {Face(100, 2)};
    mp.protection(faces, out);
    EXPECT_EQ(mp.candidates.count(100), 1u);
}

// ---- Movement ----

class FaceMove : public StageTest {
protected:
    // A face whose box has its bottom edge at `bottom`.
    static qvo_iva_face_node_t At(int track, float bottom, float height = 100) {
        qvo_iva_face_node_t n;
        n.track_id = track;
        n.det_rect = cv::Rect2f(50, bottom - height, height > 0 ? height : 10, height);
        return n;
    }
    int Step(cls_face_hvq_move_v2 &m, qvo_iva_face_node_t n) {
        std::vector<qvo_iva_face_node_t> faces = {n};
        m.run(nullptr, &faces);
        return faces[0].move_dir;
    }
};

TEST_F(FaceMove, ThresholdIsATenthOfTheHeight) {
    const struct {
        const char *thresh;
        float bottom, height;
        int want;
    } cases[] = {
        {nullptr, 215, 100, 1},
        {nullptr, 209, 100, 0},
        {nullptr, 185, 100, -1},
        {nullptr, 191, 100, 0},
        {"20", 215, 100, 0},
        {"20", 221, 100, 1},
        {nullptr, 201, 0, 1},
        {nullptr, 199, 0, -1},
        // The larger height of the two sets the threshold: 0.1 x 150.
        {nullptr, 214, 150, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bottom) + " " + std::to_string(c.height));
        if (c.thresh)
            setenv("FACE_UPLOAD_MOVE_THRESH", c.thresh, 1);
        else
            unsetenv("FACE_UPLOAD_MOVE_THRESH");
        cls_face_hvq_move_v2 m;
        m.init();
        qvo_iva_face_node_t first = At(1, 200, c.height == 150 ? 100 : c.height);
        first.move_dir = 7;  // the first frame leaves it alone
        EXPECT_EQ(Step(m, first), 7);
        EXPECT_EQ(Step(m, At(1, c.bottom, c.height)), c.want);
    }
}

TEST_F(FaceMove, CountsWithinTheLimit) {
    cls_face_hvq_move_v2 m;
    m.init();
    Step(m, At(2, 100));
    std::vector<int> dirs;
    for (int f = 1; f <= 6; ++f)
        dirs.push_back(Step(m, At(2, 100 + 30.0f * f)));
    EXPECT_EQ(dirs, (std::vector<int>{1, 2, 3, 4, 5, 5}));
    EXPECT_EQ(Step(m, At(2, 100)), 4);
    for (int f = 0; f < 12; ++f)
        Step(m, At(2, 100 - 30.0f * (f + 1)));
    EXPECT_EQ(m.bufs[0].move_cnt, -5);
}

// The reference is the oldest of the last three boxes kept (empty ring
// slots skipped): a slow descent counts only against the box three frames
// back.
TEST_F(FaceMove, ReferenceIsTheOldestOfThree) {
    cls_face_hvq_move_v2 m;
    m.init();
    std::vector<int> dirs;
    for (float bottom : {200, 203, 206, 209, 212, 215, 221})
        dirs.push_back(Step(m, At(3, bottom)));
    // 221 moved 12 from 209 (three back), 9 from 212, 6 from 215.
    EXPECT_EQ(dirs, (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(FaceMove, BuffersEndAfterMaxAgePlusOne) {
    setenv("FACE_MAX_AGE", "2", 1);
    cls_face_hvq_move_v2 m;
    m.init();
    Step(m, At(4, 100));
    Step(m, At(4, 150));  // +1
    std::vector<qvo_iva_face_node_t> none;
    for (int f = 0; f < 3; ++f)
        m.run(nullptr, &none);
    ASSERT_EQ(m.bufs.size(), 1u);       // lost 3, not above 3
    EXPECT_EQ(Step(m, At(4, 150)), 2);  // against 100, the oldest of the three
    for (int f = 0; f < 4; ++f)
        m.run(nullptr, &none);
    EXPECT_TRUE(m.bufs.empty());
    // Back again: a new buffer, the value not written on its first frame.
    EXPECT_EQ(Step(m, At(4, 300)), 0);
    EXPECT_EQ(m.bufs.size(), 1u);
    // Untracked faces are not followed; negative thresholds do not break it.
    setenv("FACE_UPLOAD_MOVE_THRESH", "-50", 1);
    m.init();
    EXPECT_EQ(Step(m, At(-1, 300)), 0);
    EXPECT_EQ(m.bufs.size(), 1u);
    EXPECT_EQ(Step(m, At(4, 300)), 1);  // no movement is above a negative threshold
}

// ---- Upload ----

struct JpegFile {
    int width = -1, height = -1, quality = -1;
};

class FaceUpload : public StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        handle_.ctx_fd = &ctx_;
    }
    void TearDown() override {
        handle_.ctx_fd = nullptr;
        StageTest::TearDown();
    }
    void Reset() { stage_ = std::make_unique<cls_face_hvq_upload_v2>(); }
    void Init(int mode) {
        ctx_.param.upload_mode = mode;
        stage_->init(ctx_.param);
    }
    // One frame: the faces go through the stage; the best shots appended
    // are returned, the faces keep what the stage wrote.
    std::vector<qvo_iva_face_node_t> Frame(std::vector<qvo_iva_face_node_t> &faces, const cv::Mat &frame) {
        const size_t n = faces.size();
        stage_->run(&handle_, frame, &faces);
        std::vector<qvo_iva_face_node_t> shots(faces.begin() + static_cast<std::ptrdiff_t>(n), faces.end());
        faces.resize(n);
        return shots;
    }
    std::vector<qvo_iva_face_node_t> Frame(std::vector<qvo_iva_face_node_t> faces) {
        return Frame(faces, frame_);
    }
    // Size by djpeg, quality by identify.
    JpegFile Read(const std::vector<uint8_t> &bytes) {
        JpegFile j;
        const std::string path = root_("/shot.jpg");
        ipctest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        int status = -1;
        const std::string pnm =
            ipctest::Shell("djpeg -pnm " + path + " | head -c 20 | tr '\\n' ' '", &status);
        if (sscanf(pnm.c_str(), "P%*d %d %d", &j.width, &j.height) != 2)
            j.width = j.height = -1;
        const std::string q = ipctest::Shell("identify -format %Q " + path + " 2>/dev/null", &status);
        if (status == 0)
            j.quality = atoi(q.c_str());
        return j;
    }

    ipctest::TempRoot root_;
    face_ctx ctx_;
    qvo_iva_face_struct handle_;
    std::unique_ptr<cls_face_hvq_upload_v2> stage_ = std::make_unique<cls_face_hvq_upload_v2>();
    cv::Mat frame_{240, 320, CV_8UC3, cv::Scalar(90, 120, 150)};
};

// Accepted by the quality-only rule (0.6 and above, unmasked).
qvo_iva_face_node_t Good(int track, float quality, float marker = 0) {
    qvo_iva_face_node_t n = Face(track, quality, marker);
    n.crop_rect = cv::Rect2f(40.4f, 30.6f, 60.6f, 70.4f);
    n.attrib.mask = 0;
    return n;
}

// Meets the strict rule in the first second with room to spare.
qvo_iva_face_node_t Strict(int track) {
    qvo_iva_face_node_t n = Good(track, 0.3f);
    n.point_conf[0] = n.point_conf[1] = 0.95f;
    n.score = 0.8f;
    n.move_dir = 1;
    return n;
}

TEST_F(FaceUpload, AcceptanceRulesAndAgeFactors) {
    const struct {
        const char *name;
        int64_t age_ms;
        void (*edit)(qvo_iva_face_node_t &);
        bool accepted;
    } cases[] = {
        {"strict", 0, [](qvo_iva_face_node_t &) {}, true},
        {"eye 0 at 0.9", 0, [](qvo_iva_face_node_t &n) { n.point_conf[0] = 0.9f; }, false},
        {"eye 1 at 0.9", 0, [](qvo_iva_face_node_t &n) { n.point_conf[1] = 0.9f; }, false},
        {"score 0.7", 0, [](qvo_iva_face_node_t &n) { n.score = 0.7f; }, false},
        {"still", 0, [](qvo_iva_face_node_t &n) { n.move_dir = 0; }, false},
        {"top 0.99", 0, [](qvo_iva_face_node_t &n) { n.det_rect.y = 0.99f; }, false},
        {"top 1", 0, [](qvo_iva_face_node_t &n) { n.det_rect.y = 1.0f; }, true},
        {"quality below 0.01", 0, [](qvo_iva_face_node_t &n) { n.quality = 0.005f; }, false},
        {"quality only 0.6", 0,
         [](qvo_iva_face_node_t &n) {
             n.move_dir = 0;
             n.quality = 0.6f;
         },
         true},
        {"quality only 0.59", 0,
         [](qvo_iva_face_node_t &n) {
             n.move_dir = 0;
             n.quality = 0.59f;
         },
         false},
        {"eyes 0.85 at 999", 999, [](qvo_iva_face_node_t &n) { n.point_conf[0] = n.point_conf[1] = 0.85f; },
         false},
        {"eyes 0.85 at 1000", 1000, [](qvo_iva_face_node_t &n) { n.point_conf[0] = n.point_conf[1] = 0.85f; },
         true},
        {"eyes 0.8 at 9999", 9999, [](qvo_iva_face_node_t &n) { n.point_conf[0] = n.point_conf[1] = 0.8f; },
         false},
        {"eyes 0.8 at 10000", 10000, [](qvo_iva_face_node_t &n) { n.point_conf[0] = n.point_conf[1] = 0.8f; },
         true},
        {"masked eyes 0.81 score 0.51", 0,
         [](qvo_iva_face_node_t &n) {
             n.attrib.mask = 1;
             n.point_conf[0] = n.point_conf[1] = 0.81f;
             n.score = 0.51f;
         },
         true},
        {"masked quality only 0.1", 0,
         [](qvo_iva_face_node_t &n) {
             n.attrib.mask = 1;
             n.move_dir = 0;
             n.quality = 0.1f;
         },
         true},
        {"unmasked quality 0.1", 0,
         [](qvo_iva_face_node_t &n) {
             n.move_dir = 0;
             n.quality = 0.1f;
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Init(1);
        AtMs(5000);
        qvo_iva_face_node_t opener = Face(3, 0.0f);  // makes the buffer, not accepted
        EXPECT_TRUE(Frame({opener}).empty());
        AtMs(5000 + c.age_ms);
        std::vector<qvo_iva_face_node_t> faces = {Strict(3)};
        c.edit(faces[0]);
        EXPECT_TRUE(Frame(faces, frame_).empty());
        EXPECT_EQ(faces[0].upload_flag, c.accepted ? 1 : 0);
    }
}

// The strict quality floor is scaled by age: 0.4 at first, 0.2 from 1 s,
// 0.1 from 10 s; given by its tunable or, unset, by the current record.
TEST_F(FaceUpload, StrictQualityFloorLoosensWithAge) {
    const struct {
        int64_t age_ms;
        float quality;
        bool accepted;
    } cases[] = {{0, 0.39f, false},  {0, 0.4f, true},       {1000, 0.19f, false},
                 {1000, 0.2f, true}, {10000, 0.09f, false}, {10000, 0.1f, true}};
    for (const auto &c : cases)
        for (bool from_record : {false, true}) {
            SCOPED_TRACE(std::to_string(c.age_ms) + " " + std::to_string(c.quality) +
                         (from_record ? " record" : " env"));
            Reset();
            Init(1);
            if (from_record) {
                unsetenv("FACE_UPLOAD_FACE_SCORE_THRESH0");
                ctx_.param.upload_score_thresh0 = 0.4f;
            } else {
                setenv("FACE_UPLOAD_FACE_SCORE_THRESH0", "400", 1);
                ctx_.param.upload_score_thresh0 = 0.01f;
            }
            AtMs(0);
            Frame({Face(3, 0.0f)});
            AtMs(c.age_ms);
            std::vector<qvo_iva_face_node_t> faces = {Strict(3)};
            faces[0].quality = c.quality;
            Frame(faces, frame_);
            EXPECT_EQ(faces[0].upload_flag, c.accepted ? 1 : 0);
        }
}

// Mode 0 over a 12 s track: one best shot, handed over once the track is
// older than 10 s, carrying its own frame and its crop at quality 95.
TEST_F(FaceUpload, BestShotAfterTenSeconds) {
    Init(0);
    std::vector<int> shot_at;
    qvo_iva_face_node_t shot;
    std::vector<cv::Mat> frames;
    for (int f = 0; f <= 24; ++f) {
        AtMs(1000 + 500 * f);
        // A frame of its own per step; the best quality comes at frame 7,
        // equalled (not beaten) at frame 9.
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(5 * f, 100, 200 - 5 * f));
        const float q = f == 7 || f == 9 ? 0.9f : 0.7f;
        std::vector<qvo_iva_face_node_t> faces = {Good(11, q, f)};
        std::vector<qvo_iva_face_node_t> got = Frame(faces, frame);
        for (const qvo_iva_face_node_t &n : faces)
            EXPECT_TRUE(n.frame_jpeg.empty() && n.face_jpeg.empty() && n.upload_flag == 0);
        if (!got.empty()) {
            ASSERT_EQ(got.size(), 1u);
            shot_at.push_back(f);
            shot = got[0];
        }
    }
    // 10 s passed at frame 20 (elapsed 10000, not above); frame 21 hands over.
    ASSERT_EQ(shot_at, std::vector<int>{21});
    EXPECT_EQ(shot.upload_flag, 2);
    EXPECT_EQ(shot.track_id, 11);
    EXPECT_EQ(shot.det_rect.x, 7);
    const JpegFile whole = Read(shot.frame_jpeg), crop = Read(shot.face_jpeg);
    EXPECT_EQ(whole.width, 320);
    EXPECT_EQ(whole.height, 240);
    EXPECT_EQ(whole.quality, 95);
    EXPECT_EQ(crop.width, 61);  // (40.4, 30.6, 60.6, 70.4) rounded
    EXPECT_EQ(crop.height, 70);
    EXPECT_EQ(crop.quality, 95);
    const cv::Mat decoded = cv::imdecode(shot.frame_jpeg, cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    const cv::Vec3b px = decoded.at<cv::Vec3b>(120, 160);
    EXPECT_NEAR(px[0], 35, 3);
    EXPECT_NEAR(px[2], 165, 3);
    // The track ends: nothing more, it was handed over already.
    std::vector<qvo_iva_face_node_t> none;
    for (int f = 0; f < 110; ++f)
        EXPECT_TRUE(Frame(none, frame_).empty());
    EXPECT_TRUE(stage_->bufs.empty());
}

// Mode 2 waits for the end of the track however long it lasts; a track
// that ends before 10 s in mode 0 is handed over at its end as well.
TEST_F(FaceUpload, HandedOverWhenTheTrackEnds) {
    setenv("FACE_MAX_AGE", "3", 1);
    for (int mode : {2, 0, 5}) {
        SCOPED_TRACE(mode);
        Reset();
        Init(mode);
        const int seen = mode == 0 ? 8 : 60;  // frames of one second (mode 0: 100 ms)
        for (int f = 0; f < seen; ++f) {
            AtMs(mode == 0 ? 100 * f : 1000 * f);
            EXPECT_TRUE(Frame({Good(5, 0.7f, f), Face(6, 0.1f)}).empty()) << f;
        }
        std::vector<int> ended;
        for (int f = 0; f < 8; ++f) {
            std::vector<qvo_iva_face_node_t> none;
            std::vector<qvo_iva_face_node_t> got = Frame(none, frame_);
            if (!got.empty()) {
                ended.push_back(f + 1);
                EXPECT_EQ(got[0].track_id, 5);
                EXPECT_EQ(got[0].upload_flag, 2);
                EXPECT_EQ(got[0].det_rect.x, 0);  // equal qualities keep the first
                EXPECT_FALSE(got[0].frame_jpeg.empty());
                EXPECT_FALSE(got[0].face_jpeg.empty());
            }
        }
        // Absent for more than FACE_MAX_AGE + 1 = 4 frames; track 6 never
        // had an accepted face and goes silently.
        EXPECT_EQ(ended, std::vector<int>{5});
        EXPECT_TRUE(stage_->bufs.empty());
    }
}

TEST_F(FaceUpload, ImmediateModeFlagsTheFirstAcceptedFace) {
    Init(1);
    std::vector<int> flags;
    for (int f = 0; f < 6; ++f) {
        AtMs(100 * f);
        std::vector<qvo_iva_face_node_t> faces = {Good(8, f < 2 ? 0.3f : 0.8f)};
        EXPECT_TRUE(Frame(faces, frame_).empty());
        flags.push_back(faces[0].upload_flag);
        EXPECT_TRUE(faces[0].frame_jpeg.empty());
    }
    EXPECT_EQ(flags, (std::vector<int>{0, 0, 1, 0, 0, 0}));
    std::vector<qvo_iva_face_node_t> none;
    for (int f = 0; f < 110; ++f)
        EXPECT_TRUE(Frame(none, frame_).empty());
}

TEST_F(FaceUpload, NegativeModeChangesNothing) {
    Init(-1);
    std::vector<qvo_iva_face_node_t> faces = {Strict(2), Good(3, 0.9f)};
    faces[0].move_dir = 4;
    Frame(faces, frame_);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].move_dir, 4);
    for (const qvo_iva_face_node_t &n : faces)
        EXPECT_EQ(n.upload_flag, 0);
    EXPECT_TRUE(stage_->bufs.empty());
    // The mode follows the current record: switched on at the next frame.
    ctx_.param.upload_mode = 1;
    Frame(faces, frame_);
    EXPECT_EQ(faces[0].upload_flag, 1);
}

// Encoding modes other than 0 to 2 leave the arrays empty; the record is
// still handed over.
TEST_F(FaceUpload, DisabledEncoderHandsOverEmptyArrays) {
    setenv("FACE_UPLOAD_JPEG_ENCMODE", "3", 1);
    setenv("FACE_MAX_AGE", "0", 1);
    Init(2);
    Frame({Good(4, 0.9f)});
    std::vector<qvo_iva_face_node_t> none, got;
    for (int f = 0; f < 2 && got.empty(); ++f)
        got = Frame(none, frame_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].upload_flag, 2);
    EXPECT_TRUE(got[0].frame_jpeg.empty());
    EXPECT_TRUE(got[0].face_jpeg.empty());
}

// FACE_FILTER_EN=1: the crop is brightened by 10 and a lone bright pixel
// is removed by the median; the frame JPEG is left as it is.
TEST_F(FaceUpload, FilterBrightensAndSmoothsTheCrop) {
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(100, 100, 100));
    frame.at<cv::Vec3b>(60, 80) = cv::Vec3b(250, 250, 250);
    for (const char *filter : {"0", "1"}) {
        SCOPED_TRACE(filter);
        setenv("FACE_FILTER_EN", filter, 1);
        setenv("FACE_UPLOAD_JPEG_QUALITY", "100", 1);  // capped at 95
        setenv("FACE_MAX_AGE", "0", 1);
        Reset();
        Init(0);
        std::vector<qvo_iva_face_node_t> faces = {Good(1, 0.9f)};
        faces[0].crop_rect = cv::Rect2f(60, 40, 40, 40);
        Frame(faces, frame);
        std::vector<qvo_iva_face_node_t> none, got;
        for (int f = 0; f < 2 && got.empty(); ++f)
            got = Frame(none, frame);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Read(got[0].face_jpeg).quality, 95);
        const cv::Mat crop = cv::imdecode(got[0].face_jpeg, cv::IMREAD_COLOR);
        const cv::Mat whole = cv::imdecode(got[0].frame_jpeg, cv::IMREAD_COLOR);
        ASSERT_EQ(crop.size(), cv::Size(40, 40));
        const bool on = filter[0] == '1';
        EXPECT_NEAR(crop.at<cv::Vec3b>(5, 5)[1], on ? 110 : 100, 2);
        EXPECT_NEAR(crop.at<cv::Vec3b>(20, 20)[1], on ? 110 : 250, 25);
        EXPECT_NEAR(whole.at<cv::Vec3b>(60, 80)[1], 250, 25);
    }
}

// Bad input captures nothing rather than handing over empty images: an
// empty frame, a box wholly outside; a box partly outside is clipped.
TEST_F(FaceUpload, CropsOutsideTheFrame) {
    setenv("FACE_MAX_AGE", "0", 1);
    const struct {
        const char *name;
        cv::Rect2f crop;
        bool empty_frame;
        int width, height;  // -1: nothing handed over
    } cases[] = {
        {"inside", {10, 10, 50, 40}, false, 50, 40},
        {"clipped right and bottom", {300.2f, 220.7f, 50, 50}, false, 20, 19},
        {"clipped left and top", {-10.4f, -5, 30, 20}, false, 20, 15},
        {"wholly outside", {400, 10, 50, 50}, false, -1, -1},
        {"zero width after rounding", {10, 10, 0.4f, 50}, false, -1, -1},
        {"negative size", {50, 50, -20, -20}, false, -1, -1},
        {"empty frame", {10, 10, 50, 40}, true, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Init(0);
        std::vector<qvo_iva_face_node_t> faces = {Good(1, 0.9f)};
        faces[0].crop_rect = c.crop;
        Frame(faces, c.empty_frame ? cv::Mat() : frame_);
        std::vector<qvo_iva_face_node_t> none, got;
        for (int f = 0; f < 2 && got.empty(); ++f)
            got = Frame(none, frame_);
        if (c.width < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        const JpegFile j = Read(got[0].face_jpeg);
        EXPECT_EQ(j.width, c.width);
        EXPECT_EQ(j.height, c.height);
    }
}

// Negative tunables are taken as they stand: everything passes a negative
// floor, a negative quality goes to the encoder's lowest.
TEST_F(FaceUpload, NegativeTunables) {
    setenv("FACE_UPLOAD_FACE_SCORE_THRESH2", "-100", 1);
    setenv("FACE_UPLOAD_JPEG_QUALITY", "-5", 1);
    setenv("FACE_MAX_AGE", "-3", 1);
    Init(0);
    std::vector<qvo_iva_face_node_t> got = Frame({Good(1, 0.05f)});
    // Max age -3: a buffer whose lost count passes -2 ends in its own frame.
    ASSERT_EQ(got.size(), 1u);
    const JpegFile j = Read(got[0].face_jpeg);
    EXPECT_EQ(j.width, 61);
    EXPECT_GE(j.quality, 1);
    EXPECT_TRUE(stage_->bufs.empty());
}

// Several captures in one frame share the one JPEG of that frame.
TEST_F(FaceUpload, OneFrameJpegPerFrame) {
    setenv("FACE_MAX_AGE", "0", 1);
    Init(2);
    Frame({Good(1, 0.9f), Good(2, 0.8f)});
    const std::vector<uint8_t> first = stage_->cur_frame_jpeg;
    ASSERT_FALSE(first.empty());
    std::vector<qvo_iva_face_node_t> none, got;
    for (int f = 0; f < 2 && got.size() < 2; ++f)
        got = Frame(none, frame_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].frame_jpeg, first);
    EXPECT_EQ(got[1].frame_jpeg, first);
    EXPECT_TRUE(stage_->cur_frame_jpeg.empty());  // emptied at every frame
}

}  // namespace
