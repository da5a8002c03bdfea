// SPDX-License-Identifier: GPL-2.0
/*
 * Register banks: one for every register window the drivers map. Each is
 * kernel memory at the window's physical address range; linux_osal's map,
 * read and write calls on it come here, and a bank with a model passes
 * them to the model.
 */
#include <linux/hardirq.h>
#include <linux/mutex.h>
#include <linux/vmalloc.h>

#include "board.h"
#include "kmx_board.h"
#include "linux_osal.h"

// Stands in for device register windows with zeroed kernel memory and finds the bank behind each
// access. board_map turns a physical range into a pointer into a bank's regs; board_read32 and
// board_write32 later turn such a pointer back into a bank and word offset, then go through the
// model's hook if there is one. board_banks_init has to run before anything is mapped, since regs
// is the base of both translations, and pointers handed out die with board_banks_exit.
static struct board_bank board_banks[] = {
	{ "cve", 0xFE046000u, 0x10000u, &board_cve_model, BOARD_IRQ_CVE },
	{ "ge2d", 0xFE040000u, 0x400u, &board_ge2d_model, BOARD_IRQ_GE2D },
	{ "ge2d_power", 0xFE000100u, 0x40u, NULL, -1 },
	{ "isp", 0xFF000000u, 0x11000u, &board_isp_model, -1 },
	{ "audio_pdm", 0xFE331000u, 0x400u, NULL, -1 },
	{ "audio_top", 0xFE330000u, 0x1000u, &board_audio_model, -1 },
	{ "audio_tdm", 0xFE331400u, 0x400u, NULL, -1 },
	{ "audio_effect", 0xFE332000u, 0x1000u, NULL, -1 },
	{ "audio_loopback", 0xFE331C00u, 0x104u, NULL, -1 },
	{ "audio_codec", 0xFE01A000u, 0x20u, NULL, -1 },
	{ "audio_pll", 0xFE008100u, 0x20u, NULL, -1 },
};

static struct board_bank *bank_of_phys(unsigned long phys, unsigned long size)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(board_banks); i++) {
		struct board_bank *b = &board_banks[i];

		// Subtracting the bank's start keeps the test free of a sum that could wrap. A range has
		// to lie wholly in one bank: 0xFE0403F0 with size 0x20 starts in ge2d but needs 0x3F0 <=
		// 0x3E0, so it is refused.
		if (phys >= b->phys && size <= b->size &&
		    phys - b->phys <= b->size - size)
			return b;
	}
	return NULL;
}

static struct board_bank *bank_of_addr(const volatile void __iomem *addr,
				       u32 *offset)
{
	unsigned long a = (unsigned long)addr;
	int i;

	for (i = 0; i < ARRAY_SIZE(board_banks); i++) {
		struct board_bank *b = &board_banks[i];
		unsigned long base = (unsigned long)b->regs;

		// The whole 32-bit word must fit: in a 0x400 bank, byte 0x3FC passes (0x400 <= 0x400) and
		// 0x3FD does not. An accepted address is rounded down to its word, so 0x12 gives offset
		// 0x10.
		if (b->regs && a >= base && a - base + 4 <= b->size) {
			*offset = (u32)(a - base) & ~3u;
			return b;
		}
	}
	return NULL;
}

static void __iomem *board_map(unsigned long phys, unsigned long size)
{
	struct board_bank *b = bank_of_phys(phys, size ? size : 1);

	return b ? (void __iomem __force *)((char *)b->regs + (phys - b->phys))
		 : NULL;
}

static bool board_unmap(volatile void __iomem *addr)
{
	u32 off;

	return bank_of_addr(addr, &off) != NULL;
}

bool board_fault_sleep;
static DEFINE_MUTEX(board_fault_lock);

static bool board_read32(const volatile void __iomem *addr, u32 *value)
{
	struct board_bank *b;
	u32 off;

	b = bank_of_addr(addr, &off);
	if (!b)
		return false;
	if (board_fault_sleep && in_hardirq()) {
		/* Injected fault: a sleeping call in a hard handler. */
		osal_mutex_t m = { .mutex = &board_fault_lock };

		osal_mutex_lock(&m);
		osal_mutex_unlock(&m);
	}
	*value = board_reg(b, off);
	if (b->model && b->model->read)
		*value = b->model->read(b, off, *value);
	return true;
}

static bool board_write32(u32 value, volatile void __iomem *addr)
{
	struct board_bank *b;
	u32 off;

	b = bank_of_addr(addr, &off);
	if (!b)
		return false;
	// A model's write hook replaces the plain store, so the model itself has to call board_set_reg
	// for a value that should be kept in regs.
	if (b->model && b->model->write)
		b->model->write(b, off, value);
	else
		board_set_reg(b, off, value);
	return true;
}

const struct osal_board_ops board_osal_ops = {
	.map = board_map,
	.unmap = board_unmap,
	.read32 = board_read32,
	.write32 = board_write32,
	.property_u32 = board_property_u32,
};

void __iomem *kmx_board_devm_ioremap(struct device *dev, resource_size_t offset,
				     resource_size_t size)
{
	return board_map((unsigned long)offset, (unsigned long)size);
}
EXPORT_SYMBOL(kmx_board_devm_ioremap);

int board_banks_init(void)
{
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(board_banks); i++) {
		struct board_bank *b = &board_banks[i];

		b->regs = vzalloc(b->size);
		if (!b->regs)
			goto fail;
		if (b->model && b->model->init) {
			ret = b->model->init(b);
			if (ret) {
				// Clearing regs here makes board_banks_exit skip this bank, so exit is not called
				// on a model whose init failed.
				vfree(b->regs);
				b->regs = NULL;
				goto fail;
			}
		}
	}
	return 0;
fail:
	board_banks_exit();
	return -ENOMEM;
}

void board_banks_exit(void)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(board_banks); i++) {
		struct board_bank *b = &board_banks[i];

		if (!b->regs)
			continue;
		if (b->model && b->model->exit)
			b->model->exit(b);
		vfree(b->regs);
		b->regs = NULL;
	}
}
