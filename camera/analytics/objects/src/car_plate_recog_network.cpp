// Wrapper of the plate recogniser "alprv2p0.nb": no decoding here, the car
// family's plate reading reads the class-major scores.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "car_plate_recog.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// Loads the recogniser into a net record, runs one image at a time through it and leaves the raw
// float scores in net->output. Init refuses a model whose first input or output is smaller than
// the fixed sizes, because process writes a whole image into the model's own input buffer and
// copies a fixed count of scores out. Once the record's allocation has been tried, a failing init
// goes through FailInit, which tears down what was built. Process needs a net from a successful
// init, and deinit ends that net's life.
constexpr const char *kInitName = "car_plate_recog_network_init";
constexpr const char *kProcessName = "car_plate_recog_network_process";
// Check number of a model whose tensors do not fit: a short output would be
// read past on every run, a small input written past.
constexpr int kShapeCheck = 77;

// Returns null so that a failing check fits in one return statement, and the number in the log
// tells which check it was. A half-built record can be passed because calloc zeroed it; a null one
// makes deinit print and return.
car_plate_recog_network_t *FailInit(car_plate_recog_network_t *net, int check) {
    printf("%s CHECK PTR %d\n", kInitName, check);
    puts("The license plate recognization network init fail");
    car_plate_recog_network_deinit(net);
    return nullptr;
}

// These are lower bounds: a larger tensor passes, and tensors after the first input and first
// output are not looked at.
bool ModelFits(const nn_instance_t *inst) {
    if (inst->in_info == nullptr || inst->in_info->num < 1 || inst->in_info->info == nullptr ||
        nn_tensor_elements4(inst->in_info->info[0]) < kPlateRecogInputBytes ||
        nn_tensor_element_bytes(inst->in_info->info[0].data_format) != 1) {
        printf("%s the input must hold %d 8-bit values\n", kInitName, kPlateRecogInputBytes);
        return false;
    }
    const tensor_info *out = inst->out_info;
    // Missing output info counts as 0 values, so it ends in the same log line as an output that is
    // too short.
    const int have =
        out != nullptr && out->num >= 1 && out->info != nullptr ? nn_tensor_elements4(out->info[0]) : 0;
    if (have < kPlateRecogOutputs) {
        printf("%s the output[0] holds %d values, %d expected\n", kInitName, have, kPlateRecogOutputs);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

car_plate_recog_network_t *car_plate_recog_network_init(const char *model_dir) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", kInitName);
        return nullptr;
    }
    // No separator is added, so model_dir has to end with one.
    const std::string path = std::string(model_dir) + "alprv2p0.nb";
    auto *net = static_cast<car_plate_recog_network_t *>(calloc(1, sizeof(car_plate_recog_network_t)));
    if (net == nullptr)
        return FailInit(net, 18);
    net->output_count = kPlateRecogOutputs;
    net->output = static_cast<float *>(calloc(kPlateRecogOutputs, sizeof(float)));
    if (net->output == nullptr)
        return FailInit(net, 28);
    // -1 matches none of the types tested below, so a type left unset by the SDK is handled like
    // those other than 0 and 1.
    net->platform.hw_type = -1;
    // Corrected to 0 for other hardware types before the first check that can fail after loading,
    // since deinit passes this value on to the SDK.
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    net->input.size = kPlateRecogInputBytes;
    // The SDK made the input buffers on hardware type 2.
    if (net->platform.hw_type != 0 && net->platform.hw_type != 1)
        net->memory_mode = 0;
    nn_instance_t *inst = net->instance;
    if (inst == nullptr || inst->context == nullptr)
        return FailInit(net, 49);
    // Process refuses a net without this mark, which is set once the instance is known to have a
    // context.
    net->created = 1;
    if (inst->in_bufs == nullptr)
        return FailInit(net, 59);
    if (net->platform.hw_type == 0 || net->platform.hw_type == 1) {
        net->input.input_type = 3;
    } else {
        net->memory_mode = 0;
        net->input.input_type = 4;
    }
    net->output_config.format = 0;
    if (inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr ||
        inst->in_bufs->buffers[0]->data == nullptr)
        return FailInit(net, 72);
    // Borrowed from the instance's input buffer: deinit does not free it separately, and it must
    // not be used after the instance is gone.
    net->memory.data = inst->in_bufs->buffers[0]->data;
    if (!ModelFits(inst))
        return FailInit(net, kShapeCheck);
    TimerInit(net->timer, "LPrecog", "LPR_PERF_EN", "LPR_PERF_STEP");
    net->profile = get_param_env("LPR_PROFILE_EN", 0);
    puts("license plate recognization network set up success");
    return net;
}

int car_plate_recog_network_process(car_plate_recog_network_t *net, cv::Mat &image) {
    if (net == nullptr || net->created != 1 || net->instance == nullptr || net->output == nullptr) {
        printf("%s CHECK PTR %d\n", kProcessName, 0);
        return -1;
    }
    // Written straight into the 10752-byte input buffer.
    if (image.cols != kPlateRecogWidth || image.rows != kPlateRecogHeight || image.type() != CV_8UC3 ||
        !image.isContinuous()) {
        printf("%s: the image must be %dx%d, 8-bit BGR, continuous\n", kProcessName, kPlateRecogWidth,
               kPlateRecogHeight);
        return -1;
    }
    TimerStamp(net->timer);
    // Has to run before module_input_set, which hands the filled input to the network.
    qvo_image_preprocess(image, net->input, net->memory, &net->platform, net->instance->in_info);
    vontuk_func.module_input_set(net->instance->context, &net->input);
    TimerStamp(net->timer);
    show_profile(net->instance->context, net->profile);
    __nnout *outputs = vontuk_func.module_output_get(net->instance->context, net->output_config);
    if (outputs == nullptr || outputs[0].buf == nullptr) {
        printf("%s CHECK PTR %d\n", kProcessName, 110);
        // This return skips TimerEnd, so the stamps of the broken run are dropped here and do not
        // run into those of the next one.
        net->timer.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->timer);
    // The scores move into memory that the net owns. A failed run returns before this line, so
    // net->output then still holds the previous run's scores and the caller must go by the return
    // value.
    memcpy(net->output, outputs[0].buf, kPlateRecogOutputs * sizeof(float));
    TimerEnd(net->timer);
    return 0;
}

void car_plate_recog_network_deinit(car_plate_recog_network_t *net) {
    if (net == nullptr) {
        puts("The plt_detect_network pointer is NULL");
        return;
    }
    // Comes before free(net) because both the instance and the memory mode are read from the
    // record.
    deinit_vontuk_network(net->instance, net->memory_mode);
    free(net->output);
    free(net);
}

}  // extern "C"
