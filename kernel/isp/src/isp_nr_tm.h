/*
 * Shared pieces of the noise reduction, sharpening, tone mapping and contrast
 * blocks: parameter words, signed LUT runs, the zone grid and its slice
 * boundaries, and the statistics ports.
 */
#ifndef ISP_NR_TM_H
#define ISP_NR_TM_H

#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

/* Update flags of the parameter record (byte, bit). */
#define ISP_FLAG_BASE 1, 2
#define ISP_FLAG_NOISE 1, 7
#define ISP_FLAG_LTM 2, 5
#define ISP_FLAG_LTM_ENH 2, 6
#define ISP_FLAG_GTM 2, 7
#define ISP_FLAG_LC 3, 4
#define ISP_FLAG_LCE 3, 5
#define ISP_FLAG_CTRST_CURVE 3, 6
#define ISP_FLAG_DEHAZE 3, 7
#define ISP_FLAG_DEHAZE_ENH 4, 0
#define ISP_FLAG_PK 4, 1

/* The noise group and its own flag byte. */
#define ISP_NOISE_GROUP 142476u
#define ISP_NOISE_TNR 0
#define ISP_NOISE_SNR 1
#define ISP_NOISE_RCNR 2
#define ISP_NOISE_PK 3

static inline int isp_noise_bit(const struct isp_buf_desc *param, u32 bit)
{
	return isp_param_flag(param, ISP_FLAG_NOISE) &&
	       isp_param_flag(param, ISP_NOISE_GROUP, bit);
}

#define PW(ofs) isp_param_word(param, (ofs))

/* Four words from ofs (stride 4) as the bytes of one word, the first lowest. */
static inline u32 isp_param_bytes4(const struct isp_buf_desc *param, u32 ofs)
{
	return PW(ofs) | PW(ofs + 4) << 8 | PW(ofs + 8) << 16 |
	       PW(ofs + 12) << 24;
}

/* Eight words from ofs (stride 4) as 4-bit fields, the first lowest. */
static inline u32 isp_param_nibbles8(const struct isp_buf_desc *param, u32 ofs)
{
	u32 n, w = 0;

	for (n = 0; n < 8; n++)
		w |= (PW(ofs + 4 * n) & 0xF) << (4 * n);
	return w;
}

/*
 * A LUT run: the port's index register takes start, then the data words
 * follow on the port inside a signed bracket, so that in multiplexed mode a
 * later run of the same id replaces this one in the write list.
 */
static inline void isp_lut_open(struct isp_dev *ctx, u32 id, u32 index_reg,
				u32 start, u32 port)
{
	isp_reg_write(ctx, index_reg, start);
	isp_swreg_mpx_cfg_lut_sign(ctx, id, port, 1);
}

static inline void isp_lut_close(struct isp_dev *ctx, u32 id, u32 port)
{
	isp_swreg_mpx_cfg_lut_sign(ctx, id, port, 0);
}

/* One signed write: a register that a run of the same id rewrites in place. */
static inline void isp_sign_write(struct isp_dev *ctx, u32 id, u32 reg, u32 v)
{
	isp_swreg_mpx_cfg_lut_sign(ctx, id, reg, 1);
	isp_reg_write(ctx, reg, v);
	isp_swreg_mpx_cfg_lut_sign(ctx, id, reg, 0);
}

/* Zone grids of 12 x 8 zones: LTM and contrast. */
enum isp_zone_grid {
	ISP_GRID_LTM,
	ISP_GRID_CTRST
};

void isp_zone_grid_cfg(struct isp_dev *ctx, enum isp_zone_grid grid, u32 w,
		       u32 h);
void isp_zone_grid_slice(struct isp_dev *ctx, enum isp_zone_grid grid,
			 const struct isp_slice_info *slice);

/*
 * A statistics stream: select register (0 written directly first), data
 * port, destination area in the statistics region and its length in words.
 */
struct isp_stat_port {
	u32 sel;
	u32 port;
	u32 area;
	u32 words;
};

void isp_stat_stream(struct isp_dev *ctx, const struct isp_buf_desc *stat,
		     const struct isp_stat_port *p);

#endif
