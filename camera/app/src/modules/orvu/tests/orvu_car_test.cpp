// The car detector on frame records: the plate character map and decoding,
// the parameter record, boxes and events, plate pictures cut by shot mode
// and the car results they give, and the web interface's store calls
// against reconfigurations (also run under helgrind by the slow test).
//
// The car family stands in through the linker (--wrap): a fake that records
// what it is handed and reports the nodes a test sets. The OSD's box entry
// and the recorder are recorded the same way.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_osd.h"
#include "ipc_video_sys.h"
#include "orvu_base.h"
#include "orvu_car.h"
#include "orvu_cardb.h"
#include "orvu_framebuf.h"
#include "qvo_iva_car.h"
#include "overlay_sink.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;

namespace {

// State shared between the tests and the fake library calls, guarded by mu. A test sets the
// failure flags and the two node lists; the fakes fill in the counters, the parameter record and
// the image sizes they were last handed.
struct Family {
    std::mutex mu;
    bool failInit = false, failDetect = false;
    int inits = 0, deinits = 0, detects = 0, clears = 0;
    qvo_iva_car_param_t param;
    float scale = 0;
    int netW = 0, netH = 0, frameW = 0, frameH = 0;
    std::vector<car_node_t> cars, selected;
    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        failInit = failDetect = false;
        inits = deinits = detects = clears = 0;
        param = qvo_iva_car_param_t{};
        // Filled with a visible character so that a check of the path can pass only after an init
        // call has copied a record over it.
        memset(param.model_path, 'x', sizeof(param.model_path));
        scale = 0;
        netW = netH = frameW = frameH = 0;
        cars.clear();
        selected.clear();
    }
    // Runs f under the lock and returns its result by value, so a test gets a copy it can inspect
    // after the lock is gone. The mutex is not recursive: f must not call Get or Reset.
    template <typename F>
    auto Get(F f) {
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
};
Family g_fam;
// Only its address matters, as the non-null handle of a successful init; the fakes never look
// inside.
qvo_iva_car_struct g_handle;

OverlaySink g_sink{ORVU_OSD_SLOT_CAR};

}  // namespace

extern "C" {

// The linker sends calls of qvo_iva_car_init here. Failed attempts are counted too, and the record
// is copied so that it can be checked after the caller's own is gone.
qvo_iva_car_struct *__wrap_qvo_iva_car_init(const qvo_iva_car_param_t *p) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.inits++;
    g_fam.param = *p;
    return g_fam.failInit ? nullptr : &g_handle;
}

int __wrap_qvo_iva_car_deinit(qvo_iva_car_struct *) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.deinits++;
    return 0;
}

// The scale and sizes are noted before the failure flag is looked at, so they are known for a
// failing call as well. On success every call hands out the same nodes until the test changes
// them.
int __wrap_qvo_iva_car_detect(qvo_iva_car_struct *, qvo_iva_car_input_t *in, qvo_iva_car_output_t *out) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.detects++;
    g_fam.scale = in->scale;
    g_fam.netW = in->image.cols;
    g_fam.netH = in->image.rows;
    g_fam.frameW = in->frame.cols;
    g_fam.frameH = in->frame.rows;
    if (g_fam.failDetect)
        return -1;
    out->cars = g_fam.cars;
    out->selected = g_fam.selected;
    return 0;
}

// Empties both lists as the caller expects, and counts the call so that a test can tell whether an
// output was released.
int __wrap_qvo_iva_car_clear(qvo_iva_car_struct *, qvo_iva_car_output_t *out) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.clears++;
    out->cars.clear();
    out->selected.clear();
    return 0;
}

int __wrap_IPC_VIDEO_SetBoxInfo(int slot, const IPC_OSD_BOX_INFO_S *box) {
    return g_sink.Box(slot, box);
}

// Defined under its own name rather than a __wrap_ one: this test program itself supplies the
// recorder's function.
int REC_WORK_CtrlEvent(int chn, int type, int seconds) {
    return g_sink.Event(chn, type, seconds);
}

}  // extern "C"

namespace {

// In the plate map 13 is 京, 41 is A, and the digits start at 65, so 66 to 70 read 1 to 5. The 99s
// fill the list up to the ten entries a node holds and decode to nothing.
const std::vector<int> kPlate = {13, 41, 66, 67, 68, 69, 70, 99, 99, 99};  // 京A12345

// Builds a node whose plate places follow from the car's box. The plate region has fractions on
// purpose: its 80.7 x 30.2 must come out as an 80 x 30 picture in shot mode 1. Entries beyond the
// given characters keep car_node_t's defaults, which the short plate case needs to decode to
// nothing.
car_node_t Car(int track, cv::Rect2d box, int hasPlate = 0, std::vector<int> chars = {}) {
    car_node_t n;
    n.track_id = track;
    n.has_plate = hasPlate;
    n.box = box;
    n.plate_box = cv::Rect2d(box.x + 10, box.y + box.height - 40, 60, 20);
    n.plate_region = cv::Rect2d(box.x + 5.9, box.y + box.height - 45.5, 80.7, 30.2);
    for (size_t i = 0; i < chars.size() && i < 10; i++)
        n.plate_chars[i] = chars[i];
    return n;
}

// The fields not set here are zero: shot mode 0, no recording link, no direction. Tests change
// only what they are about.
IPC_CFG_CAR_S Cfg() {
    IPC_CFG_CAR_S c{};
    c.u8Enable = 1;
    c.u8Recognition = 1;
    c.u8DrawRect = 1;
    return c;
}

class OrvuCar : public ::testing::Test {
protected:
    // The simulated video system must be up before the detector starts, and the fakes are reset
    // before it so that the counters cover this test alone. Each test gets a new fixture with its
    // own root, which is why result ids begin at 0.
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
        IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 0x9, 0);
        ASSERT_EQ(ORVU_CAR_Init(), 0);
    }
    // Takes things down in the reverse order: the detector first, then the frames' memory, then
    // the video system that it came from. Some tests have already stopped the detector, so
    // ORVU_CAR_Deinit has to bear a second call.
    void TearDown() override {
        ORVU_CAR_Deinit();
        for (auto &f : frames_)
            VXI_SYS_PmzFree(f.u64PhyAddr[0], reinterpret_cast<void *>(uintptr_t(f.u64VirAddr)));
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }
    // A packed RGB frame of contiguous memory: left half (200, 40, 10), right half (10, 40, 200).
    VXI_VIDEO_FRAME_S Frame(uint32_t w = 1280, uint32_t h = 720) {
        // The returned record and the copy in frames_ describe the same memory. TearDown frees it,
        // so a test must not, and may use the frame until its end.
        VXI_VIDEO_FRAME_S f{};
        uint64_t phys = 0;
        void *virt = nullptr;
        EXPECT_EQ(IPC_VIDEO_PmzAlloc(&phys, &virt, w * h * 3, 0), 0);
        auto *p = static_cast<uint8_t *>(virt);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                uint8_t *px = p + (size_t(y) * w + x) * 3;
                // The halves differ only by swapped red and blue, so a picture written with the
                // wrong channel order shows up as the other half's colour.
                const bool left = x < w / 2;
                px[0] = left ? 200 : 10;
                px[1] = 40;
                px[2] = left ? 10 : 200;
            }
        f.u32Width = w;
        f.u32Height = h;
        f.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
        // Rows follow each other without padding, matching the way the pixels were written above.
        f.u32Stride[0] = w * 3;
        f.u64PhyAddr[0] = phys;
        f.u64VirAddr = uintptr_t(virt);
        f.s32PoolId = -1;
        frames_.push_back(f);
        return f;
    }
    static int Detect(const IPC_CFG_CAR_S &cfg, const VXI_VIDEO_FRAME_S &f) {
        return ORVU_CAR_Detect(&cfg, &f);
    }
    static std::vector<CAR_RESULT_ITEM_S> Results() {
        ORVU_RESULT_QUERY_S q{0, 0, 0xFFFFFFFFu, 20, 0};
        CAR_RESULT_PAGE_S page{};
        std::vector<CAR_RESULT_ITEM_S> out;
        // A failed query looks to the caller like a store without results.
        if (CAR_RESULT_Inq(&q, &page) < 0)
            return out;
        // The page comes newest first, so putting each item at the front turns 2, 1, 0 into 0, 1,
        // 2. Tests rely on this order when they take back() as the latest result.
        for (uint32_t i = 0; i < page.u32Count; i++)
            out.insert(out.begin(), page.astItem[i]);  // oldest first
        return out;
    }
    std::vector<VXI_VIDEO_FRAME_S> frames_;
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST(OrvuPlateMap, FilledBeforeMain) {
    ASSERT_EQ(ORVU_CAR_PLATE_MAP.size(), 78u);
    struct {
        const char *key, *value;
    } cases[] = {{"-1", ""},  {"0", "BLANK"}, {"1", "皖"}, {"13", "京"}, {"40", "试"},
                 {"41", "A"}, {"48", "H"},    {"49", "J"}, {"54", "P"},  {"64", "Z"},
                 {"65", "0"}, {"74", "9"},    {"75", "O"}, {"76", "I"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Checked first because at() throws on a missing key, which would end the test instead of
        // naming the row.
        ASSERT_EQ(ORVU_CAR_PLATE_MAP.count(c.key), 1u);
        EXPECT_EQ(ORVU_CAR_PLATE_MAP.at(c.key), c.value);
    }
}

TEST(OrvuPlateMap, Decoding) {
    // The second row shows the letters O and I (75 and 76) decoded as the digits 0 and 1. The
    // fourth mixes keys outside the map, 77 and -5, with -1, whose text is empty.
    struct {
        std::vector<int> chars;
        const char *text;
    } cases[] = {
        {kPlate, "京A12345"},
        {{75, 76, 99, 99, 99, 99, 99, 99, 99, 99}, "01"},
        {{99, 13, 120, 41, 99, 66, 1000, 67, 99, 68}, "京A123"},  // 99 and above skipped anywhere
        {{77, -5, 13, -1, 41, 99, 99, 99, 99, 99}, "京A"},        // not in the map: nothing
        {{99, 99, 99, 99, 99, 99, 99, 99, 99, 99}, ""},
        {{0, 65, 99, 99, 99, 99, 99, 99, 99, 99}, "BLANK0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t chars[10];
        std::copy(c.chars.begin(), c.chars.end(), chars);
        EXPECT_EQ(ORVU_CAR_PlateDecode(chars), c.text);
    }
    // Without the map nothing decodes; rebuilt, it decodes again.
    ORVU_CAR_PLATE_MAP.clear();
    int32_t chars[10];
    std::copy(kPlate.begin(), kPlate.end(), chars);
    EXPECT_EQ(ORVU_CAR_PlateDecode(chars), "");
    // The map is global to the program, so it must be filled again before the test ends, or plates
    // in later tests would decode to nothing.
    ORVU_CAR_InitPlateMap();
    EXPECT_EQ(ORVU_CAR_PlateDecode(chars), "京A12345");
}

TEST_F(OrvuCar, ParameterRecordAndInput) {
    IPC_CFG_CAR_S cfg = Cfg();
    cfg.u8Direction = 1;
    cfg.u8RemoveBlur = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    // Two frames, so that the single init checked below shows the handle is made with the first
    // frame and then kept.
    ASSERT_EQ(Detect(cfg, f), 0);
    ASSERT_EQ(Detect(cfg, f), 0);
    const qvo_iva_car_param_t p = g_fam.Get([] { return g_fam.param; });
    EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), 1);  // one handle for every frame
    EXPECT_EQ(
        (std::array<int, 8>{p.car_detect_enable, p.license_plate_detect_enable, p.license_plate_recog_enable,
                            p.car_tracking_enable, p.license_plate_color_recog_enable, p.car_direction_enable,
                            p.carmodel_mode, p.opt_mode}),
        (std::array<int, 8>{1, 1, 1, 1, 0, 1, -1, 2}));
    EXPECT_FLOAT_EQ(p.car_score_thresh, 0.35f);
    EXPECT_STREQ(p.model_path, "/etc/qvo_nndata/");
    // The path takes 16 characters. Everything after it must be zero, not just the terminator, so
    // no stray bytes reach the library in the record.
    EXPECT_EQ(std::string(p.model_path + 16, sizeof(p.model_path) - 16),
              std::string(sizeof(p.model_path) - 16, '\0'));
    // The frame's size over the network's: 1280 / 512 and 720 / 288 are both 2.5.
    EXPECT_FLOAT_EQ(g_fam.Get([] { return g_fam.scale; }), 2.5f);
    EXPECT_EQ(g_fam.Get([] {
        return std::array<int, 4>{g_fam.netW, g_fam.netH, g_fam.frameW, g_fam.frameH};
    }),
              (std::array<int, 4>{512, 288, 1280, 720}));
    // Deinit frees the handle; the next frame makes a new one.
    ORVU_CAR_Deinit();
    EXPECT_EQ(g_fam.Get([] { return g_fam.deinits; }), 1);
    ASSERT_EQ(ORVU_CAR_Init(), 0);
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), 2);
}

// The steps fail one stage later each time: missing arguments, no handle, then a failing
// detection. Clearing failInit lets the next frame make the handle, since a failed init must not
// be remembered.
TEST_F(OrvuCar, FailuresGiveMinusOne) {
    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_CAR_S cfg = Cfg();
    EXPECT_EQ(ORVU_CAR_Detect(nullptr, &f), -1);
    EXPECT_EQ(ORVU_CAR_Detect(&cfg, nullptr), -1);
    g_fam.Get([] { return g_fam.failInit = true; });
    EXPECT_EQ(Detect(cfg, f), -1);
    g_fam.Get([] { return g_fam.failInit = false; });
    g_fam.Get([] { return g_fam.failDetect = true; });
    EXPECT_EQ(Detect(cfg, f), -1);
    // Exactly one clear, because only the last call got as far as having an output.
    EXPECT_EQ(g_fam.Get([] { return g_fam.clears; }), 1);  // the output is freed on failure too
    EXPECT_TRUE(g_sink.Get([] { return g_sink.boxes.empty(); }));
}

// Up to ten red boxes on slot 6, the event with LinkRec, and the slot
// erased once when the cars are gone.
TEST_F(OrvuCar, BoxesAndEvents) {
    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_CAR_S cfg = Cfg();
    cfg.u8LinkRec = 1;
    // All twelve boxes lie inside the 1280-pixel frame, the last one ending at 1200.5, so it is
    // the limit of ten that drops two of them and not clipping.
    g_fam.Get([] {
        for (int i = 0; i < 12; i++)
            g_fam.cars.push_back(Car(i, cv::Rect2d(10.5 + 100 * i, 20, 90, 60.25)));
        return 0;
    });
    ASSERT_EQ(Detect(cfg, f), 0);
    auto boxes = g_sink.Get([] { return g_sink.boxes; });
    ASSERT_EQ(boxes.size(), 1u);
    const IPC_OSD_BOX_INFO_S &b = boxes[0];
    EXPECT_EQ(b.s32Count, 10);
    EXPECT_EQ(b.u16Width, 1280);
    EXPECT_EQ(b.u16Height, 720);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ((std::array<unsigned, 3>{b.au32Color[i], b.au32AttrA[i], b.au32AttrB[i]}),
                  (std::array<unsigned, 3>{255, 0, 0}));
        EXPECT_FLOAT_EQ(b.af32Left[i], 10.5f + 100 * i);
        EXPECT_FLOAT_EQ(b.af32Top[i], 20);
        // The library gives position and size while the OSD takes corners: box 0 runs from 10.5 to
        // 10.5 + 90 = 100.5 and from 20 to 20 + 60.25 = 80.25. Fractions are kept.
        EXPECT_FLOAT_EQ(b.af32Right[i], 100.5f + 100 * i);
        EXPECT_FLOAT_EQ(b.af32Bottom[i], 80.25f);
    }
    // One event for the frame, not one for each car.
    EXPECT_EQ(g_sink.Get([] { return g_sink.events; }), (std::vector<std::array<int, 3>>{{0, 6, 10}}));

    // DrawRect off: the event still, no boxes.
    cfg.u8DrawRect = 0;
    ASSERT_EQ(Detect(cfg, f), 0);
    EXPECT_EQ(g_sink.Get([] { return g_sink.boxes.size(); }), 1u);
    EXPECT_EQ(g_sink.Get([] { return g_sink.events.size(); }), 2u);
    // The cars leave: one empty list, then nothing.
    g_fam.Get([] { return g_fam.cars.clear(), 0; });
    // DrawRect is still off here, yet the empty list comes: erasing depends on the boxes drawn
    // earlier, not on the current setting. The second frame finds the slot already empty and sends
    // nothing.
    ASSERT_EQ(Detect(cfg, f), 0);
    ASSERT_EQ(Detect(cfg, f), 0);
    boxes = g_sink.Get([] { return g_sink.boxes; });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].s32Count, 0);
    EXPECT_EQ(g_sink.Get([] { return g_sink.events.size(); }), 2u);
    EXPECT_EQ(g_sink.Get([] { return g_sink.otherSlots; }), 0);
}

// Each shot mode's picture: its size, cut from the work image in BGR order
// (the left half is red in RGB, so blue-channel-first files read 10, 40, 200).
TEST_F(OrvuCar, PicturesByShotMode) {
    const VXI_VIDEO_FRAME_S f = Frame();
    // The sizes follow from cutting the fractions off and then clipping. In the last case x -50
    // with width 400 ends at 350, so 350 columns remain, and of the rows from 600 on only 120 fit
    // above 720.
    struct Case {
        int mode;
        cv::Rect2d box;
        int w, h;
    } cases[] = {
        {0, {100.7, 50.2, 300.9, 200.5}, 300, 200},  // the car box, truncated
        {1, {100.7, 350.2, 300.9, 200.5}, 80, 30},   // the plate region, truncated
        {2, {100.7, 50.2, 300.9, 200.5}, 1280, 720},
        {0, {-50.5, 600, 400, 300}, 350, 120},  // clipped to the image
    };
    // Serves as the expected id and, plus one, as the number of results so far, since each case
    // adds exactly one to the same store.
    uint32_t id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("shot mode " + std::to_string(c.mode));
        IPC_CFG_CAR_S cfg = Cfg();
        cfg.u8ShotMode = uint8_t(c.mode);
        g_fam.Get([&] {
            g_fam.cars = {Car(3, c.box)};
            g_fam.selected = {Car(3, c.box, 1, kPlate)};
            return 0;
        });
        ASSERT_EQ(Detect(cfg, f), 0);
        const std::string path = "/data/car_result/CarPlate_" + std::to_string(id) + ".jpg";
        cv::Mat pic = cv::imread(root_(path), cv::IMREAD_COLOR);
        ASSERT_FALSE(pic.empty()) << path;
        EXPECT_EQ(pic.cols, c.w);
        EXPECT_EQ(pic.rows, c.h);
        // Column 2 is in the left half for every cut. imread gives blue first, so a right picture
        // has about 10 in px[0] and 200 in px[2]; the margin of 12 allows for JPEG losses.
        const cv::Vec3b px = pic.at<cv::Vec3b>(pic.rows / 2, 2);  // in the left half
        EXPECT_NEAR(px[0], 10, 12);
        EXPECT_NEAR(px[2], 200, 12);
        std::vector<CAR_RESULT_ITEM_S> results = Results();
        ASSERT_EQ(results.size(), id + 1);
        EXPECT_STREQ(results.back().szPlate, "京A12345");
        EXPECT_STREQ(results.back().szPath, path.c_str());
        // The plate library is empty in this test, so every plate is a stranger's.
        EXPECT_EQ(results.back().u32Stranger, 1u);
        EXPECT_EQ(results.back().u32Id, id);
        id++;
    }
}

// Which ready nodes give results: a plate read on a confirmed track, with
// Recognition on; a known plate is stored as known; a picture that cannot be
// cut skips its result and leaves its name to the next plate.
TEST_F(OrvuCar, ResultsOfReadyNodes) {
    const VXI_VIDEO_FRAME_S f = Frame();
    // The second box starts beyond both the 1280 columns and the 720 rows, so no pixel is left to
    // cut.
    const cv::Rect2d box(370, 120, 620, 480), outside(1400, 800, 50, 50);
    ASSERT_EQ(CAR_DB_Add("京A12345"), 0);
    const std::vector<int> other = {14, 42, 65, 65, 65, 65, 65, 99, 99, 99};  // 闽B00000
    // The last number of an expected result is its id, which goes on from case to case: 0 and 1
    // for the known plate and the stranger, 2 after the node that could not be cut, 3 for the
    // short plate.
    struct Case {
        const char *name;
        int recognition;
        std::vector<car_node_t> ready;
        std::vector<std::string> results;  // plate, stranger, picture id
    } cases[] = {
        {"recognition off", 0, {Car(1, box, 1, kPlate)}, {}},
        {"unconfirmed track", 1, {Car(-1, box, 1, kPlate)}, {}},
        {"no plate", 1, {Car(1, box, 0, kPlate)}, {}},
        {"known and stranger",
         1,
         {Car(1, box, 1, kPlate), Car(2, box, 1, other)},
         {"京A12345 0 0", "闽B00000 1 1"}},
        {"unwritable first", 1, {Car(1, outside, 1, kPlate), Car(2, box, 1, other)}, {"闽B00000 1 2"}},
        {"short plate", 1, {Car(1, box, 1, {13, 41, 66, 67})}, {"京A12 1 3"}},
    };
    // Results of earlier cases stay in the store, so each case looks only at those from this index
    // on.
    size_t total = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IPC_CFG_CAR_S cfg = Cfg();
        cfg.u8Recognition = uint8_t(c.recognition);
        g_fam.Get([&] {
            g_fam.cars = {Car(1, box)};
            g_fam.selected = c.ready;
            return 0;
        });
        // Drawing must not depend on whether a node gives a result, so one more box list is
        // expected even in the cases without any.
        const size_t drawn = g_sink.Get([] { return g_sink.boxes.size(); });
        ASSERT_EQ(Detect(cfg, f), 0);
        EXPECT_EQ(g_sink.Get([] { return g_sink.boxes.size(); }), drawn + 1);  // drawn in every case
        std::vector<CAR_RESULT_ITEM_S> results = Results();
        ASSERT_EQ(results.size(), total + c.results.size());
        for (size_t i = 0; i < c.results.size(); i++) {
            const CAR_RESULT_ITEM_S &r = results[total + i];
            const std::string got =
                std::string(r.szPlate) + " " + std::to_string(r.u32Stranger) + " " + std::to_string(r.u32Id);
            EXPECT_EQ(got, c.results[i]);
            // The picture's number must equal the result's id, also right after a skipped result;
            // otherwise a result would point to another car's picture.
            EXPECT_EQ(std::string(r.szPath), "/data/car_result/CarPlate_" + std::to_string(r.u32Id) + ".jpg");
            EXPECT_TRUE(ipctest::FileExists(root_(r.szPath))) << r.szPath;
        }
        total = results.size();
    }
    // Recognition off wrote no picture at all.
    EXPECT_EQ(ipctest::Shell("ls " + root_("/data/car_result") + " | grep -c jpg"), "4\n");
}

// Init starts both stores, deinit stops them.
TEST_F(OrvuCar, InitAndDeinitRunTheStores) {
    EXPECT_EQ(CAR_DB_Add("ABCDE"), 0);
    // A result without pictures is accepted.
    EXPECT_EQ(CAR_RESULT_Add(nullptr, nullptr, "ABCDE"), 0);
    ASSERT_EQ(ORVU_CAR_Init(), 0);  // a second init changes nothing
    // The duplicate is refused with -3, which shows that the plate outlived the second init. After
    // the deinit below, both stores answer -1 instead.
    EXPECT_EQ(CAR_DB_Add("ABCDE"), -3);
    ORVU_CAR_Deinit();
    EXPECT_EQ(CAR_DB_Add("FGHIJ"), -1);
    EXPECT_EQ(CAR_RESULT_Add(nullptr, nullptr, "ABCDE"), -1);
    EXPECT_TRUE(ipctest::FileExists(root_("/data/cardb/cardb.dat")));
    EXPECT_TRUE(ipctest::FileExists(root_("/data/car_result/CarResult.dat")));
}

// The web interface adds and pages from its own thread while the worker
// stores results and the algorithm is reconfigured and stopped.
TEST_F(OrvuCar, WebCallsAgainstReconfigurations) {
    // The helgrind run sets this variable. It does 4 x 3 = 12 frames instead of 30 x 10 = 300,
    // because valgrind slows the program down greatly.
    const bool slow = getenv("ORVU_CAR_UNDER_VALGRIND") != nullptr;
    const int cycles = slow ? 4 : 30, frames = slow ? 3 : 10;
    const VXI_VIDEO_FRAME_S f = Frame(640, 360);
    g_fam.Get([] {
        g_fam.cars = {Car(1, cv::Rect2d(100, 100, 200, 150))};
        g_fam.selected = {Car(1, cv::Rect2d(100, 100, 200, 150), 1, kPlate)};
        return 0;
    });
    std::atomic<bool> done{false};
    std::thread web([&] {
        CAR_RESULT_PAGE_S cp;
        CAR_DB_PAGE_S dp;
        int i = 0;
        // The results of these calls are not checked: between a deinit and the next init the
        // stores are stopped and rightly refuse. What matters is that the calls overlap with the
        // other thread.
        while (!done) {
            ORVU_RESULT_QUERY_S q{0, 0, 0xFFFFFFFFu, 20, 0};
            CAR_DB_QUERY_S dq{0, 20, 0, {}};
            // The names run from WEB10 to WEB59 and then repeat. Each is deleted in the round that
            // added it, so the library does not fill up.
            const std::string plate = "WEB" + std::to_string(10 + i++ % 50);
            CAR_DB_Add(plate.c_str());
            CAR_DB_Inq(&dq, &dp);
            CAR_RESULT_Inq(&q, &cp);
            CAR_DB_Del(plate.c_str());
            std::this_thread::yield();
        }
    });
    IPC_CFG_CAR_S cfg = Cfg();
    for (int c = 0; c < cycles; c++) {
        for (int i = 0; i < frames; i++)
            ASSERT_EQ(Detect(cfg, f), 0);
        // Goes round the three shot modes, so the restarts also change the way pictures are cut.
        cfg.u8ShotMode = uint8_t((cfg.u8ShotMode + 1) % 3);
        ORVU_CAR_Deinit();
        ASSERT_EQ(ORVU_CAR_Init(), 0);
    }
    // Must be set before the join, as the web thread leaves its loop only on this flag.
    done = true;
    web.join();
    // Every frame has one ready plate and so takes one id: 300 in a plain run, 12 under helgrind.
    // The sum holds only if no result is lost and the ids go on over every restart of the store.
    EXPECT_EQ(CAR_RESULT_GetNextId(), uint32_t(cycles * frames));
}

}  // namespace
