// The center-face detector wrapper: a stride-4 heat-map model in a 512 and a
// 1024 variant, with the module-wide input size and thresholds its init sets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "face_detect.h"
#include "face_tensor.h"
#include "nn_vontuk_api.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

namespace {

// Values per grid cell of the four outputs, in the order of out_info: heat map, scale, offset,
// landmarks. ModelFits multiplies them by the cell count to get the smallest size it accepts. At
// stride 4 the 512 x 288 input gives 128 x 72 = 9216 cells, so the landmark map must hold at least
// 92160 values.
constexpr int kChannels[4] = {1, 2, 2, 10};

// Common exit for a failed init: prints the line of the failed check, releases what was built so
// far and returns null. It works at any stage because the struct comes from calloc, so members not
// yet set are null, and deinit accepts a null net too.
center_face_network_t *FailInit(center_face_network_t *net, int line) {
    printf("%s CHECK PTR %d\n", "center_face_network_init", line);
    center_face_network_deinit(net);
    puts(" face network init failed");
    return nullptr;
}

// The decoder walks the heat map's grid and reads 1, 2, 2 and 10 8-bit
// values per cell of the four maps; its candidate area holds 60000 cells.
bool ModelFits(const center_face_network_t *net, int hw) {
    const tensor_info *out = net->nn->out_info;
    if (out->num < 4 || out->info == nullptr) {
        printf("center_face_network_init the model has %u outputs, 4 expected\n", out->num);
        return false;
    }
    const info_t &heat = out->info[0];
    // Dimension 1 is the height on all hardware types, but the width sits in dimension 2 on type 2
    // and in dimension 0 elsewhere. Both are widened to 64 bits before they are multiplied.
    const int64_t rows = heat.sizes_of_dim[1], cols = hw == 2 ? heat.sizes_of_dim[2] : heat.sizes_of_dim[0];
    const int64_t cells = rows * cols;
    // The larger model stays inside the limit: 1024 x 576 at stride 4 is 256 x 144 = 36864 cells.
    if (rows <= 0 || cols <= 0 || cells > kCenterFaceMaxCandidates) {
        printf("center_face_network_init the heat map grid %lldx%lld does not fit %d candidates\n",
               static_cast<long long>(cols), static_cast<long long>(rows), kCenterFaceMaxCandidates);
        return false;
    }
    for (int t = 0; t < 4; ++t) {
        const info_t &info = out->info[t];
        // A larger output is accepted, a shorter one is not. The element width must be one byte
        // because process casts the buffers to uint8_t or int8_t pointers.
        if (facedet::Elements4(info) < cells * kChannels[t] ||
            nn_tensor_element_bytes(info.data_format) != 1) {
            printf("center_face_network_init the output[%d] must hold %lld 8-bit values\n", t,
                   static_cast<long long>(cells * kChannels[t]));
            return false;
        }
    }
    return true;
}

// Refreshes net->profile from the driver before printing it, and returns silently if the driver
// library has no such function. Byte counts are shown in units of 1048576 and times are divided by
// 1000.
void PrintProfile(center_face_network_t *net) {
    if (vontuk_func.util_getProfileInfo == nullptr)
        return;
    vontuk_func.util_getProfileInfo(net->nn_module, &net->profile);
    const nn_profile_info_t &p = net->profile;
    const double mb = 1048576.0;
    printf("inference_time: %f ms\n", p.inference_time_us / 1000.0);
    printf("memory_usage: %f MB\n", p.memory_usage / mb);
    printf("sram_read_bytes: %f MB\n", p.sram_read / mb);
    printf("sram_write_bytes: %f MB\n", p.sram_write / mb);
    printf("dram_read_bytes: %f MB\n", p.dram_read / mb);
    printf("dram_write_bytes: %f MB\n", p.dram_write / mb);
    printf("us_elapsed_in_hw_op: %f ms\n", p.hw_op_time_us / 1000.0);
    printf("us_elapsed_in_sw_op: %f ms\n", p.sw_op_time_us / 1000.0);
    printf("mem_alloced_umd: %f MB\n", p.mem_alloced_umd / mb);
}

}  // namespace

extern "C" {

// Mode 2 picks the 1024 x 576 model; any other value picks the 512 x 288 one. On success the
// caller owns the result and must release it with center_face_network_deinit.
center_face_network_t *center_face_network_init(int32_t mode, const char *model_dir) {
    if (model_dir == nullptr) {
        puts("center_face_network_init model_dir is NULL");
        return nullptr;
    }
    // The file name is appended without a separator, so model_dir has to end with a slash.
    const std::string path =
        std::string(model_dir) + (mode == 2 ? "face_detect1024.nb" : "face_detect512.nb");
    center_face_globals_t g = center_face_globals();
    g.input_w = mode == 2 ? 1024 : 512;
    g.input_h = mode == 2 ? 576 : 288;
    // Both environment values are whole percentages: the defaults 50 and 30 become 0.5 and 0.3.
    g.score_thresh = static_cast<float>(get_param_env("CENTER_FACE_SCORE_THRESH", 50) / 100.0);
    g.nms_thresh = static_cast<float>(get_param_env("CENTER_FACE_NMS_THRESH", 30) / 100.0);
    // The settings are shared by all detectors in the module. process reads its score and
    // suppression thresholds from here on each call, not from the copy in net->score_thresh, so
    // the latest init decides them.
    center_face_set_globals(g);

    auto *net = static_cast<center_face_network_t *>(calloc(1, sizeof(center_face_network_t)));
    if (net == nullptr)
        return FailInit(net, __LINE__);
    net->score_thresh = g.score_thresh;
    net->platform = static_cast<cvx_platform_info_t *>(calloc(1, sizeof(cvx_platform_info_t)));
    if (net->platform == nullptr)
        return FailInit(net, __LINE__);
    // Left at calloc's 0, the field would look like hardware type 0. With -1 an unset type matches
    // neither decoder in process.
    net->platform->hw_type = -1;
    net->nn = init_vontuk_network(path.c_str(), net->platform, 0, 0);
    if (net->nn == nullptr)
        return FailInit(net, __LINE__);
    net->nn_module = net->nn->context;
    if (net->nn_module == nullptr)
        return FailInit(net, __LINE__);
    if (get_param_env("NETWORK_PROFILE_EN", 0) != 0 && vontuk_func.util_enableProfile != nullptr)
        vontuk_func.util_enableProfile(net->nn_module, &net->profile);
    tensor_data_t *bufs = net->nn->in_bufs;
    if (net->nn->in_info == nullptr || net->nn->out_info == nullptr)
        return FailInit(net, __LINE__);
    // The first input buffer is where process writes the pixels, so it must exist before its
    // address is stored in net->mem.
    if (bufs == nullptr || bufs->num == 0 || bufs->buffers[0] == nullptr || bufs->buffers[0]->data == nullptr)
        return FailInit(net, __LINE__);
    net->created = 1;
    net->mem.data = bufs->buffers[0]->data;
    // Bytes of one three-channel input: 512 x 288 x 3 = 442368, or 1024 x 576 x 3 = 1769472. The
    // model's own input must be at least that large.
    net->input.size = g.input_w * g.input_h * 3;
    net->input.input_type = 4;
    if (facedet::Elements4(net->nn->in_info->info[0]) < net->input.size ||
        !ModelFits(net, net->platform->hw_type))
        return FailInit(net, __LINE__);
    // The working arrays live as long as the net, so process allocates none of them per frame. Its
    // results stay in net->faces until the next call or deinit.
    net->faces = static_cast<CFaceInfo *>(calloc(kCenterFaceMaxFaces, sizeof(CFaceInfo)));
    net->raw_boxes = static_cast<CFaceInfo *>(calloc(kCenterFaceMaxFaces, sizeof(CFaceInfo)));
    net->candidates = static_cast<FaceInfo *>(calloc(kCenterFaceMaxCandidates, sizeof(FaceInfo)));
    if (net->faces == nullptr || net->raw_boxes == nullptr || net->candidates == nullptr)
        return FailInit(net, __LINE__);
    center_face_output_t *slots[4] = {&net->heatmap, &net->scale_map, &net->offset_map, &net->landmark_map};
    for (int t = 0; t < 4; ++t) {
        const info_t &info = net->nn->out_info->info[t];
        // Scale and zero point go to the decoders together with the buffers, since the outputs are
        // quantised 8-bit values. out_index maps a slot to its model output, here one to one.
        slots[t]->scale = info.scale;
        slots[t]->zp = info.zp;
        for (int d = 0; d < 4; ++d)
            slots[t]->dims[d] = static_cast<uint32_t>(info.sizes_of_dim[d]);
        net->out_index[t] = t;
    }
    puts(" face network init success");
    return net;
}

// On success returns 0 and leaves the squared boxes in net->faces with their number in
// net->face_num. A rejected image or a failed input set returns before face_num is touched, so the
// return value has to be tested before the results are read.
int center_face_network_process(center_face_network_t *net, cv::Mat &image) {
    if (net == nullptr || net->created != 1) {
        puts("The center_face_network pointer is NULL");
        return -1;
    }
    const center_face_globals_t g = center_face_globals();
    // The image is written straight into the model's input buffer: it must
    // not hold more than the buffer, whatever size a later init set.
    const int64_t room = facedet::Elements4(net->nn->in_info->info[0]);
    if (image.empty() || static_cast<int64_t>(image.cols) * image.rows * 3 > room ||
        image.type() != CV_8UC3 || !image.isContinuous()) {
        printf(
            "center_face_network_process: the image must be 8-bit BGR of at most %lld bytes, given %dx%d\n",
            static_cast<long long>(room), image.cols, image.rows);
        return -1;
    }
    const int profile = get_param_env("NETWORK_PROFILE_EN", 0);
    if (profile != 0 && vontuk_func.util_enableProfile != nullptr)
        vontuk_func.util_enableProfile(net->nn_module, &net->profile);
    const int time_log = get_param_env("FACE_TIME_LOG_EN", 0);
    const int hw = net->platform->hw_type;
    const int64_t t0 = get_perf_count();
    qvo_image_preprocess(image, net->input, net->mem, net->platform, net->nn->in_info);
    if (vontuk_func.module_input_set(net->nn_module, &net->input) != 0) {
        puts("_module_input_set error");
        return -1;
    }
    const int64_t t1 = get_perf_count();
    // Raw planar bytes on hardware types 0 and 1, the model's own interleaved
    // 8-bit values on type 2: the layouts the two decoders read.
    nn_output_config_t req = {};
    req.format = hw == 0 || hw == 1 ? 1 : 2;
    req.order = 0;
    __nnout *outputs = vontuk_func.module_output_get(net->nn_module, req);
    // Taken before the profile is printed, so with profiling on the printing counts as
    // post-processing time.
    const int64_t t2 = get_perf_count();
    if (profile != 0)
        PrintProfile(net);
    memset(net->candidates, 0, kCenterFaceMaxCandidates * sizeof(FaceInfo));
    int32_t count = 0;
    if (outputs == nullptr) {
        net->face_num = 0;
        return -1;
    }
    const center_face_output_t &h = net->heatmap, &s = net->scale_map, &o = net->offset_map,
                               &l = net->landmark_map;
    void *b[4];
    center_face_output_t *slots[4] = {&net->heatmap, &net->scale_map, &net->offset_map, &net->landmark_map};
    for (int t = 0; t < 4; ++t)
        b[t] = slots[t]->data = outputs[net->out_index[t]].buf;
    // The sign of the bytes follows the format requested above. For any other hardware type
    // nothing is decoded and count stays 0.
    if (hw == 0 || hw == 1)
        decode_u8(static_cast<uint8_t *>(b[0]), h.scale, h.zp, static_cast<uint8_t *>(b[1]), s.scale, s.zp,
                  static_cast<uint8_t *>(b[2]), o.scale, o.zp, static_cast<uint8_t *>(b[3]), l.scale, l.zp,
                  net->candidates, &count, g.score_thresh, h.dims[0], h.dims[1], h.dims[2], h.dims[3]);
    else if (hw == 2)
        decode_i8(static_cast<int8_t *>(b[0]), h.scale, h.zp, static_cast<int8_t *>(b[1]), s.scale, s.zp,
                  static_cast<int8_t *>(b[2]), o.scale, o.zp, static_cast<int8_t *>(b[3]), l.scale, l.zp,
                  net->candidates, &count, g.score_thresh, h.dims[0], h.dims[1], h.dims[2], h.dims[3]);
    // Suppression runs before squareBox, so overlap is judged on the boxes as decoded, not on
    // their squared versions.
    net->face_num = face_sort_and_suppress(net->candidates, count, g.nms_thresh, net->faces, net->raw_boxes,
                                           kCenterFaceMaxFaces, false);
    squareBox(net->faces, net->face_num);
    const int64_t t3 = get_perf_count();
    net->t_pre += t1 - t0;
    net->t_run += t2 - t1;
    net->t_post += t3 - t2;
    // frame_count still holds the number of earlier frames, hence the + 1: the averages appear on
    // frames 10, 20 and so on. The counters are in nanoseconds, so a sum of 35000000 prints as 3.5
    // ms. Clearing the sums starts the next ten frames afresh.
    if (time_log != 0 && (net->frame_count + 1) % 10 == 0) {
        std::cout << " network preprocess average time diff is: " << net->t_pre / 10 * 1e-6 << " ms"
                  << std::endl;
        std::cout << "center_face network run_graph average time diff is: " << net->t_run / 10 * 1e-6 << " ms"
                  << std::endl;
        std::cout << "face network postprocess average time diff is: " << net->t_post / 10 * 1e-6 << " ms"
                  << std::endl;
        net->t_pre = net->t_run = net->t_post = 0;
    }
    // Keeps the counter and the sums bounded when logging is off: the 10001st frame sets them back
    // to zero.
    if (++net->frame_count > 10000) {
        net->frame_count = 0;
        net->t_pre = net->t_run = net->t_post = 0;
    }
    return 0;
}

// Also takes a half-built net from FailInit, where later members are still null. It frees the
// struct itself, so the pointer is dead afterwards.
void center_face_network_deinit(center_face_network_t *net) {
    if (net == nullptr) {
        puts("The center_face_network pointer is NULL");
        return;
    }
    // Profiling has to be switched off while the module still exists, that is before the network
    // is released below.
    if (net->nn != nullptr && net->nn_module != nullptr && get_param_env("NETWORK_PROFILE_EN", 0) != 0 &&
        vontuk_func.util_disableProfile != nullptr)
        vontuk_func.util_disableProfile(net->nn_module, &net->profile);
    if (net->created == 1)
        puts("*****Start Deinit face***** ");
    // Buffer mode 0: the SDK made the input buffers.
    deinit_vontuk_network(net->nn, 0);
    free(net->platform);
    free(net->faces);
    free(net->raw_boxes);
    free(net->candidates);
    free(net);
}

}  // extern "C"
