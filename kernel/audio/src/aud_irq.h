/*
 * Period interrupts of the DDR FIFOs and the audio layer's interrupt shim.
 */
#ifndef AUD_IRQ_H
#define AUD_IRQ_H

#include "aud_common.h"

/* Ties interrupt lines to handlers: registering claims a table entry by number and requests the
   line, and unregistering frees the line with the stored param, then clears the entry for reuse. */
#define VAUDIO_IRQ_ENTRIES 20

struct vaudio_irq_data {
	/* Zero marks a free entry, so lookups refuse numbers of zero or below. */
	int irq_num;
	osal_irq_handler_t handler;
	void *param;
};

int cvx_ddr_isr(int irq, void *dev);
int cvx_tdm_ddr_isr(int irq, void *dev);

struct vaudio_irq_data *vaudio_irq_data_find_by_irq_num(int irq_num);
int vaudio_irq_data_set(int irq_num, osal_irq_handler_t handler, void *param);
void *vaudio_irq_data_get_param(int irq_num);
int vaudio_irq_handler_register(int irq_num, osal_irq_handler_t handler,
				void *param);
void vaudio_irq_handler_unregister(int irq_num);
void vaudio_irq_enable(int irq_num);
void vaudio_irq_disable(int irq_num);
int vaudio_irq_clr(int irq_num);
int vaudio_irq_pre_init(void);
int vaudio_irq_num_is_valid(int irq_num);
int vaudio_irq_num2x_num(int irq_num);

#endif
