// WebSocket peer of the live-view tests (npm ws).
//   read URL SECONDS OUT [COOKIE]  joins the binary messages into OUT and prints
//                                  a JSON summary (count, sizes, top-level boxes
//                                  of the first two messages, and the largest step
//                                  between the decode times of successive fragments)
//   send URL FILE CHUNK [COOKIE]   sends FILE in messages of CHUNK bytes
//   probe URL [COOKIE]             prints "open" or "refused <reason>"
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [mode, url, ...rest] = process.argv.slice(2);

function connect(cookie) {
    const headers = cookie ? { Cookie: cookie } : {};
    return new WebSocket(url, 'movie', { headers, maxPayload: 64 * 1024 * 1024 });
}

function boxes(buf) {
    const out = [];
    for (let p = 0; p + 8 <= buf.length;) {
        const size = buf.readUInt32BE(p);
        out.push(buf.toString('latin1', p + 4, p + 8));
        if (size < 8)
            break;
        p += size;
    }
    return out;
}

if (mode === 'read') {
    const [seconds, outPath, cookie] = rest;
    const ws = connect(cookie);
    const sizes = [];
    const heads = [];
    const fd = fs.openSync(outPath, 'w');
    let lastTime = null;
    let maxStep = 0;
    ws.on('message', (data) => {
        sizes.push(data.length);
        const at = data.indexOf('tfdt');
        if (at >= 0 && at + 16 <= data.length) {
            const t = data[at + 4] === 1 ? Number(data.readBigUInt64BE(at + 8)) : data.readUInt32BE(at + 8);
            if (lastTime !== null)
                maxStep = Math.max(maxStep, t - lastTime);
            lastTime = t;
        }
        if (heads.length < 2)
            heads.push(boxes(data));
        fs.writeSync(fd, data);
    });
    ws.on('open', () => setTimeout(() => ws.close(), Number(seconds) * 1000));
    ws.on('error', (e) => { console.log(JSON.stringify({ error: String(e.message) })); process.exit(1); });
    ws.on('close', () => {
        fs.closeSync(fd);
        console.log(JSON.stringify({ count: sizes.length, maxStep, sizes, heads }));
        process.exit(0);
    });
} else if (mode === 'send') {
    const [file, chunk, cookie] = rest;
    const data = fs.readFileSync(file);
    const ws = connect(cookie);
    ws.on('open', async () => {
        for (let p = 0; p < data.length; p += Number(chunk)) {
            ws.send(data.subarray(p, p + Number(chunk)));
            // Paced at about real time (2048 bytes are 64 ms of 16 kHz PCM), like a microphone.
            await new Promise((r) => setTimeout(r, 20));
        }
        setTimeout(() => ws.close(), 300);
    });
    ws.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
    ws.on('close', () => { console.log('sent ' + data.length); process.exit(0); });
} else if (mode === 'probe') {
    const [cookie] = rest;
    const ws = connect(cookie);
    ws.on('open', () => { console.log('open'); ws.close(); });
    ws.on('unexpected-response', (req, res) => { console.log('refused ' + res.statusCode); process.exit(0); });
    ws.on('error', (e) => { console.log('refused ' + e.message); process.exit(0); });
    ws.on('close', () => process.exit(0));
} else {
    console.error('usage: ws_client.js read|send|probe URL ...');
    process.exit(2);
}
