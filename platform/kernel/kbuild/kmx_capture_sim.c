// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_capture_sim: the capture module of the camera that drives the ISP.
 * It takes the ISP's exported table from the registry and, at each frame
 * end of a simulated sensor (a high-resolution timer at `fps`), has the
 * board's ISP model end the frame and calls the table's interrupt status
 * and frame-end entries in hard interrupt context, as the camera's frame
 * interrupt does. In slice runs a thread announces each half (slot 4)
 * before it runs; in multiplexed runs it announces each frame (slot 5) and
 * the multiplexed handler (slot 3) ends it. The notifications may sleep,
 * so they never run in the timer.
 *
 * "capture start" and "capture stop" on /proc/kmx_zubi_ctl start and stop
 * it; "capture frames" answers the frames ended since the start. `mode`
 * ("normal", "slice" or "mpx") is read at each start.
 */
#include <linux/atomic.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/wait.h>

#include "kmx_board.h"
#include "kmx_zubi.h"

#define CAP_ISP_MOD_ID 7
/* The ISP's device: an open file of it keeps kmx_isp loaded while the
 * capture calls its table. */
#define CAP_ISP_NODE "/dev/cvx_isp_dev"

static char cap_mode[8] = "normal";
module_param_string(mode, cap_mode, sizeof(cap_mode), 0644);
MODULE_PARM_DESC(mode, "\"normal\", \"slice\" or \"mpx\" runs, read at start");
static unsigned int isp = 0;
module_param(isp, uint, 0644);
MODULE_PARM_DESC(isp, "ISP index driven");
static unsigned int fps = 30;
module_param(fps, uint, 0644);
MODULE_PARM_DESC(fps, "frames a second, 1..120");

/* The exported table of module 7, in its slot order. */
struct cap_isp_funcs {
	u32 (*dev_status)(u32 isp);
	u32 (*irq_status)(u32 isp);
	int (*irq_handler)(u32 isp, u32 status);
	int (*mpx_handler)(u32 isp, u32 status);
	int (*slice_notify)(u32 isp, u32 half);
	int (*mpx_notify)(u32 isp);
	int (*mtn_status)(u32 isp, u32 *out);
};

enum cap_mode {
	CAP_NORMAL,
	CAP_SLICE,
	CAP_MPX,
};

/*
 * Where a frame stands. The thread makes the announcement that is due and
 * moves on; a timer tick that finds an announcement still due is a late
 * tick and changes nothing, so the order stays: half 0, half 1, frame end
 * (slice), or announcement, frame end (multiplexed).
 */
enum cap_phase {
	CAP_DUE_HALF0,
	CAP_LEFT,
	CAP_DUE_HALF1,
	CAP_RIGHT,
	CAP_DUE_FRAME,
	CAP_FRAME,
};

struct cap_state {
	struct mutex lock; /* start and stop */
	bool running;
	enum cap_mode mode;
	u32 isp;
	const struct cap_isp_funcs *funcs;
	struct file *pin;
	struct hrtimer timer;
	ktime_t period;
	struct task_struct *thread;
	wait_queue_head_t wait;
	atomic_t phase;
	atomic_t frames;
	atomic_t late;
};

static struct cap_state cap;

/* ---------------- interrupt context ---------------- */

static void cap_frame_end(struct cap_state *c)
{
	u32 status;

	kmx_board_isp_frame_done();
	status = c->funcs->irq_status(c->isp);
	if (c->mode == CAP_MPX)
		c->funcs->mpx_handler(c->isp, status);
	else
		c->funcs->irq_handler(c->isp, status);
	atomic_inc(&c->frames);
}

/* Moves the frame on from `from` to `to`; false when the thread is late. */
static bool cap_advance(struct cap_state *c, int from, int to)
{
	if (atomic_cmpxchg(&c->phase, from, to) != from) {
		atomic_inc(&c->late);
		return false;
	}
	wake_up(&c->wait);
	return true;
}

static enum hrtimer_restart cap_tick(struct hrtimer *t)
{
	struct cap_state *c = container_of(t, struct cap_state, timer);

	switch (c->mode) {
	case CAP_NORMAL:
		cap_frame_end(c);
		break;
	case CAP_SLICE:
		/* Two ticks a frame: the middle, where the right half begins,
		 * and the end. */
		if (atomic_read(&c->phase) == CAP_LEFT) {
			cap_advance(c, CAP_LEFT, CAP_DUE_HALF1);
		} else if (atomic_read(&c->phase) == CAP_RIGHT) {
			cap_frame_end(c);
			cap_advance(c, CAP_RIGHT, CAP_DUE_HALF0);
		} else {
			atomic_inc(&c->late);
		}
		break;
	case CAP_MPX:
		if (atomic_read(&c->phase) == CAP_FRAME) {
			cap_frame_end(c);
			cap_advance(c, CAP_FRAME, CAP_DUE_FRAME);
		} else {
			atomic_inc(&c->late);
		}
		break;
	}
	hrtimer_forward_now(t, c->period);
	return HRTIMER_RESTART;
}

/* ---------------- the announcing thread ---------------- */

static bool cap_due(struct cap_state *c)
{
	int p = atomic_read(&c->phase);

	return p == CAP_DUE_HALF0 || p == CAP_DUE_HALF1 || p == CAP_DUE_FRAME;
}

static int cap_thread(void *arg)
{
	struct cap_state *c = arg;

	while (!kthread_should_stop()) {
		wait_event_interruptible(c->wait,
					 cap_due(c) || kthread_should_stop());
		switch (atomic_read(&c->phase)) {
		case CAP_DUE_HALF0:
			c->funcs->slice_notify(c->isp, 0);
			atomic_set(&c->phase, CAP_LEFT);
			break;
		case CAP_DUE_HALF1:
			c->funcs->slice_notify(c->isp, 1);
			atomic_set(&c->phase, CAP_RIGHT);
			break;
		case CAP_DUE_FRAME:
			c->funcs->mpx_notify(c->isp);
			atomic_set(&c->phase, CAP_FRAME);
			break;
		}
	}
	return 0;
}

/* ---------------- start and stop ---------------- */

static const char *const cap_mode_names[] = {
	[CAP_NORMAL] = "normal",
	[CAP_SLICE] = "slice",
	[CAP_MPX] = "mpx",
};

static int cap_parse_mode(const char *s, enum cap_mode *mode)
{
	int i = sysfs_match_string(cap_mode_names, s);

	if (i < 0)
		return -EINVAL;
	*mode = i;
	return 0;
}

static int cap_start(struct cap_state *c)
{
	unsigned int rate = READ_ONCE(fps);
	enum cap_mode mode;
	int ret;

	if (c->running)
		return -EBUSY;
	kernel_param_lock(THIS_MODULE);
	ret = cap_parse_mode(cap_mode, &mode);
	kernel_param_unlock(THIS_MODULE);
	if (ret || rate < 1 || rate > 120)
		return -EINVAL;
	/* Pinned first: the table looked up then stays while the file does. */
	c->pin = filp_open(CAP_ISP_NODE, O_RDWR, 0);
	if (IS_ERR(c->pin)) {
		ret = PTR_ERR(c->pin);
		c->pin = NULL;
		return ret;
	}
	c->funcs = zubi_module_get_func_byid(CAP_ISP_MOD_ID);
	if (!c->funcs) {
		filp_close(c->pin, NULL);
		c->pin = NULL;
		return -ENOENT;
	}
	c->mode = mode;
	c->isp = READ_ONCE(isp);
	atomic_set(&c->frames, 0);
	atomic_set(&c->late, 0);
	atomic_set(&c->phase, mode == CAP_SLICE ? CAP_DUE_HALF0
			      : mode == CAP_MPX ? CAP_DUE_FRAME
						: CAP_FRAME);
	if (mode != CAP_NORMAL) {
		c->thread = kthread_run(cap_thread, c, "kmx-capture");
		if (IS_ERR(c->thread)) {
			ret = PTR_ERR(c->thread);
			c->thread = NULL;
			filp_close(c->pin, NULL);
			c->pin = NULL;
			return ret;
		}
	}
	c->period =
		ns_to_ktime(NSEC_PER_SEC / rate / (mode == CAP_SLICE ? 2 : 1));
	hrtimer_start(&c->timer, c->period, HRTIMER_MODE_REL_HARD);
	c->running = true;
	pr_info("kmx_capture_sim: ISP %u, %s, %u frames a second\n", c->isp,
		cap_mode_names[mode], rate);
	return 0;
}

static int cap_stop(struct cap_state *c)
{
	if (!c->running)
		return -EINVAL;
	hrtimer_cancel(&c->timer);
	if (c->thread)
		kthread_stop(c->thread);
	c->thread = NULL;
	filp_close(c->pin, NULL);
	c->pin = NULL;
	c->funcs = NULL;
	c->running = false;
	pr_info("kmx_capture_sim: stopped after %d frames, %d late ticks\n",
		atomic_read(&c->frames), atomic_read(&c->late));
	return 0;
}

static int cap_ctl(const char *args)
{
	int ret;

	mutex_lock(&cap.lock);
	if (sysfs_streq(args, "start"))
		ret = cap_start(&cap);
	else if (sysfs_streq(args, "stop"))
		ret = cap_stop(&cap);
	else if (sysfs_streq(args, "frames"))
		ret = atomic_read(&cap.frames);
	else
		ret = -EINVAL;
	mutex_unlock(&cap.lock);
	return ret;
}

static int __init cap_init(void)
{
	mutex_init(&cap.lock);
	init_waitqueue_head(&cap.wait);
	hrtimer_init(&cap.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	cap.timer.function = cap_tick;
	return zubi_ctl_add("capture", cap_ctl);
}

static void __exit cap_exit(void)
{
	zubi_ctl_remove("capture");
	mutex_lock(&cap.lock);
	if (cap.running)
		cap_stop(&cap);
	mutex_unlock(&cap.lock);
}

module_init(cap_init);
module_exit(cap_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("kmx_capture_sim: the capture module that drives the ISP");
