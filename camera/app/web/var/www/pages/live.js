// Live view with listen and talk, and the codec of the stream shown.
import { collect, field, h, load, show } from '../js/form.js';
import { op } from '../js/isapi.js';
import { LiveView, Listen, Talk, WS_PORT } from '../js/liveview.js';

const VIDEO = '/ISAPI/VideoInfo/GWVideoConfig';
const CODEC = [{ id: 'videocodectype', read: 'VideoCodecType', label: 'Encoding', kind: 'select',
    options: [['H264', 'H.264'], ['H265', 'H.265']] }];

// Sensor 0's streams: 0 main, 1 sub.
function streamNumber() {
    return document.getElementById('stream').value.endsWith('stream1') ? 1 : 0;
}

function target() {
    return `<Channel>0</Channel><StreamType>${streamNumber()}</StreamType>`;
}

async function readCodec() {
    show('');
    await load(op, VIDEO, CODEC, `<VideoParam>${target()}</VideoParam>`);
}

async function saveCodec() {
    show('saving');
    const r = await op('PUT', VIDEO, collect('VideoParam', CODEC).replace('<VideoParam>', '<VideoParam>' + target()));
    show(r.outcome, r.outcome === 'saved');
    if (r.outcome === 'saved')
        window.dispatchEvent(new Event('ipcam:stream-saved'));
}

let view = null, listen = null, talk = null;

function say(text) {
    const s = document.getElementById('live-status');
    if (s)
        s.textContent = text;
}

function sayAudio(text) {
    const s = document.getElementById('audio-status');
    if (s)
        s.textContent = text;
}

// The level of what is heard, drawn from the listen graph's analyser.
function meter() {
    const m = document.getElementById('listen-level');
    if (!m || !listen || !listen.analyser)
        return;
    const a = new Float32Array(listen.analyser.fftSize);
    listen.analyser.getFloatTimeDomainData(a);
    let sum = 0;
    for (const x of a)
        sum += x * x;
    m.value = Math.min(1, Math.sqrt(sum / a.length) * 4);
    requestAnimationFrame(meter);
}

export default {
    title: 'Live view',
    async render(main) {
        const video = h('video', { id: 'live', muted: true, autoplay: true, playsinline: true });
        video.muted = true;
        main.append(
            h('section', {},
                h('h2', { text: 'Live view' }),
                h('label', { class: 'field' }, h('span', { text: 'Stream' }),
                    h('select', { id: 'stream', onchange: (e) => { view.open(e.target.value); readCodec(); } },
                        h('option', { value: '/flv0/stream0', text: 'Main stream' }),
                        h('option', { value: '/flv0/stream1', text: 'Sub stream' }))),
                video,
                h('p', { id: 'live-status', role: 'status' }),
                h('p', { class: 'note', text: `Video and sound come over WebSocket ports ${WS_PORT} and ${WS_PORT + 1} ` +
                    '(the camera\'s WsPort setting and the port after it; no operation reports it, so these pages ' +
                    'assume the default).' })),
            h('section', {},
                h('h2', { text: 'Stream' }),
                ...CODEC.map(field),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: saveCodec }),
                h('p', { id: 'status', role: 'status' }),
                h('p', { class: 'note', text: 'Browsers without an H.265 decoder cannot show H.265 streams; ' +
                    'an MJPEG stream sends nothing to the live view.' })),
            h('section', {},
                h('h2', { text: 'Sound' }),
                h('button', { id: 'listen', type: 'button', text: 'Listen', onclick: toggleListen }),
                h('meter', { id: 'listen-level', min: 0, max: 1, value: 0 }),
                h('button', { id: 'talk', type: 'button', text: 'Talk', onclick: toggleTalk }),
                h('p', { id: 'audio-status', role: 'status' })));
        view = new LiveView(video, say);
        window.ipcamLiveView = view;  // for outside checks
        view.open('/flv0/stream0');
        // A page that saves a stream setting tells the live view to start over.
        window.addEventListener('ipcam:stream-saved', reopen);
        await readCodec();
    },
    leave() {
        window.removeEventListener('ipcam:stream-saved', reopen);
        if (view)
            view.close();
        if (listen)
            listen.stop();
        if (talk)
            talk.stop();
        view = listen = talk = null;
    },
};

function reopen() {
    if (view)
        view.open();
}

async function toggleListen() {
    const b = document.getElementById('listen');
    if (listen) {
        listen.stop();
        listen = null;
        b.textContent = 'Listen';
        sayAudio('');
        return;
    }
    listen = new Listen(sayAudio);
    window.ipcamListen = listen;  // the graph, for outside checks
    b.textContent = 'Stop listening';
    try {
        await listen.start();
        meter();
    } catch (e) {
        sayAudio('cannot listen: ' + e.message);
        listen = null;
        b.textContent = 'Listen';
    }
}

async function toggleTalk() {
    const b = document.getElementById('talk');
    if (talk) {
        talk.stop();
        talk = null;
        b.textContent = 'Talk';
        sayAudio('');
        return;
    }
    talk = new Talk(sayAudio);
    window.ipcamTalk = talk;
    b.textContent = 'Stop talking';
    try {
        await talk.start();
    } catch (e) {
        sayAudio('cannot talk: ' + e.message);
        talk.stop();
        talk = null;
        b.textContent = 'Talk';
    }
}
