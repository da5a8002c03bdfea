// Class form of a network wrapper: one object per network, created with an
// alias, initialised from a model folder and file, run on one prepared image
// at a time. The face and pose families build their networks on it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "qvo_nn_types.h"

// Output scales, zero points and element counts that the decoders read.
struct base_netowrk_t {
    float *out_scale = nullptr;
    int32_t *out_zp = nullptr;
    // Zero until a network fills it in, so a loop over the nodes of a fresh object does nothing.
    int32_t out_num = 0;
    int32_t in_num = 0;
    int32_t *out_size = nullptr;
    int32_t *in_size = nullptr;

    // Declaring the deleted copy constructor suppresses the implicit default one, so it is asked
    // for here. Copies are barred because two objects would hold the same raw pointers and the
    // destructor would run for both.
    base_netowrk_t() = default;
    base_netowrk_t(const base_netowrk_t &) = delete;
    base_netowrk_t &operator=(const base_netowrk_t &) = delete;
    ~base_netowrk_t();
};

class NNBaseNetwork {
public:
    // Compile-time constants, because they set the sizes of the member arrays below.
    static constexpr int kMaxPerfStamps = 20;
    static constexpr size_t kPerfLabelSize = 300;

    NNBaseNetwork();
    explicit NNBaseNetwork(std::string alias);
    // Not virtual: no wrapper is deleted through this class.
    ~NNBaseNetwork();
    // With copying deleted and no move declared, an object stays where it was built; a container
    // that relocates its elements cannot hold it by value.
    NNBaseNetwork(const NNBaseNetwork &) = delete;
    NNBaseNetwork &operator=(const NNBaseNetwork &) = delete;

    virtual int nn_network_init(const char *model_dir, const char *model_file);
    virtual int nn_network_process(cv::Mat &image, __nnout **outputs);
    // While the base destructor runs, a virtual call reaches this class's version and not an
    // override, so a derived class must release its own resources in its own destructor.
    virtual void nn_network_deinit();

    // The inline setters and getters do not take mutex_, so the caller must keep them from
    // overlapping with another thread's changes to the same fields.
    void set_net_alias(std::string alias) { alias_ = std::move(alias); }
    void start_perf_monitor();
    void end_perf_monitor();
    void set_output_data_type(cvx_output_format_t format) { output_config_.format = format; }
    void set_output_data_order(cvx_output_order_t order) { output_config_.order = order; }

    cvx_hw_type_t get_hw_type() const { return platform_.hw_type; }
    int get_output_node_num() const { return network_.out_num; }
    int get_input_node_num() const { return network_.in_num; }
    // Follows instance_ and then out_info without a null check, so it may be called only once both
    // exist. The node counts, by contrast, can be read on a fresh object and give 0.
    info_t *get_output_node_info() const { return instance_->out_info->info; }
    info_t *get_input_node_info() const { return instance_->in_info->info; }
    // This and the next three getters hand out the stored pointer, not a copy, and it is null on a
    // fresh object.
    int32_t *get_output_bufs_size() const { return network_.out_size; }
    int32_t *get_input_bufs_size() const { return network_.in_size; }
    int32_t *get_out_zp() const { return network_.out_zp; }
    float *get_out_scale() const { return network_.out_scale; }

    int get_input_width() const { return input_width_; }
    int get_input_height() const { return input_height_; }
    // A reference to the member: later changes show through it, and it must not outlive the
    // object.
    const __nn_input &get_input_record() const { return input_; }
    const nn_output_config_t &get_output_config() const { return output_config_; }
    int get_memory_mode() const { return memory_mode_; }
    const std::string &get_net_alias() const { return alias_; }

private:
    void Trace(int minLevel, const char *what, const char *step);
    void TakeStamp();
    void DeinitLocked();
    int FailInit(int checkNumber);
    int FailRun(int checkNumber);

    base_netowrk_t network_;
    void *context_ = nullptr;
    __nn_input input_{};
    int created_ = 0;
    int perf_frames_ = 0;
    int perf_enable_ = 0;
    int perf_step_ = 0;
    // Both arrays have kMaxPerfStamps entries, so an index into either must stay within 0 to 19.
    int64_t stamps_[kMaxPerfStamps] = {};
    int64_t interval_sums_[kMaxPerfStamps] = {};
    char perf_label_[kPerfLabelSize] = {};
    int stamp_count_ = 0;
    nn_output_config_t output_config_{};
    __cvx_memory_data_t memory_{};
    cvx_platform_info_t platform_{};
    nn_instance_t *instance_ = nullptr;
    int input_height_ = 0;
    int input_width_ = 0;
    // Not recursive: a method that holds it must not call another that locks it, or the thread
    // blocks on itself.
    std::mutex mutex_;
    int memory_mode_ = 0;
    std::string alias_;
    int log_level_ = 0;
};
