// Wrapper of the car-model classifier "carmodel0_v1p2.nb": one crop at the
// network's input size in, the scores as the SDK delivers them in format 0
// (32-bit floats) out, and the best of them with its label.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "car_model.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

constexpr const char *kInitName = "car_model_network_init";
constexpr const char *kProcessName = "car_model_network_process";
// Check number of a model whose tensors do not fit: more scores than the
// record holds, or an input the crop cannot fill.
constexpr int kShapeCheck = 66;

car_model_network_t *FailInit(car_model_network_t *net, int check) {
    printf("%s CHECK PTR %d\n", kInitName, check);
    car_model_network_deinit(net);
    puts("car model network create fail");
    return nullptr;
}

// Product of the first dim_num entries (at most six); -1 when it is negative
// or does not fit an int.
int64_t OutputValues(const info_t &info) {
    int64_t n = 1;
    const uint32_t dims = info.dim_num > 6 ? 6 : info.dim_num;
    for (uint32_t d = 0; d < dims; ++d) {
        if (info.sizes_of_dim[d] < 0)
            return -1;
        n *= info.sizes_of_dim[d];
        if (n > INT32_MAX)
            return -1;
    }
    return n;
}

}  // namespace

extern "C" {

car_model_network_t *car_model_network_init(const char *model_dir, int carmodel_mode) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", kInitName);
        return nullptr;
    }
    const std::string path = std::string(model_dir) + "carmodel0_v1p2.nb";
    if (carmodel_mode != 0) {
        puts("car model network create fail, don't support this model_mode");
        return nullptr;
    }
    auto *net = new (std::nothrow) car_model_network_t();
    if (net == nullptr)
        return FailInit(net, 0);
    net->labels.assign(carmodel_label_table, carmodel_label_table + kCarModelLabels);
    net->platform.hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    // The SDK made the input buffers on hardware type 2.
    if (net->platform.hw_type != 0 && net->platform.hw_type != 1)
        net->memory_mode = 0;
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return FailInit(net, 45);
    const tensor_info *out = inst->out_info;
    const int64_t values =
        out != nullptr && out->num >= 1 && out->info != nullptr ? OutputValues(out->info[0]) : -1;
    net->output_dim = values < 0 ? 0 : static_cast<int>(values);
    printf("output_dim=%d\n", net->output_dim);
    if (inst->context == nullptr)
        return FailInit(net, 46);
    if (inst->in_bufs == nullptr)
        return FailInit(net, 47);
    // The scores go into the record's fixed array.
    if (values < 0 || values > kCarModelMaxScores) {
        printf("%s the output[0] holds %lld values, at most %d supported\n", kInitName,
               static_cast<long long>(values), kCarModelMaxScores);
        return FailInit(net, kShapeCheck);
    }
    const tensor_info *in = inst->in_info;
    if (in == nullptr || in->num < 1 || in->info == nullptr) {
        printf("%s the model describes no input\n", kInitName);
        return FailInit(net, kShapeCheck);
    }
    const int32_t *dims = in->info[0].sizes_of_dim;
    if (net->platform.hw_type == 0 || net->platform.hw_type == 1) {
        net->input.input_type = 3;
        net->input_height = dims[1];
        net->input_width = dims[0];
    } else {
        net->input.input_type = 4;
        net->memory_mode = 0;
        net->input_height = dims[1];
        net->input_width = dims[2];
    }
    net->output_config.format = 0;
    // The preprocessing writes width x height x 3 bytes into the input buffer.
    const int64_t need_in = static_cast<int64_t>(net->input_width) * net->input_height * 3;
    if (net->input_width <= 0 || net->input_height <= 0 || need_in > nn_tensor_elements4(in->info[0]) ||
        nn_tensor_element_bytes(in->info[0].data_format) != 1) {
        printf("%s the input is not an 8-bit image of 3 channels\n", kInitName);
        return FailInit(net, kShapeCheck);
    }
    net->input.size = static_cast<int32_t>(need_in);
    if (inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr ||
        inst->in_bufs->buffers[0]->data == nullptr)
        return FailInit(net, 64);
    net->memory.data = inst->in_bufs->buffers[0]->data;
    TimerInit(net->timer, "car_model", "CARMODEL_PERF_EN", "CARMODEL_PERF_STEP");
    net->profile = get_param_env("CARMODEL_PROFILE_EN", 0);
    puts("car model  network create success");
    return net;
}

int car_model_network_process(car_model_network_t *net, cv::Mat &image) {
    if (net == nullptr || net->instance == nullptr || net->instance->context == nullptr) {
        printf("%s CHECK PTR %d\n", kProcessName, 0);
        return -1;
    }
    if (image.cols != net->input_width || image.rows != net->input_height || image.type() != CV_8UC3 ||
        !image.isContinuous()) {
        printf("%s: the image must be %dx%d, 8-bit BGR, continuous\n", kProcessName, net->input_width,
               net->input_height);
        return -1;
    }
    TimerStamp(net->timer);
    qvo_image_preprocess(image, net->input, net->memory, &net->platform, net->instance->in_info);
    vontuk_func.module_input_set(net->instance->context, &net->input);
    TimerStamp(net->timer);
    show_profile(net->instance->context, net->profile);
    __nnout *outputs = vontuk_func.module_output_get(net->instance->context, net->output_config);
    if (outputs == nullptr || outputs[0].buf == nullptr) {
        net->timer.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->timer);
    const int n = net->output_dim < kCarModelMaxScores ? net->output_dim : kCarModelMaxScores;
    memcpy(net->scores, outputs[0].buf, static_cast<size_t>(n) * sizeof(float));
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (net->scores[i] > net->scores[best])
            best = i;
    net->best_index = best;
    net->best_score = net->scores[best];
    // A network with more classes than labels names none of the extra ones.
    if (best < static_cast<int>(net->labels.size()))
        net->best_label = net->labels[static_cast<size_t>(best)];
    else
        net->best_label.clear();
    TimerEnd(net->timer);
    return 0;
}

void car_model_network_deinit(car_model_network_t *net) {
    if (net == nullptr) {
        puts("The car model network  pointer is NULL");
        return;
    }
    deinit_vontuk_network(net->instance, net->memory_mode);
    delete net;
}

}  // extern "C"
