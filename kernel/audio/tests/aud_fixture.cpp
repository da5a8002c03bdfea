/*
 * Puts a recording interface under the driver's runtime: its callbacks note their names and
 * arguments in g_calls, while the platform ones also program a DDR FIFO, so that streams move data
 * through AudioModel. SetUp builds the model, starts the core and installs this interface behind
 * the kinds from AUD_INTF_TDM_OUT up. OpenStream and CloseStream take a runtime through its life,
 * and TearDown undoes the set-up and checks for leaks. SetIntfStartup has to come before a stream
 * opens, since TestOpen picks the operation table at that moment.
 */
#include "aud_fixture.h"

#include <algorithm>

namespace {

std::vector<std::string> g_calls;
bool g_startup = false;
int g_startup_result = 0;

void Note(const std::string &s) {
    g_calls.push_back(s);
}

int PfPrepare(cvx_runtime *rt) {
    Note("pf prepare");
    uint32_t bits = rt->params.sample_bits;
    if (rt->direction == AUD_CAPTURE) {
        toddr *to = cvx_runtime_toddr(rt);
        if (!to)
            return -EINVAL;
        int ret = cvx_toddr_setup_period(to, rt);
        // 32 - bits is 16 for 16-bit samples and 8 for 24-bit ones; together with the 31 it places
        // the sample at the top of a 32-bit word.
        toddr_fmt fmt{bits == 24 ? 4u : 0u, 31, 32 - bits, 0, bits, rt->channels, rt->rate};
        cvx_toddr_set_format(to, &fmt);
        cvx_toddr_select_src(to, to->src);
        return ret;
    }
    frddr *fr = cvx_runtime_frddr(rt);
    if (!fr)
        return -EINVAL;
    int ret = cvx_frddr_setup_period(fr, rt);
    cvx_frddr_set_format(fr, rt->channels, rt->rate, bits - 1, tdmout_get_frddr_type(bits));
    cvx_frddr_select_dst(fr, fr->dest);
    return ret;
}

int PfTrigger(cvx_runtime *rt, int cmd) {
    Note("pf trigger " + std::to_string(cmd));
    if (rt->direction == AUD_CAPTURE) {
        toddr *to = cvx_runtime_toddr(rt);
        // On a capture stop the wait for the last burst comes before the disable, while the FIFO
        // is still running and can flush.
        if (!cmd)
            cvx_toddr_burst_finished(to);
        cvx_toddr_enable(to, cmd);
    } else {
        cvx_frddr_enable(cvx_runtime_frddr(rt), cmd);
    }
    return 0;
}

int PfHwFree(cvx_runtime *) {
    Note("pf hw_free");
    return 0;
}

int DaiStartup(cvx_runtime *) {
    Note("startup");
    return g_startup_result;
}

int DaiShutdown(cvx_runtime *rt) {
    Note("shutdown");
    // Gives back the FIFO that TestOpen registered. TestClose does not do it, so both operation
    // tables need this slot.
    unregister_ddr_fifo(rt);
    return 0;
}

int DaiHwParams(cvx_runtime *, const cvx_hw_params *p) {
    Note("hw_params " + std::to_string(p->channels) + " " + std::to_string(p->rate));
    return 0;
}

int DaiPrepare(cvx_runtime *) {
    Note("prepare");
    return 0;
}

int DaiTrigger(cvx_runtime *, int cmd) {
    Note("trigger " + std::to_string(cmd));
    return 0;
}

int DaiMute(cvx_runtime *, int mute, int stream) {
    Note("mute " + std::to_string(mute) + " " + std::to_string(stream));
    return 0;
}

cvx_platform_ops g_pf_ops{nullptr, nullptr, nullptr, PfHwFree, PfPrepare, PfTrigger};
cvx_dai_ops g_dai_ops{nullptr, DaiShutdown, DaiHwParams, nullptr, DaiPrepare, DaiTrigger, DaiMute};
cvx_dai_ops g_dai_ops_startup{DaiStartup, DaiShutdown, DaiHwParams, nullptr, DaiPrepare, DaiTrigger, DaiMute};

// The source value a real interface would register: its TDM index, or the
// fixed source of PDM (5) and loopback (8).
int TestOpen(cvx_runtime *rt, uint32_t index) {
    const aud_support_device *d = cvx_find_support_device(rt->id);
    uint32_t value = index;
    if (d && d->kind == AUD_INTF_PDM)
        value = 5;
    else if (d && d->kind == AUD_INTF_LOOPBACK)
        value = 8;
    Note("open " + std::to_string(index));
    rt->priv = aud_malloc(32);
    rt->dai_ops = g_startup ? &g_dai_ops_startup : &g_dai_ops;
    rt->pf_ops = &g_pf_ops;
    if (!register_fifo_ddr(rt, static_cast<int>(rt->direction), value))
        return -EBUSY;
    return 0;
}

void TestClose(cvx_runtime *, uint32_t index) {
    Note("close " + std::to_string(index));
}

const aud_intf_entry g_test_intf{"test", TestOpen, TestClose};

}  // namespace

std::vector<std::string> &IntfCalls() {
    return g_calls;
}

void SetIntfStartup(bool present, int result) {
    g_startup = present;
    g_startup_result = result;
}

void AudioDrvTest::SetUp() {
    kmxt::Reset();
    g_calls.clear();
    SetIntfStartup(false);
    // The register windows have to exist before the core's start-up uses them. The interrupt
    // numbers go through the model below, so that it and the driver agree on them.
    model_ = std::make_unique<AudioModel>();
    ASSERT_EQ(kmx_audio_core_init(), 0);
    ASSERT_EQ(audio_pre_init(), 0);
    model_->SetIrq(AUD_CAPTURE, 0, kToddrAIrq);
    model_->SetIrq(AUD_CAPTURE, 1, kToddrBIrq);
    model_->SetIrq(AUD_PLAYBACK, 0, kFrddrAIrq);
    model_->SetIrq(AUD_PLAYBACK, 1, kFrddrBIrq);
    for (uint32_t k = AUD_INTF_TDM_OUT; k < AUD_INTF_KINDS; k++)
        aud_intf_install(k, &g_test_intf);
}

void AudioDrvTest::TearDown() {
    // A copy, because CloseStream erases from open_ while the loop runs.
    auto streams = open_;
    for (cvx_runtime *rt : streams)
        CloseStream(rt);
    for (uint32_t k = AUD_INTF_TDM_OUT; k < AUD_INTF_KINDS; k++)
        aud_intf_install(k, nullptr);
    for (int dir = 0; dir < 2; dir++)
        for (unsigned i = 0; i < 2; i++)
            cvx_ddr_set_irq(dir, i, -1);
    kmx_audio_core_exit();
    model_.reset();
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

cvx_hw_params AudioDrvTest::Params(const StreamConfig &cfg) {
    cvx_hw_params p{};
    p.channels = cfg.channels;
    p.rate = cfg.rate;
    p.period_size = cfg.period_size;
    p.period_count = cfg.period_count;
    p.format = cfg.bits == 24 ? 6 : 0;
    // 24-bit samples travel in 32-bit slots: two channels give 64 frame bits and 4 sample bytes
    // while sample_bits stays 24. With 16 bits the values are 32 and 2.
    p.frame_bits = cfg.channels * (cfg.bits == 24 ? 32 : cfg.bits);
    p.sample_bits = cfg.bits;
    p.sample_bytes = (cfg.bits == 24 ? 32 : cfg.bits) / 8;
    return p;
}

cvx_runtime *AudioDrvTest::OpenStream(uint32_t device, uint32_t flags, const StreamConfig &cfg, int *err) {
    cvx_hw_params p = Params(cfg);
    int dummy;
    int &ret = err ? *err : dummy;
    ret = 0;
    cvx_runtime *rt = cvx_runtime_register(&p, device, flags);
    if (!rt) {
        ret = -EINVAL;
        return nullptr;
    }
    ret = cvx_runtime_config(rt, &p);
    if (ret == 0) {
        cvx_runtime_set_thresholds(rt, cfg.start_threshold, 0, 0);
        rt->flags = flags;
        ret = cvx_audiohal_open(rt);
    }
    // The close runs even when the configuration failed and the open was not tried. The runtime is
    // unregistered too, so a caller that gets null has nothing to release.
    if (ret < 0) {
        cvx_audiohal_close(rt);
        cvx_runtime_unregister(rt);
        return nullptr;
    }
    // A failure of these two marks the test as failed but still returns the stream, which is
    // listed in open_ so that TearDown closes it.
    EXPECT_EQ(cvx_audiohal_set_hwparam(rt, &p), 0);
    EXPECT_EQ(cvx_audiohal_prepare(rt), 0);
    open_.push_back(rt);
    return rt;
}

void AudioDrvTest::CloseStream(cvx_runtime *rt) {
    auto it = std::find(open_.begin(), open_.end(), rt);
    // Taken off the list first, so that TearDown does not close it again; a stream that is not
    // listed is closed all the same.
    if (it != open_.end())
        open_.erase(it);
    cvx_audiohal_stop(rt);
    cvx_audiohal_close(rt);
    EXPECT_EQ(cvx_runtime_unregister(rt), 0);
}
