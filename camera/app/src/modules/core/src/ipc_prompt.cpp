// The one prompt player of the core modules.
#include "ipc_prompt.h"

#include <atomic>

namespace {
std::atomic<IPC_PROMPT_PLAY_FN> g_player{nullptr};
}

extern "C" void IPC_PROMPT_SetPlayer(IPC_PROMPT_PLAY_FN pfnPlay) {
    g_player = pfnPlay;
}

extern "C" int IPC_PROMPT_Play(const char *pszPath) {
    IPC_PROMPT_PLAY_FN play = g_player.load();
    return play != nullptr && pszPath != nullptr ? play(pszPath) : -1;
}
