/*
 * Register windows of the audio block and the one accessor over them: the
 * upper layers address registers only by physical address.
 */
#ifndef AUD_REG_H
#define AUD_REG_H

#include "aud_common.h"

#define AUD_REG_WINDOWS 7

/* Audio top: clock gates (all on at pre-initialisation). */
#define AUD_CLK_GATE_EN0 0xFE330000u
#define AUD_CLK_GATE_EN1 0xFE330004u
/* Soft resets of the playback FIFOs and TDM outputs. */
#define AUD_SW_RESET0 0xFE330028u
#define AUD_SW_RESET1 0xFE33002Cu

struct aud_res {
	u32 start;
	u32 end;
};

extern const struct aud_res res_arr[AUD_REG_WINDOWS];

int aud_map_reg(void);
void aud_unmap_reg(void);
void __iomem *aud_map(u32 addr);
u32 aud_read(u32 addr);
void aud_write(u32 addr, u32 value);
void aud_update_bits(u32 addr, u32 mask, u32 value);
void aud_update_bit(u32 addr, u32 mask, u32 value);
void aud_dump_reg(u32 addr);

u32 aud_calc_chmsk_by_chnum(u32 n);
u32 aud_calc_chnum_by_chmsk(u32 mask);

void dump_pin_pad(void);
void dump_pdm_reg(void);
void dump_acodec_reg(void);
void external_mclk_set(void);

#endif
