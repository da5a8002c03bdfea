// Wrapper of the upper-body colour model "upcolor_v0.nb" and the family's
// softmax.
#include "upcolor_network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

const char *kInit = "upcolor_recog_network_init";
const char *kProcess = "upcolor_recog_network_process";

// e^x as the ratio of two doubles built from their bit patterns.
double FastExp(double x) {
    constexpr double A = 3248660424278399.0;  // 2^51 / ln 2
    constexpr double C = 4602417678782656512.0;
    // Beyond +-700 the ratio leaves the double range (and the patterns the
    // int64 range): a logit that large decides the class alone anyway.
    if (!(x == x))
        x = 0;
    // A NaN has to be replaced before this clamp: std::max keeps its first argument when the
    // comparison is false, so a NaN would come out as -700 instead of weighing 1 like a logit of
    // 0.
    x = std::min(700.0, std::max(-700.0, x));
    const double t = x * A;
    auto E = [](double v) {
        const int64_t bits = static_cast<int64_t>(v);
        double d;
        memcpy(&d, &bits, sizeof(d));
        return d;
    };
    return E(t + C) / E(C - t);
}

}  // namespace

// The clamp in FastExp makes it unnecessary to subtract the largest logit first: a term stays near
// 1e304 at most, so the sum is finite, and it is above zero because each term is.
void upcolor_softmax(const float *logits, double *probs) {
    double e[kUpcolorClasses], sum = 0;
    for (int i = 0; i < kUpcolorClasses; ++i) {
        e[i] = FastExp(logits[i]);
        sum += e[i];
    }
    for (int i = 0; i < kUpcolorClasses; ++i)
        probs[i] = e[i] / sum;
}

// Gives index 0 and a best of 0 when no probability is above zero. The running best is a float
// compared as a double, so of two equal probabilities the later one wins if the float was rounded
// down, as with 0.45 twice.
void upcolor_argmax(const double *probs, int32_t *index, float *best) {
    float b = probs[0] > 0 ? static_cast<float>(probs[0]) : 0.0f;
    int32_t k = 0;
    for (int i = 1; i < kUpcolorClasses; ++i) {
        if (static_cast<double>(b) < probs[i]) {
            b = static_cast<float>(probs[i]);
            k = i;
        }
    }
    *index = k;
    *best = b;
}

// Takes a record from any stage of init, which calls it on failure: calloc left the fields not yet
// reached at zero, and free ignores null.
extern "C" void upcolor_recog_network_deinit(upcolor_network_t *net) {
    if (net == nullptr) {
        puts("The upcolor network pointer is NULL");
        return;
    }
    // The instance goes before the context, because its release is still given that context.
    ReleaseNetworkInstance(net->context, net->instance, 0);
    if (net->initialised)
        puts("*****Start Deinit upcolor network***** ");
    // A model created before a refused check is destroyed too.
    if (net->context != nullptr)
        vontuk_func.module_destroy(net->context);
    free(net->platform);
    free(net);
}

extern "C" upcolor_network_t *upcolor_recog_network_init(const char *model_dir) {
    if (model_dir == nullptr) {
        printf("%s model directory is NULL\n", kInit);
        return nullptr;
    }
    // Joined without a separator, so model_dir must end in a slash: "/models/" gives
    // "/models/upcolor_v0.nb".
    const std::string path = std::string(model_dir) + "upcolor_v0.nb";
    auto *net = static_cast<upcolor_network_t *>(calloc(1, sizeof(upcolor_network_t)));
    // A check of 0 means that the reason has already been printed. With check 18 there is no
    // record yet, hence the test before the deinit.
    auto fail = [&](int check) -> upcolor_network_t * {
        if (check != 0)
            printf("%s CHECK PTR %d\n", kInit, check);
        if (net != nullptr)
            upcolor_recog_network_deinit(net);
        puts("upcolor network init fail");
        return nullptr;
    };
    if (net == nullptr)
        return fail(18);
    net->platform = static_cast<cvx_platform_info_t *>(calloc(1, sizeof(cvx_platform_info_t)));
    if (net->platform == nullptr)
        return fail(25);
    net->platform->hw_type = -1;
    net->instance = init_vontuk_network(path.c_str(), net->platform, 0, 0);
    nn_instance_t *inst = net->instance;
    if (inst == nullptr || inst->in_info == nullptr)
        return fail(36);
    net->context = inst->context;
    if (inst->out_info == nullptr)
        return fail(37);
    // Set before the remaining checks, but a record that fails one of them is freed and never
    // reaches the caller.
    net->initialised = 1;
    net->input.input_type = 3;
    net->input.size = kUpcolorInputBytes;
    const tensor_info *outs = inst->out_info;
    // The run reads seven bytes of output 0 and writes 24576 into the input.
    if (outs->num < 1 || outs->info == nullptr || nn_tensor_elements4(outs->info[0]) < kUpcolorClasses) {
        printf("%s the output 0 holds fewer than %d values\n", kInit, kUpcolorClasses);
        return fail(0);
    }
    if (inst->in_info->num < 1 || inst->in_info->info == nullptr ||
        nn_tensor_elements4(inst->in_info->info[0]) != kUpcolorInputBytes) {
        printf("%s the input is not %d bytes\n", kInit, kUpcolorInputBytes);
        return fail(0);
    }
    net->zero_point = outs->info[0].zp;
    net->scale = outs->info[0].scale;
    if (inst->in_bufs == nullptr || inst->in_bufs->num == 0 || inst->in_bufs->buffers[0] == nullptr)
        return fail(46);
    if (inst->in_bufs->buffers[0]->data == nullptr)
        return fail(48);
    // Borrowed from the instance: deinit does not free it through this field, and it must not be
    // used once the instance is released.
    net->memory.data = inst->in_bufs->buffers[0]->data;
    TimerInit(net->timer, "clothcolor", "CLOTHCOLOR_PERFORMANCE_EN", "FACE_PERFORMANCE_STEP");
    puts("upcolor network create init success");
    return net;
}

// Returns 0 with net->logits filled, or -1 with the logits of the previous run still in place,
// since they are written last.
extern "C" int upcolor_recog_network_process(upcolor_network_t *net, cv::Mat *image) {
    if (net == nullptr || net->initialised == 0 || net->instance == nullptr) {
        puts("The upcolor network pointer is NULL");
        return -1;
    }
    // The preprocessing writes three bytes a pixel into the 24576-byte input
    // buffer: any other geometry would write past it.
    if (image == nullptr || image->type() != CV_8UC3 ||
        image->total() != static_cast<size_t>(kUpcolorInputPixels) || !image->isContinuous()) {
        printf("%s: the image must be %d pixels of 8-bit BGR, continuous\n", kProcess, kUpcolorInputPixels);
        return -1;
    }
    TimerStamp(net->timer);
    qvo_image_preprocess(*image, net->input, net->memory, net->platform, net->instance->in_info);
    TimerStamp(net->timer);
    // The image is already in the input buffer registered at creation; the
    // record names that buffer rather than relying on the SDK to find it.
    net->input.buf = net->memory.data;
    const int status = vontuk_func.module_input_set(net->context, &net->input);
    if (status != 0) {
        printf("%s CHECK STATUS %d\n", kProcess, 91);
        // TimerEnd is not reached on this path, so the count is put back to zero here for the next
        // run's stamps.
        net->timer.stamp_count = 0;
        return -1;
    }
    TimerStamp(net->timer);
    nn_output_config_t request{};
    request.format = 2;
    request.order = 2;
    __nnout *outputs = vontuk_func.module_output_get(net->context, request);
    if (outputs == nullptr || outputs[0].buf == nullptr) {
        net->timer.stamp_count = 0;
        return -1;
    }
    const auto *bytes = static_cast<const uint8_t *>(outputs[0].buf);
    // Turns the quantised bytes back into logits: a byte of 130 with zero point 120 and scale 0.1
    // gives 1.0. The results are not probabilities until upcolor_softmax has run on them.
    for (int i = 0; i < kUpcolorClasses; ++i)
        net->logits[i] = static_cast<float>(static_cast<int>(bytes[i]) - net->zero_point) * net->scale;
    TimerEnd(net->timer);
    return 0;
}
