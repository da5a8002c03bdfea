/*
 * Time-of-flight software ISP engine: one process-wide object holding the
 * module's decoded calibration, its register scripts, exposure control and a
 * software depth pipeline. Register access goes through the caller's
 * callbacks only; the engine does no I/O and takes no locks (its callers are
 * the depth path's start-up and its one frame thread).
 *
 * Arrays are 320 x 240 with a row stride of 320 entries.
 */
#ifndef IPC_VIDEO_SWISP_H
#define IPC_VIDEO_SWISP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SW_ISP_WIDTH 320
#define SW_ISP_HEIGHT 240
#define SW_ISP_PIXELS (SW_ISP_WIDTH * SW_ISP_HEIGHT)
/* Bytes of an interleaved raw frame sw_isp_split_raw reads. */
#define SW_ISP_RAW_SKIP 7880
#define SW_ISP_RAW_ROW 984
#define SW_ISP_RAW_BYTES (SW_ISP_RAW_SKIP + SW_ISP_HEIGHT * SW_ISP_RAW_ROW * 2)
#define SW_ISP_PARAMS_SIZE 41
#define SW_ISP_INFO_SIZE 40
#define SW_ISP_SLOTS 8

/* 7-bit device address, register, value; 0 or an error. */
typedef int (*sw_isp_write_fn)(uint8_t addr, uint8_t reg, uint8_t value);
typedef int (*sw_isp_read_fn)(uint8_t addr, uint8_t reg, uint8_t *value);
typedef void (*sw_isp_delay_fn)(uint32_t value);

typedef struct {
    sw_isp_write_fn write;
    sw_isp_read_fn read;
    sw_isp_delay_fn delay;
} sw_isp_callbacks_t;

/* A register script: pairs of (register, value); register 0 is a delay. */
typedef struct {
    uint8_t addr; /* 7-bit */
    uint8_t count;
    const uint8_t *pairs; /* count x 2 bytes; NULL when empty */
} sw_isp_script_t;

typedef struct {
    int32_t x0, y0, x1, y1;
} sw_isp_window_t;

/* Installs the callbacks (NULL ones keep the defaults) and loads the flash
 * image of len bytes; -1 when its checks fail or its model is unknown. */
int sw_isp_load_calib(sw_isp_write_fn write, sw_isp_read_fn read, sw_isp_delay_fn delay, const uint8_t *image,
                      size_t len);

/* Script slots 0 to 7; 0 or the first failing write's result. */
int sw_isp_sensor_init(void);
int sw_isp_driver_init(void);
int sw_isp_sensor_start(void);
int sw_isp_driver_start(void);
int sw_isp_sensor_stop(void);
int sw_isp_driver_stop(void);
int sw_isp_slave_mode(void);
int sw_isp_extra_script(void);

/* Driver registers 8 and 9, less 43. */
uint8_t sw_isp_get_temp_a(void);
uint8_t sw_isp_get_temp_b(void);

int sw_isp_set_mode(int mode);
int sw_isp_set_toggle(int on);

void sw_isp_split_raw(const uint8_t *raw, uint16_t *a, uint16_t *b, uint16_t *c);
void sw_isp_process_3(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint16_t *amplitude,
                      uint16_t *intensity);
void sw_isp_process_6(const uint16_t *bg_a, const uint16_t *bg_b, const uint16_t *bg_c, const uint16_t *a,
                      const uint16_t *b, const uint16_t *c, uint16_t *amplitude, uint16_t *intensity);
void sw_isp_get_depth(const uint16_t *amplitude, uint16_t *depth, uint16_t *flags);

uint32_t sw_isp_calc_exposure(void);
int sw_isp_set_exposure(uint32_t t);
int sw_isp_set_max_exposure(uint32_t value);
uint32_t sw_isp_get_max_exposure(void);

int sw_isp_set_ae_window(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void sw_isp_get_ae_window(sw_isp_window_t *out);
int sw_isp_set_roi(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

void sw_isp_get_calib_params(uint8_t out[SW_ISP_PARAMS_SIZE]);
void sw_isp_get_info(uint8_t out[SW_ISP_INFO_SIZE]);
/* Plane 0; planes 1-7 follow 153600 bytes apart, then plane 8 (320 values),
 * record K (4 x int32) and record M (5 x int32). */
const int16_t *sw_isp_get_lut(void);
const sw_isp_script_t *sw_isp_get_script(int slot);

#ifdef __cplusplus
}
#endif

#endif
