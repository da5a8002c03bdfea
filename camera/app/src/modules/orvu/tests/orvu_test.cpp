// The analytics module against a fake frame source and a fake motion family:
// the frame slots, the workers, the settings path through the store and the
// motion detector's boxes and event requests. The 2D engine and memory are
// the simulated media library's.
//
// The fakes stand in through the linker (--wrap) for the media library's
// get and release of frames, the motion family and the OSD box hand-over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_orvu.h"
#include "ipc_video_comm.h"
#include "ipc_video_osd.h"
#include "ipc_video_sys.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"
#include "qvo_iva_move.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;

namespace {

bool WaitFor(const std::function<bool()> &cond) {
    return ipctest::WaitFor(cond, 30s);
}

// ---- fake frame source: a few NV12 buffers of contiguous memory ----

constexpr int32_t kErrEmpty = int32_t(0xA0088006);
constexpr int32_t kErrIllegal = int32_t(0xA0088003);

struct Source {
    std::mutex mu;
    struct Buf {
        uint64_t phys = 0;
        void *virt = nullptr;
        uint32_t bytes = 0;
    };
    std::vector<Buf> bufs;
    std::set<uint64_t> held;  // plane-0 addresses given out
    uint32_t width = 1280, height = 720, format = IPC_PIXEL_FORMAT_YUV_SP420;
    bool open = true;  // false: every get fails, as a channel without frames
    uint64_t pts = 0;
    size_t next = 0;
    int gets = 0, releases = 0, badReleases = 0;

    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        held.clear();
        width = 1280, height = 720, format = IPC_PIXEL_FORMAT_YUV_SP420;
        open = true;
        gets = releases = badReleases = 0;
    }
    size_t Held() {
        std::lock_guard<std::mutex> l(mu);
        return held.size();
    }
    int Gets() {
        std::lock_guard<std::mutex> l(mu);
        return gets;
    }
};
Source g_src;

// Room for the largest frame the tests use (1920 x 1080 NV12), grey.
bool AllocSource() {
    g_src.bufs.clear();
    for (int i = 0; i < 6; i++) {
        Source::Buf b;
        b.bytes = 1920 * 1080 * 3 / 2;
        if (IPC_VIDEO_PmzAlloc(&b.phys, &b.virt, b.bytes, 0) != 0)
            return false;
        memset(b.virt, 128, b.bytes);
        g_src.bufs.push_back(b);
    }
    return true;
}

void FreeSource() {
    for (auto &b : g_src.bufs)
        VXI_SYS_PmzFree(b.phys, b.virt);
    g_src.bufs.clear();
}

// ---- fake motion family ----

struct Family {
    std::mutex mu;
    int inits = 0, deinits = 0, detects = 0;
    qvo_iva_move_param_t last{};
    int rects = 0;     // moving areas each detect reports
    int detectMs = 0;  // time a detect takes
    float lastRatio = 0;
    int withMotion = 0;  // detect passes that reported an area
    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        inits = deinits = detects = withMotion = 0;
        last = qvo_iva_move_param_t{};
        rects = 0;
        detectMs = 0;
        lastRatio = 0;
    }
    template <typename F>
    auto Get(F f) {
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
};
Family g_fam;
qvo_iva_move_struct g_handle;

// ---- OSD boxes and event requests ----

struct Sink {
    std::mutex mu;
    std::map<int, IPC_OSD_BOX_INFO_S> last;
    std::map<int, int> calls, empties;
    std::vector<std::array<int, 3>> events;
    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        last.clear();
        calls.clear();
        empties.clear();
        events.clear();
    }
    template <typename F>
    auto Get(F f) {
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
};
Sink g_sink;

}  // namespace

extern "C" {

int32_t __wrap_VXI_PPU_GetChnFrame(int32_t, int32_t, VXI_VIDEO_FRAME_S *f, int32_t ms) {
    std::unique_lock<std::mutex> l(g_src.mu);
    if (!g_src.open || g_src.held.size() >= g_src.bufs.size()) {
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? std::min(ms, 20) : 0));
        return kErrEmpty;
    }
    while (g_src.held.count(g_src.bufs[g_src.next].phys))
        g_src.next = (g_src.next + 1) % g_src.bufs.size();
    const Source::Buf &b = g_src.bufs[g_src.next];
    g_src.next = (g_src.next + 1) % g_src.bufs.size();
    memset(f, 0, sizeof(*f));
    f->u32Width = g_src.width;
    f->u32Height = g_src.height;
    f->enPixelFormat = g_src.format;
    f->u32Stride[0] = f->u32Stride[1] = g_src.width;
    f->u64PhyAddr[0] = b.phys;
    f->u64PhyAddr[1] = b.phys + uint64_t(g_src.width) * g_src.height;
    f->u64VirAddr = reinterpret_cast<uintptr_t>(b.virt);
    f->s32PoolId = -1;
    f->u64PTS = (g_src.pts += 40000);
    g_src.held.insert(b.phys);
    g_src.gets++;
    return 0;
}

int32_t __wrap_VXI_PPU_ReleaseChnFrame(int32_t, int32_t, const VXI_VIDEO_FRAME_S *f) {
    std::lock_guard<std::mutex> l(g_src.mu);
    if (!g_src.held.erase(f->u64PhyAddr[0])) {
        g_src.badReleases++;
        return kErrIllegal;
    }
    g_src.releases++;
    return 0;
}

qvo_iva_move_struct *__wrap_qvo_iva_move_init(const qvo_iva_move_param_t *p) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.inits++;
    g_fam.last = *p;
    return &g_handle;
}

int __wrap_qvo_iva_move_deinit(qvo_iva_move_struct *) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.deinits++;
    return 0;
}

int __wrap_qvo_iva_move_detect(qvo_iva_move_struct *, qvo_iva_move_input_t *in, qvo_iva_move_output_t *out) {
    int ms, n;
    {
        std::lock_guard<std::mutex> l(g_fam.mu);
        ms = g_fam.detectMs;
        n = g_fam.rects;
        g_fam.lastRatio = in->ratio;
    }
    if (ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    for (int i = 0; i < n; i++)
        out->move_nodes.push_back({10 * i, 20 + i, 30, 40 + i});
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.detects++;
    if (n > 0)
        g_fam.withMotion++;
    return 0;
}

int __wrap_qvo_iva_move_clear(qvo_iva_move_output_t *out) {
    out->move_nodes.clear();
    return 0;
}

int __wrap_IPC_VIDEO_SetBoxInfo(int slot, const IPC_OSD_BOX_INFO_S *box) {
    if (!box)
        return -1;
    std::lock_guard<std::mutex> l(g_sink.mu);
    g_sink.last[slot] = *box;
    g_sink.calls[slot]++;
    if (box->s32Count == 0)
        g_sink.empties[slot]++;
    return 0;
}

int REC_WORK_CtrlEvent(int chn, int type, int seconds) {
    std::lock_guard<std::mutex> l(g_sink.mu);
    g_sink.events.push_back({chn, type, seconds});
    return 0;
}

}  // extern "C"

namespace {

class OrvuTest : public ::testing::Test {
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
        ASSERT_TRUE(AllocSource());
        g_src.Reset();
        g_fam.Reset();
        g_sink.Reset();
        IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 0xF, 0);
    }
    void TearDown() override {
        IPC_ORVU_Deinit();
        ORVU_FrameBufferDeinit();
        IPC_CFG_UnInit();
        cfgtest::ClearCallbacks();
        FreeSource();
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }

    // Starts the store on the test's root, with the motion record edited.
    void StartStore(const std::function<void(IPC_CFG_MOVE_S &)> &edit = nullptr) {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        // Stored before the module registers its callbacks, as a file read at start-up would be.
        AcceptSets();
        if (edit) {
            IPC_CFG_MOVE_S m{};
            ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE, &m), 0);
            edit(m);
            ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE, &m), 0);
        }
    }
    static void AcceptSets() {
        for (int sub = 1; sub <= 13; sub++)
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_ORVU, sub, [](int, const void *) { return 0; });
    }
    IPC_CFG_MOVE_S StoredMove() {
        IPC_CFG_MOVE_S m{};
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE, &m), 0);
        return m;
    }
    int SetMove(const IPC_CFG_MOVE_S &m) {
        IPC_CFG_MOVE_S copy = m;
        return IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE, &copy);
    }
    // Waits until the family has seen n more passes.
    bool Passes(int n) {
        int from = g_fam.Get([] { return g_fam.detects; });
        return WaitFor([&] { return g_fam.Get([] { return g_fam.detects; }) >= from + n; });
    }

    ipctest::TempRoot root_{"/dev/shm"};
};

// ---- frame slots ----

TEST_F(OrvuTest, NoFrameBeforeTheFirstAndNoneAfterDeinit) {
    g_src.open = false;
    ASSERT_EQ(ORVU_FrameBufferRelease(nullptr), -1);
    ASSERT_EQ(ORVU_FrameBufferInit(0, 0, 2), 0);
    EXPECT_EQ(ORVU_FrameBufferGet(), nullptr);
    EXPECT_EQ(ORVU_FrameBufferRelease(nullptr), -1);
    {
        ipctest::StdoutCapture out;
        EXPECT_EQ(ORVU_FrameBufferInit(0, 0, 2), 0);
        EXPECT_NE(out.Take().find("frame buffer already init"), std::string::npos);
    }
    ORVU_FrameBufferDeinit();
    EXPECT_EQ(ORVU_FrameBufferGet(), nullptr);
}

TEST_F(OrvuTest, FrameBytesFollowThePixelFormat) {
    struct Case {
        uint32_t format;
        uint32_t bytes;
    } cases[] = {
        {IPC_PIXEL_FORMAT_RGB_888, 1280 * 720 * 3},
        {IPC_PIXEL_FORMAT_RAW_16, 1280 * 720 * 2},
        {IPC_PIXEL_FORMAT_YUV_SP420, 1280 * 720 * 3 / 2},
        {IPC_PIXEL_FORMAT_YVU_SP420, 1280 * 720 * 3 / 2},
        {IPC_PIXEL_FORMAT_RGB_PLANAR_888, 0},  // unknown here: offered with bytes 0
        {7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        g_src.format = c.format;
        ASSERT_EQ(ORVU_FrameBufferInit(0, 0, 2), 0);
        ORVU_FRAME_SLOT_S *s = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (s = ORVU_FrameBufferGet()) != nullptr; }));
        EXPECT_EQ(s->u32Bytes, c.bytes);
        EXPECT_EQ(s->stFrame.enPixelFormat, c.format);
        EXPECT_EQ(ORVU_FrameBufferRelease(s), 0);
        ORVU_FrameBufferDeinit();
        EXPECT_EQ(g_src.Held(), 0u) << "every frame given back";
        EXPECT_EQ(g_src.badReleases, 0);
    }
}

// Two borrowers get the same (newest) slot; with both slots borrowed the
// grabber takes no frame and the borrowed frames stay as they are; a slot is
// replaced only once its last borrower released it.
TEST_F(OrvuTest, BorrowedSlotsAreSharedAndNeverReplaced) {
    ASSERT_EQ(ORVU_FrameBufferInit(0, 0, 2), 0);
    ASSERT_TRUE(WaitFor([] { return g_src.Held() == 2; })) << "both slots filled";
    ORVU_FRAME_SLOT_S *a = ORVU_FrameBufferGet();
    ORVU_FRAME_SLOT_S *b = ORVU_FrameBufferGet();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->s32Refs, 2);
    const VXI_VIDEO_FRAME_S frameA = a->stFrame;
    // Borrow the other slot too once it holds a frame newer than a's.
    ORVU_FRAME_SLOT_S *c = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        c = ORVU_FrameBufferGet();
        if (c != a)
            return true;
        ORVU_FrameBufferRelease(c);
        return false;
    }));
    const VXI_VIDEO_FRAME_S frameC = c->stFrame;
    EXPECT_GT(frameC.u64PTS, frameA.u64PTS);
    // At most the one frame taken just before c was borrowed comes and goes.
    const int gets = g_src.Gets();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(g_src.Gets(), gets + 1);
    EXPECT_EQ(g_src.Held(), 2u);
    EXPECT_EQ(memcmp(&a->stFrame, &frameA, sizeof(frameA)), 0);
    EXPECT_EQ(memcmp(&c->stFrame, &frameC, sizeof(frameC)), 0);
    // One borrower of a leaves: still not replaced; the second: replaced.
    EXPECT_EQ(ORVU_FrameBufferRelease(a), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(a->stFrame.u64PTS, frameA.u64PTS);
    EXPECT_EQ(ORVU_FrameBufferRelease(b), 0);
    EXPECT_TRUE(WaitFor([&] { return a->stFrame.u64PTS != frameA.u64PTS; }));
    EXPECT_EQ(memcmp(&c->stFrame, &frameC, sizeof(frameC)), 0);
    EXPECT_EQ(ORVU_FrameBufferRelease(c), 0);
    ORVU_FrameBufferDeinit();
    EXPECT_EQ(g_src.Held(), 0u);
    EXPECT_EQ(g_src.badReleases, 0);
}

// ---- the module through the store ----

TEST_F(OrvuTest, DefaultSettingsStartNoWorker) {
    StartStore();
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    for (int i = 0; i < ORVU_ALG_NUM; i++)
        EXPECT_EQ(ORVU_BASE_IsStarted(i), 0) << i;
    // Frames are grabbed all the same.
    EXPECT_TRUE(WaitFor([] { return ORVU_FrameBufferGet() != nullptr; }));
}

TEST_F(OrvuTest, IdenticalRecordIsUnchangedAndOtherSubIdsFail) {
    StartStore();
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    const std::string file = root_("/opt/config/orvu.json");
    const ino_t before = cfgtest::Inode(file);
    ASSERT_NE(before, 0u);
    std::string log = cfgtest::Logged([&] { EXPECT_EQ(SetMove(StoredMove()), 0); });
    EXPECT_NE(log.find("orvu move config not change"), std::string::npos) << log;
    EXPECT_EQ(cfgtest::Inode(file), before) << "nothing stored";
    const IPC_CFG_MOVE_S stored = StoredMove();
    EXPECT_EQ(IPC_ORVU_RefreshMove(0, &stored), -2);
    EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_MOVE), 0);
    // Sub-ids without a record: the set fails, whatever the record says.
    for (int sub : {4, 5, 6, 7, 8, 9, 10, 11, 13}) {
        SCOPED_TRACE(sub);
        IPC_CFG_MOVE_S any = StoredMove();
        any.u8Enable = 1;
        EXPECT_NE(IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, sub, &any), 0);
    }
    // The callbacks themselves, called directly.
    std::string direct = cfgtest::Logged([] {
        EXPECT_EQ(IPC_ORVU_RefreshMove(0, nullptr), -1);
        EXPECT_EQ(IPC_ORVU_RefreshCar(0, nullptr), -1);
        EXPECT_EQ(IPC_ORVU_RefreshPose(0, nullptr), -1);
        IPC_CFG_MOVE_S m{};
        EXPECT_EQ(IPC_ORVU_RefreshFire(0, &m), -1);
    });
    for (const char *text :
         {"refresh orvu motion failed with config is null", "refresh orvu lpr failed with config is null",
          "refresh orvu pse failed with config is null", "get orvu fire config failed!"})
        EXPECT_NE(direct.find(text), std::string::npos) << text << "\n" << direct;
    EXPECT_EQ(cfgtest::Inode(file), before);
}

// Enabling starts the worker "OrvuAlg11"; a new Rect alone keeps the motion
// handle, a new Thresh or KernelSize rebuilds it on the next frame.
TEST_F(OrvuTest, MotionRebuildRules) {
    StartStore();
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    IPC_CFG_MOVE_S m = StoredMove();
    m.u8Enable = 1;
    ASSERT_EQ(SetMove(m), 0);
    ASSERT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_MOVE), 1);
    ASSERT_TRUE(Passes(2));
    EXPECT_NE(ipctest::Shell("cat /proc/" + std::to_string(getpid()) + "/task/*/comm").find("OrvuAlg11"),
              std::string::npos);
    EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), 1);

    struct Case {
        const char *name;
        std::function<void(IPC_CFG_MOVE_S &)> edit;
        bool rebuilds;
    } cases[] = {
        {"Rect",
         [](IPC_CFG_MOVE_S &r) {
             r.stRect = {10, 20, 100, 50};
         },
         false},
        {"DrawRect", [](IPC_CFG_MOVE_S &r) { r.u8DrawRect = !r.u8DrawRect; }, false},
        {"LinkRec", [](IPC_CFG_MOVE_S &r) { r.u8LinkRec = !r.u8LinkRec; }, false},
        {"Thresh", [](IPC_CFG_MOVE_S &r) { r.u8Thresh = uint8_t(r.u8Thresh + 5); }, true},
        {"KernelSize", [](IPC_CFG_MOVE_S &r) { r.u32KernelSize = r.u32KernelSize + 1; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int inits = g_fam.Get([] { return g_fam.inits; });
        int deinits = g_fam.Get([] { return g_fam.deinits; });
        c.edit(m);
        ASSERT_EQ(SetMove(m), 0);
        ASSERT_TRUE(Passes(2));
        EXPECT_EQ(g_fam.Get([] { return g_fam.deinits; }), deinits + (c.rebuilds ? 1 : 0));
        EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), inits + (c.rebuilds ? 1 : 0));
        if (c.rebuilds) {
            EXPECT_EQ(g_fam.Get([] { return g_fam.last.thresh; }), m.u8Thresh);
            EXPECT_EQ(g_fam.Get([] { return g_fam.last.morph_type; }), int32_t(m.u32KernelSize));
        }
        EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_MOVE), 1);
    }
    // Disabling joins the worker, which clears slot 15 on its way out, and
    // frees the handle once.
    const int deinits = g_fam.Get([] { return g_fam.deinits; });
    m.u8Enable = 0;
    std::string out = cfgtest::Logged([&] { ASSERT_EQ(SetMove(m), 0); });
    EXPECT_NE(out.find("orvu base aglo 11 quit"), std::string::npos) << out;
    EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_MOVE), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.deinits; }), deinits + 1);
    EXPECT_EQ(g_sink.Get([] { return g_sink.last[15].s32Count; }), 0);
    EXPECT_EQ(StoredMove().u8Enable, 0);
    IPC_ORVU_Deinit();
    EXPECT_EQ(g_src.Held(), 0u);
    EXPECT_EQ(g_fam.Get([] { return g_fam.deinits; }), deinits + 1) << "deinit frees nothing twice";
}

// The region goes to the family at the work scale; the family's areas become
// at most ten green boxes against the frame's size; LinkRec asks for a
// 10-second motion event on every frame with motion.
TEST_F(OrvuTest, MotionRegionBoxesAndEvents) {
    g_fam.rects = 12;
    StartStore([](IPC_CFG_MOVE_S &m) {
        m.u8Enable = 1;
        m.u8LinkRec = 1;
        m.u8DrawRect = 1;
        m.stRect = {0, 0, 512, 288};
    });
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    ASSERT_TRUE(Passes(3));

    qvo_iva_move_param_t p = g_fam.Get([] { return g_fam.last; });
    EXPECT_EQ(p.width, 512);
    EXPECT_EQ(p.height, 288);
    EXPECT_FLOAT_EQ(p.min_area_ratio, 0.003f);
    EXPECT_FLOAT_EQ(p.min_total_ratio, 0.05f);
    ASSERT_EQ(p.regions.size(), 1u);
    const std::vector<cv::Point_<double>> want = {{0, 0}, {0, 720}, {1280, 720}, {1280, 0}};
    ASSERT_EQ(p.regions[0].size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_DOUBLE_EQ(p.regions[0][i].x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(p.regions[0][i].y, want[i].y) << i;
    }
    EXPECT_FLOAT_EQ(g_fam.Get([] { return g_fam.lastRatio; }), 2.5f);

    IPC_OSD_BOX_INFO_S box = g_sink.Get([] { return g_sink.last[15]; });
    EXPECT_EQ(box.s32Count, 10);
    EXPECT_EQ(box.u16Width, 1280);
    EXPECT_EQ(box.u16Height, 720);
    for (int j = 0; j < 10; j++) {
        SCOPED_TRACE(j);
        EXPECT_EQ(box.au32Color[j], 0u);
        EXPECT_EQ(box.au32AttrA[j], 255u);
        EXPECT_EQ(box.au32AttrB[j], 0u);
        EXPECT_EQ(box.af32Left[j], float(10 * j));
        EXPECT_EQ(box.af32Top[j], float(20 + j));
        EXPECT_EQ(box.af32Right[j], float(10 * j + 30));
        EXPECT_EQ(box.af32Bottom[j], float(20 + j + 40 + j));
    }

    // One event per frame with motion; none without, and the boxes erased once.
    ORVU_BASE_Stop(ORVU_ALG_MOVE);
    const int withMotion = g_fam.Get([] { return g_fam.withMotion; });
    auto events = g_sink.Get([] { return g_sink.events; });
    EXPECT_EQ(int(events.size()), withMotion);
    for (const auto &e : events)
        EXPECT_EQ(e, (std::array<int, 3>{0, 15, 10}));
    g_fam.Get([] { return g_fam.rects = 0; });
    g_sink.Reset();
    ASSERT_EQ(ORVU_BASE_Start(ORVU_ALG_MOVE), 0);
    ASSERT_TRUE(Passes(3));
    EXPECT_TRUE(g_sink.Get([] { return g_sink.events.empty(); }));
    EXPECT_EQ(g_sink.Get([] { return g_sink.empties[15]; }), 0) << "nothing was shown since the restart";
}

TEST_F(OrvuTest, BoxesShownAreErasedOnceWhenMotionEnds) {
    g_fam.rects = 3;
    StartStore([](IPC_CFG_MOVE_S &m) { m.u8Enable = 1; });
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(g_sink.Get([] { return g_sink.last[15].s32Count; }), 3);
    // (A worker that started before the first frame has cleared the slot already.)
    g_sink.Reset();
    g_fam.Get([] { return g_fam.rects = 0; });
    ASSERT_TRUE(Passes(5));
    EXPECT_EQ(g_sink.Get([] { return g_sink.last[15].s32Count; }), 0);
    EXPECT_EQ(g_sink.Get([] { return g_sink.empties[15]; }), 1);
}

// A change of the channel's size rebuilds the handle with the new scale; an
// unreadable format makes every pass fail without reaching the family; a
// channel without frames is waited on. None of it stops the worker.
TEST_F(OrvuTest, FrameChangesAndBadFramesKeepTheWorkerAlive) {
    StartStore([](IPC_CFG_MOVE_S &m) {
        m.u8Enable = 1;
        m.stRect = {0, 0, 512, 288};
    });
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    ASSERT_TRUE(Passes(2));
    {
        std::lock_guard<std::mutex> l(g_src.mu);
        g_src.width = 1920;
        g_src.height = 1080;
    }
    ASSERT_TRUE(WaitFor([] { return g_fam.Get([] { return g_fam.inits; }) == 2; }));
    ASSERT_TRUE(Passes(1));
    qvo_iva_move_param_t p = g_fam.Get([] { return g_fam.last; });
    ASSERT_EQ(p.regions.size(), 1u);
    EXPECT_DOUBLE_EQ(p.regions[0][2].x, 1920);
    EXPECT_DOUBLE_EQ(p.regions[0][2].y, 1080);
    EXPECT_FLOAT_EQ(g_fam.Get([] { return g_fam.lastRatio; }), 3.75f);

    g_sink.Reset();
    {
        std::lock_guard<std::mutex> l(g_src.mu);
        g_src.format = 7;
    }
    // Slots still holding good frames are used up first.
    ASSERT_TRUE(WaitFor([] { return g_sink.Get([] { return g_sink.calls[15]; }) >= 2; }));
    const int detects = g_fam.Get([] { return g_fam.detects; });
    ASSERT_TRUE(WaitFor([] { return g_sink.Get([] { return g_sink.calls[15]; }) >= 4; }));
    EXPECT_EQ(g_fam.Get([] { return g_fam.detects; }), detects);
    EXPECT_EQ(g_sink.Get([] { return g_sink.last[15].s32Count; }), 0);

    {
        std::lock_guard<std::mutex> l(g_src.mu);
        g_src.format = IPC_PIXEL_FORMAT_YUV_SP420;
        g_src.width = 1280;
        g_src.height = 720;
    }
    ASSERT_TRUE(Passes(2));
    g_src.open = false;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_MOVE), 1);
    g_src.open = true;
    ASSERT_TRUE(Passes(2));
}

// A stop while the worker is inside a pass waits for the pass to end.
TEST_F(OrvuTest, StopDuringAPass) {
    g_fam.detectMs = 150;
    g_fam.rects = 1;
    StartStore([](IPC_CFG_MOVE_S &m) { m.u8Enable = 1; });
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    ASSERT_TRUE(Passes(1));
    std::string out = cfgtest::Logged([] { IPC_ORVU_Deinit(); });
    EXPECT_NE(out.find("orvu base aglo 11 quit"), std::string::npos) << out;
    EXPECT_EQ(g_fam.Get([] { return g_fam.deinits; }), 1);
    EXPECT_EQ(g_src.Held(), 0u);
    EXPECT_EQ(g_src.badReleases, 0);
}

// An algorithm that fails every pass (car without its models) backs off and
// clears its slot.
TEST_F(OrvuTest, PendingAlgorithmsBackOff) {
    ASSERT_EQ(IPC_CFG_Init(), 0);
    AcceptSets();
    IPC_CFG_CAR_S car{};
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_CAR, &car), 0);
    car.u8Enable = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_CAR, &car), 0);
    ASSERT_EQ(IPC_ORVU_Init(), 0);
    EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_CAR), 1);
    EXPECT_TRUE(WaitFor([] { return g_sink.Get([] { return g_sink.empties[6]; }) >= 2; }));
    car.u8Enable = 0;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_CAR, &car), 0);
    EXPECT_EQ(ORVU_BASE_IsStarted(ORVU_ALG_CAR), 0);
}

TEST_F(OrvuTest, TableCallsRefuseWhatIsNotRegistered) {
    EXPECT_EQ(ORVU_BASE_Init(nullptr), -1);
    IPC_CFG_ORVU_S all{};
    ASSERT_EQ(ORVU_BASE_Init(&all), 0);
    IPC_CFG_MOVE_S m{};
    for (int i : {-1, 3, 4, 10, 12, 13}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ORVU_BASE_SetCfg(i, &m), -1);
        EXPECT_EQ(ORVU_BASE_Start(i), 0);
        EXPECT_EQ(ORVU_BASE_IsStarted(i), 0);
    }
    EXPECT_EQ(ORVU_BASE_SetCfg(ORVU_ALG_MOVE, nullptr), -1);
    ORVU_BASE_Deinit();
}

}  // namespace
