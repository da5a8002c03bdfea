// The web API as the pages speak it: log-in, then every operation with HTTP
// Digest answered here (fetch credentials "omit", so the browser never shows
// a dialog of its own), XML bodies in and out, and the outcome as one of a
// few words a page can show.
import { md5 } from './md5.js';

const REALM = 'corvane';
const TIMEOUT_MS = 10000;
const KEY = 'ipcam.session';

// The user name and MD5(user:realm:password) live for the browser session only.
export function session() {
    try {
        const s = JSON.parse(sessionStorage.getItem(KEY) || 'null');
        return s && typeof s.user === 'string' && typeof s.ha1 === 'string' ? s : null;
    } catch (e) {
        return null;
    }
}

export function logout() {
    sessionStorage.removeItem(KEY);
    challenge = null;
}

let challenge = null;  // { nonce, opaque, nc } of the last challenge
let onLoggedOut = () => {};
export function whenLoggedOut(fn) { onLoggedOut = fn; }

function xmlText(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

// An XML element of text, escaped.
export function element(name, value) {
    return `<${name}>${xmlText(value)}</${name}>`;
}

export async function login(user, password) {
    let r;
    try {
        // Same-origin credentials, so the browser keeps the live-view cookie.
        r = await timed((signal) => fetch('/ISAPI/Security/Login', {
            method: 'POST', credentials: 'same-origin', cache: 'no-store', signal,
            body: '<UserCheck>' + element('username', user) + element('password', password) + '</UserCheck>',
        }));
        await r.text();
    } catch (e) {
        return { ok: false, outcome: 'no answer' };
    }
    if (r.status !== 200)
        return { ok: false, outcome: r.status === 401 ? 'wrong user name or password' : 'error ' + r.status };
    sessionStorage.setItem(KEY, JSON.stringify({ user, ha1: md5(`${user}:${REALM}:${password}`) }));
    challenge = null;
    return { ok: true };
}

function parseChallenge(header) {
    if (!header || !/^\s*Digest\s/i.test(header))
        return null;
    const f = {};
    const re = /([a-z]+)\s*=\s*(?:"([^"]*)"|([^\s,]*))/gi;
    let m;
    while ((m = re.exec(header)) !== null)
        f[m[1].toLowerCase()] = m[2] !== undefined ? m[2] : m[3];
    return f.nonce ? { nonce: f.nonce, opaque: f.opaque, nc: 0 } : null;
}

function cnonce() {
    const b = new Uint8Array(16);
    crypto.getRandomValues(b);
    return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// The Authorization header for method and uri on the current challenge.
export function authorization(method, uri) {
    const s = session();
    if (!s || !challenge)
        return null;
    const nc = (++challenge.nc).toString(16).padStart(8, '0');
    const cn = cnonce();
    const ha2 = md5(`${method}:${uri}`);
    const response = md5(`${s.ha1}:${challenge.nonce}:${nc}:${cn}:auth:${ha2}`);
    let h = `Digest username="${s.user.replace(/["\\]/g, '\\$&')}", realm="${REALM}", nonce="${challenge.nonce}", ` +
        `uri="${uri}", qop=auth, nc=${nc}, cnonce="${cn}", response="${response}", algorithm=MD5`;
    if (challenge.opaque)
        h += `, opaque="${challenge.opaque}"`;
    return h;
}

function timed(start, ms = TIMEOUT_MS) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), ms);
    return start(ctl.signal).finally(() => clearTimeout(timer));
}

// Requests go one at a time: the camera refuses a nonce count that does not
// move forward, which requests overtaking each other would send.
let queue = Promise.resolve();
function serial(fn) {
    const run = queue.then(fn, fn);
    queue = run.catch(() => {});
    return run;
}

// What a page shows of an answer.
function outcomeOf(status, challenged) {
    if (status === 200)
        return 'saved';
    if (status === 500)
        return 'not stored';
    if (status === 403 || (status === 401 && !challenged))
        return 'administrator only';
    if (status === 401)
        return 'not logged in';
    return 'error ' + status;
}

// One request with Digest; send(authHeader) starts it and resolves to
// { status, wwwAuth, text }. A challenge is answered once; a second one
// means the credentials are no longer good, and the user logs in again.
async function withDigest(method, uri, send) {
    for (let attempt = 0; ; attempt++) {
        const auth = authorization(method, uri);
        const r = await send(auth);
        if (r.status !== 401)
            return r;
        const c = parseChallenge(r.wwwAuth);
        if (!c)
            return r;  // 401 without a challenge: not this user's to do
        challenge = c;
        if (attempt >= 1) {
            logout();
            onLoggedOut();
            return r;
        }
    }
}

// Sends an operation: POST reads, PUT saves. Resolves to
// { status, outcome, doc, text }; doc is null unless the answer is XML.
// opts.timeout shortens the wait for operations a camera may leave unanswered.
export function op(method, path, body = '', opts = {}) {
    return serial(async () => {
        if (!session())
            return { status: 0, outcome: 'not logged in', doc: null, text: '' };
        let r;
        try {
            r = await withDigest(method, path, (auth) => timed(async (signal) => {
                const headers = { 'Content-Type': 'application/xml' };
                if (auth)
                    headers.Authorization = auth;
                const res = await fetch(path, { method, body, headers, credentials: 'omit', cache: 'no-store', signal });
                return { status: res.status, wwwAuth: res.headers.get('WWW-Authenticate'), text: await res.text() };
            }, opts.timeout));
        } catch (e) {
            return { status: 0, outcome: 'no answer', doc: null, text: '' };
        }
        const result = { status: r.status, outcome: outcomeOf(r.status, !!parseChallenge(r.wwwAuth)), doc: null, text: r.text };
        const doc = r.text ? new DOMParser().parseFromString(r.text, 'application/xml') : null;
        if (doc && !doc.querySelector('parsererror'))
            result.doc = doc;
        return result;
    });
}

// A file sent as a form upload, with progress(fraction) as it goes; the
// Digest header is set on the request itself.
export function upload(path, field, file, progress) {
    return serial(async () => {
        if (!session())
            return { status: 0, outcome: 'not logged in' };
        let r;
        try {
            r = await withDigest('POST', path, (auth) => new Promise((resolve, reject) => {
                const xhr = new XMLHttpRequest();
                xhr.open('POST', path);
                xhr.withCredentials = false;
                if (auth)
                    xhr.setRequestHeader('Authorization', auth);
                xhr.upload.onprogress = (e) => { if (e.lengthComputable) progress(e.loaded / e.total); };
                xhr.upload.onload = () => progress(1);
                xhr.onload = () => resolve({ status: xhr.status, wwwAuth: xhr.getResponseHeader('WWW-Authenticate'),
                    text: xhr.responseText });
                xhr.onerror = () => reject(new Error('upload failed'));
                xhr.ontimeout = () => reject(new Error('no answer'));
                xhr.timeout = 10 * 60 * 1000;
                const form = new FormData();
                form.append(field, file, file.name);
                xhr.send(form);
            }));
        } catch (e) {
            return { status: 0, outcome: 'no answer' };
        }
        return { status: r.status, outcome: outcomeOf(r.status, !!parseChallenge(r.wwwAuth)) };
    });
}
