// Miss protection: a track whose faces all stay below the high-quality
// threshold keeps its best few, and the best one of the waiting track with
// the smallest id is handed back once the shared frame counter allows.
#include <iterator>

#include "face_best_shot.h"
#include "qvo_iva_nn.h"

FaceMissProtect::FaceMissProtect() = default;

FaceMissProtect::FaceMissProtect(unsigned candidates_per_track, unsigned tracks)
    : max_candidates(candidates_per_track), max_tracks(tracks) {}

FaceMissProtect::~FaceMissProtect() = default;

void FaceMissProtect::candidate_check_insert(std::vector<qvo_iva_face_node_t> &list, size_t depth,
                                             const qvo_iva_face_node_t &face) {
    while (depth < list.size() && face.quality < list[depth].quality)
        ++depth;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(depth), face);
    if (list.size() > max_candidates)
        list.pop_back();
}

void FaceMissProtect::protection(std::vector<qvo_iva_face_node_t> &faces,
                                 std::vector<qvo_iva_face_node_t> &out) {
    std::lock_guard<std::mutex> lock(mutex);
    const int delay = get_param_env("MISS_PRO_FRAME_DELAY", frame_delay);
    const float hq = static_cast<float>(get_param_env("MISS_PRO_THRSH_HQ", thrsh_hq)) / 10.0f;
    const float ignore = static_cast<float>(get_param_env("MISS_PRO_THRSH_IGNORE", thrsh_ignore)) / 10.0f;
    ++frame_cnt;

    if (done_tracks.size() > max_tracks) {
        const auto trim = static_cast<unsigned>(static_cast<double>(max_tracks) * 0.1);
        auto end = done_tracks.begin();
        std::advance(end, std::min<size_t>(trim, done_tracks.size()));
        done_tracks.erase(done_tracks.begin(), end);
    }

    for (const qvo_iva_face_node_t &face : faces) {
        const int32_t id = face.track_id;
        if (id == -1 || done_tracks.count(id) != 0)
            continue;
        const float s = face.quality;
        auto it = candidates.find(id);
        if (s >= hq) {
            if (it != candidates.end())
                candidates.erase(it);
            done_tracks.insert(id);
        } else if (s >= ignore) {
            if (it != candidates.end())
                candidate_check_insert(it->second, 0, face);
            else
                candidates.emplace(id, std::vector<qvo_iva_face_node_t>{face});
        }
    }

    // The counter is shared by every waiting track and reset by a hand-back,
    // so one call hands back at most one face.
    for (auto it = candidates.begin(); it != candidates.end();) {
        if (it->second.empty() || !(static_cast<int64_t>(frame_cnt) > delay)) {
            ++it;
            continue;
        }
        qvo_iva_face_node_t best = it->second.front();
        best.quality = 1.0f;
        out.push_back(std::move(best));
        done_tracks.insert(it->first);
        it = candidates.erase(it);
        frame_cnt = 0;
    }
}
