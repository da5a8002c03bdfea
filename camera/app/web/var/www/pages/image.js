// Image: the picture settings of sensor 0 in their groups, with the ranges
// the camera's records allow. The shutter is one of 14 exposure times; WDR
// is shown only where the camera offers it (it answers 255 otherwise).
import { field, fill, h, load, show } from '../js/form.js';
import { element, op } from '../js/isapi.js';

const PATH = '/ISAPI/Preview/ImageConfig';
const SHUTTER = ['1/25', '1/30', '1/50', '1/60', '1/100', '1/120', '1/250', '1/500', '1/1000', '1/2000', '1/4000',
    '1/10000', '1/30000', '1/100000'];
const list = (...names) => names.map((n, i) => [String(i), n]);
const level = (id, label) => ({ id, label, kind: 'number', min: 0, max: 255 });

const hhmm = {
    kind: 'time',
    fromXml: (t) => {
        const s = Math.max(0, Math.min(86399, parseInt(t, 10) || 0));
        return `${String(Math.floor(s / 3600)).padStart(2, '0')}:${String(Math.floor(s / 60) % 60).padStart(2, '0')}`;
    },
    toXml: (v) => {
        const [hh, mm] = v.split(':').map((x) => parseInt(x, 10) || 0);
        return String(hh * 3600 + mm * 60);
    },
};

const GROUPS = [
    { name: 'color', title: 'Colour', rows: [level('huelevel', 'Hue'), level('brightnesslevel', 'Brightness'),
        level('contrastlevel', 'Contrast'), level('saturationlevel', 'Saturation'), level('sharpness', 'Sharpness')] },
    { name: 'imageflip', title: 'Orientation', rows: [
        { id: 'mirror', label: 'Mirror', kind: 'check' },
        { id: 'turn', label: 'Flip', kind: 'check' },
        { id: 'rotate', label: 'Rotate', kind: 'select', options: list('none', '90°', '180°', '270°') }] },
    { name: 'noisereduce', title: 'Noise reduction', rows: [
        { id: 'noisereducemode', label: '3D noise reduction', kind: 'check' }] },
    { name: 'antiflash', title: 'Lens distortion correction', rows: [
        { id: 'antiflashmode', label: 'Correction', kind: 'select', options: list('off', 'on', 'by level') },
        { id: 'antiflashlevel', label: 'Level', kind: 'number', min: 0, max: 9 }] },
    { name: 'wdr', title: 'Wide dynamic range', rows: [
        { id: 'wdrmode', read: 'wdrenable', label: 'WDR', kind: 'check' }] },
    { name: 'exposure', title: 'Exposure', rows: [
        { id: 'exposuremode', label: 'Mode', kind: 'select', options: list('auto', 'outdoor', 'indoor', 'manual') },
        { id: 'shutter', label: 'Shutter (s)', kind: 'select', options: [...list(...SHUTTER), ['99', 'other']] }] },
    { name: 'antiflicker', title: 'Anti-flicker', rows: [
        { id: 'antiflickermode', label: 'Mains', kind: 'select', options: list('off', '50 Hz', '60 Hz', 'auto') }] },
    { name: 'blc', title: 'Backlight', rows: [
        { id: 'blcmode', label: 'Highlight compensation', kind: 'check', readonly: true }] },
    { name: 'hlc', title: 'Highlight compensation', rows: [
        { id: 'hlclevel', label: 'Level', kind: 'select', options: list('off', 'low', 'middle', 'high') }] },
    { name: 'ircutfilter', title: 'Day and night', rows: [
        { id: 'fullcolor', label: 'Full colour', kind: 'check' },
        { id: 'ircutfiltermode', label: 'IR-cut filter', kind: 'select', options: list('day', 'night', 'auto', 'by time') },
        { id: 'begintime', label: 'Day from', ...hhmm },
        { id: 'endtime', label: 'Night from', ...hhmm }] },
];

const ALL = GROUPS.flatMap((g) => g.rows);
let wdrOffered = true;

function value(row) {
    const e = document.getElementById(row.id);
    const v = row.kind === 'check' ? (e.checked ? '1' : '0') : e.value;
    return row.toXml ? row.toXml(v) : v;
}

async function save() {
    let body = '<ImageChannel>';
    for (const g of GROUPS) {
        if (g.name === 'wdr' && !wdrOffered)
            continue;
        const rows = g.rows.filter((r) => !r.readonly);
        if (rows.length)
            body += `<${g.name}>` + rows.map((r) => element(r.id, value(r))).join('') + `</${g.name}>`;
    }
    body += '</ImageChannel>';
    show('saving');
    const r = await op('PUT', PATH, body);
    show(r.outcome, r.outcome === 'saved');
}

export default {
    title: 'Image',
    async render(main) {
        main.append(...GROUPS.map((g) => h('section', { 'data-group': g.name }, h('h2', { text: g.title }),
            ...g.rows.map((r) => { const f = field(r); f.dataset.row = r.id; return f; }))),
        h('section', {},
            h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
            h('p', { id: 'status', role: 'status' })));
        // Read without the WDR row first: the camera's 255 says it is not offered.
        const doc = await load(op, PATH, ALL.filter((r) => r.id !== 'wdrmode'));
        if (!doc)
            return;
        const wdr = doc.getElementsByTagName('wdrenable')[0];
        wdrOffered = !!wdr && wdr.textContent !== '255';
        document.querySelector('[data-group="wdr"]').hidden = !wdrOffered;
        if (wdrOffered)
            fill(doc, ALL.filter((r) => r.id === 'wdrmode'));
    },
};
