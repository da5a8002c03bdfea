// The camera's WebSocket live view: fragmented MP4 messages into one Media
// Source buffer, kept close to live, reopened when the stream goes quiet.
// The audio server on the next port carries listen and talk.

// WsPort: no operation reports it, so the pages assume the default.
export const WS_PORT = 81;
const QUIET_MS = 5000;
const MAX_LAG_S = 1;
const KEEP_S = 10;

export function wsUrl(port, path) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.hostname}:${port}${path}`;
}

function hex2(b) { return b.toString(16).padStart(2, '0'); }

function findBox(buf, a, b, c, d) {
    for (let i = 4; i + 4 < buf.length; i++)
        if (buf[i] === a && buf[i + 1] === b && buf[i + 2] === c && buf[i + 3] === d)
            return i + 4;
    return -1;
}

// The codec string of an initialisation segment's decoder record.
export function codecOf(buf) {
    let p = findBox(buf, 0x61, 0x76, 0x63, 0x43);  // avcC
    if (p >= 0 && p + 4 <= buf.length)
        return 'avc1.' + hex2(buf[p + 1]) + hex2(buf[p + 2]) + hex2(buf[p + 3]);
    p = findBox(buf, 0x68, 0x76, 0x63, 0x43);  // hvcC
    if (p >= 0 && p + 13 <= buf.length) {
        const space = ['', 'A', 'B', 'C'][buf[p + 1] >> 6];
        const tier = buf[p + 1] & 0x20 ? 'H' : 'L';
        const profile = buf[p + 1] & 0x1f;
        let compat = ((buf[p + 2] << 24) | (buf[p + 3] << 16) | (buf[p + 4] << 8) | buf[p + 5]) >>> 0;
        let rev = 0;  // the compatibility flags, bit-reversed
        for (let i = 0; i < 32; i++) { rev = ((rev << 1) | (compat & 1)) >>> 0; compat >>>= 1; }
        return `hvc1.${space}${profile}.${rev.toString(16)}.${tier}${buf[p + 12]}.B0`;
    }
    return null;
}

// A live view in video, reporting what it does through say(text).
export class LiveView {
    constructor(video, say) {
        this.video = video;
        this.say = say;
        this.path = '/flv0/stream0';
        this.messages = 0;
        this.seeks = 0;  // catching up with the buffered end
        this.stopped = true;
    }

    open(path) {
        if (path)
            this.path = path;
        this.close();
        this.stopped = false;
        this.say('connecting');
        this.start();
    }

    close() {
        this.stopped = true;
        clearTimeout(this.quietTimer);
        clearTimeout(this.retryTimer);
        if (this.ws) {
            this.ws.onclose = this.ws.onmessage = this.ws.onerror = null;
            this.ws.close();
            this.ws = null;
        }
        if (this.video.src) {
            this.video.removeAttribute('src');
            this.video.load();
        }
        if (this.objectUrl)
            URL.revokeObjectURL(this.objectUrl);
        this.objectUrl = null;
        this.ms = this.sb = null;
        this.queue = [];
    }

    // Opened again on a fresh Media Source: the new session starts its own timeline.
    reopen(why) {
        if (this.stopped)
            return;
        this.say(why);
        const path = this.path;
        this.close();
        this.stopped = false;
        this.retryTimer = setTimeout(() => { if (!this.stopped) { this.path = path; this.start(); } }, 1000);
    }

    start() {
        this.queue = [];
        this.unplayable = false;
        this.ms = new MediaSource();
        this.objectUrl = URL.createObjectURL(this.ms);
        this.video.src = this.objectUrl;
        const ms = this.ms;
        ms.addEventListener('sourceopen', () => {
            if (this.ms !== ms)
                return;
            const ws = new WebSocket(wsUrl(WS_PORT, this.path), 'movie');
            ws.binaryType = 'arraybuffer';
            this.ws = ws;
            ws.onopen = () => this.say('connected, waiting for pictures');
            ws.onmessage = (ev) => this.onMessage(new Uint8Array(ev.data));
            ws.onclose = () => this.reopen('connection lost, reconnecting');
            ws.onerror = () => {};
            this.armQuiet();
        }, { once: true });
    }

    armQuiet() {
        clearTimeout(this.quietTimer);
        this.quietTimer = setTimeout(() => {
            this.reopen(this.messages === 0
                ? 'no pictures arrive (an MJPEG stream sends none to the live view); trying again'
                : 'the stream went quiet; reconnecting');
        }, QUIET_MS);
    }

    onMessage(buf) {
        this.armQuiet();
        // A new initialisation segment inside a session: the camera re-created
        // the stream (another encoding or size); a fresh buffer takes it.
        const isInit = buf.length > 8 && buf[4] === 0x66 && buf[5] === 0x74 && buf[6] === 0x79 && buf[7] === 0x70;
        if (isInit && (this.sb || this.unplayable)) {
            this.reopen('the stream changed; reconnecting');
            return;
        }
        if (this.unplayable)
            return;
        if (!this.sb) {
            const codec = codecOf(buf);
            this.codec = codec;
            const type = `video/mp4; codecs="${codec}"`;
            if (!codec || !MediaSource.isTypeSupported(type)) {
                this.unplayable = true;
                this.say(`this browser cannot play the stream (${codec || 'unknown codec'}); ` +
                    'choose another stream or an H.264 encoding');
                return;
            }
            this.sb = this.ms.addSourceBuffer(type);
            this.sb.mode = 'segments';
            this.sb.addEventListener('updateend', () => this.pump());
            this.video.play().catch(() => {});
            this.say('playing');
        }
        this.messages++;
        this.queue.push(buf);
        this.pump();
    }

    pump() {
        const sb = this.sb, v = this.video;
        if (!sb || sb.updating)
            return;
        const b = v.buffered;
        if (b.length) {
            const end = b.end(b.length - 1);
            if (end - v.currentTime > MAX_LAG_S) {
                v.currentTime = end - 0.2;
                this.seeks++;
            }
            if (v.currentTime - b.start(0) > 2 * KEEP_S) {
                sb.remove(b.start(0), v.currentTime - KEEP_S);
                return;
            }
        }
        if (this.queue.length) {
            try {
                sb.appendBuffer(this.queue.shift());
            } catch (e) {
                // A full buffer: drop what lies behind and start over on the next message.
                this.queue = [];
                if (b.length && v.currentTime - b.start(0) > 1)
                    sb.remove(b.start(0), v.currentTime - 1);
            }
        }
    }
}

// Listen: 16 kHz mono 16-bit frames played through Web Audio with a short
// jitter buffer; the analyser shows the level.
export class Listen {
    constructor(say) { this.say = say; }

    async start() {
        this.ctx = new AudioContext({ sampleRate: 16000 });
        await this.ctx.resume();
        this.gain = this.ctx.createGain();
        this.analyser = this.ctx.createAnalyser();
        this.analyser.fftSize = 4096;
        this.gain.connect(this.analyser);
        this.analyser.connect(this.ctx.destination);
        this.playAt = 0;
        this.stopped = false;
        this.connect();
    }

    connect() {
        const ws = new WebSocket(wsUrl(WS_PORT + 1, '/ipc/audio'), 'movie');
        ws.binaryType = 'arraybuffer';
        this.ws = ws;
        ws.onopen = () => this.say('listening');
        ws.onmessage = (ev) => this.play(ev.data);
        ws.onclose = () => {
            if (!this.stopped) {
                this.say('sound lost, reconnecting');
                this.retry = setTimeout(() => this.connect(), 1000);
            }
        };
    }

    play(data) {
        const n = Math.floor(data.byteLength / 2);
        if (!n)
            return;
        const pcm = new DataView(data);
        const buf = this.ctx.createBuffer(1, n, 16000);
        const ch = buf.getChannelData(0);
        for (let i = 0; i < n; i++)
            ch[i] = pcm.getInt16(2 * i, true) / 32768;
        const src = this.ctx.createBufferSource();
        src.buffer = buf;
        src.connect(this.gain);
        const now = this.ctx.currentTime;
        // 150 ms ahead absorbs the network's jitter; far behind or ahead starts over.
        if (this.playAt < now + 0.02 || this.playAt > now + 1)
            this.playAt = now + 0.15;
        src.start(this.playAt);
        this.playAt += buf.duration;
    }

    stop() {
        this.stopped = true;
        clearTimeout(this.retry);
        if (this.ws)
            this.ws.close();
        if (this.ctx)
            this.ctx.close();
        this.ws = this.ctx = this.analyser = null;
    }
}

// Talk: the microphone resampled to 16 kHz 16-bit mono in an AudioWorklet,
// sent in 2048-byte messages.
export class Talk {
    constructor(say) { this.say = say; }

    async start() {
        if (!window.isSecureContext || !navigator.mediaDevices)
            throw new Error('talk needs the page on https or on this computer\'s own address');
        this.stream = await navigator.mediaDevices.getUserMedia({
            audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
        this.ctx = new AudioContext();
        await this.ctx.audioWorklet.addModule(new URL('./talk-worklet.js', import.meta.url));
        this.node = new AudioWorkletNode(this.ctx, 'talk-16k', { numberOfInputs: 1, numberOfOutputs: 0 });
        this.sent = 0;
        const ws = new WebSocket(wsUrl(WS_PORT + 1, '/ipc/talk'), 'movie');
        ws.binaryType = 'arraybuffer';
        this.ws = ws;
        await new Promise((ok, fail) => { ws.onopen = ok; ws.onerror = () => fail(new Error('talk connection refused')); });
        ws.onclose = () => { if (this.ws) this.say('talk connection lost'); };
        this.node.port.onmessage = (ev) => {
            if (ws.readyState === WebSocket.OPEN) {
                ws.send(ev.data);
                this.sent += ev.data.byteLength;
            }
        };
        this.ctx.createMediaStreamSource(this.stream).connect(this.node);
        this.say('talking');
    }

    stop() {
        const ws = this.ws;
        this.ws = null;
        if (ws)
            ws.close();
        if (this.stream)
            this.stream.getTracks().forEach((t) => t.stop());
        if (this.ctx)
            this.ctx.close();
        this.stream = this.ctx = this.node = null;
    }
}
