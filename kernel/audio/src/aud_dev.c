// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_audio module shell: the platform driver "audio", the devices
 * "audio_input" (capture) and "audio_output" (playback), the framework
 * module records 16, 17 and 18 and the proc entries.
 *
 * The framework gives every open file one 32-bit private word, and the
 * ioctl records carry stream handles in 32-bit words: both hold ids, never
 * kernel addresses. A file's streams are reached only through its own
 * list, under its own lock. A stream in use by a command holds a reference
 * to its node, so that a close of the same handle on another thread never
 * frees it under that command: the last holder closes the stream.
 */
#ifdef __KERNEL__
#include <linux/dma-mapping.h>
#endif
#include "aud_dev.h"
#include "aud_acodec.h"
#include "aed.h"
#include "loopback.h"
#include "pdm.h"
#include "aud_clk.h"
#include "aud_ioctl.h"
#include "aud_os.h"
#include "aud_runtime.h"
#include "ddr_fifo.h"
#include "pcm.h"
#include "tdm.h"

// Serves audio ioctls for a capture and a playback device and binds them to the hardware. Probe
// fills one aud_dev_state, publishes it in aud_state and then calls kmp_audio_init, which
// registers devices, module records and proc entries. Both devices share the open, close and ioctl
// code; a capture flag tells them apart. An ioctl goes from the file's id to its data_info, then
// from the handle in the record to a stream_node, whose pcm does the work. files_lock guards the
// file list and both id counters, while each data_info's lock guards its stream list and the
// reference counts.
struct stream_node {
	struct list_head list;
	u32 handle;
	int refs; /* the list's and each running command's */
	struct audio_pcm *pcm;
};

// One open file. It is on the device's files list from kmx_audio_open until kmx_audio_close, and
// owns the list reference of each stream node on head.
struct data_info {
	u32 reserved;
	struct list_head head; /* stream nodes, newest first */
	osal_mutex_t lock;
	u32 id; /* the open file's private word */
	struct list_head link; /* in the device state's list of files */
};

/* The bound device; its globals hang off it. */
struct aud_dev_state {
	struct device *dev;
	struct zubi_device *in_dev;
	struct zubi_device *out_dev;
	// Passed to audio_mute_pa with each mute change, so it has to be set before the first playback
	// open.
	u32 acodec_LR_swap;
	void *g_audio_pa[2];
	int mute; /* the first playback open un-mutes the PA */
	osal_mutex_t files_lock;
	struct list_head files;
	// Last id given out, changed only under files_lock. Zero is skipped because data_info_find
	// takes it as "no file".
	u32 next_file_id;
	// Last stream handle given out, also under files_lock. The counter is shared by both devices,
	// so a handle number is not tied to one file or direction.
	u32 next_handle;
	int toddr_irq[2];
	int frddr_irq[2];
};

// NULL until probe publishes the state and again after remove. Code that can run outside that span
// has to test it first.
static struct aud_dev_state *aud_state;

// Gives NULL when no device is bound, when index is 2 or more, or when probe found no such GPIO.
void *aud_dev_pa_gpio(u32 index)
{
	// Read once into a local, so that the NULL test and the access use the same pointer even if
	// remove clears aud_state in between.
	struct aud_dev_state *s = READ_ONCE(aud_state);

	return s && index < 2 ? s->g_audio_pa[index] : NULL;
}

/* ---------------- framework module records ---------------- */

static int audio_module_register_init(void *arg)
{
	(void)arg;
	// The real setup is done by kmp_audio_init, so this callback only has to report success.
	return 0;
}

static void audio_module_register_exit(void)
{
}

static int audio_module_get_version_magic(void)
{
	return AUDIO_VERSION_MAGIC;
}

static struct zubi_module g_stAudioInModule = {
	.name = "audio_input",
	.mod_id = KMX_ID_AUDIO_IN,
	.init = audio_module_register_init,
	.exit = audio_module_register_exit,
	.get_ver = audio_module_get_version_magic,
};

static struct zubi_module g_stAudioOutModule = {
	.name = "audio_output",
	.mod_id = KMX_ID_AUDIO_OUT,
	.init = audio_module_register_init,
	.exit = audio_module_register_exit,
	.get_ver = audio_module_get_version_magic,
};

static struct zubi_module g_stAudioModule = {
	.name = "audio",
	.mod_id = KMX_ID_AUDIO,
	.init = audio_module_register_init,
	.exit = audio_module_register_exit,
	.get_ver = audio_module_get_version_magic,
};

/* ---------------- open files ---------------- */

static struct data_info *data_info_find(u32 id)
{
	// Looks up an open file by linear search under files_lock. The result carries no reference: it
	// stays valid only until kmx_audio_close frees that file.
	struct aud_dev_state *s = aud_state;
	struct data_info *info = NULL;
	struct list_head *p;

	if (!s || !id)
		return NULL;
	osal_mutex_lock(&s->files_lock);
	for (p = s->files.next; p != &s->files; p = p->next) {
		struct data_info *d = list_entry(p, struct data_info, link);

		if (d->id == id) {
			info = d;
			break;
		}
	}
	osal_mutex_unlock(&s->files_lock);
	return info;
}

// Creates the per-file record and hands its id back through the 32-bit private word. That word is
// written only on success, after the record is on the files list.
static int kmx_audio_open(void *private_data)
{
	struct aud_dev_state *s = aud_state;
	struct data_info *info;

	info = s ? aud_malloc(sizeof(*info)) : NULL;
	// With no bound device info is NULL too, so an open without a device ends in the same error
	// path as a failed allocation.
	if (!info || osal_mutex_init(&info->lock) < 0) {
		aud_err("%s malloc data_info failed!\n", __func__);
		aud_free(info);
		return -1;
	}
	info->reserved = 0;
	INIT_LIST_HEAD(&info->head);
	osal_mutex_lock(&s->files_lock);
	// After 0xFFFFFFFF the counter wraps to 0, which is reserved, so the loop runs once more and
	// hands out 1.
	do {
		info->id = ++s->next_file_id;
	} while (!info->id);
	list_add_tail(&info->link, &s->files);
	osal_mutex_unlock(&s->files_lock);
	*(u32 *)private_data = info->id;
	return 0;
}

static ssize_t kmx_audio_read(char __user *buf, size_t size, long *offset,
			      void *private_data)
{
	(void)buf;
	(void)size;
	(void)offset;
	(void)private_data;
	// Samples travel through the PCM read ioctl; a plain read moves nothing and reports 0 bytes.
	return 0;
}

static ssize_t kmx_audio_write(const char __user *buf, size_t size,
			       long *offset, void *private_data)
{
	(void)buf;
	(void)size;
	(void)offset;
	(void)private_data;
	return 0;
}

/* Takes a reference to the node of a handle this file holds. */
static struct stream_node *node_get(struct data_info *info, u32 handle)
{
	struct stream_node *node = NULL;
	struct list_head *p;

	if (!handle)
		return NULL;
	osal_mutex_lock(&info->lock);
	for (p = info->head.next; p != &info->head; p = p->next) {
		struct stream_node *n = list_entry(p, struct stream_node, list);

		if (n->handle == handle) {
			node = n;
			// Counted while the lock is still held. Otherwise a close on another thread could drop
			// the last reference between finding the node and taking it.
			node->refs++;
			break;
		}
	}
	osal_mutex_unlock(&info->lock);
	return node;
}

// Drops one reference and closes the stream with the last. For example, open leaves refs at 1 and
// a running read raises it to 2; a close from another thread brings it back to 1, and the end of
// the read reaches 0 and closes the stream.
static void node_put(struct data_info *info, struct stream_node *node)
{
	int last;

	osal_mutex_lock(&info->lock);
	// The outcome is kept in a local because, once the lock is released, another holder may free
	// the node.
	last = !--node->refs;
	osal_mutex_unlock(&info->lock);
	if (!last)
		return;
	// Runs without info->lock, so closing one stream does not hold up commands on the file's other
	// streams.
	if (node->pcm)
		pcm_close(node->pcm);
	aud_free(node);
}

/* Unlinks the node of a handle; the list's reference goes with it. */
static struct stream_node *node_unlink(struct data_info *info, u32 handle)
{
	// The reference count is left as it is, so the caller must follow with node_put. Once
	// unlinked, the handle can no longer be found, and a second close of it gets NULL.
	struct stream_node *node = NULL;
	struct list_head *p;

	if (!handle)
		return NULL;
	osal_mutex_lock(&info->lock);
	for (p = info->head.next; p != &info->head; p = p->next) {
		struct stream_node *n = list_entry(p, struct stream_node, list);

		if (n->handle == handle) {
			node = n;
			list_del_init(&n->list);
			break;
		}
	}
	osal_mutex_unlock(&info->lock);
	return node;
}

// Ends a file in a fixed order: off the files list so that new lookups miss it, then its streams,
// then the lock and the memory. Clearing the private word makes a repeated close find nothing and
// return 0.
static int kmx_audio_close(void *private_data)
{
	struct aud_dev_state *s = aud_state;
	struct data_info *info = data_info_find(*(u32 *)private_data);
	struct stream_node *node;

	if (!info)
		return 0;
	osal_mutex_lock(&s->files_lock);
	list_del_init(&info->link);
	osal_mutex_unlock(&s->files_lock);
	for (;;) {
		osal_mutex_lock(&info->lock);
		if (list_empty(&info->head)) {
			osal_mutex_unlock(&info->lock);
			break;
		}
		// Nodes are taken off one at a time, and the lock is released before node_put because
		// node_put takes the same lock.
		node = list_first_entry(&info->head, struct stream_node, list);
		list_del_init(&node->list);
		osal_mutex_unlock(&info->lock);
		node_put(info, node);
	}
	osal_mutex_destroy(&info->lock);
	aud_free(info);
	*(u32 *)private_data = 0;
	return 0;
}

/* ---------------- ioctl commands ---------------- */

static const char *show_cmd(unsigned int cmd)
{
	// Names for the trace lines only. Commands not listed, such as the volume ones, are traced as
	// unknown although the dispatcher handles them.
	switch (cmd) {
	case AUDIO_IOC_PCM_WRITE:
		return "pcm_write";
	case AUDIO_IOC_BASE:
		return "base";
	case AUDIO_IOC_PCM_OPEN:
		return "pcm_open";
	case AUDIO_IOC_PCM_CLOSE:
		return "pcm_close";
	case AUDIO_IOC_PCM_READ:
		return "pcm_read";
	default:
		return "UNKNOWN CMD";
	}
}

static long audio_cmd_base(struct audio_base_arg *a)
{
	u32 i;

	// Turns ASCII lower case into upper case in place, so "ab1" comes back as "AB1". The loop
	// stops at a NUL or after 20 bytes, so text without a terminator is not overrun.
	for (i = 0; i < AUDIO_BASE_TEXT && a->text[i]; i++)
		if (a->text[i] >= 'a' && a->text[i] <= 'z')
			a->text[i] = (char)(a->text[i] - 'a' + 'A');
	return 0;
}

// Opens a stream and returns its handle in the same word that brought silence_size in. The node
// joins the file's list only when it is complete.
static long audio_cmd_open(struct data_info *info, int capture,
			   struct audio_pcm_open_arg *a)
{
	struct aud_dev_state *s = aud_state;
	u32 fail = capture ? AUDIO_ERR_IN_OPEN : AUDIO_ERR_OUT_OPEN;
	struct audio_pcm_config cfg;
	struct stream_node *node;
	struct audio_pcm *pcm;
	u32 flags = a->flags;

	// The device decides the direction, whatever the caller put in this flag bit.
	if (capture)
		flags |= AUDIO_PCM_CAPTURE;
	else
		flags &= ~AUDIO_PCM_CAPTURE;
	// mute starts at 1 from probe and is cleared here, so later playback opens leave the amplifier
	// as AUDIO_IOC_MUTE_PA last set it.
	if (!capture && READ_ONCE(s->mute)) {
		WRITE_ONCE(s->mute, 0);
		audio_mute_pa(0, s->acodec_LR_swap);
	}
	cfg.channels = a->channels;
	cfg.rate = a->rate;
	cfg.period_size = a->period_size;
	cfg.period_count = a->period_count;
	cfg.format = a->format;
	cfg.start_threshold = a->start_threshold;
	cfg.stop_threshold = a->stop_threshold;
	cfg.silence_threshold = a->silence_threshold;
	cfg.silence_size = a->silence_size_or_handle;
	cfg.reserved = 0;
	// Cleared only after cfg has taken the silence size. A failed open then leaves handle 0, which
	// no lookup accepts, instead of the old size.
	a->silence_size_or_handle = 0;
	aud_dbg_dir(capture, "open card=%u\n", a->card);
	pcm = pcm_open(a->card, a->device, flags, &cfg);
	if (!pcm)
		return fail;
	node = aud_malloc(sizeof(*node));
	if (!node) {
		aud_err_dir(capture, "%s malloc data_info failed!\n",
			    "pcm_open");
		// No node owns the stream yet, so it has to be closed here.
		pcm_close(pcm);
		return AUDIO_ERR_OUT_OPEN;
	}
	INIT_LIST_HEAD(&node->list);
	// This first reference belongs to the list and is given up by audio_cmd_close or
	// kmx_audio_close.
	node->refs = 1;
	node->pcm = pcm;
	osal_mutex_lock(&s->files_lock);
	// Skips 0 on wraparound, since node_get and node_unlink treat 0 as no stream.
	do {
		node->handle = ++s->next_handle;
	} while (!node->handle);
	osal_mutex_unlock(&s->files_lock);
	osal_mutex_lock(&info->lock);
	// Adding before the current first entry puts the node at the front. On an empty list head.next
	// is the head itself, which works as well.
	list_add_tail(&node->list, info->head.next);
	osal_mutex_unlock(&info->lock);
	a->silence_size_or_handle = node->handle;
	return 0;
}

// Closes a stream by handle. If a read or write still holds the node, pcm_close is left to that
// command's node_put and this call returns at once.
static long audio_cmd_close(struct data_info *info,
			    struct audio_pcm_close_arg *a)
{
	struct stream_node *node = node_unlink(info, a->handle);

	if (!node)
		return AUDIO_ERR_HANDLE;
	node_put(info, node);
	return 0;
}

// Maps a transfer result to what the user library gets. Positive counts pass through, so 1024
// stays 1024, while -EPIPE becomes AUDIO_ERR_XRUN. A count of 0 is reported like -EINVAL, as a
// handle error, and other negative codes pass unchanged.
static long audio_rw_result(long ret, int read)
{
	if (ret > 0)
		return ret;
	switch (ret) {
	case -EAGAIN:
		return read ? AUDIO_ERR_READ_AGAIN : AUDIO_ERR_WRITE_AGAIN;
	case -EINVAL:
	case 0:
		return AUDIO_ERR_HANDLE;
	case -EPIPE:
		return AUDIO_ERR_XRUN;
	default:
		return ret;
	}
}

static long audio_cmd_rw(struct data_info *info, unsigned int cmd,
			 struct audio_pcm_rw_arg *a)
{
	int read = cmd == AUDIO_IOC_PCM_READ;
	// The record holds the user address in 32 bits; it is widened through unsigned long to pointer
	// size.
	void __user *buf = (void __user *)(unsigned long)a->data;
	struct stream_node *node;
	long ret;

	aud_dbg("cmd=%x/%s pcm=%lx data=%lx count=%u\n", cmd, show_cmd(cmd),
		(unsigned long)a->handle, (unsigned long)a->data, a->count);
	// The reference is held for the whole transfer, so the stream outlives a concurrent close of
	// its handle.
	node = node_get(info, a->handle);
	if (!node)
		return AUDIO_ERR_HANDLE;
	ret = read ? pcm_read(node->pcm, buf, a->count)
		   : pcm_write(node->pcm, buf, a->count);
	node_put(info, node);
	aud_dbg("cmd=%x/%s pcm=%lx data=%lx count=%d ret=%d\n", cmd,
		show_cmd(cmd), (unsigned long)a->handle, (unsigned long)a->data,
		(int)a->count, (int)ret);
	return audio_rw_result(ret, read);
}

// Sets or reads the codec volume; the capture flag picks the ADC or the DAC. Only dev 0 has a
// volume: for other devices a set is ignored and a get reports -1, both with return value 0.
static long audio_cmd_volume(int capture, unsigned int cmd,
			     struct audio_volume_arg *a)
{
	u32 v = 0;

	if (cmd == AUDIO_IOC_SET_VOLUME) {
		if (a->dev)
			return 0;
		if (capture) {
			acodec_adc_volume_ctl(0, (u32)a->volume,
					      (u32)a->volume);
		} else {
			aud_info("ao device:%d vol_set=%d\n", a->dev,
				 a->volume);
			acodec_dac_volume((u32)a->volume);
		}
		return 0;
	}
	if (a->dev) {
		a->volume = -1;
		return 0;
	}
	if (capture) {
		acodec_adc_get_volume(0, &v);
	} else {
		v = acodec_dac_get_volume();
		aud_info("ao device:%d vol_get=%d\n", a->dev, (int)v);
	}
	a->volume = (s32)v;
	return 0;
}

// Runs the stream commands that share a leading handle word. It holds a node reference throughout,
// so every path after the lookup has to reach node_put.
static long audio_cmd_stream(struct data_info *info, int capture,
			     unsigned int cmd, void *arg)
{
	// The wait, delay and timestamp records all begin with the handle, so it can be read before
	// the record type is known.
	u32 handle = *(u32 *)arg;
	struct stream_node *node = node_get(info, handle);
	struct audio_pcm *pcm;

	if (!node) {
		// For an unknown handle the playback timestamp command returns -1, where the other cases
		// return AUDIO_ERR_HANDLE.
		if (cmd == AUDIO_IOC_HTIMESTAMP && !capture)
			return -1;
		return AUDIO_ERR_HANDLE;
	}
	pcm = node->pcm;
	switch (cmd) {
	case AUDIO_IOC_WAIT_TIME:
		pcm_wait_time(pcm, ((struct audio_wait_arg *)arg)->ms);
		break;
	case AUDIO_IOC_DELAY: {
		struct audio_delay_arg *d = arg;
		int state = pcm_get_state(pcm);

		// Asking for the delay also gets an idle stream running: a prepared one is started, and
		// one in xrun is prepared first and then started. In other states only the delay is read.
		if (state == CVX_STATE_PREPARED) {
			pcm_start(pcm);
		} else if (state == CVX_STATE_XRUN) {
			pcm_prepare(pcm);
			pcm_start(pcm);
		}
		d->delay = pcm_get_delay(pcm);
		break;
	}
	case AUDIO_IOC_HTIMESTAMP: {
		struct audio_htimestamp_arg *t = arg;

		pcm_get_htimestamp(pcm, &t->avail, &t->sec, &t->usec);
		break;
	}
	default:
		break;
	}
	node_put(info, node);
	return 0;
}

// Common dispatcher of both devices. The handlers use arg directly as the kernel address of the
// command's record, and only the sample buffer named inside a read or write record is a user
// address. A command that does not fit the direction breaks out of the switch, is logged as
// unknown and returns 0.
static long kmx_audio_ioctl(int capture, unsigned int cmd, unsigned long arg,
			    void *private_data)
{
	struct data_info *info = data_info_find(*(u32 *)private_data);
	void *a = (void *)arg;
	u32 v;

	aud_dbg_dir(capture, "ioctl private_data=%p cmd=%x/%s arg=%lu\n",
		    private_data, cmd, show_cmd(cmd), arg);
	// A closed file has private word 0, so its lookup fails and it ends here.
	if (!info || !a)
		return AUDIO_ERR_HANDLE;
	switch (cmd) {
	case AUDIO_IOC_BASE:
		if (capture)
			break;
		return audio_cmd_base(a);
	case AUDIO_IOC_PCM_OPEN:
		return audio_cmd_open(info, capture, a);
	case AUDIO_IOC_PCM_CLOSE:
		return audio_cmd_close(info, a);
	case AUDIO_IOC_PCM_READ:
		if (!capture)
			break;
		return audio_cmd_rw(info, cmd, a);
	case AUDIO_IOC_PCM_WRITE:
		if (capture)
			break;
		return audio_cmd_rw(info, cmd, a);
	case AUDIO_IOC_SET_VOLUME:
	case AUDIO_IOC_GET_VOLUME:
		return audio_cmd_volume(capture, cmd, a);
	case AUDIO_IOC_SET_LB_MODE:
		if (!capture)
			break;
		// Only modes 1 and 2 are passed on; with another value the current mode stays, an error is
		// logged and the result is still 0.
		v = *(u32 *)a;
		if (v == 1 || v == 2)
			loopback_set_mode(v);
		else
			aud_err_dir(capture, "unknown lb_mode=%x\n", v);
		return 0;
	case AUDIO_IOC_GET_LB_MODE:
		if (!capture)
			break;
		*(u32 *)a = loopback_get_mode();
		return 0;
	case AUDIO_IOC_MUTE_PA:
		if (capture)
			break;
		// Leaves s->mute alone, so the first playback open still un-mutes the amplifier after a
		// mute set here.
		audio_mute_pa(*(u32 *)a != 0, aud_state->acodec_LR_swap);
		return 0;
	case AUDIO_IOC_WAIT_TIME:
	case AUDIO_IOC_HTIMESTAMP:
		return audio_cmd_stream(info, capture, cmd, a);
	case AUDIO_IOC_DELAY:
		if (!capture)
			break;
		return audio_cmd_stream(info, capture, cmd, a);
	case AUDIO_IOC_DRC:
		if (capture)
			break;
		// Only the first byte of the record is looked at; nonzero switches DRC on.
		audio_switch_drc(*(u8 *)a != 0);
		return 0;
	default:
		break;
	}
	aud_err_dir(capture, "unknown cmd=%x\n", cmd);
	return 0;
}

static long kmx_ai_ioctl(unsigned int cmd, unsigned long arg,
			 void *private_data)
{
	return kmx_audio_ioctl(1, cmd, arg, private_data);
}

static long kmx_ao_ioctl(unsigned int cmd, unsigned long arg,
			 void *private_data)
{
	return kmx_audio_ioctl(0, cmd, arg, private_data);
}

// Shares its handlers with audio_out_file_ops except for the ioctl entry, which fixes the
// direction.
static struct zubi_fops audio_in_file_ops = {
	.open = kmx_audio_open,
	.read = kmx_audio_read,
	.write = kmx_audio_write,
	.release = kmx_audio_close,
	.unlocked_ioctl = kmx_ai_ioctl,
};

static struct zubi_fops audio_out_file_ops = {
	.open = kmx_audio_open,
	.read = kmx_audio_read,
	.write = kmx_audio_write,
	.release = kmx_audio_close,
	.unlocked_ioctl = kmx_ao_ioctl,
};

/* ---------------- proc ---------------- */

static int audio_proc_show(void *seqfile)
{
	zubi_module_show_kmp_version(seqfile, "AUDIO");
	return 0;
}

/* ---------------- module start and stop ---------------- */

static struct zubi_device *audio_dev_create(const char *name,
					    struct zubi_fops *fops)
{
	// Only creates and fills the device. Registering is a separate step, so a caller whose
	// registration fails must still destroy it.
	struct zubi_device *d = zubi_device_create(name);

	if (!d)
		return NULL;
	d->minor = 0;
	d->fops = fops;
	return d;
}

// Brings up the core, then the input device, the output device, the module records and the proc
// entries. Needs aud_state published by probe. Every failure jumps to the label that undoes the
// last completed step and falls through the earlier ones.
int kmp_audio_init(int toddr_a, int toddr_b, int frddr_a, int frddr_b,
		   u32 lr_swap)
{
	struct aud_dev_state *s = aud_state;
	// Result when a registration fails; the paths where a device cannot be created set -1 instead.
	int ret = (int)AUDIO_ERR_START;

	if (WARN_ON(!s))
		return -1;
	s->acodec_LR_swap = lr_swap;
	// State kept by the parts is put back before the core starts, so that a new bind does not
	// build on an earlier one.
	tdm_reset_state();
	aud_clk_reset();
	acodec_reset_state();
	acodec_set_lr_swap(lr_swap);
	aed_reset_state();
	pdm_reset_state();
	loopback_reset_state();
	if (kmx_audio_core_init() < 0)
		return -1;

	s->in_dev = audio_dev_create("audio_input", &audio_in_file_ops);
	if (!s->in_dev) {
		aud_err("audio in dev creat failed!\n");
		ret = -1;
		goto fail_core;
	}
	if (zubi_device_register(s->in_dev) < 0) {
		aud_err("register audio in device failed!\n");
		goto fail_in_destroy;
	}
	if (zubi_module_register(&g_stAudioInModule) < 0) {
		aud_err("audio in could not register module!\n");
		goto fail_in_unregister;
	}
	s->out_dev = audio_dev_create("audio_output", &audio_out_file_ops);
	if (!s->out_dev) {
		aud_err("audio out dev creat failed!\n");
		ret = -1;
		goto fail_in_module;
	}
	if (zubi_device_register(s->out_dev) < 0) {
		aud_err("register audio out device failed!\n");
		goto fail_out_destroy;
	}
	if (zubi_module_register(&g_stAudioOutModule) < 0) {
		aud_err("audio out could not register module!\n");
		goto fail_out_unregister;
	}
	if (zubi_module_register(&g_stAudioModule) < 0) {
		aud_err("audio could not register module!\n");
		goto fail_out_module;
	}
	{
		struct zubi_proc_entry *e =
			zubi_create_proc_entry("audio_input");

		if (!e) {
			aud_err("AUDIO IN register audio proc failed!\n");
			goto fail_module;
		}
		e->read = audio_proc_show;
		e = zubi_create_proc_entry("audio_output");
		if (!e) {
			aud_err("AUDIO OUT register audio proc failed!\n");
			goto fail_proc_in;
		}
		e->read = audio_proc_show;
	}
	// The toddr interrupts serve capture and the frddr ones playback, each as index 0 and 1.
	cvx_ddr_set_irq(AUD_CAPTURE, 0, toddr_a);
	cvx_ddr_set_irq(AUD_CAPTURE, 1, toddr_b);
	cvx_ddr_set_irq(AUD_PLAYBACK, 0, frddr_a);
	cvx_ddr_set_irq(AUD_PLAYBACK, 1, frddr_b);
	audio_pre_init();
	return 0;

// The labels run in reverse order of setup. If registering the output device fails, for instance,
// control enters at fail_out_destroy: the output device is destroyed, then the input module and
// device go, and the core stops last.
fail_proc_in:
	zubi_remove_proc_entry("audio_input");
fail_module:
	zubi_module_unregister(KMX_ID_AUDIO);
fail_out_module:
	zubi_module_unregister(KMX_ID_AUDIO_OUT);
fail_out_unregister:
	zubi_device_unregister(s->out_dev);
fail_out_destroy:
	zubi_device_destroy(s->out_dev);
	s->out_dev = NULL;
fail_in_module:
	zubi_module_unregister(KMX_ID_AUDIO_IN);
fail_in_unregister:
	zubi_device_unregister(s->in_dev);
fail_in_destroy:
	zubi_device_destroy(s->in_dev);
	s->in_dev = NULL;
fail_core:
	kmx_audio_core_exit();
	return ret;
}

int kmp_audio_exit(void)
{
	struct aud_dev_state *s = aud_state;

	if (!s)
		return 0;
	// The devices go first, so the user-facing entry points are withdrawn before the core behind
	// them stops.
	zubi_device_unregister(s->in_dev);
	zubi_device_destroy(s->in_dev);
	zubi_device_unregister(s->out_dev);
	zubi_device_destroy(s->out_dev);
	s->in_dev = NULL;
	s->out_dev = NULL;
	zubi_module_unregister(KMX_ID_AUDIO_IN);
	zubi_module_unregister(KMX_ID_AUDIO_OUT);
	zubi_module_unregister(KMX_ID_AUDIO);
	zubi_remove_proc_entry("audio_input");
	zubi_remove_proc_entry("audio_output");
	kmx_audio_core_exit();
	aud_info("audio module exit successfully!\n");
	return 0;
}

/* ---------------- platform driver ---------------- */

static void aud_state_free(struct aud_dev_state *s)
{
	// Callers must make sure aud_state no longer points at s, or never did.
	osal_mutex_destroy(&s->files_lock);
	aud_free(s);
}

// Gathers everything the audio code needs from the platform, publishes the state and starts the
// module. Failures before publication only free s; a failure after it also clears aud_state and
// the driver data.
static int kmx_audio_platform_probe(struct platform_device *pdev)
{
	static const char *const irq_names[4] = { "toddr_a", "toddr_b",
						  "frddr_a", "frddr_b" };
	struct aud_dev_state *s;
	struct device_node *np;
	unsigned int swap = 0;
	int irqs[4], i;

	aud_info("kmx_audio_platform_probe enter\n");
	s = aud_malloc(sizeof(*s));
	if (!s)
		return -ENOMEM;
	osal_memset(s, 0, sizeof(*s));
	if (osal_mutex_init(&s->files_lock) < 0) {
		aud_free(s);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&s->files);
	s->mute = 1;
	s->dev = &pdev->dev;

	// A node at this path replaces the one the device was matched with; without it the matched
	// node stays in use.
	np = of_find_node_by_path("/kmx_audio");
	if (np)
		pdev->dev.of_node = np;
	// Limits DMA buffers to addresses that fit in 32 bits.
	dma_set_mask_and_coherent(&pdev->dev, DMA_BIT_MASK(32));
	if (osal_of_property_read_u32(pdev->dev.of_node, "acodec_LR_swap",
				      &swap)) {
		aud_warn("Fail to read acodec_LR_swap, use default value 0\n");
		swap = 0;
	}
	aud_info("acodec_LR_swap=%d\n", swap);
	s->acodec_LR_swap = swap;
	s->g_audio_pa[0] =
		osal_devm_gpiod_get_optional(&pdev->dev, "avout_mute", 2);
	s->g_audio_pa[1] =
		osal_devm_gpiod_get_optional(&pdev->dev, "hp_mute", 2);
	for (i = 0; i < 4; i++)
		irqs[i] = osal_platform_get_irq_byname(pdev, irq_names[i]);
	aud_info("%d, irqs toddr %d, frddr %d\n", 0, irqs[0], irqs[2]);
	if (irqs[1] > 0 && irqs[3] > 0)
		aud_info("%d, irqs toddr %d, frddr %d\n", 1, irqs[1], irqs[3]);
	// All four interrupts are required; 0 counts as missing just like a negative error.
	for (i = 0; i < 4; i++) {
		if (irqs[i] <= 0) {
			aud_err("%s, get ddr irq failed\n", __func__);
			aud_state_free(s);
			return -ENXIO;
		}
	}
	platform_set_drvdata(pdev, s);
	// Must come before kmp_audio_init, which reads aud_state and fails when it is NULL.
	WRITE_ONCE(aud_state, s);
	if (kmp_audio_init(irqs[0], irqs[1], irqs[2], irqs[3], swap) < 0) {
		aud_err("kmp audio init fail!\n");
		WRITE_ONCE(aud_state, NULL);
		platform_set_drvdata(pdev, NULL);
		aud_state_free(s);
		return -1;
	}
	return 0;
}

static int kmx_audio_platform_remove(struct platform_device *pdev)
{
	struct aud_dev_state *s = platform_get_drvdata(pdev);

	aud_info("%s enter\n", __func__);
	// Has to run while aud_state is still set, because it returns without doing anything on NULL.
	// Only afterwards is the pointer cleared and the memory freed.
	kmp_audio_exit();
	WRITE_ONCE(aud_state, NULL);
	platform_set_drvdata(pdev, NULL);
	if (s)
		aud_state_free(s);
	return 0;
}

// The space after the comma belongs to the string, so the device tree must carry it too. The empty
// entry ends the table.
static const struct of_device_id audio_dt_match[] = {
	{ .compatible = "corvane, kmx_audio" },
	{},
};
MODULE_DEVICE_TABLE(of, audio_dt_match);

static struct platform_driver audio_driver = {
	.probe = kmx_audio_platform_probe,
	.remove = kmx_audio_platform_remove,
	.driver = {
		.name = "audio",
		.of_match_table = audio_dt_match,
	},
};

static int __init kmx_audio_module_init(void)
{
	if (osal_platform_driver_register(&audio_driver)) {
		aud_err("failed to register audio driver!\n");
		return -1;
	}
	return 0;
}

static void __exit kmx_audio_module_exit(void)
{
	osal_platform_driver_unregister(&audio_driver);
}

module_init(kmx_audio_module_init);
module_exit(kmx_audio_module_exit);
MODULE_LICENSE("GPL");
MODULE_VERSION("1.0");
MODULE_DESCRIPTION("kmx_audio: audio interface driver");
// Asks modprobe to load these modules first.
MODULE_SOFTDEP("pre: kmx_zubi linux_osal kmx_log");
