// The head detector and its decoder, and the head re-identification network.
#include <algorithm>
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

constexpr float kAnchors[kHeadLevels][3][2] = {
    {{4, 5}, {6, 8}, {10, 12}}, {{15, 19}, {23, 30}, {39, 52}}, {{72, 97}, {123, 164}, {209, 297}}};

// Suppression is quadratic: a flood of cells passing the threshold (noise, a
// hostile model) must not stall the frame, so only the best are compared.
constexpr size_t kSuppressMax = 1000;

inline int Stride(int level) { return 8 << level; }

inline float Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// Element type of an output as the run hands it over: raw unsigned bytes on
// types 0 and 1, the model's own type otherwise.
uint32_t OutputFormat(const info_t &info, cvx_hw_type_t hw) {
    return hw == 0 || hw == 1 ? static_cast<uint32_t>(NN_TENSOR_UINT8) : info.data_format;
}

bool Decodable(uint32_t format) {
    return format == NN_TENSOR_UINT8 || format == NN_TENSOR_INT8 || format == NN_TENSOR_FLOAT16 ||
           format == NN_TENSOR_FLOAT32;
}

// One level: value c of anchor a of cell k through `dq`, candidates whose
// confidence passes appended.
template <class Dequant>
void DecodeLevel(const head_detect_network_t *net, int level, float pass, bool interleaved, const Dequant &dq,
                 std::vector<head_candidate_t> *out) {
    const int s = Stride(level);
    const int rows = net->height / s, cols = net->width / s;
    const size_t cells = static_cast<size_t>(rows) * cols;
    const float W = static_cast<float>(net->width), H = static_cast<float>(net->height);
    auto index = [&](size_t k, int a, int c) {
        return interleaved ? k * 15 + static_cast<size_t>(a * 5 + c) : static_cast<size_t>(5 * a + c) * cells + k;
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t k = static_cast<size_t>(r) * cols + c;
            for (int a = 0; a < 3; ++a) {
                const float conf = dq(index(k, a, 4));
                if (!(pass < conf))
                    continue;
                const float sx = Sigmoid(dq(index(k, a, 0))), sy = Sigmoid(dq(index(k, a, 1)));
                const float sw = 2 * Sigmoid(dq(index(k, a, 2))), sh = 2 * Sigmoid(dq(index(k, a, 3)));
                const float cx = (2 * sx - 0.5f + c) * s, cy = (2 * sy - 0.5f + r) * s;
                const float hw = kAnchors[level][a][0] * sw * sw / 2, hh = kAnchors[level][a][1] * sh * sh / 2;
                const float x1 = std::min(std::max(cx - hw, 0.0f), W - 1), x2 = std::min(std::max(cx + hw, 0.0f), W - 1);
                const float y1 = std::min(std::max(cy - hh, 0.0f), H - 1), y2 = std::min(std::max(cy + hh, 0.0f), H - 1);
                const float score = Sigmoid(conf);
                out->push_back({(x1 + x2) / 2 / W, (y1 + y2) / 2 / H, (x2 - x1) / W, (y2 - y1) / H, score, score, 1, 0});
            }
        }
    }
}

float Overlap(const head_candidate_t &p, const head_candidate_t &q) {
    const float w = std::min(p.x + p.w / 2, q.x + q.w / 2) - std::max(p.x - p.w / 2, q.x - q.w / 2);
    const float h = std::min(p.y + p.h / 2, q.y + q.h / 2) - std::max(p.y - p.h / 2, q.y - q.h / 2);
    if (w < 0 || h < 0)
        return 0;
    const float inter = w * h;
    return inter / (p.w * p.h + q.w * q.h - inter);
}

}  // namespace

void decode_v2(const head_detect_network_t *net, const __nnout *outputs, head_detect_param_t param,
               std::vector<head_candidate_t> *candidates) {
    if (net == nullptr || outputs == nullptr || candidates == nullptr || net->instance == nullptr ||
        net->instance->out_info == nullptr || net->instance->out_info->num < kHeadLevels)
        return;
    const float t = param.score_thresh;
    const double e = t == 0 ? 1e-8 : 0.0;
    // sigmoid(v) > t  <=>  v > -ln(1 / t - 1); t above 1 gives NaN: nothing passes.
    const float pass = -static_cast<float>(std::log(1.0 / (t + e) - 1.0));
    const bool interleaved = net->hw_type == 2;
    for (int l = 0; l < kHeadLevels; ++l) {
        const void *buf = outputs[l].buf;
        if (buf == nullptr)
            continue;
        const info_t &info = net->instance->out_info->info[l];
        const uint32_t format = OutputFormat(info, net->hw_type);
        const float scale = info.scale, zp = static_cast<float>(info.zp);
        if (format == NN_TENSOR_UINT8 || format == NN_TENSOR_INT8) {
            // Every stored byte dequantised once: the scan is a table look-up.
            float table[256];
            for (int q = 0; q < 256; ++q) {
                const int v = format == NN_TENSOR_UINT8 ? q : static_cast<int8_t>(static_cast<uint8_t>(q));
                table[q] = (static_cast<float>(v) - zp) * scale;
            }
            const auto *p = static_cast<const uint8_t *>(buf);
            DecodeLevel(net, l, pass, interleaved, [&](size_t i) { return table[p[i]]; }, candidates);
        } else if (format == NN_TENSOR_FLOAT16) {
            const auto *p = static_cast<const uint16_t *>(buf);
            DecodeLevel(net, l, pass, interleaved, [&](size_t i) { return NNBaseTools::half_to_float(p[i]); },
                        candidates);
        } else if (format == NN_TENSOR_FLOAT32) {
            const auto *p = static_cast<const float *>(buf);
            DecodeLevel(net, l, pass, interleaved, [&](size_t i) { return p[i]; }, candidates);
        }
    }
}

int PostProcessHeadDetect(const head_detect_network_t *net, const __nnout *outputs, head_detect_result_box_ *boxes,
                          int *count, head_detect_param_t param) {
    if (count != nullptr)
        *count = 0;
    if (net == nullptr || boxes == nullptr || count == nullptr)
        return 0;
    std::vector<head_candidate_t> c;
    decode_v2(net, outputs, param, &c);
    c.erase(std::remove_if(c.begin(), c.end(), [](const head_candidate_t &d) { return d.score2 == 0; }), c.end());
    std::sort(c.begin(), c.end(), [](const head_candidate_t &a, const head_candidate_t &b) { return a.score > b.score; });
    if (c.size() > kSuppressMax)
        c.resize(kSuppressMax);
    // Greedy suppression taken lazily: a candidate's fate depends only on the
    // survivors before it, so the scan ends once the box array is full.
    const float W = static_cast<float>(net->width), H = static_cast<float>(net->height);
    std::vector<const head_candidate_t *> survivors;
    int n = 0;
    for (const head_candidate_t &d : c) {
        if (n >= net->capacity)
            break;
        if (d.score == 0)
            continue;
        bool suppressed = false;
        for (const head_candidate_t *s : survivors)
            if (Overlap(*s, d) > param.nms_thresh) {
                suppressed = true;
                break;
            }
        if (suppressed)
            continue;
        survivors.push_back(&d);
        if (!(d.score > param.score_thresh))
            continue;
        const float bw = d.w * W, bh = d.h * H;
        if (!(bw >= 0 && bh >= 0))
            continue;
        const long iw = static_cast<long>(bw), ih = static_cast<long>(bh);
        if (iw < param.min_width || iw > param.max_width || ih < param.min_height || ih > param.max_height)
            continue;
        head_detect_result_box_ &b = boxes[n++];
        b.x1 = std::min(std::max((d.x - d.w / 2) * W, 0.0f), W);
        b.x2 = std::min(std::max((d.x + d.w / 2) * W, 0.0f), W);
        b.y1 = std::min(std::max((d.y - d.h / 2) * H, 0.0f), H);
        b.y2 = std::min(std::max((d.y + d.h / 2) * H, 0.0f), H);
        b.score = d.score;
    }
    *count = n;
    return 0;
}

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
    auto *net = static_cast<head_detect_network_t *>(calloc(1, sizeof(head_detect_network_t)));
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
    const std::string path = std::string(model_dir) + (mode == 0 ? "head_detect512_v2p0.nb" : "head_detect768_v2p0.nb");
    net->platform.hw_type = -1;
    net->hw_type = -1;
    net->memory_mode = 1;
    net->instance = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr)
        return fail(__LINE__);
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
    net->memory.data = inst->in_bufs->buffers[0]->data;
    const info_t &in = inst->in_info->info[0];
    if (hw == 0 || hw == 1) {
        net->width = in.sizes_of_dim[0];
        net->height = in.sizes_of_dim[1];
    } else {
        net->width = in.sizes_of_dim[2];
        net->height = in.sizes_of_dim[1];
    }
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
        const int64_t want = static_cast<int64_t>(net->height / Stride(l)) * (net->width / Stride(l)) * 15;
        const uint32_t format = OutputFormat(o, hw);
        if (nn_tensor_elements4(o) < want || !Decodable(format)) {
            printf("%s the output[%d] holds %lld values of format %u, %lld expected\n", fn, l,
                   static_cast<long long>(nn_tensor_elements4(o)), format, static_cast<long long>(want));
            return fail(__LINE__);
        }
    }
    net->input.size = net->width * net->height * 3;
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

int head_detect_network_process(head_detect_network_t *net, cv::Mat *image, head_detect_param_t param) {
    const char *fn = "head_detect_network_process";
    if (net == nullptr || net->instance == nullptr || net->context == nullptr) {
        printf("%s CHECK PTR %d\n", fn, __LINE__);
        return -1;
    }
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
    PostProcessHeadDetect(net, outputs, net->boxes, &net->count, param);
    TimerEnd(net->timer);
    return 0;
}

void head_reid_network_deinit(head_reid_network_t *net) {
    if (net == nullptr) {
        puts("The head reid network pointer is NULL");
        return;
    }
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
    if (outs->num < 1 || outs->info == nullptr || nn_tensor_elements4(outs->info[0]) != kHeadReidValues ||
        !Decodable(OutputFormat(outs->info[0], hw))) {
        puts("The size of output is wrong");
        return fail(0);
    }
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
    info_t info = net->instance->out_info->info[0];
    info.data_format = OutputFormat(info, net->platform.hw_type);
    float *dst = net->feature;
    NNBaseTools::cvt_all_tensor_to_float(outputs, 1, &info, &dst);
    memset(net->feature + kHeadReidValues, 0, sizeof(float) * (kHeadReidFeatureLength - kHeadReidValues));
    double sum = 0;
    for (int i = 0; i < kHeadReidValues; ++i)
        sum += static_cast<double>(net->feature[i]) * net->feature[i];
    const float norm = static_cast<float>(std::sqrt(sum));
    // A zero or non-finite norm has no direction: no feature for the head.
    if (!(norm > 0) || !std::isfinite(norm))
        return fail("head_reid_network_process: the feature has no norm");
    for (int i = 0; i < kHeadReidValues; ++i)
        net->feature[i] /= norm;
    TimerEnd(net->timer);
    return 0;
}
