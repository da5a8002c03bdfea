// Pages as tables: each row maps one element of an answer to the form field
// whose id is the element name the page's PUT sends. Values go in as text,
// never as markup.
import { element } from './isapi.js';

// Element text of the first element named name (or the first of several
// names, for answers whose read and write names differ).
export function textOf(doc, names) {
    for (const n of [].concat(names)) {
        const e = doc && doc.getElementsByTagName(n)[0];
        if (e)
            return e.textContent;
    }
    return null;
}

export function h(tag, attrs = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
        if (k === 'text')
            e.textContent = v;
        else if (k.startsWith('on'))
            e.addEventListener(k.slice(2), v);
        else if (v !== false && v !== undefined && v !== null)
            e.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children)
        if (c !== null && c !== undefined)
            e.append(c);
    return e;
}

// A labelled field for a row: { id, label, read, kind, options, min, max, help }.
export function field(row) {
    let input;
    if (row.kind === 'select') {
        input = h('select', { id: row.id });
        for (const [value, label] of row.options)
            input.append(h('option', { value, text: label }));
    } else if (row.kind === 'check') {
        input = h('input', { id: row.id, type: 'checkbox' });
    } else {
        input = h('input', { id: row.id, type: row.kind || 'text', min: row.min, max: row.max,
            maxlength: row.maxlength, autocomplete: 'off' });
    }
    if (row.readonly)
        input.readOnly = true;
    return h('label', { class: 'field' }, h('span', { text: row.label }), input,
        row.help ? h('small', { text: row.help }) : null);
}

function setValue(row, text) {
    const input = document.getElementById(row.id);
    const v = row.fromXml ? row.fromXml(text) : text;
    if (row.kind === 'check')
        input.checked = v === '1' || v === true;
    else
        input.value = v;
}

function getValue(row) {
    const input = document.getElementById(row.id);
    const v = row.kind === 'check' ? (input.checked ? '1' : '0') : input.value;
    return row.toXml ? row.toXml(v) : v;
}

// Fills the rows from doc; with any element missing it fills none and
// returns false.
export function fill(doc, rows) {
    const texts = rows.map((r) => textOf(doc, r.read || r.id));
    if (!doc || texts.some((t) => t === null))
        return false;
    rows.forEach((r, i) => setValue(r, texts[i]));
    return true;
}

// The body of a PUT: top element around one element per row, in order.
export function collect(top, rows) {
    return `<${top}>` + rows.filter((r) => !r.readonly).map((r) => element(r.id, getValue(r))).join('') + `</${top}>`;
}

// The outcome of an operation in the page's #status line.
export function show(text, ok = false) {
    const s = document.getElementById('status');
    if (!s)
        return;
    s.textContent = text;
    s.className = ok ? 'ok' : text ? 'bad' : '';
}

// Reads rows with a POST; shows what went wrong and leaves the fields alone.
export async function load(op, path, rows, body = '') {
    const r = await op('POST', path, body);
    if (r.status !== 200) {
        show(r.outcome);
        return null;
    }
    if (!r.doc) {
        show('the camera answered something that is not XML');
        return null;
    }
    if (!fill(r.doc, rows)) {
        show('the camera\'s answer lacks a value');
        return null;
    }
    return r.doc;
}
