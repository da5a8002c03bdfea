// Wrapper of the re-identification model "reid_v2.nb".
#include "reid_network.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_nn.h"

// Turns a 64x160 person image into a unit-length feature vector held in the handle. Init opens the
// model, checks its tensors against the fixed input and output sizes and sets initialised only
// after that; process refuses a handle without it. Process writes the pixels to the input buffer
// in the way hw_type asks for, passes them to the network, then copies and normalises the output.
// Deinit serves both the caller and a failing init, so it has to cope with a half-built handle.
extern "C" void reid_network_deinit(reid_network_t *net) {
    if (net == nullptr) {
        puts("The reid_network_handle pointer is NULL");
        return;
    }
    // The release is given the context, so it has to come before module_destroy ends that context.
    ReleaseNetworkInstance(net->context, net->instance, net->memory_mode);
    // Also a handle whose init was refused later: it would stay with the SDK.
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net);
}

extern "C" reid_network_t *reid_network_init(const char *model_dir) {
    if (model_dir == nullptr) {
        puts("reid_network_init model directory is NULL");
        return nullptr;
    }
    const std::string path = std::string(model_dir) + "reid_v2.nb";
    // calloc leaves the pointers null and initialised at 0, so fail can pass the record to deinit
    // at any later step.
    auto *net = static_cast<reid_network_t *>(calloc(1, sizeof(reid_network_t)));
    // The number goes into the log line and tells the failed checks apart; 0 leaves that line out
    // where the caller has already printed its own message.
    auto fail = [&](int check) -> reid_network_t * {
        if (check != 0)
            printf("%s CHECK PTR %d\n", "reid_network_init", check);
        reid_network_deinit(net);
        return nullptr;
    };
    if (net == nullptr)
        return fail(26);
    TimerInit(net->timer, "PersonTrack", "PD_PERF_EN", "PD_PERF_STEP");
    net->platform.hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return fail(46);
    if (net->platform.hw_type != 0 && net->platform.hw_type != 1)
        net->memory_mode = 0;  // the SDK made the input buffers
    // Stored in the handle before the remaining checks, so that a later fail lets deinit destroy
    // it.
    net->context = inst->context;
    if (net->context == nullptr)
        return fail(49);
    if (inst->in_info == nullptr)
        return fail(52);
    if (inst->in_bufs == nullptr)
        return fail(54);
    if (inst->out_info == nullptr)
        return fail(57);
    if (inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr || inst->in_bufs->buffers[0]->data == nullptr)
        return fail(60);
    net->memory.data = inst->in_bufs->buffers[0]->data;
    net->input.size = kReidInputBytes;
    // hw_type 0 and 1 keep memory_mode 1 and get input_type 3; other values, the initial -1
    // included, end with 4 and 0.
    if (net->memory_mode == 0 || net->platform.hw_type >= 2) {
        net->input.input_type = 4;
        net->memory_mode = 0;
    } else {
        net->input.input_type = 3;
    }
    net->output_request.format = 0;

    const tensor_info *outs = inst->out_info;
    // Stays 0 without an output, and is set back to 0 for a data type outside the three accepted
    // ones, so both cases fail the size test below. Otherwise it is the product of up to six
    // dimensions.
    long values = 0;
    if (outs->num >= 1 && outs->info != nullptr) {
        const info_t &o = outs->info[0];
        values = 1;
        for (uint32_t d = 0; d < o.dim_num && d < 6; ++d)
            values *= o.sizes_of_dim[d];
        if (o.data_format != NN_TENSOR_FLOAT32 && o.data_format != NN_TENSOR_UINT8 && o.data_format != NN_TENSOR_INT8)
            values = 0;
    }
    if (values != kReidFeatureValues) {
        puts("The size of output is wrong");
        return fail(0);
    }
    // Process copies a fixed 64 * 160 * 3 = 30720 bytes, so a smaller tensor would be overrun.
    if (nn_tensor_elements4(inst->in_info->info[0]) < kReidInputBytes) {
        puts("reid_network_init the input holds fewer than 30720 values");
        return fail(0);
    }
    net->initialised = 1;
    puts("reid network set up success");
    memset(net->feature, 0, sizeof(net->feature));
    net->profile_enable = get_param_env("PD_PROFILE_EN", 0);
    return net;
}

extern "C" int reid_network_process(reid_network_t *net, cv::Mat *image) {
    if (net == nullptr || net->initialised == 0) {
        puts("The reid_network_handle pointer is NULL");
        return -1;
    }
    auto fail = [&]() {
        // Clearing the feature keeps a caller that overlooks the -1 from using the previous
        // person's vector.
        memset(net->feature, 0, sizeof(net->feature));
        net->timer.stamp_count = 0;
        puts("reid process fail");
        return -1;
    };
    // The copy takes 30720 bytes: anything else would be read past its end.
    if (image == nullptr || image->cols != 64 || image->rows != 160 || image->type() != CV_8UC3 ||
        !image->isContinuous()) {
        puts("reid_network_process: the image must be 64x160, 8-bit BGR, continuous");
        return fail();
    }
    TimerStamp(net->timer);
    const int hw = net->platform.hw_type;
    void *dst = net->memory.data;
    if (hw == 0 || hw == 1) {
        memcpy(dst, image->data, kReidInputBytes);
        net->input.buf = dst;
    } else if (hw == 2) {
        if (net->instance->in_info->info[0].data_format == NN_TENSOR_INT8) {
            // A signed input needs the range 0 to 255 moved to -128 to 127: pixel 0 becomes -128,
            // 128 becomes 0 and 255 becomes 127.
            auto *d = static_cast<int8_t *>(dst);
            for (int i = 0; i < kReidInputBytes; ++i)
                d[i] = static_cast<int8_t>(image->data[i] - 128);
        } else {
            memcpy(dst, image->data, kReidInputBytes);
        }
        net->input.buf = net->memory.input_addr;
    }
    if (vontuk_func.module_input_set(net->context, &net->input) != 0) {
        printf("%s CHECK STATUS %d\n", "reid_network_process", 158);
        return fail();
    }
    TimerStamp(net->timer);
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    if (outputs == nullptr || outputs[0].buf == nullptr) {
        printf("%s CHECK PTR %d\n", "reid_network_process", 181);
        return fail();
    }
    TimerStamp(net->timer);
    memcpy(net->feature, outputs[0].buf, kReidFeatureValues * sizeof(float));
    float sum = 0;
    for (int i = 0; i < kReidFeatureValues; ++i)
        sum = static_cast<float>(sum + static_cast<double>(net->feature[i]) * net->feature[i]);
    const float norm = std::sqrt(sum);
    // A zero (or non-finite) norm has no direction: no feature, the person is
    // skipped for the frame.
    if (!(norm > 0) || !std::isfinite(norm)) {
        memset(net->feature, 0, sizeof(net->feature));
        net->timer.stamp_count = 0;
        puts("reid_network_process: the feature has no norm");
        return -1;
    }
    // Afterwards the squares add up to 1 within rounding, so the dot product of two features is
    // their cosine. Values 3 and 4 with the rest 0 have norm 5 and become 0.6 and 0.8.
    const float inv = 1.0f / norm;
    for (int i = 0; i < kReidFeatureValues; ++i)
        net->feature[i] *= inv;
    TimerEnd(net->timer);
    return 0;
}
