// A loaded kmx_isp on the kernel harness, with its register window modelled.
#ifndef ISP_FIXTURE_H
#define ISP_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "isp_model.h"
#include "kmx_test.h"

extern "C" {
#include "isp_hw.h"
#include "isp_ioctl.h"
#include "isp_module.h"
#include "isp_reg.h"
}

class IspTest : public ::testing::Test {
protected:
    void SetUp() override { kmxt::Reset(); }

    void TearDown() override {
        if (loaded_)
            Unload();
    }

    // The register window and its model; Load adds it when a test has not.
    void AddHardware() {
        regs_ = &kmxt::AddRegBank(ISP_REG_PHYS, ISP_REG_WINDOW);
        model_ = std::make_unique<IspModel>(*regs_);
    }

    void Load(int cam_num = 1, int preset_addr = 0) {
        kmxt::AddDtNode("isp0");
        if (!regs_)
            AddHardware();
        ASSERT_TRUE(kmxt::SetParam("kmx_isp", "cam_num", cam_num));
        ASSERT_TRUE(kmxt::SetParam("kmx_isp", "preset_addr", preset_addr));
        ASSERT_EQ(kmxt::Load("kmx_isp"), 0);
        loaded_ = true;
    }

    void Unload() {
        kmxt::Unload("kmx_isp");
        loaded_ = false;
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
        EXPECT_EQ(kmxt::MemAreas(), 0);
    }

    // Opens a device node and selects an index with its first ioctl.
    int OpenAt(const char *node, unsigned set_cmd, uint32_t index) {
        int fd = kmxt::Open(node);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(kmxt::Ioctl(fd, set_cmd, &index), 0);
        return fd;
    }

    kmxt::RegBank *regs_ = nullptr;
    std::unique_ptr<IspModel> model_;
    bool loaded_ = false;
};

constexpr long kInvalid = static_cast<int>(0xA0078003u);

#endif
