// Input preparation without a platform and the output tensor tools.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "nn_base_tools.h"
#include "qvo_iva_image.h"
#include "test_support.h"

namespace {

// Feeds small hand-made inputs to the network input preparation and to the tensor helpers, and
// compares the results with numbers that can be worked out on paper. The Preprocess tests call
// qvo_image_preprocess with platforms that either do nothing or fail. The Tools tests describe
// tensors through Info, hand them to the static NNBaseTools functions and check both the return
// code, 0 or -1, and the data written. No test depends on another.
TEST(Preprocess, NullOrUnknownPlatformOnlySetsTheSize) {
    cv::Mat img(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    unsigned char buffer[18];
    // The fill value marks the buffer, so a single written byte shows up in the loop below.
    memset(buffer, 0xee, sizeof(buffer));
    __nn_input input{};
    __cvx_memory_data_t memory{};
    memory.data = buffer;
    qvo_image_preprocess(img, input, memory, nullptr, nullptr);
    // The size is rows times columns times channels, 2 * 3 * 3 = 18, and it is set even with a
    // null platform.
    EXPECT_EQ(input.size, 18);
    cvx_platform_info_t platform{};
    platform.hw_type = 5;
    qvo_image_preprocess(img, input, memory, &platform, nullptr);
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0xee);
    EXPECT_EQ(input.buf, nullptr);
}

// The zeroed memory leaves its data pointer null. The error must reach the caller as cv::Exception
// here, unlike in qvo_resize, which turns it into a return value of -1.
TEST(Preprocess, PlanarIntoNullBufferRaisesAnOpenCvError) {
    cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(1));
    __nn_input input{};
    __cvx_memory_data_t memory{};
    cvx_platform_info_t platform{};
    platform.hw_type = 0;
    EXPECT_THROW(qvo_image_preprocess(img, input, memory, &platform, nullptr), cv::Exception);
}

info_t Info(uint32_t format, int count, float scale, int zp) {
    info_t t;
    // Fields that are not set below read as zero instead of stack garbage.
    memset(&t, 0, sizeof(t));
    t.dim_num = 4;
    // The whole count sits in the first dimension and the others are 1, so the product of the four
    // is the element count.
    t.sizes_of_dim[0] = count;
    t.sizes_of_dim[1] = t.sizes_of_dim[2] = t.sizes_of_dim[3] = 1;
    t.data_format = format;
    t.scale = scale;
    t.zp = zp;
    return t;
}

TEST(Tools, AllTensorsToFloat) {
    const uint8_t u8[] = {0, 10, 255};
    const int8_t s8[] = {-128, 0, 127};
    const uint16_t f16[] = {0x3c00, 0xbc00, 0x0001, 0x4500};  // 1, -1, smallest subnormal, 5
    const float f32[] = {1.5f, -2.25f};
    const uint8_t other[] = {1, 2};
    // Integer formats expand as (value - zp) * scale: the uint8 255 gives (255 - 10) * 0.5 =
    // 122.5, and the int8 -128 gives (-128 + 2) * 0.25 = -31.5.
    info_t infos[] = {Info(NN_TENSOR_UINT8, 3, 0.5f, 10),
                      Info(NN_TENSOR_INT8, 3, 0.25f, -2),
                      Info(NN_TENSOR_FLOAT16, 4, 1, 0),
                      Info(NN_TENSOR_FLOAT32, 2, 1, 0),
                      Info(9, 2, 1, 0),
                      Info(NN_TENSOR_UINT8, 0, 1, 0)};
    __nnout outs[6] = {};
    outs[0].buf = const_cast<uint8_t *>(u8);
    outs[1].buf = const_cast<int8_t *>(s8);
    outs[2].buf = const_cast<uint16_t *>(f16);
    outs[3].buf = const_cast<float *>(f32);
    outs[4].buf = const_cast<uint8_t *>(other);
    // The preset values tell writing from skipping: the unknown format 9 must overwrite both
    // sevens with 0, while the tensor of zero elements must leave 42 alone.
    float d0[3], d1[3], d2[4], d3[2], d4[2] = {7, 7}, d5[1] = {42};
    float *dst[] = {d0, d1, d2, d3, d4, d5};
    ASSERT_EQ(NNBaseTools::cvt_all_tensor_to_float(outs, 6, infos, dst), 0);
    // The third half-precision value expects 0, because the smallest subnormal is flushed and not
    // converted to about 6e-8.
    const std::vector<std::vector<float>> want = {
        {-5, 0, 122.5f}, {-31.5f, 0.5f, 32.25f}, {1, -1, 0, 5}, {1.5f, -2.25f}, {0, 0}, {42}};
    for (size_t i = 0; i < want.size(); ++i) {
        for (size_t k = 0; k < want[i].size(); ++k)
            EXPECT_FLOAT_EQ(dst[i][k], want[i][k]) << i << "," << k;
    }
    // Each pointer argument is null in turn while the other two stay valid.
    EXPECT_EQ(NNBaseTools::cvt_all_tensor_to_float(nullptr, 1, infos, dst), -1);
    EXPECT_EQ(NNBaseTools::cvt_all_tensor_to_float(outs, 1, nullptr, dst), -1);
    EXPECT_EQ(NNBaseTools::cvt_all_tensor_to_float(outs, 1, infos, nullptr), -1);
}

TEST(Tools, DequantiseInPlace) {
    cv::Mat m(4, 4, CV_8SC1);
    for (int i = 0; i < 16; ++i)
        m.at<signed char>(i / 4, i % 4) = static_cast<signed char>(i * 8 - 64);
    info_t info = Info(NN_TENSOR_INT8, 16, 0.5f, 0);
    // The matrix is replaced through its own reference: it goes in with 8-bit cells and comes out
    // with 32-bit floats.
    ASSERT_EQ(NNBaseTools::dequant_8smat(m, info), 0);
    ASSERT_EQ(m.type(), CV_32FC1);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m.at<float>(i / 4, i % 4), (i * 8 - 64) * 0.5f);

    cv::Mat withZp(1, 2, CV_8UC1);
    withZp.at<uchar>(0, 0) = 10;
    withZp.at<uchar>(0, 1) = 4;
    // Only zp and scale change; the descriptor still says int8 and 16 elements. With these, 10
    // becomes (10 - 4) * 2 = 12 and 4 becomes 0.
    info.zp = 4;
    info.scale = 2;
    ASSERT_EQ(NNBaseTools::dequant_8smat(withZp, info), 0);
    EXPECT_FLOAT_EQ(withZp.at<float>(0, 0), 12);
    EXPECT_FLOAT_EQ(withZp.at<float>(0, 1), 0);

    cv::Mat empty;
    EXPECT_EQ(NNBaseTools::dequant_8smat(empty, info), -1);
    cv::Mat five(2, 2, CV_8UC(5));
    // cv::Scalar holds four values, so the five channels are filled as raw bytes.
    memset(five.data, 1, five.total() * five.elemSize());
    EXPECT_EQ(NNBaseTools::dequant_8smat(five, info), -1);
    EXPECT_EQ(five.type(), CV_8UC(5));
}

TEST(Tools, SplitBufferMakesViews) {
    std::vector<float> buffer(24);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<float>(i);
    std::vector<cv::Mat> planes(3);
    NNBaseTools::splitbuffer<float>(planes, buffer.data(), 4, 2, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(planes[i].rows, 2);
        EXPECT_EQ(planes[i].cols, 4);
        EXPECT_EQ(planes[i].type(), CV_32FC1);
        // Each plane points into the buffer, 4 * 2 = 8 floats after the one before, so the buffer
        // must outlive the planes.
        EXPECT_EQ(reinterpret_cast<float *>(planes[i].data), buffer.data() + 8 * i);
    }
    EXPECT_FLOAT_EQ(planes[2].at<float>(1, 3), 23);
    std::vector<signed char> s8(6);
    std::vector<cv::Mat> p8(2);
    NNBaseTools::splitbuffer<signed char>(p8, s8.data(), 3, 1, 2);
    EXPECT_EQ(p8[1].type(), CV_8SC1);
    // A rewritten plane would turn into CV_8UC1, so the signed type shows that nothing was
    // touched.
    NNBaseTools::splitbuffer<unsigned char>(p8, reinterpret_cast<unsigned char *>(s8.data()), 3, 1, 0);
    EXPECT_EQ(p8[1].type(), CV_8SC1);  // count 0 leaves the planes alone
}

TEST(Tools, SaveMatToText) {
    ipctest::TempRoot root;
    cv::Mat m = (cv::Mat_<int>(2, 3) << 1, -2, 3, 40, 50, 60);
    std::string path = root.path() + "/m.txt";
    ASSERT_EQ(NNBaseTools::save_mat_to_txt(m, path), 0);
    EXPECT_EQ(ipctest::ReadFile(path), "1 -2 3 \n40 50 60 \n");
    cv::Mat f = (cv::Mat_<float>(1, 2) << 0.5f, 2.0f);
    // Saving to the same path replaces the earlier text; appending would leave the integer rows in
    // front.
    ASSERT_EQ(NNBaseTools::save_mat_to_txt(f, path), 0);
    EXPECT_EQ(ipctest::ReadFile(path), "0.5 2 \n");
    ipctest::StdoutCapture out;
    EXPECT_EQ(NNBaseTools::save_mat_to_txt(m, root.path() + "/no/such/dir/m.txt"), -1);
    EXPECT_EQ(out.Take(), "Failed to open file for writing.\n");
}

}  // namespace
