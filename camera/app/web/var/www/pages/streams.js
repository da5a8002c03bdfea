// Streams: the main and sub stream of each sensor, one at a time. The lists
// of sizes and frame rates are the camera's offer for that stream; without
// one a field keeps only the value it has.
import { collect, field, fill, h, show, textOf } from '../js/form.js';
import { element, op } from '../js/isapi.js';
import { Picture } from '../js/picture.js';

const CONFIG = '/ISAPI/VideoInfo/GWVideoConfig';
const OPTIONS = '/ISAPI/VideoInfo/GWVideoEncodeOptions';

const ROWS = [
    { id: 'videocodectype', read: 'VideoCodecType', label: 'Encoding', kind: 'select',
        options: [['H264', 'H.264'], ['H265', 'H.265']] },
    { id: 'videoresolutionwidth', read: 'VideoResolutionWidth', label: 'Resolution', kind: 'select', options: [] },
    { id: 'system', read: 'System', label: 'Frame-rate mode', kind: 'select', options: [] },
    { id: 'maxframerate', read: 'MaxFrameRate', label: 'Maximum frame rate', kind: 'number', min: 1, max: 60 },
    { id: 'videoqualitycontroltype', read: 'VideoQualityControlType', label: 'Rate control', kind: 'select',
        options: [['CBR', 'constant (CBR)'], ['VBR', 'variable (VBR)']] },
    { id: 'constantbitrate', read: 'ConstantBitRate', label: 'Bit rate (kbit/s)', kind: 'number', min: 36, max: 10240 },
    { id: 'govlength', read: 'GovLength', label: 'GOP (frames)', kind: 'number', min: 1, max: 150 },
];

let picture = null;

function sel(id) { return document.getElementById(id); }

// Stream records: sensor s has main stream 2s and sub stream 2s + 1.
function target() {
    return element('Channel', sel('Channel').value) + element('StreamType', sel('StreamType').value);
}

function streamPath() {
    const stream = Number(sel('StreamType').value);
    return `/flv${sel('Channel').value}/stream${stream % 2}`;
}

function setOptions(id, list) {
    const s = sel(id);
    const keep = s.value;
    s.replaceChildren(...list.map(([v, label]) => h('option', { value: v, text: label })));
    if (keep && list.some(([v]) => v === keep))
        s.value = keep;
}

// A value the list lacks is added, so the field shows what the camera has.
function ensure(id, value, label) {
    const s = sel(id);
    if (value !== null && !Array.from(s.options).some((o) => o.value === value))
        s.append(h('option', { value, text: label || value }));
}

function range(doc, name, id) {
    const r = doc && doc.getElementsByTagName(name)[0];
    const min = textOf(r, 'Min'), max = textOf(r, 'Max');
    if (min !== null && max !== null) {
        sel(id).min = min;
        sel(id).max = max;
    }
}

async function readOptions() {
    const body = '<GetVideoEncodeOptions>' + target() + '</GetVideoEncodeOptions>';
    const r = await op('POST', OPTIONS, body);
    if (r.status !== 200 || !r.doc)
        return;  // no offer: the fields keep what they show
    const fps = Array.from(r.doc.getElementsByTagName('standardfps'), (e) => e.textContent)
        .filter((t) => /^\d+$/.test(t)).map((t) => [`${t}FPS`, `${t} frames/s`]);
    if (fps.length)
        setOptions('system', fps);
    const codec = r.doc.getElementsByTagName('H264Option')[0] || r.doc.documentElement;
    const sizes = [];
    for (const e of Array.from(codec.children).filter((c) => /^ResolutionsAvailable_\d+$/.test(c.tagName))) {
        const w = textOf(e, 'Width'), ht = textOf(e, 'Height');
        if (w !== null && ht !== null && !sizes.some(([v]) => v === w))
            sizes.push([w, `${w} x ${ht}`]);
    }
    if (sizes.length)
        setOptions('videoresolutionwidth', sizes);
    range(codec, 'ConstantBitRateRange', 'constantbitrate');
    range(codec, 'GovLengthRange', 'govlength');
}

async function read() {
    show('');
    for (const id of ['system', 'videoresolutionwidth'])
        sel(id).replaceChildren();
    await readOptions();
    const r = await op('POST', CONFIG, '<VideoParam>' + target() + '</VideoParam>');
    if (r.status !== 200) {
        show(r.outcome);
        return;
    }
    if (!r.doc) {
        show('the camera answered something that is not XML');
        return;
    }
    const w = textOf(r.doc, 'VideoResolutionWidth'), ht = textOf(r.doc, 'VideoResolutionHeight');
    ensure('videoresolutionwidth', w, `${w} x ${ht}`);
    ensure('system', textOf(r.doc, 'System'));
    if (!fill(r.doc, ROWS))
        show('the camera\'s answer lacks a value');
}

async function save() {
    show('saving');
    const r = await op('PUT', CONFIG, collect('VideoParam', ROWS).replace('<VideoParam>', '<VideoParam>' + target()));
    show(r.outcome, r.outcome === 'saved');
    if (r.outcome === 'saved')
        window.dispatchEvent(new Event('ipcam:stream-saved'));
}

function streamChoices() {
    const s = Number(sel('Channel').value) * 2;
    setOptions('StreamType', [[String(s), 'main stream'], [String(s + 1), 'sub stream']]);
    if (!sel('StreamType').value)
        sel('StreamType').value = String(s);
}

async function choose() {
    picture.view.open(streamPath());
    await read();
}

export default {
    title: 'Streams',
    async render(main) {
        picture = new Picture();
        main.append(
            h('section', {},
                h('h2', { text: 'Stream' }),
                h('label', { class: 'field' }, h('span', { text: 'Sensor' }),
                    h('select', { id: 'Channel', onchange: () => { streamChoices(); choose(); } },
                        h('option', { value: '0', text: 'sensor 0' }), h('option', { value: '1', text: 'sensor 1' }))),
                h('label', { class: 'field' }, h('span', { text: 'Stream' }),
                    h('select', { id: 'StreamType', onchange: choose })),
                ...ROWS.map(field),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' }),
                h('p', { class: 'note', text: 'A saved stream is re-created by the camera; the picture below ' +
                    'starts over once it arrives.' })),
            h('section', {}, h('h2', { text: 'Picture' }), picture.element));
        streamChoices();
        picture.open(streamPath());
        await read();
    },
    leave() {
        if (picture)
            picture.close();
        picture = null;
    },
};
