// Privacy masks: four zones of sensor 0 drawn with the mouse over the live
// picture, saved in the camera's 4096 x 4096 frame. The camera does not
// report its masks, so the page knows only the zones drawn here; Save sends
// those, one request per zone.
import { field, h, show } from '../js/form.js';
import { element, op } from '../js/isapi.js';
import { Picture } from '../js/picture.js';

const PATH = '/ISAPI/PrivacyMask';
const FULL = 4096;
const ZONES = 4;

const ROWS = [
    { id: 'enabled', label: 'Masked', kind: 'check' },
    { id: 'posx', label: 'Left', kind: 'number', min: 0, max: FULL },
    { id: 'posy', label: 'Top', kind: 'number', min: 0, max: FULL },
    { id: 'width', label: 'Width', kind: 'number', min: 0, max: FULL },
    { id: 'height', label: 'Height', kind: 'number', min: 0, max: FULL },
];

let picture = null;
let zones = [];
let changed = new Set();

const sel = (id) => document.getElementById(id);
const current = () => Number(sel('zone').value);
const clip = (v) => Math.max(0, Math.min(FULL, Math.round(Number(v) || 0)));

function showZone() {
    const z = zones[current()];
    sel('enabled').checked = z.enabled;
    for (const k of ['posx', 'posy', 'width', 'height'])
        sel(k).value = z[k];
}

// The fields into the zone, clipped to the frame.
function takeFields() {
    const z = zones[current()];
    z.enabled = sel('enabled').checked;
    z.posx = clip(sel('posx').value);
    z.posy = clip(sel('posy').value);
    z.width = Math.min(clip(sel('width').value), FULL - z.posx);
    z.height = Math.min(clip(sel('height').value), FULL - z.posy);
    changed.add(current());
    draw();
}

function draw() {
    const boxes = zones.map((z, i) => {
        if (!z.enabled || !z.width || !z.height)
            return null;
        const b = h('div', { class: 'mask-zone' + (i === current() ? ' current' : ''), 'data-zone': i },
            h('span', { text: String(i + 1) }));
        Object.assign(b.style, { left: `${(100 * z.posx) / FULL}%`, top: `${(100 * z.posy) / FULL}%`,
            width: `${(100 * z.width) / FULL}%`, height: `${(100 * z.height) / FULL}%` });
        return b;
    }).filter(Boolean);
    picture.layer.replaceChildren(...boxes);
}

// A drag on the layer draws the chosen zone; the pointer is captured, so a
// drag that leaves the picture ends on its edge.
function startDraw(ev) {
    ev.preventDefault();
    const layer = picture.layer;
    layer.setPointerCapture(ev.pointerId);
    const [x0, y0] = picture.at(ev);
    const update = (e) => {
        const [x1, y1] = picture.at(e);
        const z = zones[current()];
        z.enabled = true;
        z.posx = clip(Math.min(x0, x1) * FULL);
        z.posy = clip(Math.min(y0, y1) * FULL);
        z.width = clip(Math.abs(x1 - x0) * FULL);
        z.height = clip(Math.abs(y1 - y0) * FULL);
        changed.add(current());
        showZone();
        draw();
    };
    const end = (e) => {
        update(e);
        layer.removeEventListener('pointermove', update);
        layer.removeEventListener('pointerup', end);
    };
    layer.addEventListener('pointermove', update);
    layer.addEventListener('pointerup', end);
}

async function save() {
    if (!changed.size) {
        show('no zone drawn or changed');
        return;
    }
    show('saving');
    for (const i of [...changed].sort()) {
        const z = zones[i];
        const r = await op('PUT', PATH, '<zonesetting>' + element('zone', i) + element('enabled', z.enabled ? 1 : 0) +
            element('posx', z.posx) + element('posy', z.posy) + element('width', z.width) +
            element('height', z.height) + '</zonesetting>');
        if (r.outcome !== 'saved') {
            show(`zone ${i + 1}: ${r.outcome}`);
            return;
        }
        changed.delete(i);
    }
    show('saved', true);
}

export default {
    title: 'Privacy masks',
    async render(main) {
        zones = Array.from({ length: ZONES }, () => ({ enabled: false, posx: 0, posy: 0, width: 0, height: 0 }));
        changed = new Set();
        picture = new Picture();
        const zoneSelect = h('select', { id: 'zone', onchange: () => { showZone(); draw(); } },
            ...zones.map((z, i) => h('option', { value: i, text: `zone ${i + 1}` })));
        main.append(
            h('section', {}, h('h2', { text: 'Privacy masks of sensor 0' }),
                h('label', { class: 'field' }, h('span', { text: 'Zone' }), zoneSelect),
                ...ROWS.map(field),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' }),
                h('p', { class: 'note', text: 'Drag over the picture to draw the chosen zone. The camera does ' +
                    'not report its masks: a zone not drawn here keeps what the camera has.' })),
            h('section', {}, h('h2', { text: 'Picture' }), picture.element));
        for (const r of ROWS)
            sel(r.id).addEventListener('change', takeFields);
        picture.layer.addEventListener('pointerdown', startDraw);
        picture.open('/flv0/stream0');
        showZone();
        draw();
    },
    leave() {
        if (picture)
            picture.close();
        picture = null;
    },
};
