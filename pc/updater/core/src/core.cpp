/*
 * Turns a list of server entries and a set of downloaded Base64 texts into the writes of an
 * installation, without touching the disk. planInstall drives most of it: it finds the entry of a
 * file by server path, builds the destination below the target, checks the form of the hash,
 * decodes the text and compares the digest of the decoded bytes. A write is queued only after all
 * of these steps, and one error empties the queue. The remaining functions compare lists, pick an
 * installer name and compute progress on their own. No state is kept between calls.
 */
#include "updater/core.h"

#include <array>
#include <cstring>

namespace updater {

// Compares every fresh entry with the local ones until a match is found, so the order of local
// does not matter. serverPath is left out: a file that only moved on the server does not count as
// changed.
std::vector<size_t> changedEntries(const std::vector<VersionEntry> &fresh,
                                   const std::vector<VersionEntry> &local) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < fresh.size(); ++i) {
        bool upToDate = false;
        for (const auto &l : local) {
            if (l.pcPath == fresh[i].pcPath && l.hash == fresh[i].hash) {
                upToDate = true;
                break;
            }
        }
        if (!upToDate) {
            changed.push_back(i);
        }
    }
    return changed;
}

std::map<std::string, VersionEntry> serverPathMap(const std::vector<VersionEntry> &entries) {
    std::map<std::string, VersionEntry> map;
    for (const auto &e : entries) {
        // Assignment through operator[] replaces an earlier entry; insert or emplace would keep
        // the first one instead.
        map[e.serverPath] = e;
    }
    return map;
}

std::string trimmed(std::string_view text) {
    const char *blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    // Text of blanks only has to leave here, as the length below would be computed from npos. Past
    // this point last is always found.
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string installerName(const std::vector<VersionEntry> &entries) {
    for (const auto &e : entries) {
        // Case-sensitive, and searched in the whole path rather than at its end, so a name with a
        // trailing blank such as "/setup/ inst.exe " is still found and comes back as "inst.exe".
        if (e.pcPath.find(".exe") != std::string::npos) {
            const size_t slash = e.pcPath.rfind('/');
            return trimmed(slash == std::string::npos ? e.pcPath : e.pcPath.substr(slash + 1));
        }
    }
    return {};
}

int64_t percentage(int64_t received, int64_t total) {
    if (received <= 0 || total <= 0) {
        return 0;
    }
    // Multiplying first keeps the fraction: 50 of 100 gives 5000 / 100 = 50, where dividing first
    // would give 0. The result is not capped, so received above total gives more than 100.
    return received * 100 / total;
}

// Rebuilds the path from its components instead of editing the text, so only components that
// passed the checks reach the result. "/bin//a.dll" under "base" becomes "base/bin/a.dll". base
// itself is taken as it is.
std::optional<std::string> joinUnder(std::string_view base, std::string_view sub) {
    if (sub.find('\0') != std::string_view::npos || sub.find('\\') != std::string_view::npos ||
        sub.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    if (!sub.empty() && sub.front() == '/') {
        sub.remove_prefix(1);
    }
    if (!sub.empty() && sub.front() == '/') {
        return std::nullopt;  // "//host/share" or an absolute path
    }
    std::string joined(base);
    bool named = false;
    size_t start = 0;
    // The bound is inclusive so that an empty sub or a trailing slash yields one last empty part;
    // the step to end + 1 then ends the loop.
    while (start <= sub.size()) {
        size_t end = sub.find('/', start);
        if (end == std::string_view::npos) {
            end = sub.size();
        }
        const std::string_view part = sub.substr(start, end - start);
        // Only a whole component counts, so a name like "..a" passes. "/a/.." is refused too,
        // although it would resolve to the base itself.
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            joined += '/';
            joined += part;
            named = true;
        }
        start = end + 1;
    }
    if (!named) {
        return std::nullopt;
    }
    return joined;
}

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// Collects 6 bits per character in acc and emits three bytes after every fourth one. On failure
// out may hold the bytes decoded so far, so it must not be used then.
bool base64Decode(std::string_view text, std::string &out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int have = 0;  // sextets in acc
    int pad = 0;   // "=" seen
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            ++pad;
            // Padding needs at least two sextets before it, because a single one holds 6 bits and
            // cannot fill a byte. This also refuses "=" right after a complete group.
            if (pad > 2 || have < 2) {
                return false;
            }
            continue;
        }
        const int v = base64Value(c);
        // Once padding has been seen, any further data character ends the decoding, so two padded
        // texts cannot be joined.
        if (v < 0 || pad > 0) {
            return false;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out += static_cast<char>((acc >> 16) & 0xff);
            out += static_cast<char>((acc >> 8) & 0xff);
            out += static_cast<char>(acc & 0xff);
            acc = 0;
            have = 0;
        }
    }
    if (pad > 0) {
        // The padding completes the last group exactly.
        if (have + pad != 4) {
            return false;
        }
    } else if (have == 1) {
        return false;
    }
    // Two sextets are 12 bits, of which the low 4 are dropped: "Zg==" gives 25 * 64 + 32 = 1632,
    // and 1632 >> 4 is 102, the letter f. Three sextets are 18 bits and give two bytes, dropping
    // the low 2.
    if (have == 2) {
        out += static_cast<char>((acc >> 4) & 0xff);
    } else if (have == 3) {
        out += static_cast<char>((acc >> 10) & 0xff);
        out += static_cast<char>((acc >> 2) & 0xff);
    }
    return true;
}

namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, since a shift by 32 is undefined; the constants used below do.
uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Mixes one block of 64 readable bytes into h. The sums rely on the wraparound of uint32_t.
void compress(std::array<uint32_t, 8> &h, const unsigned char *block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are big-endian whatever the machine. The casts come before the shifts because a
        // byte would promote to signed int, which a shift by 24 can overflow.
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 =
            hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables move down one place from the end upwards, so each takes its neighbour's
        // old value; t1 and t2 must be computed before this.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    size_t n = data.size();
    while (n >= 64) {
        compress(h, p);
        p += 64;
        n -= 64;
    }
    unsigned char tail[128] = {};
    std::memcpy(tail, p, n);
    tail[n] = 0x80;
    // The tail needs one marker byte and 8 length bytes after the data, so up to 55 bytes fit into
    // one block and 56 or more need two.
    const size_t tailLen = n < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(data.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        // Writes the length of the whole input in bits, not of the tail, from the last byte
        // backwards. For "abc" that is 24, so the block ends in 0x18.
        tail[tailLen - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    compress(h, tail);
    if (tailLen == 128) {
        compress(h, tail + 64);
    }
    static const char *digits = "0123456789abcdef";
    std::string hex;
    for (uint32_t v : h) {
        for (int s = 28; s >= 0; s -= 4) {
            hex += digits[(v >> s) & 0xf];
        }
    }
    return hex;
}

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

namespace {

std::string lowered(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// Errors do not stop the loop, so the plan reports each failing file at once. A file without a
// usable entry is no error and leaves ok as it is.
InstallPlan planInstall(const std::vector<VersionEntry> &entries, const std::vector<DownloadedFile> &files,
                        std::string_view target) {
    InstallPlan plan;
    const auto map = serverPathMap(entries);
    for (const auto &f : files) {
        const size_t slash = f.relPath.rfind('/');
        // Only the part after the last slash is used: "bin/a.b64" looks up "/a.b64". An entry
        // whose serverPath has a folder is therefore not found.
        const std::string key =
            "/" + trimmed(slash == std::string::npos ? std::string_view(f.relPath)
                                                     : std::string_view(f.relPath).substr(slash + 1));
        const auto it = map.find(key);
        if (it == map.end() || it->second.pcPath.empty()) {
            continue;
        }
        const VersionEntry &e = it->second;
        const auto destination = joinUnder(target, e.pcPath);
        if (!destination) {
            plan.errors.push_back("refused path: " + e.pcPath);
            plan.ok = false;
            continue;
        }
        // Checked before decoding, so that a malformed hash is reported as such and not as a
        // mismatch.
        if (!isSha256Hex(e.hash)) {
            plan.errors.push_back("hash of " + e.pcPath + " is not a SHA-256: " + e.hash);
            plan.ok = false;
            continue;
        }
        std::string bytes;
        if (!base64Decode(f.body, bytes)) {
            plan.errors.push_back("not Base64: " + f.relPath);
            plan.ok = false;
            continue;
        }
        // sha256Hex writes lowercase, while the entry may use either case.
        if (sha256Hex(bytes) != lowered(e.hash)) {
            plan.errors.push_back("hash mismatch: " + e.pcPath);
            plan.ok = false;
            continue;
        }
        plan.writes.push_back({*destination, std::move(bytes)});
    }
    if (!plan.ok) {
        plan.writes.clear();
    }
    return plan;
}

}  // namespace updater
