// Multinomial: class indices drawn from unnormalised log-probabilities with
// a Philox4x32-10 stream keyed by the node's seeds, or by two draws from a
// process-wide MT19937-64 generator when both seeds are 0.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Shared by every context of the process; draws never interleave.
class SeedGenerator {
public:
    // The function-local static is built, and so seeded, on the first call; the language lets one
    // thread construct it while others wait.
    static SeedGenerator &instance() {
        static SeedGenerator generator;
        return generator;
    }
    void draw(uint64_t *a, uint64_t *b) {
        // The engine's state changes on every step and has no locking of its own, so both steps
        // run under one lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        *a = m_engine();
        *b = m_engine();
    }

private:
    SeedGenerator() {
        uint32_t seed = 0;
        FILE *f = orvu_os_open_file("/dev/urandom", ORVU_OS_FILE_RB);
        if (f) {
            orvu_os_read_file(&seed, sizeof(seed), f);
            orvu_os_close_file(f);
        }
        m_engine.seed((uint64_t)seed);
    }
    std::mutex m_mutex;
    std::mt19937_64 m_engine;
};

class Philox4x32 {
public:
    // The seed becomes the 64-bit key and seed2 the upper half of the 128-bit counter, low word
    // first. The lower half counts blocks from 0, so streams that differ only in seed2 start at
    // distant counter values.
    Philox4x32(uint64_t seed, uint64_t seed2)
        : m_key{(uint32_t)seed, (uint32_t)(seed >> 32)},
          m_counter{0, 0, (uint32_t)seed2, (uint32_t)(seed2 >> 32)} {}

    // A uniform double in [0, 1) from the next two words of the stream.
    double uniform() {
        const uint32_t w0 = next(), w1 = next();
        // Exponent bits 1023 with 52 random mantissa bits form a double in [1, 2), and subtracting
        // 1 moves it to [0, 1). With w0 = 0x80000 and w1 = 0 the double is 1.5 and the result 0.5.
        // The top 12 bits of w0 are discarded.
        const uint64_t bits = (uint64_t)1023 << 52 | (uint64_t)(w0 & 0xFFFFF) << 32 | w1;
        double d;
        memcpy(&d, &bits, sizeof(d));
        return d - 1.0;
    }

private:
    uint32_t next() {
        // m_used starts at 4, so the first call generates a block. A block of four words then
        // serves two uniform values.
        if (m_used == 4) {
            block();
            m_used = 0;
        }
        return m_block[m_used++];
    }

    void block() {
        uint32_t c[4] = {m_counter[0], m_counter[1], m_counter[2], m_counter[3]};
        uint32_t k[2] = {m_key[0], m_key[1]};
        // The four new words are computed before c is overwritten, because each of them depends on
        // the old values. The key is advanced on the local copy k, so every block starts again
        // from m_key.
        for (int round = 0; round < 10; ++round) {
            const uint64_t p0 = (uint64_t)0xD2511F53u * c[0], p1 = (uint64_t)0xCD9E8D57u * c[2];
            const uint32_t n0 = (uint32_t)(p1 >> 32) ^ c[1] ^ k[0], n1 = (uint32_t)p1;
            const uint32_t n2 = (uint32_t)(p0 >> 32) ^ c[3] ^ k[1], n3 = (uint32_t)p0;
            c[0] = n0, c[1] = n1, c[2] = n2, c[3] = n3;
            k[0] += 0x9E3779B9u;
            k[1] += 0xBB67AE85u;
        }
        memcpy(m_block, c, sizeof(c));
        // Increments the 128-bit counter with carry, going on to the next word only when the
        // current one wraps to 0: {0xFFFFFFFF, 0, ...} becomes {0, 1, ...}.
        for (uint32_t &word : m_counter) {
            if (++word != 0) {
                break;
            }
        }
    }

    uint32_t m_key[2];
    uint32_t m_counter[4];
    uint32_t m_block[4] = {};
    int m_used = 4;
};

}  // namespace

bool prepare_multinomial(KernelContext &, NodeInfo &node, const loadable::MultinomialParams &params) {
    node.op_params.multinomial.seed = params.seed();
    node.op_params.multinomial.seed2 = params.seed2();
    return true;
}

bool do_multinomial(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    ORVU_OP_CHECK(node.inputs.size() == 2);
    ORVU_OP_CHECK(node.outputs.size() == 1);
    OpMappings maps(ctx, invoke);
    Operand logits, samples_op, out;
    if (!maps.model_buffer(node.inputs[0], logits) || !maps.model_buffer(node.inputs[1], samples_op) ||
        !maps.output(node.outputs[0], out)) {
        return false;
    }
    const std::vector<int32_t> &dims = logits.tensor->original_shape;
    ORVU_OP_CHECK(dims.size() >= 2);
    const int64_t batch = dims[0], classes = dims[1];
    ORVU_OP_CHECK(batch >= 0 && classes >= 0 && logits.fits<float>(batch * classes));
    ORVU_OP_CHECK(samples_op.fits<int32_t>(1));
    const int64_t num_samples = samples_op.get<int32_t>(0);
    const DataType type = out.tensor->type;
    ORVU_OP_CHECK(type == DataType::Int32 || type == DataType::Int64);
    // A sample count of zero or less gives n = 0: nothing is written and the kernel still
    // succeeds.
    const int64_t n = num_samples > 0 ? batch * num_samples : 0;
    ORVU_OP_CHECK(out.fits(n, data_type_size(type)));
    memset(out.base, 0, (size_t)n * 4);
    uint64_t seed = (uint64_t)(int64_t)node.op_params.multinomial.seed;
    uint64_t seed2 = (uint64_t)(int64_t)node.op_params.multinomial.seed2;
    if (seed == 0 && seed2 == 0) {
        SeedGenerator::instance().draw(&seed, &seed2);
    }
    // One stream serves the whole batch, two words per sample, so sample s of a row starts at word
    // 2 * (row * num_samples + s). Changing the loop order would change the results for a given
    // seed.
    Philox4x32 stream(seed, seed2);
    std::vector<double> cdf(classes);
    for (int64_t row = 0; row < batch && num_samples > 0; ++row) {
        // The row's largest finite logit is subtracted before exp, so the largest term is exp(0) =
        // 1 and big logits cannot overflow. The FLT_MAX comparison is false for NaN and
        // infinities, which leaves them out.
        float m = -FLT_MAX;
        for (int64_t j = 0; j < classes; ++j) {
            const float x = logits.get<float>(row * classes + j);
            if (fabsf(x) <= FLT_MAX) {
                m = std::max(m, x);
            }
        }
        double running = 0;
        for (int64_t j = 0; j < classes; ++j) {
            const float x = logits.get<float>(row * classes + j);
            if (fabsf(x) <= FLT_MAX) {
                running += exp((double)x - (double)m);
            }
            // A skipped class repeats the previous sum and so has zero width. Logits {1, NaN, 1}
            // give {1, 1, 2}: target 0.4 selects class 0, target 1.0 selects class 2, and class 1
            // cannot be selected.
            cdf[j] = running;
        }
        const double total = classes > 0 ? cdf[classes - 1] : 0.0;
        for (int64_t s = 0; s < num_samples; ++s) {
            const double target = stream.uniform() * total;
            // Finds the first class whose running sum is strictly greater than the target, so a
            // target of 0 also passes over leading classes of zero width.
            const int64_t sample = std::upper_bound(cdf.begin(), cdf.end(), target) - cdf.begin();
            if (type == DataType::Int32) {
                out.set<int32_t>(row * num_samples + s, (int32_t)sample);
            } else {
                out.set<int64_t>(row * num_samples + s, sample);
            }
        }
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
