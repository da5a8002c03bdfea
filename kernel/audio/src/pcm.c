// SPDX-License-Identifier: GPL-2.0
/*
 * PCM layer. Every real step goes through the runtime's cvx_audiohal_
 * operations; this layer converts bytes and frames, chooses the default
 * start threshold and restarts a stream after an xrun unless the stream
 * was opened with AUDIO_PCM_NO_RECOVER.
 */
#include "pcm.h"
#include "aud_os.h"
#include "kmx_media.h"

u32 pcm_format_to_bits(u32 format)
{
	switch (format) {
	case 1:
		return 8;
	case 5:
	case 6:
		return 24;
	case 3:
	case 4:
	case 7:
	case 8:
		return 32;
	default:
		return 16;
	}
}

u32 pcm_format_to_bytes(u32 format)
{
	return pcm_format_to_bits(format) / 8;
}

/* Streams are opened only with channels and a sample width, so neither
 * conversion divides by zero. */
u32 pcm_bytes_to_frames(struct audio_pcm *pcm, u32 bytes)
{
	const struct cvx_hw_params *p = &pcm->rt->params;

	return bytes / (p->sample_bytes * p->channels);
}

u32 pcm_frames_to_bytes(struct audio_pcm *pcm, u32 frames)
{
	const struct cvx_hw_params *p = &pcm->rt->params;

	return frames * p->channels * p->sample_bytes;
}

void pcm_config_dump(const struct audio_pcm_config *c)
{
	aud_info("\t channels: %d\n", c->channels);
	aud_info("\t rate: %d\n", c->rate);
	aud_info("\t period_size: %d\n", c->period_size);
	aud_info("\t period_count: %d\n", c->period_count);
	aud_info("\t format: %d\n", c->format);
	aud_info("\t start_threshold: %d\n", c->start_threshold);
	aud_info("\t stop_threshold: %d\n", c->stop_threshold);
	aud_info("\t silence_threshold: %d\n", c->silence_threshold);
	aud_info("\n");
}

/* No interface carries more channels than a TDM frame has slots. */
#define PCM_CHANNELS_MAX 32

/*
 * A configuration the ring cannot hold: no channels (a frame of no bytes),
 * more channels than any interface carries, no rate, or a ring whose size
 * in bytes or whose pointer boundary does not fit 32 bits.
 */
static int pcm_config_bad(const struct audio_pcm_config *c)
{
	u64 frames = (u64)c->period_size * c->period_count;
	u64 bytes = frames * c->channels * pcm_format_to_bytes(c->format);

	if (!c->channels || c->channels > PCM_CHANNELS_MAX || !c->rate)
		return 1;
	return bytes > 0xFFFFFFFFull ||
	       frames * CVX_BOUNDARY_PERIODS > 0xFFFFFFFFull;
}

struct audio_pcm *pcm_open(u32 card, u32 device, u32 flags,
			   const struct audio_pcm_config *config)
{
	int capture = !!(flags & AUDIO_PCM_CAPTURE);
	struct cvx_hw_params hw;
	struct cvx_runtime *rt;
	struct audio_pcm *pcm;
	u32 start;

	if (!config->period_size || !config->period_count) {
		aud_err_dir(capture,
			    "fail to open due ot period config=%d*%d\n",
			    config->period_size, config->period_count);
		return NULL;
	}
	if (pcm_config_bad(config)) {
		aud_err_dir(capture,
			    "bad stream config: %u ch, %u Hz, %u x %u\n",
			    config->channels, config->rate, config->period_size,
			    config->period_count);
		return NULL;
	}
	aud_dbg_dir(capture, "open card=%x device=%x flags=%x\n", card, device,
		    flags);
	pcm = aud_malloc(sizeof(*pcm));
	if (!pcm) {
		aud_err_dir(capture, "%s, %d, malloc failed\n", __func__,
			    __LINE__);
		return NULL;
	}
	osal_memset(pcm, 0, sizeof(*pcm));

	osal_memset(&hw, 0, sizeof(hw));
	hw.channels = config->channels;
	hw.rate = config->rate;
	hw.period_size = config->period_size;
	hw.period_count = config->period_count;
	hw.format = config->format;
	hw.sample_bits = pcm_format_to_bits(config->format);
	hw.sample_bytes = hw.sample_bits / 8;
	hw.frame_bits = hw.channels * hw.sample_bits;

	rt = cvx_runtime_register(&hw, device, flags);
	if (!rt) {
		aud_err_dir(capture, "%s, %d, register failed\n", __func__,
			    __LINE__);
		aud_free(pcm);
		return NULL;
	}
	/*
	 * The registration marks the runtime as this stream's; the mutex
	 * serialises the set-up and the tear-down and is never held across a
	 * return to the caller.
	 */
	osal_mutex_lock(&rt->mutex);
	if (cvx_runtime_config(rt, &hw) < 0)
		goto fail_unregister;
	start = config->start_threshold;
	if (!start)
		start = capture ? 1
				: config->period_size * config->period_count /
					  2;
	cvx_runtime_set_thresholds(rt, start, config->stop_threshold,
				   config->silence_threshold);
	rt->flags = flags;

	pcm->flags = flags;
	pcm->open_flags = flags;
	pcm->config = *config;
	pcm->rt = rt;
	pcm_config_dump(config);

	if (cvx_audiohal_open(rt) < 0) {
		aud_err_dir(capture, "cvx_audiohal_open failed !\n");
		goto fail_close;
	}
	if (cvx_audiohal_set_hwparam(rt, &hw) < 0 ||
	    cvx_audiohal_prepare(rt) < 0) {
		aud_err_dir(capture, "stream set-up failed\n");
		goto fail_close;
	}
	osal_mutex_unlock(&rt->mutex);
	aud_dbg_dir(capture, "open pcm=%lx done\n", (unsigned long)pcm);
	return pcm;

fail_close:
	cvx_audiohal_stop(rt);
	cvx_audiohal_close(rt);
fail_unregister:
	osal_mutex_unlock(&rt->mutex);
	cvx_runtime_unregister(rt);
	aud_free(pcm);
	return NULL;
}

int pcm_prepare(struct audio_pcm *pcm)
{
	cvx_audiohal_prepare(pcm->rt);
	return 0;
}

int pcm_start(struct audio_pcm *pcm)
{
	cvx_audiohal_start(pcm->rt);
	return 0;
}

int pcm_stop(struct audio_pcm *pcm)
{
	cvx_audiohal_stop(pcm->rt);
	return 0;
}

int pcm_get_state(struct audio_pcm *pcm)
{
	return (int)READ_ONCE(pcm->rt->state);
}

static int pcm_is_capture(const struct audio_pcm *pcm)
{
	return !!(pcm->open_flags & AUDIO_PCM_CAPTURE);
}

/* One transfer in frames with the xrun recovery of both directions. */
static long pcm_xfer_frames(struct audio_pcm *pcm, void __user *buf, u32 frames,
			    int silence)
{
	long ret;

	for (;;) {
		u32 flags = READ_ONCE(pcm->flags);

		if (pcm_is_capture(pcm))
			ret = cvx_audiohal_read(pcm->rt, buf, frames, flags);
		else if (silence)
			ret = cvx_audiohal_write_silence(pcm->rt, frames,
							 flags);
		else
			ret = cvx_audiohal_write(pcm->rt, buf, frames, flags);
		if (ret != -EPIPE)
			return ret;
		pcm->xruns++;
		if (pcm->open_flags & AUDIO_PCM_NO_RECOVER)
			return ret;
		cvx_audiohal_prepare(pcm->rt);
	}
}

long pcm_writei(struct audio_pcm *pcm, const void __user *buf, u32 frames)
{
	if (!pcm) {
		aud_err_dir(AUD_PLAYBACK, "%s pcm handle error\n",
			    "pcm_writei");
		return -EINVAL;
	}
	if (pcm_is_capture(pcm))
		return -EINVAL;
	return pcm_xfer_frames(pcm, (void __user *)buf, frames, 0);
}

long pcm_write(struct audio_pcm *pcm, const void __user *buf, u32 bytes)
{
	long ret;

	if (!pcm) {
		aud_err_dir(AUD_PLAYBACK, "%s pcm handle error\n", "pcm_write");
		return -EINVAL;
	}
	if (pcm_is_capture(pcm))
		return -EINVAL;
	ret = pcm_xfer_frames(pcm, (void __user *)buf,
			      pcm_bytes_to_frames(pcm, bytes), 0);
	return ret < 0 ? ret : (long)pcm_frames_to_bytes(pcm, (u32)ret);
}

long pcm_readi(struct audio_pcm *pcm, void __user *buf, u32 frames)
{
	if (!pcm) {
		aud_err_dir(AUD_CAPTURE, "%s pcm handle error\n", "pcm_readi");
		return -EINVAL;
	}
	if (!pcm_is_capture(pcm))
		return -EINVAL;
	return pcm_xfer_frames(pcm, buf, frames, 0);
}

long pcm_read(struct audio_pcm *pcm, void __user *buf, u32 bytes)
{
	long ret;

	if (!pcm) {
		aud_err_dir(AUD_CAPTURE, "%s pcm handle error\n", "pcm_read");
		return -EINVAL;
	}
	if (!pcm_is_capture(pcm))
		return -EINVAL;
	ret = pcm_xfer_frames(pcm, buf, pcm_bytes_to_frames(pcm, bytes), 0);
	return ret < 0 ? ret : (long)pcm_frames_to_bytes(pcm, (u32)ret);
}

int pcm_drain(struct audio_pcm *pcm)
{
	if (!pcm_is_capture(pcm))
		cvx_audiohal_drain(pcm->rt);
	return 0;
}

int pcm_close(struct audio_pcm *pcm)
{
	struct cvx_runtime *rt;

	if (!pcm) {
		aud_err("error: pcm is NULL\n");
		return -1;
	}
	rt = pcm->rt;
	aud_dbg("close pcm=%lx\n", (unsigned long)pcm);
	WRITE_ONCE(pcm->flags, pcm->flags & ~AUDIO_PCM_NONBLOCK);
	cvx_runtime_set_wait_time(rt, -1);
	if (!pcm_is_capture(pcm)) {
		/* A full ring of silence behind the last audio, so that the
		 * end of the stream leaves the FIFO playing nothing. It is
		 * written into the ring directly: a copy from a kernel buffer
		 * is no user copy. */
		pcm_xfer_frames(pcm, NULL, rt->buffer_size, 1);
		cvx_audiohal_drain(rt);
	}
	osal_mutex_lock(&rt->mutex);
	cvx_audiohal_stop(rt);
	cvx_audiohal_close(rt);
	osal_mutex_unlock(&rt->mutex);
	cvx_runtime_unregister(rt);
	aud_dbg("close pcm=%lx done\n", (unsigned long)pcm);
	aud_free(pcm);
	return 0;
}

int pcm_wait_time(struct audio_pcm *pcm, int ms)
{
	u32 flags = READ_ONCE(pcm->flags);

	cvx_runtime_set_wait_time(pcm->rt, ms);
	if (ms == 0)
		flags |= AUDIO_PCM_NONBLOCK;
	else if (ms >= -1)
		flags &= ~AUDIO_PCM_NONBLOCK;
	else
		aud_err("Unknown timeout:%d type\n", ms);
	WRITE_ONCE(pcm->flags, flags);
	return 0;
}

u32 pcm_get_delay(struct audio_pcm *pcm)
{
	return cvx_runtime_queued(pcm->rt);
}

u32 pcm_get_latency(struct audio_pcm *pcm)
{
	u32 frames = cvx_audiohal_getlatency(pcm->rt);

	pcm->latency = frames;
	return (u32)osal_div_u64((u64)frames * 1000, pcm->rt->rate);
}

int pcm_get_htimestamp(struct audio_pcm *pcm, u32 *avail, u32 *sec, u32 *usec)
{
	struct kmx_sys_export_funcs *sys;
	u64 us = 0, s;

	if (!pcm)
		return -1;
	*avail = pcm_get_delay(pcm);
	sys = zubi_module_get_func_byid(KMX_ID_SYS);
	if (sys && sys->get_time_us)
		us = sys->get_time_us();
	s = osal_div_u64(us, 1000000);
	*sec = (u32)s;
	*usec = (u32)(us - s * 1000000);
	return 0;
}

int pcm_config_set(struct audio_pcm *pcm, const struct audio_pcm_config *config)
{
	pcm->config.start_threshold = config->start_threshold;
	pcm->config.stop_threshold = config->stop_threshold;
	return 0;
}

struct cvx_runtime *pcm_get_runtime(struct audio_pcm *pcm)
{
	return pcm->rt;
}
