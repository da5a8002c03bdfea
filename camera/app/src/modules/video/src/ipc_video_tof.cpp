// Time-of-flight depth path: calibration from the module's SPI flash, the
// software engine's scripts over I2C, and the vision engine's ToF operator
// per frame.
#include "ipc_video_tof.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ipc_board_bus.h"
#include "ipc_dbg_log.h"
#include "ipc_video_cve.h"
#include "ipc_video_ge2d.h"
#include "ipc_video_swisp.h"
#include "vxi_cve.h"
#include "vxi_sys.h"
#include "vxi_vi.h"

static_assert(sizeof(VXI_CVE_TOF_CTRL_S) == 76, "the operator reads a 76-byte control record");

namespace {

constexpr int kW = IPC_TOF_WIDTH, kH = IPC_TOF_HEIGHT, kPixels = kW * kH;
constexpr uint32_t kRowBytes = kW * 3 / 2;  // 12-bit packed
constexpr uint32_t kSubFrames = 3;
// Each picture line has one packed row for each of the three sub-frames.
constexpr uint32_t kRawBytes = kRowBytes * kH * kSubFrames;
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kMaxBpc = 256;
constexpr uint32_t kFrameSkipLines = 12, kFrameSkipBytes = 6;
constexpr char kMemTag[] = "CVE_TOF_MEM";
constexpr char kSpiDev[] = "/dev/spidev1.0";
constexpr char kI2cDev[] = "/dev/i2c-2";
constexpr uint8_t kSpiMode = 0, kSpiBits = 8;
constexpr uint32_t kSpiSpeed = 10000000;

// Lock order is frameMu first, then mapMu. IPC_TOF_GetDepth takes mapMu alone, so a query does not
// wait for a whole frame step.
struct Tof {
    // Held over a whole frame step: the raw buffer, the outputs and the
    // control record are shared by every caller.
    std::mutex frameMu;
    // Guards the depth map pointer and the colour picture; the depth queries take it.
    std::mutex mapMu;
    // Written with both locks held, so holding either one is enough to read it.
    bool running = false;
    int spiFd = -1;
    std::vector<uint8_t> flash;
    // Points into the engine's tables and is not owned here.
    const int16_t *lut = nullptr;
    IPC_CVE_RAW_S raw{}, calRaw{};
    IPC_CVE_MEM_S coef{}, bpc{}, status{}, ir{}, depth{}, hist{};
    // The latest depth map, apart from the operator's output that the next
    // frame overwrites while queries read.
    std::vector<uint16_t> depthMap;
    // Filled once at init; after that only the two temperatures change from frame to frame.
    VXI_CVE_TOF_CTRL_S ctrl{};
};

// Created on first use and never deleted, so no destructor runs at exit under a thread that still
// uses it.
Tof &T() {
    static Tof *t = new Tof;
    return *t;
}

// The cast goes through uintptr_t because the addresses are kept in 64 bits even where a pointer
// has 32.
template <typename P>
P *Virt(uint64_t v) {
    return reinterpret_cast<P *>(static_cast<uintptr_t>(v));
}

// On failure the record is left as it was.
int IPC_TOF_AllocPmz(IPC_CVE_MEM_S *mem, uint32_t size) {
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t ret = VXI_SYS_PmzAlloc(&phys, &virt, kMemTag, size);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "Pmz Alloc fail,Error(%#x)\n", static_cast<unsigned>(ret));
        return -1;
    }
    *mem = {phys, reinterpret_cast<uintptr_t>(virt), size, 0};
    return 0;
}

// Also runs after a CreateBuffers that stopped halfway, when some of the records were not filled.
void FreeBuffers(Tof &t) {
    IPC_CVE_FreeRaw(&t.raw);
    IPC_CVE_FreeRaw(&t.calRaw);
    for (IPC_CVE_MEM_S *m : {&t.coef, &t.bpc, &t.status, &t.ir, &t.depth, &t.hist})
        IPC_CVE_FreeMem(m);
}

// Returns at the first failure without undoing the earlier allocations; IPC_TOF_Init then calls
// FreeBuffers.
int CreateBuffers(Tof &t, int rawType, int w, int h) {
    if (IPC_CVE_CreateRawInfoByCache(&t.raw, rawType, w, h) != 0 || t.raw.u64PhyAddr == 0) {
        IPC_LOG_ERR(VIDEO, "Create Cache Raw Image failed!\n");
        return -1;
    }
    if (IPC_CVE_CreateRawInfo(&t.calRaw, rawType, w, h) != 0 || t.calRaw.u64PhyAddr == 0) {
        IPC_LOG_ERR(VIDEO, "Create Raw Image failed!\n");
        return -1;
    }
    // The coefficients take 8 bytes a pixel for the two 32-bit words of FillCoefficients; status,
    // IR and depth take one 16-bit value a pixel. The bad pixel list has room for 256 words.
    const uint32_t px = uint32_t(w) * h;
    struct {
        IPC_CVE_MEM_S *mem;
        uint32_t size;
        const char *fail;
    } mems[] = {
        {&t.coef, px * 8, "Create SRC Coef Mem failed!\n"},
        {&t.bpc, kMaxBpc * 4, "Create Bpc Mem failed!\n"},
        {&t.status, px * 2, "Create Dst Stat Mem failed!\n"},
        {&t.ir, px * 2, "Create Dst IR Mem failed!\n"},
        {&t.depth, px * 2, "Create Dst Data Mem failed!\n"},
        {&t.hist, 3072, "Create Dst Hist Mem failed!\n"},
    };
    for (const auto &m : mems) {
        if (IPC_TOF_AllocPmz(m.mem, m.size) != 0) {
            IPC_LOG_ERR(VIDEO, "%s", m.fail);
            return -1;
        }
    }
    return 0;
}

/* ---- SPI ---- */

int IPC_TOF_SpiInit(Tof &t) {
    t.spiFd = IPC_BOARD_BusOpen(kSpiDev, O_RDWR);
    if (t.spiFd < 0) {
        IPC_LOG_ERR(VIDEO, "OPEN SPI %s error\n", kSpiDev);
        return -1;
    }
    uint8_t mode = kSpiMode, bits = kSpiBits;
    uint32_t speed = kSpiSpeed;
    // A failure from here on leaves the descriptor open; ReleaseAll closes it on the init error
    // path.
    if (IPC_BOARD_BusIoctl(t.spiFd, SPI_IOC_WR_MODE, &mode) < 0) {
        IPC_LOG_ERR(VIDEO, "Set SPI WR mode:%x error\n", mode);
        return -1;
    }
    if (IPC_BOARD_BusIoctl(t.spiFd, SPI_IOC_RD_MODE, &mode) < 0) {
        IPC_LOG_ERR(VIDEO, "Set SPI RD mode:%x error\n", mode);
        return -1;
    }
    if (IPC_BOARD_BusIoctl(t.spiFd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
        IPC_LOG_ERR(VIDEO, "Set SPI WR BITS:%d error\n", bits);
        return -1;
    }
    if (IPC_BOARD_BusIoctl(t.spiFd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0) {
        IPC_LOG_ERR(VIDEO, "Set SPI RD BITS:%d error\n", bits);
        return -1;
    }
    if (IPC_BOARD_BusIoctl(t.spiFd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
        IPC_LOG_ERR(VIDEO, "Set SPI WR speed:%d error\n", static_cast<int>(speed));
        return -1;
    }
    if (IPC_BOARD_BusIoctl(t.spiFd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0) {
        IPC_LOG_ERR(VIDEO, "Set SPI RD speed:%d error\n", static_cast<int>(speed));
        return -1;
    }
    return 0;
}

void SpiClose(Tof &t) {
    if (t.spiFd >= 0)
        IPC_BOARD_BusClose(t.spiFd);
    // Marks the descriptor closed, so that a second call does nothing.
    t.spiFd = -1;
}

// SPI sends and receives at the same time, so both buffers cover command and reply. A flash read
// of 4 command bytes and 1024 data bytes is one transfer of 1028, and the reply starts at rx[4],
// after the bytes clocked in during the command.
int IPC_TOF_SpiData(const uint8_t *cmd, uint32_t cmdLen, uint8_t *recv, uint32_t recvLen) {
    std::vector<uint8_t> tx(cmdLen + recvLen, 0), rx(cmdLen + recvLen, 0);
    memcpy(tx.data(), cmd, cmdLen);
    struct spi_ioc_transfer x {};
    x.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
    x.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
    x.len = cmdLen + recvLen;
    x.delay_usecs = 1000;
    x.speed_hz = kSpiSpeed;
    x.bits_per_word = kSpiBits;
    int ret = IPC_BOARD_BusIoctl(T().spiFd, SPI_IOC_MESSAGE(1), &x);
    // The request returns the number of bytes transferred, so 0 is a failure as well as a negative
    // value. recv is not written in either case.
    if (ret < 1) {
        IPC_LOG_ERR(VIDEO, "can't send spi message ret:%d", ret);
        if (ret == 0)
            IPC_LOG_ERR(VIDEO, "spiTransfer ret:%d\n", ret);
        return -1;
    }
    memcpy(recv, rx.data() + cmdLen, recvLen);
    return 0;
}

// 0x9F is the standard JEDEC identification command; the three bytes returned are the manufacturer
// and the device type and capacity.
int IPC_TOF_SpiReadManu(uint8_t id[3]) {
    const uint8_t cmd = 0x9F;
    if (IPC_TOF_SpiTransfer(&cmd, 1, id, 3) != 0) {
        IPC_LOG_ERR(VIDEO, "read jedec id can't send spi message\n");
        return -1;
    }
    return 0;
}

int IPC_TOF_SpiReadFlash(Tof &t) {
    uint8_t id[3] = {};
    if (IPC_TOF_SpiReadManu(id) != 0)
        return -1;
    // Only this one identification is accepted, so a module with another flash chip, or a bus that
    // does not answer, stops the init before any data is read.
    if (id[0] != 0xA1 || id[1] != 0x28 || id[2] != 0x14) {
        IPC_LOG_ERR(VIDEO, "The manu id read out incorrect, 0x%x, 0x%x, 0x%x\n", id[0], id[1], id[2]);
        return -1;
    }
    for (uint32_t addr = 0; addr < IPC_TOF_FLASH_SIZE; addr += kBlock) {
        // 0x03 is the plain read command, followed by a 24-bit address with the high byte first:
        // address 0x2400 goes out as 03 00 24 00.
        const uint8_t cmd[4] = {0x03, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
        // A lost block leaves bytes the calibration checks will catch.
        IPC_TOF_SpiTransfer(cmd, sizeof cmd, t.flash.data() + addr, kBlock);
    }
    return 0;
}

/* ---- I2C ---- */

int i2c_init(uint8_t addr) {
    // Every register access opens the bus and closes it again, so no descriptor or selected
    // address is carried from one access to the next. On success the caller owns the descriptor.
    int fd = IPC_BOARD_BusOpen(kI2cDev, O_RDWR);
    if (fd < 0) {
        IPC_LOG_ERR(VIDEO, "Open %s error!\n", kI2cDev);
        return -1;
    }
    // Address 112 is sent to 113 instead; other addresses pass unchanged.
    unsigned long slave = addr == 112 ? 113 : addr;
    // The forced form selects the address even if a kernel driver has claimed it.
    if (IPC_BOARD_BusIoctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(slave)) < 0) {
        IPC_LOG_ERR(VIDEO, "OSAL_I2C_SLAVE_FORCE error!\n");
        IPC_BOARD_BusClose(fd);
        return -1;
    }
    return fd;
}

void DelayNothing(uint32_t) {}

/* ---- calibration tables ---- */

const int16_t *Plane(const int16_t *lut, int n) {
    // Planes 0 to 7 have kPixels entries each. Plane 8 starts right after them and has only one
    // entry per column.
    return lut + size_t(n) * kPixels;
}

// Writes planes 0 to 2 as 12-bit rows, interleaved so that line k of plane p lands in row 3k + p.
// Two pixels share three bytes, the two high parts first and then both low nibbles: 0xABC and
// 0x123 become AB 12 3C.
void PackCalibration(Tof &t) {
    auto *out = Virt<uint8_t>(t.calRaw.u64VirAddr);
    for (int k = 0; k < kH; k++)
        for (int p = 0; p < 3; p++) {
            const int16_t *src = Plane(t.lut, p) + size_t(k) * kW;
            uint8_t *row = out + size_t(3 * k + p) * kRowBytes;
            for (int x = 0; x < kW; x += 2) {
                // The mask keeps the low 12 bits of the pattern, so the sign bits of a negative
                // entry do not spill into its neighbour.
                uint16_t a = uint16_t(src[x]) & 0xFFF, b = uint16_t(src[x + 1]) & 0xFFF;
                row[x / 2 * 3] = uint8_t(a >> 4);
                row[x / 2 * 3 + 1] = uint8_t(b >> 4);
                row[x / 2 * 3 + 2] = uint8_t((a & 0xF) | ((b & 0xF) << 4));
            }
        }
}

// Packs four per-pixel planes and the column term into two words, with plane 7 split across them.
// With p7 = 0x123, p3 = 0x456, p4 = 0x789, p6 = 0xAB and a column value of 5 the words are
// 0x23456789 and 0x00050AB1.
void FillCoefficients(Tof &t) {
    auto *out = Virt<uint32_t>(t.coef.u64VirAddr);
    const int16_t *p3 = Plane(t.lut, 3), *p4 = Plane(t.lut, 4), *p6 = Plane(t.lut, 6), *p7 = Plane(t.lut, 7);
    const int16_t *col = Plane(t.lut, 8);
    for (int i = 0; i < kPixels; i++) {
        // Plane 8 is indexed by column alone, so every row repeats the same terms.
        int x = i % kW;
        // Unsigned arithmetic: the engine reads the words' bit patterns.
        uint32_t v7 = uint32_t(int32_t(p7[i])), v3 = uint32_t(int32_t(p3[i])), v4 = uint32_t(int32_t(p4[i]));
        uint32_t v6 = uint32_t(int32_t(p6[i])), vc = uint32_t(int32_t(col[x]));
        out[2 * i] = (v7 << 24) + (v3 << 12) + v4;
        out[2 * i + 1] = uint32_t(int32_t(p7[i]) >> 8) + (v6 << 4) + (vc << 16);
    }
}

// Lists the pixels that plane 5 marks with 1, row by row, with x in the high half: x = 10, y = 20
// is 0x000A0014. The list stops at 256 entries, and the unused words stay 0.
uint32_t IPC_TOF_GetLut(Tof &t) {
    auto *out = Virt<uint32_t>(t.bpc.u64VirAddr);
    memset(out, 0, t.bpc.u32Size);
    const int16_t *p5 = Plane(t.lut, 5);
    uint32_t n = 0;
    for (int y = 0; y < kH && n < kMaxBpc; y++)
        for (int x = 0; x < kW && n < kMaxBpc; x++)
            if (p5[size_t(y) * kW + x] == 1)
                out[n++] = (uint32_t(x) << 16) | uint32_t(y);
    IPC_LOG_DBG(VIDEO, "get bpc bpc_num:%d\n", static_cast<int>(n));
    return n;
}

void FillControl(Tof &t, int rawType, int value, int w, int h, uint32_t bpcNum) {
    VXI_CVE_TOF_CTRL_S &c = t.ctrl;
    memset(&c, 0, sizeof c);
    c.enRawMode = uint32_t(rawType);
    c.enFpnMode = uint32_t(value);
    c.bRawShift = 0;
    c.bBypass = 0;
    c.bSpa1En = 1;
    c.bSpa2En = 1;
    // Records K and M follow plane 8 in the engine's tables.
    const auto *k = reinterpret_cast<const int32_t *>(Plane(t.lut, 8) + kW);
    // K has four values and M five, the same k and m that the software depth step uses. M is
    // passed in full, while K is cut to its low 16 bits.
    const int32_t *m = k + 4;
    for (int i = 0; i < 5; i++)
        c.as32PCoef[i] = m[i];
    for (int i = 0; i < 4; i++)
        c.as16TCoef1[i] = int16_t(k[i] & 0xFFFF);
    c.u16HistXstart = 0;
    c.u16HistYstart = 0;
    c.u16HistXend = uint16_t(w);
    c.u16HistYend = uint16_t(h);
    c.u16Q1HighThr = 3700;
    c.u16Q23HighThr = 3700;
    c.u16IRHighThr = 3700;
    c.u16IRLowThr = 30;
    c.au16Param[0] = 8000;
    c.au16Param[1] = 200;
    c.u8SpaNorm = 4;
    // The count field is 8 bits wide; a full list reports 255.
    c.au8Param[0] = uint8_t(bpcNum > 255 ? 255 : bpcNum);
}

// The load comes first, because it installs the I2C callbacks and fills the slots that the other
// calls run. Until then the scripts have nothing to send.
int SnsInit(Tof &t) {
    if (sw_isp_load_calib(i2c_write, i2c_read, DelayNothing, t.flash.data(), t.flash.size()) != 0) {
        IPC_LOG_ERR(VIDEO, "Flash bin parser failed\n");
        return -1;
    }
    t.lut = sw_isp_get_lut();
    if (sw_isp_driver_init() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_driver_init failed\n");
        return -1;
    }
    if (sw_isp_sensor_init() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_sensor_init failed\n");
        return -1;
    }
    if (sw_isp_slave_mode() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_slave_mode failed\n");
        return -1;
    }
    if (sw_isp_driver_start() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_driver_start failed\n");
        return -1;
    }
    if (sw_isp_sensor_start() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_sensor_start failed\n");
        // The driver is already running at this point, so it is stopped again before the failure
        // is reported.
        sw_isp_driver_stop();
        return -1;
    }
    return 0;
}

// Also serves a partly finished init. shrink_to_fit follows clear because clear alone keeps the
// vector's memory.
void ReleaseAll(Tof &t) {
    SpiClose(t);
    FreeBuffers(t);
    t.flash.clear();
    t.flash.shrink_to_fit();
    t.lut = nullptr;
}

// Invalid pixels are marked in the operator's output first, under the frameMu that the caller
// holds. Only the copy and the colouring take mapMu, so a query sees either the previous map or
// the finished new one.
void Colour(Tof &t, const IPC_TOF_COLOR_S *pic) {
    auto *dp = Virt<uint16_t>(t.depth.u64VirAddr);
    IPC_TOF_FlagInvalid(Virt<const uint16_t>(t.status.u64VirAddr), dp);
    std::lock_guard<std::mutex> m(t.mapMu);
    t.depthMap.assign(dp, dp + kPixels);
    // Without a picture the depth map is still refreshed for the queries.
    if (pic == nullptr || pic->u64VirAddr == 0)
        return;
    // The picture is clipped to the map, so a larger one is coloured only in its top left part. A
    // stride of 0 means rows packed at 3 bytes a pixel.
    uint32_t w = pic->u32Width < uint32_t(kW) ? pic->u32Width : kW;
    uint32_t h = pic->u32Height < uint32_t(kH) ? pic->u32Height : kH;
    uint32_t stride = pic->u32Stride ? pic->u32Stride : pic->u32Width * 3;
    IPC_TOF_ColourPicture(t.depthMap.data(), Virt<uint8_t>(pic->u64VirAddr), w, h, stride);
}

// Every depth's colour, worked out once: depths from 8192 up share the last entry.
struct ColourTable {
    // One entry for each depth from 0 to IPC_TOF_INVALID_DEPTH inclusive, hence the + 1.
    uint8_t rgb[IPC_TOF_INVALID_DEPTH + 1][3];
    ColourTable() {
        for (int d = 0; d <= IPC_TOF_INVALID_DEPTH; d++)
            IPC_TOF_DepthColor(uint16_t(d), rgb[d]);
    }
};

const ColourTable &Colours() {
    static const ColourTable *t = new ColourTable;
    return *t;
}

// Describes the RGB picture as a video frame so that the 2D engine can convert it into yuv. Both
// sides need a physical address, but only the destination's is checked here.
int IPC_TOF_ConvertYUV(const IPC_TOF_COLOR_S *pic, const IPC_VIDEO_FRAME_S *yuv) {
    if (yuv->u64PhyAddr[0] == 0) {
        IPC_LOG_ERR(VIDEO, "u64PhyAddr is 0\n");
        return -1;
    }
    IPC_VIDEO_FRAME_S src{};
    src.u32Width = pic->u32Width;
    src.u32Height = pic->u32Height;
    src.enPixelFormat = VXI_PIXEL_FORMAT_RGB_888;
    src.u32Stride[0] = pic->u32Stride;
    src.u64PhyAddr[0] = pic->u64PhyAddr;
    src.u64VirAddr = pic->u64VirAddr;
    src.s32PoolId = -1;
    int ret = IPC_GE2D_CSC(&src, yuv);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_GE2D_CSC failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

}  // namespace

// A null recv is accepted only with a length of 0, for a command without a reply.
extern "C" int IPC_TOF_SpiTransfer(const uint8_t *cmd, uint32_t cmdLen, uint8_t *recv, uint32_t recvLen) {
    if (cmd == nullptr || (recv == nullptr && recvLen != 0))
        return -1;
    return IPC_TOF_SpiData(cmd, cmdLen, recv, recvLen);
}

// A bus that cannot be opened fails the access: success there would let the
// scripts pass with no sensor fitted.
extern "C" int i2c_write(uint8_t addr, uint8_t reg, uint8_t value) {
    int fd = i2c_init(addr);
    if (fd < 0)
        return -1;
    // Register and value go out in one message, so only a result of 2 means that both were taken.
    const uint8_t msg[2] = {reg, value};
    ssize_t ret = IPC_BOARD_BusWrite(fd, msg, sizeof msg);
    IPC_BOARD_BusClose(fd);
    if (ret != 2) {
        IPC_LOG_ERR(VIDEO, "I2C_WRITE error! ret:%d\n", static_cast<int>(ret));
        return -1;
    }
    return 0;
}

// First writes the register number, then reads one byte in a second transfer. A failed write skips
// the read and ends in the same error check, since both steps must return 1.
extern "C" int i2c_read(uint8_t addr, uint8_t reg, uint8_t *value) {
    if (value == nullptr)
        return -1;
    int fd = i2c_init(addr);
    if (fd < 0)
        return -1;
    ssize_t ret = IPC_BOARD_BusWrite(fd, &reg, 1);
    if (ret == 1)
        ret = IPC_BOARD_BusRead(fd, value, 1);
    IPC_BOARD_BusClose(fd);
    if (ret != 1) {
        IPC_LOG_ERR(VIDEO, "I2C_READ error! ret:%d\n", static_cast<int>(ret));
        return -1;
    }
    return 0;
}

// Maps 0 to 8192 onto 0 to 255 and runs from dark blue through blue, cyan, yellow and red to dark
// red. Depth 4096 scales to 127.5, so c is 127 and the colour is 126, 255, 130. From 8192 up the
// colour stays 128, 0, 0.
extern "C" void IPC_TOF_DepthColor(uint16_t depth, uint8_t out[3]) {
    double x = double(depth) * 255.0 / 8192.0;
    int c = int(x);
    uint8_t r, g, b;
    if (x == 0) {
        r = 0, g = 0, b = 128;
    } else if (x < 32) {
        // Blue climbs from 128 to 252 as c goes from 0 to 31, which meets the 255 at 32.
        r = 0, g = 0, b = uint8_t((c + 32) * 4);
    } else if (c == 32) {
        r = 0, g = 0, b = 255;
    } else if (c <= 95) {
        r = 0, g = uint8_t((c - 32) * 4), b = 255;
    } else if (c == 96) {
        r = 2, g = 255, b = 254;
    } else if (c <= 158) {
        r = uint8_t((c - 97) * 4 + 6), g = 255, b = uint8_t(250 - (c - 97) * 4);
    } else if (c == 159) {
        r = 254, g = 255, b = 1;
    } else if (c <= 223) {
        r = 255, g = uint8_t((223 - c) * 4), b = 0;
    } else if (c <= 254) {
        // Red falls from 252 at 224 to 132 at 254, just above the fixed 128 that follows.
        r = uint8_t(((287 - c) * 4) & 0xFF), g = 0, b = 0;
    } else {
        r = 128, g = 0, b = 0;
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
}

// Skips 12 lines and then 6 bytes, and copies only the pixel bytes of each line, dropping the
// rest. For a frame 328 wide a line is 496 bytes, so the copy starts at byte 12 * 496 + 6 = 5958.
extern "C" void IPC_TOF_CopyRaw(const uint8_t *frame, uint32_t line, uint8_t *raw) {
    const uint8_t *p = frame + size_t(kFrameSkipLines) * line + kFrameSkipBytes;
    for (uint32_t y = 0; y < kH * kSubFrames; y++)
        memcpy(raw + size_t(y) * kRowBytes, p + size_t(y) * line, kRowBytes);
}

extern "C" void IPC_TOF_FlagInvalid(const uint16_t *status, uint16_t *depth) {
    for (int i = 0; i < kPixels; i++) {
        // The flag sits in bits 12 and 13: 0x2005 gives 2 and marks the pixel invalid. Values 0
        // and 3 leave the depth as it is.
        unsigned flag = (status[i] >> 12) & 3u;
        if (flag == 1 || flag == 2)
            depth[i] = IPC_TOF_INVALID_DEPTH;
    }
}

// Depth rows are always kW apart, whatever w is, so w and h must not exceed the map; Colour clips
// them before the call. A depth above IPC_TOF_INVALID_DEPTH takes the last table entry.
extern "C" void IPC_TOF_ColourPicture(const uint16_t *depth, uint8_t *rgb, uint32_t w, uint32_t h,
                                      uint32_t stride) {
    const ColourTable &t = Colours();
    for (uint32_t y = 0; y < h; y++) {
        uint8_t *row = rgb + size_t(y) * stride;
        const uint16_t *d = depth + size_t(y) * kW;
        for (uint32_t x = 0; x < w; x++) {
            unsigned v = d[x] < IPC_TOF_INVALID_DEPTH ? d[x] : IPC_TOF_INVALID_DEPTH;
            memcpy(row + 3 * x, t.rgb[v], 3);
        }
    }
}

// A call while running returns 0 and ignores its arguments; changing the mode needs IPC_TOF_UnInit
// first. Later steps run only while ret is 0, so every failure after the buffers ends in the one
// ReleaseAll.
extern "C" int IPC_TOF_Init(int rawType, int value, int w, int h) {
    Tof &t = T();
    std::lock_guard<std::mutex> g(t.frameMu);
    if (t.running)
        return 0;
    if (w != kW || h != kH) {
        IPC_LOG_ERR(VIDEO, "tof size %d x %d not supported\n", w, h);
        return -1;
    }
    if (CreateBuffers(t, rawType, w, h) != 0) {
        FreeBuffers(t);
        return -1;
    }
    int ret = 0;
    if (IPC_TOF_SpiInit(t) != 0) {
        IPC_LOG_ERR(VIDEO, "Open spicc dev failed!\n");
        ret = -1;
    }
    if (ret == 0) {
        t.flash.assign(IPC_TOF_FLASH_SIZE, 0);
        if (IPC_TOF_SpiReadFlash(t) != 0) {
            IPC_LOG_ERR(VIDEO, "read flash error\n");
            ret = -1;
        }
    }
    if (ret == 0)
        ret = SnsInit(t);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "Tof sns init failed!\n");
        ReleaseAll(t);
        return -1;
    }
    // These read t.lut, which SnsInit sets, and write into the buffers, so they come after both.
    PackCalibration(t);
    FillCoefficients(t);
    uint32_t bpcNum = IPC_TOF_GetLut(t);
    FillControl(t, rawType, value, w, h, bpcNum);
    {
        std::lock_guard<std::mutex> m(t.mapMu);
        t.depthMap.clear();
        // Set last, once the tables and the control record are complete. Until the first frame the
        // map is empty and queries return 0.
        t.running = true;
    }
    IPC_LOG_PRI(VIDEO, "tof init: %d x %d, %u bad pixels\n", w, h, bpcNum);
    return 0;
}

// The driver is stopped even when stopping the sensor fails, and either failure gives -1.
// IPC_TOF_UnInit calls this with frameMu held, so it must not take that lock itself.
extern "C" int IPC_TOF_SnsDeinit(void) {
    Tof &t = T();
    int ret = 0;
    if (sw_isp_sensor_stop() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_sensor_stop failed\n");
        ret = -1;
    }
    if (sw_isp_driver_stop() != 0) {
        IPC_LOG_ERR(VIDEO, "sw_isp_driver_stop failed\n");
        ret = -1;
    }
    t.flash.clear();
    t.flash.shrink_to_fit();
    return ret;
}

// Taking frameMu waits for a frame step in progress. running is cleared before the sensor stops
// and the buffers go, so later queries return 0 and later frame calls return -1.
extern "C" int IPC_TOF_UnInit(void) {
    Tof &t = T();
    std::lock_guard<std::mutex> g(t.frameMu);
    if (!t.running)
        return 0;
    {
        std::lock_guard<std::mutex> m(t.mapMu);
        t.running = false;
        t.depthMap.clear();
    }
    IPC_TOF_SnsDeinit();
    ReleaseAll(t);
    IPC_LOG_PRI(VIDEO, "tof uninit\n");
    return 0;
}

// Takes one raw frame, copies its pixel rows into the operator's input, runs the operator and
// publishes the depth map. Failures after the frame is obtained only set ret, so that control
// still reaches the unmap and the release at the end.
extern "C" int IPC_TOF_GetFrame(int pipe, int chn, const IPC_TOF_COLOR_S *pic, const IPC_VIDEO_FRAME_S *yuv) {
    Tof &t = T();
    std::lock_guard<std::mutex> g(t.frameMu);
    if (!t.running)
        return -1;
    VXI_VIDEO_FRAME_S frame{};
    if (VXI_VI_GetChnFrame(pipe, chn, &frame, 100) != 0)
        return -1;
    uint32_t mapLen = frame.u32Width * frame.u32Height * 2;
    // Packed pixels plus 4 more bytes a line: a width of 328 gives 492 + 4 = 496.
    uint32_t line = frame.u32Width * 3 / 2 + 4;
    int ret = 0;
    auto *src = static_cast<uint8_t *>(VXI_SYS_MmapCache(frame.u64PhyAddr[0], mapLen));
    // The last byte that IPC_TOF_CopyRaw will touch, counted from the frame's start. The final row
    // counts only its pixel bytes, and a frame too small for this is refused before the copy.
    size_t need =
        size_t(kFrameSkipLines) * line + kFrameSkipBytes + size_t(kH * kSubFrames - 1) * line + kRowBytes;
    if (src == nullptr || need > mapLen) {
        IPC_LOG_ERR(VIDEO, "tof frame %u x %u not readable\n", frame.u32Width, frame.u32Height);
        ret = -1;
    } else {
        auto *dst = Virt<uint8_t>(t.raw.u64VirAddr);
        VXI_SYS_MflushCache(t.raw.u64PhyAddr, dst, kRawBytes);
        IPC_TOF_CopyRaw(src, line, dst);
        // The buffer is cached and the operator works from memory, so the copied rows have to be
        // flushed before it starts.
        VXI_SYS_MflushCache(t.raw.u64PhyAddr, dst, kRawBytes);
    }
    if (src != nullptr)
        VXI_SYS_Munmap(src, mapLen);
    if (ret == 0) {
        // Read for every frame, since the depth compensation follows the temperature.
        t.ctrl.au8Param[1] = sw_isp_get_temp_a();
        t.ctrl.au8Param[2] = sw_isp_get_temp_b();
        int r =
            IPC_CVE_TofProc(&t.raw, &t.calRaw, &t.coef, &t.bpc, &t.status, &t.ir, &t.depth, &t.hist, &t.ctrl);
        if (r != 0) {
            IPC_LOG_ERR(VIDEO, "IPC_CVE_TofProc fail ret:%d\n", r);
            ret = -1;
        }
    }
    // Runs only after a successful operator call, so a failed frame leaves the previous depth map
    // available to queries.
    if (ret == 0)
        Colour(t, pic);
    // The conversion needs both pictures. If it fails the call returns -1, although the depth map
    // has already been updated.
    if (ret == 0 && yuv != nullptr && pic != nullptr) {
        int r = IPC_TOF_ConvertYUV(pic, yuv);
        if (r != 0) {
            IPC_LOG_ERR(VIDEO, "TOF_ConvertYUV fail ret:%d\n", r);
            ret = -1;
        }
    }
    // Reached on every path once the frame was obtained; without it the channel would not get its
    // buffer back.
    VXI_VI_ReleaseChnFrame(pipe, chn, &frame);
    return ret;
}

// Returns 0 when stopped, before the first frame and outside the map. A pixel that the operator
// flagged reads as IPC_TOF_INVALID_DEPTH.
extern "C" unsigned short IPC_TOF_GetDepth(int x, int y) {
    Tof &t = T();
    std::lock_guard<std::mutex> m(t.mapMu);
    if (!t.running || t.depthMap.empty() || x < 0 || y < 0 || x >= kW || y >= kH)
        return 0;
    return t.depthMap[y * kW + x];
}
