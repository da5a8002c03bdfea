// Time-of-flight calibration: checks a module's flash image and decodes its
// per-pixel planes, per-column tables, scalar records and register scripts.
// Plain computation over memory; the image is outside input, so every offset
// and count in it is checked against its length before anything is read.
#ifndef IPC_VIDEO_TOFCAL_H
#define IPC_VIDEO_TOFCAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ipc::tofcal {

constexpr std::size_t kHeaderSize = 211;
constexpr std::size_t kParamsSize = 41;
constexpr int kStride = 320;
constexpr int kMaxW = 320;
constexpr int kMaxH = 240;
constexpr std::size_t kPlaneSize = std::size_t(kStride) * kMaxH;

enum class Result { Ok, WordChecksum, ByteChecksum, UnknownModel, OutOfBounds };
const char *result_text(Result r);

enum class Layout { Base, Opn8018, Opn8001 };
const char *layout_name(Layout l);

struct Params {  // the engine's 41-byte calibration parameter record
    uint8_t byte;
    float v[10];
};

struct ScriptEntry {
    uint8_t address;  // 8-bit form
    std::vector<uint8_t> pairs;  // register, value; register 0: delay
    std::size_t count() const { return pairs.size() / 2; }
};

// The decoders' view of the image; the loader has checked every region the
// layout reads before it hands out a parser.
class CoeffParse {
public:
    CoeffParse(const uint8_t *image, std::size_t len);
    virtual ~CoeffParse() = default;
    // planes: kPlaneSize entries each, stride kStride; W × H written.
    virtual void decode_planes012(int16_t *p0, int16_t *p1, int16_t *p2) const;
    virtual void decode_planes345(int16_t *p3, int16_t *p4, int16_t *p5) const;
    virtual void decode_plane6(int16_t *p6) const;
    virtual void decode_plane7(int16_t *p7) const;
    virtual void decode_plane8(int16_t *p8) const;  // kStride entries
    virtual void decode_scalars(int32_t k[4], int32_t m[5]) const;
    // Whether every region this layout reads lies inside the image.
    virtual bool in_bounds() const;
    virtual Layout layout() const { return Layout::Base; }
    int width() const { return w_; }
    int height() const { return h_; }

protected:
    uint32_t u32(std::size_t off) const;
    const uint8_t *img_;
    std::size_t len_;
    int w_, h_;
};

class OPN8008CoeffParse : public CoeffParse {
public:
    using CoeffParse::CoeffParse;
};

class OPN8018CoeffParse : public CoeffParse {
public:
    using CoeffParse::CoeffParse;
    void decode_planes012(int16_t *p0, int16_t *p1, int16_t *p2) const override;
    void decode_planes345(int16_t *p3, int16_t *p4, int16_t *p5) const override;
    void decode_plane6(int16_t *p6) const override;
    void decode_plane7(int16_t *p7) const override;
    void decode_plane8(int16_t *p8) const override;
    void decode_scalars(int32_t k[4], int32_t m[5]) const override;
    bool in_bounds() const override;
    Layout layout() const override { return Layout::Opn8018; }
};

class OPN8001CoeffParse : public CoeffParse {
public:
    using CoeffParse::CoeffParse;
    void decode_planes012(int16_t *p0, int16_t *p1, int16_t *p2) const override;
    void decode_planes345(int16_t *p3, int16_t *p4, int16_t *p5) const override;
    void decode_plane6(int16_t *p6) const override;
    void decode_plane7(int16_t *p7) const override;
    void decode_plane8(int16_t *p8) const override;
    void decode_scalars(int32_t k[4], int32_t m[5]) const override;
    bool in_bounds() const override;
    Layout layout() const override { return Layout::Opn8001; }
};

// The base layout's plane 6 term, separate so that its arithmetic can be
// checked beyond what 12-bit row gains can store.
int16_t base_plane6(int r6, int s, unsigned rowgain, unsigned b6);

class Loader {
public:
    // Copies the header, runs the checks, picks the parser and reads the
    // script tables; the image must outlive the loader.
    Result load(const uint8_t *image, std::size_t len);
    const CoeffParse *parser() const { return parser_.get(); }
    uint32_t max_integration() const;
    Params params() const;
    // The same as the engine keeps it: the byte, then the ten floats packed
    // little-endian.
    void params_record(uint8_t out[kParamsSize]) const;
    uint16_t limit(int i) const;  // 0 or 1: bytes 82–83, 84–85
    // table 1 or 2; nullptr when there is no such entry.
    const ScriptEntry *script(int table, std::size_t index) const;
    std::size_t script_count(int table) const;
    const uint8_t *header() const { return header_; }

private:
    uint8_t header_[kHeaderSize] = {};
    std::vector<ScriptEntry> tables_[2];
    std::unique_ptr<CoeffParse> parser_;
};

// Little-endian and bit-field helpers shared with the generator.
uint32_t rd_le(const uint8_t *p, int nbytes);
int32_t sext(uint32_t v, int bits);  // masks to bits, then sign-extends
// Value i of a stream of n-bit fields packed least significant bit first.
uint32_t rd_bits(const uint8_t *p, std::size_t i, int n);

}  // namespace ipc::tofcal

#endif
