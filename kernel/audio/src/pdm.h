/*
 * PDM microphone interface: a capture stream of its own and the PDM set-up
 * the loopback block reuses for a PDM source.
 */
#ifndef PDM_H
#define PDM_H

#include "aud_runtime.h"

#define PDM_BASE 0xFE331000u
#define PDM_CTRL 0x00u
#define PDM_CIC 0x04u
#define PDM_F1 0x0Cu
#define PDM_F2 0x10u
#define PDM_F3 0x14u
#define PDM_HPF 0x18u
#define PDM_CNT0 0x1Cu
#define PDM_CNT1 0x20u
#define PDM_COEF_ADDR 0x24u
#define PDM_COEF_DATA 0x28u
#define PDM_CLK_EN 0x2Cu
#define PDM_TRUNC 0x38u

#define PDM_DCLK_CTRL0 0xFE3300ACu
#define PDM_SYSCLK_CTRL0 0xFE3300B0u
#define PDM_DCLK_CTRL1 0xFE3300E0u
#define PDM_SYSCLK_CTRL1 0xFE3300E4u

int cvx_pdm_open(struct cvx_runtime *rt, u32 id);
int pdm_clk_set(u32 id);
int cvx_pdmclk_set(u32 id);
void pdm_clk_enable(u32 id, int on);
void pdm_fifo_reset(u32 id);
void pdm_enable(u32 id, int on);
void pdm_clk_id_set(u32 id, int src_clk);
void pdm_clk_ctrl_get(u32 *dclk, u32 *sysclk);
void pdm_clk_ctrl_set(u32 dclk, u32 sysclk);
u32 pdm_get_ors(u32 dclk_idx, u32 rate);
/* Steps of the prepare shared with the loopback: ratio, sample counts,
 * control, filters and coefficients. -EINVAL for an unsupported rate. */
int loopback_pdm_hw_params_set(u32 id, u32 channels, u32 rate, u32 bits);
/* Module start: the configuration's clock choices again. */
void pdm_reset_state(void);

#endif
