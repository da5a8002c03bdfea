// Network: the wired settings with eth0's live values, the service ports and
// Wi-Fi (scan, connect, state). A changed address or port takes effect when
// the camera applies it; the page may then be on another address.
import { field, h, load, show, textOf } from '../js/form.js';
import { element, op } from '../js/isapi.js';

const NET = '/ISAPI/Network/NetworkConfig';
const PORTS = '/ISAPI/Network/ExtServerParam';

const LINK = [
    { id: 'dhcp', read: 'DHCP', label: 'Address by DHCP', kind: 'check' },
    { id: 'rtspauthentication', read: 'RtspAuthentication', label: 'RTSP needs a log-in', kind: 'check' },
];
const IPV4 = [
    { id: 'ipaddr', read: 'IpAddr', label: 'Address', maxlength: 15 },
    { id: 'subnetmask', read: 'SubnetMask', label: 'Netmask', maxlength: 15 },
    { id: 'gateway', read: 'Gateway', label: 'Gateway', maxlength: 15 },
    { id: 'dns1', read: 'DNS1', label: 'Name server 1', maxlength: 15 },
    { id: 'dns2', read: 'DNS2', label: 'Name server 2', maxlength: 15 },
];
const MAC = [{ id: 'macaddress', read: 'MACAddress', label: 'MAC address', readonly: true }];
const SERVICES = [['HttpPort', 'HTTP port'], ['HttpsPort', 'HTTPS port'], ['OnvifPort', 'ONVIF port'],
    ['RtspPort', 'RTSP port']];
const PORT_ROWS = SERVICES.map(([id, label]) => ({ id, label, kind: 'number', min: 1, max: 65535 }));

const sel = (id) => document.getElementById(id);
const val = (r) => (r.kind === 'check' ? (sel(r.id).checked ? '1' : '0') : sel(r.id).value);

// The addresses are the camera's to choose while DHCP is on.
function dhcpChanged() {
    for (const r of IPV4)
        sel(r.id).disabled = sel('dhcp').checked;
}

async function readPorts() {
    const r = await op('POST', PORTS);
    if (r.status !== 200 || !r.doc) {
        show(r.status !== 200 ? 'ports: ' + r.outcome : 'ports: the camera answered something that is not XML');
        return;
    }
    for (const [id] of SERVICES) {
        const p = textOf(r.doc.getElementsByTagName(id)[0], 'Port');
        if (p !== null)
            sel(id).value = p;
    }
}

function validPort(v) {
    return /^\d+$/.test(v) && Number(v) >= 1 && Number(v) <= 65535;
}

async function save() {
    const bad = PORT_ROWS.find((r) => !validPort(sel(r.id).value));
    if (bad) {
        show(`${bad.label}: a port is a number from 1 to 65535`);
        return;
    }
    show('saving');
    let body = '<NetworkConfig><NetLink>' + LINK.map((r) => element(r.id, val(r))).join('');
    if (!sel('dhcp').checked)
        body += '<Ipv4>' + IPV4.map((r) => element(r.id, val(r))).join('') + '</Ipv4>';
    body += '</NetLink></NetworkConfig>';
    const a = await op('PUT', NET, body);
    if (a.outcome !== 'saved') {
        show('network: ' + a.outcome);
        return;
    }
    const b = await op('PUT', PORTS, '<ExtServer>' +
        SERVICES.map(([id]) => `<${id}>${element('port', sel(id).value)}</${id}>`).join('') + '</ExtServer>');
    show(b.outcome === 'saved' ? 'saved' : 'ports: ' + b.outcome, b.outcome === 'saved');
}

async function wifiState() {
    const ip = await op('POST', '/ISAPI/Network/wlancheckip');
    const c = await op('POST', '/ISAPI/Network/wlancheckconnect');
    const connected = textOf(ip.doc, 'ipresult') === '1';
    const ssid = textOf(c.doc, 'ipstatus');
    sel('wifi-state').textContent = ip.doc === null ? 'Wi-Fi state: ' + ip.outcome
        : connected ? `connected to ${ssid && ssid !== '0' ? ssid : 'a network'}` : 'not connected';
}

async function scan() {
    const out = sel('wifi-list');
    out.replaceChildren();
    sel('wifi-status').textContent = 'scanning';
    const r = await op('POST', '/ISAPI/Network/wifiScan');
    if (r.status !== 200 || !r.doc) {
        sel('wifi-status').textContent = r.status === 200 ? 'the scan failed' : r.outcome;
        return;
    }
    const aps = Array.from(r.doc.documentElement.children).filter((e) => /^scan_\d+$/.test(e.tagName));
    out.replaceChildren(...aps.map((e) => {
        const ssid = textOf(e, 'Ssid') || '';
        return h('tr', {}, h('td', { text: ssid }), h('td', { text: textOf(e, 'Sig') || '' }),
            h('td', {}, h('button', { type: 'button', text: 'Choose', onclick: () => { sel('ssid').value = ssid; } })));
    }));
    sel('wifi-status').textContent = `${aps.length} networks`;
}

async function connect() {
    sel('wifi-status').textContent = 'connecting';
    const r = await op('PUT', '/ISAPI/Network/WifiConnect', '<wificonfig>' + element('ssid', sel('ssid').value) +
        element('pwd', sel('pwd').value) + '</wificonfig>');
    sel('pwd').value = '';
    sel('wifi-status').textContent = r.status === 200 && r.doc ? 'stored; the camera connects' : 'not stored';
    await wifiState();
}

export default {
    title: 'Network',
    async render(main) {
        main.append(
            h('section', {}, h('h2', { text: 'Wired network (eth0)' }), ...LINK.map(field), ...IPV4.map(field),
                ...MAC.map(field)),
            h('section', {}, h('h2', { text: 'Services' }), ...PORT_ROWS.map(field)),
            h('section', {},
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' })),
            h('section', {}, h('h2', { text: 'Wi-Fi' }),
                h('p', { id: 'wifi-state' }),
                h('button', { id: 'wifi-scan', type: 'button', text: 'Scan', onclick: scan }),
                h('table', {}, h('tbody', { id: 'wifi-list' })),
                field({ id: 'ssid', label: 'Network name', maxlength: 31 }),
                field({ id: 'pwd', label: 'Password', kind: 'password', maxlength: 31 }),
                h('button', { id: 'wifi-connect', type: 'button', text: 'Connect', onclick: connect }),
                h('p', { id: 'wifi-status', role: 'status' })));
        sel('dhcp').addEventListener('change', dhcpChanged);
        const doc = await load(op, NET, [...LINK, ...IPV4, ...MAC]);
        if (doc)
            dhcpChanged();
        await readPorts();
        await wifiState();
    },
};
