// The microphone at the context's rate to 16 kHz 16-bit mono, posted in
// 1024-sample (2048-byte) blocks.
const OUT_RATE = 16000;
const BLOCK = 1024;

class Talk16k extends AudioWorkletProcessor {
    constructor() {
        super();
        this.step = sampleRate / OUT_RATE;  // input samples per output sample
        this.pos = 0;  // of the next output sample, relative to the current input block
        this.last = 0;
        this.out = new Int16Array(BLOCK);
        this.fill = 0;
    }

    process(inputs) {
        const input = inputs[0] && inputs[0][0];
        if (!input)
            return true;
        // Linear interpolation on [last, ...input]: position 0 is the
        // previous block's last sample.
        while (this.pos < input.length) {
            const i = Math.floor(this.pos), f = this.pos - i;
            const a = i === 0 ? this.last : input[i - 1];
            const s = a + (input[i] - a) * f;
            this.out[this.fill++] = Math.max(-32768, Math.min(32767, Math.round(s * 32767)));
            if (this.fill === BLOCK) {
                this.port.postMessage(this.out.buffer, [this.out.buffer]);
                this.out = new Int16Array(BLOCK);
                this.fill = 0;
            }
            this.pos += this.step;
        }
        this.pos -= input.length;
        this.last = input[input.length - 1];
        return true;
    }
}

registerProcessor('talk-16k', Talk16k);
