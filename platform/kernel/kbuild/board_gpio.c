// SPDX-License-Identifier: GPL-2.0
/*
 * The board's GPIO lines: the audio mutes, looked up by the audio device's
 * name and function, recording the level a driver sets.
 */
#include <linux/gpio/driver.h>
#include <linux/gpio/machine.h>
#include <linux/module.h>
#include <linux/seq_file.h>

#include "board.h"

// Remembers one output level per mute line, so that what a driver sets can be read back through
// the chip or printed by board_gpio_show. The array index is the line's offset in the chip, and
// the lookup table repeats those offsets, so reordering the names means changing both.
static const char *const board_gpio_names[] = { "avout_mute", "hp_mute" };
static int board_gpio_levels[ARRAY_SIZE(board_gpio_names)];

static int board_gpio_get(struct gpio_chip *gc, unsigned int off)
{
	return board_gpio_levels[off];
}

static void board_gpio_set(struct gpio_chip *gc, unsigned int off, int value)
{
	// Folds a nonzero value to 1, so 4 is stored and shown as 1.
	board_gpio_levels[off] = !!value;
}

static int board_gpio_output(struct gpio_chip *gc, unsigned int off, int value)
{
	board_gpio_set(gc, off, value);
	return 0;
}

static int board_gpio_direction(struct gpio_chip *gc, unsigned int off)
{
	// The lines report as outputs from the start; the chip has no direction_input.
	return GPIO_LINE_DIRECTION_OUT;
}

static struct gpio_chip board_gpio_chip = {
	.label = "kmx_board",
	.owner = THIS_MODULE,
	.base = -1,
	.ngpio = ARRAY_SIZE(board_gpio_names),
	.names = board_gpio_names,
	.get = board_gpio_get,
	.set = board_gpio_set,
	.direction_output = board_gpio_output,
	.get_direction = board_gpio_direction,
};

static struct gpiod_lookup_table board_gpio_lookup = {
	.dev_id = "audio",
	.table = {
		GPIO_LOOKUP("kmx_board", 0, "avout_mute", GPIO_ACTIVE_HIGH),
		GPIO_LOOKUP("kmx_board", 1, "hp_mute", GPIO_ACTIVE_HIGH),
		{},
	},
};

int board_gpio_init(void)
{
	int ret = gpiochip_add_data(&board_gpio_chip, NULL);

	if (ret)
		return ret;
	// The lookup table goes in only once the chip is registered, so a failed init leaves nothing
	// to undo.
	gpiod_add_lookup_table(&board_gpio_lookup);
	return 0;
}

void board_gpio_exit(void)
{
	gpiod_remove_lookup_table(&board_gpio_lookup);
	gpiochip_remove(&board_gpio_chip);
}

void board_gpio_show(struct seq_file *seq)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(board_gpio_names); i++)
		seq_printf(seq, "gpio %s %d\n", board_gpio_names[i],
			   board_gpio_levels[i]);
}
