// Fuzz target: sequences of (device, code, record) on "audio_input" and
// "audio_output" with the FIFO model ticking on the harness clock. Each step
// is one byte naming the device and code, the record's bytes and a patch
// byte that may point the record at a handle the file was given and at the
// user buffer, and keep a stream's rate and ring small enough for the model
// to play through quickly. After closing both files no runtime, FIFO slot
// or DMA block may be left. Sane opens reach every capture interface (TDM,
// loopback A and B, PDM 0 and 1); codec gains and the loopback mode stay in
// their ranges whatever the volume and mode records hold.
//
// The module is loaded once per process and only the files are opened per
// input: closing them is the state reset the target checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/aud_model.h"
#include "kmx_test.h"

extern "C" {
#include "aud_acodec.h"
#include "aud_ioctl.h"
#include "aud_runtime.h"
#include "ddr_fifo.h"
}

namespace {

const unsigned kCodes[] = {
	AUDIO_IOC_BASE,        AUDIO_IOC_PCM_OPEN,
	AUDIO_IOC_PCM_CLOSE,   AUDIO_IOC_PCM_READ,
	AUDIO_IOC_PCM_WRITE,   AUDIO_IOC_SET_VOLUME,
	AUDIO_IOC_GET_VOLUME,  AUDIO_IOC_SET_LB_MODE,
	AUDIO_IOC_GET_LB_MODE, AUDIO_IOC_MUTE_PA,
	AUDIO_IOC_WAIT_TIME,   AUDIO_IOC_DELAY,
	AUDIO_IOC_HTIMESTAMP,  AUDIO_IOC_DRC,
	0xC0044177u,           AUDIO_IOC_PCM_WRITE & 0x00FFFFFFu,
};
constexpr size_t kUserBytes = 64 * 1024;
const uint32_t kRates[] = { 8000, 16000, 32000, 44100, 48000, 96000 };

struct World {
	std::unique_ptr<AudioModel> model;
	void *user = nullptr;
	int live = 0;
};

void Check(bool ok)
{
	if (!ok)
		std::abort();
}

World &Boot()
{
	static World *w = [] {
		auto *world = new World;
		kmxt::Reset();
		world->model = std::make_unique<AudioModel>();
		kmxt::AddDtNode("kmx_audio", "corvane, kmx_audio");
		kmxt::AddDtProp("kmx_audio", "acodec_LR_swap", 0);
		kmxt::AddDtGpio("kmx_audio", "avout_mute");
		kmxt::AddDtGpio("kmx_audio", "hp_mute");
		kmxt::AddDtIrq("kmx_audio", "toddr_a", 40);
		kmxt::AddDtIrq("kmx_audio", "toddr_b", 41);
		kmxt::AddDtIrq("kmx_audio", "frddr_a", 50);
		kmxt::AddDtIrq("kmx_audio", "frddr_b", 51);
		Check(kmxt::Load("kmx_audio") == 0);
		Check(kmxt::DeviceRegistered("audio_input"));
		world->model->SetIrq(AUD_CAPTURE, 0, 40);
		world->model->SetIrq(AUD_CAPTURE, 1, 41);
		world->model->SetIrq(AUD_PLAYBACK, 0, 50);
		world->model->SetIrq(AUD_PLAYBACK, 1, 51);
		world->model->SetWire(true);
		kmxt::VirtualTimeHere(true);
		world->model->TickEvery(5333);
		world->user = kmxt::UserAlloc32(kUserBytes);
		Check(world->user != nullptr);
		world->live = kmxt::LiveObjects();
		// Unloaded before the harness's own records go at exit.
		std::atexit([] { kmxt::Unload("kmx_audio"); });
		return world;
	}();
	return *w;
}

uint32_t Word(const uint8_t *rec, size_t off)
{
	uint32_t v;
	std::memcpy(&v, rec + off, 4);
	return v;
}

void PutWord(uint8_t *rec, size_t off, uint32_t v)
{
	std::memcpy(rec + off, &v, 4);
}

/* Every FIFO slot of both directions can be taken again. */
void CheckFifosFree()
{
	cvx_runtime rt;
	for (int dir = 0; dir < 2; dir++) {
		std::memset(&rt, 0, sizeof(rt));
		rt.direction = static_cast<u32>(dir);
		for (u32 i = 0; i < DDR_FIFO_NUM; i++)
			Check(register_fifo_ddr(&rt, dir, 0) != nullptr);
		for (u32 i = 0; i < DDR_FIFO_NUM; i++) {
			rt.toddr_index = i;
			rt.frddr_index = i;
			unregister_ddr_fifo(&rt);
		}
	}
}

void SaneOpen(uint8_t *rec, uint8_t patch)
{
	auto *a = reinterpret_cast<audio_pcm_open_arg *>(rec);
	a->device %= 12;
	a->channels = 1 + a->channels % 2;
	a->rate = kRates[a->rate % 6];
	a->period_size = 64u << (a->period_size % 3);
	a->period_count = 2 + a->period_count % 3;
	a->format = patch & 0x10 ? a->format % 9 : 0;
	a->start_threshold %= a->period_size * a->period_count + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	World &w = Boot();
	auto *user = static_cast<uint8_t *>(w.user);
	int fds[2] = { kmxt::Open("audio_input"), kmxt::Open("audio_output") };
	Check(fds[0] >= 0 && fds[1] >= 0);
	std::vector<uint32_t> handles[2];

	size_t pos = 0;
	int steps = 0;
	while (pos < size && steps++ < 32) {
		uint8_t op = data[pos++];
		int dev = op & 1;
		unsigned cmd = kCodes[(op >> 1) %
				      (sizeof(kCodes) / sizeof(kCodes[0]))];
		uint8_t rec[64] = {};
		size_t len = KMX_IOC_SIZE(cmd);
		size_t take = std::min(len, size - pos);
		std::memcpy(rec, data + pos, take);
		pos += take;
		uint8_t patch = pos < size ? data[pos++] : 0;

		// Raw opens are only checked, never run: a stream's rate and
		// ring stay small so that the model plays through them.
		if (cmd == AUDIO_IOC_PCM_OPEN) {
			auto *a = reinterpret_cast<audio_pcm_open_arg *>(rec);
			if (patch & 1)
				SaneOpen(rec, patch);
			else if (a->rate < 8000 ||
				 (uint64_t)a->period_size * a->period_count >
					 8192)
				a->rate = 0;
		} else if ((patch & 1) && len >= 4 && !handles[dev].empty()) {
			PutWord(rec, 0,
				handles[dev]
				       [(patch >> 1) % handles[dev].size()]);
		}
		if (cmd == AUDIO_IOC_PCM_READ || cmd == AUDIO_IOC_PCM_WRITE) {
			uint32_t count = Word(rec, 8);
			if (patch & 2) {
				count %= kUserBytes / 2;
				PutWord(rec, 4,
					static_cast<uint32_t>(
						reinterpret_cast<uintptr_t>(
							user)) +
						Word(rec, 4) %
							(kUserBytes / 2));
			}
			PutWord(rec, 8, count % (4 * kUserBytes));
		} else if (cmd == AUDIO_IOC_WAIT_TIME) {
			int32_t ms = static_cast<int32_t>(Word(rec, 4));
			PutWord(rec, 4, static_cast<uint32_t>(ms % 200));
		}
		long ret = kmxt::Ioctl(fds[dev], cmd, len ? rec : nullptr);
		if (cmd == AUDIO_IOC_SET_VOLUME) {
			uint32_t adc = w.model->Reg(0xFE01A004u);
			Check(((adc >> 24) & 0x7Fu) <= 112 &&
			      ((adc >> 16) & 0x7Fu) <= 112);
			Check(acodec_dac_get_volume() <= 31);
		}
		if (cmd == AUDIO_IOC_SET_LB_MODE) {
			u32 mode = loopback_get_mode();
			Check(mode == 1 || mode == 2);
		}
		if (cmd == AUDIO_IOC_PCM_OPEN) {
			uint32_t h = Word(rec, 44);
			Check((ret == 0) == (h != 0));
			if (ret == 0)
				handles[dev].push_back(h);
		}
	}

	kmxt::Release(fds[0]);
	kmxt::Release(fds[1]);
	Check(kmxt::LiveObjects() == w.live);
	Check(kmxt::MemAreas() == 0);
	CheckFifosFree();
	kmxt::ClearLog();
	w.model->ClearPlayed();
	return 0;
}
