/*
 * Default curves of the front end and the lens block (a generated source),
 * and the LUT runs the blocks load them with.
 */
#ifndef ISP_CURVES_H
#define ISP_CURVES_H

#include "isp_common.h"

#define ISP_CURVE_POINTS 129
#define ISP_CURVE_NODES 33

extern const u32 isp_decomp_curve[ISP_CURVE_POINTS];
extern const u32 isp_fed_curve[ISP_CURVE_POINTS];
extern const u32 isp_eotf_curve[ISP_CURVE_POINTS];

struct isp_dev;
struct isp_buf_desc;

/* A default table: address register to 0, then the entries. */
void isp_lut_write(struct isp_dev *ctx, u32 addr, u32 data, const u32 *v,
		   u32 n);
/* The node ramp of every companding and linearising curve. */
void isp_lut_node_ramp(struct isp_dev *ctx, u32 addr, u32 data);
/* n words of the parameter record from ofs, as a signed run. */
void isp_lut_param_run(struct isp_dev *ctx, u32 sign, u32 addr, u32 data,
		       const struct isp_buf_desc *param, u32 ofs, u32 n);

#endif
