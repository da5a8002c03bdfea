// Depth path on the simulated bus, media library and vision engine: the start
// from the module's flash and scripts, what it hands the engine (against a
// numpy reference), the depth map and colour picture of the stand-in's scene,
// and what each failed start gives back.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ipc_board_bus.h"
#include "ipc_video_tof.h"
#include "video_fixture.h"

namespace {

using Lines = std::vector<std::string>;

int Shell(const std::string &cmd) {
    return std::system(cmd.c_str());
}

class Tof : public videotest::VideoPipeline {
protected:
    std::string image;  // flash image under the root
    void SetUp() override {
        VideoPipeline::SetUp();
        IPC_BOARD_BusReset();
        cap.u8SnsEnable = 3;
        cap.u8TOFSns = 1;
        video.s32SnsNum = 2;
        ipctest::MakeDirs(root("/var/board"));
        image = root("/var/board/tof.bin");
    }
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            IPC_TOF_UnInit();
        }
        VideoPipeline::TearDown();
        unsetenv("IPCAM_BUS_DEVICES");
        unsetenv("IPCAM_VXI_CVE_TOF_DUMP");
        IPC_BOARD_BusReset();
    }
    // A calibration image (and its decoded dump in dir, when given).
    void Gen(const std::string &args, const std::string &dir = "") {
        ASSERT_EQ(Shell(std::string(TOF_CALIB) + " gen --layout opn8018 " + args + " " + image + " " + dir +
                        " > /dev/null"),
                  0);
    }
    void Fit(const std::string &devices) {
        IPC_BOARD_BusReset();
        setenv("IPCAM_BUS_DEVICES", devices.c_str(), 1);
    }
    void System() {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
    }
    Lines BusLog() { return ipctest::SplitLines(ipctest::ReadFile(root("/var/board/bus.log"))); }
};

struct Picture {
    uint64_t phys = 0;
    void *virt = nullptr;
    IPC_TOF_COLOR_S rec{};
    Picture() {
        EXPECT_EQ(IPC_VIDEO_PmzAlloc(&phys, &virt, IPC_TOF_WIDTH * IPC_TOF_HEIGHT * 3, 0), 0);
        rec = {IPC_TOF_WIDTH, IPC_TOF_HEIGHT, IPC_TOF_WIDTH * 3, reinterpret_cast<uintptr_t>(virt), phys};
    }
    ~Picture() { VXI_SYS_PmzFree(phys, virt); }
    const uint8_t *At(int x, int y) const {
        return static_cast<const uint8_t *>(virt) + (y * IPC_TOF_WIDTH + x) * 3;
    }
};

uint16_t SceneDepth(int x, int y) {
    bool dark = x >= 140 && x < 180 && y >= 100 && y < 140;
    return dark ? 8192 : static_cast<uint16_t>(x * 8191 / 319);
}

TEST(TofColour, EverySegmentEdge) {
    // c: the integer part of x = depth * 255 / 8192, reached by the least
    // depth with that integer part; bytes as the colour table gives them.
    struct {
        int c;
        uint8_t r, g, b;
    } cases[] = {
        {0, 0, 0, 128},    {31, 0, 0, 252},   {32, 0, 0, 255},    {33, 0, 4, 255},    {95, 0, 252, 255},
        {96, 2, 255, 254}, {97, 6, 255, 250}, {158, 250, 255, 6}, {159, 254, 255, 1}, {160, 255, 252, 0},
        {223, 255, 0, 0},  {224, 252, 0, 0},  {254, 132, 0, 0},   {255, 128, 0, 0},
    };
    for (const auto &c : cases) {
        uint16_t depth = static_cast<uint16_t>((c.c * 8192 + 254) / 255);
        SCOPED_TRACE("x " + std::to_string(c.c) + " depth " + std::to_string(depth));
        uint8_t out[3] = {};
        IPC_TOF_DepthColor(depth, out);
        EXPECT_EQ(out[0], c.r);
        EXPECT_EQ(out[1], c.g);
        EXPECT_EQ(out[2], c.b);
    }
    struct {
        uint16_t depth;
        uint8_t r, g, b;
    } more[] = {
        {1, 0, 0, 128},         // x just above 0: (0 + 32) * 4
        {4096, 126, 255, 130},  // x 127.5
        {8191, 132, 0, 0},      // x 254.97
        {8192, 128, 0, 0},      // an invalid pixel
        {65535, 128, 0, 0},
    };
    for (const auto &m : more) {
        SCOPED_TRACE(m.depth);
        uint8_t out[3] = {};
        IPC_TOF_DepthColor(m.depth, out);
        EXPECT_EQ(out[0], m.r);
        EXPECT_EQ(out[1], m.g);
        EXPECT_EQ(out[2], m.b);
    }
}

TEST_F(Tof, StartReadsTheFlashAndRunsTheScriptsInOrder) {
    Gen("--seed 5");
    Fit("spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018");
    System();
    std::string log;
    {
        ipctest::StdoutCapture out;
        ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
        log = out.Take();
    }
    EXPECT_EQ(log.find("Tof sns init failed!"), std::string::npos) << log;
    Lines bus = BusLog();
    ASSERT_GE(bus.size(), 7u + 448u);
    Lines head(bus.begin(), bus.begin() + 7);
    EXPECT_EQ(head,
              (Lines{"spi1.0 set-mode 0", "spi1.0 get-mode 0", "spi1.0 set-bits 8", "spi1.0 get-bits 8",
                     "spi1.0 set-speed 10000000", "spi1.0 get-speed 10000000", "spi1.0 xfer 4 9f000000"}));
    for (unsigned i = 0; i < 448; i++) {
        char want[64];
        snprintf(want, sizeof want, "spi1.0 xfer 1028 03%06x", i * 1024);
        ASSERT_EQ(bus[7 + i], want);
    }
    // After the flash: the driver's identifier, then only i2c writes, the
    // sensor's at 0x71, the driver's at 0x3c, nothing at 0x70.
    Lines i2c(bus.begin() + 7 + 448, bus.end());
    ASSERT_FALSE(i2c.empty());
    EXPECT_EQ(i2c[0], "i2c-2 read 0x3c 0x00 0x12");
    for (const std::string &l : i2c) {
        EXPECT_TRUE(l.rfind("i2c-2 write 0x71 ", 0) == 0 || l.rfind("i2c-2 write 0x3c ", 0) == 0 ||
                    l == "i2c-2 read 0x3c 0x00 0x12")
            << l;
        EXPECT_EQ(l.find("fail"), std::string::npos) << l;
    }
    // Again: already running, nothing read twice.
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_TOF_Init(4, 1, 320, 240), 0);
    EXPECT_EQ(BusLog().size(), bus.size());
}

TEST_F(Tof, ScriptsRunDriverInitSensorInitSlaveDriverStartSensorStart) {
    const std::string cal = root("/cal");
    ipctest::MakeDirs(cal);
    Gen("--seed 9", cal);
    Fit("spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018");
    // scripts.txt: "TABLE ENTRY ADDRESS COUNT reg:val ..."; slots by table entry.
    std::map<std::string, Lines> script;
    for (const std::string &l : ipctest::SplitLines(ipctest::ReadFile(cal + "/scripts.txt"))) {
        std::istringstream in(l);
        int t = 0, e = 0, addr = 0, n = 0;
        in >> t >> e >> addr >> n;
        Lines &out = script[std::to_string(t) + "." + std::to_string(e)];
        int a7 = addr >> 1 == 112 ? 113 : addr >> 1;
        for (std::string pair; in >> pair;) {
            int reg = std::stoi(pair.substr(0, pair.find(':'))),
                val = std::stoi(pair.substr(pair.find(':') + 1));
            if (reg == 0)
                continue;  // a delay
            char line[64];
            snprintf(line, sizeof line, "i2c-2 write 0x%02x 0x%02x 0x%02x", a7, reg, val);
            out.push_back(line);
        }
    }
    Lines want;
    for (const char *slot : {"1.1", "1.0", "2.4", "2.2", "2.0"})  // driver init, sensor init, slave, starts
        want.insert(want.end(), script[slot].begin(), script[slot].end());
    ASSERT_FALSE(want.empty());
    System();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_TOF_Init(4, 1, 320, 240), 0);
    }
    Lines writes;
    for (const std::string &l : BusLog())
        if (l.rfind("i2c-2 write", 0) == 0)
            writes.push_back(l);
    EXPECT_EQ(writes, want);
    // The stop scripts on the way down.
    Lines stop;
    for (const char *slot : {"2.1", "2.3"})
        stop.insert(stop.end(), script[slot].begin(), script[slot].end());
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_TOF_UnInit(), 0);
    }
    Lines after;
    for (const std::string &l : BusLog())
        if (l.rfind("i2c-2 write", 0) == 0)
            after.push_back(l);
    EXPECT_EQ(Lines(after.begin() + want.size(), after.end()), stop);
}

// What the engine gets, against the numpy reference, with a few and with 300
// flagged pixels (only the first 256 in row order fit the list).
TEST_F(Tof, CalibrationInputsMatchTheReference) {
    for (const char *bad : {"7", "300"}) {
        SCOPED_TRACE(bad);
        const std::string cal = root(std::string("/cal") + bad), dump = root(std::string("/dump") + bad);
        ipctest::MakeDirs(cal);
        ipctest::MakeDirs(dump);
        Gen(std::string("--seed 5 --bad-pixels ") + bad, cal);
        Fit("spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018 t8=0x50 t9=0x47");
        setenv("IPCAM_VXI_CVE_TOF_DUMP", dump.c_str(), 1);
        System();
        {
            ipctest::StdoutCapture quiet;
            ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
        }
        ASSERT_EQ(IPC_TOF_GetFrame(1, 0, nullptr, nullptr), 0);
        std::string ctrl = ipctest::ReadFile(dump + "/ctrl.bin");
        ASSERT_EQ(ctrl.size(), 76u);
        EXPECT_EQ(uint8_t(ctrl[74]), 0x50 - 43);  // the two temperatures of the frame
        EXPECT_EQ(uint8_t(ctrl[75]), 0x47 - 43);
        EXPECT_EQ(uint8_t(ctrl[73]), std::string(bad) == "300" ? 255 : 7);
        std::string out = root("/ref.txt");
        EXPECT_EQ(Shell("/usr/bin/python3 " TOFCAL_SOURCE_DIR "/tests/tofprep_ref.py " + cal + " " + dump +
                        " > " + out),
                  0)
            << ipctest::ReadFile(out);
        EXPECT_NE(ipctest::ReadFile(out).find(std::string("bad pixels ") +
                                              (std::string(bad) == "300" ? "256" : bad)),
                  std::string::npos);
        ipctest::StdoutCapture quiet;
        IPC_TOF_UnInit();
        IPC_VI_UnInit();
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }
}

TEST_F(Tof, DepthMapColourPictureAndYuv) {
    Gen("--seed 5");
    Fit("spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018");
    EXPECT_EQ(IPC_TOF_GetDepth(10, 10), 0);  // not running
    System();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
    }
    EXPECT_EQ(IPC_TOF_GetDepth(10, 10), 0);  // no frame yet
    Picture pic;
    IPC_VIDEO_FRAME_S *yuv = IPC_VIDEO_CreateFrame(320, 240, VXI_PIXEL_FORMAT_YUV_SP420, 1, 0);
    ASSERT_NE(yuv, nullptr);
    ASSERT_EQ(IPC_TOF_GetFrame(1, 0, &pic.rec, yuv), 0);
    for (int y = 0; y < IPC_TOF_HEIGHT; y++)
        for (int x = 0; x < IPC_TOF_WIDTH; x++) {
            ASSERT_EQ(IPC_TOF_GetDepth(x, y), SceneDepth(x, y)) << x << "," << y;
            uint8_t want[3];
            IPC_TOF_DepthColor(SceneDepth(x, y), want);
            ASSERT_EQ(memcmp(pic.At(x, y), want, 3), 0) << x << "," << y;
        }
    // The picture as PNG, against an independent numpy colouring of the scene.
    {
        const std::string rgb = root("/colour.rgb"), png = root("/colour.png"), out = root("/colour.txt");
        ASSERT_TRUE(ipctest::WriteFile(rgb, std::string(static_cast<const char *>(pic.virt), 320 * 240 * 3)));
        EXPECT_EQ(Shell("/usr/bin/python3 " TOFCAL_SOURCE_DIR "/tests/tofcolour_ref.py " + rgb + " " + png +
                        " > " + out),
                  0)
            << ipctest::ReadFile(out);
        EXPECT_TRUE(ipctest::FileExists(png));
    }
    EXPECT_EQ(IPC_TOF_GetDepth(160, 120), 8192);
    const uint8_t red[3] = {128, 0, 0};
    EXPECT_EQ(memcmp(pic.At(160, 120), red, 3), 0);
    EXPECT_EQ(IPC_TOF_GetDepth(320, 0), 0);  // outside the map
    EXPECT_EQ(IPC_TOF_GetDepth(0, 240), 0);
    EXPECT_EQ(IPC_TOF_GetDepth(-1, 5), 0);
    // The YUV picture: the left edge (dark blue) and right edge (dark red)
    // differ in their chroma.
    auto *uv = reinterpret_cast<const uint8_t *>(VXI_SYS_Mmap(yuv->u64PhyAddr[1], 320 * 120));
    ASSERT_NE(uv, nullptr);
    EXPECT_GT(uv[60 * 320 + 0], 140);        // U of blue
    EXPECT_GT(uv[60 * 320 + 318 + 1], 140);  // V of red
    VXI_SYS_Munmap(const_cast<uint8_t *>(uv), 320 * 120);
    // A destination without memory is refused and the frame still released.
    IPC_VIDEO_FRAME_S none = *yuv;
    none.u64PhyAddr[0] = 0;
    std::string log;
    {
        ipctest::StdoutCapture out;
        EXPECT_EQ(IPC_TOF_GetFrame(1, 0, &pic.rec, &none), -1);
        log = out.Take();
    }
    EXPECT_NE(log.find("u64PhyAddr is 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("TOF_ConvertYUV fail ret:-1"), std::string::npos) << log;
    ASSERT_EQ(IPC_TOF_GetFrame(1, 0, &pic.rec, yuv), 0);  // no frame held back
    IPC_VIDEO_DestroyFrame(yuv);
}

// Each failed start gives back all it took: media memory, the flash image,
// and the path answers 0.
TEST_F(Tof, FailedStartsGiveBackEverything) {
    Gen("--seed 5");
    struct {
        const char *what;
        std::string devices;
        Lines messages;
    } cases[] = {
        {"no flash fitted",
         "i2c 2 OPN8018",
         {"The manu id read out incorrect, 0xff, 0xff, 0xff\n", "read flash error\n"}},
        {"another flash",
         "spi 1.0 FLASH /var/board/tof.bin id=c22018;i2c 2 OPN8018",
         {"The manu id read out incorrect, 0xc2, 0x20, 0x18\n", "read flash error\n",
          "Tof sns init failed!\n"}},
        {"the identifier read fails",
         "spi 1.0 FLASH /var/board/tof.bin fail=1;i2c 2 OPN8018",
         {"read jedec id can't send spi message\n", "read flash error\n"}},
        {"a block read fails (logged; the calibration checks catch it)",
         "spi 1.0 FLASH /var/board/tof.bin fail=2;i2c 2 OPN8018",
         {"can't send spi message ret:-1", "Flash bin parser failed\n", "Tof sns init failed!\n"}},
        {"no i2c bus",
         "spi 1.0 FLASH /var/board/tof.bin;i2c 2 absent",
         {"Open /dev/i2c-2 error!\n", "Tof sns init failed!\n"}},
        {"a script write fails",
         "spi 1.0 FLASH /var/board/tof.bin;i2c 2 IMX307",
         {"I2C_READ error! ret:-1\n", "Tof sns init failed!\n"}},
    };
    System();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fit(c.devices);
        uint32_t before = VXI_SIM_PmzBlocks();
        std::string log;
        {
            ipctest::StdoutCapture out;
            EXPECT_EQ(IPC_TOF_Init(4, 1, 320, 240), -1);
            log = out.Take();
        }
        size_t at = 0;
        for (const std::string &m : c.messages) {
            size_t p = log.find(m, at);
            EXPECT_NE(p, std::string::npos) << m << " in\n" << log;
            at = p == std::string::npos ? at : p;
        }
        EXPECT_EQ(VXI_SIM_PmzBlocks(), before);
        EXPECT_EQ(IPC_TOF_GetDepth(10, 10), 0);
        EXPECT_EQ(IPC_TOF_GetFrame(1, 0, nullptr, nullptr), -1);
    }
    // Afterwards a good fitting starts.
    Fit("spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018");
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_TOF_Init(4, 1, 320, 240), 0);
}

// Two picture-in-picture threads fetch frames while a web thread asks for
// depths (run under the thread sanitizer).
TEST_F(Tof, ConcurrentFramesAndDepthQueries) {
    Gen("--seed 5");
    Fit("spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018");
    System();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
    }
    Picture a, b;
    std::atomic<int> fails{0}, done{0};
    auto fetch = [&](const IPC_TOF_COLOR_S *pic) {
        for (int i = 0; i < 8; i++)
            if (IPC_TOF_GetFrame(1, 0, pic, nullptr) != 0)
                fails++;
        done++;
    };
    std::thread t1(fetch, &a.rec), t2(fetch, &b.rec);
    std::atomic<int> wrong{0};
    std::thread q([&] {
        while (done < 2) {
            uint16_t d = IPC_TOF_GetDepth(100, 50);
            if (d != 0 && d != SceneDepth(100, 50))
                wrong++;
        }
    });
    t1.join();
    t2.join();
    q.join();
    EXPECT_EQ(fails, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(IPC_TOF_GetDepth(100, 50), SceneDepth(100, 50));
    EXPECT_EQ(memcmp(a.virt, b.virt, 320 * 240 * 3), 0);
}

}  // namespace
