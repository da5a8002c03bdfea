// The frame: log-in, navigation and one module per page. A page is a file
// pages/NAME.js whose default export is { title, render(main), leave() }
// and an entry in PAGES.
import { login, logout, session, whenLoggedOut } from './isapi.js';
import { h } from './form.js';

const PAGES = [
    { name: 'live', label: 'Live view' },
    { name: 'system', label: 'System' },
    { name: 'users', label: 'Users' },
    { name: 'firmware', label: 'Firmware' },
    { name: 'streams', label: 'Streams' },
    { name: 'osd', label: 'OSD' },
    { name: 'masks', label: 'Privacy masks' },
    { name: 'image', label: 'Image' },
    { name: 'audio', label: 'Audio' },
    { name: 'network', label: 'Network' },
    { name: 'storage', label: 'Storage' },
    { name: 'analytics', label: 'Analytics' },
];

const main = document.getElementById('content');
const nav = document.getElementById('pages');
let current = null;

function showLogin(message = '') {
    leave();
    nav.hidden = true;
    document.getElementById('who').textContent = '';
    main.replaceChildren(h('section', {},
        h('h2', { text: 'Log in' }),
        h('form', { id: 'login-form', onsubmit: async (ev) => {
            ev.preventDefault();
            const user = document.getElementById('user').value;
            const err = document.getElementById('login-error');
            err.textContent = '';
            document.getElementById('login').disabled = true;
            const r = await login(user, document.getElementById('password').value);
            document.getElementById('login').disabled = false;
            if (!r.ok) {
                err.textContent = r.outcome;
                return;
            }
            if (location.hash && location.hash !== '#login')
                route();
            else
                location.hash = '#live';
        } },
        h('label', { class: 'field' }, h('span', { text: 'User name' }),
            h('input', { id: 'user', autocomplete: 'username', required: true })),
        h('label', { class: 'field' }, h('span', { text: 'Password' }),
            h('input', { id: 'password', type: 'password', autocomplete: 'current-password' })),
        h('button', { id: 'login', type: 'submit', text: 'Log in' }),
        h('p', { id: 'login-error', role: 'alert', text: message }))));
    document.getElementById('user').focus();
}

function leave() {
    if (current && current.leave)
        current.leave();
    current = null;
}

async function route() {
    const s = session();
    if (!s) {
        showLogin();
        return;
    }
    const name = location.hash.replace(/^#/, '') || 'live';
    const entry = PAGES.find((p) => p.name === name) || PAGES[0];
    leave();
    nav.hidden = false;
    document.getElementById('who').textContent = s.user;
    for (const a of nav.querySelectorAll('a'))
        a.classList.toggle('current', a.dataset.page === entry.name);
    const page = (await import(`../pages/${entry.name}.js`)).default;
    const holder = h('div', { 'data-current': entry.name });
    main.replaceChildren(holder);
    document.title = `${page.title} - Corvane IP Camera`;
    current = page;
    await page.render(holder);
    holder.dataset.ready = '1';  // for outside checks: the page has asked for its values
}

for (const p of PAGES)
    nav.append(h('a', { href: '#' + p.name, 'data-page': p.name, text: p.label }));
nav.append(h('a', { href: '#login', 'data-page': 'logout', text: 'Log out', onclick: () => { logout(); } }));

whenLoggedOut(() => showLogin('Your log-in is no longer valid; log in again.'));
window.addEventListener('hashchange', route);
route();
