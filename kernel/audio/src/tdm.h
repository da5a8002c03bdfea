/*
 * TDM interfaces: TDM outputs for playback, TDM inputs for capture and the
 * loopback input that captures what a TDM output sends. Every interface is
 * described by two const tables (board wiring and chip registers) indexed
 * by TDM number, and driven by one code path.
 */
#ifndef TDM_H
#define TDM_H

#include "aud_runtime.h"
#include "ddr_fifo.h"

#define TDM_LANES_MAX 4

/* Linux DAI format bits of the framing word. */
#define TDM_FMT_MODE_MASK 0x000Fu
#define TDM_FMT_I2S 1u
#define TDM_FMT_RIGHT_J 2u
#define TDM_FMT_LEFT_J 3u
#define TDM_FMT_DSP_A 4u
#define TDM_FMT_DSP_B 5u
#define TDM_FMT_INV_MASK 0x0F00u
#define TDM_FMT_MASTER_MASK 0xF000u
#define TDM_FMT_CODEC_MASTER 0x1000u
#define TDM_FMT_SOC_MASTER 0x4000u

/* Clock generators and pads. */
#define TDM_MCLK_CTRL(n) (0xFE330008u + 4u * (n))
#define TDM_SCLK_CTRL0(n) (0xFE330040u + 8u * (n))
#define TDM_SCLK_CTRL1(n) (0xFE330044u + 8u * (n))
#define TDM_MCLK_PAD0 0xFE330E80u
#define TDM_MCLK_PAD1 0xFE330E84u
#define TDM_SCLK_PAD 0xFE330E88u
#define TDM_LRCLK_PAD 0xFE330E8Cu
#define TDM_DAT_OUT_SEL 0xFE330E58u
#define TDM_DAT_IN_EN 0xFE330E7Cu

/* Registers inside a TDMIN block. */
#define TDMIN_CTRL 0x00u
#define TDMIN_SWAP0 0x04u
#define TDMIN_MASK0 0x08u
#define TDMIN_MUTE0 0x20u
#define TDMIN_SWAP1 0x680u
/* Registers inside a TDMOUT block. */
#define TDMOUT_CTRL0 0x00u
#define TDMOUT_CTRL1 0x04u
#define TDMOUT_SWAP0 0x08u
#define TDMOUT_MASK0 0x0Cu
#define TDMOUT_MUTE0 0x2Cu
#define TDMOUT_SWAP1 0x584u

struct tdm_board_config {
	u32 fmt; /* framing word */
	u32 slot_width;
	u32 slots; /* 0: from the stream */
	u8 lane_mask_in[TDM_LANES_MAX];
	u8 lane_mask_out[TDM_LANES_MAX];
	u32 tx_mask; /* slot masks; 0: from the stream */
	u32 rx_mask;
	u32 lane_oe_mask_in;
	u32 lane_oe_mask_out;
	int lane_oe;
	int acodec; /* routed to the internal codec */
	int mclk_pad; /* -1: none */
	u32 mclk_index;
	int clk_pad; /* bit and frame clock pad, -1: none */
	u32 clk_index;
	int src_clk_id;
	u32 mclk_sel;
	int drc; /* compressor in use, copied at open */
	const char *src_name;
};

struct tdm_regsource {
	u32 tdmin; /* 0: none */
	u32 tdmout;
	u32 clk_tdmin;
	u32 clk_tdmout;
	u32 dat_in_pad;
};

struct tdmchipinfo {
	u32 id;
	u32 lane_cnt;
	int acodec_capable;
	const struct ddr_src_entry *srcs;
	const struct tdm_regsource *regs;
};

/* Stream clocks and masks, built by each hw_params. */
struct pcm_setting {
	u32 pcm_mode;
	u32 sysclk;
	u32 sysclk_bclk_ratio;
	u32 bclk;
	u32 bclk_lrclk_ratio;
	u32 lrclk;
	u32 tx_mask;
	u32 rx_mask;
	u32 slots;
	u32 slot_width;
	u32 lane_mask_out;
	u32 lane_mask_in;
	u32 lane_oe_mask_out;
	u32 lane_oe_mask_in;
	u32 lane_lb_mask_in;
	u32 out_skew_opt;
};

/* The interface's record in the runtime. */
struct tdm_private {
	const struct tdmchipinfo *chipinfo;
	u32 index;
	u32 lane_cnt;
	u32 clk_index;
	int acodec;
	void *fifo; /* struct toddr or frddr; NULL until registered */
};

extern const struct ddr_src_entry tdmin_srcs_v4[];

struct tdm_board_config *get_board_config(u32 index);
const struct tdmchipinfo *get_chipinfo_config(u32 index);

int cvx_tdm_open(struct cvx_runtime *rt, u32 index);
void cvx_tdm_close(struct cvx_runtime *rt, u32 index);
int cvx_dai_tdm_hw_params(u32 index, int direction, u32 channels, u32 rate,
			  u32 bits);
int cvx_dai_set_tdm_sysclk(u32 index, const struct tdm_board_config *board,
			   u32 sysclk);
int cvx_tdm_hw_enable(struct cvx_runtime *rt, int on);
void cvx_tdm_enable(int direction, u32 index, int on);
int cvx_tdm_mute_stream(int direction, u32 index, int mute);
void dump_pcm_setting(const struct pcm_setting *s);

int tdm_dev_get_status(u32 index);
u32 loopback_get_rate(void);
void audio_switch_drc(int on);
int tdm_get_enable_drc(void);
/* Module start: no TDM busy, compressor off, no loopback rate. */
void tdm_reset_state(void);

#endif
