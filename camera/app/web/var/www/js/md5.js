// MD5 of a text's UTF-8 bytes as lower-case hex: HTTP Digest needs it and
// Web Crypto offers no MD5.
const S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const K = new Uint32Array(64);
for (let i = 0; i < 64; i++)
    K[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 0x100000000) >>> 0;

export function md5(text) {
    const bytes = new TextEncoder().encode(text);
    const words = ((bytes.length + 8) >>> 6) + 1;
    const m = new Uint32Array(words * 16);
    for (let i = 0; i < bytes.length; i++)
        m[i >>> 2] |= bytes[i] << ((i % 4) * 8);
    m[bytes.length >>> 2] |= 0x80 << ((bytes.length % 4) * 8);
    m[words * 16 - 2] = (bytes.length * 8) >>> 0;
    m[words * 16 - 1] = Math.floor(bytes.length / 0x20000000);
    let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    for (let blk = 0; blk < m.length; blk += 16) {
        let a = a0, b = b0, c = c0, d = d0;
        for (let i = 0; i < 64; i++) {
            let f, g;
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            const s = S[(i >>> 4) * 4 + (i % 4)];
            const x = (a + f + K[i] + m[blk + g]) | 0;
            a = d; d = c; c = b;
            b = (b + ((x << s) | (x >>> (32 - s)))) | 0;
        }
        a0 = (a0 + a) | 0; b0 = (b0 + b) | 0; c0 = (c0 + c) | 0; d0 = (d0 + d) | 0;
    }
    let hex = '';
    for (const v of [a0, b0, c0, d0])
        for (let i = 0; i < 4; i++)
            hex += ((v >>> (i * 8)) & 0xff).toString(16).padStart(2, '0');
    return hex;
}
