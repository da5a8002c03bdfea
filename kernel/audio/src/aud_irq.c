// SPDX-License-Identifier: GPL-2.0
/*
 * Period interrupts. The primary handler only wakes the thread: the hardware
 * pointer update takes the runtime's spin lock and gives its wait
 * semaphore, which the threaded handler may do. Beside them, the interrupt
 * shim of the audio layer: a table of handlers by interrupt number.
 */
#include "aud_irq.h"
#include "aud_os.h"
#include "aud_runtime.h"

int cvx_ddr_isr(int irq, void *dev)
{
	(void)irq;
	(void)dev;
	return OSAL_IRQ_WAKE_THREAD;
}

int cvx_tdm_ddr_isr(int irq, void *dev)
{
	struct cvx_runtime *rt = dev;

	(void)irq;
	snd_pcm_update_hw_ptr0(rt, 1);
	return OSAL_IRQ_HANDLED;
}

/* ---------------- interrupt shim ---------------- */

static struct vaudio_irq_data vaudio_irqs[VAUDIO_IRQ_ENTRIES];

struct vaudio_irq_data *vaudio_irq_data_find_by_irq_num(int irq_num)
{
	int i;

	if (irq_num <= 0)
		return NULL;
	for (i = 0; i < VAUDIO_IRQ_ENTRIES; i++)
		if (vaudio_irqs[i].irq_num == irq_num)
			return &vaudio_irqs[i];
	return NULL;
}

int vaudio_irq_data_set(int irq_num, osal_irq_handler_t handler, void *param)
{
	struct vaudio_irq_data *d = vaudio_irq_data_find_by_irq_num(irq_num);

	if (!d) {
		aud_err("%s error\n", __func__);
		return -EINVAL;
	}
	d->handler = handler;
	d->param = param;
	return 0;
}

void *vaudio_irq_data_get_param(int irq_num)
{
	struct vaudio_irq_data *d = vaudio_irq_data_find_by_irq_num(irq_num);

	if (!d) {
		aud_err("%s error\n", __func__);
		return NULL;
	}
	return d->param;
}

/* A number gets its table entry at its first registration. */
static struct vaudio_irq_data *vaudio_irq_entry(int irq_num)
{
	struct vaudio_irq_data *d = vaudio_irq_data_find_by_irq_num(irq_num);
	int i;

	if (d || irq_num <= 0)
		return d;
	for (i = 0; i < VAUDIO_IRQ_ENTRIES; i++) {
		if (!vaudio_irqs[i].irq_num) {
			vaudio_irqs[i].irq_num = irq_num;
			return &vaudio_irqs[i];
		}
	}
	return NULL;
}

int vaudio_irq_handler_register(int irq_num, osal_irq_handler_t handler,
				void *param)
{
	int ret = -EINVAL;

	if (vaudio_irq_entry(irq_num)) {
		ret = osal_request_irq((unsigned int)irq_num, handler, NULL,
				       "kmx_audio", param);
		if (ret < 0)
			aud_err("Failed to register isp irq\n");
		else
			vaudio_irq_data_set(irq_num, handler, param);
	}
	aud_info("request irq number:%d\n", irq_num);
	return ret;
}

void vaudio_irq_handler_unregister(int irq_num)
{
	struct vaudio_irq_data *d = vaudio_irq_data_find_by_irq_num(irq_num);

	if (!d)
		return;
	osal_free_irq((unsigned int)irq_num, d->param);
	osal_memset(d, 0, sizeof(*d));
}

void vaudio_irq_enable(int irq_num)
{
	venable_interrupt((u32)irq_num);
}

void vaudio_irq_disable(int irq_num)
{
	vdisable_interrupt((u32)irq_num);
}

int vaudio_irq_clr(int irq_num)
{
	(void)irq_num;
	return 0;
}

int vaudio_irq_pre_init(void)
{
	return 0;
}

int vaudio_irq_num_is_valid(int irq_num)
{
	(void)irq_num;
	return 1;
}

int vaudio_irq_num2x_num(int irq_num)
{
	return irq_num;
}
