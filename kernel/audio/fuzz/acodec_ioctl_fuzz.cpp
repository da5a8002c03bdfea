// Fuzz target: a sequence of (device, code, record) on "ai", "ao", "aenc"
// and "adec" with the harness pool and bind service (the input bound to the
// output and to encoder channels 0 and 40, the decoder bound to the output).
// Each step is one byte naming the device and code, the record's bytes and
// a patch byte that may point the record's addresses at a real pool block
// or at a stream slot the driver handed out. Every wait is interrupted by a
// signal, so that no step blocks for ever. Afterwards, with every channel
// destroyed, both devices disabled and the blocks the user was handed given
// back, no block may keep a reference of holders 9 to 13, no stream buffer
// may remain, and the module must unload leaving nothing behind.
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
const unsigned kAencCodes[] = {
	AENC_IOC_SET_CHN,        AENC_IOC_CREATE_CHN,
	AENC_IOC_DESTROY_CHN,    AENC_IOC_WAKE,
	AENC_IOC_GET_BUF_INFO,   AENC_IOC_SET_BUF_INFO,
	AENC_IOC_PUT_FRAME,      AENC_IOC_GET_FRAME,
	AENC_IOC_RELEASE_FRAME,  AENC_IOC_GET_FREE_STREAM,
	AENC_IOC_PUT_STREAM,     AENC_IOC_GET_STREAM,
	AENC_IOC_RELEASE_STREAM, 0x4040450Au
};
const unsigned kAdecCodes[] = { ADEC_IOC_SET_CHN,
				ADEC_IOC_CREATE_POOL,
				ADEC_IOC_CREATE_CHN,
				ADEC_IOC_DESTROY_CHN,
				ADEC_IOC_WAKE,
				ADEC_IOC_GET_BUF_INFO,
				ADEC_IOC_SET_BUF_INFO,
				ADEC_IOC_REQUIRE_FRAME,
				ADEC_IOC_PUT_FRAME,
				ADEC_IOC_GET_FRAME,
				ADEC_IOC_RELEASE_FRAME,
				ADEC_IOC_REQUIRE_STREAM,
				ADEC_IOC_PUT_STREAM,
				ADEC_IOC_GET_STREAM,
				ADEC_IOC_RELEASE_STREAM,
				ADEC_IOC_RELEASE_ALL_STREAMS,
				ADEC_IOC_WAIT_DRAINED,
				ADEC_IOC_CLEAR_STREAMS,
				0x40484409u };

template <size_t N> unsigned Pick(const unsigned (&codes)[N], uint8_t op)
{
	return codes[(op >> 2) % N];
}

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
	kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AENC, 0, 0);
	kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AENC, 0, 40);
	kmxt::BindChannels(KMX_ID_ADEC, 0, 0, KMX_ID_AO, 0, 0);
	int fds[4] = { kmxt::Open("ai"), kmxt::Open("ao"), kmxt::Open("aenc"),
		       kmxt::Open("adec") };
	Check(fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0 && fds[3] >= 0);
	std::vector<uint32_t>
		user; // references of holder 9 the user was handed
	std::vector<uint32_t> slots; // stream slot addresses handed out

	size_t pos = 0;
	int steps = 0;
	while (pos < size && steps++ < 64) {
		uint8_t op = data[pos++];
		int dev = op & 3;
		unsigned cmd = dev == 0   ? Pick(kAiCodes, op)
			       : dev == 1 ? Pick(kAoCodes, op)
			       : dev == 2 ? Pick(kAencCodes, op)
					  : Pick(kAdecCodes, op);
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
		} else if (cmd == AENC_IOC_CREATE_CHN) {
			// Stream buffers stay small: the memory service
			// allocates.
			auto *a = reinterpret_cast<aenc_chn_attr *>(rec);
			a->point_num %= 4096;
			if (patch & 1)
				a->BufSize %= 52;
		} else if (cmd == ADEC_IOC_CREATE_CHN) {
			auto *a = reinterpret_cast<adec_chn_attr *>(rec);
			a->FrmNum %= 4096;
			a->enBitwidth %= 4;
			if (patch & 1)
				a->u32BufSize %= 52;
		} else if (cmd == AENC_IOC_SET_CHN && (patch & 1)) {
			PutWord(rec, 0, rec[0] % 34u);
		} else if ((patch & 3) == 2 && !slots.empty() &&
			   (len == sizeof(aenc_stream_node) ||
			    len == sizeof(adec_stream_node))) {
			PutWord(rec, 8, slots[(patch >> 2) % slots.size()]);
			PutWord(rec, 12, 0);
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
				} else if (len == sizeof(acodec_frame) ||
					   len == sizeof(aenc_frame_node) ||
					   (dev == 3 &&
					    len == sizeof(adec_frame_node))) {
					PutWord(rec, 16, phys);
					PutWord(rec, 20, 0);
					PutWord(rec, 40, pool);
					if (dev == 3)
						PutWord(rec, 48, pool);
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
		} else if (cmd == AO_IOC_REQUIRE || cmd == AO_IOC_GET_FRAME ||
			   cmd == ADEC_IOC_REQUIRE_FRAME ||
			   cmd == ADEC_IOC_GET_FRAME) {
			user.push_back(static_cast<uint32_t>(
				reinterpret_cast<acodec_frame *>(
					rec + (dev == 1 ? 8 : 0))
					->u64PhyAddr));
		} else if ((cmd == AENC_IOC_GET_FREE_STREAM ||
			    cmd == AENC_IOC_GET_STREAM ||
			    cmd == ADEC_IOC_REQUIRE_STREAM ||
			    cmd == ADEC_IOC_GET_STREAM) &&
			   slots.size() < 64) {
			uint32_t a;
			std::memcpy(&a, rec + 8, 4);
			slots.push_back(a);
		}
	}

	kmxt::Ioctl(fds[0], AI_IOC_DESTROY_CHN);
	kmxt::Ioctl(fds[1], AO_IOC_DESTROY_CHN);
	for (uint32_t chn = 0; chn < AENC_MAX_CHN; chn++) {
		Check(kmxt::Ioctl(fds[2], AENC_IOC_SET_CHN, &chn) == 0);
		kmxt::Ioctl(fds[2], AENC_IOC_DESTROY_CHN);
	}
	uint32_t zero = 0;
	Check(kmxt::Ioctl(fds[3], ADEC_IOC_SET_CHN, &zero) == 0);
	kmxt::Ioctl(fds[3], ADEC_IOC_DESTROY_CHN);
	kmxt::Ioctl(fds[0], AI_IOC_DISABLE);
	kmxt::Ioctl(fds[1], AO_IOC_DISABLE);
	Check(kmxt::MemAreas() == 0);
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
		Check(kmxt::BlockRefs(p, KMX_VB_HOLDER_AENC) == 0);
		Check(kmxt::BlockRefs(p, KMX_VB_HOLDER_ADEC) == 0);
	}
	for (int fd : fds)
		kmxt::Release(fd);
	Check(kmxt::Unload("kmx_acodec") == 0);
	Check(kmxt::LiveObjects() == 0);
	return 0;
}
