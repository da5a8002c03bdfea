// Firmware: a package uploaded with progress, then the update, which
// reboots the camera.
import { h, show } from '../js/form.js';
import { op, upload } from '../js/isapi.js';

async function send() {
    const file = document.getElementById('firmware-file').files[0];
    if (!file) {
        show('choose a firmware file first');
        return;
    }
    const bar = document.getElementById('progress');
    const pct = document.getElementById('progress-text');
    const progress = (f) => {
        bar.value = f;
        pct.textContent = Math.round(f * 100) + ' %';
    };
    progress(0);
    show('uploading');
    const r = await upload('/ISAPI/Upload/Update', 'file', file, progress);
    if (r.outcome !== 'saved') {
        show('upload: ' + r.outcome);
        return;
    }
    show('uploaded; press Update to install it', true);
}

async function update() {
    if (!confirm('Install the uploaded firmware? The camera reboots afterwards.'))
        return;
    const r = await op('PUT', '/ISAPI/Upload/UpdateReboot');
    show(r.outcome === 'saved' ? 'updating; the camera reboots' : 'update: ' + r.outcome, r.outcome === 'saved');
}

// The form, also shown on the system page.
export function firmwareSection(withSave = false) {
    return h('section', { id: 'firmware' },
        h('h2', { text: 'Firmware' }),
        h('label', { class: 'field' }, h('span', { text: 'Firmware file' }),
            h('input', { id: 'firmware-file', type: 'file', accept: '.swu' })),
        h('button', { id: withSave ? 'save' : 'upload', type: 'button', text: 'Upload', onclick: send }),
        h('progress', { id: 'progress', max: 1, value: 0 }),
        h('span', { id: 'progress-text', text: '0 %' }),
        h('br'),
        h('button', { id: 'update', type: 'button', text: 'Update', onclick: update }));
}

export default {
    title: 'Firmware',
    async render(main) {
        main.append(firmwareSection(true), h('p', { id: 'status', role: 'status' }));
    },
};
