/*
 * Describes a board to the harness, loads the audio module on it and wraps the PCM ioctls. The
 * node has to exist before the load, and the model is then given the same interrupt numbers, so
 * that its ticks arrive on the lines the board names. Boot and Shutdown may alternate within one
 * test, while the model and the user buffer last from SetUp to TearDown, which drops them only
 * after the module is gone.
 */
#include "aud_board.h"

extern "C" {
#include "linux_osal.h"
}

void AddAudioBoard(const BoardSpec &b) {
    kmxt::AddDtNode(kAudioNode, "corvane, kmx_audio");
    if (b.swap_prop)
        kmxt::AddDtProp(kAudioNode, "acodec_LR_swap", b.swap);
    if (b.gpios) {
        kmxt::AddDtGpio(kAudioNode, "avout_mute");
        kmxt::AddDtGpio(kAudioNode, "hp_mute");
    }
    const std::pair<const char *, int> irqs[] = {{"toddr_a", kBoardToddrA},
                                                 {"toddr_b", kBoardToddrB},
                                                 {"frddr_a", kBoardFrddrA},
                                                 {"frddr_b", kBoardFrddrB}};
    // A name in missing_irq drops just that line: with "toddr_b" the other three interrupts are
    // still described.
    for (auto &i : irqs)
        if (!b.missing_irq || std::string(b.missing_irq) != i.first)
            kmxt::AddDtIrq(kAudioNode, i.first, i.second);
}

void AudioBoardTest::SetUp() {
    kmxt::Reset();
    model_ = std::make_unique<AudioModel>();
    user_ = kmxt::UserAlloc32(kUserBytes);
    ASSERT_NE(user_, nullptr);
}

void AudioBoardTest::Boot(const BoardSpec &b, uint64_t period_us) {
    AddAudioBoard(b);
    ASSERT_EQ(kmxt::Load("kmx_audio"), 0);
    booted_ = true;
    // The model raises the interrupts the board gave the FIFOs.
    model_->SetIrq(AUD_CAPTURE, 0, kBoardToddrA);
    model_->SetIrq(AUD_CAPTURE, 1, kBoardToddrB);
    model_->SetIrq(AUD_PLAYBACK, 0, kBoardFrddrA);
    model_->SetIrq(AUD_PLAYBACK, 1, kBoardFrddrB);
    kmxt::VirtualTimeHere(true);
    model_->TickEvery(period_us);
    in_fd_ = kmxt::Open("audio_input");
    out_fd_ = kmxt::Open("audio_output");
}

void AudioBoardTest::Shutdown() {
    if (in_fd_ >= 0)
        kmxt::Release(in_fd_);
    if (out_fd_ >= 0)
        kmxt::Release(out_fd_);
    // Reset together with booted_, so that the Shutdown in TearDown neither releases a descriptor
    // twice nor unloads again after a test that shut down itself.
    in_fd_ = out_fd_ = -1;
    if (booted_) {
        EXPECT_EQ(kmxt::Unload("kmx_audio"), 0);
    }
    booted_ = false;
}

void AudioBoardTest::TearDown() {
    Shutdown();
    kmxt::VirtualTimeHere(false);
    model_.reset();
    kmxt::UserFree32(user_);
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

long AudioBoardTest::PcmOpen(int fd, const PcmCfg &c, uint32_t *handle, audio_pcm_open_arg *out) {
    audio_pcm_open_arg a{};
    a.card = 0;
    a.device = c.device;
    a.flags = c.flags;
    a.channels = c.channels;
    a.rate = c.rate;
    a.period_size = c.period_size;
    a.period_count = c.period_count;
    a.format = c.format;
    a.start_threshold = c.start_threshold;
    // This field carries the silence size in and the handle out, so the caller's handle is
    // whatever stands here after the call, even when the open failed.
    a.silence_size_or_handle = 0x5A5A5A5A;
    long ret = kmxt::Ioctl(fd, AUDIO_IOC_PCM_OPEN, &a);
    if (handle)
        *handle = a.silence_size_or_handle;
    if (out)
        *out = a;
    return ret;
}

long AudioBoardTest::PcmClose(int fd, uint32_t handle) {
    audio_pcm_close_arg a{handle};
    return kmxt::Ioctl(fd, AUDIO_IOC_PCM_CLOSE, &a);
}

uint32_t AudioBoardTest::UserAddr(size_t off) const {
    // The cast to 32 bits loses nothing only because user_ comes from UserAlloc32.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user_) + off);
}

long AudioBoardTest::RwAt(int fd, uint32_t handle, uint32_t addr, uint32_t count) {
    audio_pcm_rw_arg a{handle, addr, count};
    return kmxt::Ioctl(fd, fd == in_fd_ ? AUDIO_IOC_PCM_READ : AUDIO_IOC_PCM_WRITE, &a);
}

long AudioBoardTest::Rw(int fd, uint32_t handle, uint32_t count, size_t off) {
    return RwAt(fd, handle, UserAddr(off), count);
}

void AudioBoardTest::Run(unsigned ms) {
    osal_msleep(ms);
}
