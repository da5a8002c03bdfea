// The head detector and the head re-identification network.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "head_detect.h"
#include "nn_base_tools.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// Runs two neural networks through the vontuk SDK: one fills a list of head boxes from an image,
// the other turns a 64x64 image into a unit-length feature vector. Each init loads a model, checks
// its tensor shapes and formats against what the later steps read, and records per-hardware
// settings in a zeroed struct. Each process call then preprocesses into the model's own input
// buffer, submits it, fetches the outputs and decodes them into the same struct, so a result lasts
// until the next call on that struct. A failed init goes through the matching deinit, which
// therefore has to accept half-built structs.
inline int Stride(int level) { return 8 << level; }

// Checked during init, so a model whose output format is not listed here is refused before any
// frame is processed.
bool Decodable(uint32_t format) {
    return format == NN_TENSOR_UINT8 || format == NN_TENSOR_INT8 || format == NN_TENSOR_FLOAT16 ||
           format == NN_TENSOR_FLOAT32;
}

}  // namespace

// Accepts a partly built struct, because the fields not yet reached by init are still zero. The
// instance buffers are released first, since that step is handed the context which module_destroy
// then ends.
void head_detect_network_deinit(head_detect_network_t *net) {
    if (net == nullptr) {
        puts("The head detect network pointer is NULL");
        return;
    }
    ReleaseNetworkInstance(net->context, net->instance, net->memory_mode);
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net->boxes);
    free(net);
}

head_detect_network_t *head_detect_network_init(const char *model_dir, int mode, int capacity) {
    const char *fn = "head_detect_network_init";
    // Zeroed memory matters here: the failure path runs deinit at any stage and relies on unset
    // pointers being null.
    auto *net = static_cast<head_detect_network_t *>(calloc(1, sizeof(head_detect_network_t)));
    // Common exit for failed checks: reports the line, undoes whatever was built so far and yields
    // null for the caller to return.
    auto fail = [&](int line) -> head_detect_network_t * {
        printf("%s CHECK PTR %d\n", fn, line);
        puts("The head detect network init fail");
        if (net != nullptr)
            head_detect_network_deinit(net);
        return nullptr;
    };
    if (net == nullptr)
        return fail(__LINE__);
    if (model_dir == nullptr || capacity <= 0)
        return fail(__LINE__);
    net->capacity = capacity;
    net->boxes = static_cast<head_detect_result_box_ *>(calloc(static_cast<size_t>(capacity), sizeof(head_detect_result_box_)));
    if (net->boxes == nullptr)
        return fail(__LINE__);
    // The file name is appended with no separator, so model_dir must already end in one. Mode 0
    // picks the 512 model and any other value the 768 model.
    const std::string path = std::string(model_dir) + (mode == 0 ? "head_detect512_v2p0.nb" : "head_detect768_v2p0.nb");
    net->platform.hw_type = -1;
    net->hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return fail(__LINE__);
    // The platform record was passed to the loader by address, so the hardware type is read back
    // only once loading has succeeded. The choices of memory mode, dimension order and formats
    // below depend on it.
    net->hw_type = net->platform.hw_type;
    const cvx_hw_type_t hw = net->hw_type;
    if (hw != 0 && hw != 1)
        net->memory_mode = 0;  // the SDK made the input buffers
    net->context = inst->context;
    if (net->context == nullptr)
        return fail(__LINE__);
    if (inst->in_info == nullptr || inst->in_info->num == 0 || inst->in_info->info == nullptr)
        return fail(__LINE__);
    if (inst->in_bufs == nullptr || inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr ||
        inst->in_bufs->buffers[0]->data == nullptr)
        return fail(__LINE__);
    // Borrowed from the instance: preprocessing writes here, and the memory goes away with the
    // instance, so it is not freed separately.
    net->memory.data = inst->in_bufs->buffers[0]->data;
    const info_t &in = inst->in_info->info[0];
    // The order of dimensions depends on the hardware: width is at index 0 for types 0 and 1 but
    // at index 2 for the others, while height is at index 1 in both cases.
    if (hw == 0 || hw == 1) {
        net->width = in.sizes_of_dim[0];
        net->height = in.sizes_of_dim[1];
    } else {
        net->width = in.sizes_of_dim[2];
        net->height = in.sizes_of_dim[1];
    }
    // A side of at least 32 leaves one whole cell at stride 32, the coarsest of three levels. The
    // element count must also cover the width x height x 3 that is later declared as the input
    // size.
    if (net->width < 32 || net->height < 32 ||
        nn_tensor_elements4(in) < static_cast<int64_t>(net->width) * net->height * 3) {
        printf("%s the input is %dx%d, not an image of at least 32x32\n", fn, net->width, net->height);
        return fail(__LINE__);
    }
    // The decoder reads rows x columns x 15 values of every level: a model
    // with less would be read past its ends.
    const tensor_info *outs = inst->out_info;
    if (outs == nullptr || outs->info == nullptr || outs->num < static_cast<uint32_t>(kHeadLevels)) {
        printf("%s the model has %u outputs, 3 expected\n", fn, outs && outs->info ? outs->num : 0);
        return fail(__LINE__);
    }
    for (int l = 0; l < kHeadLevels; ++l) {
        const info_t &o = outs->info[l];
        // Strides double from 8, so a 512x512 input needs 64 x 64 x 15 = 61440 values at level 0,
        // 15360 at level 1 and 3840 at level 2. The product is widened to 64 bits before it is
        // compared.
        const int64_t want = static_cast<int64_t>(net->height / Stride(l)) * (net->width / Stride(l)) * 15;
        const uint32_t format = head_output_format(o, hw);
        if (nn_tensor_elements4(o) < want || !Decodable(format)) {
            printf("%s the output[%d] holds %lld values of format %u, %lld expected\n", fn, l,
                   static_cast<long long>(nn_tensor_elements4(o)), format, static_cast<long long>(want));
            return fail(__LINE__);
        }
    }
    net->input.size = net->width * net->height * 3;
    // Input type and output format are chosen as a pair from the same hardware split as the
    // dimensions above, so a new hardware type has to be considered in each of these places.
    if (hw == 0 || hw == 1) {
        net->input.input_type = 3;
        net->output_request.format = 1;
    } else {
        net->input.input_type = 4;
        net->output_request.format = 2;
    }
    TimerInit(net->timer, "head_detect", "HEAD_PERF_EN", "HEAD_PERF_STEP");
    net->profile_enable = get_param_env("HEAD_PROFILE_EN", 0);
    puts("The head detect network create success");
    return net;
}

// Returns 0 with the boxes and their count left in the struct, or -1. The image has to arrive at
// the model's exact size, as no resizing is done here.
int head_detect_network_process(head_detect_network_t *net, cv::Mat *image, head_detect_param_t param) {
    const char *fn = "head_detect_network_process";
    if (net == nullptr || net->instance == nullptr || net->context == nullptr) {
        printf("%s CHECK PTR %d\n", fn, __LINE__);
        return -1;
    }
    // Cleared before the image is checked, so a refused or failed frame reports no heads instead
    // of those of the previous one.
    net->count = 0;
    // Written straight into the model's input buffer: nothing else fits.
    if (image == nullptr || image->cols != net->width || image->rows != net->height || image->type() != CV_8UC3 ||
        !image->isContinuous()) {
        printf("%s: the image must be %dx%d, 8-bit BGR, continuous\n", fn, net->width, net->height);
        return -1;
    }
    TimerStamp(net->timer);
    qvo_image_preprocess(*image, net->input, net->memory, &net->platform, net->instance->in_info);
    if (vontuk_func.module_input_set(net->context, &net->input) != 0) {
        printf("%s CHECK STATUS %d\n", fn, __LINE__);
        puts("head detect process fail");
        // Drops the stamps of the abandoned frame. Otherwise the next frame would append to them
        // and its stage times would be summed under the wrong index.
        net->timer.stamp_count = 0;
        return -1;
    }
    show_profile(net->context, net->profile_enable);
    TimerStamp(net->timer);
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    if (outputs == nullptr) {
        printf("%s CHECK PTR %d\n", fn, 128);
        puts("head detect process fail");
        net->timer.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->timer);
    // The box array was allocated once in init with room for capacity entries and is reused for
    // each frame, so callers must copy what they want to keep.
    PostProcessHeadDetect(net, outputs, net->boxes, &net->count, param);
    TimerEnd(net->timer);
    return 0;
}

void head_reid_network_deinit(head_reid_network_t *net) {
    if (net == nullptr) {
        puts("The head reid network pointer is NULL");
        return;
    }
    // Same order as in the detector: buffers first, then the context they were released with, then
    // the struct.
    ReleaseNetworkInstance(net->context, net->instance, net->memory_mode);
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net);
}

head_reid_network_t *head_reid_network_init(const char *model_dir) {
    const char *fn = "head_reid_network_init";
    auto *net = static_cast<head_reid_network_t *>(calloc(1, sizeof(head_reid_network_t)));
    auto fail = [&](int line) -> head_reid_network_t * {
        if (line != 0)
            printf("%s CHECK PTR %d\n", fn, line);
        if (net != nullptr)
            head_reid_network_deinit(net);
        return nullptr;
    };
    if (net == nullptr || model_dir == nullptr)
        return fail(__LINE__);
    const std::string path = std::string(model_dir) + "head_reid_v1p0.nb";
    net->platform.hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return fail(__LINE__);
    const cvx_hw_type_t hw = net->platform.hw_type;
    if (hw != 0 && hw != 1)
        net->memory_mode = 0;
    net->context = inst->context;
    if (net->context == nullptr)
        return fail(__LINE__);
    if (inst->in_info == nullptr || inst->in_info->num == 0 || inst->out_info == nullptr)
        return fail(__LINE__);
    if (inst->in_bufs == nullptr || inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr ||
        inst->in_bufs->buffers[0]->data == nullptr)
        return fail(__LINE__);
    net->memory.data = inst->in_bufs->buffers[0]->data;
    const tensor_info *outs = inst->out_info;
    // The count must match exactly, not just be large enough, because the whole first output is
    // converted straight into the fixed feature array.
    if (outs->num < 1 || outs->info == nullptr || nn_tensor_elements4(outs->info[0]) != kHeadReidValues ||
        !Decodable(head_output_format(outs->info[0], hw))) {
        puts("The size of output is wrong");
        return fail(0);
    }
    // With a side of 64 this is 64 x 64 x 3 = 12288, which the model's input must be able to hold.
    constexpr int kInputBytes = kHeadReidSide * kHeadReidSide * 3;
    if (nn_tensor_elements4(inst->in_info->info[0]) < kInputBytes) {
        printf("%s the input holds fewer than %d values\n", fn, kInputBytes);
        return fail(0);
    }
    net->input.size = kInputBytes;
    if (hw == 0 || hw == 1) {
        net->input.input_type = 3;
        net->output_request.format = 1;
    } else {
        net->input.input_type = 4;
        net->output_request.format = 2;
    }
    TimerInit(net->timer, "headreid", "HEAD_PERF_EN", "HEAD_PERF_STEP");
    net->profile_enable = get_param_env("HEAD_PROFILE_EN", 0);
    puts("reid network set up success");
    return net;
}

int head_reid_network_process(head_reid_network_t *net, cv::Mat *image) {
    const char *fn = "head_reid_network_process";
    if (net == nullptr || net->instance == nullptr || net->context == nullptr) {
        puts("The head reid network pointer is NULL");
        return -1;
    }
    // Wipes the feature as well as the stamps, so after these failures the struct holds zeros and
    // not the feature of an earlier head.
    auto fail = [&](const char *why) {
        memset(net->feature, 0, sizeof(net->feature));
        net->timer.stamp_count = 0;
        if (why != nullptr)
            puts(why);
        puts("head reid process fail");
        return -1;
    };
    if (image == nullptr || image->cols != kHeadReidSide || image->rows != kHeadReidSide ||
        image->type() != CV_8UC3 || !image->isContinuous())
        return fail("head_reid_network_process: the image must be 64x64, 8-bit BGR, continuous");
    TimerStamp(net->timer);
    qvo_image_preprocess(*image, net->input, net->memory, &net->platform, net->instance->in_info);
    if (vontuk_func.module_input_set(net->context, &net->input) != 0)
        return fail(nullptr);
    show_profile(net->context, net->profile_enable);
    TimerStamp(net->timer);
    __nnout *outputs = vontuk_func.module_output_get(net->context, net->output_request);
    if (outputs == nullptr || outputs[0].buf == nullptr) {
        printf("%s CHECK PTR %d\n", fn, 123);
        return fail(nullptr);
    }
    TimerStamp(net->timer);
    // Works on a copy, because the format is overridden for the conversion and the instance's own
    // record should stay as the SDK reported it.
    info_t info = net->instance->out_info->info[0];
    info.data_format = head_output_format(info, net->platform.hw_type);
    float *dst = net->feature;
    NNBaseTools::cvt_all_tensor_to_float(outputs, 1, &info, &dst);
    // Entries past the model's values are padding up to the fixed feature length. Zeros there
    // leave dot products and distances between features unchanged.
    memset(net->feature + kHeadReidValues, 0, sizeof(float) * (kHeadReidFeatureLength - kHeadReidValues));
    // Scales the vector to length 1: values 3 and 4 give a sum of 25 and a norm of 5, and become
    // 0.6 and 0.8. Summing in double limits rounding and keeps squares of large floats from
    // overflowing.
    double sum = 0;
    for (int i = 0; i < kHeadReidValues; ++i)
        sum += static_cast<double>(net->feature[i]) * net->feature[i];
    // The test below is written as a negated comparison so that NaN, for which each comparison is
    // false, is rejected together with zero.
    const float norm = static_cast<float>(std::sqrt(sum));
    // A zero or non-finite norm has no direction: no feature for the head.
    if (!(norm > 0) || !std::isfinite(norm))
        return fail("head_reid_network_process: the feature has no norm");
    for (int i = 0; i < kHeadReidValues; ++i)
        net->feature[i] /= norm;
    TimerEnd(net->timer);
    return 0;
}
