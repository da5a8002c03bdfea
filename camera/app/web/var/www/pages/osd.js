// OSD: the eight items of sensor 0 with their switches, texts and positions.
// Positions are points of a 704 x 576 frame laid over the live picture;
// dragging an item's label moves it. A field's id is the item element and
// the element inside its Position, joined by "-" (osdparam_3-osdtext).
import { h, show, textOf } from '../js/form.js';
import { element, op } from '../js/isapi.js';
import { Picture } from '../js/picture.js';

const PATH = '/ISAPI/OSD/OSDInfo';
const W = 704, H = 576;

// What each item carries: a fixed label, its own text, a position.
const ITEMS = [
    { n: 0, label: 'Channel name', fixed: 'cam00', pos: true },
    { n: 1, label: 'Date and time', fixed: 'date and time', pos: true },
    { n: 2, label: 'Bit and frame rate (at the time\'s place)', fixed: null, pos: false },
    { n: 3, label: 'Text 1', text: true, pos: true },
    { n: 4, label: 'Text 2', text: true, pos: true },
    { n: 5, label: 'Text 3', text: true, pos: true },
    { n: 6, label: 'Text 4', text: true, pos: true },
    { n: 7, label: 'Reverse colours', fixed: null, pos: false },
];

const id = (n, name) => `osdparam_${n}-${name}`;
const sel = (n, name) => document.getElementById(id(n, name));
let picture = null;

function row(item) {
    const parts = [h('label', {}, h('input', { id: id(item.n, 'enabled'), type: 'checkbox', onchange: draw }), ' on')];
    if (item.text)
        parts.push(h('input', { id: id(item.n, 'osdtext'), maxlength: 127, autocomplete: 'off', oninput: draw }));
    if (item.pos)
        parts.push(
            h('label', {}, ' x ', h('input', { id: id(item.n, 'x'), type: 'number', min: 0, max: W, oninput: draw })),
            h('label', {}, ' y ', h('input', { id: id(item.n, 'y'), type: 'number', min: 0, max: H, oninput: draw })));
    return h('fieldset', {}, h('legend', { text: item.label }), ...parts);
}

// The enabled items with a position, as labels on the layer.
function draw() {
    if (!picture)
        return;
    const labels = [];
    for (const item of ITEMS.filter((i) => i.pos)) {
        if (!sel(item.n, 'enabled').checked)
            continue;
        const x = Number(sel(item.n, 'x').value) || 0, y = Number(sel(item.n, 'y').value) || 0;
        const label = h('div', { class: 'osd-item', 'data-osd': item.n,
            text: item.text ? sel(item.n, 'osdtext').value : item.fixed });
        label.style.left = `${(100 * x) / W}%`;
        label.style.top = `${(100 * y) / H}%`;
        label.addEventListener('pointerdown', (ev) => drag(ev, item.n, label));
        labels.push(label);
    }
    picture.layer.replaceChildren(...labels);
}

function drag(ev, n, label) {
    ev.preventDefault();
    label.setPointerCapture(ev.pointerId);
    const move = (e) => {
        const [fx, fy] = picture.at(e);
        sel(n, 'x').value = Math.round(fx * W);
        sel(n, 'y').value = Math.round(fy * H);
        label.style.left = `${100 * fx}%`;
        label.style.top = `${100 * fy}%`;
    };
    label.addEventListener('pointermove', move);
    label.addEventListener('pointerup', () => label.removeEventListener('pointermove', move), { once: true });
}

async function read() {
    const r = await op('POST', PATH);
    if (r.status !== 200) {
        show(r.outcome);
        return;
    }
    const items = ITEMS.map((i) => r.doc && r.doc.getElementsByTagName(`OSDParam_${i.n}`)[0]);
    if (!r.doc || items.some((e) => !e || textOf(e, 'Enabled') === null)) {
        show(r.doc ? 'the camera\'s answer lacks a value' : 'the camera answered something that is not XML');
        return;
    }
    ITEMS.forEach((item, k) => {
        const e = items[k];
        sel(item.n, 'enabled').checked = textOf(e, 'Enabled') === '1';
        if (item.text)
            sel(item.n, 'osdtext').value = textOf(e, 'OSDText') || '';
        if (item.pos) {
            sel(item.n, 'x').value = textOf(e, 'X') || '0';
            sel(item.n, 'y').value = textOf(e, 'Y') || '0';
        }
    });
    draw();
}

async function save() {
    let body = '<OSDInfo>';
    for (const item of ITEMS) {
        let inner = element('enabled', sel(item.n, 'enabled').checked ? '1' : '0');
        if (item.text)
            inner += element('osdtext', sel(item.n, 'osdtext').value);
        if (item.pos)
            inner += element('x', sel(item.n, 'x').value || '0') + element('y', sel(item.n, 'y').value || '0');
        body += `<osdparam_${item.n}><osdtype>${item.n}</osdtype><position>${inner}</position></osdparam_${item.n}>`;
    }
    body += '</OSDInfo>';
    show('saving');
    const r = await op('PUT', PATH, body);
    show(r.outcome, r.outcome === 'saved');
}

export default {
    title: 'OSD',
    async render(main) {
        picture = new Picture();
        main.append(
            h('section', {}, h('h2', { text: 'On-screen display' }), ...ITEMS.map(row),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' })),
            h('section', {}, h('h2', { text: 'Placement (a 704 x 576 frame over the main stream)' }), picture.element));
        picture.open('/flv0/stream0');
        await read();
    },
    leave() {
        if (picture)
            picture.close();
        picture = null;
    },
};
