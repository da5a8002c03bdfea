// SPDX-License-Identifier: GPL-2.0
/* kmx_log stand-in: the trace call, on printk. */
#include "kmx_log.h"

// Prints a message at the kernel severity chosen by level, prefixed with mod_id in brackets;
// unlisted levels go out as debug. The caller's format and arguments pass through %pV, so prefix
// and text form one printk record.
void log_trace(int level, int mod_id, const char *fmt, ...)
{
	struct va_format vaf;
	va_list ap;

	va_start(ap, fmt);
	vaf.fmt = fmt;
	vaf.va = &ap;
	switch (level) {
	case KMX_LOG_EMERG:
		printk(KERN_EMERG "[%d] %pV", mod_id, &vaf);
		break;
	case KMX_LOG_ERR:
		printk(KERN_ERR "[%d] %pV", mod_id, &vaf);
		break;
	case KMX_LOG_WARN:
		printk(KERN_WARNING "[%d] %pV", mod_id, &vaf);
		break;
	case KMX_LOG_INFO:
		printk(KERN_INFO "[%d] %pV", mod_id, &vaf);
		break;
	default:
		printk(KERN_DEBUG "[%d] %pV", mod_id, &vaf);
		break;
	}
	va_end(ap);
}
EXPORT_SYMBOL(log_trace);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("kmx_log stand-in: framework trace output");
