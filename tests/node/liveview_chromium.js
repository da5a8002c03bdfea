// Plays a live-view WebSocket stream through Media Source in headless
// Chromium (Debian's, driven by puppeteer-core) and prints what the player
// saw as JSON. The page logs in on the camera's origin, so the browser holds
// the token cookie itself; the player is this script's own, not the camera's.
//   liveview_chromium.js HTTP_BASE WS_URL SECONDS
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [base, wsUrl, seconds] = process.argv.slice(2);

function chromiumPath() {
    if (process.env.IPCAM_CHROMIUM)
        return process.env.IPCAM_CHROMIUM;
    for (const dir of (process.env.PATH || '').split(':'))
        for (const name of ['chromium', 'chromium-browser'])
            if (fs.existsSync(path.join(dir, name)))
                return path.join(dir, name);
    return '/usr/bin/chromium';
}

async function main() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ipcam-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
        `--user-data-dir=${profile}`];
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), args, headless: true, userDataDir: profile });
    try {
        const page = await browser.newPage();
        const mediaErrors = [];
        const cdp = await page.createCDPSession();
        await cdp.send('Media.enable');
        cdp.on('Media.playerErrorsRaised', (e) => mediaErrors.push(...e.errors.map((x) => JSON.stringify(x))));
        cdp.on('Media.playerMessagesLogged', (e) => e.messages.filter((m) => m.level === 'error')
            .forEach((m) => mediaErrors.push(m.message)));
        await page.goto(base + '/ISAPI', { waitUntil: 'domcontentloaded' });
        const result = await page.evaluate(async (wsUrl, seconds) => {
            const r = await fetch('/ISAPI/Security/Login', { method: 'POST',
                body: '<UserCheck><username>admin</username><password>qelto</password></UserCheck>' });
            await r.text();
            document.body.innerHTML = '<video id="v" muted playsinline width="640" height="360"></video>';
            const video = document.getElementById('v');
            video.muted = true;
            const ms = new MediaSource();
            video.src = URL.createObjectURL(ms);
            await new Promise((ok) => ms.addEventListener('sourceopen', ok, { once: true }));
            const errors = [];
            let sb = null;
            const queue = [];
            let messages = 0;
            const pump = () => {
                if (sb && !sb.updating && queue.length)
                    try { sb.appendBuffer(queue.shift()); } catch (e) { errors.push('append: ' + e.message); }
            };
            const codecOf = (buf) => {
                for (let i = 0; i + 8 < buf.length; i++)
                    if (buf[i] === 0x61 && buf[i + 1] === 0x76 && buf[i + 2] === 0x63 && buf[i + 3] === 0x43) {
                        const hex = (b) => b.toString(16).padStart(2, '0');
                        return 'avc1.' + hex(buf[i + 5]) + hex(buf[i + 6]) + hex(buf[i + 7]);
                    }
                return 'avc1.640028';
            };
            let presented = 0;
            const onFrame = (now, meta) => { presented = meta.presentedFrames; video.requestVideoFrameCallback(onFrame); };
            video.requestVideoFrameCallback(onFrame);
            const ws = new WebSocket(wsUrl, 'movie');
            ws.binaryType = 'arraybuffer';
            let codec = '';
            ws.onmessage = (ev) => {
                const buf = new Uint8Array(ev.data);
                messages++;
                if (!sb) {
                    codec = codecOf(buf);
                    sb = ms.addSourceBuffer('video/mp4; codecs="' + codec + '"');
                    sb.mode = 'segments';
                    sb.addEventListener('updateend', pump);
                    sb.addEventListener('error', () => errors.push('sourcebuffer error'));
                    video.play().catch((e) => errors.push('play: ' + e.message));
                }
                queue.push(buf);
                pump();
            };
            let opened = false;
            ws.onopen = () => { opened = true; };
            ws.onerror = () => errors.push('websocket error');
            video.addEventListener('error', () => errors.push('video error ' + (video.error && video.error.message)));
            const snap = () => {
                const c = document.createElement('canvas');
                c.width = 160; c.height = 90;
                const g = c.getContext('2d');
                g.drawImage(video, 0, 0, c.width, c.height);
                return g.getImageData(0, 0, c.width, c.height).data;
            };
            const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
            const lag = [];
            for (let t = 0; t < seconds; t++) {
                await sleep(1000);
                const b = video.buffered;
                if (b.length)
                    lag.push(b.end(b.length - 1) - video.currentTime);
            }
            const a = snap();
            await sleep(1000);
            const b = snap();
            let min = 255, max = 0, diff = 0, box = [160, 90, 0, 0];
            for (let i = 0; i < a.length; i += 4) {
                min = Math.min(min, a[i]); max = Math.max(max, a[i]);
                if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 60) {
                    diff++;
                    const x = (i / 4) % 160, y = Math.floor(i / 4 / 160);
                    box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
                }
            }
            // What was sent until now is counted once the player has caught up with it.
            ws.close();
            const sent = messages;
            for (let i = 0; i < 40; i++) {
                const r = video.buffered;
                if (queue.length === 0 && !(sb && sb.updating) && r.length &&
                    video.currentTime >= r.end(r.length - 1) - 0.1)
                    break;
                await sleep(100);
            }
            // Frames that reached the decoder (shown or dropped by the compositor).
            const decoded = video.getVideoPlaybackQuality().totalVideoFrames;
            const ranges = [];
            for (let i = 0; i < video.buffered.length; i++)
                ranges.push([video.buffered.start(i), video.buffered.end(i)]);
            return { opened, codec, messages: sent, presented, decoded, readyState: video.readyState, videoWidth: video.videoWidth,
                videoHeight: video.videoHeight, currentTime: video.currentTime, ranges, maxLag: Math.max(0, ...lag),
                lastLag: lag.length ? lag[lag.length - 1] : null, errors, lumaMin: min, lumaMax: max,
                changedPixels: diff, changedBox: box };
        }, wsUrl, Number(seconds));
        result.mediaErrors = mediaErrors;
        result.chromium = await browser.version();
        console.log(JSON.stringify(result));
    } finally {
        await browser.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main().catch((e) => { console.log(JSON.stringify({ error: String(e && e.stack || e) })); process.exit(1); });
