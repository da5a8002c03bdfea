// NNBaseNetwork: model instance, input/output records, trace and stage timer.
#include "nn_base_network.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "nn_vontuk_api.h"
#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

// These arrays are allocated in nn_network_init and survive a deinit. They are released here or
// when a later init replaces them.
base_netowrk_t::~base_netowrk_t() {
    delete[] in_size;
    delete[] out_size;
    delete[] out_zp;
    delete[] out_scale;
}

NNBaseNetwork::NNBaseNetwork() = default;

NNBaseNetwork::NNBaseNetwork(std::string alias) : alias_(std::move(alias)) {}

NNBaseNetwork::~NNBaseNetwork() {
    NNBaseNetwork::nn_network_deinit();
}

// The comparison is strict: messages passed with 0 appear from level 1 and those passed with 1
// from level 2. The level is read again at each init.
void NNBaseNetwork::Trace(int minLevel, const char *what, const char *step) {
    if (log_level_ > minLevel)
        printf("===LOG=== %s: %s %s\n", alias_.c_str(), what, step);
}

// Runs while nn_network_init holds mutex_. The teardown it calls takes no lock itself; locking the
// same mutex there would hang this path.
int NNBaseNetwork::FailInit(int checkNumber) {
    printf("%s CHECK PTR %d\n", "nn_network_init", checkNumber);
    nn_network_deinit();
    printf("%s network create fail\n", alias_.c_str());
    Trace(0, "leave", "nn_network_init");
    return -1;
}

// Also runs under the caller's lock. It releases the model, so later process calls fail at their
// first check until init has succeeded again.
int NNBaseNetwork::FailRun(int checkNumber) {
    printf("%s CHECK PTR %d\n", "nn_network_process", checkNumber);
    nn_network_deinit();
    printf("%s network run fail\n", alias_.c_str());
    Trace(0, "leave", "nn_network_process");
    return -1;
}

int NNBaseNetwork::nn_network_init(const char *model_dir, const char *model_file) {
    log_level_ = get_param_env("BASE_NETWORK_LOG_LEVEL", 0);
    Trace(0, "enter", "nn_network_init");
    std::lock_guard<std::mutex> lock(mutex_);

    // A second init on a live network would lose its model: release it first.
    if (instance_ != nullptr || context_ != nullptr)
        DeinitLocked();
    context_ = nullptr;
    memset(&input_, 0, sizeof(input_));
    created_ = 0;
    perf_frames_ = perf_enable_ = perf_step_ = stamp_count_ = 0;
    memset(stamps_, 0, sizeof(stamps_));
    memset(interval_sums_, 0, sizeof(interval_sums_));
    memset(&output_config_, 0, sizeof(output_config_));
    memset(&memory_, 0, sizeof(memory_));
    memset(&platform_, 0, sizeof(platform_));
    instance_ = nullptr;
    input_height_ = input_width_ = 0;
    // Cleared before the path check, so an init rejected for a null path leaves counts of 0 even
    // if arrays from an earlier model are still allocated.
    network_.out_num = network_.in_num = 0;

    if (model_dir == nullptr || model_file == nullptr) {
        puts("model path is null");
        return -1;
    }
    std::string path = std::string(model_dir) + model_file;
    std::string upper = alias_;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    // Preset to a value that is neither 0 nor 1, the two types tested below, before the loader
    // receives the address of the structure.
    platform_.hw_type = -1;
    instance_ = init_vontuk_network(path.c_str(), &platform_, 0, 1);
    if (instance_ == nullptr)
        return FailInit(92);
    // Set before the first check that can fail with a live instance, because the teardown passes
    // memory_mode_ to deinit_vontuk_network.
    memory_mode_ = (platform_.hw_type == 0 || platform_.hw_type == 1) ? 1 : 0;
    context_ = instance_->context;
    if (context_ == nullptr)
        return FailInit(95);
    if (instance_->in_info == nullptr)
        return FailInit(98);
    if (instance_->out_info == nullptr)
        return FailInit(101);

    const tensor_info *ins = instance_->in_info;
    const tensor_info *outs = instance_->out_info;
    network_.out_num = static_cast<int32_t>(outs->num);
    network_.in_num = static_cast<int32_t>(ins->num);
    // An earlier init may have left arrays sized for another model, so they are replaced rather
    // than reused.
    delete[] network_.out_scale;
    delete[] network_.out_zp;
    delete[] network_.out_size;
    delete[] network_.in_size;
    network_.out_scale = new float[outs->num];
    network_.out_zp = new int32_t[outs->num];
    network_.out_size = new int32_t[outs->num];
    // At least one zeroed element is allocated, so in_size[0] exists even when the input count is
    // 0.
    network_.in_size = new int32_t[ins->num > 0 ? ins->num : 1]();
    for (uint32_t i = 0; i < outs->num; ++i) {
        network_.out_size[i] = nn_tensor_elements4(outs->info[i]);
        network_.out_scale[i] = outs->info[i].scale;
        network_.out_zp[i] = outs->info[i].zp;
    }
    for (uint32_t i = 0; i < ins->num; ++i)
        network_.in_size[i] = nn_tensor_elements4(ins->info[i]);

    const info_t &in0 = ins->info[0];
    // Sizes of 3, 384, 640 give height 384 and width 640. For hw_type 0 or 1 the branch below
    // replaces only the width, from index 0, so 640, 384, 3 gives the same result.
    input_height_ = in0.sizes_of_dim[1];
    input_width_ = in0.sizes_of_dim[2];
    memset(&input_, 0, sizeof(input_));
    // This is a number of elements, not bytes; nn_network_process multiplies it by the element
    // size.
    input_.size = network_.in_size[0];
    printf("in_data_size[0] = %d\n", input_.size);
    input_.input_type = 4;
    memory_mode_ = 0;
    memset(&output_config_, 0, sizeof(output_config_));
    output_config_.format = 2;
    if (platform_.hw_type == 0 || platform_.hw_type == 1) {
        memory_mode_ = 1;
        output_config_.format = 1;
        input_.input_type = 3;
        printf("%s:use raw data as nn input\n", alias_.c_str());
        input_width_ = in0.sizes_of_dim[0];
    }
    // Borrowed from the instance, not owned: the teardown only clears this pointer. Frames are
    // written through it, so init fails when there is no buffer.
    memory_.data =
        instance_->in_bufs && instance_->in_bufs->buffers[0] ? instance_->in_bufs->buffers[0]->data : nullptr;
    if (memory_.data == nullptr)
        return FailInit(155);

    // The variable names come from the upper-cased alias: "face" reads FACE_PERF_EN and
    // FACE_PERF_STEP.
    perf_enable_ = get_param_env((upper + "_PERF_EN").c_str(), 0);
    perf_step_ = get_param_env((upper + "_PERF_STEP").c_str(), 100);
    snprintf(perf_label_, sizeof(perf_label_), "%s", alias_.c_str());
    stamp_count_ = perf_frames_ = 0;
    memset(interval_sums_, 0, sizeof(interval_sums_));

    printf("%s network create success\n", alias_.c_str());
    created_ = 1;
    Trace(0, "leave", "nn_network_init");
    return 0;
}

int NNBaseNetwork::nn_network_process(cv::Mat &image, __nnout **outputs) {
    Trace(0, "enter", "nn_network_process");
    std::lock_guard<std::mutex> lock(mutex_);
    if (instance_ == nullptr || context_ == nullptr)
        return FailRun(230);

    // The image is written straight into the model's input buffer: anything
    // but the model's own input size would run past it.
    const size_t inputBytes = static_cast<size_t>(network_.in_size[0]) *
                              nn_tensor_element_bytes(instance_->in_info->info[0].data_format);
    // A 640x384 frame of three bytes per pixel needs 737280 bytes, which must fit in the buffer. A
    // mismatch returns -1 but keeps the model loaded, so the next frame can still run.
    if (image.type() != CV_8UC3 || !image.isContinuous() || image.rows != input_height_ ||
        image.cols != input_width_ || image.total() * 3 > inputBytes) {
        printf("%s network input %dx%d does not match %dx%d\n", alias_.c_str(), image.cols, image.rows,
               input_width_, input_height_);
        Trace(0, "leave", "nn_network_process");
        return -1;
    }

    Trace(1, "enter", "qvo_image_preprocess");
    qvo_image_preprocess(image, input_, memory_, &platform_, instance_->in_info);
    Trace(1, "leave", "qvo_image_preprocess");

    // Looked up on each frame, so profiling can be switched without a new init.
    if (get_param_env("NETWORK_PROFILE_EN", 0) != 0) {
        Trace(1, "enter", "show_profile");
        show_profile(context_, 1);
        Trace(1, "leave", "show_profile");
    }

    Trace(1, "enter", "vontuk_func.module_input_set");
    int status = vontuk_func.module_input_set(context_, &input_);
    Trace(1, "leave", "vontuk_func.module_input_set");
    if (status != 0) {
        // The model is released as in FailRun, but the caller receives the library's own status
        // instead of -1.
        nn_network_deinit();
        printf("%s network run fail\n", alias_.c_str());
        return status;
    }
    // When the caller brackets the run with start_perf_monitor and end_perf_monitor, there are
    // four stamps: start, input set, output fetched, end. Interval 0 then covers preprocessing and
    // input, interval 1 the output fetch, and interval 2 the caller's work afterwards.
    TakeStamp();

    Trace(1, "enter", "vontuk_func.module_output_get");
    __nnout *out = vontuk_func.module_output_get(context_, output_config_);
    Trace(1, "leave", "vontuk_func.module_output_get");
    // Stored before the null check, so a failed fetch also leaves the caller's pointer null.
    if (outputs != nullptr)
        *outputs = out;
    if (out == nullptr)
        return FailRun(268);

    TakeStamp();
    Trace(0, "leave", "nn_network_process");
    // Prints the first out_size[0] bytes, one per line. For formats wider than a byte these are
    // raw bytes, not element values.
    if (log_level_ > 5 && network_.out_num > 0 && out[0].buf != nullptr) {
        const auto *bytes = static_cast<const unsigned char *>(out[0].buf);
        for (int i = 0; i < network_.out_size[0]; ++i)
            printf("===LOG=== %s: %d\n\n", alias_.c_str(), bytes[i]);
    }
    return 0;
}

void NNBaseNetwork::nn_network_deinit() {
    DeinitLocked();
}

// Can be repeated: once both pointers are null, a further call only traces.
void NNBaseNetwork::DeinitLocked() {
    Trace(0, "enter", "nn_network_deinit");
    // The model handle may not have reached context_ yet (creation undone
    // before it was copied).
    void *context = context_ != nullptr ? context_ : instance_ != nullptr ? instance_->context : nullptr;
    if (context != nullptr)
        printf("*****Start Deinit %s ***** \n", alias_.c_str());
    if (instance_ != nullptr) {
        // The handle is put back so that the instance teardown sees it. Only a context without an
        // instance is destroyed directly, which keeps the two paths from both releasing it.
        instance_->context = context;
        deinit_vontuk_network(instance_, memory_mode_);
        instance_ = nullptr;
    } else if (context != nullptr) {
        vontuk_func.module_destroy(context);
    }
    context_ = nullptr;
    memory_.data = nullptr;
    created_ = 0;
    Trace(0, "leave", "nn_network_deinit");
}

// Stamps beyond kMaxPerfStamps are dropped, which keeps writes inside the array.
void NNBaseNetwork::TakeStamp() {
    if (perf_enable_ && stamp_count_ < kMaxPerfStamps)
        stamps_[stamp_count_++] = get_perf_count();
}

void NNBaseNetwork::start_perf_monitor() {
    TakeStamp();
}

void NNBaseNetwork::end_perf_monitor() {
    if (!perf_enable_)
        return;
    TakeStamp();
    int n = stamp_count_;
    // n stamps give n - 1 intervals: stamps at 10, 14 and 20 ms add 4 ms to sum 0 and 6 ms to sum
    // 1.
    for (int k = 0; k + 1 < n; ++k)
        interval_sums_[k] += stamps_[k + 1] - stamps_[k];
    ++perf_frames_;
    // A step of 0 or below would divide by zero: average over the default.
    int step = perf_step_ > 0 ? perf_step_ : 100;
    if (perf_frames_ % step == 0) {
        for (int k = 0; k + 1 < n; ++k) {
            // Sums are in nanoseconds: 400000000 over 100 frames is 4000000, printed as 4 ms.
            std::cout << perf_label_ << "  average time diff " << k
                      << " is :" << (interval_sums_[k] / step) * 1e-6 << " ms" << std::endl;
            interval_sums_[k] = 0;
        }
        perf_frames_ = 0;
    }
    // Reset for each frame, so that the next start_perf_monitor writes stamp 0 and the intervals
    // keep their meaning.
    stamp_count_ = 0;
}
