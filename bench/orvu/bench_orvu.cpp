// bench_orvu: a worker of the analytics module fed by its grabber and frame
// slots with 1280 x 720 NV12 frames of a moving square at 25 fps for 30 s:
// detect passes per grabbed frame, and the worker's CPU time per pass
// (conversion on the 2D engine stand-in and the family) against a reference
// measured in the same run: the same family calls on the same frames
// converted by cv::cvtColor and cv::resize in one loop, without slots or
// threads. OpenCV runs on one thread, as the engine stand-in does.
//
// Workers: "move" (the motion family), "person" (the person family with
// passenger counting, over fixture models of ten persons) and "car" (the car
// family with plate reading and the car result store, over fixture models of
// five cars) and "face" (the face family with tracking, recognition against
// one enrolled person, pictures and the face result store, over fixture
// models of ten faces); the first argument picks one, the default runs all
// in turn.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ipc_cfg_param.h"
#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_sys.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"
#include "car_logic_fixture.h"
#include "face_fixture.h"
#include "face_net_fixture.h"
#include "carperson_fixture.h"
#include "plate_fixture.h"
#include "qvo_iva_car.h"
#include "qvo_iva_face.h"
#include "qvo_iva_move.h"
#include "qvo_iva_paxcount.h"
#include "qvo_iva_person.h"
#include "test_support.h"
#include "vontuk_model.h"
#include "vxi.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720, kFps = 25, kSquare = 200;
constexpr int kRing = 8;

int Seconds() {
    const char *s = getenv("BENCH_ORVU_SECONDS");  // shorter runs while developing
    return s && atoi(s) > 0 ? atoi(s) : 30;
}

// Frame k: a grey picture with a white square crossing it at 20 pixels a frame.
void Render(uint8_t *nv12, uint64_t k) {
    memset(nv12, 128, size_t(kW) * kH * 3 / 2);
    const uint32_t x0 = uint32_t((20 * k) % (kW - kSquare)), y0 = 260;
    for (uint32_t y = y0; y < y0 + kSquare; y++)
        memset(nv12 + size_t(y) * kW + x0, 235, kSquare);
}

struct Source {
    std::mutex mu;
    struct Buf {
        uint64_t phys = 0;
        void *virt = nullptr;
        uint64_t frame = 0;
    } bufs[kRing];
    std::set<uint64_t> held;
    std::chrono::steady_clock::time_point start;
    uint64_t next = 0;  // index of the next frame
    uint64_t grabbed = 0;
    std::vector<uint64_t> handed;  // frame indices in the order given out
} g_src;

std::atomic<uint64_t> g_passes{0};
std::atomic<double> g_passCpu{0}, g_convertCpu{0};

double ThreadCpu() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qvo_iva_move_param_t Param() {
    // The camera's default record over the whole picture, at the work scale 2.5.
    qvo_iva_move_param_t p{512, 288, 40, 4, 0, 0.003f, 0, 0.05f, {{{0, 0}, {0, 720}, {1280, 720}, {1280, 0}}},
                           0};
    return p;
}

}  // namespace

extern "C" int __real_ORVU_MD_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame);

extern "C" int __wrap_ORVU_MD_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_MD_Detect(cfg, frame);
    g_passCpu = g_passCpu + (ThreadCpu() - t0);
    g_passes++;
    return r;
}

extern "C" int __real_ORVU_PERSON_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame);

extern "C" int __wrap_ORVU_PERSON_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_PERSON_Detect(cfg, frame);
    g_passCpu = g_passCpu + (ThreadCpu() - t0);
    g_passes++;
    return r;
}

extern "C" int __real_ORVU_CAR_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame);

extern "C" int __wrap_ORVU_CAR_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_CAR_Detect(cfg, frame);
    g_passCpu = g_passCpu + (ThreadCpu() - t0);
    g_passes++;
    return r;
}

extern "C" int __real_ORVU_FACE_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame);

extern "C" int __wrap_ORVU_FACE_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_FACE_Detect(cfg, frame);
    g_passCpu = g_passCpu + (ThreadCpu() - t0);
    g_passes++;
    return r;
}

extern "C" int __real_ORVU_ConvertImg(const VXI_VIDEO_FRAME_S *src, ORVU_IMAGE_S *work, ORVU_IMAGE_S *input);

extern "C" int __wrap_ORVU_ConvertImg(const VXI_VIDEO_FRAME_S *src, ORVU_IMAGE_S *work, ORVU_IMAGE_S *input) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_ConvertImg(src, work, input);
    g_convertCpu = g_convertCpu + (ThreadCpu() - t0);
    return r;
}

extern "C" int32_t __wrap_VXI_PPU_GetChnFrame(int32_t, int32_t, VXI_VIDEO_FRAME_S *f, int32_t) {
    // Paced as a 25 fps channel: the next frame is there at its time.
    const auto due = g_src.start + std::chrono::microseconds(1000000 / kFps) * g_src.next;
    std::this_thread::sleep_until(due);
    std::lock_guard<std::mutex> l(g_src.mu);
    Source::Buf *b = nullptr;
    for (auto &c : g_src.bufs)
        if (!g_src.held.count(c.phys)) {
            b = &c;
            break;
        }
    if (b == nullptr)
        return -1;
    // Frames due while the grabber was away are lost, as on the chip.
    const uint64_t now = uint64_t((std::chrono::steady_clock::now() - g_src.start) /
                                  std::chrono::microseconds(1000000 / kFps));
    const uint64_t k = std::max(g_src.next, now);
    g_src.next = k + 1;
    Render(static_cast<uint8_t *>(b->virt), k);
    b->frame = k;
    memset(f, 0, sizeof(*f));
    f->u32Width = kW;
    f->u32Height = kH;
    f->enPixelFormat = IPC_PIXEL_FORMAT_YUV_SP420;
    f->u32Stride[0] = f->u32Stride[1] = kW;
    f->u64PhyAddr[0] = b->phys;
    f->u64PhyAddr[1] = b->phys + uint64_t(kW) * kH;
    f->u64VirAddr = reinterpret_cast<uintptr_t>(b->virt);
    f->s32PoolId = -1;
    f->u64PTS = k * (1000000 / kFps);
    g_src.held.insert(b->phys);
    g_src.grabbed++;
    g_src.handed.push_back(k);
    return 0;
}

extern "C" int32_t __wrap_VXI_PPU_ReleaseChnFrame(int32_t, int32_t, const VXI_VIDEO_FRAME_S *f) {
    std::lock_guard<std::mutex> l(g_src.mu);
    return g_src.held.erase(f->u64PhyAddr[0]) ? 0 : -1;
}

namespace {

// Ten persons on the 32 x 18 level, well apart, and a feature each.
void WritePersonModels(const std::string &dir) {
    ipctest::MakeDirs(dir);
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    std::vector<std::vector<float>> features;
    for (int i = 0; i < 10; ++i) {
        std::vector<float> f(256, 0.0f);
        f[size_t(i) * 20] = 1.0f;
        features.push_back(f);
    }
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, features);
    reid.Write(dir + "reid_v2.nb");
    std::vector<cptest::SetCell> cells;
    for (int i = 0; i < 10; ++i)
        cells.push_back(
            {1, 2, 2 + (i % 5) * 6, 4 + (i / 5) * 8, {0, 0, 0, 0, 3.0f + 0.1f * i, -3, 3.0f + 0.1f * i}});
    cptest::Model({cells}).Write(dir + "carperson_detectv2.nb");
}

// Five cars in a row on the 32 x 18 level, each with the one plate that
// the plate detector finds, read as "京A12345".
void WriteCarModels(const std::string &dir) {
    ipctest::MakeDirs(dir);
    std::vector<cptest::SetCell> cells;
    for (int i = 0; i < 5; ++i)
        cells.push_back({1, 2, 3 + i * 6, 9, {0, 0, 0, 0, 3.0f + 0.1f * i, 3.0f + 0.1f * i, -3}});
    cptest::Model({cells}).Write(dir + "carperson_detectv2.nb");
    platetest::Model({{{10, 12, 0.9f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}}}})
        .Write(dir + "alpdv3p1.nb");
    vontuk::ModelBuilder recog;
    vontuk::TensorSpec out;
    out.channels = kPlateRecogOutputs;
    out.packed_format = NN_TENSOR_FLOAT32;
    recog.Input(nntest::ImageSpec(3, 32, 112, NN_TENSOR_UINT8))
        .Output(out, cartest::ScoreMaps({cartest::kConfidentRead}));
    recog.Write(dir + "alprv2p0.nb");
}

struct Run {
    uint64_t grabbed = 0, passes = 0;
    std::vector<uint64_t> frames;
};

// The module with one algorithm enabled for the given time.
// Ten faces in two rows of the 512 x 288 detector, each recognised as the
// one enrolled person.
void WriteFaceModels(const std::string &dir) {
    ipctest::MakeDirs(dir);
    std::vector<facetest::Spike> faces;
    for (int i = 0; i < 10; ++i)
        faces.push_back({2,
                         0,
                         1 + (i % 5) * 3,
                         2 + (i / 5) * 4,
                         {0, 0, 0, 0, 3},
                         {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}});
    facetest::V2Model(0, {faces}).Write(dir + facetest::V2ModelFile(0));
    facetest::ReidFace reid;
    reid.feature = facetest::Identity(3);
    facetest::ReidModel(4, {{reid, reid, reid, reid}}).Write(dir + "facereid_v3p4.nb");
    facetest::RecogModel(facetest::Identity(1)).Write(dir + "facerecog0_v3p0.nb");
}

bool RunWorker(const IPC_CFG_ORVU_S &cfg, int seconds, Run *run) {
    {
        std::lock_guard<std::mutex> l(g_src.mu);
        g_src.start = std::chrono::steady_clock::now();
        g_src.next = 0;
        g_src.grabbed = 0;
        g_src.handed.clear();
    }
    g_passes = 0;
    g_passCpu = 0;
    g_convertCpu = 0;
    if (ORVU_FrameBufferInit(0, 0, 2) != 0 || ORVU_BASE_Init(&cfg) != 0) {
        fprintf(stderr, "bench_orvu: the module does not start\n");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ORVU_BASE_Deinit();
    ORVU_FrameBufferDeinit();
    run->passes = g_passes;
    std::lock_guard<std::mutex> l(g_src.mu);
    run->grabbed = g_src.grabbed;
    run->frames = g_src.handed;
    if (run->grabbed == 0 || run->passes == 0) {
        fprintf(stderr, "bench_orvu: no frame reached the worker\n");
        return false;
    }
    return true;
}

// The reference loop: each grabbed frame converted with OpenCV and handed
// to family(small, rgb); CPU seconds per frame, and of that the conversion.
template <typename F>
double Reference(const std::vector<uint64_t> &frames, double *convert, F family) {
    std::vector<uint8_t> nv12(size_t(kW) * kH * 3 / 2);
    cv::Mat yuv(int(kH * 3 / 2), int(kW), CV_8UC1, nv12.data()), rgb, small(288, 512, CV_8UC3);
    double cpu = 0, conv = 0;
    for (uint64_t k : frames) {
        Render(nv12.data(), k);
        const double t0 = ThreadCpu();
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_NV12);
        cv::resize(rgb, small, cv::Size(512, 288), 0, 0, cv::INTER_LINEAR);
        conv += ThreadCpu() - t0;
        family(small, rgb);
        cpu += ThreadCpu() - t0;
    }
    *convert = conv / double(frames.size());
    return cpu / double(frames.size());
}

// The CPU target holds for the motion worker; the person worker's pass is
// dominated by the same conversion, and only its pace is a target.
bool Report(const char *name, int seconds, const Run &run, double ref, double refConvert, size_t boxes,
            bool cpuTarget) {
    const double pass = g_passCpu / double(run.passes);
    const double perFrame = double(run.passes) / double(run.grabbed), ratio = pass / ref;
    printf("%s worker, %d s at %u fps of %u x %u NV12: %llu frames grabbed, %llu detect passes\n", name,
           seconds, kFps, kW, kH, (unsigned long long)run.grabbed, (unsigned long long)run.passes);
    printf(
        "worker pass: %.3f ms CPU (conversion %.3f ms); reference (OpenCV conversion + family, one loop): "
        "%.3f ms CPU (conversion %.3f ms), %zu boxes\n",
        pass * 1e3, g_convertCpu / double(run.passes) * 1e3, ref * 1e3, refConvert * 1e3, boxes);
    if (cpuTarget)
        printf("targets: passes per frame %.3f >= 0.95 %s; pass / reference %.2f <= 1.3 %s\n", perFrame,
               perFrame >= 0.95 ? "met" : "MISSED", ratio, ratio <= 1.3 ? "met" : "MISSED");
    else
        printf("target: passes per frame %.3f >= 0.95 %s\n", perFrame, perFrame >= 0.95 ? "met" : "MISSED");
    printf("orvu %s: %.3f passes per grabbed frame, pass / reference %.2f\n", name, perFrame, ratio);
    return true;
}

bool BenchMove(int seconds) {
    IPC_CFG_ORVU_S cfg{};
    cfg.stMove = {1, 0, 1, 40, 4, {0, 0, 512, 288}};
    Run run;
    if (!RunWorker(cfg, seconds, &run))
        return false;
    qvo_iva_move_param_t p = Param();
    qvo_iva_move_struct *h = qvo_iva_move_init(&p);
    if (h == nullptr) {
        fprintf(stderr, "bench_orvu: qvo_iva_move_init failed\n");
        return false;
    }
    qvo_iva_move_output_t out;
    size_t boxes = 0;
    double convert = 0;
    const double ref = Reference(run.frames, &convert, [&](cv::Mat &small, cv::Mat &rgb) {
        qvo_iva_move_input_t in{small, rgb, 2.5f};
        qvo_iva_move_detect(h, &in, &out);
        boxes += out.move_nodes.size();
        qvo_iva_move_clear(&out);
    });
    qvo_iva_move_deinit(h);
    return Report("move", seconds, run, ref, convert, boxes, true);
}

bool BenchPerson(int seconds) {
    ipctest::TempRoot root;
    WritePersonModels(root("/etc/qvo_nndata/"));
    IPC_CFG_ORVU_S cfg{};
    cfg.stHuman = {1, 1, 1, 0, 30, 0, 1, 0, 0, {640, 0}, {640, 720}};
    Run run;
    if (!RunWorker(cfg, seconds, &run))
        return false;
    qvo_iva_person_param pp;
    pp.person_moving_enable = 1;
    qvo_iva_person_struct *h = qvo_iva_person_init(&pp);
    qvo_iva_paxcount_param_t xp{{{0.5f, 0.0f}, {0.5f, 1.0f}}, 0, 0.2f, 0.2f};
    qvo_iva_paxcount_struct *x = qvo_iva_paxcount_init(&xp);
    if (h == nullptr || x == nullptr) {
        fprintf(stderr, "bench_orvu: the person families do not start\n");
        return false;
    }
    size_t boxes = 0;
    double convert = 0;
    std::vector<qvo_iva_person_node_t> nodes;
    std::vector<qvo_iva_paxcount_node_input_t> pax;
    qvo_iva_paxcount_output_t counted;
    const double ref = Reference(run.frames, &convert, [&](cv::Mat &small, cv::Mat &rgb) {
        qvo_iva_person_input_t in;
        in.scale = 2.5f;
        in.net_image = small;
        in.frame = rgb;
        qvo_iva_person_detect(h, &in, &nodes);
        pax.clear();
        for (const auto &n : nodes)
            pax.push_back({n.track_id, float(n.box.x / kW), float(n.box.y / kH), float(n.box.width / kW),
                           float(n.box.height / kH)});
        qvo_iva_paxcount_detect(x, &pax, &counted);
        qvo_iva_paxcount_clear(&counted);
        boxes += nodes.size();
        qvo_iva_person_clear(&nodes);
    });
    qvo_iva_paxcount_deinit(x);
    qvo_iva_person_deinit(h);
    return Report("person", seconds, run, ref, convert, boxes, false);
}

bool BenchCar(int seconds) {
    ipctest::TempRoot root;
    WriteCarModels(root("/etc/qvo_nndata/"));
    IPC_CFG_ORVU_S cfg{};
    cfg.stCar = {1, 0, 1, 0, 0, 0, 1};
    Run run;
    if (!RunWorker(cfg, seconds, &run))
        return false;
    qvo_iva_car_param_t p;
    qvo_iva_car_struct *h = qvo_iva_car_init(&p);
    if (h == nullptr) {
        fprintf(stderr, "bench_orvu: qvo_iva_car_init failed\n");
        return false;
    }
    size_t boxes = 0;
    double convert = 0;
    qvo_iva_car_output_t out;
    const double ref = Reference(run.frames, &convert, [&](cv::Mat &small, cv::Mat &rgb) {
        qvo_iva_car_input_t in;
        in.scale = 2.5f;
        in.image = small;
        in.frame = rgb;
        qvo_iva_car_detect(h, &in, &out);
        boxes += out.cars.size();
        qvo_iva_car_clear(h, &out);
    });
    qvo_iva_car_deinit(h);
    return Report("car", seconds, run, ref, convert, boxes, false);
}

bool BenchFace(int seconds) {
    ipctest::TempRoot root;
    WriteFaceModels(root("/etc/qvo_nndata/"));
    // The enrolled person, with the feature that every face gets.
    std::string db = "xvc";
    db += std::string("\0\1\0\0\0\1\0\0\0", 9);
    std::string rec(640, '\0');
    rec.replace(0, 7, "PERSONA");
    rec.replace(48, 25, "/data/facedb/PERSONA.jpg");
    const std::vector<uint8_t> feature = facetest::StoredRecord(facetest::Identity(1));
    rec.replace(116, 524, std::string(feature.begin(), feature.end()));
    ipctest::MakeDirs(root("/data/facedb"));
    ipctest::WriteFile(root("/data/facedb/facedb.dat"), db + rec);
    ipctest::WriteFile(root("/data/facedb/PERSONA.jpg"), "jpeg");
    IPC_CFG_ORVU_S cfg{};
    IPC_CFG_FACE_S &f = cfg.stFace;
    f.u8DetectEnable = 1;
    f.u8RecogEnable = 1;
    f.u8DetectMethod = 0;
    f.u8DetectScoreThresh = 50;
    f.u8RecogNoMaskScoreThresh = 55;
    f.u8RecogMaskScoreThresh = 10;
    f.u8RecogNoMaskSimilarThresh = 60;
    f.u8RecogMaskSimilarThresh = 30;
    f.s32RecogMatchedNumlimit = -1;
    f.u32RecogFaceMinThresh = 10;
    f.u8DrawRect = 1;
    f.u8DrawName = 1;
    Run run;
    if (!RunWorker(cfg, seconds, &run))
        return false;
    qvo_iva_face_param_t p;
    p.recog_enable = 1;
    p.detect_param.fd_method = 0;
    p.recog_param.recog_face_size_thresh = 10;
    qvo_iva_face_struct *h = qvo_iva_face_init(&p);
    if (h == nullptr) {
        fprintf(stderr, "bench_orvu: qvo_iva_face_init failed\n");
        return false;
    }
    qvo_iva_face_recog_set_gallery(h, feature.data(), 1, 0);
    size_t boxes = 0;
    double convert = 0;
    std::vector<qvo_iva_face_node_t> nodes;
    const double ref = Reference(run.frames, &convert, [&](cv::Mat &small, cv::Mat &rgb) {
        qvo_iva_face_input_t in;
        in.det_img = small;
        in.det_scale = 2.5f;
        in.img = rgb;
        qvo_iva_face_detect(h, &in, &nodes);
        boxes += nodes.size();
        qvo_iva_face_clear(&nodes);
    });
    qvo_iva_face_deinit(h);
    return Report("face", seconds, run, ref, convert, boxes, false);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which != "all" && which != "move" && which != "person" && which != "car" && which != "face") {
        fprintf(stderr, "usage: bench_orvu [move|person|car|face]\n");
        return 2;
    }
    cv::setNumThreads(1);
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 1, 0);
    IPC_CFG_CAPABILITY_S cap{};
    IPC_CFG_VIDEO_S video{};
    cap.u8SnsEnable = 1;
    cap.u32NNSize = 4;  // 720P
    strcpy(video.astVin[0].szSnsType, "IMX307");
    if (IPC_SYS_VbInit(&cap, &video) != 0) {
        fprintf(stderr, "bench_orvu: the media system does not start\n");
        return 1;
    }
    for (auto &b : g_src.bufs)
        if (IPC_VIDEO_PmzAlloc(&b.phys, &b.virt, kW * kH * 3 / 2, 0) != 0) {
            fprintf(stderr, "bench_orvu: no memory for the frames\n");
            return 1;
        }
    const int seconds = Seconds();
    if ((which == "all" || which == "move") && !BenchMove(seconds))
        return 1;
    if ((which == "all" || which == "person") && !BenchPerson(seconds))
        return 1;
    if ((which == "all" || which == "car") && !BenchCar(seconds))
        return 1;
    if ((which == "all" || which == "face") && !BenchFace(seconds))
        return 1;
    return 0;
}
