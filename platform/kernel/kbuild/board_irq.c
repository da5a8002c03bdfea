// SPDX-License-Identifier: GPL-2.0
/*
 * A software interrupt domain. A model raises a line from whatever context
 * it runs in; an irq_work then handles the line in hard interrupt context
 * (the self-interrupt), so the drivers' hard handlers run with interrupts
 * off and their threaded handlers in their irq threads, as on the camera.
 */
#include <linux/bitops.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/irq_work.h>
#include <linux/irqdomain.h>

#include "board.h"

static struct fwnode_handle *board_fwnode;
static struct irq_domain *board_domain;
static unsigned int board_virqs[BOARD_NR_IRQS];
static DECLARE_BITMAP(board_pending, BOARD_NR_IRQS);

static void board_irq_noop(struct irq_data *d)
{
}

static struct irq_chip board_irq_chip = {
	.name = "kmx_board",
	.irq_mask = board_irq_noop,
	.irq_unmask = board_irq_noop,
	.irq_ack = board_irq_noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

static void board_irq_fire(struct irq_work *work)
{
	unsigned int hw;

	for (hw = 0; hw < BOARD_NR_IRQS; hw++)
		if (test_and_clear_bit(hw, board_pending))
			generic_handle_domain_irq(board_domain, hw);
}

static struct irq_work board_irq_work = IRQ_WORK_INIT_HARD(board_irq_fire);

void board_irq_raise(unsigned int hwirq)
{
	if (hwirq >= BOARD_NR_IRQS || !board_domain)
		return;
	set_bit(hwirq, board_pending);
	irq_work_queue(&board_irq_work);
}

unsigned int board_irq_virq(unsigned int hwirq)
{
	return hwirq < BOARD_NR_IRQS ? board_virqs[hwirq] : 0;
}

int board_irq_init(void)
{
	unsigned int hw;

	board_fwnode = irq_domain_alloc_named_fwnode("kmx_board");
	if (!board_fwnode)
		return -ENOMEM;
	board_domain = irq_domain_create_linear(board_fwnode, BOARD_NR_IRQS,
						&irq_domain_simple_ops, NULL);
	if (!board_domain) {
		irq_domain_free_fwnode(board_fwnode);
		return -ENOMEM;
	}
	for (hw = 0; hw < BOARD_NR_IRQS; hw++) {
		board_virqs[hw] = irq_create_mapping(board_domain, hw);
		if (!board_virqs[hw]) {
			board_irq_exit();
			return -ENOMEM;
		}
		irq_set_chip_and_handler(board_virqs[hw], &board_irq_chip,
					 handle_level_irq);
	}
	return 0;
}

void board_irq_exit(void)
{
	unsigned int hw;

	if (!board_domain)
		return;
	irq_work_sync(&board_irq_work);
	for (hw = 0; hw < BOARD_NR_IRQS; hw++) {
		if (board_virqs[hw])
			irq_dispose_mapping(board_virqs[hw]);
		board_virqs[hw] = 0;
	}
	irq_domain_remove(board_domain);
	board_domain = NULL;
	irq_domain_free_fwnode(board_fwnode);
}
