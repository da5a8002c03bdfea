/*
 * Constants, error codes, trace macros and the chip description shared by
 * every part of kmx_ge2d.
 */
#ifndef GE2D_COMMON_H
#define GE2D_COMMON_H

#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_media.h"
#include "kmx_zubi.h"
#include "linux_osal.h"

/* Ties together the sizes, limits, error codes and trace macros that the driver's parts must agree
   on. The sizes build on one another: the frame length sets the ring slot, and the slot times the
   task count sets the ring allocated by ge2d_init_job_buffer. */
#define GE2D_MOD_VERSION 20210827
#define GE2D_DEV_MINOR 120

#define GE2D_ERR_INVALID KMX_DEF_ERR(KMX_ID_GE2D, 0x41)
#define GE2D_ERR_NOBUF KMX_DEF_ERR(KMX_ID_GE2D, 0x49)
#define GE2D_ERR_RANGE KMX_DEF_ERR(KMX_ID_GE2D, 0x3F)
#define GE2D_ERR_STATE KMX_DEF_ERR(KMX_ID_GE2D, 0x4A)
#define GE2D_ERR_BUSY KMX_DEF_ERR(KMX_ID_GE2D, 0x0C)
#define GE2D_ERR_NOTSUPP KMX_DEF_ERR(KMX_ID_GE2D, 0x46)

#define GE2D_MAX_JOB_LIMIT 400
#define GE2D_MAX_TASK_LIMIT 800

/* Register frame of one task: 180 (value, register) pairs. */
#define GE2D_FRAME_PAIRS 180
#define GE2D_FRAME_BYTES (GE2D_FRAME_PAIRS * 8)
/* Counts 32-bit words, whereas GE2D_FRAME_BYTES, also 1440, counts bytes. This is room for four
   frames of 180 pairs. */
#define GE2D_TASK_BUF_WORDS 1440 /* 720 pairs */
#define GE2D_CMD_HEAD_SIZE 32
/* 1440 + 32 = 1472 bytes, what a job of one task takes. A larger job has one head for all its
   frames: three tasks take 4352 bytes, not 3 * 1472 = 4416. */
#define GE2D_RING_SLOT (GE2D_FRAME_BYTES + GE2D_CMD_HEAD_SIZE)
/* The frame count of register 130 is 8 bits wide. */
#define GE2D_MAX_TASKS_PER_JOB 255

/* fmt must be a string literal, because the prefix is joined to it at compile time. */
#define ge2d_emerg(fmt, ...)                                              \
	log_trace(KMX_LOG_EMERG, KMX_ID_GE2D,                             \
		  "[Func]:%s [Line]:%d [Emerg]:" fmt, __func__, __LINE__, \
		  ##__VA_ARGS__)
#define ge2d_err(fmt, ...)                                                    \
	log_trace(KMX_LOG_ERR, KMX_ID_GE2D, "[Func]:%s [Line]:%d [Err]:" fmt, \
		  __func__, __LINE__, ##__VA_ARGS__)
#define ge2d_warn(fmt, ...)                                              \
	log_trace(KMX_LOG_WARN, KMX_ID_GE2D,                             \
		  "[Func]:%s [Line]:%d [Warn]:" fmt, __func__, __LINE__, \
		  ##__VA_ARGS__)
#define ge2d_info(fmt, ...)                                              \
	log_trace(KMX_LOG_INFO, KMX_ID_GE2D,                             \
		  "[Func]:%s [Line]:%d [Info]:" fmt, __func__, __LINE__, \
		  ##__VA_ARGS__)
#define ge2d_dbg(fmt, ...)                                                \
	log_trace(KMX_LOG_DEBUG, KMX_ID_GE2D,                             \
		  "[Func]:%s [Line]:%d [Debug]:" fmt, __func__, __LINE__, \
		  ##__VA_ARGS__)

struct ge2d_pwr_step {
	u32 domain;
	u32 rsv0;
	u32 runtime_pwr;
	u32 rsv1[2];
	u32 delay_us;
};

struct ge2d_pwr_table {
	u32 count;
	const struct ge2d_pwr_step *steps;
};

/* The chip description (ge2d_tarsk_dev), copied from the match data. */
struct ge2d_dev_data {
	u32 clk_rate;
	u32 dp_variant;
	u32 canvas_mode;
	u32 src1_bit2;
	u32 cmd_reg234;
	u32 gen_reg234;
	u32 use_pwr_table;
	const struct ge2d_pwr_table *pwr_on;
	const struct ge2d_pwr_table *pwr_off;
	u32 chip_type;
	u32 adv_matrix;
	u32 src2_repeat;
	u32 rsv[3];
};

extern struct ge2d_dev_data ge2d_tarsk_dev;
extern int max_ge2d_job;
extern int max_ge2d_task;
/* Nonzero makes ge2d_start_cmd_queue write the frames to the registers itself instead of giving
   the engine the ring's address. */
extern int direct_write_reg;

/* Module statistics shown by the proc file. */
extern u32 begin_job_count, job_end_count, used_job_cnt, job_err_count;
extern u32 get_free_job_count, put_free_job_count, create_job_get,
	create_job_put;

#endif
