// System: version and load, time zone and NTP, scheduled reboot, reboot and
// factory reset, and the firmware form.
import { collect, field, h, load, show, textOf } from '../js/form.js';
import { op } from '../js/isapi.js';
import { firmwareSection } from './firmware.js';

const zones = [];
for (let z = -12; z <= 14; z++)
    zones.push(`GMT${z < 0 ? '-' : '+'}${String(Math.abs(z)).padStart(2, '0')}:00`);

const NTP = [
    { id: 'timezone', read: 'TZ', label: 'Time zone', kind: 'select', options: zones.map((z) => [z, z]) },
    { id: 'enabled', read: 'Enabled', label: 'Set the clock by NTP', kind: 'check' },
    { id: 'ntpserver', read: 'NTPServer', label: 'NTP server', maxlength: 63 },
    { id: 'isupdatetime', read: 'IsUpdateTime', label: 'Update every (hours)', kind: 'number', min: 1, max: 24 },
];

const days = [['7', 'every day'], ['0', 'Sunday'], ['1', 'Monday'], ['2', 'Tuesday'], ['3', 'Wednesday'],
    ['4', 'Thursday'], ['5', 'Friday'], ['6', 'Saturday']];

// The reboot time is seconds of the day on the camera, hh:mm in the form.
const REBOOT = [
    { id: 'enable', label: 'Reboot on a schedule', kind: 'check' },
    { id: 'weekday', label: 'Day', kind: 'select', options: days },
    { id: 'clock', label: 'Time of day', kind: 'time',
        fromXml: (t) => {
            const s = Math.max(0, Math.min(86399, parseInt(t, 10) || 0));
            return `${String(Math.floor(s / 3600)).padStart(2, '0')}:${String(Math.floor(s / 60) % 60).padStart(2, '0')}`;
        },
        toXml: (v) => {
            const [hh, mm] = v.split(':').map((x) => parseInt(x, 10) || 0);
            return String(hh * 3600 + mm * 60);
        } },
];

let timer = null;

// CPU and memory load come in hundredths of a percent.
async function refreshLoad() {
    const r = await op('POST', '/ISAPI/System/devinfo');
    const cpu = textOf(r.doc, 'cpu'), mem = textOf(r.doc, 'mem');
    if (r.status !== 200 || cpu === null || mem === null)
        return;
    document.getElementById('cpu').value = (Number(cpu) / 100).toFixed(2) + ' %';
    document.getElementById('mem').value = (Number(mem) / 100).toFixed(2) + ' %';
}

async function save() {
    show('saving');
    const a = await op('PUT', '/ISAPI/System/NTP', collect('NTPStatus', NTP));
    if (a.outcome !== 'saved') {
        show('time: ' + a.outcome);
        return;
    }
    const b = await op('PUT', '/ISAPI/System/autoreboot', collect('autoreboot', REBOOT));
    show(b.outcome === 'saved' ? 'saved' : 'scheduled reboot: ' + b.outcome, b.outcome === 'saved');
}

async function confirmed(question, path, done) {
    if (!confirm(question))
        return;
    const r = await op('PUT', path);
    show(r.outcome === 'saved' ? done : r.outcome, r.outcome === 'saved');
}

export default {
    title: 'System',
    async render(main) {
        main.append(
            h('section', {},
                h('h2', { text: 'Device' }),
                field({ id: 'version', label: 'Software version', readonly: true }),
                field({ id: 'cpu', label: 'CPU load', readonly: true }),
                field({ id: 'mem', label: 'Memory load', readonly: true })),
            h('section', {}, h('h2', { text: 'Time' }), ...NTP.map(field)),
            h('section', {}, h('h2', { text: 'Scheduled reboot' }), ...REBOOT.map(field)),
            h('section', {},
                h('button', { id: 'save', type: 'button', text: 'Save', onclick: save }),
                h('p', { id: 'status', role: 'status' })),
            h('section', {},
                h('h2', { text: 'Maintenance' }),
                h('button', { id: 'reboot', type: 'button', text: 'Reboot',
                    onclick: () => confirmed('Reboot the camera now?', '/ISAPI/System/reboot', 'rebooting') }),
                h('button', { id: 'reset', type: 'button', text: 'Factory reset',
                    onclick: () => confirmed('Restore every setting to its factory value?', '/ISAPI/System/reset',
                        'factory settings restored') })),
            firmwareSection());
        // Each read shows its own trouble; the last one's stays visible.
        await load(op, '/ISAPI/System/version', [{ id: 'version', read: 'git' }]);
        await refreshLoad();
        await load(op, '/ISAPI/System/NTP', NTP);
        await load(op, '/ISAPI/System/autoreboot', REBOOT);
        if (main.isConnected)  // not when the log-in came back meanwhile
            timer = setInterval(refreshLoad, 5000);
    },
    leave() {
        clearInterval(timer);
        timer = null;
    },
};
