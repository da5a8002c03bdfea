// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_zubi stand-in: zubi devices as misc devices whose ioctl copies the
 * argument record in and out whole by the code's direction and size, proc
 * entries on seq_file, and the module registry by id.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "kmx_board.h"
#include "kmx_zubi.h"

#define ZUBI_MAX_MODULES 64
#define ZUBI_MAX_PROCS 32
#define ZUBI_ANY_MINOR_FIRST 160
#define ZUBI_ANY_MINOR_LAST 199

struct zubi_file {
	struct zubi_device *dev;
	u32 priv;
};

/* Each device has its own file operations: their owner is the module that
 * registered the device, so that an open file pins that module. */
struct zubi_misc {
	struct miscdevice misc;
	struct file_operations fops;
	struct zubi_device *dev;
};

static DEFINE_MUTEX(zubi_lock);
/* Held across a control-file call into a module and by unregistering, so
 * that a module's callbacks stay while the control file runs one. */
static DEFINE_MUTEX(zubi_call_lock);
/* The module table is looked up from interrupt handlers and under the
 * callers' spin locks (service tables are fetched at each use). */
static DEFINE_SPINLOCK(zubi_table_lock);
static struct zubi_module *zubi_modules[ZUBI_MAX_MODULES];
static struct zubi_proc_entry *zubi_procs[ZUBI_MAX_PROCS];

static struct zubi_device *zubi_of_file(struct file *file)
{
	struct zubi_misc *zm =
		container_of(file->private_data, struct zubi_misc, misc);

	return zm->dev;
}

static int zubi_open(struct inode *inode, struct file *file)
{
	struct zubi_device *dev = zubi_of_file(file);
	struct zubi_file *zf = kzalloc(sizeof(*zf), GFP_KERNEL);

	if (!zf)
		return -ENOMEM;
	zf->dev = dev;
	if (dev->fops->open && dev->fops->open(&zf->priv) != 0) {
		kfree(zf);
		return -ENODEV;
	}
	file->private_data = zf;
	return 0;
}

static int zubi_release(struct inode *inode, struct file *file)
{
	struct zubi_file *zf = file->private_data;
	int ret = 0;

	if (zf->dev->fops->release)
		ret = zf->dev->fops->release(&zf->priv);
	kfree(zf);
	return ret;
}

static long zubi_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct zubi_file *zf = file->private_data;
	unsigned int size = KMX_IOC_SIZE(cmd);
	unsigned int dir = KMX_IOC_DIR(cmd);
	void *karg = NULL;
	long ret;

	if (!zf->dev->fops->unlocked_ioctl)
		return -ENOTTY;
	if (size && dir != KMX_IOC_NONE) {
		karg = kzalloc(size, GFP_KERNEL);
		if (!karg)
			return -ENOMEM;
		if ((dir & KMX_IOC_WRITE) &&
		    copy_from_user(karg, (void __user *)arg, size)) {
			kfree(karg);
			return -EFAULT;
		}
	}
	ret = zf->dev->fops->unlocked_ioctl(cmd, (unsigned long)karg,
					    &zf->priv);
	if (karg && (dir & KMX_IOC_READ) &&
	    copy_to_user((void __user *)arg, karg, size))
		ret = -EFAULT;
	kfree(karg);
	return ret;
}

static ssize_t zubi_read(struct file *file, char __user *buf, size_t size,
			 loff_t *pos)
{
	struct zubi_file *zf = file->private_data;
	long off = (long)*pos;
	ssize_t ret;

	if (!zf->dev->fops->read)
		return -EINVAL;
	ret = zf->dev->fops->read(buf, size, &off, &zf->priv);
	*pos = off;
	return ret;
}

static ssize_t zubi_write(struct file *file, const char __user *buf,
			  size_t size, loff_t *pos)
{
	struct zubi_file *zf = file->private_data;
	long off = (long)*pos;
	ssize_t ret;

	if (!zf->dev->fops->write)
		return -EINVAL;
	ret = zf->dev->fops->write(buf, size, &off, &zf->priv);
	*pos = off;
	return ret;
}

static int zubi_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct zubi_file *zf = file->private_data;
	osal_vm_t vm = { .vm = vma };

	if (!zf->dev->fops->mmap)
		return -ENODEV;
	return zf->dev->fops->mmap(&vm, vma->vm_start, vma->vm_end,
				   vma->vm_pgoff, &zf->priv);
}

static const struct file_operations zubi_file_ops = {
	.owner = THIS_MODULE,
	.open = zubi_open,
	.release = zubi_release,
	.unlocked_ioctl = zubi_ioctl,
	.read = zubi_read,
	.write = zubi_write,
	.mmap = zubi_mmap,
};

struct zubi_device *zubi_device_create(const char *name)
{
	struct zubi_device *dev;

	if (!name)
		return NULL;
	dev = kzalloc(sizeof(*dev), GFP_KERNEL);
	if (dev)
		strscpy(dev->devfs_name, name, sizeof(dev->devfs_name));
	return dev;
}
EXPORT_SYMBOL(zubi_device_create);

void zubi_device_destroy(struct zubi_device *dev)
{
	kfree(dev);
}
EXPORT_SYMBOL(zubi_device_destroy);

int zubi_device_register_owner(struct zubi_device *dev, struct module *owner)
{
	struct zubi_misc *zm;
	int minor, ret;

	if (!dev || !dev->fops)
		return -EINVAL;
	zm = kzalloc(sizeof(*zm), GFP_KERNEL);
	if (!zm)
		return -ENOMEM;
	zm->dev = dev;
	zm->misc.name = dev->devfs_name;
	zm->fops = zubi_file_ops;
	zm->fops.owner = owner;
	zm->misc.fops = &zm->fops;
	if (dev->minor && dev->minor != 255) {
		zm->misc.minor = dev->minor;
		ret = misc_register(&zm->misc);
	} else {
		/*
		 * 0 and 255 ask for any free number. The misc layer's own
		 * dynamic numbers do not avoid the fixed ones that drivers ask
		 * for (ge2d's 120), so any-number devices take the first free
		 * one of a range of their own instead.
		 */
		ret = -EBUSY;
		for (minor = ZUBI_ANY_MINOR_FIRST;
		     ret == -EBUSY && minor <= ZUBI_ANY_MINOR_LAST; minor++) {
			zm->misc.minor = minor;
			ret = misc_register(&zm->misc);
		}
	}
	if (ret) {
		kfree(zm);
		return ret;
	}
	dev->framework = zm;
	return 0;
}
EXPORT_SYMBOL(zubi_device_register_owner);

void zubi_device_unregister(struct zubi_device *dev)
{
	struct zubi_misc *zm;

	if (!dev || !dev->framework)
		return;
	zm = dev->framework;
	misc_deregister(&zm->misc);
	kfree(zm);
	dev->framework = NULL;
}
EXPORT_SYMBOL(zubi_device_unregister);

int zubi_module_register(struct zubi_module *module)
{
	unsigned long flags;
	int i, ret = -ENOSPC;

	if (!module)
		return -EINVAL;
	spin_lock_irqsave(&zubi_table_lock, flags);
	for (i = 0; i < ZUBI_MAX_MODULES; i++) {
		if (zubi_modules[i] &&
		    zubi_modules[i]->mod_id == module->mod_id) {
			ret = -EEXIST;
			break;
		}
	}
	for (i = 0; ret == -ENOSPC && i < ZUBI_MAX_MODULES; i++) {
		if (!zubi_modules[i]) {
			zubi_modules[i] = module;
			ret = 0;
		}
	}
	spin_unlock_irqrestore(&zubi_table_lock, flags);
	return ret;
}
EXPORT_SYMBOL(zubi_module_register);

void zubi_module_unregister(int mod_id)
{
	unsigned long flags;
	int i;

	mutex_lock(&zubi_call_lock);
	spin_lock_irqsave(&zubi_table_lock, flags);
	for (i = 0; i < ZUBI_MAX_MODULES; i++)
		if (zubi_modules[i] && zubi_modules[i]->mod_id == (u32)mod_id)
			zubi_modules[i] = NULL;
	spin_unlock_irqrestore(&zubi_table_lock, flags);
	mutex_unlock(&zubi_call_lock);
}
EXPORT_SYMBOL(zubi_module_unregister);

void *zubi_module_get_func_byid(int mod_id)
{
	unsigned long flags;
	void *funcs = NULL;
	int i;

	spin_lock_irqsave(&zubi_table_lock, flags);
	for (i = 0; i < ZUBI_MAX_MODULES; i++)
		if (zubi_modules[i] && zubi_modules[i]->mod_id == (u32)mod_id)
			funcs = zubi_modules[i]->export_funcs;
	spin_unlock_irqrestore(&zubi_table_lock, flags);
	return funcs;
}
EXPORT_SYMBOL(zubi_module_get_func_byid);

static int zubi_proc_show(struct seq_file *seq, void *v)
{
	struct zubi_proc_entry *entry = seq->private;

	return entry->read ? entry->read(seq) : 0;
}

static int zubi_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, zubi_proc_show, pde_data(inode));
}

static ssize_t zubi_proc_write(struct file *file, const char __user *buf,
			       size_t count, loff_t *ppos)
{
	struct seq_file *seq = file->private_data;
	struct zubi_proc_entry *entry = seq->private;
	long long pos = *ppos;
	ssize_t ret;

	if (!entry->write)
		return -EINVAL;
	ret = entry->write(file, buf, count, &pos);
	*ppos = pos;
	return ret;
}

static const struct proc_ops zubi_proc_ops = {
	.proc_open = zubi_proc_open,
	.proc_read = seq_read,
	.proc_write = zubi_proc_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

struct zubi_proc_entry *zubi_create_proc_entry(const char *name)
{
	struct zubi_proc_entry *entry;
	int i;

	if (!name)
		return NULL;
	entry = kzalloc(sizeof(*entry), GFP_KERNEL);
	if (!entry)
		return NULL;
	strscpy(entry->name, name, sizeof(entry->name));
	mutex_lock(&zubi_lock);
	for (i = 0; i < ZUBI_MAX_PROCS && zubi_procs[i]; i++)
		;
	if (i == ZUBI_MAX_PROCS ||
	    !proc_create_data(entry->name, 0644, NULL, &zubi_proc_ops, entry)) {
		mutex_unlock(&zubi_lock);
		kfree(entry);
		return NULL;
	}
	zubi_procs[i] = entry;
	mutex_unlock(&zubi_lock);
	return entry;
}
EXPORT_SYMBOL(zubi_create_proc_entry);

void zubi_remove_proc_entry(const char *name)
{
	int i;

	if (!name)
		return;
	mutex_lock(&zubi_lock);
	for (i = 0; i < ZUBI_MAX_PROCS; i++) {
		if (zubi_procs[i] && !strcmp(zubi_procs[i]->name, name)) {
			remove_proc_entry(name, NULL);
			kfree(zubi_procs[i]);
			zubi_procs[i] = NULL;
		}
	}
	mutex_unlock(&zubi_lock);
}
EXPORT_SYMBOL(zubi_remove_proc_entry);

void zubi_module_show_kmp_version(void *seqfile, const char *tag)
{
	seq_printf(seqfile,
		   "\n%s KMP Version: [kmx_zubi V1.0.0 Build 20210827]\n",
		   tag ? tag : "");
}
EXPORT_SYMBOL(zubi_module_show_kmp_version);

/* ---------------- control file ---------------- */

/*
 * /proc/kmx_zubi_ctl makes the calls that the framework makes on a
 * registered module from outside: "init ID", "exit ID", "notify ID EVENT"
 * and "state ID". Reading returns "<op> <id> = <result>" of the last call
 * (for "state" the state word the module wrote). Other stand-ins add words
 * of their own (zubi_ctl_add).
 */
#define ZUBI_CTL_NAME "kmx_zubi_ctl"

static char zubi_ctl_last[64] = "none\n";

static struct zubi_module *zubi_find(u32 mod_id)
{
	struct zubi_module *module = NULL;
	unsigned long flags;
	int i;

	spin_lock_irqsave(&zubi_table_lock, flags);
	for (i = 0; i < ZUBI_MAX_MODULES; i++)
		if (zubi_modules[i] && zubi_modules[i]->mod_id == mod_id)
			module = zubi_modules[i];
	spin_unlock_irqrestore(&zubi_table_lock, flags);
	return module;
}

static int zubi_ctl_call(const char *op, struct zubi_module *module, int arg,
			 long *result)
{
	int state = 0;

	if (!strcmp(op, "init") && module->init) {
		*result = module->init(NULL);
	} else if (!strcmp(op, "exit") && module->exit) {
		module->exit();
		*result = 0;
	} else if (!strcmp(op, "notify") && module->notify) {
		*result = module->notify(arg);
	} else if (!strcmp(op, "state") && module->query_state) {
		module->query_state(&state);
		*result = state;
	} else {
		return -EOPNOTSUPP;
	}
	return 0;
}

/* ---- commands of other stand-ins ---- */

/* Other stand-in modules add words of their own ("capture start"): the rest
 * of the line goes to their handler, which runs in the writer's context. */
#define ZUBI_CTL_WORDS 8

struct zubi_ctl_word {
	char word[16];
	int (*run)(const char *args);
};

static struct zubi_ctl_word zubi_ctl_words[ZUBI_CTL_WORDS];

int zubi_ctl_add(const char *word, int (*run)(const char *args))
{
	int i, free = -1, ret = 0;

	if (!word || !run || strlen(word) >= sizeof(zubi_ctl_words[0].word))
		return -EINVAL;
	mutex_lock(&zubi_call_lock);
	for (i = 0; i < ZUBI_CTL_WORDS; i++) {
		if (zubi_ctl_words[i].run &&
		    !strcmp(zubi_ctl_words[i].word, word))
			ret = -EEXIST;
		else if (!zubi_ctl_words[i].run && free < 0)
			free = i;
	}
	if (!ret && free < 0)
		ret = -ENOSPC;
	if (!ret) {
		strscpy(zubi_ctl_words[free].word, word,
			sizeof(zubi_ctl_words[free].word));
		zubi_ctl_words[free].run = run;
	}
	mutex_unlock(&zubi_call_lock);
	return ret;
}
EXPORT_SYMBOL(zubi_ctl_add);

/* Waits for a call of the word's handler to end: the handler's module can
 * go after this. */
void zubi_ctl_remove(const char *word)
{
	int i;

	mutex_lock(&zubi_call_lock);
	for (i = 0; word && i < ZUBI_CTL_WORDS; i++)
		if (zubi_ctl_words[i].run &&
		    !strcmp(zubi_ctl_words[i].word, word))
			zubi_ctl_words[i].run = NULL;
	mutex_unlock(&zubi_call_lock);
}
EXPORT_SYMBOL(zubi_ctl_remove);

/* A line whose first word was added: its handler's result, recorded as
 * "<word> <args> = <result>". -ENOENT when no handler has the word. */
static int zubi_ctl_run_word(const char *line, size_t len)
{
	const char *args;
	size_t n;
	int i, ret = -ENOENT;

	n = strcspn(line, " \t\n");
	args = line + n + strspn(line + n, " \t");
	for (i = 0; i < ZUBI_CTL_WORDS; i++) {
		struct zubi_ctl_word *w = &zubi_ctl_words[i];

		if (!w->run || strlen(w->word) != n ||
		    strncmp(w->word, line, n))
			continue;
		ret = w->run(args);
		snprintf(zubi_ctl_last, sizeof(zubi_ctl_last), "%.*s = %d\n",
			 (int)strcspn(line, "\n"), line, ret);
		ret = ret < 0 ? ret : 0;
		break;
	}
	return ret;
}

static ssize_t zubi_ctl_write(struct file *file, const char __user *ubuf,
			      size_t count, loff_t *ppos)
{
	struct zubi_module *module;
	char buf[48], op[8];
	unsigned int id;
	long result = 0;
	int arg = 0, n, ret;

	if (count >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = 0;
	mutex_lock(&zubi_call_lock);
	ret = zubi_ctl_run_word(buf, count);
	mutex_unlock(&zubi_call_lock);
	if (ret != -ENOENT)
		return ret ? ret : (ssize_t)count;
	n = sscanf(buf, "%7s %u %d", op, &id, &arg);
	if (n < 2 || (!strcmp(op, "notify") && n != 3))
		return -EINVAL;
	mutex_lock(&zubi_call_lock);
	module = zubi_find(id);
	ret = module ? zubi_ctl_call(op, module, arg, &result) : -ENOENT;
	if (!ret)
		snprintf(zubi_ctl_last, sizeof(zubi_ctl_last), "%s %u = %ld\n",
			 op, id, result);
	mutex_unlock(&zubi_call_lock);
	return ret ? ret : (ssize_t)count;
}

static int zubi_ctl_show(struct seq_file *seq, void *v)
{
	mutex_lock(&zubi_call_lock);
	seq_puts(seq, zubi_ctl_last);
	mutex_unlock(&zubi_call_lock);
	return 0;
}

static int zubi_ctl_open(struct inode *inode, struct file *file)
{
	return single_open(file, zubi_ctl_show, NULL);
}

static const struct proc_ops zubi_ctl_ops = {
	.proc_open = zubi_ctl_open,
	.proc_read = seq_read,
	.proc_write = zubi_ctl_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int __init zubi_init(void)
{
	return proc_create(ZUBI_CTL_NAME, 0600, NULL, &zubi_ctl_ops) ? 0
								     : -ENOMEM;
}

static void __exit zubi_exit(void)
{
	remove_proc_entry(ZUBI_CTL_NAME, NULL);
}

module_init(zubi_init);
module_exit(zubi_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(
	"kmx_zubi stand-in: devices, proc files and the module registry");
