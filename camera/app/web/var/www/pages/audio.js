// Audio: sound on or off and the encoding, from the camera's offer; the
// bit and sample rate follow from the encoding and are shown only.
import { collect, field, h, load, show, textOf } from '../js/form.js';
import { op } from '../js/isapi.js';

const PATH = '/ISAPI/AudioInfo/GWAudioConfig';
const OPTIONS = '/ISAPI/AudioInfo/GWAudioEncodeOptions';

const ROWS = [
    { id: 'audioenable', label: 'Sound', kind: 'check' },
    { id: 'encoding', read: 'Encoding', label: 'Encoding', kind: 'select', options: [] },
];
const SHOWN = [
    { id: 'bitrate', read: 'Bitrate', label: 'Bit rate (bit/s)', readonly: true },
    { id: 'samplerate', read: 'SampleRate', label: 'Sample rate (Hz)', readonly: true },
];

async function save() {
    show('saving');
    const r = await op('PUT', PATH, collect('AudioConfig', ROWS));
    show(r.outcome, r.outcome === 'saved');
}

export default {
    title: 'Audio',
    async render(main) {
        main.append(h('section', {}, h('h2', { text: 'Audio' }), ...ROWS.map(field), ...SHOWN.map(field),
            h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
            h('p', { id: 'status', role: 'status' })));
        const select = document.getElementById('encoding');
        const o = await op('POST', OPTIONS);
        const offered = o.status === 200 && o.doc
            ? Array.from(o.doc.getElementsByTagName('Options'), (e) => textOf(e, 'Encoding')).filter((t) => t) : [];
        for (const e of offered)
            select.append(h('option', { value: e, text: e }));
        const r = await op('POST', PATH);
        // An encoding the offer lacks is still shown as the camera has it.
        const now = r.doc ? textOf(r.doc, 'Encoding') : null;
        if (now !== null && !offered.includes(now))
            select.append(h('option', { value: now, text: now }));
        await load(() => Promise.resolve(r), PATH, [...ROWS, ...SHOWN]);
    },
};
