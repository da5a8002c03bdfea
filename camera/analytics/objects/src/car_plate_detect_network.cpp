// Wrapper of the plate detector "alpdv3p1.nb": the car crop written in the
// accelerator's layout, the three maps fetched typed as described (raw bytes
// on hardware types 0 and 1, the model's own types on type 2).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "car_plate_detect.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

constexpr const char *kInitName = "car_plate_detect_network_init";
constexpr const char *kProcessName = "car_plate_detect_network_process";
// Check number of a model whose tensors do not fit the record's geometry.
constexpr int kShapeCheck = 75;

car_plate_detect_network_t *FailInit(car_plate_detect_network_t *net, int check) {
    printf("%s CHECK PTR %d\n", kInitName, check);
    car_plate_detect_network_deinit(net);
    puts("ALPDv2 network init failed");
    return nullptr;
}

// The decoder reads one, four and eight values per cell of the grid and the
// preprocessing writes width x height x 3 bytes: a model with other shapes
// would be read or written past its buffers on every frame.
bool ModelFits(const car_plate_detect_network_t *net) {
    const nn_instance_t *inst = net->instance;
    const int64_t need_in = static_cast<int64_t>(net->width) * net->height * 3;
    if (inst->in_info == nullptr || inst->in_info->num < 1 || inst->in_info->info == nullptr ||
        nn_tensor_elements4(inst->in_info->info[0]) < need_in ||
        nn_tensor_element_bytes(inst->in_info->info[0].data_format) != 1) {
        printf("%s the input must hold %lld 8-bit values\n", kInitName, static_cast<long long>(need_in));
        return false;
    }
    const tensor_info *out = inst->out_info;
    if (out == nullptr || out->num < 3 || out->info == nullptr) {
        printf("%s the model has %u outputs, 3 expected\n", kInitName, out ? out->num : 0u);
        return false;
    }
    const int64_t cells = static_cast<int64_t>(net->grid_rows) * net->grid_cols;
    for (int k = 0; k < 3; ++k) {
        const int64_t have = nn_tensor_elements4(out->info[k]), want = cells * kPlateMapChannels[k];
        if (have != want) {
            printf("%s the output[%d] holds %lld values, %d channels of %d x %d cells expected\n", kInitName,
                   k, static_cast<long long>(have), kPlateMapChannels[k], net->grid_cols, net->grid_rows);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

car_plate_detect_network_t *car_plate_detect_network_init(const char *model_dir, int width, int height,
                                                          void *reserved, int plate_capacity) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", kInitName);
        return nullptr;
    }
    // The arrays and the grid are sized from these: nothing sensible below 1.
    if (width < kPlateGridStride || height < kPlateGridStride || plate_capacity < 1 ||
        plate_capacity > (1 << 20) || static_cast<int64_t>(width) * height > (1 << 24)) {
        printf("%s refuses %d x %d with room for %d plates\n", kInitName, width, height, plate_capacity);
        return nullptr;
    }
    const std::string path = std::string(model_dir) + "alpdv3p1.nb";
    auto *net = static_cast<car_plate_detect_network_t *>(calloc(1, sizeof(car_plate_detect_network_t)));
    if (net == nullptr)
        return FailInit(net, 12);
    net->height = height;
    net->width = width;
    net->reserved = reserved;
    net->platform.hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    net->input.size = width * height * 3;
    net->plate_capacity = plate_capacity;
    net->plates = static_cast<CLPInfo *>(calloc(plate_capacity, sizeof(CLPInfo)));
    bool arrays = net->plates != nullptr;
    if (reserved == nullptr) {
        net->candidates =
            static_cast<LPInfo *>(calloc(2 * static_cast<size_t>(plate_capacity), sizeof(LPInfo)));
        net->grid_rows = height / kPlateGridStride;
        net->grid_cols = width / kPlateGridStride;
        arrays = arrays && net->candidates != nullptr;
    }
    // The SDK made the input buffers on hardware type 2: a refusal below
    // releases them the way they were made.
    if (net->platform.hw_type != 0 && net->platform.hw_type != 1)
        net->memory_mode = 0;
    if (!arrays)
        return FailInit(net, 38);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr || inst->context == nullptr)
        return FailInit(net, 47);
    net->created = 1;
    if (inst->in_bufs == nullptr)
        return FailInit(net, 57);
    if (net->platform.hw_type == 0 || net->platform.hw_type == 1) {
        net->input.input_type = 3;
        net->output_config.format = 1;
    } else {
        net->memory_mode = 0;
        net->input.input_type = 4;
        net->output_config.format = 2;
    }
    if (inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr ||
        inst->in_bufs->buffers[0]->data == nullptr)
        return FailInit(net, 70);
    net->memory.data = inst->in_bufs->buffers[0]->data;
    if (reserved == nullptr && !ModelFits(net))
        return FailInit(net, kShapeCheck);
    TimerInit(net->timer, "LPdet", "LPD_PERF_EN", "LPD_PERF_STEP");
    net->profile = get_param_env("LPD_PROFILE_EN", 0);
    puts("ALPDv2 network init success");
    return net;
}

int car_plate_detect_network_process(car_plate_detect_network_t *net, cv::Mat &image,
                                     plate_detect_param_t param) {
    if (net == nullptr || net->created != 1 || net->instance == nullptr) {
        printf("%s CHECK PTR %d\n", kProcessName, 0);
        return -1;
    }
    net->plate_count = 0;
    // Written straight into the input buffer, which holds exactly this size.
    if (image.cols != net->width || image.rows != net->height || image.type() != CV_8UC3 ||
        !image.isContinuous()) {
        printf("%s: the image must be %dx%d, 8-bit BGR, continuous\n", kProcessName, net->width, net->height);
        puts("car_plate_detect process fail");
        return -1;
    }
    TimerStamp(net->timer);
    qvo_image_preprocess(image, net->input, net->memory, &net->platform, net->instance->in_info);
    vontuk_func.module_input_set(net->instance->context, &net->input);
    TimerStamp(net->timer);
    show_profile(net->instance->context, net->profile);
    __nnout *outputs = vontuk_func.module_output_get(net->instance->context, net->output_config);
    if (outputs == nullptr) {
        printf("%s CHECK PTR %d\n", kProcessName, 108);
        net->plate_count = 0;
        // No accounting for this frame: its readings are dropped.
        net->timer.stamp_count = 0;
        puts("car_plate_detect process fail");
        return -1;
    }
    TimerStamp(net->timer);
    net->plate_count = 0;
    const int result = net->reserved != nullptr ? -1 : ALPD_PostProcess_mode0(net, outputs, param);
    TimerEnd(net->timer);
    return result;
}

void car_plate_detect_network_deinit(car_plate_detect_network_t *net) {
    if (net == nullptr) {
        puts("The car_plate_detect_network pointer is NULL");
        return;
    }
    deinit_vontuk_network(net->instance, net->memory_mode);
    free(net->candidates);
    free(net->plates);
    free(net);
}

}  // extern "C"
