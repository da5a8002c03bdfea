// Analytics images on the simulated 2D engine: the NV12 to RGB conversion
// and the scaling against python3-opencv, the shared and reallocated
// buffers, the RGB mapping, and the JPEG file writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_sys.h"
#include "orvu_framebuf.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace {

// A frame of contiguous memory as the media library would hand it out.
struct SrcFrame {
    // Zeroed until the allocation succeeds; the tests then pass &f to ORVU_ConvertImg in place of
    // a camera frame.
    VXI_VIDEO_FRAME_S f{};
    void *virt = nullptr;
    SrcFrame(uint32_t w, uint32_t h, uint32_t fmt) {
        // RGB takes three bytes a pixel, NV12 one luma byte plus half a byte of chroma: 512 x 288
        // RGB needs 442368 bytes, 1280 x 720 NV12 needs 1382400.
        const uint32_t bytes = fmt == IPC_PIXEL_FORMAT_RGB_888 ? w * h * 3 : w * h * 3 / 2;
        uint64_t phys = 0;
        // A constructor cannot report failure here, so virt stays null and each test asserts on it
        // before touching the frame.
        if (IPC_VIDEO_PmzAlloc(&phys, &virt, bytes, 0) != 0)
            return;
        f.u32Width = w;
        f.u32Height = h;
        f.enPixelFormat = fmt;
        // Strides are in bytes. The NV12 chroma plane has w / 2 pairs of two bytes in a row, so
        // its stride equals that of the luma.
        f.u32Stride[0] = f.u32Stride[1] = fmt == IPC_PIXEL_FORMAT_RGB_888 ? w * 3 : w;
        f.u64PhyAddr[0] = phys;
        // The chroma plane follows the w * h luma bytes without a gap. The cast makes the product
        // 64 bits wide before it is added to the address.
        f.u64PhyAddr[1] = phys + uint64_t(w) * h;
        f.u64VirAddr = reinterpret_cast<uintptr_t>(virt);
        f.s32PoolId = -1;
    }
    // The struct owns its block, so images that refer to the frame's memory must be released with
    // ORVU_FreeImages before it goes out of scope.
    ~SrcFrame() {
        if (virt)
            VXI_SYS_PmzFree(f.u64PhyAddr[0], virt);
    }
    uint8_t *data() const { return static_cast<uint8_t *>(virt); }
    // Smooth gradients in luma and chroma, so that sampling differences
    // between scalers stay below a grey level.
    void PaintNv12() {
        // At 1280 x 720 luma runs from 30 in the top left corner to 30 + 179 + 19 = 228 in the
        // bottom right, and chroma stays between 90 and 170, so no sample wraps in a byte.
        const uint32_t w = f.u32Width, h = f.u32Height;
        uint8_t *y = data(), *uv = data() + size_t(w) * h;
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++)
                y[size_t(r) * w + c] = uint8_t(30 + (c * 180) / w + (r * 20) / h);
        for (uint32_t r = 0; r < h / 2; r++)
            for (uint32_t c = 0; c < w / 2; c++) {
                uv[size_t(r) * w + 2 * c] = uint8_t(90 + (c * 80) / (w / 2));
                uv[size_t(r) * w + 2 * c + 1] = uint8_t(170 - (r * 80) / (h / 2));
            }
    }
};

// Makes no hex digits: it copies n raw bytes, zeros included, into a string that WriteFile can
// store.
std::string Hex(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

class OrvuImage : public ::testing::Test {
protected:
    void SetUp() override {
        VXI_SIM_Reset();
        IPC_CFG_CAPABILITY_S cap{};
        IPC_CFG_VIDEO_S video{};
        cap.u8SnsEnable = 1;
        cap.u32NNSize = IPC_VIDEO_RES_720P;
        strcpy(video.astVin[0].szSnsType, "IMX307");
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        // Set after the pool is up. Later tests search the captured output for this module's
        // messages, so its logging has to be on.
        IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 0xF, 0);
    }
    void TearDown() override {
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }
    // The wanted input size travels in the image itself. Only the two size fields change, so a
    // buffer from an earlier conversion stays in place and ORVU_ConvertImg has to notice that it
    // no longer fits.
    static void SetInput(ORVU_IMAGE_S &in, uint32_t w, uint32_t h) {
        in.stFrame.u32Width = w;
        in.stFrame.u32Height = h;
    }
    // Stands in for the root of the file system: root_("/data/x") gives the real place of a file
    // that the code under test opens as "/data/x".
    ipctest::TempRoot root_;
};

TEST_F(OrvuImage, Nv12FrameMatchesOpenCvAtTheInputSize) {
    SrcFrame src(1280, 720, IPC_PIXEL_FORMAT_YUV_SP420);
    ASSERT_NE(src.virt, nullptr);
    src.PaintNv12();
    ORVU_IMAGE_S work{}, input{};
    SetInput(input, 512, 288);
    ASSERT_EQ(ORVU_ConvertImg(&src.f, &work, &input), 0);
    EXPECT_EQ(work.stFrame.u32Width, 1280u);
    EXPECT_EQ(work.stFrame.enPixelFormat, uint32_t(IPC_PIXEL_FORMAT_RGB_888));
    // 512 x 288 differs from the work size, so the scaled picture needs memory of its own.
    EXPECT_NE(input.stFrame.u64PhyAddr[0], work.stFrame.u64PhyAddr[0]);

    const std::string nv12 = root_.path() + "/frame.nv12", rgb = root_.path() + "/input.rgb",
                      workRgb = root_.path() + "/work.rgb";
    // Raw pixels without a header: the script gets the source, the full size RGB and the scaled
    // RGB in this order.
    ASSERT_TRUE(ipctest::WriteFile(nv12, Hex(src.data(), 1280 * 720 * 3 / 2)));
    ASSERT_TRUE(ipctest::WriteFile(rgb, Hex(ORVU_ImageData(&input), 512 * 288 * 3)));
    ASSERT_TRUE(ipctest::WriteFile(workRgb, Hex(ORVU_ImageData(&work), 1280 * 720 * 3)));
    int status = 0;
    std::string out = ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                         "/camera/app/src/modules/orvu/tests/convert_reference.py " + nv12 +
                                         " " + workRgb + " " + rgb + " 2>&1",
                                     &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("match"), std::string::npos) << out;
    ORVU_FreeImages(&work, &input);
}

// An input of the work size shares the work buffer and scales nothing; a
// size change reallocates once; every distinct buffer is freed once.
TEST_F(OrvuImage, SharedBuffersAndSizeChanges) {
    SrcFrame a(1280, 720, IPC_PIXEL_FORMAT_YUV_SP420), b(640, 360, IPC_PIXEL_FORMAT_YUV_SP420);
    ASSERT_NE(a.virt, nullptr);
    ASSERT_NE(b.virt, nullptr);
    ORVU_IMAGE_S work{}, input{};
    SetInput(input, 1280, 720);
    // Done after the source frames are allocated, so the counts below cover only what the
    // conversions and releases do.
    VXI_SIM_ResetCalls();
    // Stays open for the whole test; changes() below counts over all the text gathered so far.
    ipctest::StdoutLog log;
    ASSERT_EQ(ORVU_ConvertImg(&a.f, &work, &input), 0);
    EXPECT_EQ(input.stFrame.u64PhyAddr[0], work.stFrame.u64PhyAddr[0]);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_QuickResize"), 0u);
    ASSERT_EQ(ORVU_ConvertImg(&a.f, &work, &input), 0);
    // Now a scaled input: a buffer of its own.
    SetInput(input, 512, 288);
    ASSERT_EQ(ORVU_ConvertImg(&a.f, &work, &input), 0);
    EXPECT_NE(input.stFrame.u64PhyAddr[0], work.stFrame.u64PhyAddr[0]);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_QuickResize"), 1u);
    // Remembered to show that a second frame of the same sizes reuses the scaled buffer instead of
    // allocating a new one.
    const uint64_t inputBuf = input.stFrame.u64PhyAddr[0];
    ASSERT_EQ(ORVU_ConvertImg(&a.f, &work, &input), 0);
    EXPECT_EQ(input.stFrame.u64PhyAddr[0], inputBuf) << "kept from frame to frame";
    auto changes = [&] {
        std::string t = log.Text();
        size_t n = 0;
        for (size_t at = t.find("size is change"); at != std::string::npos;
             at = t.find("size is change", at + 1))
            n++;
        return n;
    };
    // Four conversions with two input sizes have run by now. Only the work image's first
    // allocation logged a change; the new input size did not.
    EXPECT_EQ(changes(), 1u) << "the first frame";
    ASSERT_EQ(ORVU_ConvertImg(&b.f, &work, &input), 0);
    ASSERT_EQ(ORVU_ConvertImg(&b.f, &work, &input), 0);
    EXPECT_EQ(changes(), 2u);
    EXPECT_EQ(work.stFrame.u32Width, 640u);
    // 640 x 360 against 512 x 288 still scales.
    EXPECT_NE(input.stFrame.u64PhyAddr[0], work.stFrame.u64PhyAddr[0]);
    {
        const uint32_t frees = VXI_SIM_CallCount("VXI_SYS_PmzFree");
        // The 512 x 288 input buffer still fits after the source shrank to 640 x 360, so it was
        // not freed along with the old work buffer.
        EXPECT_EQ(frees, 1u) << "the 1280 x 720 work buffer";
        ORVU_FreeImages(&work, &input);
        // Two distinct buffers are left, the 640 x 360 work image and the 512 x 288 input.
        EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzFree"), frees + 2);
    }

    // Shared, then freed: the one buffer once.
    SetInput(input, 640, 360);
    ASSERT_EQ(ORVU_ConvertImg(&b.f, &work, &input), 0);
    ASSERT_EQ(input.stFrame.u64PhyAddr[0], work.stFrame.u64PhyAddr[0]);
    // Taken just before the release, because both images now name one buffer and freeing it
    // through each of them would count two.
    const uint32_t before = VXI_SIM_CallCount("VXI_SYS_PmzFree");
    ORVU_FreeImages(&work, &input);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzFree"), before + 1);

    // Shared, then the frame grows: the work buffer is replaced and the input
    // gets one of its own instead of keeping the freed one.
    SetInput(input, 640, 360);
    ASSERT_EQ(ORVU_ConvertImg(&b.f, &work, &input), 0);
    const uint64_t old = work.stFrame.u64PhyAddr[0];
    ASSERT_EQ(input.stFrame.u64PhyAddr[0], old);
    ASSERT_EQ(ORVU_ConvertImg(&a.f, &work, &input), 0);
    EXPECT_EQ(input.stFrame.u32Width, 640u);
    EXPECT_NE(input.stFrame.u64PhyAddr[0], work.stFrame.u64PhyAddr[0]);
    // Taken after the frame grew, so the release of the old shared buffer is already included and
    // the two frees expected below are the new work and input buffers.
    const uint32_t frees = VXI_SIM_CallCount("VXI_SYS_PmzFree");
    ORVU_FreeImages(&work, &input);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzFree"), frees + 2);
}

// A packed RGB frame is used where it is: mapped cached, flushed, and every
// mapping released.
TEST_F(OrvuImage, RgbFrameIsMappedNotConverted) {
    SrcFrame src(512, 288, IPC_PIXEL_FORMAT_RGB_888);
    ASSERT_NE(src.virt, nullptr);
    // One value in each byte, so any offset read back through the input image proves that it sees
    // the frame's own memory.
    memset(src.data(), 77, 512 * 288 * 3);
    ORVU_IMAGE_S work{}, input{};
    SetInput(input, 512, 288);
    VXI_SIM_ResetCalls();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ORVU_ConvertImg(&src.f, &work, &input), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_PixelCSC"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_MmapCache"), 3u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_MflushCache"), 3u);
    EXPECT_EQ(work.stFrame.u64PhyAddr[0], src.f.u64PhyAddr[0]);
    // The sizes match, so the input shares the mapped frame. This read needs the last mapping,
    // hence the unmap count is checked only after ORVU_FreeImages.
    EXPECT_EQ(ORVU_ImageData(&input)[1000], 77);
    ORVU_FreeImages(&work, &input);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_Munmap"), 3u);
    // Checked while src is still alive, since its destructor makes the one legitimate
    // VXI_SYS_PmzFree call.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzFree"), 0u) << "the frame is the media library's";
}

// Failures of the engine leave the images as they were.
TEST_F(OrvuImage, FailuresLeaveTheImagesAsTheyWere) {
    SrcFrame src(1280, 720, IPC_PIXEL_FORMAT_YUV_SP420);
    ASSERT_NE(src.virt, nullptr);
    ORVU_IMAGE_S work{}, input{};
    SetInput(input, 512, 288);
    ASSERT_EQ(ORVU_ConvertImg(&src.f, &work, &input), 0);
    // A good conversion comes first so that there are real buffers to keep; the copies hold their
    // addresses and sizes for the byte comparison below.
    const ORVU_IMAGE_S w0 = work, i0 = input;
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {{"VXI_GE2D_PixelCSC", "image csc failed"}, {"VXI_GE2D_QuickResize", "image resize failed"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // The second case must get through the colour conversion to fail in the resize, so the
        // first fault may not linger.
        VXI_SIM_SetFault(c.call, int32_t(0xA0118003), 0, 1);
        ipctest::StdoutCapture out;
        EXPECT_EQ(ORVU_ConvertImg(&src.f, &work, &input), -1);
        EXPECT_NE(out.Take().find(c.message), std::string::npos);
        // Compares the descriptors, not the pixels they point to.
        EXPECT_EQ(memcmp(&work, &w0, sizeof(work)), 0);
        EXPECT_EQ(memcmp(&input, &i0, sizeof(input)), 0);
    }
    EXPECT_EQ(ORVU_ConvertImg(nullptr, &work, &input), -1);
    EXPECT_EQ(ORVU_ConvertImg(&src.f, nullptr, &input), -1);
    ORVU_FreeImages(&work, &input);
}

TEST_F(OrvuImage, SaveJpegTruncatesAndRefusesBadArguments) {
    const std::string dir = root_("/data/face_result");
    ipctest::MakeDirs(dir);
    // Long first, short second: without truncation 4990 bytes of 'a' would remain behind the ten
    // of 'b'.
    const std::string big(5000, 'a'), small(10, 'b');
    ASSERT_EQ(ORVU_SaveJpeg(big.data(), uint32_t(big.size()), "/data/face_result/x.jpg"), 0);
    ASSERT_EQ(ORVU_SaveJpeg(small.data(), uint32_t(small.size()), "/data/face_result/x.jpg"), 0);
    EXPECT_EQ(ipctest::ReadFile(dir + "/x.jpg"), small);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/x.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    struct Case {
        const void *data;
        uint32_t len;
        const char *path;
        const char *message;
    } cases[] = {
        {nullptr, 10, "/data/face_result/y.jpg", "Error input param"},
        {small.data(), 0, "/data/face_result/y.jpg", "Error input param"},
        {small.data(), 10, nullptr, "Filename is null"},
        {small.data(), 10, "/data/nowhere/y.jpg", "Error open file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ipctest::StdoutCapture out;
        EXPECT_EQ(ORVU_SaveJpeg(c.data, c.len, c.path), -1);
        EXPECT_NE(out.Take().find(c.message), std::string::npos);
    }
    // Missing data and zero length have to be refused before the file is opened, or an empty y.jpg
    // would be left behind.
    EXPECT_FALSE(ipctest::FileExists(dir + "/y.jpg"));
}

}  // namespace
