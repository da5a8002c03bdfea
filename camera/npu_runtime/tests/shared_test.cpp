// The shared library as an application links it: a model with no nodes loads
// from a file and answers its queries with no device present.
#include <gtest/gtest.h>

#include <string>

#include "model_files.h"
#include "orvu.h"

TEST(OrvuShared, HostOnlyModelLoadsWithoutADevice) {
    std::string path = orvu_test::model_path("host_only");
    ORVU_INPUT_ARGS args = orvu_test::file_args(path);
    ORVU_CONTEXT h = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(OrvuCreateContext(&h, &args), ORVU_STATUS_SUCCESS);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h, 0);
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(OrvuGetNumInputs(h, &inputs), 0);
    EXPECT_EQ(OrvuGetNumOutputs(h, &outputs), 0);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(outputs, 1);
    ORVU_CONTEXT_INFO info{};
    EXPECT_EQ(OrvuGetContextInfo(h, &info), 0);
    EXPECT_EQ(info.memory_usage, 4096);
    EXPECT_EQ(OrvuDestroyContext(h), 0);
    EXPECT_EQ(OrvuDestroyContext(h), 1);
}
