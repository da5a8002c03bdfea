// Drives the camera's own web pages in headless Chromium (Debian's, through
// puppeteer-core) as a user would, in one browser start, and prints what it
// saw as one JSON object; the calling test judges it. Screenshots are kept in
// OUT_DIR and measured in the page with a canvas.
//   webpages_chromium.js HTTP_BASE MIC_WAV FIRMWARE_FILE OUT_DIR PLAYED_PCM
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [base, micWav, firmware, outDir, playedPcm] = process.argv.slice(2);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const BOUND_MS = 30000;  // against hangs only

function chromiumPath() {
    if (process.env.IPCAM_CHROMIUM)
        return process.env.IPCAM_CHROMIUM;
    return fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : 'chromium';
}

// Chromium reports every 4xx answer on the console; a Digest challenge, a
// refused log-in and "administrator only" are the protocol, not page errors.
const httpStatusNote = /^Failed to load resource: the server responded with a status of 40[13] /;

async function main() {
    const result = { errors: [], foreign: [], consoleErrors: [], steps: {} };
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ipcam-pages-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
        '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-audio-capture=${micWav}`, `--user-data-dir=${profile}`, '--window-size=1280,1000'];
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), args, headless: true, userDataDir: profile,
        defaultViewport: { width: 1280, height: 1000 } });
    const origin = new URL(base);
    try {
        const page = await browser.newPage();
        page.setDefaultTimeout(BOUND_MS);
        page.on('console', (m) => {
            if (m.type() === 'error' && !httpStatusNote.test(m.text()))
                result.consoleErrors.push(m.text());
        });
        page.on('pageerror', (e) => result.consoleErrors.push('pageerror: ' + e.message));
        page.on('dialog', (d) => d.accept());
        page.on('request', (r) => {
            const u = new URL(r.url());
            if (!['data:', 'blob:'].includes(u.protocol) && u.hostname !== origin.hostname)
                result.foreign.push(r.url());
        });

        const ready = (name) => page.waitForSelector(`[data-current="${name}"][data-ready="1"]`);
        const statusIs = (re) => page.waitForFunction((src) => {
            const s = document.getElementById('status');
            return s && new RegExp(src).test(s.textContent);
        }, {}, re.source);
        const text = (sel) => page.$eval(sel, (e) => e.textContent);
        const value = (sel) => page.$eval(sel, (e) => e.value);
        const exists = async (sel) => (await page.$(sel)) !== null;
        const go = async (name) => {
            await page.click(`[data-page="${name}"]`);
            await ready(name);
        };
        // A PNG screenshot decoded in the page: luma range over the clip and,
        // against another shot, the pixels that changed inside box (fractions of the clip).
        const shoot = async (name, clip) => {
            const file = path.join(outDir, name + '.png');
            const b64 = await page.screenshot({ path: file, clip, encoding: 'base64' });
            fs.writeFileSync(file, Buffer.from(b64, 'base64'));
            return b64;
        };
        const measure = (a, b, box) => page.evaluate(async (a, b, box) => {
            const pixels = async (b64) => {
                const img = new Image();
                img.src = 'data:image/png;base64,' + b64;
                await img.decode();
                const c = document.createElement('canvas');
                c.width = img.naturalWidth; c.height = img.naturalHeight;
                const g = c.getContext('2d');
                g.drawImage(img, 0, 0);
                return { w: c.width, h: c.height, d: g.getImageData(0, 0, c.width, c.height).data };
            };
            const A = await pixels(a);
            let min = 255, max = 0, changed = 0, changedInBox = 0, distinct = new Set();
            const B = b ? await pixels(b) : null;
            for (let i = 0; i < A.d.length; i += 4) {
                const y = (A.d[i] * 299 + A.d[i + 1] * 587 + A.d[i + 2] * 114) / 1000;
                min = Math.min(min, y); max = Math.max(max, y);
                if (distinct.size < 64)
                    distinct.add((A.d[i] << 16) | (A.d[i + 1] << 8) | A.d[i + 2]);
                if (B) {
                    const d = Math.abs(A.d[i] - B.d[i]) + Math.abs(A.d[i + 1] - B.d[i + 1]) + Math.abs(A.d[i + 2] - B.d[i + 2]);
                    if (d > 60) {
                        changed++;
                        const px = (i / 4) % A.w, py = Math.floor(i / 4 / A.w);
                        if (box && px < box[2] * A.w && py < box[3] * A.h && px >= box[0] * A.w && py >= box[1] * A.h)
                            changedInBox++;
                    }
                }
            }
            return { width: A.w, height: A.h, lumaMin: min, lumaMax: max, colours: distinct.size, changed, changedInBox };
        }, a, b, box);
        const clipOf = async (sel) => {
            const r = await page.$eval(sel, (e) => { const b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; });
            return { x: r[0], y: r[1], width: r[2], height: r[3] };
        };
        const fullPage = async (name) => measure(await shoot(name), null, null);
        const login = async (user, password) => {
            await page.waitForSelector('#login');
            await page.$eval('#user', (e) => { e.value = ''; });
            await page.$eval('#password', (e) => { e.value = ''; });
            await page.type('#user', user);
            await page.type('#password', password);
            await page.click('#login');
        };
        const playing = async (seconds) => {
            // Messages and presented frames counted over the same span, from two
            // seconds into playback (the decoder's start-up is not the page's).
            const start = await page.evaluate(() => new Promise((ok) => {
                const v = document.getElementById('live');
                const poll = () => (v.readyState >= 2 && v.currentTime > 2 ? ok() : setTimeout(poll, 100));
                poll();
            }).then(() => ({ t: document.getElementById('live').currentTime })));
            return page.evaluate(async (seconds, t0) => {
                const v = document.getElementById('live');
                let presented = null, first = null;
                const onFrame = (now, meta) => {
                    if (first === null) first = meta.presentedFrames;
                    presented = meta.presentedFrames;
                    v.requestVideoFrameCallback(onFrame);
                };
                v.requestVideoFrameCallback(onFrame);
                const view = window.ipcamLiveView;
                const q0 = v.getVideoPlaybackQuality();
                const m0 = view.messages, d0 = q0.droppedVideoFrames, f0 = q0.totalVideoFrames, s0 = view.seeks;
                const lag = [];
                for (let i = 0; i < seconds; i++) {
                    await new Promise((ok) => setTimeout(ok, 1000));
                    const b = v.buffered;
                    if (b.length) lag.push(b.end(b.length - 1) - v.currentTime);
                }
                const messages = view.messages - m0, advanced = v.currentTime - t0;
                // The frames of those messages are presented once playback reaches
                // what was buffered at the end of the span (bounded wait).
                const b = v.buffered, end = b.length ? b.end(b.length - 1) : 0;
                for (let i = 0; i < 40 && v.currentTime < end - 0.05; i++)
                    await new Promise((ok) => setTimeout(ok, 50));
                const q = v.getVideoPlaybackQuality();
                return { readyState: v.readyState, videoWidth: v.videoWidth, videoHeight: v.videoHeight,
                    advanced, messages, presented: presented === null ? 0 : presented - first, decoded: q.totalVideoFrames - f0,
                    dropped: q.droppedVideoFrames - d0, seeks: view.seeks - s0, maxLag: Math.max(...lag), paused: v.paused };
            }, seconds, start.t);
        };

        // 1. Log-in: a wrong password, then the first user.
        await page.goto(base + '/', { waitUntil: 'load' });
        await login('admin', 'wrong-password');
        await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
        result.steps.wrongPassword = {
            error: await text('#login-error'),
            navHidden: await page.$eval('#pages', (e) => e.hidden),
            settingsShown: await exists('#timezone') || await exists('#live') || await exists('#UserName'),
        };
        result.steps.loginShot = await fullPage('login');
        await login('admin', 'qelto');
        await ready('live');
        result.steps.live = await playing(5);
        const clip = await clipOf('#live');
        const a = await shoot('live-1', clip);
        await sleep(1000);
        const b = await shoot('live-2', clip);
        // The scene's clock: the top-left box, 744 x 108 of 1920 x 1080.
        result.steps.liveShots = await measure(a, b, [0, 0, 744 / 1920, 108 / 1080]);
        result.steps.livePage = await fullPage('live');

        // A lost WebSocket comes back without a reload.
        await page.evaluate(() => window.ipcamLiveView.ws.close());
        await page.waitForFunction(() => /reconnecting/.test(document.getElementById('live-status').textContent));
        const before = await page.evaluate(() => window.ipcamLiveView.messages);
        await page.waitForFunction((n) => window.ipcamLiveView.messages > n + 25 &&
            document.getElementById('live').readyState >= 2, {}, before);
        result.steps.reopened = await playing(2);

        // 5. Listen and talk.
        await page.click('#listen');
        await page.waitForFunction(() => window.ipcamListen && window.ipcamListen.analyser &&
            window.ipcamListen.ctx.state === 'running');
        await sleep(2000);
        result.steps.listen = await page.evaluate(() => {
            const an = window.ipcamListen.analyser;
            const f = new Float32Array(an.frequencyBinCount);
            an.getFloatFrequencyData(f);
            let k = 1;
            for (let i = 1; i < f.length; i++)
                if (f[i] > f[k]) k = i;
            return { peakHz: k * window.ipcamListen.ctx.sampleRate / an.fftSize, peakDb: f[k] };
        });
        await page.click('#listen');
        result.steps.talkFrom = fs.existsSync(playedPcm) ? fs.statSync(playedPcm).size : 0;
        await page.click('#talk');
        await page.waitForFunction(() => /talking|cannot/.test(document.getElementById('audio-status').textContent));
        result.steps.talkStatus = await text('#audio-status');
        await sleep(3000);
        result.steps.talkSent = await page.evaluate(() => window.ipcamTalk ? window.ipcamTalk.sent : -1);
        await page.click('#talk');

        // 2 and 6. The system page: the camera's values, a time zone saved and read back.
        await go('system');
        result.steps.system = {
            timezone: await value('#timezone'), version: await value('#version'), cpu: await value('#cpu'),
            mem: await value('#mem'), ntpserver: await value('#ntpserver'), isupdatetime: await value('#isupdatetime'),
            clock: await value('#clock'), status: await text('#status'),
        };
        result.steps.systemShot = await fullPage('system');
        await page.select('#timezone', 'GMT-05:00');
        await page.click('#save');
        await statusIs(/^saved$|not stored|administrator|no answer/);
        result.steps.systemSave = await text('#status');
        await page.reload({ waitUntil: 'load' });
        await ready('system');
        result.steps.systemReloaded = await value('#timezone');

        // 3. Firmware from the system page's form.
        const input = await page.$('#firmware-file');
        await input.uploadFile(firmware);
        await page.click('#upload');
        await statusIs(/uploaded|upload:/);
        result.steps.upload = { status: await text('#status'), progress: await value('#progress'),
            progressText: await text('#progress-text') };

        // 4 and 6. Users: a Privilege-2 user added; a name with markup shows as text.
        await go('users');
        result.steps.usersShot = await fullPage('users');
        result.steps.usersBefore = await page.$$eval('#user-list tr td:first-child', (t) => t.map((e) => e.textContent));
        const addUser = async (name, password, privilege) => {
            await page.$eval('#UserName', (e, v) => { e.value = v; }, name);
            await page.$eval('#PassWord', (e, v) => { e.value = v; }, password);
            await page.select('#Privilege', privilege);
            await page.click('#save');
            await statusIs(/saved|not stored|administrator|no answer/);
            return text('#status');
        };
        result.steps.addViewer = await addUser('viewer', 'view-pass2', '2');
        result.steps.addMarkup = await addUser('<b>x</b>&amp;', 'markup-pass', '1');
        result.steps.usersAfter = await page.$$eval('#user-list tr', (rows) => rows.map((r) =>
            [r.cells[0].textContent, r.cells[1].textContent, r.cells[0].children.length]));
        result.steps.passwordShown = await page.$eval('#PassWord', (e) => e.value);
        await page.click('[data-delete="<b>x</b>&amp;"]');
        await statusIs(/deleted|not stored|administrator|no answer/);
        result.steps.deleteMarkup = await text('#status');
        result.steps.usersAfterDelete = await page.$$eval('#user-list tr td:first-child', (t) => t.map((e) => e.textContent));

        // Bad answers: the fields keep what they had and the status says why.
        await page.setRequestInterception(true);
        let fake = null;
        const intercept = (r) => {
            if (fake && r.url().endsWith('/ISAPI/System/NTP') && r.method() === 'POST') {
                if (fake.hang)
                    return;  // never answered
                r.respond({ status: 200, contentType: 'application/xml', body: fake.body });
            } else {
                r.continue();
            }
        };
        page.on('request', intercept);
        const badCases = [
            { name: 'not xml', body: 'Internal thing <<' },
            { name: 'missing element', body: '<?xml version="1.0"?><NTPStatus><TimeZone><TZ>GMT+03:00</TZ></TimeZone></NTPStatus>' },
            { name: 'no answer', hang: true },
        ];
        result.steps.badAnswers = [];
        await go('system');
        for (const c of badCases) {
            fake = c;
            await page.reload({ waitUntil: 'load' });
            await page.waitForSelector('[data-current="system"][data-ready="1"]', { timeout: 60000 });
            result.steps.badAnswers.push({ name: c.name, status: await text('#status'),
                timezone: await value('#timezone'), ntpserver: await value('#ntpserver'),
                enabled: await page.$eval('#enabled', (e) => e.checked) });
        }
        fake = null;
        page.off('request', intercept);
        await page.setRequestInterception(false);

        // The main stream switched to H.265 and back: the live view starts over
        // each time and says so where the browser cannot decode it.
        await go('live');
        result.steps.codecShown = await value('#videocodectype');
        const codecRound = async (codec) => {
            await page.select('#videocodectype', codec);
            await page.click('#save');
            await statusIs(/saved|not stored|administrator|no answer/);
            const saved = await text('#status');
            await page.waitForFunction(() => /^playing$|cannot play/.test(document.getElementById('live-status').textContent));
            // The camera re-creates the stream in its own time: the view follows
            // until it shows the new encoding, or says it cannot (bounded).
            const prefix = codec === 'H265' ? 'hvc1.' : 'avc1.';
            await page.waitForFunction((prefix) => {
                const v = window.ipcamLiveView;
                return v.codec && v.codec.startsWith(prefix) && (/cannot play/.test(
                    document.getElementById('live-status').textContent) || document.getElementById('live').readyState >= 2);
            }, { timeout: 10000 }, prefix).catch(() => {});
            return page.evaluate((saved) => {
                const v = window.ipcamLiveView;
                return { saved, status: document.getElementById('live-status').textContent, codec: v.codec,
                    supported: MediaSource.isTypeSupported(`video/mp4; codecs="${v.codec}"`),
                    readyState: document.getElementById('live').readyState };
            }, saved);
        };
        result.steps.codecH265 = await codecRound('H265');
        result.steps.codecH264 = await codecRound('H264');

        // 4. As the Privilege-2 user: the live view plays, administration is refused, the log-in stays.
        await page.click('[data-page="logout"]');
        await login('viewer', 'view-pass2');
        await ready('live');
        result.steps.viewerLive = await playing(3);
        await go('users');
        result.steps.viewerUsers = await text('#status');
        await go('system');
        await page.click('#reboot');
        await statusIs(/rebooting|administrator|not stored|no answer/);
        result.steps.viewerReboot = await text('#status');
        result.steps.viewerStillIn = !(await exists('#login')) && !(await page.$eval('#pages', (e) => e.hidden));
        await go('firmware');
        result.steps.firmwareShot = await fullPage('firmware');

        // Credentials that stopped working (a password changed elsewhere): the
        // challenge is answered once more, then the log-in comes back.
        await page.evaluate(() => {
            const s = JSON.parse(sessionStorage.getItem('ipcam.session'));
            s.ha1 = '0'.repeat(32);
            sessionStorage.setItem('ipcam.session', JSON.stringify(s));
        });
        await page.click('[data-page="system"]');
        await page.waitForSelector('#login');
        result.steps.staleLogin = { error: await text('#login-error'),
            navHidden: await page.$eval('#pages', (e) => e.hidden) };

        // 3. Last, as the camera goes down for it: the update of the uploaded
        // package. The log-in returns to the page it interrupted.
        await login('admin', 'qelto');
        await ready('system');
        await page.click('#update');
        await statusIs(/updating|update:/);
        result.steps.update = await text('#status');
    } catch (e) {
        result.errors.push(String(e && e.stack || e));
    } finally {
        result.chromium = await browser.version();
        await browser.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
    console.log(JSON.stringify(result));
}

main().catch((e) => { console.log(JSON.stringify({ errors: [String(e && e.stack || e)] })); process.exit(1); });
