// Storage: the SD card's state and sizes, formatting with its progress, the
// weekly recording schedule, a calendar month of recordings, the recordings
// of a day by pages with links to their files, and a photo.
import { field, h, show, textOf } from '../js/form.js';
import { element, op } from '../js/isapi.js';

const SD = '/ISAPI/Sdcard';
const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const PAGE = 20;
const KINDS = [['0', 'video', 'video'], ['1', 'events', 'event'], ['2', 'photos', 'photo']];

const sel = (id) => document.getElementById(id);
let polling = null;

// Schedule times to the second, so that an end of 23:59:59 is kept as it is.
const two = (n) => String(n).padStart(2, '0');
const hhmm = (t) => {
    const s = Math.max(0, Math.min(86399, parseInt(t, 10) || 0));
    return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
};
const seconds = (v) => {
    const [hh, mm, ss] = String(v).split(':').map((x) => parseInt(x, 10) || 0);
    return hh * 3600 + mm * 60 + (ss || 0);
};
// The camera's local-time text.
const when = (d, hh, mm, ss) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}-${hh}:${mm}:${ss}`;

// Timers and answers may outlive the page (another page, the log-in shown).
function say(id, text) {
    const e = sel(id);
    if (e)
        e.textContent = text;
}

async function card() {
    const r = await op('POST', SD + '/QuerySDCardStat');
    const total = textOf(r.doc, 'TotoalSizeKByte'), used = textOf(r.doc, 'UsedKByte'),
        free = textOf(r.doc, 'AvailableKByte');
    if (r.status === 503) {
        say('card-state', 'the card is being formatted or mounted');
        return null;
    }
    if (r.status !== 200 || total === null || used === null || free === null) {
        say('card-state', r.status === 200 || r.status === 0 ? 'not available' : r.outcome);
        return false;
    }
    const t = Number(total);
    say('card-state', t === 0 ? 'no card' : t === 1 && Number(free) === 1 ? 'card not ready'
        : `${t} MiB, ${used} MiB used, ${free} MiB free`);
    return true;
}

// Formatting: progress polled until 100 % or an answer without one.
async function format() {
    if (!confirm('Format the SD card? Every recording on it is lost.'))
        return;
    const r = await op('PUT', SD + '/SDOperation');
    if (r.outcome !== 'saved') {
        say('format-status', 'format: ' + r.outcome);
        return;
    }
    say('format-status', 'formatting');
    clearInterval(polling);
    polling = setInterval(async () => {
        const p = await op('POST', SD + '/FormatPercent');
        const pct = Number(textOf(p.doc, 'Percent'));
        if (p.status !== 200 || textOf(p.doc, 'Percent') === null || pct < 0) {
            clearInterval(polling);
            say('format-status', 'formatting failed');
            return;
        }
        if (!sel('format-progress')) {
            clearInterval(polling);
            return;
        }
        sel('format-progress').value = Math.min(100, pct);
        say('format-text', `${Math.min(100, pct)} %`);
        if (pct >= 100) {
            clearInterval(polling);
            say('format-status', 'formatted');
            // The card mounts again after its format: asked again until it says (bounded).
            for (let i = 0; i < 30 && (await card()) === null && sel('card-state'); i++)
                await new Promise((ok) => setTimeout(ok, 1000));
        }
    }, 1000);
}

const SCHEDULE = [
    { id: 'Enabled', label: 'Record', kind: 'check' },
    { id: 'RecAudio', label: 'With sound', kind: 'check' },
    { id: 'PackTime', label: 'File length (minutes)', kind: 'number', min: 1, max: 60 },
];

function scheduleRows() {
    return DAYS.map((d, i) => h('tr', {}, h('td', { text: d }),
        h('td', {}, h('input', { id: `WeekDay${i}-Enable`, type: 'checkbox' })),
        h('td', {}, h('input', { id: `WeekDay${i}-Begin`, type: 'time', step: 1 })),
        h('td', {}, h('input', { id: `WeekDay${i}-End`, type: 'time', step: 1 }))));
}

async function readSchedule() {
    const r = await op('POST', SD + '/SDStorage');
    const top = r.doc && r.doc.getElementsByTagName('SDStorage')[0];
    if (r.status !== 200 || !top || SCHEDULE.some((f) => textOf(top, f.id) === null)) {
        say('schedule-state', 'not available');
        return false;
    }
    for (const f of SCHEDULE) {
        const v = textOf(top, f.id);
        if (f.kind === 'check')
            sel(f.id).checked = v === '1';
        else
            sel(f.id).value = v;
    }
    for (let i = 0; i < 7; i++) {
        const d = top.getElementsByTagName(`WeekDay${i}`)[0];
        if (!d)
            continue;
        sel(`WeekDay${i}-Enable`).checked = textOf(d, 'Enable') === '1';
        sel(`WeekDay${i}-Begin`).value = hhmm(textOf(d, 'Begin'));
        sel(`WeekDay${i}-End`).value = hhmm(textOf(d, 'End'));
    }
    say('schedule-state', '');
    return true;
}

async function save() {
    if (sel('schedule-state').textContent === 'not available') {
        show('not available: the camera did not give its schedule');
        return;
    }
    let body = '<SDStorage>' + SCHEDULE.map((f) =>
        element(f.id, f.kind === 'check' ? (sel(f.id).checked ? 1 : 0) : sel(f.id).value)).join('');
    for (let i = 0; i < 7; i++)
        body += `<WeekDay${i}>` + element('Enable', sel(`WeekDay${i}-Enable`).checked ? 1 : 0) +
            element('Begin', seconds(sel(`WeekDay${i}-Begin`).value)) +
            element('End', seconds(sel(`WeekDay${i}-End`).value)) + `</WeekDay${i}>`;
    body += '</SDStorage>';
    show('saving');
    const r = await op('PUT', SD + '/SDStorage', body);
    show(r.outcome, r.outcome === 'saved');
}

// The month shown: its first day at midnight.
function monthStart() {
    const [y, m] = sel('month').value.split('-').map(Number);
    return new Date(y, m - 1, 1);
}

async function calendar() {
    const first = monthStart();
    const r = await op('POST', '/ISAPI/Record/HasRec', '<HasRec>' + element('Channel', 0) +
        element('BeginTime', when(first, 0, 0, 0)) + element('FileType', sel('FileType').value) + '</HasRec>');
    const grid = sel('calendar');
    if (r.status !== 200 || textOf(r.doc, 'Day0') === null) {
        grid.replaceChildren();
        say('calendar-state', 'not available');
        return;
    }
    say('calendar-state', '');
    const days = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
    const cells = DAYS.map((d) => h('span', { text: d.slice(0, 2) }));
    for (let i = 0; i < first.getDay(); i++)
        cells.push(h('span'));
    for (let d = 1; d <= days; d++) {
        const has = textOf(r.doc, `Day${d - 1}`) === '1';
        cells.push(h('button', { type: 'button', text: String(d), 'data-day': d, class: has ? 'has' : '',
            onclick: () => listDay(d) }));
    }
    grid.replaceChildren(...cells);
}

// A file's link: the name under the card's folder of its kind.
function link(name) {
    const folder = KINDS.find(([v]) => v === sel('FileType').value)[2];
    const m = /(?:^|\/)((?:video|event|photo)\/.*)$/.exec(name);
    const rel = m ? m[1] : `${folder}/${name.replace(/^\/+/, '')}`;
    return '/' + rel.split('/').map(encodeURIComponent).join('/');
}

let listing = null;  // { day, pos, pages }

async function listDay(day, pos = 0) {
    const first = monthStart();
    const d = new Date(first.getFullYear(), first.getMonth(), day);
    const r = await op('POST', '/ISAPI/Record/RecQuery', '<RecQuery>' + element('Channel', 0) +
        element('BeginTime', when(d, 0, 0, 0)) + element('EndTime', when(d, 23, 59, 59)) +
        element('FileType', sel('FileType').value) + element('Count', PAGE) + element('ReqPos', pos) + '</RecQuery>');
    const body = sel('rec-list');
    if (r.status !== 200 || textOf(r.doc, 'Count') === null) {
        body.replaceChildren();
        say('rec-state', 'not available');
        return;
    }
    const top = r.doc.documentElement;
    const recs = Array.from(top.children).filter((e) => /^Rec\d+$/.test(e.tagName));
    body.replaceChildren(...recs.map((e) => {
        const name = textOf(e, 'Name') || '';
        return h('tr', {}, h('td', {}, h('a', { href: link(name), download: name.split('/').pop(), text: name })),
            h('td', { text: `${textOf(e, 'Time') || 0} s` }));
    }));
    if (pos === 0)
        listing = { day, total: Number(textOf(r.doc, 'TotalNum') || recs.length), starts: [0] };
    const next = Number(textOf(r.doc, 'RspPos'));
    listing.next = recs.length === PAGE && next !== 4294967295 && next !== pos ? next : null;
    listing.pos = pos;
    sel('rec-next').disabled = listing.next === null;
    sel('rec-prev').disabled = pos === 0;
    say('rec-state', `${d.toDateString()}: ${listing.total} in all`);
}

async function capture() {
    const r = await op('POST', '/ISAPI/Capture/Capture');
    say('capture-status', r.status === 200 && textOf(r.doc, 'Success') === '1' ? 'photo taken'
        : r.status === 0 ? r.outcome : 'no photo taken');
}

export default {
    title: 'Storage',
    async render(main) {
        const now = new Date();
        main.append(
            h('section', {}, h('h2', { text: 'SD card' }), h('p', { id: 'card-state' }),
                h('button', { id: 'format', type: 'button', text: 'Format', onclick: format }),
                h('progress', { id: 'format-progress', max: 100, value: 0 }), h('span', { id: 'format-text' }),
                h('p', { id: 'format-status', role: 'status' }),
                h('button', { id: 'capture', type: 'button', text: 'Take a photo', onclick: capture }),
                h('span', { id: 'capture-status', role: 'status' })),
            h('section', {}, h('h2', { text: 'Recording schedule' }), h('p', { id: 'schedule-state' }),
                ...SCHEDULE.map(field),
                h('table', {}, h('thead', {}, h('tr', {}, h('th', { text: 'Day' }), h('th', { text: 'Record' }),
                    h('th', { text: 'From' }), h('th', { text: 'To' }))), h('tbody', {}, ...scheduleRows())),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' })),
            h('section', {}, h('h2', { text: 'Recordings' }),
                h('label', { class: 'field' }, h('span', { text: 'Month' }),
                    h('input', { id: 'month', type: 'month', value: `${now.getFullYear()}-${String(now.getMonth() + 1)
                        .padStart(2, '0')}`, onchange: calendar })),
                h('label', { class: 'field' }, h('span', { text: 'Kind' }),
                    h('select', { id: 'FileType', onchange: calendar },
                        ...KINDS.map(([v, label]) => h('option', { value: v, text: label })))),
                h('div', { id: 'calendar', class: 'calendar' }), h('p', { id: 'calendar-state' }),
                h('p', { id: 'rec-state' }),
                h('table', {}, h('tbody', { id: 'rec-list' })),
                h('button', { id: 'rec-prev', type: 'button', text: 'Previous page', disabled: true, onclick: () => {
                    listing.starts.pop();
                    listDay(listing.day, listing.starts[listing.starts.length - 1] || 0);
                } }),
                h('button', { id: 'rec-next', type: 'button', text: 'Next page', disabled: true, onclick: () => {
                    listing.starts.push(listing.next);
                    listDay(listing.day, listing.next);
                } })));
        await card();
        await readSchedule();
        await calendar();
    },
    leave() {
        clearInterval(polling);
        polling = null;
    },
};
