/*
 * The effect block's register-level entries; effect_init and
 * cvx_aed_top_enable are declared with the codec's.
 */
#ifndef AED_H
#define AED_H

#include "aud_common.h"

struct effect_chipinfo {
	int version;
	int attach_fifo; /* playback FIFO 0 feeds the block */
};

void aed_reset_state(void);
/* req 0, 1, 2: the three request selects; module: TDM output or other. */
void aed_set_ctrl(int on, int req, u32 module);
void cvx_tdmout_select_aed(u32 module, int on);
void cvx_tdmout_get_aed_info(u32 tdm, u32 *bits, u32 *type);
void aed_set_ram_coeff(u32 start, u32 count, const u32 *words);
void aed_get_ram_coeff(u32 start, u32 count, u32 *out);
void aed_set_multiband_drc_coeff(u32 band, const u32 *table);
void aed_get_multiband_drc_coeff(u32 band, u32 *out);
void aed_set_fullband_drc_coeff(u32 set, const u32 *words);
void aed_get_fullband_drc_coeff(u32 *out);
void aed_eq_enable(u32 band, int on);
void aed_set_fullband_drc_enable(int on);
void aed_set_multiband_drc_enable(int on);

#endif
