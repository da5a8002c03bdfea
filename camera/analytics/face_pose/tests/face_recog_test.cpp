// Recognition, still-image features and registration by camera: the
// similarity through ctypes against numpy, the vote and ageing rules as
// tables of scripted frames over a recognition fixture whose runs return
// chosen identities, the still-image search over detector fixtures, and the
// pose windows over a pose fixture of chosen head poses.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "face_recog.h"
#include "qvo_iva_face.h"
#include "vontuk_standin.h"

namespace {

using facetest::Identity;

// Gives the byte form of a feature, the one the library's write function must reproduce exactly;
// the feature tests compare the two byte for byte.
std::vector<uint8_t> Record(const std::vector<float> &feature) {
    return facetest::StoredRecord(feature);
}

// Appends the records in the order of ids, so a position in ids is the match_index the stage
// should report. Repeated ids stay as separate records: {0, 1, 1} holds identity 1 at positions 1
// and 2, which the tie case depends on.
std::vector<uint8_t> Gallery(const std::vector<int> &ids) {
    std::vector<uint8_t> g;
    for (int id : ids) {
        const std::vector<uint8_t> r = Record(Identity(id));
        g.insert(g.end(), r.begin(), r.end());
    }
    return g;
}

// Ends the capture begun by testing::internal::CaptureStdout. GoogleTest allows one stdout capture
// at a time, so a capture has to be closed through here before the next one starts, including the
// one inside Install.
std::string Captured() {
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The search resumes one character after the previous hit, so overlapping hits count too: "aa"
// occurs twice in "aaa". The still-image tests use it to tell how many scales printed a message.
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Owns the handle under test. Init creates it and TearDown releases it before the base fixture is
// torn down. A test that releases the handle itself must set handle_ back to nullptr, or it would
// be released twice.
class FaceRecogBase : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // Environment variables outlive a test within the process: DebugLines and
        // BuffersAgeOutAfterTheTrackerAgePlusOne set theirs and leave them set. Clearing them here
        // gives the next test the defaults again.
        for (const char *v : {"FACE_RECOG_M", "FACE_RECOG_N", "DEBUG_FACE_RECOG", "FACE_MAX_AGE",
                              "FACE_TIME_LOG_EN", "FACE_TRACK_LOG_EN", "FACE_N_INIT"})
            unsetenv(v);
        // The same for the registration tunables, which WindowEdgesAndTunables changes; the
        // default window edges checked elsewhere would move if they leaked.
        for (const char *v : {"FACE_REG_YAW_THRESH0", "FACE_REG_YAW_THRESH1", "FACE_REG_PITCH_THRESH0",
                              "FACE_REG_PITCH_THRESH1", "FACE_REG_ROLL_THRESH1", "FACE_REG_DITHER_THRESH0",
                              "FACE_REG_DITHER_THRESH1"})
            unsetenv(v);
    }
    void TearDown() override {
        // Null when the test never called Init, as in the iva_run tests, or released the handle
        // itself.
        if (handle_ != nullptr) {
            EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        }
        NnTest::TearDown();
    }
    // The tweak runs after the defaults are filled in and before the library sees them, so it can
    // override any field, recog_enable included. Models have to be written before this call. The
    // ASSERT below returns from this function, which is why it must stay void.
    void Init(const std::function<void(qvo_iva_face_param_t &)> &tweak = nullptr) {
        qvo_iva_face_param_t p;
        p.recog_enable = 1;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        if (tweak)
            tweak(p);
        handle_ = qvo_iva_face_init(&p);
        ASSERT_NE(handle_, nullptr);
    }
    qvo_iva_face_struct *handle_ = nullptr;
};

// ---- the stage over scripted frames ----

// A tracked face as the earlier stages leave it.
qvo_iva_face_node_t Tracked(int track_id, float size = 100, float quality = 0.9f, int mask = 0) {
    // The defaults pass the stage's entry checks: quality 0.9 is above the unmasked floor of 0.55
    // and width 100 is above the size threshold of 64. A test therefore changes just the argument
    // whose limit it probes.
    qvo_iva_face_node_t n;
    n.face_rect = n.det_rect = cv::Rect2f(50, 50, size, size);
    n.track_id = track_id;
    n.quality = quality;
    n.attrib.mask = mask;
    n.face_img = cv::Mat(112, 112, CV_8UC3, cv::Scalar(70, 80, 90));
    return n;
}

// Calls the recognition stage directly, without detection or tracking, so a test picks track ids,
// sizes, qualities and masks itself. Start writes the models, creates the handle and installs a
// gallery; Frame then runs one frame. Votes and decisions live in the handle between frames.
class FaceRecogStage : public FaceRecogBase {
protected:
    // A recognition handle whose feature runs name `ids` in turn.
    void Start(const std::vector<int> &ids, const std::vector<int> &gallery,
               const std::function<void(qvo_iva_face_param_t &)> &tweak = nullptr) {
        // One scripted network run per identity. The runs start over when they are used up: with
        // {0, 1} the third run gives identity 0 again, and {0} gives identity 0 for as long as a
        // test lasts.
        std::vector<std::vector<float>> runs;
        for (int id : ids)
            runs.push_back(Identity(id));
        // Frame hands its faces straight to the stage, so the detector and re-identification
        // models need no scripted faces here.
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{}}));
        WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(runs));
        Init(tweak);
        // An empty list leaves the handle without any gallery, which is not the same as installing
        // one with count 0.
        if (!gallery.empty())
            Install(gallery);
    }
    // The last argument 0 marks the bytes as unsigned, with 128 standing for zero. The output
    // check also pins the two progress lines, so callers must not have a capture open.
    void Install(const std::vector<int> &ids) {
        const std::vector<uint8_t> g = Gallery(ids);
        testing::internal::CaptureStdout();
        ASSERT_EQ(qvo_iva_face_recog_set_gallery(handle_, g.data(), static_cast<int>(ids.size()), 0), 0);
        EXPECT_EQ(Captured(), "start set_gallery\nend set_gallery\n");
    }
    // One frame of the stage over these faces.
    std::vector<qvo_iva_face_node_t> Frame(std::vector<qvo_iva_face_node_t> faces) {
        // This path goes round the public detect call, so the helper takes frame_lock itself and
        // holds it for the whole run.
        std::lock_guard<std::mutex> lock(handle_->ctx_fd->frame_lock);
        // The faces arrive by value: run writes its results into this copy, which is returned, and
        // the caller's nodes stay as they were.
        EXPECT_EQ(handle_->track_ctx->recog.run(handle_, frame_, &faces), 0);
        return faces;
    }
    cls_face_hvq_recog_v2 &Stage() { return handle_->track_ctx->recog; }
    cv::Mat frame_{720, 1280, CV_8UC3, cv::Scalar(60, 80, 100)};
};

// What one face shows after a frame.
struct Seen {
    int recognized, match_index;
    // A negative value means that the similarity is not compared, see ExpectSeen.
    float similarity;
};

void ExpectSeen(const qvo_iva_face_node_t &n, const Seen &want, const std::string &where) {
    EXPECT_EQ(n.recognized, want.recognized) << where;
    EXPECT_EQ(n.match_index, want.match_index) << where;
    // Skips the comparison for cases that have no score to expect, such as the frames after a
    // gallery of count 0, which pass -1.
    if (want.similarity >= 0) {
        EXPECT_FLOAT_EQ(n.similarity, want.similarity) << where;
    }
}

// A track keeps its last M matches and is decided once N of them name the same index; the cases
// show defaults of M 3 and N 2. With M 2, alternating matches leave one slot for each index, so
// two never agree.
TEST_F(FaceRecogStage, VotesDecideOnNAgreeingMatches) {
    // Identities 0 and 1 are far apart: a match of one against the other
    // remaps well below the threshold.
    const float other = [] {
        // The score comes from the public similarity export rather than from a literal, so the
        // expectation follows the identities' values if the fixture changes them.
        const std::vector<uint8_t> a = Record(Identity(0)), b = Record(Identity(1));
        float s = 0;
        qvo_iva_face_similarity_u8(a.data(), b.data(), 1, &s);
        return s;
    }();
    // The case "below the threshold never decides" depends on this. If the two identities scored
    // 0.6 or more, it would no longer test a match that is too weak.
    ASSERT_LT(other, 0.6f);
    struct Case {
        const char *name;
        const char *m, *n;               // FACE_RECOG_M / _N, null: default
        std::vector<int> runs, gallery;  // identities of the feature runs, of the gallery
        float similar_thresh;
        std::vector<Seen> frames;  // one face of track 7 per frame
    };
    // The run list and the gallery are chosen to expose wrong behaviour. In "a decided track
    // computes no more", runs 3 and 4 would give identity 1, so a stage that went on computing
    // would report index 1 instead of 0. In the tie case, records 1 and 2 both score 1.0 and index
    // 1 must win.
    const Case cases[] = {
        {"second match decides",
         nullptr,
         nullptr,
         {0},
         {0, 1},
         0.6f,
         {{0, 0, 1.0f}, {1, 0, 1.0f}, {1, 0, 1.0f}}},
        {"a decided track computes no more",
         nullptr,
         nullptr,
         {0, 0, 1, 1},
         {0, 1},
         0.6f,
         {{0, 0, 1.0f}, {1, 0, 1.0f}, {1, 0, 1.0f}, {1, 0, 1.0f}}},
        {"alternating indices with M 2 never decide",
         "2",
         "2",
         {0, 1},
         {0, 1},
         0.6f,
         {{0, 0, 1.0f}, {0, 1, 1.0f}, {0, 0, 1.0f}, {0, 1, 1.0f}, {0, 0, 1.0f}, {0, 1, 1.0f}}},
        // With M 3 the third match holds two of the three slots for index 0.
        {"alternating indices with M 3 decide on the third",
         nullptr,
         nullptr,
         {0, 1},
         {0, 1},
         0.6f,
         {{0, 0, 1.0f}, {0, 1, 1.0f}, {1, 0, 1.0f}}},
        {"a similarity equal to the threshold does not vote",
         nullptr,
         nullptr,
         {0},
         {0, 1},
         1.0f,
         {{0, 0, 1.0f}, {0, 0, 1.0f}, {0, 0, 1.0f}, {0, 0, 1.0f}}},
        {"N 3 needs the third", nullptr, "3", {0}, {0, 1}, 0.6f, {{0, 0, 1.0f}, {0, 0, 1.0f}, {1, 0, 1.0f}}},
        {"equal best scores take the lower index",
         nullptr,
         nullptr,
         {1},
         {0, 1, 1},
         0.6f,
         {{0, 1, 1.0f}, {1, 1, 1.0f}}},
        {"below the threshold never decides",
         nullptr,
         nullptr,
         {1},
         {0},
         0.6f,
         {{0, 0, other}, {0, 0, other}, {0, 0, other}}},
        {"M and N below 1 count as 1", "0", "-3", {0}, {0, 1}, 0.6f, {{1, 0, 1.0f}, {1, 0, 1.0f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null entry must unset the variable, not just leave it: the case after "N 3 needs the
        // third" expects the default N again.
        c.m ? setenv("FACE_RECOG_M", c.m, 1) : unsetenv("FACE_RECOG_M");
        c.n ? setenv("FACE_RECOG_N", c.n, 1) : unsetenv("FACE_RECOG_N");
        Start(c.runs, c.gallery,
              [&](qvo_iva_face_param_t &p) { p.recog_param.recog_nomask_similar_thresh = c.similar_thresh; });
        // Reset after Start, so the call count below covers the frames alone and nothing done
        // during creation or installation.
        vontuk_standin_reset();
        int undecided = 0;
        for (size_t f = 0; f < c.frames.size(); ++f) {
            auto out = Frame({Tracked(7)});
            ExpectSeen(out[0], c.frames[f], "frame " + std::to_string(f));
            // A frame needs a feature run if it is the first or if the track was still undecided
            // after the frame before. For expected results 0, 1, 1 that gives frames 0 and 1, so
            // two runs: the deciding frame itself still computes.
            undecided += f == 0 || c.frames[f - 1].recognized == 0;
        }
        // Features only for frames of an undecided track.
        EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), undecided);
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        // The next case creates its own handle, and TearDown would otherwise release this one
        // again after the last case.
        handle_ = nullptr;
    }
}

// Each case has its own track id, so no votes carry over between them. A face is sent twice
// because the default N is 2: an eligible face matches index 0 on the first frame and is decided
// on the second, while one that is turned away keeps match_index -1. The limits are inclusive:
// quality 0.55 and width 64 vote, 0.54 and 63.9 do not.
TEST_F(FaceRecogStage, EligibilityAndTheDecidedTrack) {
    Start({0}, {0, 1});
    struct Case {
        const char *name;
        qvo_iva_face_node_t face;
        bool counted;  // the frame voted
    };
    const Case cases[] = {
        {"untracked", Tracked(-1), false},
        {"quality below the unmasked floor", Tracked(3, 100, 0.54f), false},
        {"quality at the floor", Tracked(4, 100, 0.55f), true},
        {"masked: the lower floor", Tracked(5, 100, 0.2f, 1), true},
        {"narrower than the size threshold", Tracked(6, 63.9f), false},
        {"at the size threshold", Tracked(8, 64), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = Frame({c.face});
        EXPECT_EQ(out[0].recognized, 0);
        EXPECT_EQ(out[0].match_index, c.counted ? 0 : -1);
        out = Frame({c.face});
        EXPECT_EQ(out[0].recognized, c.counted ? 1 : 0);
    }
    // Decided: kept when the face shrinks and its quality drops.
    auto out = Frame({Tracked(4, 20, 0.01f)});
    // Track 4 was decided in the loop above. Size 20 and quality 0.01 fail both entry checks, so
    // the result can come only from the stored decision.
    ExpectSeen(out[0], {1, 0, 1.0f}, "shrunk");
}

TEST_F(FaceRecogStage, MaskedFacesUseTheMaskThreshold) {
    // Similarity 1.0 is not above a threshold of 1.0: only the masked face,
    // judged by its own threshold, is decided.
    Start({0}, {0}, [](qvo_iva_face_param_t &p) {
        p.recog_param.recog_nomask_similar_thresh = 1.0f;
        p.recog_param.recog_mask_similar_thresh = 0.3f;
    });
    // Two frames because the default N is 2. The two faces have separate tracks, so the votes of
    // the masked one cannot help the other.
    for (int f = 0; f < 2; ++f) {
        auto out = Frame({Tracked(1), Tracked(2, 100, 0.9f, 1)});
        EXPECT_EQ(out[0].recognized, 0);
        EXPECT_EQ(out[1].recognized, f == 1 ? 1 : 0);
    }
}

// The limit counts decided faces, not matches. With limit 1, the first frame runs three features
// since nobody is decided yet; on the second, face 1 is decided after one run and the other two
// are skipped, giving 4 runs and 1 decision. With limit 2 it is 3 + 2 = 5 runs. Of the negative
// values tried, -1 means no limit, while -2 admits nobody, like 0.
TEST_F(FaceRecogStage, MatchedNumLimitPerFrame) {
    struct Case {
        int limit;
        int features;        // feature runs over two frames of three faces
        int decided_second;  // faces decided on the second frame
    };
    // Once the limit is reached in a frame, later faces are not eligible.
    const Case cases[] = {{-1, 6, 3}, {0, 0, 0}, {-2, 0, 0}, {1, 4, 1}, {2, 5, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        Start({0}, {0}, [&](qvo_iva_face_param_t &p) { p.recog_param.recog_matched_numlimit = c.limit; });
        vontuk_standin_reset();
        Frame({Tracked(1), Tracked(2), Tracked(3)});
        auto out = Frame({Tracked(1), Tracked(2), Tracked(3)});
        int decided = 0;
        for (const auto &n : out)
            decided += n.recognized;
        EXPECT_EQ(decided, c.decided_second);
        EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), c.features);
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        handle_ = nullptr;
    }
}

// Votes and decisions refer to positions in the gallery, so a new installation has to drop them.
// Otherwise a decided track would go on reporting an index into the old records.
TEST_F(FaceRecogStage, GalleryInstallationResetsAndCountZeroStops) {
    Start({0}, {0, 1});
    Frame({Tracked(1)});
    ASSERT_EQ(Frame({Tracked(1)})[0].recognized, 1);
    // The same gallery again: every decision is gone.
    Install({0, 1});
    EXPECT_EQ(Stage().buffer_count(), 0u);
    // The votes start from nothing, so it takes two matches again to decide.
    EXPECT_EQ(Frame({Tracked(1)})[0].recognized, 0);
    EXPECT_EQ(Frame({Tracked(1)})[0].recognized, 1);
    // Stored with the signed flag: every byte offset by 128.
    std::vector<uint8_t> g = Gallery({1, 0});
    // The addition wraps at 256, which turns a byte around 128 into the same value as a signed
    // byte: stored 178 (value 50) becomes 306 - 256 = 50. The loop covers whole records, so the
    // trailing integers are offset too.
    for (uint8_t &b : g)
        b = static_cast<uint8_t>(b + 128);
    ASSERT_EQ(qvo_iva_face_recog_set_gallery(handle_, g.data(), 2, 1), 0);
    // The gallery order was swapped to {1, 0}, so identity 0 must now be found at index 1. A stage
    // still using the old records would answer 0.
    Frame({Tracked(1)});
    ExpectSeen(Frame({Tracked(1)})[0], {1, 1, 1.0f}, "signed gallery");
    // Count 0: nothing can match and no buffer is kept.
    ASSERT_EQ(qvo_iva_face_recog_set_gallery(handle_, nullptr, 0, 0), 0);
    vontuk_standin_reset();
    for (int f = 0; f < 3; ++f)
        ExpectSeen(Frame({Tracked(1)})[0], {0, -1, -1.0f}, "count 0");
    // With no records to compare against, the network must not be run at all, even though the face
    // itself is eligible.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
    EXPECT_EQ(Stage().buffer_count(), 0u);
}

// A refused call must leave the installed records and their count untouched, so matching carries
// on as before. A null pointer is refused with count 2 but accepted with count 0, as the previous
// test shows.
TEST_F(FaceRecogStage, RefusedGalleriesKeepTheInstalledOne) {
    Start({0}, {0, 1});
    const std::vector<uint8_t> g = Gallery({0});
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(handle_, g.data(), -1, 0), -1);
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(handle_, nullptr, 2, 0), -1);
    // INT_MAX records of 524 bytes come to about 1.1 TB, a size that does not fit in 32 bits. The
    // capture starts after the two argument refusals, so it holds the allocation message alone.
    testing::internal::CaptureStdout();
    // Far more than memory holds: the copy fails before anything is read.
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(handle_, g.data(), INT_MAX, 0), -1);
    EXPECT_EQ(Captured(), "can't malloc for gallery face features\n\n");
    EXPECT_EQ(Stage().gallery_num, 2);
    Frame({Tracked(1)});
    ExpectSeen(Frame({Tracked(1)})[0], {1, 0, 1.0f}, "old gallery");
    // A handle without tracking has no stage.
    qvo_iva_face_struct *untracked = nullptr;
    {
        // Tracking is switched off while the other parameters keep their defaults. The handle
        // lives in a local variable, so TearDown does not know it and the test releases it at its
        // end.
        qvo_iva_face_param_t p;
        p.tracking_enable = 0;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        untracked = qvo_iva_face_init(&p);
    }
    ASSERT_NE(untracked, nullptr);
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(untracked, g.data(), 1, 0), -1);
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(nullptr, g.data(), 1, 0), -1);
    qvo_iva_face_deinit(untracked);
}

// With a tracker age of 2, a buffer survives until its lost count exceeds 2 + 1. Three empty
// frames bring it to 3 and the decision is kept; four bring it to 4 and the buffer goes.
TEST_F(FaceRecogStage, BuffersAgeOutAfterTheTrackerAgePlusOne) {
    // Set before Start, so the value is in place when the handle is created.
    setenv("FACE_MAX_AGE", "2", 1);
    Start({0}, {0});
    Frame({Tracked(1)});
    ASSERT_EQ(Frame({Tracked(1)})[0].recognized, 1);
    // Absent three frames (lost_cnt 3 = age + 1): still decided.
    for (int f = 0; f < 3; ++f)
        Frame({});
    EXPECT_EQ(Stage().buffer_count(), 1u);
    ExpectSeen(Frame({Tracked(1)})[0], {1, 0, 1.0f}, "back after 3");
    // Absent four: the buffer is gone and the votes start again.
    for (int f = 0; f < 4; ++f)
        Frame({});
    // The same track id returning after this is treated as new: it needs two matches again, as the
    // next two frames show.
    EXPECT_EQ(Stage().buffer_count(), 0u);
    EXPECT_EQ(Frame({Tracked(1)})[0].recognized, 0);
    EXPECT_EQ(Frame({Tracked(1)})[0].recognized, 1);
    // Without a gallery nothing ages.
    ASSERT_EQ(qvo_iva_face_recog_set_gallery(handle_, nullptr, 0, 0), 0);
    EXPECT_EQ(Stage().buffer_count(), 0u);
}

TEST_F(FaceRecogStage, DebugLines) {
    setenv("DEBUG_FACE_RECOG", "1", 1);
    Start({0}, {0});
    // Opened after Start, because Install inside it uses a capture of its own.
    testing::internal::CaptureStdout();
    // The width 100.6 checks that sizes are printed as whole numbers with the fraction cut off:
    // the expected line reads 100, not 101.
    Frame({Tracked(9, 100.6f, 0.75f)});
    const std::string out = Captured();
    // The gallery's address is part of the output and differs between runs, so the text is matched
    // in two pieces, one up to "0x" and one starting after the address.
    EXPECT_NE(out.find("track_id=9\n\ngallery_len=1 0x"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 1\n\nscore=0.750000 ,thresh=0.550000 0.100000\n\nmask=0\n\n"
                       "width=100, height=100, thresh=64\n\nmatched_num=0, limit= -1\n\n"
                       "match=0 0 1.000000\n\n"),
              std::string::npos)
        << out;
}

TEST_F(FaceRecogStage, TheStageRunsInThePipeline) {
    // Detection, tracking and recognition on one crafted face: tracked from
    // the second frame, decided on the third.
    WriteModel(facetest::V2ModelFile(1),
               facetest::V2Model(
                   1, {{{2,
                         0,
                         12,
                         7,
                         {0, 0, 0, 0, 3},
                         {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}}}}));
    // The re-identification network returns identity 3 and the recognition network identity 1. A
    // match at index 1 therefore shows that the recognition feature was used, since identity 3 is
    // not in the gallery.
    facetest::ReidFace face;
    face.feature = Identity(3);
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
    WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(Identity(1)));
    Init();
    const std::vector<uint8_t> g = Gallery({0, 1});
    ASSERT_EQ(qvo_iva_face_recog_set_gallery(handle_, g.data(), 2, 0), 0);
    qvo_iva_face_input_t in;
    in.img = frame_;
    std::vector<qvo_iva_face_node_t> nodes;
    // Frame 0 has no track yet, so it casts no vote and match_index is -1. Frames 1 and 2 cast the
    // two votes that the default N needs, so recognized turns 1 at frame 2.
    const int want[] = {0, 0, 1, 1};
    for (int f = 0; f < 4; ++f) {
        ASSERT_EQ(qvo_iva_face_detect(handle_, &in, &nodes), 0);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].recognized, want[f]) << f;
        EXPECT_EQ(nodes[0].match_index, f == 0 ? -1 : 1) << f;
    }
    // recog_enable turned off at run time: the stage is skipped.
    qvo_iva_face_param_t p;
    // Reads the current parameters first, so that setting them back changes recog_enable and
    // nothing else.
    ASSERT_EQ(qvo_iva_face_param_get(handle_, &p), 0);
    p.recog_enable = 0;
    ASSERT_EQ(qvo_iva_face_param_set(handle_, &p), 0);
    ASSERT_EQ(qvo_iva_face_detect(handle_, &in, &nodes), 0);
    // The track had been decided, yet the node reports nothing: the result is filled in by the
    // stage on every frame and not carried along by the tracker.
    EXPECT_EQ(nodes[0].recognized, 0);
    EXPECT_EQ(nodes[0].match_index, -1);
}

// ---- feature entry points ----

TEST_F(FaceRecogStage, FeatureEntryPoints) {
    // No gallery is installed: extracting a feature does not depend on one.
    Start({2}, {});
    cv::Mat face112(112, 112, CV_8UC3, cv::Scalar(1, 2, 3));
    qvo_iva_face_feature_t f = {};
    // The last argument picks the network: 0 for recognition, 1 for re-identification.
    ASSERT_EQ(iva_face_recognition_only_v2(handle_, face112, &f, 0), 0);
    const std::vector<uint8_t> want = Record(Identity(2));
    std::vector<uint8_t> got(QVO_IVA_FACE_FEATURE_BYTES);
    qvo_iva_face_feature_write(&f, got.data());
    EXPECT_EQ(got, want);
    // Re-identification path: the fixture's all-zero feature (norm 0).
    ASSERT_EQ(iva_face_recognition_only_v2(handle_, face112, &f, 1), 0);
    // Values are stored with 128 for zero and norm2 sums (v - 128) squared, so an all-zero feature
    // has norm 0 while its zero point is still 128.
    EXPECT_EQ(f.norm2, 0);
    EXPECT_EQ(f.zero_point, 128);

    qvo_iva_face_node_t node = Tracked(1);
    testing::internal::CaptureStdout();
    // The pixels are left unset: the size check must refuse the image before anything looks at
    // them.
    cv::Mat small(100, 100, CV_8UC3);
    EXPECT_EQ(iva_face_recognize_v2(handle_, small, node, -1, &f, 0), -1);
    EXPECT_EQ(Captured(), "if use_better_lm<0, input img size must be 112x112\n");
    EXPECT_EQ(iva_face_recognize_v2(handle_, face112, node, -1, &f, 0), 0);
    // Other values than 0, 1 and negative give no points to align on.
    EXPECT_EQ(iva_face_recognize_v2(handle_, frame_, node, 2, &f, 0), -1);
    // Five detector points of a face in the frame.
    const float fx[5] = {0.3f, 0.7f, 0.5f, 0.35f, 0.65f}, fy[5] = {0.4f, 0.4f, 0.6f, 0.8f, 0.8f};
    // Landmarks are in frame pixels, here a face box of 100 x 100 at (300, 200): the first point
    // lands at (330, 240).
    for (int k = 0; k < 5; ++k) {
        node.points.x[k] = 300 + 100 * fx[k];
        node.points.y[k] = 200 + 100 * fy[k];
    }
    // The earlier calls already left 128 in zero_point, so the struct is cleared to make sure that
    // the check below sees a value written by this call.
    memset(&f, 0, sizeof(f));
    EXPECT_EQ(iva_face_recognize_v2(handle_, frame_, node, 0, &f, 0), 0);
    EXPECT_EQ(f.zero_point, 128);
    // Without a landmark network, use_better_lm 1 has no points either.
    EXPECT_EQ(iva_face_recognize_v2(handle_, frame_, node, 1, &f, 0), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(iva_face_recognize_v2(nullptr, frame_, node, 0, &f, 0), -1);
    EXPECT_EQ(Captured(), "\"iva_face_handle is NULL, please init first\"\n");

    // Int16 to record, through the export.
    std::vector<int16_t> src(512);
    // Covers both ends of the clamp and the range between: 300 + 128 = 428 becomes 255, -300 + 128
    // = -172 becomes 0, and the remaining values, -25 to 24, land at 103 to 152.
    for (int k = 0; k < 512; ++k)
        src[k] = static_cast<int16_t>(k % 3 == 0 ? 300 : (k % 3 == 1 ? -300 : k % 50 - 25));
    uint8_t rec[QVO_IVA_FACE_FEATURE_BYTES];
    ASSERT_EQ(qvo_iva_feat_short2uint8(handle_, src.data(), rec), 0);
    qvo_iva_face_feature_t r;
    qvo_iva_face_feature_read(rec, &r);
    int64_t norm2 = 0, sum = 0;
    for (int k = 0; k < 512; ++k) {
        // The expected sums are rebuilt from the clamped bytes, not from the source values: a
        // source of 300 adds 127 squared = 16129 to norm2, not 90000.
        const int v = std::max(0, std::min(255, src[k] + 128));
        ASSERT_EQ(r.values[k], v) << k;
        norm2 += (v - 128) * (v - 128);
        sum += v;
    }
    EXPECT_EQ(r.norm2, norm2);
    EXPECT_EQ(r.zp_sum, 128 * sum);
    EXPECT_EQ(r.zero_point, 128);
    // Scores need somewhere to go.
    EXPECT_EQ(qvo_iva_face_similarity_u8(rec, rec, 1, nullptr), -1);
}

TEST_F(FaceRecogBase, FeaturesWithoutARecognitionNetwork) {
    // No recognition model is written, so the handle has the re-identification network alone.
    WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
    facetest::ReidFace face;
    face.feature = Identity(4);
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
    // recog_mode -1: every feature comes from the re-identification network.
    Init([](qvo_iva_face_param_t &p) { p.recog_param.recog_mode = -1; });
    cv::Mat face112(112, 112, CV_8UC3, cv::Scalar(1, 2, 3));
    qvo_iva_face_feature_t f = {};
    // The last argument 0 normally selects the recognition network; with recog_mode -1 it also has
    // to end up at re-identification, hence identity 4.
    ASSERT_EQ(iva_face_recognition_only_v2(handle_, face112, &f, 0), 0);
    std::vector<uint8_t> got(QVO_IVA_FACE_FEATURE_BYTES);
    qvo_iva_face_feature_write(&f, got.data());
    EXPECT_EQ(got, Record(Identity(4)));
    int16_t src[512] = {};
    uint8_t rec[QVO_IVA_FACE_FEATURE_BYTES];
    testing::internal::CaptureStdout();
    // The conversion needs no image, but it is still refused when the handle has no recognition
    // part.
    EXPECT_EQ(qvo_iva_feat_short2uint8(handle_, src, rec), -1);
    EXPECT_EQ(Captured(), "\"face recog is NULL, please init face recog first\"\n");
    EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
    handle_ = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_feat_short2uint8(nullptr, src, rec), -1);
    EXPECT_EQ(iva_face_recognition_only_v2(nullptr, face112, &f, 0), -1);
    EXPECT_EQ(Captured(),
              "\"iva_face_handle is NULL, please init first\"\n"
              "\"all face recognitionv2 network is NULL, please init first\"\n");
}

// Four checks because the first two alone would pass a script that stopped early with status 0.
// The "ok" lines prove that the numpy comparison and the null probe were reached, and the last one
// also pins the library's own message directly before its probe.
TEST(FaceSimilarity, CtypesAgainstNumpy) {
    int status = -1;
    const std::string out =
        ipctest::Shell("/usr/bin/python3 " FACE_SIMILARITY_CHECK " " QVO_IVA_CV_LIB " 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("ok numpy cosine of 1000 records"), std::string::npos) << out;
    EXPECT_NE(out.find("face_id1 and face_id2 can't be NULL\n\nok null probe"), std::string::npos) << out;
}

// ---- still images ----

// A face of the 768 detector at stride 32, anchor 0, cell (col, row).
facetest::Spike FaceAt(int col, int row, float objectness) {
    // Zero box offsets put the centre in the middle of the cell: column 8 at stride 32 gives (8 +
    // 0.5) x 32 = 272. The last list holds five landmarks as x, y and score.
    return {2,
            0,
            col,
            row,
            {0, 0, 0, 0, objectness},
            {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}};
}

// A smaller face at stride 8, anchor 2 (about 30 x 36 detector pixels),
// that stays inside a 1000 x 1000 picture at every scale.
facetest::Spike SmallFaceAt(int col, int row, float objectness) {
    // Cell (4, 4) at stride 8 is centred at (36, 36), so the box reaches to about 51 x 54. A 1000
    // x 1000 picture at scale 12 covers 83 x 83 detector pixels, which still contains it;
    // FaceAt(4, 4) is centred at (144, 144) and would lie outside.
    return {0,
            2,
            col,
            row,
            {0, 0, 1.9f, 1.9f, objectness},
            {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}};
}

// Runs the still-image search, which tries a picture at three scales and keeps one face. The
// re-identification model supplies the quality and identity 3, the recognition model identity 1,
// so the bytes of a result tell which network made its feature. The scripted detector reports the
// same faces at whatever scale it is run.
class FaceCompute : public FaceRecogBase {
protected:
    void Start(const std::vector<facetest::Spike> &faces, float quality = 0.9f,
               const std::function<void(qvo_iva_face_param_t &)> &tweak = nullptr) {
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {faces}));
        facetest::ReidFace face;
        face.feature = Identity(3);
        face.quality = quality;
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
        WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(Identity(1)));
        Init(tweak);
    }
    int Compute(const cv::Mat &image, std::vector<qvo_iva_face_node_t> *nodes, std::string *out) {
        qvo_iva_face_input_t in;
        in.img = image;
        testing::internal::CaptureStdout();
        // The result is kept until the capture is closed, so that a failing check in the caller
        // prints to the real output.
        const int r = qvo_iva_face_compute(handle_, &in, nodes);
        *out = Captured();
        return r;
    }
    // Width and height of the picture in one detector input: the run of
    // pixels from the top-left corner that differ from the black canvas.
    static cv::Size Placed(int back) {
        // back counts from the latest input: 0 is the last scale tried and 2 the first of three.
        // The edges are found along the top row and left column in the first channel alone, so a
        // test picture must not be black there.
        std::vector<uint8_t> in(768 * 448 * 3);
        if (vontuk_standin_input(back, in.data(), static_cast<int>(in.size())) != static_cast<int>(in.size()))
            return {-1, -1};
        // The matrix points into the vector's memory without copying it, so the vector has to
        // outlive it.
        cv::Mat m(448, 768, CV_8UC3, in.data());
        int w = 0, h = 0;
        while (w < 768 && m.at<cv::Vec3b>(0, w)[0] != 0)
            ++w;
        while (h < 448 && m.at<cv::Vec3b>(h, 0)[0] != 0)
            ++h;
        return {w, h};
    }
};

TEST_F(FaceCompute, ThreeScalesOfAPictureWithoutAFace) {
    // The detector input is 768 x 448. For 1000 x 1000, 1000 / 448 = 2.232 is the larger ratio and
    // the first scale is 3, which places 1000 / 3 = 333 pixels; the next two scales double it,
    // giving 166 and 83.
    Start({});
    vontuk_standin_reset();
    std::vector<qvo_iva_face_node_t> nodes;
    std::string out;
    EXPECT_EQ(Compute(cv::Mat(1000, 1000, CV_8UC3, cv::Scalar(200, 200, 200)), &nodes, &out), -1);
    // Three messages show that a scale without a face does not end the search; the call fails
    // after the last one.
    EXPECT_EQ(Count(out, "face detected = 0\n\nNO face detected\n"), 3u) << out;
    EXPECT_TRUE(nodes.empty());
    // U = 2.232, V = 3: scales 3, 6 and 12.
    EXPECT_EQ(Placed(2), cv::Size(333, 333));
    EXPECT_EQ(Placed(1), cv::Size(166, 166));
    EXPECT_EQ(Placed(0), cv::Size(83, 83));
    // A small square picture: scales 1, 2 and 4.
    vontuk_standin_reset();
    EXPECT_EQ(Compute(cv::Mat(300, 300, CV_8UC3, cv::Scalar(200, 200, 200)), &nodes, &out), -1);
    EXPECT_EQ(Placed(2), cv::Size(300, 300));
    EXPECT_EQ(Placed(1), cv::Size(150, 150));
    EXPECT_EQ(Placed(0), cv::Size(75, 75));
    // Not square: V = U, at least 1.
    vontuk_standin_reset();
    EXPECT_EQ(Compute(cv::Mat(896, 1152, CV_8UC3, cv::Scalar(200, 200, 200)), &nodes, &out), -1);
    // Here 896 / 448 = 2 is larger than 1152 / 768 = 1.5, so the first scale is 2: 1152 / 2 = 576
    // by 896 / 2 = 448. The second scale, 4, halves that.
    EXPECT_EQ(Placed(2), cv::Size(576, 448));
    EXPECT_EQ(Placed(1), cv::Size(288, 224));
}

TEST_F(FaceCompute, TheMoreConfidentOfTwoFaces) {
    // The stronger face comes second in the list, so simply taking the first detection would fail
    // the position checks.
    Start({FaceAt(4, 4, 1.0f), FaceAt(8, 4, 3.0f)});
    std::vector<qvo_iva_face_node_t> nodes;
    std::string out;
    ASSERT_EQ(Compute(cv::Mat(1000, 1000, CV_8UC3, cv::Scalar(90, 90, 90)), &nodes, &out), 0) << out;
    EXPECT_NE(
        out.find(
            "face detected = 2\n\nthe face num of img is 2, we only process the highest detect score face\n"),
        std::string::npos)
        << out;
    ASSERT_EQ(nodes.size(), 1u);
    // Cell (8, 4) is centred at (272, 144) in the detector, times 3.
    EXPECT_NEAR(nodes[0].det_rect.x + nodes[0].det_rect.width / 2, 816, 2);
    EXPECT_NEAR(nodes[0].det_rect.y + nodes[0].det_rect.height / 2, 432, 2);
    EXPECT_FLOAT_EQ(nodes[0].quality, 0.9f);
    std::vector<uint8_t> got(QVO_IVA_FACE_FEATURE_BYTES);
    qvo_iva_face_feature_write(&nodes[0].feature, got.data());
    EXPECT_EQ(got, Record(Identity(1)));
    // A successful search returns the feature but leaves no face picture in the node.
    EXPECT_TRUE(nodes[0].face_img.empty());
}

TEST_F(FaceCompute, QualityFloorAndFaceSize) {
    struct Case {
        const char *name;
        float quality;
        int size_thresh;
        int result;
        const char *line;  // printed at each of the three scales
    };
    const Case cases[] = {
        {"at the floor", 0.4f, 64, 0, nullptr},
        {"below the floor", 0.39f, 64, -1, "face score 0.390000 is too small, must > 0.400000\n\n"},
        // The face box is measured in picture pixels: about 110, 220 and 440
        // at scales 3, 6 and 12.
        {"too small at every scale", 0.9f, 500, -1,
         "The face size must be over 500.000000, but the face size WxH="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The size limit for still images is the same parameter that the recognition stage uses
        // for tracked faces.
        Start({SmallFaceAt(4, 4, 3.0f)}, c.quality,
              [&](qvo_iva_face_param_t &p) { p.recog_param.recog_face_size_thresh = c.size_thresh; });
        std::vector<qvo_iva_face_node_t> nodes;
        std::string out;
        EXPECT_EQ(Compute(cv::Mat(1000, 1000, CV_8UC3, cv::Scalar(90, 90, 90)), &nodes, &out), c.result)
            << out;
        if (c.line != nullptr) {
            // Three lines mean that a rejected face makes the search go on to the next scale
            // rather than fail at once.
            EXPECT_EQ(Count(out, c.line), 3u) << out;
        } else {
            ASSERT_EQ(nodes.size(), 1u);
            EXPECT_FLOAT_EQ(nodes[0].quality, c.quality);
            EXPECT_GT(nodes[0].feature.norm2, 0);
        }
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        handle_ = nullptr;
    }
}

TEST_F(FaceCompute, RefusedCalls) {
    Start({FaceAt(4, 4, 3.0f)});
    // Starts with two nodes, so the emptiness check below proves that a refused call clears the
    // caller's list.
    std::vector<qvo_iva_face_node_t> nodes(2);
    std::string out;
    EXPECT_EQ(Compute(cv::Mat(), &nodes, &out), -1);
    EXPECT_EQ(out, "input rgb frame is empty, please check!\n");
    EXPECT_TRUE(nodes.empty());
    testing::internal::CaptureStdout();
    // The input pointer is null as well, so the handle has to be checked before the input is read.
    EXPECT_EQ(qvo_iva_face_compute(nullptr, nullptr, &nodes), -1);
    EXPECT_EQ(iva_face_compute_v2(nullptr, cv::Mat(), &nodes, 0.4f), -1);
    EXPECT_EQ(Captured(), "iva_face_handle is NULL\n\"iva_face_handle is NULL, please init first\"\n");
}

// ---- registration by camera ----

// The pose network's output for a head pose (yaw, pitch, roll).
std::vector<float> PoseOutput(float yaw, float pitch, float roll) {
    // Projection [s R | t] with R = Rz(-roll) Ry(-yaw) Rx(pitch).
    const double a = pitch * M_PI / 180, b = -yaw * M_PI / 180, c = -roll * M_PI / 180;
    // Yaw and roll enter with their signs turned, pitch as it is. PoseWindowsFillOneByOne reads
    // the same three angles back from the nodes, so a change here must match how the library
    // decodes them.
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
    const cv::Matx33d rz(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
    // Matrix products depend on order. Single-axis poses would survive a swap, but combined ones
    // such as (-10, -10, 10) would decode to other angles.
    const cv::Matx33d r = rz * ry * rx;
    float q[12];
    for (int i = 0; i < 3; ++i) {
        // q is a 3 x 4 matrix stored by rows: the rotation scaled by 0.0005 fills columns 0 to 2,
        // and column 3 holds the translation 60, 70, 80.
        for (int j = 0; j < 3; ++j)
            q[4 * i + j] = static_cast<float>(0.0005 * r(i, j));
        q[4 * i + 3] = 60.0f + 10 * i;
    }
    // The network has 62 outputs; those that the helper does not fill from q stay 0.
    std::vector<float> out(62, 0.0f);
    face_pose_network_raw_of(q, out.data());
    return out;
}

// Feeds camera frames to the registration, which sorts a face into a window by its head pose and
// returns it once per window. The detector reports the same face in each frame; what changes is
// the pose, one scripted pose run per Register call.
class FaceRegister : public FaceRecogBase {
protected:
    void Start(const std::vector<std::array<float, 3>> &poses, float quality = 0.9f) {
        std::vector<std::vector<float>> runs;
        for (const auto &p : poses)
            runs.push_back(PoseOutput(p[0], p[1], p[2]));
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{FaceAt(12, 7, 3.0f)}}));
        facetest::ReidFace face;
        face.feature = Identity(3);
        face.quality = quality;
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
        WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(Identity(1)));
        WriteModel("face_pose_v1p0.nb", facetest::PoseModel(runs));
        // Writing the pose model is not enough: the network must also be enabled, and registration
        // refuses to work without it.
        Init([](qvo_iva_face_param_t &p) { p.fpose_enable = 1; });
    }
    std::vector<qvo_iva_face_node_t> Register() {
        qvo_iva_face_input_t in;
        in.img = frame_;
        std::vector<qvo_iva_face_node_t> nodes;
        // The call returns 0 even when no window was filled; the empty list is what tells a caller
        // that the frame brought nothing new.
        EXPECT_EQ(qvo_iva_face_register_by_camera(handle_, &in, &nodes), 0);
        return nodes;
    }
    cv::Mat frame_{720, 1280, CV_8UC3, cv::Scalar(60, 80, 100)};
};

// Windows may fill in any order, here 0, 7, 1, 2, 3, 4, 5, 6, 8. register_done stays 0 until the
// ninth and last is taken. A pose whose window is already full, like the second (0, 0, 0), gives
// an empty list, and so does one that fits no free window, like (9, 0, 0).
TEST_F(FaceRegister, PoseWindowsFillOneByOne) {
    struct Step {
        std::array<float, 3> pose;
        int window;  // -1: an empty list
        int done;
    };
    const Step steps[] = {
        {{0, 0, 0}, 0, 0},   {{0, 0, 0}, -1, 0},     {{12, 0, 0}, 7, 0},     {{9, 0, 0}, -1, 0},
        {{0, -15, 0}, 1, 0}, {{-10, -10, 10}, 2, 0}, {{-15, 0, 0}, 3, 0},    {{-10, 10, 10}, 4, 0},
        {{0, 15, 0}, 5, 0},  {{10, 10, -10}, 6, 0},  {{10, -10, -10}, 8, 1}, {{0, 0, 0}, -1, 0},
    };
    // Steps that fill nothing use up a pose run too, so the poses must stay in step order with
    // none left out.
    std::vector<std::array<float, 3>> poses;
    for (const Step &s : steps)
        poses.push_back(s.pose);
    Start(poses);
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        SCOPED_TRACE(i);
        const Step &s = steps[i];
        auto nodes = Register();
        if (s.window < 0) {
            EXPECT_TRUE(nodes.empty());
            continue;
        }
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].register_window, s.window);
        EXPECT_EQ(nodes[0].register_done, s.done);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(nodes[0].pose[k], s.pose[k], 1e-2) << k;
        EXPECT_GT(nodes[0].feature.norm2, 0);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_register_by_camera_reset(handle_), 0);
    EXPECT_EQ(Captured(), "start reset\nend reset\n");
    // Every window is free again: the frontal face of the next round.
    auto nodes = Register();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].register_window, 0);
    EXPECT_EQ(nodes[0].register_done, 0);
}

TEST_F(FaceRegister, OnlyFacesWithAFeatureFillWindows) {
    // Quality 0.6 is below the registration floor of 0.7: the still-image
    // search fails, so the frontal face is no enrolment and window 0 stays free.
    Start({{0, 0, 0}}, 0.6f);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Register().empty());
    EXPECT_NE(Captured().find("face score 0.600000 is too small, must > 0.700000"), std::string::npos);
    // Looks at the flag directly: an empty list alone would not show whether the window had been
    // marked as taken without a feature.
    EXPECT_EQ(handle_->track_ctx->reg.reg_done[0], 0);
}

// Asks find_window directly, with no frames involved. The edges are exclusive: yaw 4.999 belongs
// to window 0 and 5 to none, 19.99 to window 7 and 20 to none. The angles are checked together, so
// a frontal yaw with roll 5 fits nowhere.
TEST_F(FaceRegister, WindowEdgesAndTunables) {
    Start({{0, 0, 0}});
    cls_face_hvq_register_v2 &reg = handle_->track_ctx->reg;
    struct Case {
        std::array<float, 3> pose;
        int window;
    };
    const Case cases[] = {
        {{5, 0, 0}, -1}, {{4.999f, 0, 0}, 0},  {{20, 0, 0}, -1},        {{19.99f, 0, 0}, 7},  {{12, 0, 0}, 7},
        {{0, 0, 5}, -1}, {{0, -10.01f, 0}, 1}, {{-10, -10, 14.99f}, 2}, {{-10, -10, 15}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reg.find_window(c.pose.data()), c.window)
            << c.pose[0] << " " << c.pose[1] << " " << c.pose[2];
    // Windows from the tunables; window 6 takes D0, window 7 D1.
    setenv("FACE_REG_YAW_THRESH0", "30", 1);
    setenv("FACE_REG_DITHER_THRESH0", "2", 1);
    setenv("FACE_REG_DITHER_THRESH1", "8", 1);
    // Builds the windows again from the variables just set; it must come after the setenv calls.
    reg.init();
    // With a tolerance of 2, window 0 ends below yaw 2, and window 6 around yaw 10 ends below 12,
    // so 11.9 still fits. Window 7 now lies around yaw 30 with a tolerance of 8, so it starts at
    // 22 and takes 23.
    const Case tuned[] = {
        {{2, 0, 0}, -1}, {{1.9f, 0, 0}, 0}, {{23, 0, 0}, 7}, {{12, 10, -10}, -1}, {{11.9f, 10, -10}, 6}};
    for (const Case &c : tuned)
        EXPECT_EQ(reg.find_window(c.pose.data()), c.window)
            << c.pose[0] << " " << c.pose[1] << " " << c.pose[2];
}

TEST_F(FaceRegister, RefusedWithoutPoseNetworkOrTracking) {
    WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{FaceAt(12, 7, 3.0f)}}));
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{}}));
    WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(Identity(1)));
    // Init is called without a tweak and no pose model is written. The call must then fail with
    // -1, unlike a frame that merely fills no window, which returns 0.
    Init();
    qvo_iva_face_input_t in;
    in.img = frame_;
    std::vector<qvo_iva_face_node_t> nodes;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_register_by_camera(handle_, &in, &nodes), -1);
    EXPECT_EQ(qvo_iva_face_register_by_camera(nullptr, &in, &nodes), -1);
    EXPECT_EQ(qvo_iva_face_register_by_camera_reset(nullptr), -1);
    EXPECT_EQ(Captured(),
              "\"face pose is NULL, please init face pose first\"\niva_face_handle is NULL\niva_face_handle "
              "is NULL\n");
}

// ---- iva_run ----

TEST_F(FaceRecogBase, IvaRunRecognisesTheEnrolledFace) {
    // The program runs in a process of its own and loads the models written here, so this test
    // never calls Init and handle_ stays null.
    WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{FaceAt(12, 7, 3.0f)}}));
    facetest::ReidFace face;
    face.feature = Identity(3);
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
    WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(Identity(5)));
    cv::imwrite(root_("/frame.png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(80, 80, 80)));
    // The gallery written independently from the fixture's values: the
    // logical feature of identity 5 is ((k * 17 + 65) % 101 - 50) / 64.
    const std::string py =
        "import struct\n"
        "v = [((k * 17 + 65) % 101 - 50) + 128 for k in range(512)]\n"
        "rec = bytes(v) + struct.pack('<iii', sum((x - 128) ** 2 for x in v), 128 * sum(v), 128)\n"
        "open('g.bin', 'wb').write(rec)\n";
    // The record is 512 value bytes followed by three little-endian 32-bit integers, the norm, 128
    // times the sum and the zero point: 512 + 12 = 524 bytes. For k = 0 the value is 65 - 50 = 15,
    // stored as 143.
    ipctest::WriteFile(root_("/gallery.py"), py);
    int status = -1;
    std::string out = ipctest::Shell("cd " + root_.path() +
                                         " && /usr/bin/python3 gallery.py 2>&1 && " IVA_RUN
                                         " face --models /etc/qvo_nndata/ --set recog_enable=1 --gallery "
                                         "g.bin --out f.json frame.png frame.png "
                                         "frame.png frame.png frame.png frame.png 2>&1",
                                     &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("start set_gallery\nend set_gallery"), std::string::npos) << out;
    const auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/f.json")));
    // One line of JSON for each of the six frame arguments.
    ASSERT_EQ(lines.size(), 6u);
    // In the pipeline test the decision falls on frame 2, so the frames from 3 on must show it
    // settled. The earlier ones are not checked here.
    for (size_t f = 3; f < lines.size(); ++f)
        EXPECT_NE(lines[f].find("\"recognized\":1,\"match_index\":0,\"similarity\":1,"), std::string::npos)
            << f << " " << lines[f];
    // A file that is no gallery is refused before init.
    ipctest::WriteFile(root_("/bad.bin"), std::string(525, 'x'));
    // 525 bytes is one more than a single record, so the size is not a multiple of 524.
    out = ipctest::Shell(
        "cd " + root_.path() + " && " IVA_RUN " face --set recog_enable=1 --gallery bad.bin frame.png 2>&1",
        &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("bad.bin is no gallery of 524-byte feature records"), std::string::npos) << out;
}

TEST_F(FaceRecogBase, IvaRunComputePrintsTheFeature) {
    // Centred at (144, 144) in the detector, the face lies inside the 333 x 333 pixels that the
    // picture covers at its first scale.
    WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{FaceAt(4, 4, 3.0f)}}));
    facetest::ReidFace face;
    face.feature = Identity(3);
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
    WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(Identity(5)));
    cv::imwrite(root_("/still.png"), cv::Mat(1000, 1000, CV_8UC3, cv::Scalar(80, 80, 80)));
    int status = -1;
    const std::string out = ipctest::Shell(
        "cd " + root_.path() +
            " && " IVA_RUN
            " face --models /etc/qvo_nndata/ --set recog_enable=1 --compute --out c.json still.png 2>&1",
        &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    const std::string line = ipctest::ReadFile(root_("/c.json"));
    // Identity 5 comes from the recognition model. Identity 3 in the output would mean that the
    // re-identification feature had been printed instead.
    const std::vector<uint8_t> want = Record(Identity(5));
    std::string hex;
    for (uint8_t b : want) {
        // Two digits and the terminating zero. The width in the format keeps the leading zero, so
        // byte 5 becomes "05" and the record always gives 1048 digits.
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    EXPECT_NE(line.find("\"result\":0,"), std::string::npos) << line;
    // The pattern includes the closing quote and brace, so extra digits after the record would
    // fail the match.
    EXPECT_NE(line.find("],\"feature_hex\":\"" + hex + "\"}"), std::string::npos) << line;
}

}  // namespace
