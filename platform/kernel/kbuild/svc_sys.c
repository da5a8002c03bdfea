// SPDX-License-Identifier: GPL-2.0
/*
 * System service (id 2): time in microseconds, the sender and receiver
 * registry and the bind service, and the picture size. Binds are made by
 * writing "SRC DEV CHN DST DEV CHN" (module ids) to /proc/kmx_bind, as the
 * media library would bind a channel; "-" before the line removes it. The
 * same lines with the words "bind" and "unbind" in front do the same.
 */
#include <linux/ktime.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>

#include "svc.h"

// Routes data between media modules through fixed tables, and answers time and picture-size
// queries. A sending module calls svc_send_data with its own channel; the matching binds are
// looked up, each destination module is resolved to its registered receive function, and the
// functions are called once the lock is dropped. Binds come from the proc file and are stored
// apart from the receivers, so a bind may be made before its receiver registers. One spin lock
// guards the sender, receiver and bind tables.
#define SVC_MAX_PEERS 32
#define SVC_MAX_BINDS 64

// One directed link from a source channel to a destination channel. src and dst mean something
// only while used is set; a source may appear in several entries, which fans its data out.
struct svc_bind {
	bool used;
	struct kmx_bind_chn src;
	struct kmx_bind_chn dst;
};

static DEFINE_SPINLOCK(svc_sys_lock);
static struct kmx_bind_sender svc_senders[SVC_MAX_PEERS];
static struct kmx_bind_receiver svc_receivers[SVC_MAX_PEERS];
static struct svc_bind svc_binds[SVC_MAX_BINDS];

// Whole microseconds, rounded down: 1999 ns gives 1.
static u64 svc_time_us(void)
{
	return div_u64(ktime_get_ns(), 1000);
}

// Stores a copy of the caller's structure. A module id of 0 marks a free slot, so it cannot be
// registered; a second registration of the same id and a full table both give -1.
static int svc_register_sender(struct kmx_bind_sender *sender)
{
	unsigned long flags;
	int i, free = -1, ret = -1;

	if (!sender || !sender->mod_id)
		return -1;
	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_PEERS; i++) {
		// The whole table is searched even after a free slot turned up, since unregistering leaves
		// holes and the same id may sit behind one.
		if (svc_senders[i].mod_id == sender->mod_id)
			goto out;
		if (!svc_senders[i].mod_id && free < 0)
			free = i;
	}
	if (free >= 0) {
		svc_senders[free] = *sender;
		ret = 0;
	}
out:
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return ret;
}

static int svc_unregister_sender(u32 mod_id)
{
	unsigned long flags;
	int i, ret = -1;

	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_PEERS; i++) {
		// Without the test of mod_id, an id of 0 would match the free slots and report success.
		if (mod_id && svc_senders[i].mod_id == mod_id) {
			svc_senders[i].mod_id = 0;
			ret = 0;
		}
	}
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return ret;
}

// Follows the same rules as svc_register_sender. Keeping one entry per module id means a bind
// leads to one receive function for that module.
static int svc_register_receiver(struct kmx_bind_receiver *receiver)
{
	unsigned long flags;
	int i, free = -1, ret = -1;

	if (!receiver || !receiver->mod_id)
		return -1;
	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_PEERS; i++) {
		if (svc_receivers[i].mod_id == receiver->mod_id)
			goto out;
		if (!svc_receivers[i].mod_id && free < 0)
			free = i;
	}
	if (free >= 0) {
		svc_receivers[free] = *receiver;
		ret = 0;
	}
out:
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return ret;
}

static int svc_unregister_receiver(u32 mod_id)
{
	unsigned long flags;
	int i, ret = -1;

	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_PEERS; i++) {
		if (mod_id && svc_receivers[i].mod_id == mod_id) {
			svc_receivers[i].mod_id = 0;
			ret = 0;
		}
	}
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return ret;
}

static bool svc_chn_eq(const struct kmx_bind_chn *a, u32 mod, u32 dev, u32 chn)
{
	return a->mod_id == mod && a->dev == dev && a->chn == chn;
}

/* Receivers run in the sender's context, without the lock: a receiver may
 * take its own locks or wake its readers there. */
static int svc_send_data(u32 mod_id, u32 dev, u32 chn, u32 rsv, u32 kind,
			 void *data)
{
	unsigned long flags;
	// The calls are collected here under the lock and made after it is released, so a receiver may
	// itself call back into this service without deadlocking on svc_sys_lock.
	struct {
		kmx_bind_receive_fn fn;
		u32 dev, chn;
	} calls[SVC_MAX_BINDS];
	int i, j, n = 0;

	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_BINDS; i++) {
		if (!svc_binds[i].used ||
		    !svc_chn_eq(&svc_binds[i].src, mod_id, dev, chn))
			continue;
		// The receiver is resolved on every send. A bind whose destination has not registered, or
		// has no receive function, is passed over without an error.
		for (j = 0; j < SVC_MAX_PEERS; j++) {
			if (svc_receivers[j].mod_id !=
				    svc_binds[i].dst.mod_id ||
			    !svc_receivers[j].receive)
				continue;
			calls[n].fn = svc_receivers[j].receive;
			calls[n].dev = svc_binds[i].dst.dev;
			calls[n].chn = svc_binds[i].dst.chn;
			n++;
		}
	}
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	for (i = 0; i < n; i++)
		calls[i].fn((int)calls[i].dev, (int)calls[i].chn, 0, 0, data);
	// Success does not mean delivery: 0 is also returned when nothing is bound to the channel.
	return 0;
}

// Counts the binds of a source channel whether or not their destination modules have registered,
// so the number can exceed the calls svc_send_data makes.
static int svc_get_bind_num(const struct kmx_bind_chn *src, u32 *count)
{
	unsigned long flags;
	int i;

	if (!src || !count)
		return -1;
	*count = 0;
	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_BINDS; i++)
		if (svc_binds[i].used &&
		    svc_chn_eq(&svc_binds[i].src, src->mod_id, src->dev,
			       src->chn))
			(*count)++;
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return 0;
}

/* Buffer size of a picture: packed RGB 3 bytes, semi-planar YUV 4:2:0 one
 * and a half, single-plane grey 1, ARGB 4, any other format 2 a pixel. */
static int svc_get_pic_size(const struct kmx_pic_size_req *req,
			    struct kmx_pic_size_ans *ans)
{
	u64 align, stride, px;

	if (!req || !ans)
		return -1;
	memset(ans, 0, sizeof(*ans));
	align = req->align ? req->align : 1;
	// Rounds the width up by division, so the alignment need not be a power of two. Width 1366
	// with alignment 32 gives 1397 / 32 = 43, and 43 * 32 = 1376. An alignment of 0 was turned
	// into 1 above, which avoids dividing by zero.
	stride = div64_u64((u64)req->width + align - 1, align) * align;
	px = stride * req->height;
	switch (req->pix_fmt) {
	case 3:
	case 7:
		px *= 3;
		break;
	case 26:
	case 29:
		// Multiplying first keeps the half: 1920 x 1080 is 2073600 pixels and gives 3110400 bytes.
		px = px * 3 / 2;
		break;
	case 40:
		break;
	case 21:
		px *= 4;
		break;
	default:
		px *= 2;
		break;
	}
	// A size that does not fit 32 bits is reported as 0 while the call still returns 0, so callers
	// have to look at the size too.
	ans->size = px > U32_MAX ? 0 : (u32)px;
	return 0;
}

struct kmx_sys_export_funcs svc_sys_funcs = {
	.get_time_us = svc_time_us,
	.register_sender = svc_register_sender,
	.unregister_sender = svc_unregister_sender,
	.register_receiver = svc_register_receiver,
	.unregister_receiver = svc_unregister_receiver,
	.send_data = svc_send_data,
	.get_bind_num = svc_get_bind_num,
	.get_pic_size = svc_get_pic_size,
};

/* ---------------- /proc/kmx_bind ---------------- */

static int svc_bind_set(const struct kmx_bind_chn *src,
			const struct kmx_bind_chn *dst, bool add)
{
	unsigned long flags;
	// The result when neither loop settles the matter: no free slot for an add, no such bind for a
	// removal.
	int i, ret = add ? -ENOSPC : -ENOENT;

	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_BINDS; i++) {
		struct svc_bind *b = &svc_binds[i];

		if (b->used && !memcmp(&b->src, src, sizeof(*src)) &&
		    !memcmp(&b->dst, dst, sizeof(*dst))) {
			// For a removal this frees the slot. For an add the entry is in use already and stays
			// so, and the caller gets -EEXIST.
			b->used = add;
			ret = add ? -EEXIST : 0;
			goto out;
		}
	}
	// Starts only for an add; the first loop has already shown that the bind is not in the table.
	for (i = 0; add && i < SVC_MAX_BINDS; i++) {
		if (!svc_binds[i].used) {
			svc_binds[i] = (struct svc_bind){ true, *src, *dst };
			ret = 0;
			break;
		}
	}
out:
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return ret;
}

static ssize_t svc_bind_write(struct file *file, const char __user *ubuf,
			      size_t count, loff_t *ppos)
{
	struct kmx_bind_chn src, dst;
	char buf[96];
	bool add = true;
	char *p = buf;
	int ret;

	// Leaves room for the terminating zero, so a line may have at most 95 bytes. Each write is
	// taken as one complete command.
	if (count >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = 0;
	if (*p == '-') {
		add = false;
		p++;
	} else if (!strncmp(p, "bind ", 5)) {
		p += 5;
	} else if (!strncmp(p, "unbind ", 7)) {
		add = false;
		p += 7;
	}
	// All six numbers must be there; text after them, such as the newline from echo, is ignored.
	if (sscanf(p, "%u %u %u %u %u %u", &src.mod_id, &src.dev, &src.chn,
		   &dst.mod_id, &dst.dev, &dst.chn) != 6)
		return -EINVAL;
	ret = svc_bind_set(&src, &dst, add);
	return ret ? ret : (ssize_t)count;
}

// Prints under the lock, so a reader sees one consistent state of the table. It changes nothing,
// as seq_file may run it again with a larger buffer.
static int svc_bind_show(struct seq_file *seq, void *v)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&svc_sys_lock, flags);
	for (i = 0; i < SVC_MAX_BINDS; i++) {
		struct svc_bind *b = &svc_binds[i];

		if (b->used)
			seq_printf(seq, "%u %u %u -> %u %u %u\n", b->src.mod_id,
				   b->src.dev, b->src.chn, b->dst.mod_id,
				   b->dst.dev, b->dst.chn);
	}
	spin_unlock_irqrestore(&svc_sys_lock, flags);
	return 0;
}

static int svc_bind_open(struct inode *inode, struct file *file)
{
	return single_open(file, svc_bind_show, NULL);
}

static const struct proc_ops svc_bind_ops = {
	.proc_open = svc_bind_open,
	.proc_read = seq_read,
	.proc_write = svc_bind_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

int svc_bind_init(void)
{
	return proc_create("kmx_bind", 0600, NULL, &svc_bind_ops) ? 0 : -ENOMEM;
}

void svc_bind_exit(void)
{
	remove_proc_entry("kmx_bind", NULL);
}
