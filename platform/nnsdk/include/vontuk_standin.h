/*
 * NN SDK stand-in (libvontuk.so): settings, fault injection and inspection.
 *
 * Settings, read at every call (environment):
 *   VONTUK_HW_TYPE     hardware type cvx_read_chip_info reports (default 2);
 *                      "uninit" leaves hw_type as the caller preset it, as a
 *                      driver that was never initialised does
 *   VONTUK_FAIL_CREATE non-zero: cvx_module_create returns null
 *   VONTUK_FAIL_INPUT  non-zero: cvx_module_input_set returns this value
 *   VONTUK_FAIL_OUTPUT non-zero: cvx_module_output_get returns null
 * Outputs come from the model container (vontuk_model.h): format 1 gives the
 * raw uint8 payload (on hardware type 2 with order 2: the packed element
 * type channel after channel, the model's own quantised values), format 2 the
 * packed element type, interleaved (order 0) or channel after channel
 * (order 2). A sequence advances at each input set.
 */
#ifndef VONTUK_STANDIN_H
#define VONTUK_STANDIN_H

#include "qvo_nn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffers from cvx_util_mallocBuffer (64-byte aligned) not yet freed. */
int vontuk_standin_live_buffers(void);
/* Tensor descriptions handed out and not yet freed. */
int vontuk_standin_live_tensor_infos(void);
/* Models created and not yet destroyed. */
int vontuk_standin_live_modules(void);
/* Calls of one entry point ("cvx_module_create", ...) since the last reset. */
int vontuk_standin_calls(const char *entry);
/* Copy of the last input set: up to capacity bytes into dst; returns the
 * input's size, -1 when none was set. input_type may be null. */
int vontuk_standin_last_input(void *dst, int capacity, int *input_type);
/* Copy of one of the last eight inputs set (back 0: the last, 1: the one
 * before, ...); returns its size, -1 when there is none that far back. */
int vontuk_standin_input(int back, void *dst, int capacity);
/* The configuration of the last cvx_module_create call; 0, or -1 when none. */
int vontuk_standin_last_config(nn_module_config_t *config);
/* Clears call counts and the last input (live counts stay). */
void vontuk_standin_reset(void);

#ifdef __cplusplus
}
#endif

#endif
