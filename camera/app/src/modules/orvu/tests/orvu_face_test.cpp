// The face detector and the face database on frame records and a temporary
// root: the parameter record and input sizes, the track table with its
// pictures and results, boxes and events, enrolment with its checks on the
// upload and the identity number, the stored file, paging, deletion and the
// gallery, and the web interface's calls against reconfigurations (also run
// under helgrind by the slow test).
//
// The face family stands in through the linker (--wrap): a fake that records
// what it is handed, reports the faces a test sets, and recognises a face
// when its feature is in the installed gallery, as the family does. The
// OSD's box entry and the recorder are recorded the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_osd.h"
#include "ipc_video_sys.h"
#include "orvu_base.h"
#include "orvu_cardb.h"
#include "orvu_face_pad.h"
#include "orvu_facedb.h"
#include "orvu_framebuf.h"
#include "qvo_iva_face.h"
#include "overlay_sink.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stored form of a feature: values, then norm2, zp_sum, zero point (LE).
Bytes Stored(const qvo_iva_face_feature_t &f) {
    // 512 value bytes plus three 4-byte words make 524 bytes, the stride by which the fakes and
    // the gallery checks step through records.
    Bytes b(f.values, f.values + 512);
    // The cast to unsigned comes before the shift, so a negative word goes out as its two's
    // complement: zp_sum -1 becomes FF FF FF FF.
    for (int32_t w : {f.norm2, f.zp_sum, f.zero_point})
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(uint32_t(w) >> (8 * i)));
    return b;
}

// A made-up feature whose whole content follows from the seed, so tests can rebuild the expected
// bytes with Stored(Feature(seed)) instead of keeping them. The values wrap at 256: seed 250 gives
// 250 to 255 and then 0, 1 and so on. Keep seeds at 127 or below, since 0x01020304 * 128 no longer
// fits the 32-bit norm2.
qvo_iva_face_feature_t Feature(uint8_t seed) {
    qvo_iva_face_feature_t f{};
    for (int i = 0; i < 512; i++)
        f.values[i] = uint8_t(seed + i);
    f.norm2 = 0x01020304 * seed;
    f.zp_sum = -seed;
    f.zero_point = 128;
    return f;
}

// What the family's fakes share with the tests: switches that make a call fail, call counters, the
// last inputs seen, the faces to report and the galleries received. The fakes lock mu themselves;
// a test goes through Get, because the code under test may call a fake from another thread.
struct Family {
    std::mutex mu;
    bool failInit = false, failDetect = false, failCompute = false;
    bool computeBlock = false;
    int inits = 0, deinits = 0, detects = 0, computes = 0;
    qvo_iva_face_param_t param;
    float scale = 0;
    int netW = 0, netH = 0, frameW = 0, frameH = 0;
    // The detect fake reports faces and the compute fake reports stills, so a test sets the live
    // picture and the enrolment picture independently.
    std::vector<qvo_iva_face_node_t> faces, stills;
    std::vector<Bytes> galleries;  // each installed gallery, back to back
    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        failInit = failDetect = failCompute = computeBlock = false;
        inits = deinits = detects = computes = 0;
        param = qvo_iva_face_param_t{};
        // The fill is no valid path, so the path checks in ParameterRecord cannot pass unless an
        // init call really copied a record over it.
        memset(param.model_path, 'x', sizeof(param.model_path));
        scale = 0;
        netW = netH = frameW = frameH = 0;
        faces.clear();
        stills.clear();
        galleries.clear();
    }
    // Runs f under the mutex and returns its result by value, so a vector or record is copied
    // before the lock is released. The mutex is not recursive: f must not call Get, Reset or one
    // of the fakes.
    template <typename F>
    auto Get(F f) {
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
};
Family g_fam;
// Its address alone matters: the init fake returns it as the handle, and the other fakes ignore
// the handle they are given.
qvo_iva_face_struct g_handle;

// Receives what the box and recorder fakes at the end of this block of fakes are called with;
// tests read it back through its own Get.
OverlaySink g_sink{ORVU_OSD_SLOT_FACE};

// The time in milliseconds that FakeNow gives the detector. It moves when a test adds to it, so
// the 5 s wait for a stranger is tested to the millisecond without sleeping.
std::atomic<uint64_t> g_ms{1000000};

// Enrolment pictures decoded so far (counted from the decoder's log line),
// and a compute that holds on until a second one was decoded.
std::atomic<int> g_decodes{0};
// g_holdCompute works once: the compute fake swaps it back to false, so just the next compute
// waits. g_inCompute tells the test that this compute has been reached.
std::atomic<bool> g_holdCompute{false}, g_inCompute{false};
uint64_t FakeNow() {
    return g_ms.load();
}

}  // namespace

extern "C" {

// Counts the call and keeps the record even when it is told to fail, so a failed attempt also
// shows in inits. The record is copied whole because the caller's may be gone when a test looks at
// it.
qvo_iva_face_struct *__wrap_qvo_iva_face_init(const qvo_iva_face_param_t *p) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.inits++;
    g_fam.param = *p;
    return g_fam.failInit ? nullptr : &g_handle;
}

// Just counts, so a test can tell that stopping the detector gave the handle back.
int __wrap_qvo_iva_face_deinit(qvo_iva_face_struct *) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.deinits++;
    return 0;
}

// Notes the sizes of the network input and of the full frame, then hands out the faces set by the
// test, each marked by comparing its feature with the gallery installed last. The notes are taken
// before the failure check, so they are there for a failing call too.
int __wrap_qvo_iva_face_detect(qvo_iva_face_struct *, const qvo_iva_face_input_t *in,
                               std::vector<qvo_iva_face_node_t> *nodes) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.detects++;
    g_fam.scale = in->det_scale;
    g_fam.netW = in->det_img.cols;
    g_fam.netH = in->det_img.rows;
    g_fam.frameW = in->img.cols;
    g_fam.frameH = in->img.rows;
    if (g_fam.failDetect)
        return -1;
    *nodes = g_fam.faces;
    // With no gallery installed yet this is empty, the loop below does not run and the faces stay
    // unrecognised.
    const Bytes gallery = g_fam.galleries.empty() ? Bytes() : g_fam.galleries.back();
    for (qvo_iva_face_node_t &n : *nodes) {
        // Cleared for each face first, so a mark left in the test's own node cannot pass for a
        // match.
        n.recognized = 0;
        n.match_index = -1;
        const Bytes mine = Stored(n.feature);
        // Walks the records by their start: a gallery of two is 1048 bytes, so i = 1 compares
        // bytes 524 to 1047 and i = 2 ends the loop. The full 524 bytes must be equal. There is no
        // break, so of two equal records the later position wins.
        for (size_t i = 0; i * 524 < gallery.size(); i++)
            if (std::equal(mine.begin(), mine.end(), gallery.begin() + long(i * 524))) {
                n.recognized = 1;
                // The position in the gallery, which the detector has to turn into a person; this
                // works as long as gallery and database keep the same order.
                n.match_index = int(i);
            }
    }
    return 0;
}

int __wrap_qvo_iva_face_clear(std::vector<qvo_iva_face_node_t> *nodes) {
    nodes->clear();
    return 0;
}

// With --wrap the linker binds this name to the real logger, which the wrapper below calls on.
void __real_IPC_DBG_LOG_Print(int module, unsigned level, const char *func, int line, const char *fmt, ...);

// Passes log lines through and counts picture decodes on the way, which gives TwoAddsOfOneIdNumber
// a signal from inside the decoder.
void __wrap_IPC_DBG_LOG_Print(int module, unsigned level, const char *func, int line, const char *fmt, ...) {
    // Compares the format string before it is filled in, so it must match the decoder's log call
    // character for character. If that line is reworded, g_decodes stays at 0 and the held compute
    // runs into its timeout.
    if (strcmp(fmt, "%s %dx%d stride:%d\n") == 0)
        g_decodes++;
    // A line longer than 1023 characters is cut here, which vsnprintf does without writing past
    // the buffer.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // The arguments were used up by the formatting above, so the finished text goes on as one
    // argument. Behind "%s", a percent sign in it is not taken for a format.
    __real_IPC_DBG_LOG_Print(module, level, func, line, "%s", buf);
}

// The enrolment side of the family: it notes the picture's size and scale and returns the stills,
// or fails as for a picture without a face.
int __wrap_qvo_iva_face_compute(qvo_iva_face_struct *, const qvo_iva_face_input_t *in,
                                std::vector<qvo_iva_face_node_t> *nodes) {
    // The exchange reads and clears the flag in one step, so of two computes running at once just
    // one is held.
    if (g_holdCompute.exchange(false)) {
        g_inCompute = true;
        // Waits before g_fam.mu is taken, so the other fakes and Get stay usable meanwhile. The
        // result is ignored: after 120 s the compute simply goes on, and it is the test's own
        // check of g_decodes that fails.
        ipctest::WaitFor([] { return g_decodes >= 2; }, std::chrono::seconds(120));
    }
    std::lock_guard<std::mutex> l(g_fam.mu);
    g_fam.computes++;
    g_fam.frameW = in->img.cols;
    g_fam.frameH = in->img.rows;
    g_fam.scale = in->det_scale;
    if (g_fam.failCompute)
        return -1;
    *nodes = g_fam.stills;
    return 0;
}

// Keeps a copy of each gallery it accepts, in order of arrival, so tests can check the last one or
// that none was added.
int __wrap_qvo_iva_face_recog_set_gallery(qvo_iva_face_struct *, const void *records, int count, int flag) {
    std::lock_guard<std::mutex> l(g_fam.mu);
    // A negative count or a nonzero flag is refused and leaves no entry, so such a call shows as a
    // missing gallery.
    if (count < 0 || flag != 0)
        return -1;
    const auto *p = static_cast<const uint8_t *>(records);
    // With count 0 the pointer is not read and may be null. An empty entry is still added, since
    // emptying the gallery is an event of its own that DeleteRebuildsGallery looks for.
    g_fam.galleries.push_back(count > 0 ? Bytes(p, p + size_t(count) * 524) : Bytes());
    return 0;
}

int __wrap_IPC_VIDEO_SetBoxInfo(int slot, const IPC_OSD_BOX_INFO_S *box) {
    return g_sink.Box(slot, box);
}

// Defined under the recorder's own name, without the wrap prefix: this definition is the one the
// test program links. ResultsPerTrack expects the triple channel 0, type 4, 10 seconds.
int REC_WORK_CtrlEvent(int chn, int type, int seconds) {
    return g_sink.Event(chn, type, seconds);
}

}  // extern "C"

namespace {

// A node with a box and a larger crop around it. The crop has fractions to show how they are
// rounded: a box at (100.5, 120) of 80 x 90 gives a crop at (89.8, 109.8) of 100.9 x 120.5, which
// a picture cut to whole pixels stores as 100 x 120.
qvo_iva_face_node_t Face(int track, cv::Rect2f box, float score = 0.9f, uint8_t seed = 1) {
    qvo_iva_face_node_t n;
    n.track_id = track;
    n.face_rect = box;
    n.crop_rect = cv::Rect2f(box.x - 10.7f, box.y - 10.2f, box.width + 20.9f, box.height + 30.5f);
    n.score = score;
    n.feature = Feature(seed);
    return n;
}

// The settings most tests start from: detection, recognition, rectangle and name on, the rest
// zero. That means ShotMode 0, DetectMethod 0 and no recording link unless a test sets them.
IPC_CFG_FACE_S Cfg() {
    IPC_CFG_FACE_S c{};
    c.u8DetectEnable = 1;
    c.u8RecogEnable = 1;
    c.u8DrawRect = 1;
    c.u8DrawName = 1;
    return c;
}

// One record as store_reader.py prints it, with the feature turned back from hex into its 524
// bytes.
struct Rec {
    std::string idnum, name;
    int gender, birthday;
    std::string path;
    uint32_t id;
    Bytes feature;
};

// The database file as an independent reader sees it.
std::vector<Rec> ReadDb(const std::string &file, uint32_t *count = nullptr, uint32_t *nextId = nullptr,
                        std::string *magic = nullptr) {
    // The script prints one line for the header and then one for each record, made of key=value
    // fields. Reading the file outside the C++ code keeps a mistake in the record layout from
    // cancelling itself out in writing and reading.
    int st = 0;
    const std::string out =
        ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                           "/camera/app/src/modules/orvu/tests/store_reader.py facedb " + file,
                       &st);
    std::vector<Rec> recs;
    std::vector<std::string> lines = ipctest::SplitLines(out);
    // A function that returns a value cannot use ASSERT, so the failure is noted here and the next
    // check keeps lines[0] from being read when there is no line.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0 && !lines.empty()) << out;
    if (lines.empty())
        return recs;
    // Returns the text from after "key=" to the next space, so a value with a space would be cut;
    // the names enrolled here have none. For the last field find gives npos and substr runs to the
    // end of the line. A missing key gives an empty string, on which stoul and stoi throw.
    auto field = [](const std::string &line, const std::string &key) {
        const size_t at = line.find(key + "=");
        if (at == std::string::npos)
            return std::string();
        const size_t b = at + key.size() + 1;
        return line.substr(b, line.find(' ', b) - b);
    };
    if (count)
        *count = uint32_t(std::stoul(field(lines[0], "count")));
    if (nextId)
        *nextId = uint32_t(std::stoul(field(lines[0], "next_id")));
    if (magic)
        *magic = field(lines[0], "magic");
    for (size_t i = 1; i < lines.size(); i++) {
        Rec r;
        r.idnum = field(lines[i], "idnum");
        r.name = field(lines[i], "name");
        r.gender = std::stoi(field(lines[i], "gender"));
        r.birthday = std::stoi(field(lines[i], "birthday"));
        r.path = field(lines[i], "path");
        r.id = uint32_t(std::stoul(field(lines[i], "id")));
        const std::string hex = field(lines[i], "feature");
        // Two digits make a byte, so "0a80" gives 10 and 128. The test on k + 1 leaves out a last
        // digit without a partner.
        for (size_t k = 0; k + 1 < hex.size(); k += 2)
            r.feature.push_back(uint8_t(std::stoul(hex.substr(k, 2), nullptr, 16)));
        recs.push_back(r);
    }
    return recs;
}

// Starts the simulated video system and the face module before each test and gives the tests
// frames, uploads and enrolments. Files live under a temporary root, and paths written as on the
// board are mapped into it by root_.
class OrvuFace : public ::testing::Test {
protected:
    // The fakes and the clock are put back before ORVU_FACE_Init, because Init already uses them:
    // it loads the database and should find neither the failures nor the time left by the test
    // before.
    void SetUp() override {
        VXI_SIM_Reset();
        IPC_CFG_CAPABILITY_S cap{};
        IPC_CFG_VIDEO_S video{};
        cap.u8SnsEnable = 1;
        cap.u32NNSize = IPC_VIDEO_RES_720P;
        strcpy(video.astVin[0].szSnsType, "IMX307");
        {
            // Holds back what the start of the video buffers prints; the capture ends with this
            // block.
            ipctest::StdoutCapture quiet;
            ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        }
        g_fam.Reset();
        g_sink.Reset();
        g_ms = 1000000;
        ORVU_FACE_SetClock(FakeNow);
        IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 0x9, 0);
        // Uploads go to /tmp under the temporary root, which starts out without that folder.
        ipctest::MakeDirs(root_("/tmp"));
        ASSERT_EQ(ORVU_FACE_Init(), 0);
    }
    // Stops the detector first, so nothing uses the frames when they are freed, and frees them
    // while the video system is still up. A test may end with the module already stopped, as
    // LoadChecks does, so the stop must bear being repeated.
    void TearDown() override {
        ORVU_FACE_UnloadModel();
        ORVU_FACE_SetClock(nullptr);
        for (auto &f : frames_)
            VXI_SYS_PmzFree(f.u64PhyAddr[0], reinterpret_cast<void *>(uintptr_t(f.u64VirAddr)));
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }
    // Makes an RGB frame with a reddish left half (200, 40, 10) and a bluish right half (10, 40,
    // 200), so a picture cut from it shows whether red and blue were swapped and which side it
    // came from.
    VXI_VIDEO_FRAME_S Frame(uint32_t w = 1280, uint32_t h = 720) {
        VXI_VIDEO_FRAME_S f{};
        uint64_t phys = 0;
        void *virt = nullptr;
        EXPECT_EQ(IPC_VIDEO_PmzAlloc(&phys, &virt, w * h * 3, 0), 0);
        auto *p = static_cast<uint8_t *>(virt);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                uint8_t *px = p + (size_t(y) * w + x) * 3;
                px[0] = x < w / 2 ? 200 : 10;
                px[1] = 40;
                px[2] = x < w / 2 ? 10 : 200;
            }
        f.u32Width = w;
        f.u32Height = h;
        f.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
        f.u32Stride[0] = w * 3;
        f.u64PhyAddr[0] = phys;
        f.u64VirAddr = uintptr_t(virt);
        // The memory was allocated directly and belongs to no buffer pool.
        f.s32PoolId = -1;
        // The fixture owns the pixels and TearDown frees them. The frame returned is a copy with
        // the same addresses, so a test must not free it.
        frames_.push_back(f);
        return f;
    }
    static int Detect(const IPC_CFG_FACE_S &cfg, const VXI_VIDEO_FRAME_S &f) {
        return ORVU_FACE_Detect(&cfg, &f);
    }
    // One pass with no face: the handle that enrolment needs.
    void MakeHandle() {
        const VXI_VIDEO_FRAME_S f = Frame(640, 360);
        // The detector makes its handle on the first frame, not at Init; without this pass an
        // enrolment gives -1, as NeedsHandleAndStart checks.
        ASSERT_EQ(Detect(Cfg(), f), 0);
    }
    // The stored results as the result inquiry gives them, newest first, turned round here so that
    // index 0 is the first one stored and back() the latest.
    static std::vector<FACE_RESULT_ITEM_S> Results() {
        ORVU_RESULT_QUERY_S q{0, 0, 0xFFFFFFFFu, 20, 0};
        FACE_RESULT_PAGE_S page{};
        std::vector<FACE_RESULT_ITEM_S> out;
        // A failed inquiry looks the same as no results, so the callers check the size before they
        // index.
        if (FACE_RESULT_Inq(&q, &page) < 0)
            return out;
        for (uint32_t i = 0; i < page.u32Count; i++)
            out.insert(out.begin(), page.astItem[i]);  // oldest first
        return out;
    }
    // A JPEG upload of w x h at the board path (default: the upload file).
    std::string Upload(int w = 120, int h = 160, const std::string &board = ORVU_FACEDB_UPLOAD) {
        // The picture only has to be a valid JPEG of a known size, as the compute fake reports
        // whatever face Still has set. The bytes are returned so a test can check that a refused
        // add left the upload as it was.
        cv::Mat img(h, w, CV_8UC3, cv::Scalar(30, 90, 200));
        cv::rectangle(img, cv::Rect(w / 4, h / 4, w / 2, h / 2), cv::Scalar(250, 250, 250), -1);
        std::vector<uchar> jpeg;
        EXPECT_TRUE(cv::imencode(".jpg", img, jpeg));
        const std::string data(jpeg.begin(), jpeg.end());
        EXPECT_TRUE(ipctest::WriteFile(root_(board), data));
        return data;
    }
    // The still picture's face for the next enrolment.
    static void Still(uint8_t seed, float score = 0.9f) {
        // Replaces the list, so the next compute sees exactly one face, with the feature that the
        // seed stands for.
        g_fam.Get([&] {
            g_fam.stills = {Face(0, cv::Rect2f(10, 10, 50, 50), score, seed)};
            return 0;
        });
    }
    // Writes the upload anew on each call because a successful add moves it away. Gender 1 and
    // birthday 19900101 are the values ModifyAndGetItem expects to find before its changes.
    int Enrol(const std::string &id, const std::string &name, uint8_t seed) {
        Upload();
        Still(seed);
        return ORVU_FACEDB_Add(id.c_str(), name.c_str(), 1, 19900101, ORVU_FACEDB_UPLOAD);
    }
    static Bytes LastGallery() {
        // The single byte EE stands for no gallery ever installed, so that case cannot be taken
        // for an installed but empty one, which is Bytes().
        return g_fam.Get([] { return g_fam.galleries.empty() ? Bytes{0xEE} : g_fam.galleries.back(); });
    }
    std::vector<VXI_VIDEO_FRAME_S> frames_;
    // Must stay declared before db_, whose initialiser uses it; members are set up in order of
    // declaration.
    ipctest::TempRoot root_{"/dev/shm"};
    const std::string db_ = root_("/data/facedb/facedb.dat");
};

// ---- detector ----

TEST_F(OrvuFace, ParameterRecord) {
    IPC_CFG_FACE_S c = Cfg();
    c.u8RecogMode = 2;
    c.u8RecogUseBetterLm = 1;
    c.u8RecogNoMaskScoreThresh = 55;
    c.u8RecogMaskScoreThresh = 10;
    c.u8RecogNoMaskSimilarThresh = 60;
    c.u8RecogMaskSimilarThresh = 30;
    c.s32RecogMatchedNumlimit = -1;
    c.u32RecogFaceMinThresh = 64;
    c.u8DetectMethod = 1;
    c.u8DetectScoreThresh = 45;
    c.u32DetectIgnoreFaceSize = 20;
    c.u32DetectIgnoreEyeDistance = 7;
    c.u8FattEnable = 1;
    c.u8MaskEnable = 1;
    c.u8NoseEnable = 0;
    c.u8UpdateSteps = 9;
    c.u8ResultSmooth = 1;
    c.u8LandmarkEnable = 1;
    c.u8PoseEnable = 1;
    c.u8BlurEnable = 1;
    const VXI_VIDEO_FRAME_S f = Frame();
    // Two frames but one init: the handle is made on the first and kept for the second.
    ASSERT_EQ(Detect(c, f), 0);
    ASSERT_EQ(Detect(c, f), 0);
    EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), 1);
    const qvo_iva_face_param_t p = g_fam.Get([] { return g_fam.param; });
    const auto &r = p.recog_param;
    const auto &d = p.detect_param;
    // Compared as one array so a failure shows the whole record. The switches set above are 1
    // apart from NoseEnable, which is the 0 in eleventh place. tracking_enable 1, fstereo_enable
    // 0, fblur_grid_max 1 and upload_mode -1 follow from none of the settings assigned here.
    EXPECT_EQ((std::array<int, 20>{p.recog_enable,
                                   r.recog_mode,
                                   r.recog_use_better_lm,
                                   r.recog_matched_numlimit,
                                   r.recog_face_size_thresh,
                                   p.fdetect_enable,
                                   d.fd_method,
                                   d.reserved,
                                   p.fatt_enable,
                                   p.fmask_det_enable,
                                   p.fnose_det_enable,
                                   p.fatt_update_steps,
                                   p.fatt_smooth_enable,
                                   p.landmark_enable,
                                   p.tracking_enable,
                                   p.fstereo_enable,
                                   p.fpose_enable,
                                   p.fblur_enable,
                                   p.fblur_grid_max,
                                   p.upload_mode}),
              (std::array<int, 20>{1, 2, 1, -1, 64, 1, 1, 0, 1, 1, 0, 9, 1, 1, 1, 0, 1, 1, 1, -1}));
    // Score and similarity thresholds are set in percent and arrive as fractions, 55 as 0.55,
    // while the face size and eye distance keep their number, 20 as 20.0. The upload thresholds
    // and the focal length are fixed values.
    EXPECT_EQ(
        (std::array<float, 11>{r.recog_nomask_score_thresh, r.recog_mask_score_thresh,
                               r.recog_nomask_similar_thresh, r.recog_mask_similar_thresh,
                               d.detect_score_thresh, d.detect_ignore_face_size, d.detect_ignore_eye_distance,
                               p.upload_score_thresh0, p.upload_score_thresh1, p.focal_length, 0.0f}),
        (std::array<float, 11>{0.55f, 0.10f, 0.60f, 0.30f, 0.45f, 20.0f, 7.0f, 0.01f, 0.0f, 1062.0f, 0.0f}));
    EXPECT_STREQ(p.model_path, "/etc/qvo_nndata/");
    // The path is 16 characters long, so this covers the field from the terminator to its end. The
    // comparison above stops at the first zero and would miss leftover bytes behind it.
    EXPECT_EQ(std::string(p.model_path + 16, sizeof(p.model_path) - 16),
              std::string(sizeof(p.model_path) - 16, '\0'));
}

// The input size follows DetectMethod on every frame, without a new handle.
TEST_F(OrvuFace, InputSizeByDetectMethod) {
    const VXI_VIDEO_FRAME_S f = Frame();
    // An unknown method, here 7, gets the size of method 0. The list ends with the method it began
    // with, to show that the size also changes back.
    struct {
        uint8_t method;
        int w, h;
    } cases[] = {{1, 768, 448}, {0, 512, 288}, {2, 1024, 576}, {7, 512, 288}, {1, 768, 448}};
    IPC_CFG_FACE_S c = Cfg();
    for (const auto &k : cases) {
        SCOPED_TRACE(int(k.method));
        c.u8DetectMethod = k.method;
        ASSERT_EQ(Detect(c, f), 0);
        EXPECT_EQ(g_fam.Get([] {
            return std::array<int, 4>{g_fam.netW, g_fam.netH, g_fam.frameW, g_fam.frameH};
        }),
                  (std::array<int, 4>{k.w, k.h, 1280, 720}));
        // The larger of the two ratios is used, so the whole frame fits the input. For method 1
        // these are 1280 / 768 = 1.667 and 720 / 448 = 1.607, giving 1.667; for method 0 both are
        // 2.5.
        EXPECT_FLOAT_EQ(g_fam.Get([] { return g_fam.scale; }), std::max(1280.0f / k.w, 720.0f / k.h));
    }
    EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), 1);
}

// Null arguments, a failing init and a failing detect each give -1, and the next frame may succeed
// again.
TEST_F(OrvuFace, FailuresGiveMinusOne) {
    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_FACE_S c = Cfg();
    EXPECT_EQ(ORVU_FACE_Detect(nullptr, &f), -1);
    EXPECT_EQ(ORVU_FACE_Detect(&c, nullptr), -1);
    g_fam.Get([] { return g_fam.failInit = true; });
    EXPECT_EQ(Detect(c, f), -1);
    g_fam.Get([] { return g_fam.failInit = false; });
    EXPECT_EQ(Detect(c, f), 0);  // retried on the next frame
    g_fam.Get([] { return g_fam.failDetect = true; });
    EXPECT_EQ(Detect(c, f), -1);
    // The failed init and its retry make two. The failed detect adds none: the handle is kept
    // after it.
    EXPECT_EQ(g_fam.Get([] { return g_fam.inits; }), 2);
    // The one pass that succeeded found no face, and with nothing drawn before there is nothing to
    // erase, so no box call is made either.
    EXPECT_TRUE(g_sink.Get([] { return g_sink.boxes.empty(); }));
}

// A recognised face: one picture and one result at once, labelled with the
// matched name; an unknown one: a stranger result once 5 s pass without an
// improvement, each improvement starting the wait again.
TEST_F(OrvuFace, ResultsPerTrack) {
    MakeHandle();
    ASSERT_EQ(Enrol("A0000001", "Alice", 7), 0);
    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_FACE_S c = Cfg();
    c.u8LinkRec = 1;
    // Track 3 carries the feature Alice was enrolled with, seed 7; seed 99 is in no record, so
    // track 4 stays a stranger.
    g_fam.Get([] {
        g_fam.faces = {Face(3, cv::Rect2f(100.5f, 120, 80, 90), 0.9f, 7),
                       Face(4, cv::Rect2f(600, 100, 70, 70), 0.8f, 99)};
        return 0;
    });
    // The passes run at +1, +2 and +3 s with unchanged scores. Alice is seen three times but
    // stored once, and the stranger is still waiting.
    for (int i = 0; i < 3; i++) {
        g_ms += 1000;
        ASSERT_EQ(Detect(c, f), 0);
    }
    std::vector<FACE_RESULT_ITEM_S> res = Results();
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].u32Stranger, 0u);
    EXPECT_STREQ(res[0].stFace.szName, "Alice");
    EXPECT_STREQ(res[0].stFace.szIdNum, "A0000001");
    const std::string known = res[0].stFace.szPath;
    EXPECT_EQ(known.rfind("/data/face_result/Face_0_", 0), 0u) << known;
    // ShotMode 0: the crop rectangle truncated to whole pixels.
    cv::Mat pic = cv::imread(root_(known));
    ASSERT_FALSE(pic.empty());
    // The crop is 100.9 x 120.5 for this box; rounding to nearest would give a width of 101.
    EXPECT_EQ((std::array<int, 2>{pic.cols, pic.rows}), (std::array<int, 2>{100, 120}));
    // The boxes: red, the name only on the recognised face, reference size of the frame.
    const IPC_OSD_BOX_INFO_S b = g_sink.Get([] { return g_sink.boxes.back(); });
    EXPECT_EQ(b.s32Count, 2);
    EXPECT_EQ((std::array<unsigned, 3>{b.au32Color[0], b.au32AttrA[0], b.au32AttrB[0]}),
              (std::array<unsigned, 3>{255, 0, 0}));
    // The box goes out as edges, not as a size: right is 100.5 + 80 and bottom is 120 + 90, with
    // the half pixel kept.
    EXPECT_EQ((std::array<float, 4>{b.af32Left[0], b.af32Top[0], b.af32Right[0], b.af32Bottom[0]}),
              (std::array<float, 4>{100.5f, 120, 180.5f, 210}));
    EXPECT_STREQ(b.aszLabel[0], "Alice");
    EXPECT_STREQ(b.aszLabel[1], "");
    EXPECT_EQ((std::array<int, 2>{b.u16Width, b.u16Height}), (std::array<int, 2>{1280, 720}));
    // With LinkRec on, each of the three passes that saw faces asks for a recording, not just the
    // first.
    EXPECT_EQ(g_sink.Get([] { return g_sink.events; }), (std::vector<std::array<int, 3>>(3, {0, 4, 10})));

    // The stranger: improved at +3 s, so due 5 s after that and not before.
    g_fam.Get([] {
        // Rises from 0.8 to 0.85, which counts as an improvement and starts the 5 s wait again;
        // the clock is not moved before the next pass.
        g_fam.faces[1].score = 0.85f;
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);
    const uint64_t improved = g_ms;
    g_fam.Get([] {
        g_fam.faces.clear();
        return 0;
    });
    // Exactly 5000 ms after the improvement the entry is still kept, and it expires at 5001: the
    // wait has to be exceeded, not just reached.
    g_ms = improved + 5000;
    ASSERT_EQ(Detect(c, f), 0);
    EXPECT_EQ(Results().size(), 1u);
    g_ms = improved + 5001;
    ASSERT_EQ(Detect(c, f), 0);
    res = Results();
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[1].u32Stranger, 1u);
    EXPECT_STREQ(res[1].stFace.szName, "");
    EXPECT_TRUE(ipctest::FileExists(root_(res[1].stFace.szPath)));
    // Each result keeps a picture file of its own, so the stranger's must not replace Alice's.
    EXPECT_NE(std::string(res[1].stFace.szPath), known);
}

// Runs a stranger through its whole life for each ShotMode: seen once, gone, expired after 6 s and
// stored. Nobody is enrolled, so each case adds a stranger result.
TEST_F(OrvuFace, PicturesByShotMode) {
    const VXI_VIDEO_FRAME_S f = Frame(960, 540);
    struct {
        uint8_t shot;
        int w, h;
    } cases[] = {{0, 100, 120}, {1, 960, 540}};
    int track = 1;
    for (const auto &k : cases) {
        SCOPED_TRACE(int(k.shot));
        IPC_CFG_FACE_S c = Cfg();
        c.u8ShotMode = k.shot;
        g_fam.Get([&] {
            // A new track id for each case gives it a fresh entry. The box at (300.9, 200.2) has
            // its crop at about (290.2, 190.0), well inside the 960 x 540 frame, so nothing is cut
            // off at an edge.
            g_fam.faces = {Face(track++, cv::Rect2f(300.9f, 200.2f, 80, 90))};
            return 0;
        });
        ASSERT_EQ(Detect(c, f), 0);
        g_ms += 6000;
        g_fam.Get([] {
            g_fam.faces.clear();
            return 0;
        });
        ASSERT_EQ(Detect(c, f), 0);
        const std::vector<FACE_RESULT_ITEM_S> res = Results();
        ASSERT_FALSE(res.empty());
        cv::Mat pic = cv::imread(root_(res.back().stFace.szPath));
        ASSERT_FALSE(pic.empty());
        EXPECT_EQ((std::array<int, 2>{pic.cols, pic.rows}), (std::array<int, 2>{k.w, k.h}));
        // BGR on disk: the left half of the frame is red (RGB 200, 40, 10).
        const cv::Vec3b px = pic.at<cv::Vec3b>(pic.rows / 2, 5);
        // imread gives blue first, so index 2 is red. Column 5 lies in the left half in both
        // cases: at about 295 of 960 in the crop and at 5 in the whole frame. The limits 150 and
        // 60 leave room around 200 and 10 for JPEG loss.
        EXPECT_GT(px[2], 150);
        EXPECT_LT(px[0], 60);
    }
}

// Ten faces get boxes and entries; an eleventh none. Negative track ids are
// skipped without taking a box. A later new track replaces the oldest entry.
TEST_F(OrvuFace, TenTracksAndTheOldestReplaced) {
    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_FACE_S c = Cfg();
    g_fam.Get([] {
        // Comes first in the list, so if it took a box the others would move up by one and the
        // tenth box would start at 800 instead of 900.
        g_fam.faces.push_back(Face(-1, cv::Rect2f(0, 0, 20, 20)));
        for (int i = 0; i < 11; i++)
            g_fam.faces.push_back(Face(10 + i, cv::Rect2f(100 * i, 50, 60, 60)));
        return 0;
    });
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(Detect(c, f), 0);  // constant scores: no new picture
        g_ms += 100;
    }
    const IPC_OSD_BOX_INFO_S b = g_sink.Get([] { return g_sink.boxes.back(); });
    EXPECT_EQ(b.s32Count, 10);
    EXPECT_FLOAT_EQ(b.af32Left[0], 0.0f);
    EXPECT_FLOAT_EQ(b.af32Left[9], 900.0f);
    auto pictures = [&] {
        // Counts files by "Face_" with the underscore, which leaves FaceResult.dat in the same
        // folder out.
        return ipctest::SplitLines(ipctest::Shell("ls " + root_("/data/face_result") + " | grep Face_"))
            .size();
    };
    // Ten passes over ten tracks leave ten files: a track gets a picture when it is first seen and
    // another only when its score improves.
    EXPECT_EQ(pictures(), 10u);
    // Expired together: ten stranger results, none for the eleventh face.
    g_fam.Get([] {
        g_fam.faces.clear();
        return 0;
    });
    g_ms += 5001;
    ASSERT_EQ(Detect(c, f), 0);
    EXPECT_EQ(Results().size(), 10u);

    // Ten tracks at increasing times, then an eleventh: track 30 (the oldest) goes.
    for (int i = 0; i < 10; i++) {
        g_fam.Get([&] {
            // One face per pass, 10 ms apart, so the entries have different ages. Tracks missing
            // from a pass stay in the table until they expire, which fills it with 30 to 39.
            g_fam.faces = {Face(30 + i, cv::Rect2f(100 * i, 50, 60, 60))};
            return 0;
        });
        ASSERT_EQ(Detect(c, f), 0);
        g_ms += 10;
    }
    g_fam.Get([] {
        // The order matters: 40 finds the table full and takes the place of 30, the oldest; 30
        // comes next in the same pass, is no longer known and takes the place of 31.
        g_fam.faces = {Face(40, cv::Rect2f(5, 5, 60, 60)), Face(30, cv::Rect2f(0, 50, 60, 60))};
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);  // 40 pushes 30 out; 30 then takes a new entry, pushing 31 out
    g_fam.Get([] {
        g_fam.faces.clear();
        return 0;
    });
    g_ms += 6000;
    ASSERT_EQ(Detect(c, f), 0);
    // 30 and 31 lost their pending results; 30 got a later one with its new entry.
    EXPECT_EQ(Results().size(), 10u + 10u);
    // Twelve new pictures: one for each of 30 to 39, one for 40 and a second one for 30. An entry
    // that is pushed out loses its result, but its file stays.
    EXPECT_EQ(pictures(), 10u + 12u);
}

// Slot 4 is erased once when the faces leave; DrawRect 0 draws nothing but
// still stores; DrawName 0 draws no label.
TEST_F(OrvuFace, SlotClearedOnceAndDrawSwitches) {
    MakeHandle();
    ASSERT_EQ(Enrol("B0000001", "Bob", 5), 0);
    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_FACE_S c = Cfg();
    c.u8DrawName = 0;
    g_fam.Get([] {
        g_fam.faces = {Face(1, cv::Rect2f(100, 100, 80, 80), 0.9f, 5)};
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);
    EXPECT_STREQ(g_sink.Get([] { return g_sink.boxes.back(); }).aszLabel[0], "");
    g_fam.Get([] {
        g_fam.faces.clear();
        return 0;
    });
    // Of the three empty passes just the first sends a box call, with count 0 to erase the slot.
    // Together with the face's own call that makes two.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Detect(c, f), 0);
    std::vector<IPC_OSD_BOX_INFO_S> boxes = g_sink.Get([] { return g_sink.boxes; });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].s32Count, 0);
    EXPECT_TRUE(g_sink.Get([] { return g_sink.events.empty(); }));  // LinkRec 0

    c.u8DrawRect = 0;
    g_fam.Get([] {
        // A new track, so a second result is due; Bob is recognised and stored in the same pass
        // without waiting. The box count staying at 2 shows that DrawRect stops the drawing, not
        // the storing.
        g_fam.faces = {Face(2, cv::Rect2f(100, 100, 80, 80), 0.9f, 5)};
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);
    EXPECT_EQ(g_sink.Get([] { return g_sink.boxes.size(); }), 2u);
    EXPECT_EQ(Results().size(), 2u);
    EXPECT_EQ(g_sink.Get([] { return g_sink.otherSlots; }), 0);
}

// Checks the factor by which a picture is shrunk and where it lands in the fixed 250 x 250 matrix.
// The factor is a whole number and is returned, so positions can be scaled back. Note that 250 x
// 250 is halved although it would fit as it is.
TEST(OrvuFacePad, ScaleAndPlacement) {
    struct {
        int w, h;
        float s;
        int outW, outH;  // the picture's part of the 250 x 250 matrix
    } cases[] = {
        {100, 100, 1, 100, 100},   {250, 250, 2, 125, 125}, {300, 300, 2, 150, 150}, {600, 600, 3, 200, 200},
        {1000, 1000, 4, 250, 250}, {100, 50, 1, 100, 50},   {500, 250, 2, 250, 125}, {375, 750, 3, 125, 250},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        cv::Mat src(k.h, k.w, CV_8UC3, cv::Scalar(10, 20, 30)), dst;
        EXPECT_FLOAT_EQ(ORVU_FACE_ResizePad(src, 250, 250, dst), k.s);
        ASSERT_EQ((std::array<int, 3>{dst.cols, dst.rows, dst.type()}),
                  (std::array<int, 3>{250, 250, CV_8UC3}));
        // No channel of the source colour is 0 and the padding is, so counting nonzero values
        // measures the picture's area: 500 x 250 at factor 2 gives 250 * 125 * 3 = 93750.
        // reshape(1) is needed because countNonZero takes one channel.
        EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 0), k.outW * k.outH * 3);
        // The far corner of the picture sits at its own width and height less one, which together
        // with the count places it at the top left with the padding to the right and below.
        EXPECT_EQ(dst.at<cv::Vec3b>(k.outH - 1, k.outW - 1), cv::Vec3b(10, 20, 30));
    }
}

// ---- pictures ----

// Only a whole, well-formed decode gives a buffer; its pixels are RGB.
TEST_F(OrvuFace, JpegDecoding) {
    cv::Mat bgr(30, 40, CV_8UC3, cv::Scalar(10, 20, 250));  // red
    std::vector<uchar> buf;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, buf, {cv::IMWRITE_JPEG_QUALITY, 100}));
    const std::string colour(buf.begin(), buf.end());
    cv::Mat grey(16, 24, CV_8UC1, cv::Scalar(128));
    ASSERT_TRUE(cv::imencode(".jpg", grey, buf));
    const std::string gray(buf.begin(), buf.end());
    cv::Mat other(30, 48, CV_8UC3, cv::Scalar(0, 0, 0));
    ASSERT_TRUE(cv::imencode(".jpg", other, buf));
    const std::string wider(buf.begin(), buf.end());
    struct {
        const char *what;
        std::string data;
        int rc, w, h;
    } cases[] = {
        {"colour", colour, 0, 40, 30},
        {"grey as RGB", gray, 0, 24, 16},
        {"not a jpeg", "\x89PNG\r\n\x1a\n0000", -1, 0, 0},
        {"truncated", colour.substr(0, colour.size() - 40), -1, 0, 0},
        {"cut in the header", colour.substr(0, 100), -1, 0, 0},
        {"empty", "", -1, 0, 0},
    };
    const std::string path = root_("/tmp/t.jpg");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(ipctest::WriteFile(path, k.data));
        // The -5 marks outputs that were not written: a failed load must leave both as they were.
        int w = -5, h = -5;
        // The loader is given the path as on the board and finds the file under the temporary
        // root, where the test wrote it.
        uint8_t *rgb = ORVU_FACEDB_JpegLoad("/tmp/t.jpg", &w, &h);
        EXPECT_EQ(rgb != nullptr, k.rc == 0);
        if (rgb != nullptr) {
            EXPECT_EQ((std::array<int, 2>{w, h}), (std::array<int, 2>{k.w, k.h}));
            // The pictures are of one colour, so the green of the last pixel equals that of the
            // first if the rows were filled to the end.
            EXPECT_EQ(rgb[size_t(w * h - 1) * 3 + 1], rgb[1]);
            if (k.w == 40) {
                EXPECT_GT(rgb[0], 200);  // R first
            }
        } else {
            EXPECT_EQ((std::array<int, 2>{w, h}), (std::array<int, 2>{-5, -5}));
        }
        // The buffer belongs to the caller and is released with free; on a failed load it is null,
        // which free accepts.
        free(rgb);
    }
    // A buffer sized for one picture is not filled from a file of another size.
    ASSERT_TRUE(ipctest::WriteFile(path, colour));
    int w = 0, h = 0, stride = 0;
    // Without a buffer the call just reports the size, which the caller uses to allocate one for a
    // second call.
    ASSERT_EQ(JPEG_DecodeFile("/tmp/t.jpg", &w, &h, &stride, nullptr), 0);
    EXPECT_EQ((std::array<int, 3>{w, h, stride}), (std::array<int, 3>{40, 30, 120}));
    std::vector<uint8_t> into(size_t(h) * size_t(stride), 7);
    ASSERT_TRUE(ipctest::WriteFile(path, wider));
    // The width, height and stride from the first call go in as the size the buffer was made for,
    // 30 * 120 = 3600 bytes. The file now holds a 48-pixel wide picture that needs 30 * 144 =
    // 4320, so it is refused before anything is written.
    EXPECT_EQ(JPEG_DecodeFile("/tmp/t.jpg", &w, &h, &stride, into.data()), -1);
    EXPECT_EQ(into, std::vector<uint8_t>(into.size(), 7));
    EXPECT_EQ(JPEG_DecodeFile(nullptr, &w, &h, &stride, nullptr), -1);
    EXPECT_EQ(JPEG_DecodeFile("/tmp/missing.jpg", &w, &h, &stride, nullptr), -1);
}

// ---- database ----

// An enrolment moves the upload into the folder, and the file holds the
// header and the record as an independent reader finds them.
TEST_F(OrvuFace, AddStoresRecordAndPicture) {
    MakeHandle();
    // The upload written by Python's OpenCV, as the web interface's would be.
    const std::string up = root_(ORVU_FACEDB_UPLOAD);
    int st = 0;
    ipctest::Shell(
        "/usr/bin/python3 -c \"import cv2, numpy as n; i = n.zeros((240, 200, 3), n.uint8); "
        "i[60:180, 50:150] = (40, 160, 220); cv2.imwrite('" +
            up + "', i)\"",
        &st);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const std::string upload = ipctest::ReadFile(up);
    // The add moves the upload away, so a copy is kept to compare the stored picture with byte for
    // byte.
    ASSERT_EQ(ipctest::Shell("cp " + up + " " + root_("/upload.copy") + "; echo $?"), "0\n");
    Still(42);
    ASSERT_EQ(
        ORVU_FACEDB_Add("ID12345678901234567890", "Alexandra_Ramirez-Lopez", 1, 19870612, ORVU_FACEDB_UPLOAD),
        0);
    // The picture reaches the family in its own size, 200 wide and 240 high; numpy names the rows
    // first.
    EXPECT_EQ(g_fam.Get([] {
        return std::array<int, 2>{g_fam.frameW, g_fam.frameH};
    }),
              (std::array<int, 2>{200, 240}));
    // Enrolment hands over a scale of -1, where a live frame carries the ratio between frame and
    // network input.
    EXPECT_FLOAT_EQ(g_fam.Get([] { return g_fam.scale; }), -1.0f);
    EXPECT_FALSE(ipctest::FileExists(up));
    // The number has 22 characters and is cut to 19; the file name is built from the cut number,
    // so it agrees with the record. The name is cut to 19 in the same way.
    const std::string pic = root_("/data/facedb/ID12345678901234567.jpg");
    EXPECT_EQ(ipctest::Shell("cmp " + pic + " " + root_("/upload.copy") + "; echo $?"), "0\n");
    struct stat sb;
    ASSERT_EQ(stat(pic.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(root_("/data/facedb").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0755u);

    Still(43, 0.4f);  // below 0.5: enrolled with a zero feature
    Upload();
    // The path is compared after it has been resolved, so a doubled slash and a dot still name the
    // upload.
    ASSERT_EQ(ORVU_FACEDB_Add("second", "Bo", 2, 0, "/tmp//./face.jpg"), 0);

    uint32_t count = 0, nextId = 0;
    std::string magic;
    const std::vector<Rec> recs = ReadDb(db_, &count, &nextId, &magic);
    // A header of 12 bytes and 640 for each record, here 1292.
    EXPECT_EQ(ipctest::ReadFile(db_).size(), 12u + 640u * 2);
    // The bytes on disk are "xvc" and a zero; read as a little-endian number they are the 637678
    // that the script prints below.
    EXPECT_EQ(ipctest::Shell("xxd -l 4 -p " + db_), "78766300\n");
    EXPECT_EQ(magic, "637678");
    EXPECT_EQ((std::array<uint32_t, 2>{count, nextId}), (std::array<uint32_t, 2>{2, 2}));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].idnum, "ID12345678901234567");
    EXPECT_EQ(recs[0].name, "Alexandra_Ramirez-L");
    EXPECT_EQ((std::array<int, 2>{recs[0].gender, recs[0].birthday}), (std::array<int, 2>{1, 19870612}));
    EXPECT_EQ(recs[0].path, "/data/facedb/ID12345678901234567.jpg");
    EXPECT_EQ(recs[0].id, 0u);
    EXPECT_EQ(recs[0].feature, Stored(Feature(42)));
    EXPECT_EQ(recs[1].id, 1u);
    EXPECT_EQ(recs[1].feature, Bytes(524, 0));
    // The gallery follows: both features in list order.
    Bytes both = Stored(Feature(42));
    // The second person's zero feature still takes its 524 bytes in the gallery; leaving it out
    // would shift the positions of those behind it and give faces the wrong names.
    both.resize(2 * 524, 0);
    EXPECT_EQ(LastGallery(), both);
}

// Refused enrolments touch nothing: no record, no picture, the upload kept.
TEST_F(OrvuFace, AddRefusals) {
    MakeHandle();
    // One person is enrolled beforehand, so the checks below compare against a file with content
    // and FIRST1 can be refused as a duplicate.
    ASSERT_EQ(Enrol("FIRST1", "First", 1), 0);
    const std::string before = ipctest::ReadFile(db_);
    ipctest::MakeDirs(root_("/data/x"));
    ipctest::MakeDirs(root_("/tmp/sub"));
    ASSERT_TRUE(ipctest::WriteFile(root_("/etc/other.jpg"), "keep"));
    // Return values: -1 for a bad argument, -3 for a number already enrolled. Five characters are
    // the shortest number taken, since ABCD fails and ABCDE passes further down. Of the paths, the
    // one through /tmp/sub resolves to /etc/other.jpg and the last -1 case is relative.
    struct {
        const char *id, *name, *path;
        int rc;
    } cases[] = {
        {nullptr, "n", ORVU_FACEDB_UPLOAD, -1},
        {"ABCDE", nullptr, ORVU_FACEDB_UPLOAD, -1},
        {"ABCDE", "n", nullptr, -1},
        {"ABCD", "n", ORVU_FACEDB_UPLOAD, -1},
        {"../../x", "n", ORVU_FACEDB_UPLOAD, -1},
        {"..abcde", "n", ORVU_FACEDB_UPLOAD, -1},
        {".hidden", "n", ORVU_FACEDB_UPLOAD, -1},
        {"ab/cdef", "n", ORVU_FACEDB_UPLOAD, -1},
        {"ABCDE", "n", "/etc/other.jpg", -1},
        {"ABCDE", "n", "/tmp/sub/../../etc/other.jpg", -1},
        {"ABCDE", "n", "tmp/face.jpg", -1},
        {"FIRST1", "n", ORVU_FACEDB_UPLOAD, -3},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.id ? k.id : "(null)") + " " + (k.path ? k.path : "(null)"));
        const std::string upload = Upload();
        Still(9);
        EXPECT_EQ(ORVU_FACEDB_Add(k.id, k.name, 0, 0, k.path), k.rc);
        EXPECT_EQ(ipctest::ReadFile(db_), before);
        EXPECT_EQ(ipctest::ReadFile(root_(ORVU_FACEDB_UPLOAD)), upload);
        EXPECT_EQ(ipctest::ReadFile(root_("/etc/other.jpg")), "keep");
        EXPECT_EQ(ipctest::Shell("ls " + root_("/data/facedb")), "FIRST1.jpg\nfacedb.dat\n");
        // Here the picture for the number "../../x" would land if the number went into the file
        // name unchecked.
        EXPECT_FALSE(ipctest::FileExists(root_("/x.jpg")));
    }
    // A path that resolves to the upload is the upload.
    Upload();
    // This path goes through /tmp/sub and back, so that folder has to exist for it to resolve.
    EXPECT_EQ(ORVU_FACEDB_Add("ABCDE", "n", 0, 0, "/tmp/./sub/../face.jpg"), 0);
    EXPECT_EQ(ORVU_FACEDB_Del("ABCDE"), 0);
    EXPECT_EQ(ipctest::ReadFile(db_).size(), before.size());  // the deleted record's bytes are gone
    // Read again as the new baseline: the size is back to what it was, but the add and delete in
    // between may have changed the header.
    const std::string after = ipctest::ReadFile(db_);
    // A link in place of the upload is not followed.
    unlink(root_(ORVU_FACEDB_UPLOAD).c_str());
    // The link points at a real file under the temporary root, so the refusal comes from the link
    // and not from a missing target.
    ASSERT_EQ(symlink(root_("/etc/other.jpg").c_str(), root_(ORVU_FACEDB_UPLOAD).c_str()), 0);
    EXPECT_EQ(ORVU_FACEDB_Add("LINKED", "n", 0, 0, ORVU_FACEDB_UPLOAD), -1);
    EXPECT_EQ(ipctest::ReadFile(root_("/etc/other.jpg")), "keep");
    EXPECT_EQ(ipctest::ReadFile(db_), after);
}

// Pictures that do not decode, or show no face, give -1 and change nothing.
TEST_F(OrvuFace, BadPicturesAndNoFace) {
    MakeHandle();
    const std::string good = Upload(160, 120);
    struct {
        const char *what;
        std::string data;
        bool fail;  // compute fails (no face)
    } cases[] = {
        {"not a jpeg", "GIF89a not a picture at all", false},
        {"empty", "", false},
        {"truncated", good.substr(0, good.size() / 2), false},
        {"header only", good.substr(0, 200), false},
        {"no face", good, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(ipctest::WriteFile(root_(ORVU_FACEDB_UPLOAD), k.data));
        Still(3);
        // Set in each round, true or false, so the failure does not carry over into a case added
        // behind it.
        g_fam.Get([&] { return g_fam.failCompute = k.fail; });
        EXPECT_EQ(ORVU_FACEDB_Add("PERSON1", "P", 0, 0, ORVU_FACEDB_UPLOAD), -1);
        EXPECT_EQ(ORVU_FACEDB_GetCount(), 0);
        // The upload stays after a failed add, whatever it contains, so the add may move it only
        // once the feature has been computed.
        EXPECT_EQ(ipctest::ReadFile(root_(ORVU_FACEDB_UPLOAD)), k.data);
        EXPECT_FALSE(ipctest::FileExists(root_("/data/facedb/PERSON1.jpg")));
    }
    // A compute that finds nothing is no face either.
    g_fam.Get([] {
        g_fam.failCompute = false;
        // The compute now returns 0 but no nodes, so the result code alone does not prove that
        // there is a face.
        g_fam.stills.clear();
        return 0;
    });
    ASSERT_TRUE(ipctest::WriteFile(root_(ORVU_FACEDB_UPLOAD), good));
    EXPECT_EQ(ORVU_FACEDB_Add("PERSON1", "P", 0, 0, ORVU_FACEDB_UPLOAD), -1);
    // Just the header: the file exists from the start and no failed add has put a record into it.
    EXPECT_EQ(ipctest::ReadFile(db_).size(), 12u);
}

// Enrolment needs the handle of the face detector; stopped, nothing works.
TEST_F(OrvuFace, NeedsHandleAndStart) {
    // No frame has been through the detector yet, so there is no handle to compute the feature
    // with.
    EXPECT_EQ(Enrol("EARLY1", "E", 1), -1);
    EXPECT_TRUE(ipctest::FileExists(root_(ORVU_FACEDB_UPLOAD)));
    MakeHandle();
    EXPECT_EQ(Enrol("EARLY1", "E", 1), 0);
    ORVU_FACE_UnloadModel();
    EXPECT_EQ(g_fam.Get([] { return g_fam.deinits; }), 1);
    ORVU_FACEDB_QUERY_S q{};
    ORVU_FACEDB_PAGE_S page;
    ORVU_FACEDB_ITEM_S it;
    EXPECT_EQ(Enrol("LATE01", "L", 2), -1);
    EXPECT_EQ(ORVU_FACEDB_Del("EARLY1"), -1);
    EXPECT_EQ(ORVU_FACEDB_Modify("EARLY1", "x", -1, 0, nullptr), -1);
    EXPECT_EQ(ORVU_FACEDB_Inq(&q, &page), -1);
    EXPECT_EQ(ORVU_FACEDB_GetItem(0, &it), -1);
    // While stopped the count is 0 rather than an error, unlike the calls above, which give -1.
    EXPECT_EQ(ORVU_FACEDB_GetCount(), 0);
    // Started again, the file gives the record back.
    ASSERT_EQ(ORVU_FACE_Init(), 0);
    EXPECT_EQ(ORVU_FACEDB_GetCount(), 1);
    ASSERT_EQ(ORVU_FACEDB_GetItem(0, &it), 0);
    EXPECT_STREQ(it.szIdNum, "EARLY1");
}

// A second add of the same number that passed the first check while the
// first add computed its feature is refused when it comes to append.
TEST_F(OrvuFace, TwoAddsOfOneIdNumber) {
    MakeHandle();
    const std::string upload = Upload();
    Still(21);
    // The counter and flags are global and are set here before either thread starts; the count may
    // still hold decodes from earlier enrolments.
    g_decodes = 0;
    g_inCompute = false;
    g_holdCompute = true;
    int first = 1, second = 1;
    std::thread a([&] { first = ORVU_FACEDB_Add("SAME0001", "First", 1, 0, ORVU_FACEDB_UPLOAD); });
    // From here the first add has passed its duplicate check, decoded the picture and is held in
    // compute, with nothing appended yet. The second add must not start sooner, or it could be the
    // one that is held.
    ASSERT_TRUE(ipctest::WaitFor([] { return g_inCompute.load(); }, std::chrono::seconds(120)));
    // Its decode raises g_decodes to 2 and so releases the first. If the add held the database
    // lock while computing, this thread could not get that far and the count below would stay at
    // 1.
    std::thread b([&] { second = ORVU_FACEDB_Add("SAME0001", "Second", 2, 0, ORVU_FACEDB_UPLOAD); });
    a.join();
    b.join();
    EXPECT_EQ(g_decodes.load(), 2);  // both passed the first check
    EXPECT_EQ((std::array<int, 2>{first, second}), (std::array<int, 2>{0, -3}));
    const std::vector<Rec> recs = ReadDb(db_);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].name, "First");
    // The picture must be the one the first add stored: the refused second add neither replaces
    // nor removes it.
    EXPECT_EQ(ipctest::ReadFile(root_("/data/facedb/SAME0001.jpg")), upload);
}

TEST_F(OrvuFace, TwentyIsFull) {
    MakeHandle();
    // Numbers PERSON10 to PERSON29 with seeds 0 to 19, so a record's place in the list can be told
    // from its feature.
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(Enrol("PERSON" + std::to_string(10 + i), "P" + std::to_string(i), uint8_t(i)), 0) << i;
    const std::string upload = Upload();
    // A full list has a return value of its own, -2, and like the other refusals leaves the upload
    // in place.
    EXPECT_EQ(ORVU_FACEDB_Add("PERSON99", "Q", 0, 0, ORVU_FACEDB_UPLOAD), -2);
    EXPECT_EQ(ipctest::ReadFile(root_(ORVU_FACEDB_UPLOAD)), upload);
    EXPECT_FALSE(ipctest::FileExists(root_("/data/facedb/PERSON99.jpg")));
    EXPECT_EQ(ipctest::ReadFile(db_).size(), 12u + 640u * 20);
    EXPECT_EQ(ORVU_FACEDB_GetCount(), 20);
    // Export: every feature in list order.
    uint8_t *all = nullptr;
    // The export allocates one block with the features back to back, 20 * 524 = 10480 bytes here,
    // returns their number and leaves the block to the caller to free.
    ASSERT_EQ(ORVU_FACEDB_Export(&all), 20);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(Bytes(all + 524 * i, all + 524 * (i + 1)), Stored(Feature(uint8_t(i)))) << i;
    free(all);
}

TEST_F(OrvuFace, ModifyAndGetItem) {
    MakeHandle();
    ASSERT_EQ(Enrol("MOD0001", "Mo", 1), 0);
    ASSERT_EQ(Enrol("MOD0002", "Ma", 2), 0);
    // Nothing given: no save (the emptied file stays empty) and no gallery rebuild.
    const std::string before = ipctest::ReadFile(db_);
    const size_t galleries = g_fam.Get([] { return g_fam.galleries.size(); });
    // Empties the file behind the module's back while the list stays in memory, so a save of any
    // kind would show as a file that is no longer empty.
    ASSERT_EQ(truncate(db_.c_str(), 0), 0);  // a save would write it again
    EXPECT_EQ(ORVU_FACEDB_Modify("MOD0001", nullptr, -1, 0, nullptr), 0);
    EXPECT_EQ(ipctest::ReadFile(db_), "");
    // A number that is not enrolled is no error for Modify: it gives 0 and changes nothing.
    EXPECT_EQ(ORVU_FACEDB_Modify("ABSENT1", "x", 3, 4, nullptr), 0);
    EXPECT_EQ(ipctest::ReadFile(db_), "");
    EXPECT_EQ(g_fam.Get([] { return g_fam.galleries.size(); }), galleries);
    // Puts the file back so the next steps start from a matching state.
    ASSERT_TRUE(ipctest::WriteFile(db_, before));

    // A null name, gender -1 and birthday 0 each mean leave as it is; gender 0 is a value and is
    // stored. The cases build on each other: the gender 0 of the second is still there in the
    // third, as is the cut name of the first.
    struct {
        const char *name;
        int gender, birthday;
        std::string wantName;
        int wantGender, wantBirthday;
    } cases[] = {
        {"Renamed-to-a-long-name", -1, 0, "Renamed-to-a-long-n", 1, 19900101},
        {nullptr, 0, 0, "Renamed-to-a-long-n", 0, 19900101},
        {nullptr, -1, 20001231, "Renamed-to-a-long-n", 0, 20001231},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.wantName);
        EXPECT_EQ(ORVU_FACEDB_Modify("MOD0001", k.name, k.gender, k.birthday, nullptr), 0);
        const std::vector<Rec> recs = ReadDb(db_);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ((std::array<std::string, 2>{recs[0].name, recs[1].name}),
                  (std::array<std::string, 2>{k.wantName, "Ma"}));
        EXPECT_EQ((std::array<int, 2>{recs[0].gender, recs[0].birthday}),
                  (std::array<int, 2>{k.wantGender, k.wantBirthday}));
    }
    // A new picture gives a new feature; the upload path is checked as for an add.
    Upload();
    Still(77);
    // The path is checked before anything is changed, so the old feature, seed 2, is still there.
    EXPECT_EQ(ORVU_FACEDB_Modify("MOD0002", nullptr, -1, 0, "/etc/passwd"), -1);
    EXPECT_EQ(ReadDb(db_)[1].feature, Stored(Feature(2)));
    EXPECT_EQ(ORVU_FACEDB_Modify("MOD0002", nullptr, -1, 0, ORVU_FACEDB_UPLOAD), 0);
    EXPECT_EQ(ReadDb(db_)[1].feature, Stored(Feature(77)));
    // The changed person keeps the second place; the gallery is rebuilt in list order with the new
    // feature.
    Bytes gallery = Stored(Feature(1));
    const Bytes second = Stored(Feature(77));
    gallery.insert(gallery.end(), second.begin(), second.end());
    EXPECT_EQ(LastGallery(), gallery);

    ORVU_FACEDB_ITEM_S it{};
    ASSERT_EQ(ORVU_FACEDB_GetItem(1, &it), 0);
    EXPECT_STREQ(it.szIdNum, "MOD0002");
    EXPECT_STREQ(it.szPath, "/data/facedb/MOD0002.jpg");
    // Positions run from 0 to the count less one, so the count itself is already outside.
    EXPECT_EQ(ORVU_FACEDB_GetItem(ORVU_FACEDB_GetCount(), &it), -1);
    EXPECT_EQ(ORVU_FACEDB_GetItem(-1, &it), -1);
}

// Deleting removes the picture and rebuilds the gallery; deleting the last
// person installs an empty one, so the person's face is a stranger after.
TEST_F(OrvuFace, DeleteRebuildsGallery) {
    MakeHandle();
    ASSERT_EQ(Enrol("DEL0001", "Dee", 11), 0);
    ASSERT_EQ(Enrol("DEL0002", "Dan", 12), 0);
    ASSERT_EQ(ORVU_FACEDB_Del("DEL0001"), 0);
    EXPECT_FALSE(ipctest::FileExists(root_("/data/facedb/DEL0001.jpg")));
    EXPECT_TRUE(ipctest::FileExists(root_("/data/facedb/DEL0002.jpg")));
    EXPECT_EQ(LastGallery(), Stored(Feature(12)));
    // Deleting someone who is not there succeeds; a null number is an error.
    EXPECT_EQ(ORVU_FACEDB_Del("DEL0001"), 0);  // absent
    EXPECT_EQ(ORVU_FACEDB_Del(nullptr), -1);
    std::vector<Rec> recs = ReadDb(db_);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].idnum, "DEL0002");

    const VXI_VIDEO_FRAME_S f = Frame();
    IPC_CFG_FACE_S c = Cfg();
    g_fam.Get([] {
        g_fam.faces = {Face(5, cv::Rect2f(100, 100, 80, 80), 0.9f, 12)};
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);
    ASSERT_EQ(Results().size(), 1u);
    // Dan was second when enrolled and moved up to 0. With a list or a gallery left in the old
    // order the match would get the wrong name or none.
    EXPECT_STREQ(Results()[0].stFace.szName, "Dan");  // position 0 after the delete

    ASSERT_EQ(ORVU_FACEDB_Del("DEL0002"), 0);
    // An empty gallery has to be installed explicitly; otherwise the family would go on matching
    // the one with Dan in it.
    EXPECT_EQ(LastGallery(), Bytes());
    EXPECT_EQ(ipctest::ReadFile(db_).size(), 12u);
    g_fam.Get([] {
        // A new track id, because track 5 already has its result and its entry; the feature is
        // still Dan's.
        g_fam.faces = {Face(6, cv::Rect2f(100, 100, 80, 80), 0.9f, 12)};
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);
    g_ms += 5001;
    g_fam.Get([] {
        g_fam.faces.clear();
        return 0;
    });
    ASSERT_EQ(Detect(c, f), 0);
    const std::vector<FACE_RESULT_ITEM_S> res = Results();
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[1].u32Stranger, 1u);
    EXPECT_STREQ(res[1].stFace.szName, "");
}

TEST_F(OrvuFace, Inquiries) {
    MakeHandle();
    const struct {
        const char *id, *name;
        int gender, birthday;
    } people[] = {{"INQ0001", "Ann", 1, 100},
                  {"INQ0002", "Ben", 2, 200},
                  {"INQ0003", "Ann", 1, 300},
                  {"INQ0004", "Cy", 2, 100},
                  {"INQ0005", "Ann", 2, 100}};
    // The people get the ids 0 to 4 in this order, which the paging below counts on.
    for (const auto &p : people) {
        Upload();
        Still(1);
        ASSERT_EQ(ORVU_FACEDB_Add(p.id, p.name, p.gender, p.birthday, ORVU_FACEDB_UPLOAD), 0);
    }
    // The key is text or a number, depending on the type: 1 looks up the name, 2 the gender, 3 the
    // identity number and 4 the birthday, while 0 takes everyone. The query starts zeroed, so the
    // search begins at id 0.
    auto key = [](uint32_t type, const char *text, int value) {
        ORVU_FACEDB_QUERY_S q{};
        q.u32Type = type;
        q.u32Count = 20;
        if (text)
            strncpy(q.unKey.szText, text, sizeof(q.unKey.szText));
        else
            q.unKey.s32Value = value;
        return q;
    };
    struct {
        ORVU_FACEDB_QUERY_S q;
        std::vector<std::string> ids;
    } cases[] = {
        {key(0, nullptr, 0), {"INQ0001", "INQ0002", "INQ0003", "INQ0004", "INQ0005"}},
        {key(1, "Ann", 0), {"INQ0001", "INQ0003", "INQ0005"}},
        {key(2, nullptr, 2), {"INQ0002", "INQ0004", "INQ0005"}},
        {key(3, "INQ0004", 0), {"INQ0004"}},
        {key(4, nullptr, 100), {"INQ0001", "INQ0004", "INQ0005"}},
        {key(1, "Nobody", 0), {}},
        {key(9, nullptr, 0), {}},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.q.u32Type);
        ORVU_FACEDB_PAGE_S page;
        // Filled with AB so that a total or count the inquiry did not write shows up as a huge
        // number, also when nothing matches.
        memset(&page, 0xAB, sizeof(page));
        // A search without a match, or of the unknown type 9, gives 0 and an empty page, not an
        // error.
        EXPECT_EQ(ORVU_FACEDB_Inq(&k.q, &page), int(k.ids.size()));
        EXPECT_EQ(page.u32Total, k.ids.size());
        std::vector<std::string> got;
        // The second bound keeps the loop inside the page's 20 items should the count be wrong.
        for (uint32_t i = 0; i < page.u32Count && i < 20; i++)
            got.push_back(page.astItem[i].szIdNum);
        EXPECT_EQ(got, k.ids);
    }
    // Pages of two: the first counts all, later ones return at once.
    ORVU_FACEDB_QUERY_S q = key(0, nullptr, 0);
    q.u32Count = 2;
    ORVU_FACEDB_PAGE_S page{};
    EXPECT_EQ(ORVU_FACEDB_Inq(&q, &page), 5);
    // A total of 5, two items with ids 0 and 1, and 2 as the id to go on from.
    EXPECT_EQ((std::array<uint32_t, 3>{page.u32Total, page.u32Count, page.u32NextId}),
              (std::array<uint32_t, 3>{5, 2, 2}));
    q.u32StartId = page.u32NextId;
    // A marker: a later page must leave the total alone, so the caller keeps the one from the
    // first page.
    page.u32Total = 77;
    // From a start id other than 0 the return value is the number of items on the page, 2, and no
    // longer the total.
    EXPECT_EQ(ORVU_FACEDB_Inq(&q, &page), 2);
    EXPECT_EQ((std::array<uint32_t, 3>{page.u32Total, page.u32Count, page.u32NextId}),
              (std::array<uint32_t, 3>{77, 2, 4}));
    EXPECT_STREQ(page.astItem[0].szIdNum, "INQ0003");
    // After five enrolments the next id is 5, so 6 can have come from no page.
    q.u32StartId = 6;  // beyond the next id
    EXPECT_EQ(ORVU_FACEDB_Inq(&q, &page), -1);
    q.u32StartId = 0;
    q.u32Count = 50;
    EXPECT_EQ(ORVU_FACEDB_Inq(&q, &page), 5);
    // A request for more than a page holds is lowered to 20, and the lowered number is written
    // back into the caller's query.
    EXPECT_EQ(q.u32Count, 20u);
    EXPECT_EQ(ORVU_FACEDB_Inq(nullptr, &page), -1);
    EXPECT_EQ(ORVU_FACEDB_Inq(&q, nullptr), -1);
}

// At start a damaged or foreign file is replaced by an empty one, and a
// record whose picture is gone is dropped.
TEST_F(OrvuFace, LoadChecks) {
    MakeHandle();
    ASSERT_EQ(Enrol("LOAD001", "L1", 1), 0);
    ASSERT_EQ(Enrol("LOAD002", "L2", 2), 0);
    ASSERT_EQ(Enrol("LOAD003", "L3", 3), 0);
    const std::string good = ipctest::ReadFile(db_);
    // The module is stopped before the files are changed, as it reads them at Init.
    ORVU_FACE_UnloadModel();

    unlink(root_("/data/facedb/LOAD002.jpg").c_str());
    ASSERT_EQ(ORVU_FACE_Init(), 0);
    EXPECT_EQ(ORVU_FACEDB_GetCount(), 2);
    ORVU_FACEDB_ITEM_S it{};
    // LOAD003 moves up to position 1 when the record between is dropped, so no gap is left.
    ASSERT_EQ(ORVU_FACEDB_GetItem(1, &it), 0);
    EXPECT_STREQ(it.szIdNum, "LOAD003");
    ORVU_FACE_UnloadModel();

    std::string bigCount = good;
    // Byte 4 is the lowest byte of the count, right behind the 4-byte magic. It turns 3 into 21,
    // one more than the list can hold.
    bigCount[4] = 21;
    std::string foreign = good;
    foreign[0] = 'X';
    struct {
        const char *what;
        // The header needs 12 bytes; this case has 7, so the magic is right and the count is cut
        // off.
        std::string data;
    } cases[] = {{"foreign", foreign}, {"count above 20", bigCount}, {"short header", good.substr(0, 7)}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(ipctest::WriteFile(db_, k.data));
        ASSERT_EQ(ORVU_FACE_Init(), 0);
        EXPECT_EQ(ORVU_FACEDB_GetCount(), 0);
        // Starts at 9 so that a 0 below must come from the file.
        uint32_t count = 9;
        std::string magic;
        ReadDb(db_, &count, nullptr, &magic);
        EXPECT_EQ(magic, "637678");
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(ipctest::ReadFile(db_).size(), 12u);
        ORVU_FACE_UnloadModel();
    }
}

// The web interface enrols, modifies and pages from its own thread while
// the worker detects and the algorithm is reconfigured and stopped.
TEST_F(OrvuFace, WebCallsAgainstReconfigurations) {
    // The variable is the one the slow test names when it runs this case under valgrind. The run
    // is then shorter, 4 * 3 = 12 detections instead of 30 * 10 = 300.
    const bool slow = getenv("ORVU_FACE_UNDER_VALGRIND") != nullptr;
    const int cycles = slow ? 4 : 30, frames = slow ? 3 : 10;
    const VXI_VIDEO_FRAME_S f = Frame(640, 360);
    g_fam.Get([] {
        // Both faces have seed 1, so the live face is recognised while the web thread has someone
        // enrolled and is a stranger in between; both ways through the detector run against the
        // changes.
        g_fam.faces = {Face(1, cv::Rect2f(100, 100, 80, 80), 0.9f, 1)};
        g_fam.stills = {Face(0, cv::Rect2f(10, 10, 50, 50), 0.9f, 1)};
        return 0;
    });
    std::string jpeg;
    {
        cv::Mat img(64, 64, CV_8UC3, cv::Scalar(20, 120, 220));
        std::vector<uchar> buf;
        cv::imencode(".jpg", img, buf);
        jpeg.assign(buf.begin(), buf.end());
    }
    std::atomic<bool> done{false};
    std::thread web([&] {
        ORVU_FACEDB_PAGE_S page;
        int i = 0;
        while (!done) {
            // The numbers go round from WEB1000 to WEB1049; % binds tighter than +.
            const std::string id = "WEB" + std::to_string(1000 + i++ % 50);
            ipctest::WriteFile(root_(ORVU_FACEDB_UPLOAD), jpeg);
            // The results of these calls are not checked: they depend on whether the module is
            // stopped or has no handle at that moment. What counts is that the calls return and
            // leave the data whole.
            ORVU_FACEDB_Add(id.c_str(), "web", 1, 2, ORVU_FACEDB_UPLOAD);
            ORVU_FACEDB_Modify(id.c_str(), "renamed", 2, 3, nullptr);
            // Written again because a successful add has moved the first upload away.
            ipctest::WriteFile(root_(ORVU_FACEDB_UPLOAD), jpeg);
            ORVU_FACEDB_Modify(id.c_str(), nullptr, -1, 0, ORVU_FACEDB_UPLOAD);
            ORVU_FACEDB_QUERY_S q{0, 20, 0, {}};
            ORVU_FACEDB_Inq(&q, &page);
            // Keeps the list from filling up, so the adds do not end in the refusal for a full
            // list after 20 rounds.
            ORVU_FACEDB_Del(id.c_str());
            std::this_thread::yield();
        }
    });
    IPC_CFG_FACE_S cfg = Cfg();
    for (int c = 0; c < cycles; c++) {
        for (int i = 0; i < frames; i++) {
            ASSERT_EQ(Detect(cfg, f), 0);
            g_ms += 700;
        }
        // Goes through the methods 0, 1, 2 and back to 0, so each restart comes with another input
        // size.
        cfg.u8DetectMethod = uint8_t((cfg.u8DetectMethod + 1) % 3);
        // The stop takes the handle away while a web call may be computing with it, so it has to
        // wait for that call or the call has to notice. The next frame makes a new handle.
        ORVU_FACE_UnloadModel();
        ASSERT_EQ(ORVU_FACE_Init(), 0);
    }
    // Stopped before done is set, so the web thread may still call into a stopped module, as a
    // late web request would.
    ORVU_FACE_UnloadModel();
    done = true;
    // The thread uses locals of this test and has to end before they go.
    web.join();
    // Shows that the module starts again after the calls made while it was stopped, with whatever
    // database file they left.
    ASSERT_EQ(ORVU_FACE_Init(), 0);
}

}  // namespace
