// SPDX-License-Identifier: GPL-2.0
/*
 * Stream runtime and ring buffer. Pointers are in frames and run over a
 * boundary of 4096 rings, as in the Linux sound core, and are reduced modulo
 * the ring size only to address memory. The hardware pointer is derived from
 * the FIFO's current DMA address, both from the period interrupt's thread
 * and from the caller of read, write, drain and latency; ptr_lock makes each
 * update and each avail calculation one step, so neither side sees the
 * other's half-done update.
 */
#include "aud_runtime.h"
#include "aud_acodec.h"
#include "aud_intf.h"
#include "aud_irq.h"
#include "aud_os.h"
#include "aud_reg.h"
#include "ddr_fifo.h"

const struct aud_support_device support_device[AUD_SUPPORT_DEVICES] = {
	{ 0, AUD_INTF_TDM_OUT, 0 },
	{ 1, AUD_INTF_TDM_OUT, 1 },
	{ 2, AUD_INTF_TDM_OUT, 2 },
	{ 3, AUD_INTF_TDM_OUT, 3 },
	{ 16, AUD_INTF_TDM_IN, 0 },
	{ 17, AUD_INTF_TDM_IN, 1 },
	{ 23, AUD_INTF_TDM_IN, 2 },
	{ 24, AUD_INTF_TDM_IN, 3 },
	{ 25, AUD_INTF_TDM_IN, 4 },
	{ 26, AUD_INTF_TDM_IN, 5 },
	{ 19, AUD_INTF_LOOPBACK, 0 },
	{ 27, AUD_INTF_LOOPBACK, 1 },
	{ 20, AUD_INTF_PDM, 0 },
	{ 22, AUD_INTF_PDM, 1 },
	{ AUD_NO_IRQ_ID, AUD_INTF_NONE, 0 },
};

/* Open streams; changed only by register and unregister, under
 * runtime_lock. */
static struct list_head runtime_head = { &runtime_head, &runtime_head };
static osal_mutex_t runtime_lock;
static int core_ready;

static int xaudio_pre_inited_done;
static osal_task_t *xaudio_init_task;

const struct aud_support_device *cvx_find_support_device(u32 id)
{
	u32 i;

	for (i = 0; i < AUD_SUPPORT_DEVICES; i++)
		if (support_device[i].id == id)
			return &support_device[i];
	return NULL;
}

/* ---------------- pointer arithmetic ---------------- */

u32 snd_pcm_playback_avail(const struct cvx_runtime *rt)
{
	s64 avail = (s64)rt->hw_ptr + rt->buffer_size - rt->appl_ptr;

	if (avail < 0)
		avail += rt->boundary;
	else if (avail >= rt->boundary)
		avail -= rt->boundary;
	return (u32)avail;
}

u32 snd_pcm_playback_hw_avail(const struct cvx_runtime *rt)
{
	return rt->buffer_size - snd_pcm_playback_avail(rt);
}

u32 snd_pcm_capture_avail(const struct cvx_runtime *rt)
{
	s64 avail = (s64)rt->hw_ptr - rt->appl_ptr;

	if (avail < 0)
		avail += rt->boundary;
	return (u32)avail;
}

u32 snd_pcm_capture_hw_avail(const struct cvx_runtime *rt)
{
	return rt->buffer_size - snd_pcm_capture_avail(rt);
}

/* Frames the caller may move now: data to read or room to write. */
static u32 cvx_avail_locked(const struct cvx_runtime *rt)
{
	return rt->direction == AUD_CAPTURE ? snd_pcm_capture_avail(rt)
					    : snd_pcm_playback_avail(rt);
}

u32 cvx_runtime_avail(struct cvx_runtime *rt)
{
	unsigned long flags;
	u32 avail;

	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	avail = cvx_avail_locked(rt);
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	return avail;
}

/* Playback: frames still queued. Capture: frames ready to read. */
u32 cvx_runtime_queued(struct cvx_runtime *rt)
{
	unsigned long flags;
	u32 n;

	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	n = rt->direction == AUD_CAPTURE ? snd_pcm_capture_avail(rt)
					 : snd_pcm_playback_hw_avail(rt);
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	return n;
}

static u32 cvx_get_state(struct cvx_runtime *rt)
{
	return READ_ONCE(rt->state);
}

/* ---------------- runtime records ---------------- */

static void cvx_lock_destroy(struct cvx_runtime *rt)
{
	vsemaphore_delete(rt->lock_sem);
	vsemaphore_delete(rt->wait_sem);
	rt->lock_sem = NULL;
	rt->wait_sem = NULL;
}

static void cvx_runtime_free(struct cvx_runtime *rt)
{
	osal_mutex_destroy(&rt->mutex);
	osal_spin_lock_destroy(&rt->ptr_lock);
	cvx_lock_destroy(rt);
	aud_free(rt->priv);
	aud_free(rt);
}

static struct cvx_runtime *cvx_runtime_alloc(void)
{
	struct cvx_runtime *rt = aud_malloc(sizeof(*rt));

	if (!rt)
		goto nomem;
	osal_memset(rt, 0, sizeof(*rt));
	INIT_LIST_HEAD(&rt->list);
	rt->ref_count = 1;
	rt->irq = -1;
	rt->lock_sem = xsemaphore_create_counting(1, 1);
	rt->wait_sem = xsemaphore_create_counting(0x7FFFFFFF, 0);
	if (!rt->lock_sem || !rt->wait_sem || osal_mutex_init(&rt->mutex) < 0 ||
	    osal_spin_lock_init(&rt->ptr_lock) < 0) {
		cvx_runtime_free(rt);
		goto nomem;
	}
	return rt;
nomem:
	aud_err("%s, %d, malloc failed\n", "cvx_runtime_alloc", 84);
	return NULL;
}

static struct cvx_runtime *cvx_runtime_find(u32 id)
{
	struct list_head *p;
	struct cvx_runtime *rt;

	for (p = runtime_head.next; p != &runtime_head; p = p->next) {
		rt = list_entry(p, struct cvx_runtime, list);
		if (rt->id == id && rt->ref_count > 0)
			return rt;
	}
	return NULL;
}

struct cvx_runtime *cvx_runtime_register(const struct cvx_hw_params *params,
					 u32 device, u32 flags)
{
	int capture = !!(flags & AUDIO_PCM_CAPTURE);
	u32 id = device + (capture ? AUD_CAPTURE_ID_BASE : 0);
	struct cvx_runtime *rt;

	(void)params;
	if (WARN_ON(!core_ready))
		return NULL;
	/* A device number past the capture offset would alias another id. */
	if (device >= AUD_CAPTURE_ID_BASE) {
		aud_err_dir(capture, "no support device :%d\n", id);
		return NULL;
	}
	osal_mutex_lock(&runtime_lock);
	rt = cvx_runtime_find(id);
	if (rt) {
		aud_err_dir(capture, "%d ref_count=%d already register\n", id,
			    rt->ref_count);
		rt = NULL;
		goto out;
	}
	rt = cvx_runtime_alloc();
	if (!rt)
		goto out;
	rt->id = id;
	rt->flags = flags;
	rt->direction = capture ? AUD_CAPTURE : AUD_PLAYBACK;
	if (!cvx_find_support_device(id)) {
		aud_err_dir(capture, "no support device :%d\n", id);
		cvx_runtime_free(rt);
		rt = NULL;
		goto out;
	}
	aud_info_dir(capture, "register device :%d\n", id);
	/* At the head of the list, as list_add does. */
	list_add_tail(&rt->list, runtime_head.next);
out:
	osal_mutex_unlock(&runtime_lock);
	return rt;
}

int cvx_runtime_unregister(struct cvx_runtime *rt)
{
	if (!rt) {
		aud_err("no device needs to unregister\n");
		return 0;
	}
	osal_mutex_lock(&runtime_lock);
	if (rt->ref_count <= 0) {
		aud_err("%d already unregister\n", rt->id);
		osal_mutex_unlock(&runtime_lock);
		return -ENODEV;
	}
	rt->ref_count--;
	aud_info("unreg id=%d ref_count=%d\n", rt->id, rt->ref_count);
	if (!rt->ref_count) {
		list_del_init(&rt->list);
		cvx_runtime_free(rt);
	}
	osal_mutex_unlock(&runtime_lock);
	return 0;
}

/* Rings whose pointers stay well inside 32 bits: boundary + ring < 2^31. */
#define CVX_MAX_RING_FRAMES (1u << 18)

int cvx_runtime_config(struct cvx_runtime *rt,
		       const struct cvx_hw_params *params)
{
	u64 frames = (u64)params->period_size * params->period_count;

	if (!frames || frames > CVX_MAX_RING_FRAMES || !params->rate ||
	    !params->channels || !params->frame_bits ||
	    params->frame_bits % 8) {
		aud_err_dir(rt->direction,
			    "bad ring: %u x %u frames, %u bits, %u Hz\n",
			    params->period_size, params->period_count,
			    params->frame_bits, params->rate);
		return -EINVAL;
	}
	rt->params = *params;
	rt->period_size = params->period_size;
	rt->period_count = params->period_count;
	rt->buffer_size = (u32)frames;
	rt->boundary = rt->buffer_size * CVX_BOUNDARY_PERIODS;
	rt->rate = params->rate;
	rt->channels = params->channels;
	rt->frame_bits = params->frame_bits;
	rt->dma_bytes = rt->buffer_size * (params->frame_bits / 8);
	return 0;
}

void cvx_runtime_set_thresholds(struct cvx_runtime *rt, u32 start, u32 stop,
				u32 silence)
{
	if (!start)
		start = rt->direction == AUD_CAPTURE ? 1 : rt->buffer_size / 2;
	rt->start_threshold = start;
	rt->stop_threshold = stop;
	rt->silence_threshold = silence;
}

/* -1 blocking with the default time-out, 0 non-blocking (the caller's
 * flag), above 0 blocking with that time-out. */
void cvx_runtime_set_wait_time(struct cvx_runtime *rt, int ms)
{
	WRITE_ONCE(rt->wait_time, ms);
}

/* ---------------- ring memory ---------------- */

static int audio_buffer_alloc(struct cvx_runtime *rt)
{
	u32 phys = 0;
	void *block = aud_dma_malloc(rt->dma_bytes + CVX_RING_SLACK, &phys);
	unsigned long v;

	if (!block)
		return -ENOMEM;
	/* The memory service aligns blocks to at least 128 bytes, so the
	 * rounded virtual start and the physical start name one byte. */
	v = ((unsigned long)block + CVX_RING_ALIGN - 1) &
	    ~(unsigned long)(CVX_RING_ALIGN - 1);
	rt->dma_block = block;
	rt->dma_area = (u8 *)v;
	rt->dma_end = rt->dma_area + rt->dma_bytes;
	rt->dma_phys = phys;
	rt->dma_phys_base = phys;
	return 0;
}

static void audio_buffer_free(struct cvx_runtime *rt)
{
	if (!rt->dma_block)
		return;
	aud_dma_free(rt->dma_bytes + CVX_RING_SLACK, rt->dma_block,
		     rt->dma_phys);
	rt->dma_block = NULL;
	rt->dma_area = NULL;
	rt->dma_end = NULL;
}

/* ---------------- open and close ---------------- */

static int cvx_runtime_irq_num(struct cvx_runtime *rt)
{
	/* Capture device 5 has no FIFO of its own. */
	if (rt->id == AUD_NO_IRQ_ID)
		return fddrindex_to_irq(0);
	if (rt->direction == AUD_CAPTURE)
		return toddrindex_to_irq(rt->toddr_index);
	return fddrindex_to_irq(rt->frddr_index);
}

int cvx_audiohal_open(struct cvx_runtime *rt)
{
	const struct aud_support_device *d = cvx_find_support_device(rt->id);
	const struct aud_intf_entry *e;
	int irq, ret;

	if (!d || !rt->dma_bytes)
		return -EINVAL;
	if (audio_buffer_alloc(rt))
		return -ENOMEM;
	e = aud_intf_get(d->kind);
	if (e && e->open) {
		ret = e->open(rt, d->index);
		if (ret < 0)
			return ret;
	}
	irq = cvx_runtime_irq_num(rt);
	ret = -EINVAL;
	if (irq > 0) {
		ret = osal_request_irq(
			(unsigned int)irq, cvx_ddr_isr, cvx_tdm_ddr_isr,
			rt->direction == AUD_CAPTURE ? "toddr" : "fddr", rt);
		if (!ret)
			rt->irq = irq;
	}
	if (rt->dai_ops && rt->dai_ops->startup)
		ret = rt->dai_ops->startup(rt);
	if (rt->dai_ops && rt->dai_ops->mute)
		rt->dai_ops->mute(rt, 0, (int)rt->direction);
	return ret;
}

/* Undoes whatever part of cvx_audiohal_open succeeded. */
int cvx_audiohal_close(struct cvx_runtime *rt)
{
	const struct aud_support_device *d = cvx_find_support_device(rt->id);
	const struct cvx_platform_ops *pf = rt->pf_ops;
	const struct cvx_dai_ops *dai = rt->dai_ops;
	const struct aud_intf_entry *e = d ? aud_intf_get(d->kind) : NULL;
	int ret = 0;

	/*
	 * The interrupt goes first: free_irq waits for a handler still
	 * running (an xrun stopping the stream), which uses the FIFO that
	 * hw_free releases.
	 */
	if (rt->irq > 0) {
		osal_free_irq((unsigned int)rt->irq, rt);
		rt->irq = -1;
	}
	if (pf && pf->hw_free)
		ret = pf->hw_free(rt);
	if (dai && dai->hw_free)
		ret = dai->hw_free(rt);
	if (pf && pf->close)
		ret = pf->close(rt);
	if (dai && dai->shutdown)
		ret = dai->shutdown(rt);
	if (e && e->close)
		e->close(rt, d->index);
	rt->dai_ops = NULL;
	rt->pf_ops = NULL;
	audio_buffer_free(rt);
	return ret;
}

int cvx_audiohal_set_hwparam(struct cvx_runtime *rt,
			     const struct cvx_hw_params *params)
{
	int ret;

	if (rt->pf_ops && rt->pf_ops->hw_params) {
		ret = rt->pf_ops->hw_params(rt, params);
		if (ret < 0)
			return ret;
	}
	if (rt->dai_ops && rt->dai_ops->hw_params)
		return rt->dai_ops->hw_params(rt, params);
	return 0;
}

/* ---------------- state machine ---------------- */

/* Moves to state to unless the state is one of the two in keep; 1 when it
 * moved. Check and move are one step, so that the caller and the interrupt
 * thread never both run a transition's callbacks. */
static int cvx_move_state(struct cvx_runtime *rt, u32 keep0, u32 keep1, u32 to)
{
	unsigned long flags;
	int moved = 0;

	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	if (rt->state != keep0 && rt->state != keep1) {
		WRITE_ONCE(rt->state, to);
		moved = 1;
	}
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	return moved;
}

int cvx_audiohal_prepare(struct cvx_runtime *rt)
{
	unsigned long flags;
	int ret = 0;

	if (!cvx_move_state(rt, CVX_STATE_PREPARED, CVX_STATE_PREPARED,
			    CVX_STATE_PREPARED))
		return 0;
	/* The FIFO restarts at the ring's start: so do the pointers. */
	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	rt->hw_ptr = 0;
	rt->appl_ptr = 0;
	rt->hw_ptr_base = 0;
	rt->hw_ptr_interrupt = 0;
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	if (rt->pf_ops && rt->pf_ops->prepare)
		ret = rt->pf_ops->prepare(rt);
	if (!ret && rt->dai_ops && rt->dai_ops->prepare)
		ret = rt->dai_ops->prepare(rt);
	return ret;
}

int cvx_audiohal_start(struct cvx_runtime *rt)
{
	if (!cvx_move_state(rt, CVX_STATE_RUNNING, CVX_STATE_RUNNING,
			    CVX_STATE_RUNNING))
		return 0;
	if (rt->pf_ops && rt->pf_ops->trigger)
		rt->pf_ops->trigger(rt, 1);
	if (rt->dai_ops && rt->dai_ops->trigger)
		rt->dai_ops->trigger(rt, 1);
	return 0;
}

int cvx_audiohal_stop(struct cvx_runtime *rt)
{
	if (!cvx_move_state(rt, CVX_STATE_XRUN, CVX_STATE_STOPPED,
			    CVX_STATE_STOPPED))
		return 0;
	if (rt->pf_ops && rt->pf_ops->trigger)
		rt->pf_ops->trigger(rt, 0);
	if (rt->dai_ops && rt->dai_ops->trigger)
		rt->dai_ops->trigger(rt, 0);
	return 0;
}

int cvx_snd_state_update(u32 state)
{
	switch (state) {
	case CVX_STATE_XRUN:
		return -EPIPE;
	case CVX_STATE_PREPARED:
	case CVX_STATE_RUNNING:
	case CVX_STATE_DRAINING:
	case CVX_STATE_PAUSED:
		return 0;
	default:
		aud_err("unknown state=%x\n", state);
		return 0;
	}
}

/* ---------------- hardware pointer ---------------- */

int hard_overrun_process(struct cvx_runtime *rt)
{
	unsigned long flags;
	u32 avail, appl, hw;

	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	avail = cvx_avail_locked(rt);
	appl = rt->appl_ptr;
	hw = rt->hw_ptr;
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	if (avail <= rt->buffer_size)
		return 0;
	aud_err_dir(rt->direction, "xrun:appl_ptr===%0lx\n",
		    (unsigned long)appl);
	aud_err_dir(rt->direction, "xrun:hw_ptr===%0lx\n", (unsigned long)hw);
	cvx_audiohal_stop(rt);
	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	WRITE_ONCE(rt->state, CVX_STATE_XRUN);
	rt->appl_ptr = 0;
	rt->hw_ptr = 0;
	rt->hw_ptr_base = 0;
	rt->hw_ptr_interrupt = 0;
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	return -EPIPE;
}

void cvx_wake_up(struct cvx_runtime *rt)
{
	if (cvx_runtime_avail(rt))
		xsemaphore_give(rt->wait_sem);
}

void snd_pcm_update_hw_ptr0(struct cvx_runtime *rt, int in_interrupt)
{
	u32 index = rt->direction == AUD_CAPTURE ? rt->toddr_index
						 : rt->frddr_index;
	u32 tick = in_interrupt ? xtask_get_tick_count_from_isr() : 0;
	u32 addr = cvx_ddr_pos_get(index, (int)rt->direction);
	unsigned long flags;
	u32 pos, new_ptr;

	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	/* A FIFO not (yet) running over this ring says nothing about it. */
	if (addr < rt->dma_phys_base ||
	    addr - rt->dma_phys_base >= rt->dma_bytes || !rt->frame_bits) {
		osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
		return;
	}
	pos = (u32)(((u64)(addr - rt->dma_phys_base + 1) * 8) / rt->frame_bits);
	new_ptr = rt->hw_ptr_base + pos;
	if ((s32)rt->hw_ptr > (s32)new_ptr) {
		rt->hw_ptr_base += rt->buffer_size;
		if (rt->hw_ptr_base >= rt->boundary)
			rt->hw_ptr_base = 0;
		new_ptr = rt->hw_ptr_base + pos;
	}
	rt->hw_ptr = new_ptr;
	if (in_interrupt)
		rt->hw_ptr_tick = tick;
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);

	if (rt->id != AUD_NO_IRQ_ID)
		hard_overrun_process(rt);
	if (in_interrupt && READ_ONCE(rt->waiting))
		cvx_wake_up(rt);
}

/* ---------------- waits ---------------- */

int wait_for_avail(struct cvx_runtime *rt, u32 *avail)
{
	int wait_time = READ_ONCE(rt->wait_time);
	u64 tmo = wait_time > 0 ? (u32)wait_time : CVX_DEFAULT_WAIT_MS;
	u64 periods2;

	WRITE_ONCE(rt->waiting, 1);
	if (rt->direction == AUD_CAPTURE && rt->rate) {
		periods2 = osal_div_u64(2000ull * rt->period_size, rt->rate);
		if (tmo < periods2)
			tmo = periods2;
	}
	if (xsemaphore_take(rt->wait_sem, osal_msecs_to_jiffies((u32)tmo))) {
		*avail = cvx_runtime_avail(rt);
		if (*avail)
			WRITE_ONCE(rt->waiting, 0);
		return 1;
	}
	if (rt->direction == AUD_CAPTURE) {
		aud_err_dir(
			AUD_CAPTURE,
			"device %d: time out, %s write error (DMA or IRQ trouble?)\n",
			rt->id, "capture");
		return cvx_get_state(rt) == CVX_STATE_XRUN ? -EPIPE : -EIO;
	}
	return -EIO;
}

/* ---------------- read and write ---------------- */

/* Copies n frames between the caller's buffer (at frame done) and the ring
 * at the application pointer; -EFAULT when the copy came up short. */
static int cvx_ring_copy(struct cvx_runtime *rt, void __user *ubuf, u32 done,
			 u32 ring_off, u32 n, int silence)
{
	u32 bpf = rt->frame_bits / 8;
	u8 *ring = rt->dma_area + (size_t)ring_off * bpf;
	u8 __user *user;

	if (silence) {
		osal_memset(ring, 0, (unsigned long)n * bpf);
		return 0;
	}
	user = (u8 __user *)((unsigned long)ubuf + (size_t)done * bpf);
	if (rt->direction == AUD_CAPTURE)
		return aud_memcpy_to_user(user, ring, n * bpf) ? 0 : -EFAULT;
	return aud_memcpy_from_user(ring, user, n * bpf) ? 0 : -EFAULT;
}

/* After a copy: the state check and the pointer advance as one step, so an
 * overrun that reset the ring meanwhile is seen, not written over. */
static int cvx_appl_advance(struct cvx_runtime *rt, u32 n, u32 *queued)
{
	unsigned long flags;
	int err;

	osal_spin_lock_irqsave(&rt->ptr_lock, &flags);
	err = cvx_snd_state_update(rt->state);
	if (!err) {
		rt->appl_ptr += n;
		if (rt->appl_ptr >= rt->boundary)
			rt->appl_ptr -= rt->boundary;
		*queued = rt->direction == AUD_CAPTURE
				  ? snd_pcm_capture_avail(rt)
				  : snd_pcm_playback_hw_avail(rt);
	}
	osal_spin_unlock_irqrestore(&rt->ptr_lock, &flags);
	return err;
}

/* The transfer loop shared by read and write. */
static long cvx_transfer(struct cvx_runtime *rt, void __user *buf, u32 frames,
			 u32 flags, int silence)
{
	u32 xfer = 0, avail, n, off, queued;
	int err = 0;

	avail = cvx_runtime_avail(rt);
	while (xfer < frames) {
		if (!avail) {
			if (flags & AUDIO_PCM_NONBLOCK) {
				aud_dbg_dir(
					rt->direction,
					"no hardware space avail, try again!\n");
				err = -EAGAIN;
				break;
			}
			err = wait_for_avail(rt, &avail);
			if (err < 0) {
				aud_err_dir(rt->direction, "wait error %d\n",
					    err);
				break;
			}
			err = 0;
			continue;
		}
		off = READ_ONCE(rt->appl_ptr) % rt->buffer_size;
		n = frames - xfer;
		if (n > avail)
			n = avail;
		if (n > rt->buffer_size - off)
			n = rt->buffer_size - off;
		err = cvx_ring_copy(rt, buf, xfer, off, n, silence);
		if (err)
			break;
		err = cvx_appl_advance(rt, n, &queued);
		if (err) {
			aud_err_dir(rt->direction, "state update xrun\n");
			break;
		}
		avail -= n;
		xfer += n;
		if (rt->direction == AUD_PLAYBACK &&
		    cvx_get_state(rt) == CVX_STATE_PREPARED &&
		    queued >= rt->start_threshold) {
			aud_info_dir(AUD_PLAYBACK,
				     "enter into pcm_out_start...\n");
			cvx_audiohal_start(rt);
			rt->start_tick = xtask_get_tick_count();
		}
	}
	if (rt->direction == AUD_PLAYBACK)
		aud_dbg_dir(AUD_PLAYBACK, "size %d xfer %d err %d wait %d\n",
			    frames - xfer, xfer, err, READ_ONCE(rt->wait_time));
	return xfer ? (long)xfer : err;
}

long cvx_audiohal_write(struct cvx_runtime *rt, const void __user *buf,
			u32 frames, u32 flags)
{
	int err;

	if (!frames)
		return 0;
	if (WARN_ON(rt->direction != AUD_PLAYBACK || !rt->dma_area))
		return -EINVAL;
	if (cvx_get_state(rt) == CVX_STATE_RUNNING)
		snd_pcm_update_hw_ptr0(rt, 0);
	err = cvx_snd_state_update(cvx_get_state(rt));
	if (err)
		return err;
	return cvx_transfer(rt, (void __user *)buf, frames, flags, 0);
}

/* A write of silence from no buffer: what a closing stream queues. */
long cvx_audiohal_write_silence(struct cvx_runtime *rt, u32 frames, u32 flags)
{
	int err;

	if (!frames)
		return 0;
	if (WARN_ON(rt->direction != AUD_PLAYBACK || !rt->dma_area))
		return -EINVAL;
	if (cvx_get_state(rt) == CVX_STATE_RUNNING)
		snd_pcm_update_hw_ptr0(rt, 0);
	err = cvx_snd_state_update(cvx_get_state(rt));
	if (err)
		return err;
	return cvx_transfer(rt, NULL, frames, flags, 1);
}

long cvx_audiohal_read(struct cvx_runtime *rt, void __user *buf, u32 frames,
		       u32 flags)
{
	int err;

	if (!frames)
		return 0;
	if (WARN_ON(rt->direction != AUD_CAPTURE || !rt->dma_area))
		return -EINVAL;
	if (cvx_get_state(rt) == CVX_STATE_PREPARED) {
		cvx_audiohal_start(rt);
		rt->start_tick = xtask_get_tick_count();
	}
	err = cvx_snd_state_update(cvx_get_state(rt));
	if (err)
		return err;
	if (cvx_get_state(rt) == CVX_STATE_RUNNING)
		snd_pcm_update_hw_ptr0(rt, 0);
	return cvx_transfer(rt, buf, frames, flags, 0);
}

/*
 * Plays out what is queued. A prepared stream that never reached its start
 * threshold is started, and a stream whose hardware pointer stops moving
 * for the wait time-out ends the drain, so that drain never waits on a
 * FIFO that will not move.
 */
int cvx_audiohal_drain(struct cvx_runtime *rt)
{
	int wait_time = READ_ONCE(rt->wait_time);
	u32 limit = wait_time > 0 ? (u32)wait_time : CVX_DEFAULT_WAIT_MS;
	u32 remaining, last = 0, stalled = 0, ms;

	if (!rt->rate)
		return 0;
	for (;;) {
		snd_pcm_update_hw_ptr0(rt, 0);
		remaining = cvx_runtime_queued(rt);
		if (cvx_get_state(rt) == CVX_STATE_XRUN)
			return 0;
		if (remaining && cvx_get_state(rt) == CVX_STATE_PREPARED)
			cvx_audiohal_start(rt);
		if (cvx_get_state(rt) != CVX_STATE_RUNNING)
			return 0;
		if (remaining <= rt->rate / 1000) {
			osal_udelay((u32)osal_div_u64((u64)remaining * 1000000,
						      rt->rate));
			return 0;
		}
		ms = (u32)osal_div_u64((u64)remaining * 1000, rt->rate);
		stalled = remaining == last ? stalled + ms : 0;
		if (stalled > limit) {
			aud_err_dir(rt->direction,
				    "drain: %u frames did not move in %u ms\n",
				    remaining, stalled);
			return 0;
		}
		last = remaining;
		osal_msleep(ms);
	}
}

u32 cvx_audiohal_getlatency(struct cvx_runtime *rt)
{
	snd_pcm_update_hw_ptr0(rt, 0);
	return cvx_runtime_queued(rt);
}

/* ---------------- runtime lock ---------------- */

int audio_lock(struct cvx_runtime *rt)
{
	aud_info("lock on runtime %lx\n", (unsigned long)rt);
	while (!xsemaphore_take(rt->lock_sem, osal_msecs_to_jiffies(1000)))
		;
	return 0;
}

int audio_unlock(struct cvx_runtime *rt)
{
	aud_info("unlock on runtime=%lx\n", (unsigned long)rt);
	xsemaphore_give(rt->lock_sem);
	return 0;
}

/* ---------------- module-wide set-up ---------------- */

int kmx_audio_core_init(void)
{
	int ret = osal_mutex_init(&runtime_lock);

	if (ret < 0)
		return ret;
	ret = ddr_fifo_init();
	if (ret < 0) {
		osal_mutex_destroy(&runtime_lock);
		return ret;
	}
	core_ready = 1;
	return 0;
}

void kmx_audio_core_exit(void)
{
	if (xaudio_init_task) {
		vtask_delete(xaudio_init_task);
		xaudio_init_task = NULL;
	}
	if (!core_ready)
		return;
	WARN_ON(!list_empty(&runtime_head));
	core_ready = 0;
	ddr_fifo_exit();
	osal_mutex_destroy(&runtime_lock);
	aud_unmap_reg();
}

int audio_pre_init(void)
{
	int ret = aud_map_reg();

	aud_info("%s\n", __func__);
	if (ret < 0)
		return ret;
	aud_write(AUD_CLK_GATE_EN0, 0xFFFFFFFFu);
	aud_write(AUD_CLK_GATE_EN1, 0xFFFFFFFFu);
	osal_msleep(1);
	cvx_acodec_enable(0, 0, AUD_PLAYBACK);
	aud_info("%s done\n", __func__);
	return 0;
}

/* Stays until the module stops it: a kernel thread that returned before
 * kthread_stop would leave the stop call a task that is gone. */
static int vaudio_hw_init_task(void *param)
{
	(void)param;
	WRITE_ONCE(xaudio_pre_inited_done, 0);
	audio_pre_init();
	WRITE_ONCE(xaudio_pre_inited_done, 1);
	while (!osal_kthread_should_stop())
		osal_msleep(10);
	return 0;
}

int xaudio_hw_init(void)
{
	if (xaudio_init_task)
		return 0;
	return xtask_create(vaudio_hw_init_task, "vAudioHwInitTask", 1024, NULL,
			    5, &xaudio_init_task);
}

int vaudio_hw_init_status(void)
{
	return READ_ONCE(xaudio_pre_inited_done) ? 1 : 0;
}
