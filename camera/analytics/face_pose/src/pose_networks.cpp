// The wrappers of the three pose networks: model loading with the checks
// the decoders need of the outputs, one run and its decode.
#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "nn_base_tools.h"
#include "pose_decoders.h"
#include "pose_util.h"

namespace {

// Map size of the centre models: a quarter of the input's height and width.
void PoseOutputGrid(const NNBaseNetwork &nn, int32_t *width, int32_t *height) {
    // Dimension 1 is read as the height and dimension 2 as the width. An input of 288 by 512 gives
    // a grid 72 high and 128 wide.
    const info_t &in = nn.get_input_node_info()[0];
    *height = static_cast<int32_t>(static_cast<uint32_t>(in.sizes_of_dim[1]) / 4u);
    *width = static_cast<int32_t>(static_cast<uint32_t>(in.sizes_of_dim[2]) / 4u);
}

}  // namespace

// Returns a handle the caller must release with mvm_pose_network_deinit, or null after freeing
// everything itself.
mvm_pose_network_t *mvm_pose_network_init(const char *model_dir) {
    auto *net = new mvm_pose_network_t;
    net->network = std::make_unique<NNBaseNetwork>("bodypose_v2p0");
    // Loading must come first, as the grid and the output checks read the loaded model's
    // descriptions.
    if (net->network->nn_network_init(model_dir, "bodypose_v2p0.nb") != 0) {
        delete net;
        puts("bodypose_v2p0 setup failed");
        return nullptr;
    }
    PoseOutputGrid(*net->network, &net->out_width, &net->out_height);
    if (net->out_width <= 0 || net->out_height <= 0)
        printf("bodypose_v2p0: the input gives a %dx%d grid\n", net->out_width, net->out_height);
    // The grid is tested before the outputs because its sizes are cast to unsigned, where a
    // negative one would turn into a huge value. Checking at load refuses an unsuitable model
    // before any frame is run.
    if (net->out_width <= 0 || net->out_height <= 0 ||
        !posedec::Outputs8BitFit("bodypose_v2p0", net->network->get_output_node_info(),
                                 net->network->get_output_node_num(), MVMNetDecoder::kChannels,
                                 MVMNetDecoder::kOutputs, static_cast<unsigned>(net->out_width),
                                 static_cast<unsigned>(net->out_height))) {
        delete net;
        puts("bodypose_v2p0 setup failed");
        return nullptr;
    }
    return net;
}

// Runs one image and decodes it into result. Returns 0 even when nobody is found, and -1 for a
// null handle, a failed run or a failed decode.
int mvm_pose_network_process(mvm_pose_network_t *net, cv::Mat &image, POSE_HVQ::PoseDetections &result) {
    if (net == nullptr) {
        puts("pose handle is null");
        return -1;
    }
    net->network->start_perf_monitor();
    // Both output settings are made before the run and repeated for every frame.
    net->network->set_output_data_order(2);
    net->network->set_output_data_type(1);
    __nnout *outputs = nullptr;
    if (net->network->nn_network_process(image, &outputs) != 0) {
        puts("pose network process fail");
        return -1;
    }
    // The decoder gets the grid stored at init together with the current descriptions, and checks
    // them against each other again before reading the tensors.
    if (net->decoder.decode(outputs, net->network->get_output_node_info(),
                            static_cast<unsigned>(net->out_width), static_cast<unsigned>(net->out_height),
                            result) != 0) {
        puts("pose decode fail");
        return -1;
    }
    net->network->end_perf_monitor();
    return 0;
}

// Accepts null, since deleting a null pointer does nothing; a handle from a failed init can be
// passed on.
void mvm_pose_network_deinit(mvm_pose_network_t *net) {
    delete net;
}

mvs_pose_network_t *mvs_pose_network_init(const char *model_dir) {
    auto *net = new mvs_pose_network_t;
    net->network = std::make_unique<NNBaseNetwork>("bodypose_v2small");
    if (net->network->nn_network_init(model_dir, "bodypose_v2small.nb") != 0) {
        delete net;
        puts("bodypose_v2s setup failed");
        return nullptr;
    }
    PoseOutputGrid(*net->network, &net->out_width, &net->out_height);
    info_t *outs = net->network->get_output_node_info();
    const int count = net->network->get_output_node_num();
    // The count is tested before the outputs are indexed below. More outputs than the decoder
    // needs are accepted, fewer are not.
    bool fits = net->out_width > 0 && net->out_height > 0 && count >= MVSNetDecoder::kOutputs;
    if (fits) {
        info_t ordered[MVSNetDecoder::kOutputs];
        // out_index gives the model output for each role: 0 regression, 1 heatmaps, 2 offsets, 3
        // centres. The descriptions are put in role order so that each one meets its own entry in
        // kChannels.
        for (int i = 0; i < MVSNetDecoder::kOutputs; ++i)
            ordered[i] = outs[net->decoder.out_index[i]];
        fits = posedec::Outputs8BitFit("bodypose_v2small", ordered, MVSNetDecoder::kOutputs,
                                       MVSNetDecoder::kChannels, MVSNetDecoder::kOutputs,
                                       static_cast<unsigned>(net->out_width),
                                       static_cast<unsigned>(net->out_height));
    } else {
        printf("bodypose_v2small: the model has %d outputs on a %dx%d grid\n", count, net->out_width,
               net->out_height);
    }
    if (!fits) {
        delete net;
        puts("bodypose_v2s setup failed");
        return nullptr;
    }
    return net;
}

// Success delivers exactly one pose, that of the strongest centre cell, however low its score; the
// caller has to judge the score.
int mvs_pose_network_process(mvs_pose_network_t *net, cv::Mat &image, POSE_HVQ::PoseDetections &result) {
    if (net == nullptr) {
        puts("pose handle is null");
        return -1;
    }
    net->network->start_perf_monitor();
    net->network->set_output_data_order(2);
    net->network->set_output_data_type(1);
    __nnout *outputs = nullptr;
    if (net->network->nn_network_process(image, &outputs) != 0) {
        puts("pose network process fail");
        return -1;
    }
    // The descriptions go in as the model orders them, because the decoder applies out_index
    // itself. Passing them already sorted would permute them twice.
    if (net->decoder.decode(outputs, net->network->get_output_node_info(),
                            static_cast<unsigned>(net->out_width), static_cast<unsigned>(net->out_height),
                            result) != 0) {
        puts("pose decode fail");
        return -1;
    }
    net->network->end_perf_monitor();
    return 0;
}

void mvs_pose_network_deinit(mvs_pose_network_t *net) {
    delete net;
}

simple_pose_network_t *simple_pose_network_init(const char *model_dir, int mode) {
    auto *net = new simple_pose_network_t;
    const char *file = mode == 1 ? "body_pose512.nb" : "body_pose.nb";
    // The grid is set by mode rather than read from the model, at an eighth of the input: 384x216
    // gives 48x27 and 512x288 gives 64x36.
    if (mode == 0) {
        net->in_width = 384;
        net->in_height = 216;
        net->out_width = 48;
        net->out_height = 27;
    } else if (mode == 1) {
        net->in_width = 512;
        net->in_height = 288;
        net->out_width = 64;
        net->out_height = 36;
    }
    net->network = std::make_unique<NNBaseNetwork>("body_pose");
    if (net->network->nn_network_init(model_dir, file) != 0) {
        // Failures after this point use the deinit function too, because plain delete would not
        // free the C buffers. It passes both pointers to free, so they must be null or come from
        // calloc by then.
        simple_pose_network_deinit(net);
        puts("pose_network_setup failed");
        return nullptr;
    }
    const int32_t *sizes = net->network->get_output_bufs_size();
    // Two outputs are required because sizes[0] and sizes[1] are read next.
    if (sizes == nullptr || net->network->get_output_node_num() < 2) {
        simple_pose_network_deinit(net);
        puts("pose_network_setup failed, out_buf_size is null");
        return nullptr;
    }
    // The decoder splits the two buffers into 15 and 26 maps of the grid.
    const int64_t cells = static_cast<int64_t>(net->out_width) * net->out_height;
    // Sizes must match exactly, which also catches a model loaded under the wrong mode. Mode 0 has
    // 1296 cells and needs 19440 and 33696 values; mode 1 has 2304 cells and needs 34560 and
    // 59904.
    if (sizes[0] != SimplePoseDecoder::kHeatmaps * cells || sizes[1] != SimplePoseDecoder::kPafs * cells) {
        printf("body_pose: outputs of %d and %d values, %lld and %lld expected\n", sizes[0], sizes[1],
               static_cast<long long>(SimplePoseDecoder::kHeatmaps * cells),
               static_cast<long long>(SimplePoseDecoder::kPafs * cells));
        simple_pose_network_deinit(net);
        puts("pose_network_setup failed");
        return nullptr;
    }
    net->conf_count = sizes[0];
    net->paf_count = sizes[1];
    // Each buffer holds one float more than its tensor and starts zeroed. Both belong to the
    // handle and are reused for every frame.
    net->conf_buf = static_cast<float *>(calloc(static_cast<size_t>(sizes[0]) + 1, sizeof(float)));
    net->paf_buf = static_cast<float *>(calloc(static_cast<size_t>(sizes[1]) + 1, sizeof(float)));
    // If only one allocation worked, deinit still frees it, as free ignores the null one.
    if (net->conf_buf == nullptr || net->paf_buf == nullptr) {
        simple_pose_network_deinit(net);
        puts("pose_network_setup failed");
        return nullptr;
    }
    return net;
}

int simple_pose_network_process(simple_pose_network_t *net, cv::Mat &image,
                                POSE_HVQ::PoseDetections *result) {
    if (net == nullptr || result == nullptr)
        return -1;
    // The conversion below expects three 8-bit channels, so other images are refused before the
    // network is touched.
    if (image.type() != CV_8UC3) {
        puts("body_pose: the image must be 8-bit BGR");
        return -1;
    }
    net->network->start_perf_monitor();
    cv::Mat rgb;
    // The network is run on RGB. Converting into a separate matrix leaves the caller's image
    // unchanged.
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    net->network->set_output_data_order(2);
    __nnout *outputs = nullptr;
    if (net->network->nn_network_process(rgb, &outputs) != 0)
        return -1;
    // Same order as the model outputs: tensor 0 goes to the confidence buffer and tensor 1 to the
    // other. Their sizes were matched at init, so the conversion fills them without resizing.
    float *dest[2] = {net->conf_buf, net->paf_buf};
    NNBaseTools::cvt_all_tensor_to_float(outputs, 2, net->network->get_output_node_info(), dest);
    // Decoding reads the handle's own buffers, which the next frame overwrites, so one handle must
    // not process two images at once.
    net->decoder.decode(net->conf_buf, net->paf_buf, static_cast<unsigned>(net->out_width),
                        static_cast<unsigned>(net->out_height), *result);
    net->network->end_perf_monitor();
    return 0;
}

// The buffers go first, since their pointers live in the struct that delete destroys.
void simple_pose_network_deinit(simple_pose_network_t *net) {
    if (net == nullptr)
        return;
    free(net->conf_buf);
    free(net->paf_buf);
    delete net;
}
