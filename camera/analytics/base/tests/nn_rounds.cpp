// Init/deinit rounds of a network through the shared library, for leak checks:
//   qvo_nn_rounds MODEL_DIR MODEL_FILE ROUNDS
// The NN SDK stand-in is found on the library path; VONTUK_HW_TYPE selects the
// creation path. Exits 0 when every round succeeded and nothing stayed live.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvo_iva_image.h"
#include "qvo_iva_nn.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: qvo_nn_rounds MODEL_DIR MODEL_FILE ROUNDS\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + argv[2];
    const int rounds = atoi(argv[3]);
    cv::Mat image(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    for (int i = 0; i < rounds; ++i) {
        cvx_platform_info_t platform;
        memset(&platform, 0, sizeof(platform));
        platform.hw_type = -1;
        nn_instance_t *inst = init_vontuk_network(path.c_str(), &platform, 0, 1);
        if (inst == nullptr)
            return 1;
        const int mode = platform.hw_type == 2 ? 0 : 1;
        __nn_input input{};
        __cvx_memory_data_t memory{};
        memory.data = inst->in_bufs->buffers[0]->data;
        qvo_image_preprocess(image, input, memory, &platform, inst->in_info);
        deinit_vontuk_network(inst, mode);
    }
    // The stand-in counts what it handed out.
    void *sdk = dlopen("libvontuk.so", RTLD_LAZY | RTLD_NOLOAD);
    if (sdk == nullptr)
        return 1;
    auto live = [&](const char *name) { return reinterpret_cast<int (*)(void)>(dlsym(sdk, name))(); };
    int left = live("vontuk_standin_live_buffers") + live("vontuk_standin_live_tensor_infos") +
               live("vontuk_standin_live_modules");
    dlclose(sdk);
    printf("rounds %d, live SDK objects %d\n", rounds, left);
    return left == 0 ? 0 : 1;
}
