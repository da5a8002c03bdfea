// Drives the camera's stream, OSD, mask, image, audio, network, storage and
// analytics pages in headless Chromium (Debian's, through puppeteer-core) in
// one browser start, and prints what it saw as one JSON object; the calling
// test judges it against what the camera stored. Screenshots go to OUT_DIR.
//   webpages2_chromium.js HTTP_BASE OUT_DIR [RECORDING_NAME]
// With RECORDING_NAME (a recording of today on the camera's card) the storage
// page's calendar, list, download and format are driven as well.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [base, outDir, recording] = process.argv.slice(2);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const BOUND_MS = 30000;  // against hangs only
const OSD_TEXT = 'A&B <i>x</i>';
// Fractions of the picture (left, top, right, bottom): clear of the camera's
// own OSD lines at the top and of the text placed below.
const MASK = [0.2, 0.3, 0.8, 0.7];

function chromiumPath() {
    if (process.env.IPCAM_CHROMIUM)
        return process.env.IPCAM_CHROMIUM;
    return fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : 'chromium';
}

// Digest challenges, the 500 answers the run fakes and the card's 503 while it
// mounts after a format are the protocol, not page errors.
const httpStatusNote = /^Failed to load resource: the server responded with a status of (40[13]|500|503) /;

async function main() {
    const result = { errors: [], foreign: [], consoleErrors: [], steps: {} };
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ipcam-pages2-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
        `--user-data-dir=${profile}`, '--window-size=1280,1000'];
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), args, headless: true, userDataDir: profile,
        defaultViewport: { width: 1280, height: 1000 } });
    const origin = new URL(base);
    const steps = result.steps;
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

        const ready = (name) => page.waitForSelector(`[data-current="${name}"][data-ready="1"]`, { timeout: 90000 });
        const statusIs = (re, timeout = BOUND_MS) => page.waitForFunction((src) => {
            const s = document.getElementById('status');
            return s && new RegExp(src).test(s.textContent);
        }, { timeout }, re.source);
        const text = (sel) => page.$eval(sel, (e) => e.textContent);
        const value = (sel) => page.$eval(sel, (e) => (e.type === 'checkbox' ? e.checked : e.value));
        const values = (ids) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
            const e = document.getElementById(id);
            return [id, !e ? null : e.type === 'checkbox' ? e.checked : e.value];
        })), ids);
        const setValue = (sel, v) => page.$eval(sel, (e, v) => {
            if (e.type === 'checkbox') e.checked = v; else e.value = v;
            e.dispatchEvent(new Event('input', { bubbles: true }));
            e.dispatchEvent(new Event('change', { bubbles: true }));
        }, v);
        const go = async (name) => {
            await page.click(`[data-page="${name}"]`);
            await ready(name);
        };
        const save = async () => {
            await page.click('#save');
            await statusIs(/^saved$|not stored|administrator|no answer|not available|:/);
            return text('#status');
        };
        const shoot = async (name, clip) => {
            const file = path.join(outDir, name + '.png');
            const b64 = await page.screenshot({ clip, encoding: 'base64' });
            fs.writeFileSync(file, Buffer.from(b64, 'base64'));
            return b64;
        };
        // A screenshot decoded in the page: luma range and colours over the
        // whole shot and the luma range inside box (fractions of the shot).
        const measure = (b64, box) => page.evaluate(async (b64, box) => {
            const img = new Image();
            img.src = 'data:image/png;base64,' + b64;
            await img.decode();
            const c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            const d = g.getImageData(0, 0, c.width, c.height).data;
            let min = 255, max = 0, bmin = 255, bmax = 0;
            const distinct = new Set();
            for (let i = 0; i < d.length; i += 4) {
                const y = (d[i] * 299 + d[i + 1] * 587 + d[i + 2] * 114) / 1000;
                min = Math.min(min, y); max = Math.max(max, y);
                if (distinct.size < 64)
                    distinct.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
                const px = (i / 4) % c.width, py = Math.floor(i / 4 / c.width);
                if (box && px >= box[0] * c.width && px < box[2] * c.width && py >= box[1] * c.height &&
                    py < box[3] * c.height) {
                    bmin = Math.min(bmin, y); bmax = Math.max(bmax, y);
                }
            }
            return { lumaMin: min, lumaMax: max, colours: distinct.size, boxRange: box ? bmax - bmin : null };
        }, b64, box);
        const fullPage = async (name) => measure(await shoot(name), null);
        const clipOf = async (sel) => {
            // In page coordinates, as screenshots take them.
            const r = await page.$eval(sel, (e) => {
                const b = e.getBoundingClientRect();
                return [b.x + window.scrollX, b.y + window.scrollY, b.width, b.height];
            });
            return { x: r[0], y: r[1], width: r[2], height: r[3] };
        };
        const playing = () => page.waitForFunction(() => {
            const v = document.getElementById('live');
            return v && v.readyState >= 2 && v.currentTime > 1;
        }, { timeout: 90000 });
        // The mask's inside, kept clear of its edges (scaling blurs them).
        const inner = [MASK[0] + 0.02, MASK[1] + 0.02, MASK[2] - 0.02, MASK[3] - 0.02];

        await page.goto(base + '/', { waitUntil: 'load' });
        await page.waitForSelector('#login');
        await page.type('#user', 'admin');
        await page.type('#password', 'qelto');
        await page.click('#login');
        await ready('live');
        await playing();
        steps.maskBefore = await measure(await shoot('masks-live-before', await clipOf('#live')), inner);

        // Streams: the camera's values and offer, then the main stream at 1280 x 720.
        await go('streams');
        steps.streams = { ...(await values(['Channel', 'StreamType', 'videocodectype', 'videoresolutionwidth', 'system',
            'maxframerate', 'videoqualitycontroltype', 'constantbitrate', 'govlength'])),
        sizes: await page.$$eval('#videoresolutionwidth option', (o) => o.map((e) => e.value)),
        rates: await page.$$eval('#system option', (o) => o.map((e) => e.value)),
        status: await text('#status') };
        steps.streamsShot = await fullPage('streams');
        await page.select('#videoresolutionwidth', '1280');
        steps.streamsSave = await save();
        // An offer the camera does not send: the size stays as shown.
        await page.setRequestInterception(true);
        const fakes = [];
        page.on('request', (r) => {
            const f = fakes.find((x) => r.url().endsWith(x.path) && r.method() === x.method);
            if (f)
                r.respond({ status: f.status, contentType: 'text/plain', body: 'fault' });
            else
                r.continue();
        });
        fakes.push({ path: '/ISAPI/VideoInfo/GWVideoEncodeOptions', method: 'POST', status: 500 });
        await page.reload({ waitUntil: 'load' });
        await ready('streams');
        steps.streamsNoOffer = { size: await value('#videoresolutionwidth'),
            sizes: await page.$$eval('#videoresolutionwidth option', (o) => o.map((e) => e.value)),
            status: await text('#status') };
        fakes.length = 0;
        // The live view comes back at the new size (the camera re-creates the stream in its own time).
        await go('live');
        await page.waitForFunction(() => document.getElementById('live').videoWidth === 1280, { timeout: 120000 })
            .catch(() => {});
        steps.liveAfterStreams = await page.evaluate(() => {
            const v = document.getElementById('live');
            return { videoWidth: v.videoWidth, videoHeight: v.videoHeight, readyState: v.readyState };
        });

        // OSD: a text with markup saved, read back and shown as text.
        await go('osd');
        steps.osd = await values(['osdparam_0-enabled', 'osdparam_0-x', 'osdparam_0-y', 'osdparam_1-enabled',
            'osdparam_3-osdtext', 'osdparam_7-enabled']);
        steps.osd.status = await text('#status');
        steps.osdShot = await fullPage('osd');
        await setValue('#osdparam_3-enabled', true);
        await setValue('#osdparam_3-osdtext', OSD_TEXT);
        await setValue('#osdparam_3-x', '100');
        await setValue('#osdparam_3-y', '500');
        steps.osdSave = await save();
        await page.reload({ waitUntil: 'load' });
        await ready('osd');
        steps.osdBack = await page.evaluate(() => {
            const label = document.querySelector('[data-osd="3"]');
            return { text: document.getElementById('osdparam_3-osdtext').value, label: label ? label.textContent : null,
                labelChildren: label ? label.children.length : -1, italics: document.querySelectorAll('i').length,
                left: label ? label.style.left : null };
        });
        // A save answered 500: "not stored", the form as entered.
        fakes.push({ path: '/ISAPI/OSD/OSDInfo', method: 'PUT', status: 500 });
        await setValue('#osdparam_4-osdtext', 'kept as typed');
        steps.osd500 = { status: await save(), text: await value('#osdparam_4-osdtext') };
        fakes.length = 0;

        // Masks: zone 1 drawn inside the picture, zone 2 dragged out past its corner.
        await go('masks');
        steps.masksShot = await fullPage('masks');
        const box = await clipOf('.picture-layer');
        const drag = async (x0, y0, x1, y1) => {
            await page.mouse.move(box.x + x0 * box.width, box.y + y0 * box.height);
            await page.mouse.down();
            await page.mouse.move(box.x + ((x0 + x1) / 2) * box.width, box.y + ((y0 + y1) / 2) * box.height, { steps: 4 });
            await page.mouse.move(box.x + x1 * box.width, box.y + y1 * box.height, { steps: 4 });
            await page.mouse.up();
        };
        await drag(MASK[0], MASK[1], MASK[2], MASK[3]);
        steps.mask0 = await values(['enabled', 'posx', 'posy', 'width', 'height']);
        await page.select('#zone', '1');
        await drag(0.8, 0.85, 1.3, 1.4);
        steps.mask1 = await values(['enabled', 'posx', 'posy', 'width', 'height']);
        steps.masksSave = await save();
        // The live picture: uniform inside the mask once the camera applies it (bounded).
        await go('live');
        await playing();
        for (let i = 0; i < 30; i++) {
            steps.maskAfter = await measure(await shoot('masks-live-after', await clipOf('#live')), inner);
            if (steps.maskAfter.boxRange < 20)
                break;
            await sleep(1000);
        }

        // Image: its groups, WDR shown only where offered, one value changed.
        await go('image');
        steps.image = await values(['brightnesslevel', 'huelevel', 'shutter', 'exposuremode', 'begintime', 'endtime',
            'wdrmode']);
        steps.image.wdrHidden = await page.$eval('[data-group="wdr"]', (e) => e.hidden);
        steps.image.shutters = await page.$$eval('#shutter option', (o) => o.length);
        steps.image.status = await text('#status');
        steps.imageShot = await fullPage('image');
        await setValue('#brightnesslevel', '140');
        await page.select('#shutter', '3');
        steps.imageSave = await save();

        // Audio.
        await go('audio');
        steps.audio = await values(['audioenable', 'encoding', 'bitrate', 'samplerate']);
        steps.audio.encodings = await page.$$eval('#encoding option', (o) => o.map((e) => e.value));
        steps.audio.status = await text('#status');
        steps.audioShot = await fullPage('audio');
        await page.select('#encoding', 'G711U');
        steps.audioSave = await save();

        // Network: eth0's live values; RTSP moved to 8554.
        await go('network');
        steps.network = await values(['dhcp', 'ipaddr', 'subnetmask', 'gateway', 'macaddress', 'HttpPort', 'RtspPort']);
        steps.network.status = await text('#status');
        steps.network.wifi = await text('#wifi-state');
        steps.networkShot = await fullPage('network');
        await setValue('#rtspauthentication', false);
        await setValue('#RtspPort', '8554');
        steps.networkSave = await save();

        // Storage.
        await go('storage');
        steps.storage = { card: await text('#card-state'), schedule: await text('[id="schedule-state"]'),
            calendar: await text('#calendar-state'), status: await text('#status') };
        steps.storageShot = await fullPage('storage');
        steps.storageSave = await save();
        if (recording) {
            // Today marked; its list links the recording; following the link downloads it.
            const today = new Date().getDate();
            steps.storageToday = await page.$eval(`[data-day="${today}"]`, (e) => e.className);
            await page.click(`[data-day="${today}"]`);
            await page.waitForFunction(() => document.querySelectorAll('#rec-list a').length > 0 ||
                /not available/.test(document.getElementById('rec-state').textContent));
            steps.storageList = await page.$$eval('#rec-list a', (a) => a.map((e) => [e.textContent,
                e.getAttribute('href')]));
            const downloads = path.join(outDir, 'downloads');
            fs.rmSync(downloads, { recursive: true, force: true });
            fs.mkdirSync(downloads, { recursive: true });
            const cdp = await page.target().createCDPSession();
            await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
            // A download is no page response: its status comes from the network events.
            let fileStatus = null;
            await cdp.send('Network.enable');
            cdp.on('Network.responseReceived', (e) => {
                if (e.response.url.includes('/video/'))
                    fileStatus = e.response.status;
            });
            await page.click(`#rec-list a[download="${recording}"]`);
            const file = path.join(downloads, recording);
            for (let i = 0; i < 600 && !fs.existsSync(file); i++)
                await sleep(100);
            // The link's answer as the page's own credentials (the log-in's cookie) get it.
            const fetched = await page.$eval(`#rec-list a[download="${recording}"]`, async (a) => {
                const r = await fetch(a.href, { credentials: 'same-origin', cache: 'no-store' });
                return { status: r.status, size: (await r.arrayBuffer()).byteLength };
            });
            steps.storageDownload = { status: fileStatus, size: fs.existsSync(file) ? fs.statSync(file).size : -1,
                fetchStatus: fetched.status, fetchSize: fetched.size };
            steps.storageLoggedIn = !(await page.$('#login'));
            // Formatting from the page: the progress up to 100 %.
            const seen = [];
            await page.click('#format');
            for (let i = 0; i < 1200; i++) {
                const t = await text('#format-status');
                seen.push(await text('#format-text'));
                if (/formatted|failed|format:/.test(t))
                    break;
                await sleep(100);
            }
            steps.storageFormat = { status: await text('#format-status'), progress: await value('#format-progress'),
                seen: [...new Set(seen)] };
        }

        // Analytics: what the camera does not answer shows "not available".
        await go('analytics');
        steps.analytics = await page.evaluate(() => Object.fromEntries(Array.from(
            document.querySelectorAll('[data-state]'), (e) => [e.dataset.state, e.textContent])));
        steps.analyticsShot = await fullPage('analytics');
        steps.analyticsSave = await save();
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
