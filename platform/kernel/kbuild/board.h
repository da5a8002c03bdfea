/* SPDX-License-Identifier: GPL-2.0 */
/*
 * kmx_board: what an x86 guest lacks of the camera board. Register banks
 * (kernel memory standing at the physical windows the drivers map), the
 * engine models behind some of them, a software interrupt domain, the
 * device-tree nodes, platform devices, clocks and GPIO lines.
 */
#ifndef KMX_BOARD_INTERNAL_H
#define KMX_BOARD_INTERNAL_H

#include <linux/compiler.h>
#include <linux/types.h>

struct seq_file;

struct board_bank;

/* A model sees every access of the driver to its bank; the stored word is
 * what a read returns unless the model's read says otherwise. */
struct board_model {
	u32 (*read)(struct board_bank *bank, u32 offset, u32 stored);
	void (*write)(struct board_bank *bank, u32 offset, u32 value);
	int (*init)(struct board_bank *bank);
	void (*exit)(struct board_bank *bank);
};

struct board_bank {
	const char *name;
	u32 phys;
	u32 size;
	const struct board_model *model;
	int hwirq; /* the model's interrupt line, -1: none */
	u32 *regs;
	void *priv;
};

static inline u32 board_reg(struct board_bank *bank, u32 offset)
{
	return READ_ONCE(bank->regs[offset / 4]);
}

static inline void board_set_reg(struct board_bank *bank, u32 offset, u32 v)
{
	WRITE_ONCE(bank->regs[offset / 4], v);
}

extern const struct board_model board_cve_model;
extern const struct board_model board_ge2d_model;
extern const struct board_model board_isp_model;

/* DDR FIFOs paced by timers and the TDM 0 wire. */
extern const struct board_model board_audio_model;
void board_audio_show(struct seq_file *seq);

/* Board interrupt lines (hardware numbers of the domain). */
enum {
	BOARD_IRQ_CVE,
	BOARD_IRQ_GE2D,
	BOARD_IRQ_TODDR_A,
	BOARD_IRQ_TODDR_B,
	BOARD_IRQ_FRDDR_A,
	BOARD_IRQ_FRDDR_B,
	BOARD_NR_IRQS,
};

int board_irq_init(void);
void board_irq_exit(void);
unsigned int board_irq_virq(unsigned int hwirq);
/* Raises a line: the handlers run in hard interrupt context soon after,
 * the threaded ones in their threads. Callable from any context. */
void board_irq_raise(unsigned int hwirq);

int board_banks_init(void);
void board_banks_exit(void);
extern const struct osal_board_ops board_osal_ops;
bool board_property_u32(const void *np, const char *name, u32 *value);

int board_devices_init(void);
void board_devices_exit(void);

struct seq_file;

int board_gpio_init(void);
void board_gpio_exit(void);
void board_gpio_show(struct seq_file *seq);
void board_clks_show(struct seq_file *seq);
/* Counts of each model: what it ran, and operations refused because their
 * memory lay outside the zone. */
void board_cve_show(struct seq_file *seq);
void board_ge2d_show(struct seq_file *seq);
void board_isp_show(struct seq_file *seq);

/* Fault injection for the detector's own test: "sleep" makes the hard
 * handlers' register reads take a sleeping lock. */
extern bool board_fault_sleep;

#endif
