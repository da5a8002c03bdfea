/*
 * libqvo_iva_cv: library services and the NN SDK binding.
 *
 * Tunables are environment variables read at each call (never cached). The NN
 * SDK "libvontuk.so" is loaded by name at the first network initialisation and
 * stays loaded; its thirteen entry points sit in one table (nn_vontuk_api.h).
 * Memory mode of tensor buffers: 0 allocated by the NN SDK, non-zero plain heap.
 */
#ifndef QVO_IVA_NN_H
#define QVO_IVA_NN_H

#include <stdint.h>

#include "qvo_nn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tunable `name` as a decimal integer (strtol), printed when set; the default
 * when unset. */
int get_param_env(const char *name, int default_value);
float get_param_env_f(const char *name, float default_value);
/* CLOCK_MONOTONIC in nanoseconds. */
int64_t get_perf_count(void);
/* Priority hook: returns `priority`, changes nothing. */
int set_process_priority(int priority);
/* Prints `label` and the process's resident set size. */
void print_mem(const char *label);

/* One model instance from a model file, null on any failure. `platform` is
 * zeroed with hw_type -1 by the caller and kept for the life of the instance. */
nn_instance_t *init_vontuk_network(const char *model_path, cvx_platform_info_t *platform,
                                   int no_output_buffers, int memory_mode);
void deinit_vontuk_network(nn_instance_t *instance, int memory_mode);
void show_profile(void *context, int enable);
void free_tensor_data(void *context, tensor_data_t *data, int memory_mode);

#ifdef __cplusplus
}

/* One buffer per tensor of `info`; 0 or -1. Exported under its C++ name. */
int malloc_tensor_data(void *context, tensor_info *info, tensor_data_t *data, int memory_mode);
#endif

#endif
