// The proc file "isp": banner first, then ISP 0's input format, counters and
// the hardware status read from the register window, in the fixed layout.
#include <string>

#include "isp_fixture.h"

namespace {

// Fills the register window, ISP 0's context and the global counters with known values, so the
// tests can compare the proc text with literal strings. Fields left alone are expected to print as
// 0.
class IspProcTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        // Two devices, because ShowsIspZeroOnly changes ISP 1 and checks that the text does not
        // follow.
        Load(2);
        // In the size words the low half is printed first: this one gives "1920 1080", and 0xC464
        // gives chn0 "1280 720".
        regs_->Poke(0x0000, (1080u << 16) | 1920u);
        regs_->Poke(0xC464, (720u << 16) | 1280u);
        regs_->Poke(0xC564, (360u << 16) | 640u);
        regs_->Poke(0x8808, (288u << 16) | 352u);
        regs_->Poke(0xA83C, (16u << 16) | 32u);
        regs_->Poke(0xC854, (200u << 16) | 100u);
        // Only the low half is printed, 300 under post; the 7 must not appear. In 0xC854 both
        // halves count: 100 is af and 200 is awb.
        regs_->Poke(0xC85C, (7u << 16) | 300u);
        // All ones must print as 4294967295, which a signed format would show as -1.
        regs_->Poke(0x0100, 0xFFFFFFFFu);
        // The tenth checksum word, 0x0100 + 9 * 4, printed as disp_2.
        regs_->Poke(0x0124, 42);
        // Bits 4 to 6 are set and print as WDR mode 3 and statistic 1.
        regs_->Poke(0x040C, 0x70);
        struct isp_dev *ctx = isp_get_dev(0);
        ctx->fmt.x = 8;
        ctx->fmt.y = 8;
        ctx->fmt.width = 1920;
        ctx->fmt.height = 1080;
        ctx->fmt.bpp = 10;
        // These two calls make wreg_cnt 2. The 1 written here must not replace the poked checksum
        // at the same offset.
        isp_reg_write(ctx, 0x0100, 1);
        isp_reg_write(ctx, 0x0104, 2);
        isp_irq_count = 5;
        tasklet_start_count[1] = 3;
        tasklet_end_count[2] = 2;
    }
    void TearDown() override {
        // The counter is a global that outlives the fixture, so the 5 would otherwise carry over.
        isp_irq_count = 0;
        IspTest::TearDown();
    }
};

TEST_F(IspProcTest, PrintsBannerAndEverySection) {
    const std::string text = kmxt::ProcRead("isp");
    const std::string expected_start =
        "\n[ISP] KMP Version: [kmx_zubi V1.0.0 Build 20210827]\n"
        "\n------------- ISP PROC --------------------\n\n"
        "-----PubAttr INFO----------------------------\n"
        "        WndX        WndY        snsW        snsH         bpp\n"
        "           8           8        1920        1080          10\n\n"
        "\nisp_irq \t\t isp_irq_max_time \ttasklet_start_count \t tasklet_end_count \t submit_max_time \t "
        "tasklet_max_time \n"
        "5 \t\t\t 0 \t\t\t  [0,3,0] \t [0,0,2] \t 0 \t\t\t 0\n"
        " ------- Isp Solution ------- \n"
        "    input vsize    input hsize \n"
        "           1920           1080 \n\n"
        " ------- Wrmif Solution ------- \n"
        "      fmt hsize      fmt vsize \n"
        "chn0       1280            720 \n"
        "chn1        640            360 \n"
        "chn2          0              0 \n\n"
        "     crp2 vsize     crp2 hsize \n"
        "pps0          0              0 \n"
        "pps1          0              0 \n"
        "pps2        352            288 \n\n";
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);

    const std::string expected_end =
        "    awb stat vsize    awb stat hsize \n"
        "                32                16 \n\n"
        " ------- Dma Configuration ------- \n"
        "chx_size0-4   af            awb             ae           flkr           post \n"
        "             100            200              0              0            300 \n\n"
        "       wreg_cnt    wreg_cnt_bk \n"
        "              2              0 \n\n"
        " ------- Isp Checksum ------- \n"
        " -- ro_checksum_dat_[0-9] -- \n"
        "        ofe_din       ofe_dout       dfe_dout       obe_dout       dms_dout \n"
        "     4294967295              0              0              0              0 \n\n"
        "      post_dout        post_ir         disp_0         disp_1         disp_2 \n"
        "              0              0              0              0             42 \n\n"
        " ------- Isp WDRinfo -------\n"
        "enable_wdr_mode \t enable_wdr_statistic\n"
        "              3              1 \n\n"
        "-------------- ISP PROC END ----------------\n\n\n";
    // Without this, a shorter text would wrap the unsigned subtraction below and substr would
    // throw.
    ASSERT_GE(text.size(), expected_end.size());
    EXPECT_EQ(text.substr(text.size() - expected_end.size()), expected_end);
}

TEST_F(IspProcTest, ShowsIspZeroOnly) {
    struct isp_dev *isp1 = isp_get_dev(1);
    isp1->fmt.width = 640;
    isp_reg_write(isp1, 0x0100, 1);
    const std::string text = kmxt::ProcRead("isp");
    EXPECT_NE(text.find("        1920        1080"), std::string::npos);
    // The number of spaces matters: nine plus "640" fill the 12-character snsW column, while
    // chn1's legitimate 640 has only eight before it.
    EXPECT_EQ(text.find("         640"), std::string::npos);
    // ISP 1's own register write must not raise the count of 2.
    EXPECT_NE(text.find("              2              0 \n"), std::string::npos);
}

TEST_F(IspProcTest, ReadingChangesNoRegister) {
    unsigned before = regs_->TotalWrites();
    kmxt::ProcRead("isp");
    kmxt::ProcRead("isp");
    EXPECT_EQ(regs_->TotalWrites(), before);
}

}  // namespace
