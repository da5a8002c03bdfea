/*
 * Register access: every register write of the driver goes through here. In
 * buffered mode a write updates the register image and appends to write list
 * A, which the register-list DMA replays at a point the device core chooses.
 */
#ifndef ISP_REG_H
#define ISP_REG_H

#include "isp_drv.h"

u32 isp_reg_read(struct isp_dev *ctx, u32 offset);
void isp_reg_write(struct isp_dev *ctx, u32 offset, u32 value);
int isp_reg_update_bits(struct isp_dev *ctx, u32 offset, u32 value, u32 start,
			u32 len);
int isp_reg_read_bits(struct isp_dev *ctx, u32 offset, u32 *out, u32 start,
		      u32 len);
int isp_hwreg_update_bits(struct isp_dev *ctx, u32 offset, u32 value, u32 start,
			  u32 len);
int isp_hwreg_read_bits(struct isp_dev *ctx, u32 offset, u32 *out, u32 start,
			u32 len);
u32 isp_hwreg_read(struct isp_dev *ctx, u32 offset);
void isp_hwreg_write(struct isp_dev *ctx, u32 offset, u32 value);
void isp_swreg_mpx_write(struct isp_dev *ctx, u32 offset, u32 value);
void isp_swreg_mpx_cfg_lut_sign(struct isp_dev *ctx, u32 id, u32 offset,
				u32 open);

#endif
