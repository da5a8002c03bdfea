// Helpers of the network set-up tests: QR pictures made by qrencode, prompt
// files of distinct tones, and the prompts told apart again.
#pragma once

#include "test_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

namespace nwtest {

inline std::string Quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A 1920 x 1080 JPEG, white, with a QR code of each text side by side in the
// middle (the texts go to qrencode through files, byte for byte).
inline bool MakeQrJpeg(const std::string &jpeg, const std::vector<std::string> &texts) {
    std::string dir = jpeg + ".parts";
    ipctest::MakeDirs(dir);
    std::string inputs = "-f lavfi -i color=white:s=1920x1080";
    std::string filter;
    std::string last = "0";
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string txt = dir + "/" + std::to_string(i) + ".txt",
                    png = dir + "/" + std::to_string(i) + ".png";
        ipctest::WriteFile(txt, texts[i]);
        int status = 0;
        ipctest::Shell("qrencode -8 -s 8 -m 4 -o " + Quote(png) + " -r " + Quote(txt), &status);
        if (status != 0)
            return false;
        inputs += " -i " + Quote(png);
        // Centred as a group: code i at its slot of an even split of the width.
        std::string x = "(W*" + std::to_string(2 * i + 1) + "/" + std::to_string(2 * texts.size()) + "-w/2)";
        std::string out = "[v" + std::to_string(i) + "]";
        filter += (filter.empty() ? "" : ";") + (i == 0 ? std::string("[0]") : last) + "[" +
                  std::to_string(i + 1) + "]overlay=" + x + ":(H-h)/2" + out;
        last = out;
    }
    int status = 0;
    std::string graph = filter.empty() ? "" : " -filter_complex " + Quote(filter);
    ipctest::Shell("ffmpeg -nostdin -v error -y " + inputs + graph + " -map " + Quote(last) +
                       " -frames:v 1 -q:v 2 " + Quote(jpeg),
                   &status);
    return status == 0 && ipctest::FileExists(jpeg);
}

// What this process writes on standard output, readable while it goes on;
// passed on to standard output at the end.
using StdoutLog = ipctest::StdoutLog;

// A two-second H.264 clip of the picture, for the media stand-in's video-file
// source (it loops the clip).
inline bool MakeStillVideo(const std::string &jpeg, const std::string &video) {
    int status = 0;
    ipctest::Shell("ffmpeg -nostdin -v error -y -loop 1 -framerate 10 -i " + Quote(jpeg) +
                       " -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + Quote(video),
                   &status);
    return status == 0 && ipctest::FileExists(video);
}

// The prompts and their tones (Hz), far enough apart to tell by counting
// zero crossings.
inline const std::map<std::string, int> &PromptTones() {
    static const std::map<std::string, int> tones = {{"make_qr_to_camera", 400},
                                                     {"qr_success", 800},
                                                     {"wifi_conn_ok", 1200},
                                                     {"wifi_conn_fail", 1600},
                                                     {"read_tf_wifi", 2000}};
    return tones;
}

// A WAV file of 16-bit mono PCM at 8 kHz: a sine of hz for ms.
inline void WriteToneWav(const std::string &path, int hz, int ms) {
    const int rate = 8000, n = rate * ms / 1000;
    std::string data;
    for (int i = 0; i < n; ++i) {
        auto s = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
        data += static_cast<char>(s & 0xff);
        data += static_cast<char>((s >> 8) & 0xff);
    }
    auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    std::string wav = "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                      le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(data.size(), 4) +
                      data;
    ipctest::WriteFile(path, wav);
}

// Every prompt file under ROOT/sound.
inline void InstallPrompts(const ipctest::TempRoot &root, int ms = 300) {
    ipctest::MakeDirs(root("/sound"));
    for (const auto &[name, hz] : PromptTones())
        WriteToneWav(root("/sound/" + name + ".wav"), hz, ms);
}

// The prompts heard in 16-bit mono PCM at rate Hz, in order: 20 ms blocks by
// their zero crossings, a run of blocks of one tone counted once.
inline std::vector<std::string> PromptsHeard(const std::string &pcm, int rate = 16000,
                                             std::string *trace = nullptr) {
    std::vector<std::string> heard;
    const size_t block = static_cast<size_t>(rate / 50);
    std::string last, prevBlock;
    size_t samples = pcm.size() / 2;
    for (size_t start = 0; start + block <= samples; start += block) {
        int crossings = 0;
        double energy = 0;
        int16_t prev = 0;
        for (size_t i = 0; i < block; ++i) {
            auto s = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * (start + i)]) |
                                          (static_cast<uint8_t>(pcm[2 * (start + i) + 1]) << 8));
            energy += static_cast<double>(s) * s;
            if (i > 0 && ((prev < 0) != (s < 0)))
                ++crossings;
            prev = s;
        }
        std::string tone;
        if (energy / block > 1e5) {
            double hz = crossings * 25.0;  // crossings / 2 per 20 ms
            for (const auto &[name, f] : PromptTones()) {
                if (std::fabs(hz - f) < 100)
                    tone = name;
            }
        }
        // A tone counts from its second block: a block across two tones
        // can look like a third.
        if (!tone.empty() && tone == prevBlock && tone != last) {
            heard.push_back(tone);
            if (trace != nullptr)
                *trace += std::to_string(start * 1000 / rate) + "ms:" + tone + " ";
        }
        if (tone.empty() || tone == prevBlock)
            last = tone;
        prevBlock = tone;
    }
    return heard;
}

}  // namespace nwtest
