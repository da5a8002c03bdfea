// The V2 face detector wrapper: one model of the mode's input size, the
// input written in the accelerator's layout, the six outputs read in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "face_detect.h"
#include "face_tensor.h"
#include "nn_vontuk_api.h"
#include "object_network.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// Follows the mode rule of face_detect_mode_size, with other modes falling back to 768. If the two
// disagreed, the buffers and the model would have different sizes.
const char *ModelFile(int mode) {
    if (mode == 0)
        return "face_detect512_v2p0.nb";
    if (mode == 2)
        return "face_detect1024_v2p0.nb";
    return "face_detect768_v2p0.nb";
}

// Releases the partly built record, reports the failing line and returns null so that init can
// leave in one statement.
face_detect_network_t *FailInit(face_detect_network_t *net, int line) {
    printf("%s CHECK PTR %d\n", "face_detect_network_init", line);
    face_detect_network_deinit(net);
    puts("face_detect network init failed");
    return nullptr;
}

// The decoder reads 15 and 45 values per cell of each stride, the input
// writing width x height x 3 bytes: a model with less is refused here rather
// than read past on every frame.
bool ModelFits(const face_detect_network_t *net) {
    const tensor_info *in = net->input_info, *out = net->output_info;
    // For 768 x 448 this is 1032192 values. They must be 8-bit, since the image is written into
    // the buffer as bytes.
    const int64_t need_in = static_cast<int64_t>(net->input_w) * net->input_h * 3;
    if (in == nullptr || in->num < 1 || in->info == nullptr || facedet::Elements4(in->info[0]) < need_in ||
        nn_tensor_element_bytes(in->info[0].data_format) != 1) {
        printf("face_detect_network_init the input must hold %lld 8-bit values\n",
               static_cast<long long>(need_in));
        return false;
    }
    if (out == nullptr || out->num < 6 || out->info == nullptr) {
        printf("face_detect_network_init the model has %u outputs, 6 expected\n", out ? out->num : 0u);
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        // Yields 8, 16 and 32, the decoder's strides. Outputs come in pairs, with the box tensor
        // at 2k and the landmark tensor at 2k + 1.
        const int s = 8 << k;
        const int64_t cells = static_cast<int64_t>(net->input_h / s) * (net->input_w / s);
        for (int t = 0; t < 2; ++t) {
            const info_t &info = out->info[2 * k + t];
            // At stride 8 of a 768 x 448 input, 5376 cells need 80640 box values and 241920
            // landmark values.
            const int64_t want = cells * (t == 0 ? 15 : 45), have = facedet::Elements4(info);
            if (have < want) {
                printf("face_detect_network_init the output[%d] holds %lld values, %lld expected\n",
                       2 * k + t, static_cast<long long>(have), static_cast<long long>(want));
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" {

// Opens the model for the mode and returns a record the caller releases with
// face_detect_network_deinit, or null on failure. The result buffers are not allocated until the
// first frame.
face_detect_network_t *face_detect_network_init(int32_t mode, const char *model_dir) {
    if (model_dir == nullptr) {
        puts("face_detect_network_init model_dir is NULL");
        return nullptr;
    }
    // Plain concatenation: model_dir must end with its separator.
    const std::string path = std::string(model_dir) + ModelFile(mode);
    // Zeroed memory matters here: process recognises the first frame by a null `faces`, and deinit
    // may free buffers that were never allocated.
    auto *net = static_cast<face_detect_network_t *>(calloc(1, sizeof(face_detect_network_t)));
    if (net == nullptr)
        return FailInit(net, __LINE__);
    face_detect_mode_size(mode, &net->input_w, &net->input_h);
    net->platform.hw_type = -1;
    net->own_input = 1;
    net->nms_thresh = 0.4f;
    // Sizes the result buffers and bounds the decoder, so it must not change once process has
    // allocated them.
    net->max_faces = 300;
    net->nn = init_vontuk_network(path.c_str(), &net->platform, 0, 1);
    if (net->nn == nullptr)
        return FailInit(net, __LINE__);
    // The SDK makes the input buffers itself on hardware type 2 and up.
    if (net->platform.hw_type >= 2)
        net->own_input = 0;
    net->nn_module = net->nn->context;
    if (net->nn_module == nullptr)
        return FailInit(net, __LINE__);
    net->created = 1;
    // Input type and output format are chosen together by the hardware type, which is known only
    // after the network has been opened.
    if (net->platform.hw_type >= 2) {
        net->input.input_type = 4;
        net->output_req.format = 2;
    } else {
        net->input.input_type = 3;
        net->output_req.format = 1;
    }
    net->output_req.order = 0;
    net->input_info = net->nn->in_info;
    net->output_info = net->nn->out_info;
    tensor_data_t *bufs = net->nn->in_bufs;
    if (bufs == nullptr || bufs->num == 0 || bufs->buffers[0] == nullptr || bufs->buffers[0]->data == nullptr)
        return FailInit(net, __LINE__);
    // This points into the network's own input buffer, so the record must not free it separately.
    net->mem.data = bufs->buffers[0]->data;
    net->input.size = net->input_w * net->input_h * 3;
    // Needs the input size and both tensor descriptions, so it comes after they are filled in.
    if (!ModelFits(net))
        return FailInit(net, __LINE__);
    TimerInit(net->perf, "facedet", "FACEDETV2_PERF_EN", "FACEDETV2_PERF_STEP");
    net->profile_en = get_param_env("FACEDETV2_PROFILE_EN", 0);
    puts("face detect network init success");
    return net;
}

// Detects faces in one image and leaves them in net->faces, with their number in net->face_num.
// The image must already have the network's size. The results stay in the record until the next
// call, so callers sharing it need a lock.
int face_detect_network_process(face_detect_network_t *net, cv::Mat &image) {
    // Common failure exit, usable with a null record. Clearing face_num keeps a caller from
    // reading the previous frame's faces, and resetting the stamps drops the unfinished timing.
    auto fail = [net](int line) {
        printf("%s CHECK PTR %d\n", "face_detect_network_process", line);
        if (net != nullptr) {
            net->face_num = 0;
            net->perf.stamp_count = 0;
        }
        puts("face detect process fail");
        return -1;
    };
    if (net == nullptr || net->created != 1)
        return fail(__LINE__);
    // Written straight into the input buffer: it holds exactly this size.
    if (image.cols != net->input_w || image.rows != net->input_h || image.type() != CV_8UC3 ||
        !image.isContinuous()) {
        printf("face_detect_network_process: the image must be %dx%d, 8-bit BGR, continuous\n", net->input_w,
               net->input_h);
        return fail(__LINE__);
    }
    TimerStamp(net->perf);
    if (net->faces == nullptr) {
        net->faces = static_cast<CFaceInfo *>(calloc(net->max_faces, sizeof(CFaceInfo)));
        net->raw_boxes = static_cast<CFaceInfo *>(calloc(net->max_faces, sizeof(CFaceInfo)));
        // With max_faces = 300 this holds 600 candidates, enough for the 301 the decoder may
        // store.
        net->candidates = static_cast<FaceInfo *>(calloc(2 * net->max_faces, sizeof(FaceInfo)));
        if (net->faces == nullptr || net->raw_boxes == nullptr || net->candidates == nullptr)
            return fail(__LINE__);
    }
    qvo_image_preprocess(image, net->input, net->mem, &net->platform, net->input_info);
    // A refused input is not fatal here: the output fetch below decides.
    vontuk_func.module_input_set(net->nn_module, &net->input);
    TimerStamp(net->perf);
    show_profile(net->nn_module, net->profile_en);
    __nnout *outputs = vontuk_func.module_output_get(net->nn_module, net->output_req);
    if (outputs == nullptr)
        return fail(__LINE__);
    TimerStamp(net->perf);
    // Cleared first, because the post-processing can return without setting it.
    net->face_num = 0;
    face_detect_PostProcess_mode0(net, outputs);
    TimerEnd(net->perf);
    return 0;
}

// Releases the network and the buffers allocated by process. free accepts null, so a record that
// has not seen a frame needs no special case.
void face_detect_network_deinit(face_detect_network_t *net) {
    if (net == nullptr) {
        puts("The face_detect_network pointer is NULL");
        return;
    }
    deinit_vontuk_network(net->nn, net->own_input);
    free(net->faces);
    free(net->raw_boxes);
    free(net->candidates);
    free(net);
    puts("The face detect network deinit successful\n");
}

}  // extern "C"
