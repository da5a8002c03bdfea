// The live picture with a layer over it for pages that place things on the
// frame (OSD items, privacy masks, a depth point). The video fills its box
// exactly, so a point of the layer is the same fraction of the picture.
import { h } from './form.js';
import { LiveView } from './liveview.js';

export class Picture {
    constructor(id = 'live') {
        this.video = h('video', { id, muted: true, autoplay: true, playsinline: true, class: 'picture-video' });
        this.video.muted = true;
        this.layer = h('div', { class: 'picture-layer' });
        this.state = h('p', { class: 'note', id: 'live-status', role: 'status' });
        this.box = h('div', { class: 'picture' }, this.video, this.layer);
        this.element = h('div', {}, this.box, this.state);
        this.view = new LiveView(this.video, (t) => { this.state.textContent = t; });
        this.reopen = () => this.view.open();
    }

    open(path = '/flv0/stream0') {
        window.ipcamLiveView = this.view;  // for outside checks
        window.addEventListener('ipcam:stream-saved', this.reopen);
        this.view.open(path);
    }

    close() {
        window.removeEventListener('ipcam:stream-saved', this.reopen);
        this.view.close();
    }

    // The fractions (0 to 1, clipped) of the picture under a pointer event.
    at(ev) {
        const r = this.layer.getBoundingClientRect();
        const clip = (v) => Math.max(0, Math.min(1, v));
        return [clip((ev.clientX - r.left) / r.width), clip((ev.clientY - r.top) / r.height)];
    }
}
