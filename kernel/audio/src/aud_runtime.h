/*
 * Stream runtime: one record per open stream, its DMA ring with hardware
 * and application pointers (the Linux sound core's ring model), its state
 * machine, period interrupt and waits, and its binding to one interface and
 * one DDR FIFO.
 */
#ifndef AUD_RUNTIME_H
#define AUD_RUNTIME_H

#include "aud_common.h"

/* Open flags. */
#define AUDIO_PCM_CAPTURE 0x10000000u
#define AUDIO_PCM_NONBLOCK 0x10u
#define AUDIO_PCM_NO_RECOVER 0x4u

/* Device id of a capture stream: its open device number plus this. */
#define AUD_CAPTURE_ID_BASE 16
#define AUD_NO_IRQ_ID 21 /* capture device 5: no interface */
#define AUD_SUPPORT_DEVICES 15

enum cvx_state {
	CVX_STATE_OPEN = 0,
	CVX_STATE_PREPARED = 2,
	CVX_STATE_RUNNING = 3,
	CVX_STATE_XRUN = 4,
	CVX_STATE_DRAINING = 5,
	CVX_STATE_PAUSED = 6,
	CVX_STATE_STOPPED = 8,
};

#define CVX_DEFAULT_WAIT_MS 10000u
#define CVX_RING_ALIGN 128u
#define CVX_RING_SLACK 256u
#define CVX_BOUNDARY_PERIODS 4096u

/* Hardware parameters handed over by the PCM layer. */
struct cvx_hw_params {
	u32 channels;
	u32 rate;
	u32 period_size; /* frames */
	u32 period_count;
	u32 format;
	u32 frame_bits;
	u32 sample_bits;
	u32 sample_bytes;
};

struct cvx_runtime;

/* Interface operations, in slot order. */
struct cvx_dai_ops {
	int (*startup)(struct cvx_runtime *rt);
	int (*shutdown)(struct cvx_runtime *rt);
	int (*hw_params)(struct cvx_runtime *rt,
			 const struct cvx_hw_params *params);
	int (*hw_free)(struct cvx_runtime *rt);
	int (*prepare)(struct cvx_runtime *rt);
	int (*trigger)(struct cvx_runtime *rt, int cmd);
	int (*mute)(struct cvx_runtime *rt, int mute, int stream);
};

/* Platform (FIFO side) operations, in slot order; open is not called. */
struct cvx_platform_ops {
	int (*open)(struct cvx_runtime *rt);
	int (*close)(struct cvx_runtime *rt);
	int (*hw_params)(struct cvx_runtime *rt,
			 const struct cvx_hw_params *params);
	int (*hw_free)(struct cvx_runtime *rt);
	int (*prepare)(struct cvx_runtime *rt);
	int (*trigger)(struct cvx_runtime *rt, int cmd);
};

struct cvx_runtime {
	u32 rate;
	u32 channels;
	u32 frame_bits;

	u32 id;
	u32 flags;
	u32 toddr_index;
	u32 frddr_index;
	u32 direction; /* AUD_PLAYBACK or AUD_CAPTURE */
	u32 waiting;
	int wait_time; /* ms; see cvx_runtime_set_wait_time */
	u32 state;
	u32 dma_phys_base; /* ring start of the pointer calculation */

	struct list_head list;
	int ref_count;
	osal_semaphore_t *lock_sem;
	osal_semaphore_t *wait_sem;

	void *dma_block; /* as allocated */
	u8 *dma_area; /* rounded up to CVX_RING_ALIGN */
	u8 *dma_end;
	u32 dma_phys;
	u32 dma_bytes;

	int irq;

	struct cvx_hw_params params;
	osal_mutex_t mutex; /* held by the PCM layer from open to close */

	u32 start_threshold;
	u32 stop_threshold;
	u32 silence_threshold;

	u32 boundary;
	u32 period_size;
	u32 period_count;
	u32 buffer_size; /* frames */

	/* Serialised by ptr_lock with every avail calculation. */
	u32 hw_ptr;
	u32 appl_ptr;
	u32 hw_ptr_base;
	u32 hw_ptr_interrupt;
	u32 hw_ptr_tick;

	const struct cvx_dai_ops *dai_ops;
	const struct cvx_platform_ops *pf_ops;
	void *priv; /* the interface's record, freed with the runtime */

	osal_spinlock_t ptr_lock;
	u32 start_tick;
};

/* Interface kinds behind the device ids. */
enum aud_intf_kind {
	AUD_INTF_NONE,
	AUD_INTF_TDM_OUT,
	AUD_INTF_TDM_IN,
	AUD_INTF_LOOPBACK,
	AUD_INTF_PDM,
	AUD_INTF_KINDS,
};

struct aud_support_device {
	u32 id;
	u32 kind; /* enum aud_intf_kind */
	u32 index;
};

extern const struct aud_support_device support_device[AUD_SUPPORT_DEVICES];
const struct aud_support_device *cvx_find_support_device(u32 id);

int kmx_audio_core_init(void);
void kmx_audio_core_exit(void);

struct cvx_runtime *cvx_runtime_register(const struct cvx_hw_params *params,
					 u32 device, u32 flags);
int cvx_runtime_unregister(struct cvx_runtime *rt);
int cvx_runtime_config(struct cvx_runtime *rt,
		       const struct cvx_hw_params *params);
void cvx_runtime_set_thresholds(struct cvx_runtime *rt, u32 start, u32 stop,
				u32 silence);
void cvx_runtime_set_wait_time(struct cvx_runtime *rt, int ms);

int cvx_audiohal_open(struct cvx_runtime *rt);
int cvx_audiohal_close(struct cvx_runtime *rt);
int cvx_audiohal_set_hwparam(struct cvx_runtime *rt,
			     const struct cvx_hw_params *params);
int cvx_audiohal_prepare(struct cvx_runtime *rt);
int cvx_audiohal_start(struct cvx_runtime *rt);
int cvx_audiohal_stop(struct cvx_runtime *rt);
long cvx_audiohal_write(struct cvx_runtime *rt, const void __user *buf,
			u32 frames, u32 flags);
long cvx_audiohal_write_silence(struct cvx_runtime *rt, u32 frames, u32 flags);
long cvx_audiohal_read(struct cvx_runtime *rt, void __user *buf, u32 frames,
		       u32 flags);
int cvx_audiohal_drain(struct cvx_runtime *rt);
u32 cvx_audiohal_getlatency(struct cvx_runtime *rt);

/* Pointer arithmetic, in frames; the caller holds ptr_lock where the
 * interrupt thread may run. */
u32 snd_pcm_playback_avail(const struct cvx_runtime *rt);
u32 snd_pcm_playback_hw_avail(const struct cvx_runtime *rt);
u32 snd_pcm_capture_avail(const struct cvx_runtime *rt);
u32 snd_pcm_capture_hw_avail(const struct cvx_runtime *rt);
/* The same, taking ptr_lock. */
u32 cvx_runtime_avail(struct cvx_runtime *rt);
u32 cvx_runtime_queued(struct cvx_runtime *rt);

void snd_pcm_update_hw_ptr0(struct cvx_runtime *rt, int in_interrupt);
int hard_overrun_process(struct cvx_runtime *rt);
int wait_for_avail(struct cvx_runtime *rt, u32 *avail);
void cvx_wake_up(struct cvx_runtime *rt);
int cvx_snd_state_update(u32 state);

int audio_lock(struct cvx_runtime *rt);
int audio_unlock(struct cvx_runtime *rt);

int audio_pre_init(void);
int xaudio_hw_init(void);
int vaudio_hw_init_status(void);

#endif
