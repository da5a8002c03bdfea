// init_vontuk_network and the tensor buffers against the NN SDK stand-in.
#include <cstring>

#include "nn_fixture.h"
#include "nn_vontuk_api.h"
#include "qvo_iva_nn.h"

namespace {

using nntest::NnTest;

cvx_platform_info_t Platform() {
    cvx_platform_info_t p;
    memset(&p, 0, sizeof(p));
    p.hw_type = -1;
    return p;
}

class BindingTest : public NnTest {};

// One row per creation: hw, noOutputs and memoryMode are the request, and the remaining fields are
// what must come out of it. outCount is compared just for rows with type 0 or 1 and memory mode 0,
// since the others hand no buffers over at creation.
struct CreateCase {
    const char *hw;
    int noOutputs;
    int memoryMode;
    int modeA, modeB;
    bool outBufs;       // an output table exists
    uint32_t outCount;  // output buffers handed to the SDK at creation
    int sdkBuffers;     // buffers the SDK holds while the instance lives
};

TEST_F(BindingTest, CreationPathsFollowTheHardwareType) {
    // sdkBuffers follows from the path. Type 1 in mode 0 holds one input and one output, so 2;
    // asking for no outputs drops it to 1; heap inputs leave it at 0. Type 2 holds one SDK input
    // for either memory mode.
    const CreateCase cases[] = {
        {"0", 0, 1, 4, 0, false, 0, 0},  // path A: heap inputs
        {"1", 0, 0, 4, 0, true, 1, 2},   // path B: SDK inputs and outputs
        {"0", 1, 0, 4, 0, true, 0, 1},   // path B without output buffers
        {"2", 0, 1, 7, 4, false, 0, 1},  // path C: no output table whatever asked
        {"2", 0, 0, 7, 4, false, 0, 1},
    };
    std::string path = SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    for (const CreateCase &c : cases) {
        SCOPED_TRACE(std::string("hw ") + c.hw + " mode " + std::to_string(c.memoryMode));
        SetHw(c.hw);
        cvx_platform_info_t platform = Platform();
        ipctest::StdoutCapture out;
        nn_instance_t *inst = init_vontuk_network(path.c_str(), &platform, c.noOutputs, c.memoryMode);
        std::string text = out.Take();
        ASSERT_NE(inst, nullptr) << text;
        EXPECT_EQ(platform.hw_type, atoi(c.hw));
        // A match at position 0 means the model path is the first thing printed, before any
        // message about opening it.
        EXPECT_EQ(text.find(path + "\n\n"), 0u) << text;
        bool planar = c.hw[0] != '2';
        // Comparing two booleans checks both directions: the message must appear for types 0 and 1
        // and must be absent for type 2.
        EXPECT_EQ(text.find("open " + path + " success\n\n") != std::string::npos, planar) << text;
        EXPECT_EQ(inst->out_bufs != nullptr, c.outBufs);
        ASSERT_NE(inst->in_info, nullptr);
        ASSERT_NE(inst->out_info, nullptr);
        EXPECT_EQ(inst->in_info->num, 1u);
        EXPECT_EQ(inst->out_info->num, 1u);
        // Hardware types 0 and 1 describe the image input width first.
        EXPECT_EQ(inst->in_info->info[0].sizes_of_dim[0], planar ? 2 : 3);
        ASSERT_EQ(inst->in_bufs->num, 1u);
        EXPECT_NE(inst->in_bufs->buffers[0]->data, nullptr);
        EXPECT_EQ(vontuk_standin_live_buffers(), c.sdkBuffers);

        nn_module_config_t config;
        ASSERT_EQ(vontuk_standin_last_config(&config), 0);
        EXPECT_EQ(config.mode_a, c.modeA);
        EXPECT_EQ(config.mode_b, c.modeB);
        // Path B passes the input address in the creation config, so it has to be the same memory
        // the caller later finds in in_bufs. The other paths must leave the config's input fields
        // at zero.
        if (planar && c.memoryMode == 0) {
            EXPECT_EQ(config.input_count, 1u);
            EXPECT_EQ(config.input_addr[0], inst->in_bufs->buffers[0]->data);
            EXPECT_EQ(config.output_count, c.outCount);
        } else {
            EXPECT_EQ(config.input_count, 0u);
            EXPECT_EQ(config.input_addr[0], nullptr);
        }
        // The mode given at release must match how the buffers were made, not what was requested:
        // type 2 holds an SDK input even in the row that asks for mode 1, so it is released with
        // 0.
        deinit_vontuk_network(inst, planar ? c.memoryMode : 0);
        // Checked inside the loop so that a leak is reported against its own row and cannot
        // distort the live count of the next one.
        EXPECT_EQ(vontuk_standin_live_buffers(), 0);
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
    }
}

TEST_F(BindingTest, RefusedPlatformsAndCreationsLeaveNothingBehind) {
    // The rows cover an unreadable platform, an unknown type, a memory mode other than 0 or 1, and
    // a forced creation failure on each of the paths A, B and C.
    struct Case {
        const char *hw;
        const char *failCreate;
        int memoryMode;
        std::vector<const char *> messages;
    } cases[] = {
        {"uninit",
         nullptr,
         1,
         {"Platform information retrieval failed. \n          Please check if the driver has been "
          "initialized "
          "successfully\n",
          "hw_type -1 fail\n\n"}},
        {"7", nullptr, 1, {"hw_type 7 fail\n\n"}},
        {"0", nullptr, 2, {"create_network is fail\n\n"}},
        {"0", "1", 1, {"create_network is fail\n\n"}},
        {"1", "1", 0, {"create_network is fail\n\n"}},
        {"2", "1", 0, {"create_network is fail\n\n"}},
    };
    // The model itself is valid, so a refusal can come just from the platform, the memory mode or
    // the forced failure.
    std::string path = SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("hw ") + c.hw);
        SetHw(c.hw);
        if (c.failCreate)
            setenv("VONTUK_FAIL_CREATE", c.failCreate, 1);
        cvx_platform_info_t platform = Platform();
        ipctest::StdoutCapture out;
        EXPECT_EQ(init_vontuk_network(path.c_str(), &platform, 0, c.memoryMode), nullptr);
        std::string text = out.Take();
        // Fragments are searched for one by one because the output also holds other lines; their
        // order is not checked.
        for (const char *m : c.messages)
            EXPECT_NE(text.find(m), std::string::npos) << text;
        unsetenv("VONTUK_FAIL_CREATE");
        // Buffers and tensor descriptions made before the failing step must be gone by now.
        // Modules are checked by the fixture's TearDown.
        EXPECT_EQ(vontuk_standin_live_buffers(), 0);
        EXPECT_EQ(vontuk_standin_live_tensor_infos(), 0);
    }
}

TEST_F(BindingTest, BadModelFilesFailTheCreation) {
    ipctest::WriteFile(root_(nntest::kModelDir) + "junk.nb", "this is not a model");
    ipctest::WriteFile(root_(nntest::kModelDir) + "empty.nb", "");
    SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}}, "whole.nb");
    std::string whole = ipctest::ReadFile(root_(nntest::kModelDir) + "whole.nb");
    // Half of a valid file begins correctly and then ends early, which reaches further into
    // loading than junk or an empty file can. The file missing.nb is deliberately not written.
    ipctest::WriteFile(root_(nntest::kModelDir) + "half.nb", whole.substr(0, whole.size() / 2));
    for (const char *hw : {"0", "2"}) {
        for (const char *name : {"junk.nb", "empty.nb", "missing.nb", "half.nb"}) {
            SCOPED_TRACE(std::string(hw) + " " + name);
            SetHw(hw);
            cvx_platform_info_t platform = Platform();
            std::string path = std::string(nntest::kModelDir) + name;
            ipctest::StdoutCapture out;
            EXPECT_EQ(init_vontuk_network(path.c_str(), &platform, 0, 1), nullptr);
            std::string text = out.Take();
            EXPECT_NE(text.find("create_network is fail"), std::string::npos) << text;
            // Type 0 reports the opening of the file itself, so a missing file gives an extra
            // message there. The other bad files do open and fail later.
            if (hw[0] == '0' && std::string(name) == "missing.nb") {
                EXPECT_NE(text.find("open " + path + " fail\n\n"), std::string::npos) << text;
            }
        }
    }
}

TEST_F(BindingTest, LaterInitsReadThePlatformAgainWithoutRebinding) {
    std::string path = SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    SetHw("2");
    cvx_platform_info_t p1 = Platform();
    nn_instance_t *a = init_vontuk_network(path.c_str(), &p1, 0, 0);
    ASSERT_NE(a, nullptr);
    // Saved while the first instance is alive, to be compared after the second initialisation.
    void *handle = vontuk_api_handle;
    auto create = vontuk_func.module_create;
    // Changing the type between the two calls shows that the platform is read afresh while the
    // library binding stays: p2 must report 0 although the first call saw 2.
    SetHw("0");
    cvx_platform_info_t p2 = Platform();
    nn_instance_t *b = init_vontuk_network(path.c_str(), &p2, 0, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p2.hw_type, 0);
    EXPECT_EQ(vontuk_standin_calls("cvx_read_chip_info"), 2);
    EXPECT_EQ(vontuk_api_handle, handle);
    EXPECT_EQ(vontuk_func.module_create, create);
    // Each instance is released with its own mode: 0 for the type 2 instance, 1 for the heap
    // inputs of type 0. The null call after them must simply return.
    deinit_vontuk_network(a, 0);
    deinit_vontuk_network(b, 1);
    deinit_vontuk_network(nullptr, 0);
}

// dims is given apart from sizes so that a description without dimensions can be built. sizes must
// not hold more entries than sizes_of_dim; entries not given stay 0.
info_t Tensor(uint32_t dims, std::vector<int> sizes, uint32_t format) {
    info_t t;
    memset(&t, 0, sizeof(t));
    t.dim_num = dims;
    for (size_t i = 0; i < sizes.size(); ++i)
        t.sizes_of_dim[i] = sizes[i];
    t.data_format = format;
    return t;
}

TEST_F(BindingTest, TensorBuffersSizedByDimensionsAndType) {
    // Expected bytes are the product of the dimensions times the element size: 4*2*3*4 = 96 for
    // float32, 5*5*2 = 50 for float16. With no dimensions the product stays 1, giving 1 byte for
    // uint8. Format 7 is unsupported and gives 0.
    std::vector<info_t> infos = {Tensor(3, {4, 2, 3}, NN_TENSOR_FLOAT32), Tensor(0, {}, NN_TENSOR_UINT8),
                                 Tensor(2, {5, 5}, NN_TENSOR_FLOAT16), Tensor(1, {9}, 7)};
    tensor_info ti = {1, static_cast<uint32_t>(infos.size()), infos.data()};
    tensor_data_t data;
    memset(&data, 0, sizeof(data));
    // SDK buffers need the SDK bound: a first network does that.
    std::string path = SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    cvx_platform_info_t platform = Platform();
    deinit_vontuk_network(init_vontuk_network(path.c_str(), &platform, 0, 0), 0);
    ipctest::StdoutCapture out;
    // An unsupported format is reported but does not fail the call: all four buffers are still
    // created.
    ASSERT_EQ(malloc_tensor_data(nullptr, &ti, &data, 0), 0);
    EXPECT_NE(out.Take().find("Not support this type \n\n"), std::string::npos);
    ASSERT_EQ(data.num, 4u);
    EXPECT_EQ(data.buffers[0]->reserved0[0], 96u);  // the stand-in records the requested size
    EXPECT_EQ(data.buffers[1]->reserved0[0], 1u);
    EXPECT_EQ(data.buffers[2]->reserved0[0], 50u);
    EXPECT_EQ(data.buffers[3]->reserved0[0], 0u);
    EXPECT_EQ(data.buffers[3]->reserved0[1], 3u);
    EXPECT_EQ(vontuk_standin_live_buffers(), 4);
    // Freeing clears the count and the pointers, which lets the same structure be filled again in
    // heap mode below.
    free_tensor_data(nullptr, &data, 0);
    EXPECT_EQ(data.num, 0u);
    EXPECT_EQ(data.buffers[0], nullptr);
    free_tensor_data(nullptr, nullptr, 0);

    ASSERT_EQ(malloc_tensor_data(nullptr, &ti, &data, 1), 0);  // plain heap
    EXPECT_EQ(vontuk_standin_live_buffers(), 0);
    free_tensor_data(nullptr, &data, 1);
}

TEST_F(BindingTest, TensorDescriptionsRefused) {
    // Seventeen real descriptions, so the first row is refused for its count alone and not for bad
    // contents.
    std::vector<info_t> many(17, Tensor(1, {4}, NN_TENSOR_UINT8));
    struct Case {
        tensor_info info;
        bool nullData;
        const char *message;
        uint32_t numAfter;
    } cases[] = {
        {{1, 17, many.data()}, false, "the tensor size is so big, more than MAX_BUF_SIZE\n\n", 17},
        {{0, 1, many.data()}, false, "the tensor is invalid, please check it \n\n", 0},
        {{1, 0, many.data()}, false, "the tensor is invalid, please check it \n\n", 0},
        {{1, 1, many.data()}, true, "info or data is NULL, please check it \n\n", 0},
    };
    for (Case &c : cases) {
        tensor_data_t data;
        memset(&data, 0, sizeof(data));
        ipctest::StdoutCapture out;
        EXPECT_EQ(malloc_tensor_data(nullptr, &c.info, c.nullData ? nullptr : &data, 1), -1);
        EXPECT_EQ(out.Take(), c.message);
        // After the refusal for size, num keeps the requested 17 although no buffer exists, so num
        // says nothing about usable buffers when the call returned -1.
        EXPECT_EQ(data.num, c.numAfter);
        for (nn_buffer_t *b : data.buffers)
            EXPECT_EQ(b, nullptr);
    }
    EXPECT_EQ(vontuk_standin_live_buffers(), 0);
}

TEST_F(BindingTest, ProfilePrintsTheSdkFigures) {
    std::string path = SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    SetHw("2");
    cvx_platform_info_t platform = Platform();
    nn_instance_t *inst = init_vontuk_network(path.c_str(), &platform, 0, 0);
    ASSERT_NE(inst, nullptr);
    // Clears the call counts left by the creation, so the counts below belong to show_profile
    // alone.
    vontuk_standin_reset();
    {
        ipctest::StdoutCapture out;
        // A null context and a disabled flag must each return before printing or enabling the
        // profile.
        show_profile(nullptr, 1);
        show_profile(inst->context, 0);
        EXPECT_EQ(out.Take(), "");
        EXPECT_EQ(vontuk_standin_calls("cvx_util_enableProfile"), 0);
    }
    ipctest::StdoutCapture out;
    show_profile(inst->context, 1);
    std::string text = out.Take();
    // One show_profile call fetches the outputs three times but switches profiling off once.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_output_get"), 3);
    EXPECT_EQ(vontuk_standin_calls("cvx_util_disableProfile"), 1);
    // The combined figure is the sum of the two before it: 1.2 ms + 0.3 ms = 1.5 ms.
    for (const char *line :
         {"show_profile.module_output_get: ", "inference time:  1.500000 ms\n\n",
          "mem_pool_size:  8.000000 MB\n\n", "hw_op:  1.200000 ms\n\n", "sw_op:  0.300000 ms\n\n",
          "hw_op+sw_op:  1.500000 ms\n\n", "mem_alloced_umd:  0.500000 MB\n\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    deinit_vontuk_network(inst, 0);
}

}  // namespace
