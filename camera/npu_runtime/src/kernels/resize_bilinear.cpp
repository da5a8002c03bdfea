// ResizeBilinear: N, H, W, C images scaled in height and width; float and
// uint8 with float coordinates, int8 and int16 in 10-bit fixed point.
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Scales images by blending the four input pixels around each output position. The prepare step
// stores the two coordinate flags in the node; the run step checks sizes, computes one Coord per
// output row and one per output column, and hands both tables to the loop for the element type. A
// Coord holds two neighbour indices and the weight of the upper one, as a float or in 1/1024
// depending on the form. The tables must be complete before a loop starts, because every pixel
// combines a row entry with a column entry.
struct Coord {
    int64_t lower, upper;
    float d;      // weight of the upper neighbour (float forms)
    int64_t d10;  // the same in 1/1024 (fixed-point forms)
};

// With align_corners the last output position lands on the last input one: 4 to 7 gives 3 / 6 =
// 0.5. A single output position uses the plain ratio, as out - 1 would be a zero divisor.
float float_scale(int64_t in, int64_t out, bool align_corners) {
    return align_corners && out > 1 ? (float)(in - 1) / (float)(out - 1) : (float)in / (float)out;
}

// The same ratio in 1/1024, with half the divisor added to round to nearest. From 4 to 8 it is
// (4096 + 4) / 8 = 512; with align_corners it is (3072 + 3) / 7 = 439.
int32_t fixed_scale(int64_t in, int64_t out, bool align_corners) {
    return align_corners && out > 1 ? (int32_t)((1024 * (in - 1) + (out - 1) / 2) / (out - 1))
                                    : (int32_t)((1024 * in + out / 2) / out);
}

Coord float_coord(int64_t v, float scale, int64_t in, bool half_pixel) {
    // Half-pixel positions can fall before the first pixel. For v = 0 and scale 0.5, s is -0.25,
    // both neighbours are 0 and d is -0.25; the weights 1.25 and -0.25 still add up to 1, so the
    // edge pixel comes through unchanged.
    const float s = half_pixel ? fmaf((float)v + 0.5f, scale, -0.5f) : (float)v * scale;
    Coord c;
    c.lower = std::max<int64_t>((int64_t)floorf(s), 0);
    c.upper = std::min<int64_t>((int64_t)ceilf(s), in - 1);
    c.d = s - (float)c.lower;
    c.d10 = 0;
    return c;
}

Coord fixed_coord(int64_t v, int32_t scale10, int64_t in, bool half_pixel) {
    // Subtracting 512 is the half pixel in 1/1024. For v = 0 and a scale of 512, s10 is 256 - 512
    // = -256.
    const int64_t s10 = half_pixel ? v * scale10 + scale10 / 2 - 512 : v * scale10;
    Coord c;
    c.lower = std::max<int64_t>(s10 / 1024, 0);
    // Adding 1023 rounds the division up, so s10 = 1536 lies between pixels 1 and 2, while an
    // exact 1024 gives 1 for both neighbours.
    c.upper = std::min<int64_t>((s10 + 1023) / 1024, in - 1);
    c.d10 = s10 - 1024 * c.lower;
    c.d = 0;
    return c;
}

// do_resize_bilinear fills this by position, so the order of the fields matters. out_c is kept
// apart from C because the integer forms use it as the pixel stride of the output.
struct Geometry {
    int64_t N, in_h, in_w, C, out_h, out_w, out_c;
};

template <typename T>
void resize_fixed(const Geometry &g, const std::vector<Coord> &ys, const std::vector<Coord> &xs,
                  const Operand &in, const Operand &out) {
    const auto P = [&](int64_t b, int64_t y, int64_t x, int64_t c) {
        return (int64_t)in.get<T>(((b * g.in_h + y) * g.in_w + x) * g.C + c);
    };
    for (int64_t b = 0; b < g.N; ++b) {
        for (int64_t y = 0; y < g.out_h; ++y) {
            const Coord &cy = ys[y];
            for (int64_t x = 0; x < g.out_w; ++x) {
                const Coord &cx = xs[x];
                for (int64_t c = 0; c < g.C; ++c) {
                    // Each pair of weights adds up to 1024, so the four products together weigh
                    // 2^20, which the division below takes out again.
                    const int64_t sum = P(b, cy.lower, cx.lower, c) * (1024 - cy.d10) * (1024 - cx.d10) +
                                        P(b, cy.upper, cx.lower, c) * cy.d10 * (1024 - cx.d10) +
                                        P(b, cy.lower, cx.upper, c) * (1024 - cy.d10) * cx.d10 +
                                        P(b, cy.upper, cx.upper, c) * cy.d10 * cx.d10;
                    // Division truncates towards zero, so half a unit is added with the sign of
                    // the sum: 2.5 becomes 3 and -2.5 becomes -3.
                    const int64_t round = sum > 0 ? (1 << 19) : -(1 << 19);
                    out.set<T>(((b * g.out_h + y) * g.out_w + x) * g.out_c + c,
                               (T)((sum + round) / (1 << 20)));
                }
            }
        }
    }
}

void resize_uint8(const Geometry &g, const std::vector<Coord> &ys, const std::vector<Coord> &xs,
                  const Operand &in, const Operand &out) {
    const auto P = [&](int64_t b, int64_t y, int64_t x, int64_t c) {
        return (float)in.get<uint8_t>(((b * g.in_h + y) * g.in_w + x) * g.C + c);
    };
    for (int64_t b = 0; b < g.N; ++b) {
        for (int64_t y = 0; y < g.out_h; ++y) {
            const Coord &cy = ys[y];
            for (int64_t x = 0; x < g.out_w; ++x) {
                const Coord &cx = xs[x];
                for (int64_t c = 0; c < g.C; ++c) {
                    const float v = P(b, cy.lower, cx.lower, c) * (1 - cy.d) * (1 - cx.d) +
                                    P(b, cy.upper, cx.lower, c) * cy.d * (1 - cx.d) +
                                    P(b, cy.lower, cx.upper, c) * (1 - cy.d) * cx.d +
                                    P(b, cy.upper, cx.upper, c) * cy.d * cx.d;
                    // Adding 0.5 before the fraction is cut off rounds to nearest, so 10.5 is
                    // stored as 11.
                    out.set<uint8_t>(((b * g.out_h + y) * g.out_w + x) * g.out_c + c,
                                     (uint8_t)(uint32_t)saturate_int64(v + 0.5f));
                }
            }
        }
    }
}

void resize_float(const Geometry &g, const std::vector<Coord> &ys, const std::vector<Coord> &xs,
                  const Operand &in, const Operand &out) {
    // The sums below accumulate in the output itself, so it has to start at zero.
    memset(out.base, 0, (size_t)(g.N * g.out_h * g.out_w * g.C) * sizeof(float));
    int64_t o = 0;
    for (int64_t b = 0; b < g.N; ++b) {
        for (int64_t y = 0; y < g.out_h; ++y) {
            const Coord &cy = ys[y];
            for (int64_t x = 0; x < g.out_w; ++x, o += g.C) {
                const Coord &cx = xs[x];
                // The first digit selects the lower or upper row, the second the lower or upper
                // column; the weights w00 to w11 follow the same scheme.
                const int64_t p00 = ((b * g.in_h + cy.lower) * g.in_w + cx.lower) * g.C;
                const int64_t p01 = ((b * g.in_h + cy.lower) * g.in_w + cx.upper) * g.C;
                const int64_t p10 = ((b * g.in_h + cy.upper) * g.in_w + cx.lower) * g.C;
                const int64_t p11 = ((b * g.in_h + cy.upper) * g.in_w + cx.upper) * g.C;
                const float w00 = (1 - cy.d) * (1 - cx.d), w01 = (1 - cy.d) * cx.d, w10 = cy.d * (1 - cx.d),
                            w11 = cy.d * cx.d;
                for (int64_t c = 0; c < g.C; ++c) {
                    float v = out.get<float>(o + c);
                    // The order of the four steps affects the rounding of the last bits, so
                    // reordering them can change results.
                    v = fmaf(in.get<float>(p00 + c), w00, v);
                    v = fmaf(in.get<float>(p01 + c), w01, v);
                    v = fmaf(in.get<float>(p10 + c), w10, v);
                    v = fmaf(in.get<float>(p11 + c), w11, v);
                    out.set<float>(o + c, v);
                }
            }
        }
    }
}

}  // namespace

bool prepare_resize_bilinear(KernelContext &, NodeInfo &node, const loadable::ResizeBilinearParams &params) {
    // Together the two flags map the last output row of a downscale past the
    // last input row; the pair has no meaning and is refused.
    ORVU_OP_CHECK(!(params.align_corners() && params.half_pixel_centers()));
    // Kept as 0 or 1 for the run step, which does not see the parameter table.
    node.op_params.resize_bilinear.align_corners = params.align_corners() ? 1 : 0;
    node.op_params.resize_bilinear.half_pixel_centers = params.half_pixel_centers() ? 1 : 0;
    return true;
}

bool do_resize_bilinear(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    const TensorInfo &input_tensor = ctx.tensor_records()[node.inputs[0]];
    const TensorInfo &output_tensor = ctx.tensor_records()[node.outputs[0]];
    ORVU_OP_CHECK(input_tensor.type == output_tensor.type);
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!maps.input(node.inputs[0], in) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    const bool align = node.op_params.resize_bilinear.align_corners != 0;
    const bool half = node.op_params.resize_bilinear.half_pixel_centers != 0;
    Geometry g{input_tensor.shape[0],  input_tensor.shape[1],  input_tensor.shape[2], input_tensor.shape[3],
               output_tensor.shape[1], output_tensor.shape[2], output_tensor.shape[3]};
    ORVU_OP_CHECK(element_count(input_tensor.shape) >= 0 && element_count(output_tensor.shape) >= 0);
    // Nothing to write counts as success. Leaving here also keeps zero output extents away from
    // the scale computations, which divide by them.
    if (g.N == 0 || g.C == 0 || g.out_h == 0 || g.out_w == 0) {
        return true;
    }
    // An empty input has no neighbour to interpolate from.
    ORVU_OP_CHECK(g.in_h > 0 && g.in_w > 0);
    const DataType type = output_tensor.type;
    const int64_t esize = data_type_size(type);
    const bool fixed = type == DataType::Int8 || type == DataType::Int16;
    ORVU_OP_CHECK(type == DataType::UInt8 || fixed || type == DataType::Float32);
    ORVU_OP_CHECK(in.fits(g.N * g.in_h * g.in_w * g.C, esize));
    // Float output is packed with the input's channel count, while the integer forms step by the
    // output's own. A stride smaller than C would let neighbouring pixels overwrite each other,
    // hence the next check.
    const int64_t out_c = type == DataType::Float32 ? g.C : g.out_c;
    ORVU_OP_CHECK(out_c >= g.C);
    ORVU_OP_CHECK(out.fits(g.N * g.out_h * g.out_w * out_c, esize));
    // Coordinates depend on the row or the column alone, so a 100 by 200 output needs 300 entries
    // and not 20000.
    std::vector<Coord> ys(g.out_h), xs(g.out_w);
    if (fixed) {
        const int32_t sy = fixed_scale(g.in_h, g.out_h, align), sx = fixed_scale(g.in_w, g.out_w, align);
        for (int64_t y = 0; y < g.out_h; ++y) {
            ys[y] = fixed_coord(y, sy, g.in_h, half);
        }
        for (int64_t x = 0; x < g.out_w; ++x) {
            xs[x] = fixed_coord(x, sx, g.in_w, half);
        }
        type == DataType::Int8 ? resize_fixed<int8_t>(g, ys, xs, in, out)
                               : resize_fixed<int16_t>(g, ys, xs, in, out);
        return true;
    }
    const float sy = float_scale(g.in_h, g.out_h, align), sx = float_scale(g.in_w, g.out_w, align);
    for (int64_t y = 0; y < g.out_h; ++y) {
        ys[y] = float_coord(y, sy, g.in_h, half);
    }
    for (int64_t x = 0; x < g.out_w; ++x) {
        xs[x] = float_coord(x, sx, g.in_w, half);
    }
    // Both float-coordinate forms share the same tables and differ only in how they read, round
    // and store the elements.
    type == DataType::UInt8 ? resize_uint8(g, ys, xs, in, out) : resize_float(g, ys, xs, in, out);
    return true;
}

}  // namespace runtime
}  // namespace orvu
