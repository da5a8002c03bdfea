// Without the NN SDK on the library path: the loader error, no crash, and a
// later initialisation tries again.
#include <cstring>

#include <gtest/gtest.h>

#include "nn_base_network.h"
#include "qvo_iva_nn.h"
#include "test_support.h"

namespace {

// Checks how the network layers behave when libvontuk.so cannot be loaded. Initialisation returns
// null and leaves hw_type at -1, and a second attempt reports the loader error again, so a failed
// load is not remembered as done. Requests for SDK buffers and the NNBaseNetwork class must fail
// with an error code in the same situation and still allow release.
TEST(NnMissingSdk, InitFailsWithTheLoaderError) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        cvx_platform_info_t platform;
        memset(&platform, 0, sizeof(platform));
        platform.hw_type = -1;
        ipctest::StdoutCapture out;
        EXPECT_EQ(init_vontuk_network("/etc/qvo_nndata/any.nb", &platform, 0, 1), nullptr);
        std::string text = out.Take();
        EXPECT_NE(text.find("libvontuk.so: cannot open shared object file"), std::string::npos) << text;
        EXPECT_NE(text.find(" \nload orvu function fail \n\n"), std::string::npos) << text;
        EXPECT_EQ(platform.hw_type, -1);
    }
}

TEST(NnMissingSdk, SdkBuffersCannotBeMadeBeforeTheSdkIsBound) {
    info_t t;
    memset(&t, 0, sizeof(t));
    t.dim_num = 1;
    t.sizes_of_dim[0] = 8;
    t.data_format = NN_TENSOR_UINT8;
    tensor_info ti = {1, 1, &t};
    tensor_data_t data;
    memset(&data, 0, sizeof(data));
    ipctest::StdoutCapture out;
    // Mode 0 asks for SDK memory, which cannot be had until the library is bound.
    EXPECT_EQ(malloc_tensor_data(nullptr, &ti, &data, 0), -1);
    EXPECT_EQ(out.Take(), "malloc failed, please check it \n\n");
    // Freeing after a failed allocation must be harmless and leave the count at 0.
    free_tensor_data(nullptr, &data, 0);
    EXPECT_EQ(data.num, 0u);
}

TEST(NnMissingSdk, NetworkInitFailsAndStaysReleasable) {
    NNBaseNetwork net("nosdk");
    ipctest::StdoutCapture out;
    EXPECT_EQ(net.nn_network_init("/etc/qvo_nndata/", "any.nb"), -1);
    cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(0));
    __nnout *outs = nullptr;
    // Processing after the failed initialisation must return -1, as there is no instance to run.
    EXPECT_EQ(net.nn_network_process(img, &outs), -1);
    std::string text = out.Take();
    EXPECT_NE(text.find("load orvu function fail"), std::string::npos) << text;
    EXPECT_NE(text.find("nn_network_init CHECK PTR 92\nnosdk network create fail\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("nn_network_process CHECK PTR 230\n"), std::string::npos) << text;
}

}  // namespace
