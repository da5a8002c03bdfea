// Users: the list, add, replace and delete. Passwords are never shown: the
// camera answers them empty and the form starts empty.
import { collect, field, h, show, textOf } from '../js/form.js';
import { element, op } from '../js/isapi.js';

const PATH = '/ISAPI/UserManagement/UsrConfig';
const PRIVILEGES = [['0', 'administrator'], ['1', 'operator'], ['2', 'user']];

const FIELDS = [
    { id: 'UserName', label: 'User name', maxlength: 15 },
    { id: 'PassWord', label: 'Password', kind: 'password', maxlength: 15 },
    { id: 'Privilege', label: 'Privilege', kind: 'select', options: PRIVILEGES },
];

function privilegeName(p) {
    const e = PRIVILEGES.find(([v]) => v === p);
    return e ? e[1] : p;
}

// Editing a listed user: its name goes in ReplacedUserName, the new values
// in the fields; without one, Save adds a user.
function edit(name, privilege) {
    document.getElementById('ReplacedUserName').value = name;
    document.getElementById('UserName').value = name;
    document.getElementById('PassWord').value = '';
    document.getElementById('Privilege').value = privilege;
    document.getElementById('form-title').textContent = 'Replace ' + name;
}

function clearForm() {
    for (const id of ['ReplacedUserName', 'UserName', 'PassWord'])
        document.getElementById(id).value = '';
    document.getElementById('Privilege').value = '2';
    document.getElementById('form-title').textContent = 'Add a user';
}

async function list() {
    const r = await op('POST', PATH);
    if (r.status !== 200) {
        show(r.outcome);
        return false;
    }
    const top = r.doc && r.doc.getElementsByTagName('UserManagement')[0];
    if (!top || textOf(r.doc, 'UserCount') === null) {
        show('the camera answered something that is not a user list');
        return false;
    }
    const body = document.getElementById('user-list');
    const rows = [];
    for (const u of Array.from(top.children).filter((e) => /^User_\d+$/.test(e.tagName))) {
        const name = textOf(u, 'UserName'), priv = textOf(u, 'Privilege');
        if (name === null || priv === null)
            continue;
        rows.push(h('tr', {},
            h('td', { text: name }),
            h('td', { text: privilegeName(priv) }),
            h('td', {},
                h('button', { type: 'button', text: 'Edit', 'data-user': name, onclick: () => edit(name, priv) }),
                h('button', { type: 'button', text: 'Delete', 'data-delete': name, onclick: () => remove(name) }))));
    }
    body.replaceChildren(...rows);
    return true;
}

async function remove(name) {
    if (!confirm(`Delete user ${name}?`))
        return;
    show('deleting');
    const r = await op('PUT', PATH, '<DelUsr>' + element('UserName', name) + '</DelUsr>');
    if (r.outcome === 'saved')
        await list();
    show(r.outcome === 'saved' ? 'deleted' : r.outcome, r.outcome === 'saved');
}

async function save() {
    const replaced = document.getElementById('ReplacedUserName').value;
    if (!document.getElementById('UserName').value) {
        show('a user needs a name');
        return;
    }
    if (!replaced && !document.getElementById('PassWord').value) {
        show('a new user needs a password');
        return;
    }
    let rows = FIELDS;
    // An empty password keeps the old one.
    if (replaced && !document.getElementById('PassWord').value)
        rows = FIELDS.filter((f) => f.id !== 'PassWord');
    const body = replaced
        ? collect('UserManagement', [{ id: 'ReplacedUserName' }, ...rows])
        : collect('AddUsr', rows);
    show('saving');
    const r = await op('PUT', PATH, body);
    // The outcome once the list shows it.
    if (r.outcome === 'saved') {
        clearForm();
        await list();
    }
    show(r.outcome, r.outcome === 'saved');
}

export default {
    title: 'Users',
    async render(main) {
        main.append(
            h('section', {},
                h('h2', { text: 'Users' }),
                h('table', {}, h('thead', {}, h('tr', {}, h('th', { text: 'Name' }), h('th', { text: 'Privilege' }),
                    h('th', {}))), h('tbody', { id: 'user-list' }))),
            h('section', {},
                h('h2', { id: 'form-title', text: 'Add a user' }),
                h('input', { id: 'ReplacedUserName', type: 'hidden' }),
                ...FIELDS.map(field),
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('button', { type: 'button', text: 'New user', onclick: () => { clearForm(); show(''); } }),
                h('p', { id: 'status', role: 'status' })));
        clearForm();
        await list();
    },
};
