// The person detector on frame records: boxes and their colours, event
// requests, the passenger count and its totals, the daily clear and the web
// interface's clear, the handles' lifecycle through the algorithm table, and
// a crossing counted by the real person and passenger-count families over
// fixture models.
//
// The families stand in through the linker (--wrap): a fake that records
// what it is handed, or, when a test asks for it, the real family. The OSD's
// box and passenger-count entries are recorded the same way.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/cfg_fixture.h"
#include "carperson_fixture.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_orvu.h"
#include "ipc_video_comm.h"
#include "ipc_video_osd.h"
#include "ipc_video_sys.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"
#include "qvo_iva_paxcount.h"
#include "qvo_iva_person.h"
#include "overlay_sink.h"
#include "test_support.h"
#include "vontuk_model.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;

namespace {

// ---- the families: fake, or the real ones ----

struct Family {
    // Guards the fields below. The wrappers hold it for their whole run, and a test takes it
    // through Get while a worker may be running.
    std::mutex mu;
    // Read by the two init wrappers only. Detect and deinit go by the handle they are given, so a
    // handle stays with the family that made it.
    bool real = false;
    // Each flag makes one fake entry fail until a test clears it again; the call is still counted.
    bool failInit = false, failPaxInit = false, failDetect = false, failPax = false;
    int personInits = 0, personDeinits = 0, paxInits = 0, paxDeinits = 0, detects = 0, paxDetects = 0;
    qvo_iva_person_param personParam;
    qvo_iva_paxcount_param_t paxParam{};
    // Scale and picture sizes as handed over in the latest detect call.
    float lastScale = 0;
    int netW = 0, netH = 0, frameW = 0, frameH = 0;
    std::vector<qvo_iva_person_node_t> persons;        // what each fake detect reports
    std::vector<qvo_iva_paxcount_node_input_t> nodes;  // the last list counted
    std::vector<int32_t> inIds, outIds;                // what each fake count reports
    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        real = failInit = failPaxInit = failDetect = failPax = false;
        personInits = personDeinits = paxInits = paxDeinits = detects = paxDetects = 0;
        personParam = qvo_iva_person_param{};
        paxParam = qvo_iva_paxcount_param_t{};
        lastScale = 0;
        netW = netH = frameW = frameH = 0;
        persons.clear();
        nodes.clear();
        inIds.clear();
        outIds.clear();
    }
    template <typename F>
    auto Get(F f) {
        // Runs f under the lock and returns its result by value, so a caller gets a copy that
        // later frames cannot change. The mutex is not recursive: f must not call Get, Reset or a
        // wrapped entry.
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
};
Family g_fam;
// Only the addresses of these two handles matter: a wrapper that receives one knows that the fake
// family made it.
qvo_iva_person_struct g_personHandle;
qvo_iva_paxcount_struct g_paxHandle;

// ---- what reaches the OSD and the recorder ----

struct Flow {
    // The arguments of one IPC_OSD_SetPassengerFlow call; {0, 1, 2, 0} is channel 0, shown, two
    // in, none out.
    int chn, show;
    unsigned in, out;
    bool operator==(const Flow &o) const {
        return chn == o.chn && show == o.show && in == o.in && out == o.out;
    }
};
// Lets a failed comparison print the calls as numbers instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Flow &f) {
    return os << "(" << f.chn << ", " << f.show << ", " << f.in << ", " << f.out << ")";
}

// Adds the passenger counts to the boxes and events that OverlaySink gathers for the person slot.
struct Sink : OverlaySink {
    Sink() : OverlaySink(ORVU_OSD_SLOT_PERSON) {}
    std::vector<Flow> flows;
    void Reset() {
        OverlaySink::Reset();
        std::lock_guard<std::mutex> l(mu);
        flows.clear();
    }
};
Sink g_sink;

// The time the detector sees. It moves only when a test sets it, which makes the clear at an exact
// second repeatable.
time_t g_now = 0;
time_t FakeNow() {
    return g_now;
}

}  // namespace

extern "C" {

// With --wrap the linker sends calls of a name to __wrap_ and resolves __real_ to the library's
// own function, so the fakes below can still pass a call on.
qvo_iva_person_struct *__real_qvo_iva_person_init(const qvo_iva_person_param *);
int __real_qvo_iva_person_deinit(qvo_iva_person_struct *);
int __real_qvo_iva_person_detect(qvo_iva_person_struct *, qvo_iva_person_input_t *,
                                 std::vector<qvo_iva_person_node_t> *);
qvo_iva_paxcount_struct *__real_qvo_iva_paxcount_init(const qvo_iva_paxcount_param_t *);
int __real_qvo_iva_paxcount_deinit(qvo_iva_paxcount_struct *);
int __real_qvo_iva_paxcount_detect(qvo_iva_paxcount_struct *, std::vector<qvo_iva_paxcount_node_input_t> *,
                                   qvo_iva_paxcount_output_t *);

qvo_iva_person_struct *__wrap_qvo_iva_person_init(const qvo_iva_person_param *p) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    // Counted before the outcome is known, so a failed try shows up as well; the retry test relies
    // on that.
    g_fam.personInits++;
    g_fam.personParam = *p;
    if (g_fam.real)
        return __real_qvo_iva_person_init(p);
    // The real call above runs with the mutex held, so a real family must not come back through a
    // wrapped entry on the same thread.
    return g_fam.failInit ? nullptr : &g_personHandle;
}

int __wrap_qvo_iva_person_deinit(qvo_iva_person_struct *h) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.personDeinits++;
    // Chosen by address and not by the real flag, so a handle from the real init reaches the real
    // deinit even if the flag has changed since.
    return h != &g_personHandle ? __real_qvo_iva_person_deinit(h) : 0;
}

int __wrap_qvo_iva_person_detect(qvo_iva_person_struct *h, qvo_iva_person_input_t *in,
                                 std::vector<qvo_iva_person_node_t> *out) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.detects++;
    // Recorded ahead of the real or fake choice, so the sizes can be checked with either family
    // and after a failure too.
    g_fam.lastScale = in->scale;
    g_fam.netW = in->net_image.cols;
    g_fam.netH = in->net_image.rows;
    g_fam.frameW = in->frame.cols;
    g_fam.frameH = in->frame.rows;
    if (h != &g_personHandle)
        return __real_qvo_iva_person_detect(h, in, out);
    // A failing detect leaves the caller's list untouched.
    if (g_fam.failDetect)
        return -1;
    *out = g_fam.persons;
    return 0;
}

qvo_iva_paxcount_struct *__wrap_qvo_iva_paxcount_init(const qvo_iva_paxcount_param_t *p) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.paxInits++;
    g_fam.paxParam = *p;
    if (g_fam.real)
        return __real_qvo_iva_paxcount_init(p);
    return g_fam.failPaxInit ? nullptr : &g_paxHandle;
}

int __wrap_qvo_iva_paxcount_deinit(qvo_iva_paxcount_struct *h) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.paxDeinits++;
    return h != &g_paxHandle ? __real_qvo_iva_paxcount_deinit(h) : 0;
}

int __wrap_qvo_iva_paxcount_detect(qvo_iva_paxcount_struct *h,
                                   std::vector<qvo_iva_paxcount_node_input_t> *nodes,
                                   qvo_iva_paxcount_output_t *out) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.paxDetects++;
    // Copied before the count runs, so tests see the list exactly as the detector handed it over.
    g_fam.nodes = *nodes;
    if (h != &g_paxHandle)
        return __real_qvo_iva_paxcount_detect(h, nodes, out);
    // Emptied before the failure check: a failed count then carries no ids over from an earlier
    // frame.
    out->in_ids.clear();
    out->out_ids.clear();
    if (g_fam.failPax)
        return -1;
    out->in_ids = g_fam.inIds;
    out->out_ids = g_fam.outIds;
    return 0;
}

int __wrap_IPC_VIDEO_SetBoxInfo(int slot, const IPC_OSD_BOX_INFO_S *box) {
    return g_sink.Box(slot, box);
}

// Locks the sink and not the family, as the detector may show counts from a thread that is not
// inside a family call.
int __wrap_IPC_OSD_SetPassengerFlow(int chn, int show, unsigned in, unsigned out) {
    std::lock_guard<std::mutex> l(g_sink.mu);
    g_sink.flows.push_back({chn, show, in, out});
    return 0;
}

// Has no __wrap_ prefix: this is the definition of the recorder's entry that the detector links
// with in this test.
int REC_WORK_CtrlEvent(int chn, int type, int seconds) {
    return g_sink.Event(chn, type, seconds);
}

}  // extern "C"

namespace {

// x and y are the top left corner in work image pixels. stay_state is the same for each person, so
// only move_state can decide the colour.
qvo_iva_person_node_t Person(int id, int moveState, double x, double y, double w, double h) {
    qvo_iva_person_node_t n{};
    n.move_state = moveState;
    n.stay_state = -1;
    n.track_id = id;
    n.box = cv::Rect2d(x, y, w, h);
    return n;
}

// The smallest useful settings: boxes on, a vertical line in the middle of a 1280 x 720 picture,
// and passenger count, recording and daily clear left at 0 for a test to switch on.
IPC_CFG_HUMAN_S Cfg() {
    IPC_CFG_HUMAN_S c{};
    c.u8Enable = 1;
    c.u8Tracking = 1;
    c.u8StayTime = 30;
    c.u8DrawRect = 1;
    c.stStartPoint = {640, 0};
    c.stEndPoint = {640, 720};
    return c;
}

// The walk of the fixture: one person on the 32 x 18 level, 8 network pixels
// to the right per run, from x 96 to 472 (the line is at 256), at row 8.
constexpr int kWalkRuns = 48;
// A cell of the 32 wide level covers 512 / 32 = 16 network pixels. The cell advances on each
// second run and the log(3) offset on odd runs supplies the half step: run 0 is cell 6, run 1 cell
// 6 with the offset, run 2 cell 7, run 47 cell 29 with the offset.
std::vector<std::vector<cptest::SetCell>> Walk() {
    std::vector<std::vector<cptest::SetCell>> runs;
    for (int r = 0; r < kWalkRuns; r++)
        runs.push_back({{1, 2, 6 + r / 2, 8, {r % 2 ? std::log(3.0f) : 0.0f, 0, 0, 0, 3, -3, 3}}});
    return runs;
}

void WriteFixtureModels(const std::string &dir) {
    // dir has to end in a slash, because the file names are appended to it directly.
    ipctest::MakeDirs(dir);
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    std::vector<float> feature(256, 0.0f);
    // The model answers each crop with this same vector of length one, so appearance cannot split
    // the walking person into two tracks.
    feature[0] = 1.0f;
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
    ASSERT_TRUE(reid.Write(dir + "reid_v2.nb"));
    ASSERT_TRUE(cptest::Model(Walk()).Write(dir + "carperson_detectv2.nb"));
}

class OrvuPerson : public ::testing::Test {
protected:
    void SetUp() override {
        VXI_SIM_Reset();
        IPC_CFG_CAPABILITY_S cap{};
        IPC_CFG_VIDEO_S video{};
        cap.u8SnsEnable = 1;
        cap.u32NNSize = IPC_VIDEO_RES_720P;
        strcpy(video.astVin[0].szSnsType, "IMX307");
        {
            ipctest::StdoutCapture quiet;
            ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        }
        g_fam.Reset();
        g_sink.Reset();
        // In UTC the local second of the day is simply g_now % 86400, whatever zone the build
        // machine uses. tzset makes the C library take up the new value.
        setenv("TZ", "UTC0", 1);
        tzset();
        // Noon, 43200, is far from the clear times that the tests use, so no daily clear happens
        // by accident.
        g_now = 12 * 3600;
        ORVU_PERSON_SetClock(FakeNow);
        IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 0xF, 0);
        // The totals belong to the process and not to the fixture, so those of the previous test
        // are dropped before the detector starts.
        ORVU_PERSON_ClearPassengerFlow();
        ORVU_PERSON_Init();
        // Drops whatever the clear and the init above have sent to the OSD; a test starts from
        // empty lists.
        g_sink.Reset();
    }
    void TearDown() override {
        // The detector lets go of its handles and buffers first, while the simulated memory they
        // came from still exists. The frames follow, then the pool.
        ORVU_PERSON_Deinit();
        ORVU_PERSON_SetClock(nullptr);
        for (auto &f : frames_)
            VXI_SYS_PmzFree(f.u64PhyAddr[0], reinterpret_cast<void *>(uintptr_t(f.u64VirAddr)));
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }
    // A grey NV12 frame of contiguous memory.
    VXI_VIDEO_FRAME_S Frame(uint32_t w = 1280, uint32_t h = 720) {
        VXI_VIDEO_FRAME_S f{};
        uint64_t phys = 0;
        void *virt = nullptr;
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return nothing.
        EXPECT_EQ(IPC_VIDEO_PmzAlloc(&phys, &virt, w * h * 3 / 2, 0), 0);
        // 128 is mid grey in the luma plane and neutral in the chroma plane, so one memset paints
        // both.
        memset(virt, 128, w * h * 3 / 2);
        f.u32Width = w;
        f.u32Height = h;
        f.enPixelFormat = IPC_PIXEL_FORMAT_YUV_SP420;
        f.u32Stride[0] = f.u32Stride[1] = w;
        f.u64PhyAddr[0] = phys;
        f.u64PhyAddr[1] = phys + uint64_t(w) * h;
        f.u64VirAddr = uintptr_t(virt);
        f.s32PoolId = -1;
        // The copy keeps both addresses for TearDown, which frees the block; callers only borrow
        // the frame.
        frames_.push_back(f);
        return f;
    }
    static int Detect(const IPC_CFG_HUMAN_S &cfg, const VXI_VIDEO_FRAME_S &f) {
        return ORVU_PERSON_Detect(&cfg, &f);
    }
    static std::vector<Flow> Flows() {
        return g_sink.Get([] { return g_sink.flows; });
    }
    std::vector<VXI_VIDEO_FRAME_S> frames_;
    // Files go to a memory file system, out of the way of the real /etc that the detector's model
    // path names.
    ipctest::TempRoot root_{"/dev/shm"};
};

// ---- boxes, colours and nodes ----

TEST_F(OrvuPerson, FrameWithoutPersonsStillRunsThePassengerCount) {
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8PassFlow = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Detect(cfg, f), 0);
    // The counter runs on each frame, even with an empty list.
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDetects; }), 3);
    EXPECT_TRUE(g_fam.Get([] { return g_fam.nodes.empty(); }));
    EXPECT_TRUE(g_sink.Get([] { return g_sink.boxes.empty(); })) << "nothing shown, nothing to erase";
    EXPECT_TRUE(Flows().empty()) << "no crossing, nothing shown";
    EXPECT_TRUE(g_sink.Get([] { return g_sink.events.empty(); }));
}

// Twelve persons: ten boxes in work-image pixels, coloured by move_state,
// and all twelve fed to the count as fractions of the work image.
TEST_F(OrvuPerson, TwelvePersonsGiveTenBoxesAndTwelveNodes) {
    // Holds -1, 0 and 2 next to 1, to show that only the value 1 turns a box green.
    const int states[12] = {1, -1, 0, 1, 2, -1, 1, 1, -1, -1, 1, -1};
    std::vector<qvo_iva_person_node_t> persons;
    for (int i = 0; i < 12; i++)
        persons.push_back(Person(100 + i, states[i], 10.0 * i + 0.5, 20.0 + i, 30.25, 40.0 + i));
    g_fam.persons = persons;
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8PassFlow = 1;
    ASSERT_EQ(Detect(cfg, Frame(1920, 1080)), 0);

    // 1920 / 512 and 1080 / 288 are both 3.75: the factor from network pixels back to the work
    // image.
    EXPECT_FLOAT_EQ(g_fam.Get([] { return g_fam.lastScale; }), 3.75f);
    EXPECT_EQ(g_fam.Get([] { return g_fam.netW; }), 512);
    EXPECT_EQ(g_fam.Get([] { return g_fam.netH; }), 288);
    EXPECT_EQ(g_fam.Get([] { return g_fam.frameW; }), 1920);
    auto boxes = g_sink.Get([] { return g_sink.boxes; });
    ASSERT_EQ(boxes.size(), 1u);
    const IPC_OSD_BOX_INFO_S &b = boxes[0];
    // The list sent to the OSD stops at ten. Persons 10 and 11 are left out of the drawing but
    // appear in the nodes checked below.
    EXPECT_EQ(b.s32Count, 10);
    EXPECT_EQ(b.u16Width, 1920);
    EXPECT_EQ(b.u16Height, 1080);
    for (int j = 0; j < 10; j++) {
        SCOPED_TRACE(j);
        const bool green = states[j] == 1;
        // The colour is spread over three arrays: a moving person has 255 in au32AttrA alone, the
        // others have 255 in au32Color alone.
        EXPECT_EQ(b.au32Color[j], green ? 0u : 255u);
        EXPECT_EQ(b.au32AttrA[j], green ? 255u : 0u);
        EXPECT_EQ(b.au32AttrB[j], 0u);
        EXPECT_FLOAT_EQ(b.af32Left[j], float(10.0 * j + 0.5));
        EXPECT_FLOAT_EQ(b.af32Top[j], float(20 + j));
        // Boxes go out as edges and not as sizes: person 1 starts at 10.5, is 30.25 wide and ends
        // at 40.75.
        EXPECT_FLOAT_EQ(b.af32Right[j], float(10.0 * j + 0.5 + 30.25));
        EXPECT_FLOAT_EQ(b.af32Bottom[j], float(20 + j + 40 + j));
        EXPECT_EQ(b.aszLabel[j][0], '\0');
    }
    auto nodes = g_fam.Get([] { return g_fam.nodes; });
    ASSERT_EQ(nodes.size(), 12u);
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].id, 100 + i);
        // The count gets the top left corner, not the centre, divided by the width or height of
        // the work image: for person 0 it is 0.5 / 1920 across and 20 / 1080 down.
        EXPECT_FLOAT_EQ(nodes[i].x, float((10.0 * i + 0.5) / 1920));
        EXPECT_FLOAT_EQ(nodes[i].y, float((20.0 + i) / 1080));
        EXPECT_FLOAT_EQ(nodes[i].w, float(30.25 / 1920));
        EXPECT_FLOAT_EQ(nodes[i].h, float((40.0 + i) / 1080));
    }
}

// DrawRect and LinkRec: events for every frame with a person whether drawn
// or not; the boxes-shown flag erases slot 5 once when the persons go.
TEST_F(OrvuPerson, DrawRectAndLinkRec) {
    // drawn and erased count the lists sent with and without boxes; each case runs three frames
    // with a person and then three without.
    struct Case {
        int drawRect, linkRec;
        size_t drawn, erased, events;
    } cases[] = {
        {1, 0, 3, 1, 0},
        {1, 1, 3, 1, 3},
        {0, 1, 0, 1, 3},  // nothing drawn: the one erase is an empty list
        {0, 0, 0, 1, 0},
    };
    const VXI_VIDEO_FRAME_S f = Frame();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "DrawRect " << c.drawRect << " LinkRec " << c.linkRec);
        g_sink.Reset();
        IPC_CFG_HUMAN_S cfg = Cfg();
        cfg.u8DrawRect = uint8_t(c.drawRect);
        cfg.u8LinkRec = uint8_t(c.linkRec);
        g_fam.Get([] { return g_fam.persons = {Person(1, 1, 100, 100, 50, 120)}; });
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(Detect(cfg, f), 0);
        g_fam.Get([] {
            g_fam.persons.clear();
            return 0;
        });
        // Three empty frames but one erase expected: a detector that sent an empty list for each
        // of them would give three.
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(Detect(cfg, f), 0);
        auto boxes = g_sink.Get([] { return g_sink.boxes; });
        size_t drawn = 0, erased = 0;
        for (const auto &b : boxes)
            (b.s32Count > 0 ? drawn : erased)++;
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(erased, c.erased);
        // The last list must be empty, or a box would stay on the picture after the person has
        // left.
        if (!boxes.empty()) {
            EXPECT_EQ(boxes.back().s32Count, 0);
        }
        // Three events at most, so the frames without a person ask for no recording. Each request
        // is for channel 0, type 5, 10 seconds.
        auto events = g_sink.Get([] { return g_sink.events; });
        EXPECT_EQ(events.size(), c.events);
        for (const auto &e : events)
            EXPECT_EQ(e, (std::array<int, 3>{0, 5, 10}));
    }
}

// ---- handles ----

TEST_F(OrvuPerson, HandleRecordsAndTheLineInFramePixels) {
    // The values differ from those of Cfg(), so a setting that is not carried into the handle's
    // record shows.
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8Tracking = 0;
    cfg.u8StayDetect = 1;
    cfg.u8StayTime = 77;
    cfg.u8PassFlow = 1;
    cfg.stStartPoint = {333, 101};
    cfg.stEndPoint = {1280, 719};
    ASSERT_EQ(Detect(cfg, Frame(1920, 1080)), 0);
    ASSERT_EQ(Detect(cfg, Frame(1920, 1080)), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.personInits; }), 1) << "created once";
    qvo_iva_person_param p = g_fam.Get([] { return g_fam.personParam; });
    EXPECT_EQ(p.person_detect_enable, 1);
    EXPECT_EQ(p.person_tracking_enable, 0);
    // Does not follow the tracking switch, which is off here.
    EXPECT_EQ(p.person_moving_enable, 1);
    EXPECT_EQ(p.person_stay_detect_enable, 1);
    EXPECT_EQ(p.person_stay_sconds, 77);
    EXPECT_EQ(p.reserved, 100);
    EXPECT_FLOAT_EQ(p.person_score_thresh, 0.35f);
    EXPECT_STREQ(p.model_dir, "/etc/qvo_nndata/");
    EXPECT_TRUE(p.region_points.empty());

    qvo_iva_paxcount_param_t q = g_fam.Get([] { return g_fam.paxParam; });
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 1);
    // The configured line is in 1280 x 720 coordinates. It is first scaled to whole pixels of the
    // work image and then divided by its size.
    ASSERT_EQ(q.points.size(), 2u);
    // 333 / 1280 * 1920 = 499.5 -> 499; 101 / 720 * 1080 = 151.5 -> 151.
    EXPECT_FLOAT_EQ(q.points[0].x, 499.0f / 1920);
    EXPECT_FLOAT_EQ(q.points[0].y, 151.0f / 1080);
    EXPECT_FLOAT_EQ(q.points[1].x, 1.0f);
    // 719 / 720 * 1080 = 1078.5 is cut to 1078, so a line drawn to the last row ends just short of
    // 1.
    EXPECT_FLOAT_EQ(q.points[1].y, 1078.0f / 1080);
    EXPECT_EQ(q.direction, 0);
    EXPECT_FLOAT_EQ(q.pos_ratio, 0.2f);
    EXPECT_FLOAT_EQ(q.neg_ratio, 0.2f);
}

// PassFlow decides at handle creation: off, no count handle and no count;
// switched on while the person handle lives, still none until a rebuild.
TEST_F(OrvuPerson, PassFlowIsFixedAtHandleCreation) {
    IPC_CFG_HUMAN_S cfg = Cfg();
    g_fam.persons = {Person(1, 1, 0, 0, 10, 10)};
    // Each count would report one person out, so a count that should not run would show in the
    // flows.
    g_fam.outIds = {1};
    const VXI_VIDEO_FRAME_S f = Frame();
    ASSERT_EQ(Detect(cfg, f), 0);
    cfg.u8PassFlow = 1;
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDetects; }), 0);
    EXPECT_TRUE(Flows().empty());

    ORVU_PERSON_Deinit();
    EXPECT_EQ(g_fam.Get([] { return g_fam.personDeinits; }), 1);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDeinits; }), 0) << "there was none";
    ORVU_PERSON_Init();
    // Leaves only what the frames after the rebuild send.
    g_sink.Reset();
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 1);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDetects; }), 1);
    // One exit counted by the new handle. The frames before the rebuild added nothing to the
    // total.
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 0, 1}}));
    // Switched off without a rebuild: not counted, the handle stays.
    cfg.u8PassFlow = 0;
    // The setting is also looked at on each frame: the handle exists, yet the number of counts
    // stays at 1.
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDetects; }), 1);
    g_sink.Reset();
    ORVU_PERSON_Deinit();
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDeinits; }), 1);
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 0, 0, 0}})) << "deinit hides the counts";
    ORVU_PERSON_Deinit();
    // Still the one entry from the first deinit, so calling it again with no handles left is
    // harmless to the OSD.
    EXPECT_EQ(Flows().size(), 1u) << "a second deinit does nothing";
}

TEST_F(OrvuPerson, FailuresAreReportedAndRetried) {
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8PassFlow = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    std::string log = cfgtest::Logged([&] {
        EXPECT_EQ(ORVU_PERSON_Detect(nullptr, &f), -1);
        EXPECT_EQ(ORVU_PERSON_Detect(&cfg, nullptr), -1);
    });
    EXPECT_NE(log.find("image is null"), std::string::npos) << log;

    // Person handle: both messages, and a new try on the next frame.
    g_fam.failInit = true;
    log = cfgtest::Logged([&] { EXPECT_EQ(Detect(cfg, f), -1); });
    EXPECT_NE(log.find("qvo_iva_person_init failed"), std::string::npos) << log;
    EXPECT_NE(log.find("person load model failed"), std::string::npos) << log;
    // The count handle is not even tried while the person handle is missing.
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 0);
    g_fam.Get([] { return g_fam.failInit = false; });
    ASSERT_EQ(Detect(cfg, f), 0);
    // One failed try and one good one: a failure is not remembered, the next frame simply starts
    // over.
    EXPECT_EQ(g_fam.Get([] { return g_fam.personInits; }), 2);

    // A frame that cannot be converted.
    VXI_VIDEO_FRAME_S bad = f;
    bad.u64PhyAddr[0] = 0;
    bad.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
    log = cfgtest::Logged([&] { EXPECT_EQ(Detect(cfg, bad), -1); });
    EXPECT_NE(log.find("ORVU_ConvertImg failed"), std::string::npos) << log;

    // The family fails: nothing drawn, nothing counted.
    g_fam.Get([] { return g_fam.failDetect = true; });
    log = cfgtest::Logged([&] { EXPECT_EQ(Detect(cfg, f), -1); });
    EXPECT_NE(log.find("person detect network process failed: -1"), std::string::npos) << log;
    g_fam.Get([] { return g_fam.failDetect = false; });

    // A failed count keeps the totals and still draws and records.
    cfg.u8LinkRec = 1;
    g_fam.Get([] {
        g_fam.persons = {Person(1, 1, 0, 0, 10, 10)};
        g_fam.inIds = {1};
        return 0;
    });
    // The first crossing brings the total to one in, the value that the failing count below must
    // not disturb.
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 1, 0}}));
    g_fam.Get([] { return g_fam.failPax = true; });
    g_sink.Reset();
    // Returns 0 although the count failed: the frame's box and event are still delivered, only the
    // flow is missing.
    log = cfgtest::Logged([&] { EXPECT_EQ(Detect(cfg, f), 0); });
    EXPECT_NE(log.find("run paxcount error"), std::string::npos) << log;
    EXPECT_TRUE(Flows().empty());
    EXPECT_EQ(g_sink.Get([] { return g_sink.boxes.size(); }), 1u);
    EXPECT_EQ(g_sink.Get([] { return g_sink.events.size(); }), 1u);
    g_fam.Get([] { return g_fam.failPax = false; });
    g_sink.Reset();
    ASSERT_EQ(Detect(cfg, f), 0);
    // One from before the failure and one from this frame.
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 2, 0}})) << "the total was kept";

    // No count handle: counting stays off, unreported, until the next rebuild.
    ORVU_PERSON_Deinit();
    ORVU_PERSON_Init();
    g_fam.Get([] { return g_fam.failPaxInit = true; });
    g_sink.Reset();
    // A baseline, because earlier frames of this test have counted already.
    const int paxDetects = g_fam.Get([] { return g_fam.paxDetects; });
    log = cfgtest::Logged([&] { EXPECT_EQ(Detect(cfg, f), 0); });
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDetects; }), paxDetects);
    EXPECT_TRUE(Flows().empty());
}

// ---- totals ----

// The daily clear at ClrClock, local time; then this frame's crossings are
// added to the cleared totals.
TEST_F(OrvuPerson, DailyClearAtTheConfiguredSecond) {
    // now is the second frame's time; clrClock is a second of the day, so 86400 * 3 meets 0 and
    // 86400 + 3600 meets 3600.
    struct Case {
        const char *name;
        int enableClr;
        uint32_t clrClock;
        time_t now;
        bool clears;
    } cases[] = {
        {"midnight", 1, 0, 0, true},
        {"midnight three days on", 1, 0, 86400 * 3, true},
        {"one second later", 1, 0, 1, false},
        {"last second of the day", 1, 0, 86399, false},
        {"one in the morning", 1, 3600, 86400 + 3600, true},
        {"clear disabled", 0, 0, 0, false},
    };
    const VXI_VIDEO_FRAME_S f = Frame();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handles live on from case to case and so would the totals; each case has to start
        // from zero.
        ORVU_PERSON_ClearPassengerFlow();
        IPC_CFG_HUMAN_S cfg = Cfg();
        cfg.u8PassFlow = 1;
        cfg.u8EnableClr = uint8_t(c.enableClr);
        cfg.u32ClrClock = c.clrClock;
        // The first frame runs at noon, which matches none of the clear times, and leaves totals
        // of two in and one out.
        g_now = 12 * 3600;
        g_fam.Get([] {
            g_fam.inIds = {1, 2};
            g_fam.outIds = {3};
            return 0;
        });
        ASSERT_EQ(Detect(cfg, f), 0);
        g_fam.Get([] {
            g_fam.inIds = {4};
            g_fam.outIds.clear();
            return 0;
        });
        g_now = c.now;
        // Drops the noon frame's flow, so just the frame at the tested second is compared.
        g_sink.Reset();
        ASSERT_EQ(Detect(cfg, f), 0);
        // A clear shows zeros, still visible, and then the frame's own crossing, 1 and 0. Without
        // it the crossing is added to the old totals: 2 + 1 = 3 in, 1 out.
        if (c.clears)
            EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 0, 0}, {0, 1, 1, 0}}));
        else
            EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 3, 1}}));
    }
}

TEST_F(OrvuPerson, WebClearHidesTheTotalsUntilTheNextCrossing) {
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8PassFlow = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    g_fam.inIds = {1};
    ASSERT_EQ(Detect(cfg, f), 0);
    ASSERT_EQ(Detect(cfg, f), 0);
    // The frame after the clear must bring no crossing, or the counts would come back at once.
    g_fam.Get([] {
        g_fam.inIds.clear();
        return 0;
    });
    // The clear comes from another thread, as from the web interface; the join fixes its place
    // between two frames, so the expected list is exact.
    std::thread web([] { ORVU_PERSON_ClearPassengerFlow(); });
    web.join();
    ASSERT_EQ(Detect(cfg, f), 0);
    // The clear hides the counts with show 0, unlike the daily clear, which keeps zeros on the
    // picture.
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 1, 0}, {0, 1, 2, 0}, {0, 0, 0, 0}}));
    g_fam.Get([] { return g_fam.outIds = {9}; });
    ASSERT_EQ(Detect(cfg, f), 0);
    // Shown again with one out, and the two earlier entries are gone from the total.
    EXPECT_EQ(Flows().back(), (Flow{0, 1, 0, 1}));
}

// A clear racing frames that count: every clear is shown as (0, 0, 0, 0) and
// the first total shown after it starts again from one crossing. Run under
// helgrind by orvu_person_slow_test.
TEST_F(OrvuPerson, ClearAgainstUpdates) {
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8PassFlow = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    g_fam.inIds = {1};
    const bool slow = getenv("ORVU_PERSON_UNDER_VALGRIND") != nullptr;
    // Valgrind slows the run greatly, so a tenth of the frames and clears has to do there.
    const int frames = slow ? 40 : 400, clears = slow ? 10 : 100;
    // Atomic because both threads use it: the clears stop early once the frames are done.
    std::atomic<bool> done{false};
    std::thread web([&] {
        for (int i = 0; i < clears && !done; i++) {
            ORVU_PERSON_ClearPassengerFlow();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < frames; i++)
        ASSERT_EQ(Detect(cfg, f), 0);
    done = true;
    web.join();
    auto flows = Flows();
    // The in total that the next shown flow must have. Each frame adds one, so a valid sequence is
    // 1, 2, hidden, 1, 2, and several clears in a row are allowed.
    unsigned expect = 1;
    for (const Flow &fl : flows) {
        if (fl.show == 0) {
            EXPECT_EQ(fl, (Flow{0, 0, 0, 0}));
            expect = 1;
            continue;
        }
        EXPECT_EQ(fl, (Flow{0, 1, expect, 0}));
        // Goes on from the value seen and not from the one expected, so one wrong total gives one
        // failure instead of a trail of them.
        expect = fl.in + 1;
    }
}

// ---- the real families over the fixture models ----

TEST_F(OrvuPerson, FixtureCrossingCountsOneOut) {
    WriteFixtureModels(root_("/etc/qvo_nndata/"));
    // Set before the first frame, because the handles are created there and keep to their family
    // afterwards.
    g_fam.real = true;
    IPC_CFG_HUMAN_S cfg = Cfg();
    cfg.u8PassFlow = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    int crossedAt = -1;
    for (int r = 0; r < kWalkRuns; r++) {
        ASSERT_EQ(Detect(cfg, f), 0) << r;
        // The first flow marks the run in which the line was crossed. The clear happens right
        // after it, while the person still has some way to walk.
        if (crossedAt < 0 && !Flows().empty()) {
            crossedAt = r;
            // The web interface clears between two frames.
            std::thread web([] { ORVU_PERSON_ClearPassengerFlow(); });
            web.join();
        }
    }
    ASSERT_GE(crossedAt, 0) << "no crossing counted";
    // Nothing follows the hidden entry: walking on beyond the line is not counted a second time.
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 0, 1}, {0, 0, 0, 0}})) << "crossed at run " << crossedAt;
    // The person was drawn where the fixture put it (row 8, 59 x 119 network
    // pixels at the work scale 2.5).
    auto boxes = g_sink.Get([] { return g_sink.boxes; });
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().s32Count, 1);
    // Row 8 has its centre at 8.5 * 16 = 136 and half the height is 59.5, so the top is near 76.5
    // * 2.5 = 191.25 in the work image.
    EXPECT_NEAR(boxes.back().af32Top[0], (136 - 59.5) * 2.5, 3);
    EXPECT_NEAR(boxes.back().af32Bottom[0] - boxes.back().af32Top[0], 119 * 2.5, 6);

    // Rebuilt handles walk the person across again: counted from 0.
    ORVU_PERSON_Deinit();
    ORVU_PERSON_Init();
    g_sink.Reset();
    for (int r = 0; r < kWalkRuns; r++)
        ASSERT_EQ(Detect(cfg, f), 0) << r;
    // One crossing again and not two: the same walk counts the same with new handles.
    EXPECT_EQ(Flows(), (std::vector<Flow>{{0, 1, 0, 1}}));
}

// ---- through the store ----

// PassFlow switched off through the store hides the counts and drops both
// handles, switched on it recreates both on the next frame; disabling the
// person algorithm while counting hides the counts and ends its worker.
TEST_F(OrvuPerson, StoreRebuildsAndHidesTheCounts) {
    // SetUp started the detector directly. Here its lifecycle belongs to the algorithm table, so
    // it is stopped first.
    ORVU_PERSON_Deinit();
    ASSERT_EQ(IPC_CFG_Init(), 0);
    // A callback that accepts the value, for each sub-parameter from 1 to 13, registered before
    // the first IPC_CFG_SetParam below.
    for (int sub = 1; sub <= 13; sub++)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_ORVU, sub, [](int, const void *) { return 0; });
    IPC_CFG_HUMAN_S cfg{};
    // Read first and then changed in two fields, so the line and the other settings keep the
    // store's own values.
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_HUMAN, &cfg), 0);
    cfg.u8Enable = 1;
    cfg.u8PassFlow = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_HUMAN, &cfg), 0);
    // The simulated channel is not running: the worker only backs off and
    // the test hands the frames.
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    // Takes cfg by reference: each call stores what the test has written into it by then.
    auto set = [&] { return IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_HUMAN, &cfg); };
    ASSERT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_PERSON), 1);
    const VXI_VIDEO_FRAME_S f = Frame();
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 1);

    g_sink.Reset();
    cfg.u8PassFlow = 0;
    ASSERT_EQ(set(), 0);
    // Checked without waiting, so the handles have to be released by the time IPC_CFG_SetParam
    // returns.
    EXPECT_EQ(g_fam.Get([] { return g_fam.personDeinits; }), 1);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDeinits; }), 1);
    EXPECT_EQ(Flows().back(), (Flow{0, 0, 0, 0}));
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.personInits; }), 2);
    // The person handle is back but the count handle is not, since PassFlow was off when this
    // frame created them.
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 1);

    cfg.u8PassFlow = 1;
    ASSERT_EQ(set(), 0);
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.personInits; }), 3);
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxInits; }), 2);

    // Leaves only the flows that disabling sends, so the last one has to be the hidden entry.
    g_sink.Reset();
    cfg.u8Enable = 0;
    std::string out = cfgtest::Logged([&] { ASSERT_EQ(set(), 0); });
    EXPECT_NE(out.find("orvu base aglo 1 quit"), std::string::npos) << out;
    // The worker has to be gone once the store call is back, not some time later.
    EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_PERSON), 0);
    EXPECT_EQ(Flows().back(), (Flow{0, 0, 0, 0}));
    EXPECT_EQ(g_fam.Get([] { return g_fam.paxDeinits; }), 2);
    // The table goes down before the frame buffers and the store it relies on. TearDown then
    // deinits the person detector once more, which finds nothing left to do.
    IPC_ORVU_Deinit();
    ORVU_FrameBufferDeinit();
    IPC_CFG_UnInit();
    // The callbacks would otherwise stay registered for later tests in this process.
    cfgtest::ClearCallbacks();
}

}  // namespace
