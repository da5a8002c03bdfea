// Fuzz target: a sequence of (device, code, record) on "ai" and "ao" with the
// harness pool and bind service (input channel bound to the output). Each
// step is one byte naming the device and code, the record's bytes and a
// patch byte that may point the record's addresses at a real pool block.
// Every wait is interrupted by a signal, so that no step blocks for ever.
// Afterwards, with both channels destroyed, both devices disabled and the
// blocks the user was handed given back, no block may keep a reference of
// holders 9, 10 or 11, and the module must unload leaving nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kmx_test.h"

extern "C" {
#include "acodec_ioctl.h"
}

namespace {

const unsigned kAiCodes[] = {
	AI_IOC_SET_DEV,   AI_IOC_SET_ATTR,   AI_IOC_GET_ATTR,    AI_IOC_ENABLE,
	AI_IOC_DISABLE,   AI_IOC_CREATE_CHN, AI_IOC_DESTROY_CHN, AI_IOC_REQUIRE,
	AI_IOC_PUT_FRAME, AI_IOC_GET_FRAME,  AI_IOC_RELEASE,     0x4004490Fu
};
const unsigned kAoCodes[] = {
	AO_IOC_SET_DEV, AO_IOC_SET_ATTR,  AO_IOC_GET_ATTR,   AO_IOC_WAKE,
	AO_IOC_ENABLE,  AO_IOC_DISABLE,   AO_IOC_CREATE_CHN, AO_IOC_DESTROY_CHN,
	AO_IOC_REQUIRE, AO_IOC_PUT_FRAME, AO_IOC_GET_FRAME,  AO_IOC_RELEASE,
	AO_IOC_STATUS,  0x00004F06u
};

kmx_vb_export_funcs *Vb()
{
	return static_cast<kmx_vb_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_VB));
}

// Physical addresses of every block the pool service made so far.
std::vector<uint32_t> Blocks()
{
	std::vector<uint32_t> out;
	for (int i = 0; i < 4096; i++) {
		uint32_t p = Vb()->block_to_phys(i);
		if (p == 0)
			break;
		out.push_back(p);
	}
	return out;
}

void PutWord(uint8_t *rec, size_t off, uint32_t v)
{
	std::memcpy(rec + off, &v, 4);
}

void Check(bool ok)
{
	if (!ok)
		std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	kmxt::Reset();
	kmxt::AddPool(6, 640); // pool 0: the output's blocks
	if (kmxt::Load("kmx_acodec") != 0)
		std::abort();
	kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AO, 0, 0);
	int fds[2] = { kmxt::Open("ai"), kmxt::Open("ao") };
	Check(fds[0] >= 0 && fds[1] >= 0);
	std::vector<uint32_t>
		user; // references of holder 9 the user was handed

	size_t pos = 0;
	int steps = 0;
	while (pos < size && steps++ < 64) {
		uint8_t op = data[pos++];
		int dev = op & 1;
		unsigned cmd =
			dev == 0 ? kAiCodes[(op >> 1) % (sizeof(kAiCodes) /
							 sizeof(kAiCodes[0]))]
				 : kAoCodes[(op >> 1) % (sizeof(kAoCodes) /
							 sizeof(kAoCodes[0]))];
		uint8_t rec[128] = {};
		size_t len = KMX_IOC_SIZE(cmd);
		size_t take = std::min(len, size - pos);
		std::memcpy(rec, data + pos, take);
		pos += take;
		uint8_t patch = pos < size ? data[pos++] : 0;

		if (cmd == AI_IOC_SET_ATTR || cmd == AO_IOC_SET_ATTR) {
			if (patch & 1) { // mostly sane attributes
				auto *a = reinterpret_cast<ai_dev_attr *>(rec);
				a->FrmNum %= 52;
				a->point_num %= 512;
				a->bit_width %= 4;
			}
		} else if (patch & 1) {
			std::vector<uint32_t> blocks = Blocks();
			if (!blocks.empty()) {
				uint32_t phys =
					blocks[(patch >> 1) % blocks.size()];
				uint32_t pool = static_cast<uint32_t>(
					Vb()->block_to_pool(
						Vb()->phys_to_block(phys)));
				if (dev == 0 && len == sizeof(ai_frame_node)) {
					PutWord(rec, 0, pool);
					PutWord(rec, 24, phys);
					PutWord(rec, 28, 0);
					PutWord(rec, 48, pool);
					uint32_t phys2 = blocks[(patch >> 4) %
								blocks.size()];
					PutWord(rec, 72, phys2);
					PutWord(rec, 76, 0);
					PutWord(rec, 96, pool);
				} else if (dev == 1 &&
					   len == sizeof(ao_frame_node)) {
					PutWord(rec, 0, pool);
					PutWord(rec, 24, phys);
					PutWord(rec, 28, 0);
					PutWord(rec, 48, pool);
				} else if (dev == 1 &&
					   len == sizeof(acodec_frame)) {
					PutWord(rec, 16, phys);
					PutWord(rec, 20, 0);
					PutWord(rec, 40, pool);
				}
			}
		}
		kmxt::InjectSignalsHere(1);
		long ret = kmxt::Ioctl(fds[dev], cmd, len ? rec : nullptr);
		kmxt::InjectSignalsHere(0);
		if (ret != 0)
			continue;
		if (cmd == AI_IOC_REQUIRE || cmd == AI_IOC_GET_FRAME) {
			auto *r = reinterpret_cast<ai_frame_node *>(rec);
			user.push_back(
				static_cast<uint32_t>(r->frame1.u64PhyAddr));
			user.push_back(
				static_cast<uint32_t>(r->frame2.u64PhyAddr));
		} else if (cmd == AO_IOC_REQUIRE || cmd == AO_IOC_GET_FRAME) {
			auto *r = reinterpret_cast<ao_frame_node *>(rec);
			user.push_back(
				static_cast<uint32_t>(r->frame.u64PhyAddr));
		}
	}

	kmxt::Ioctl(fds[0], AI_IOC_DESTROY_CHN);
	kmxt::Ioctl(fds[1], AO_IOC_DESTROY_CHN);
	kmxt::Ioctl(fds[0], AI_IOC_DISABLE);
	kmxt::Ioctl(fds[1], AO_IOC_DISABLE);
	// The user library lets go of what it was handed; a reference it lost
	// already (a frame dropped while held) just fails to drop.
	for (uint32_t p : user) {
		int blk = Vb()->phys_to_block(p);
		if (blk >= 0)
			Vb()->drop_ref(Vb()->block_to_pool(blk), p,
				       KMX_VB_HOLDER_USER);
	}
	for (uint32_t p : Blocks()) {
		Check(kmxt::BlockRefs(p, KMX_VB_HOLDER_USER) == 0);
		Check(kmxt::BlockRefs(p, KMX_VB_HOLDER_AI) == 0);
		Check(kmxt::BlockRefs(p, KMX_VB_HOLDER_AO) == 0);
	}
	kmxt::Release(fds[0]);
	kmxt::Release(fds[1]);
	Check(kmxt::Unload("kmx_acodec") == 0);
	Check(kmxt::LiveObjects() == 0);
	return 0;
}
