// Analytics: the face and plate libraries and results, the live face strip,
// the parameters of each detector and scene check, the passenger-flow reset
// and the depth at a point. Whatever the camera does not answer (an
// integration not started, a record the camera lacks) shows "not available".
// Parameter fields have the id TOP-NAME: the document's top element and the
// element the PUT sends.
import { h, show, textOf } from '../js/form.js';
import { element, op, upload } from '../js/isapi.js';

const READ_MS = 4000;  // the camera leaves some reads unanswered
const PAGE = 20;
const END = 4294967295;  // the stores' end of pages
const FLAGS = new Set(['enabled', 'enable', 'recognition', 'attribute', 'linkrec', 'passflow', 'staydetect',
    'enableclrclock', 'voice', 'videooutput', 'ebike', 'motorcycle', 'bicycle', 'swipe']);

// Parameter documents: category, top element, fields as [PUT name, read name].
const same = (...names) => names.map((n) => [n, n]);
const PARAMS = [
    { cat: 'FaceRecognition', top: 'FaceParam', title: 'Faces',
        fields: [['enabled', 'enable'], ...same('recognition', 'attribute', 'shotmode', 'linkrec')] },
    { cat: 'HumanRecognition', top: 'HumanParam', title: 'Persons',
        fields: [['enabled', 'enable'], ...same('passflow', 'staydetect', 'staytime', 'linkrec', 'enableclrclock',
            'clrclock')] },
    { cat: 'PlantRecognition', top: 'CarParam', title: 'Cars', fields: same('enabled', 'recognition', 'shotMode',
        'linkrec') },
    { cat: 'CatdogRecognition', top: 'CatdogParam', title: 'Cats and dogs', fields: same('enable', 'linkrec') },
    { cat: 'FireRecognition', top: 'FireParam', title: 'Fire', fields: same('enable', 'linkrec') },
    { cat: 'CigaretteDetect', top: 'CigaretteParam', title: 'Cigarettes', fields: same('enable', 'linkrec') },
    { cat: 'EbikeDetect', top: 'EbikeParam', title: 'E-bikes', fields: same('ebike', 'motorcycle', 'bicycle',
        'linkrec') },
    { cat: 'HandDetect', top: 'HandParam', title: 'Hands', fields: same('enable', 'swipe', 'detsize', 'linkrec') },
    { cat: 'MotionDetect', top: 'MotionParam', title: 'Motion', fields: same('enable', 'linkrec', 'thresh',
        'kernelsize'), rect: ['leftx', 'lefty', 'width', 'height'] },
    { cat: 'MouseDetect', top: 'MouseParam', title: 'Mice', fields: same('enable', 'linkrec') },
    { cat: 'HeadDetect', top: 'HeadParam', title: 'Heads', fields: same('enable', 'detsize', 'linkrec') },
    { cat: 'PoseDetect', top: 'PoseParam', title: 'Poses', fields: same('enable', 'linkrec') },
    { cat: 'ThrowDetect', top: 'ThrowParam', title: 'Throwing', fields: same('enable', 'linkrec', 'minarea',
        'minlength', 'fps') },
    { cat: 'CVA', top: 'CadParam', title: 'Camera covered or moved', fields: [['enabled', 'Enabled'],
        ['videooutput', 'VideoOutput'], ['voice', 'Voice'], ['duration', 'Duration'], ['movethresh', 'MoveThresh'],
        ['occurthresh', 'OccurThresh']] },
    { cat: 'CVA', top: 'IntrusionParam', title: 'Intrusion', fields: [['enabled', 'Enabled'],
        ['videooutput', 'VideoOutput'], ['voice', 'Voice'], ['duration', 'Duration'], ['invthresh', 'InvThresh']] },
    { cat: 'CVA', top: 'LightfaceParam', title: 'Light on faces', fields: [['enabled', 'Enabled'], ['mode', 'Mode'],
        ['videooutput', 'VideoOutput']] },
    { cat: 'CVA', top: 'PackagelossParam', title: 'Package loss', fields: [['enabled', 'Enabled'],
        ['videooutput', 'VideoOutput'], ['minwidth', 'MinWidth'], ['minheight', 'MinHeight'], ['maxwidth', 'MaxWidth'],
        ['maxheight', 'MaxHeight'], ['allowedoccludedframes', 'AllowedOccludedFrames'],
        ['candidatealarmframes', 'CandidateAlarmFrames'], ['distrectcomb', 'DistRectComb'],
        ['meandistcomb', 'MeanDistComb'], ['affirmconsecutiveframes', 'AffirmConsecutiveFrames'],
        ['comparethres', 'Comparethres']] },
];

const sel = (id) => document.getElementById(id);
const stateOf = (name) => document.querySelector(`[data-state="${name}"]`);
const say = (name, text) => { stateOf(name).textContent = text; };
let available = new Set();
let stripTimer = null;

// The top element of an answer, or null when the camera did not give one.
async function read(path, body, top) {
    const r = await op('POST', path, body, { timeout: READ_MS });
    const e = r.status === 200 && r.doc ? r.doc.getElementsByTagName(top)[0] : null;
    return e || null;
}

function paramSection(p) {
    const input = (id, name) => (FLAGS.has(name)
        ? h('input', { id, type: 'checkbox' }) : h('input', { id, type: 'number' }));
    const rows = p.fields.map(([name]) => h('label', { class: 'field' }, h('span', { text: name }),
        input(`${p.top}-${name}`, name)));
    for (const name of p.rect || [])
        rows.push(h('label', { class: 'field' }, h('span', { text: 'area ' + name }),
            input(`${p.top}-rect-${name}`, name)));
    return h('fieldset', { 'data-param': p.top }, h('legend', { text: p.title }),
        h('p', { class: 'note', 'data-state': p.top }), ...rows);
}

function setField(id, v) {
    const e = sel(id);
    if (e.type === 'checkbox')
        e.checked = v === '1';
    else
        e.value = v;
}
const getField = (id) => { const e = sel(id); return e.type === 'checkbox' ? (e.checked ? '1' : '0') : e.value; };

async function readParam(p) {
    const top = await read(`/ISAPI/${p.cat}/${p.top}`, '', p.top);
    const box = document.querySelector(`[data-param="${p.top}"]`);
    const ok = top && p.fields.every(([, r]) => textOf(top, r) !== null);
    for (const e of box.querySelectorAll('input'))
        e.disabled = !ok;
    if (!ok) {
        say(p.top, 'not available');
        return;
    }
    for (const [name, r] of p.fields)
        setField(`${p.top}-${name}`, textOf(top, r));
    const rect = top.getElementsByTagName('rect')[0];
    for (const name of p.rect || [])
        setField(`${p.top}-rect-${name}`, textOf(rect, name) || '0');
    say(p.top, '');
    available.add(p.top);
}

function paramBody(p) {
    let b = `<${p.top}>` + p.fields.map(([name]) => element(name, getField(`${p.top}-${name}`))).join('');
    if (p.rect)
        b += '<rect>' + p.rect.map((n) => element(n, getField(`${p.top}-rect-${n}`))).join('') + '</rect>';
    return b + `</${p.top}>`;
}

async function save() {
    const todo = PARAMS.filter((p) => available.has(p.top));
    if (!todo.length) {
        show('not available: the camera offers no analytics settings');
        return;
    }
    // Every section is saved: one the camera does not store (the scene
    // checks of a camera without them) keeps none of the others from it.
    show('saving');
    const failed = [];
    for (const p of todo) {
        const r = await op('PUT', `/ISAPI/${p.cat}/${p.top}`, paramBody(p));
        say(p.top, r.outcome === 'saved' ? '' : r.outcome);
        if (r.outcome !== 'saved')
            failed.push(`${p.title}: ${r.outcome}`);
    }
    show(failed.length ? failed.join('; ') : 'saved', !failed.length);
}

// A paged list: query(pos) gives the answer's top element; rows(top) its rows.
// Paging ends where the store says so (END) or a page comes back short.
function pager(name, query, rows) {
    const state = { starts: [0], next: null };
    const run = async (pos) => {
        const top = await query(pos);
        const body = sel(`${name}-list`);
        if (!top) {
            body.replaceChildren();
            say(name, 'not available');
            return;
        }
        const list = rows(top);
        body.replaceChildren(...list);
        const next = Number(textOf(top, 'newpos'));
        state.next = list.length === PAGE && Number.isFinite(next) && next !== END && next !== pos ? next : null;
        sel(`${name}-next`).disabled = state.next === null;
        sel(`${name}-prev`).disabled = state.starts.length < 2;
        const total = textOf(top, 'total');
        say(name, total !== null ? `${total} in all` : '');
    };
    const element_ = h('div', {},
        h('p', { class: 'note', 'data-state': name }),
        h('table', {}, h('tbody', { id: `${name}-list` })),
        h('button', { id: `${name}-prev`, type: 'button', text: 'Previous page', disabled: true, onclick: () => {
            state.starts.pop();
            run(state.starts[state.starts.length - 1]);
        } }),
        h('button', { id: `${name}-next`, type: 'button', text: 'Next page', disabled: true, onclick: () => {
            state.starts.push(state.next);
            run(state.next);
        } }));
    return { element: element_, first: () => { state.starts = [0]; return run(0); } };
}

const entries = (top, prefix) => Array.from(top.children).filter((e) => new RegExp(`^${prefix}\\d+$`).test(e.tagName));
const face = (path) => (body) => read(`/ISAPI/FaceRecognition/${path}`, `<FaceManagement>${body}</FaceManagement>`,
    path === 'FaceLibrary' ? 'Facedb' : 'FaceResult');
const car = (path) => (body) => read(`/ISAPI/PlantRecognition/${path}`, `<CarManagement>${body}</CarManagement>`,
    path === 'CarLibrary' ? 'Cardb' : 'CarResult');
const paging = (pos) => element('count', PAGE) + element('pos', pos);
const epoch = (id) => String(Math.floor((new Date(sel(id).value).getTime() || 0) / 1000));
const span = (id) => element('starttime', epoch(`${id}-starttime`)) + element('stoptime', epoch(`${id}-stoptime`));
const time = (t) => (t ? new Date(Number(t) * 1000).toLocaleString() : '');

async function change(path, body, name, done) {
    const r = await op('PUT', path, body);
    say(name, r.outcome === 'saved' ? done : r.outcome);
    return r.outcome === 'saved';
}

const faceLibrary = pager('facedb', (pos) => face('FaceLibrary')(paging(pos)), (top) => entries(top, 'faceno')
    .map((e) => {
        const id = textOf(e, 'idnum') || '';
        return h('tr', {}, h('td', { text: id }), h('td', { text: textOf(e, 'name') || '' }),
            h('td', { text: textOf(e, 'gender') || '' }), h('td', { text: textOf(e, 'birth') || '' }),
            h('td', { text: textOf(e, 'path') || '' }),
            h('td', {}, h('button', { type: 'button', text: 'Edit', onclick: () => {
                sel('idnumber').value = id;
                sel('name').value = textOf(e, 'name') || '';
                sel('gender').value = textOf(e, 'gender') || '0';
                sel('birthday').value = textOf(e, 'birth') || '0';
            } }), h('button', { type: 'button', text: 'Delete', 'data-face-delete': id, onclick: async () => {
                if (await change('/ISAPI/FaceRecognition/FaceLibrarydel', `<FaceManagement>${element('idnumber', id)}` +
                    '</FaceManagement>', 'face-form', 'deleted'))
                    faceLibrary.first();
            } })));
    }));

const faceResults = pager('faceresult', (pos) => face('FaceLibraryresult')(span('faceresult') + paging(pos)),
    (top) => entries(top, 'faceno').map((e) => h('tr', {}, h('td', { text: time(textOf(e, 'time')) }),
        h('td', { text: textOf(e, 'stranger') === '1' ? 'stranger' : textOf(e, 'name') || '' }),
        h('td', { text: textOf(e, 'idnum') || '' }), h('td', { text: textOf(e, 'path') || '' }))));

const carLibrary = pager('cardb', (pos) => car('CarLibrary')(paging(pos)), (top) => entries(top, 'carno').map((e) => {
    const plate = textOf(e, 'plate') || '';
    return h('tr', {}, h('td', { text: plate }), h('td', {}, h('button', { type: 'button', text: 'Delete',
        'data-plate-delete': plate, onclick: async () => {
            if (await change('/ISAPI/PlantRecognition/CarLibrarydel', `<CarManagement>${element('platenum', plate)}` +
                '</CarManagement>', 'car-form', 'deleted'))
                carLibrary.first();
        } })));
}));

const carResults = pager('carresult', (pos) => car('Carresult')(span('carresult') + paging(pos)),
    (top) => entries(top, 'carno').map((e) => h('tr', {}, h('td', { text: time(textOf(e, 'time')) }),
        h('td', { text: textOf(e, 'plate') || '' }), h('td', { text: textOf(e, 'stranger') === '1' ? 'unknown' : 'known' }),
        h('td', { text: textOf(e, 'path') || '' }))));

function faceBody() {
    return '<FaceManagement>' + ['idnumber', 'name', 'gender', 'birthday'].map((n) => element(n, sel(n).value))
        .join('') + '</FaceManagement>';
}

// The live strip: the faces of the last seconds, polled while the page shows.
async function strip() {
    const top = await read('/ISAPI/FaceRecognition/FaceLibraryshowpage', '', 'FaceResult');
    if (!top) {
        say('strip', 'not available');
        clearInterval(stripTimer);
        stripTimer = null;
        return;
    }
    say('strip', '');
    sel('strip-list').replaceChildren(...entries(top, 'faceno').map((e) =>
        h('span', { class: 'note', text: textOf(e, 'stranger') === '1' ? 'stranger' : textOf(e, 'name') || '' })));
}

async function depth(ev) {
    const r = ev.currentTarget.getBoundingClientRect();
    const x = Math.max(1, Math.min(319, Math.round(ev.clientX - r.left))),
        y = Math.max(1, Math.min(239, Math.round(ev.clientY - r.top)));
    const top = await read('/ISAPI/CVA/TofParam', `<TofParam>${element('pointx', x)}${element('pointy', y)}</TofParam>`,
        'TofParam');
    sel('tofdepth').textContent = top && textOf(top, 'tofdepth') !== null
        ? `depth at ${x}, ${y}: ${textOf(top, 'tofdepth')}` : 'not available';
}

function timeRange(name) {
    const now = new Date(Date.now() - new Date().getTimezoneOffset() * 60000);
    const day = now.toISOString().slice(0, 10);
    return [h('input', { id: `${name}-starttime`, type: 'datetime-local', value: `${day}T00:00` }),
        h('input', { id: `${name}-stoptime`, type: 'datetime-local', value: `${day}T23:59` })];
}

export default {
    title: 'Analytics',
    async render(main) {
        available = new Set();
        const input = (id, attrs = {}) => h('label', { class: 'field' }, h('span', { text: id }), h('input', { id, ...attrs }));
        main.append(
            h('section', {}, h('h2', { text: 'Face library' }), faceLibrary.element,
                h('div', {}, h('input', { id: 'face-image', type: 'file', accept: 'image/jpeg' }),
                    h('button', { id: 'face-upload', type: 'button', text: 'Upload image', onclick: async () => {
                        const f = sel('face-image').files[0];
                        if (!f) { say('face-form', 'choose an image first'); return; }
                        const r = await upload('/ISAPI/FaceRecognition/FaceLibraryaimageupload', 'file', f, () => {});
                        say('face-form', r.outcome === 'saved' ? 'image uploaded; Add uses it' : r.outcome);
                    } })),
                input('idnumber', { maxlength: 19 }), input('name', { maxlength: 19 }),
                input('gender', { type: 'number', value: 0 }), input('birthday', { type: 'number', value: 0 }),
                h('button', { id: 'face-add', type: 'button', text: 'Add', onclick: async () => {
                    if (await change('/ISAPI/FaceRecognition/FaceLibraryadd', faceBody(), 'face-form', 'added'))
                        faceLibrary.first();
                } }),
                h('button', { id: 'face-modify', type: 'button', text: 'Change', onclick: async () => {
                    if (await change('/ISAPI/FaceRecognition/FaceLibrarymodify', faceBody(), 'face-form', 'changed'))
                        faceLibrary.first();
                } }),
                h('p', { class: 'note', 'data-state': 'face-form', role: 'status' })),
            h('section', {}, h('h2', { text: 'Faces seen' }), ...timeRange('faceresult'),
                h('button', { id: 'faceresult-query', type: 'button', text: 'Search', onclick: () => faceResults.first() }),
                faceResults.element,
                h('h2', { text: 'Just now' }), h('p', { class: 'note', 'data-state': 'strip' }),
                h('div', { id: 'strip-list', class: 'strip' })),
            h('section', {}, h('h2', { text: 'Plate library' }), carLibrary.element,
                input('platenum', { maxlength: 19 }),
                h('button', { id: 'plate-add', type: 'button', text: 'Add', onclick: async () => {
                    if (await change('/ISAPI/PlantRecognition/CarLibraryadd',
                        `<CarManagement>${element('platenum', sel('platenum').value)}</CarManagement>`, 'car-form', 'added'))
                        carLibrary.first();
                } }),
                h('p', { class: 'note', 'data-state': 'car-form', role: 'status' })),
            h('section', {}, h('h2', { text: 'Plates seen' }), ...timeRange('carresult'),
                h('button', { id: 'carresult-query', type: 'button', text: 'Search', onclick: () => carResults.first() }),
                carResults.element),
            h('section', {}, h('h2', { text: 'Settings' }), ...PARAMS.map(paramSection),
                h('button', { id: 'passflow-reset', type: 'button', text: 'Reset the passenger count', onclick: async () => {
                    const r = await op('PUT', '/ISAPI/HumanRecognition/HumanPassFlowClr', '', { timeout: READ_MS });
                    say('passflow', r.status === 200 && /success/.test(r.text) ? 'count reset'
                        : r.status === 200 ? 'not available' : r.outcome);
                } }),
                h('span', { class: 'note', 'data-state': 'passflow' }),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' })),
            h('section', {}, h('h2', { text: 'Depth (click a point of the 320 x 240 depth picture)' }),
                h('div', { id: 'tof', class: 'tof', onclick: depth }), h('p', { id: 'tofdepth' })));
        await faceLibrary.first();
        await faceResults.first();
        await carLibrary.first();
        await carResults.first();
        for (const p of PARAMS)
            await readParam(p);
        await strip();
        if (main.isConnected && stateOf('strip').textContent === '')
            stripTimer = setInterval(strip, 2000);
    },
    leave() {
        clearInterval(stripTimer);
        stripTimer = null;
    },
};
