/*
 * What kmx_board's ISP model stores into a write interface's buffer at the
 * end of a frame: 32-bit little-endian words, word i of plane p carrying
 * the model's frame number f (counted from 1 at the board's load). Word 0
 * of plane 0 is f itself, so a reader learns f from it and checks the rest.
 * Shared by the model and the test client that checks the frames.
 */
#ifndef KMX_ISP_MODEL_H
#define KMX_ISP_MODEL_H

static inline unsigned int kmx_isp_pattern(unsigned int f, unsigned int p,
					   unsigned int i)
{
	return (f ^ (i * 0x9E3779B1u)) ^ (p ? 0xFFFFFFFFu : 0u);
}

#endif
