// A synthetic scene of 20 walking objects with detector noise, missed
// detections and short occlusions, 500 frames, tracked as the person family
// tracks; eval_tracks.py counts identity switches and fragmentations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "person_params.h"
#include "tracker.h"

namespace {

constexpr int kObjects = 20, kFrames = 500, kDim = 32;
constexpr float kWidth = 1920, kHeight = 1080;

struct Body {
    float x, y, w, h, vx, vy;      // top-left box and velocity per frame
    float xmin, xmax, ymin, ymax;  // where its top-left corner may go
    FEATURE look;
    int hidden = 0;
};

struct Rect4 {
    float x, y, w, h;
};

Rect4 Box(const Detection &d) {
    return {d.tlwh(0), d.tlwh(1), d.tlwh(2), d.tlwh(3)};
}

float Overlap(const Rect4 &a, const Rect4 &b) {
    const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

struct Figures {
    int switches = -1, fragmentations = -1;
    std::string report;
};

// crossing false: every object bounces inside its own cell of a 5 x 4 grid,
// so no two boxes ever meet. crossing true: all roam the whole frame.
Figures RunScene(bool crossing, bool reid, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(0, 1);
    std::normal_distribution<float> gauss(0, 1);
    std::vector<Body> bodies(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        Body &b = bodies[i];
        b.w = 40 + 20 * uni(rng);
        b.h = 2.5f * b.w;
        if (crossing) {
            b.xmin = 0;
            b.ymin = 0;
            b.xmax = kWidth - b.w;
            b.ymax = kHeight - b.h;
        } else {
            const float cw = kWidth / 5, ch = kHeight / 4;
            b.xmin = (i % 5) * cw + 5;
            b.ymin = (i / 5) * ch + 5;
            b.xmax = b.xmin + cw - 10 - b.w;
            b.ymax = b.ymin + ch - 10 - b.h;
        }
        b.x = b.xmin + uni(rng) * (b.xmax - b.xmin);
        b.y = b.ymin + uni(rng) * (b.ymax - b.ymin);
        const float speed = 1 + 3 * uni(rng), angle = 6.2831853f * uni(rng);
        b.vx = speed * std::cos(angle);
        b.vy = speed * std::sin(angle) * 0.5f;
        b.look = FEATURE(kDim);
        for (int k = 0; k < kDim; ++k)
            b.look(k) = gauss(rng);
        b.look.normalize();
    }

    Tracker tracker(PersonParams(reid ? kDim : 1, reid));
    ipctest::TempRoot dir;
    const std::string log = dir.path() + "/tracks.csv";
    std::ofstream out(log);
    for (int frame = 0; frame < kFrames; ++frame) {
        std::vector<Detection> dets;
        std::vector<int> who;
        for (int i = 0; i < kObjects; ++i) {
            Body &b = bodies[i];
            b.x += b.vx;
            b.y += b.vy;
            if (b.x < b.xmin || b.x > b.xmax)
                b.vx = -b.vx, b.x = std::min(std::max(b.x, b.xmin), b.xmax);
            if (b.y < b.ymin || b.y > b.ymax)
                b.vy = -b.vy, b.y = std::min(std::max(b.y, b.ymin), b.ymax);
            if (b.hidden > 0) {
                --b.hidden;
                continue;
            }
            if (uni(rng) < 0.01f) {
                b.hidden = 3 + static_cast<int>(uni(rng) * 6);  // a short occlusion, 3 to 8 frames
                continue;
            }
            if (uni(rng) < 0.05f)
                continue;  // missed by the detector
            Detection d(0.6f + 0.4f * uni(rng), reid ? kDim : 1, 0.0f);
            d.tlwh << b.x + 2 * gauss(rng), b.y + 2 * gauss(rng), b.w + 1.5f * gauss(rng),
                b.h + 1.5f * gauss(rng);
            if (reid) {
                for (int k = 0; k < kDim; ++k)
                    d.feature(k) = b.look(k) + 0.05f * gauss(rng);
                d.feature.normalize();
            }
            dets.push_back(d);
            who.push_back(i);
        }
        // As the families do: the share of each box that other boxes cover,
        // so that hidden views do not feed the galleries.
        for (Detection &d : dets) {
            const Rect4 a = Box(d);
            float covered = 0;
            for (const Detection &o : dets)
                if (&o != &d)
                    covered = std::max(covered, Overlap(a, Box(o)) / (a.w * a.h));
            d.occlusion = covered;
        }
        tracker.predict();
        tracker.update(dets);
        for (size_t k = 0; k < dets.size(); ++k) {
            const Detection &d = dets[k];
            // The identity a family reports: that of a confirmed track.
            const int id = d.track_state == 2 ? d.track_id : -1;
            out << frame << "," << who[k] << "," << id << "\n";
        }
    }
    out.close();

    Figures f;
    const std::string cmd =
        std::string("/usr/bin/python3 ") + QVO_TRACKER_TESTS + "/eval_tracks.py " + log + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return f;
    char line[256];
    while (fgets(line, sizeof(line), p)) {
        f.report += line;
        sscanf(line, "switches=%d fragmentations=%d", &f.switches, &f.fragmentations);
    }
    pclose(p);
    return f;
}

TEST(TrackerScene, ObjectsThatNeverCrossKeepTheirIdentity) {
    for (bool reid : {true, false}) {
        const Figures f = RunScene(false, reid, 11);
        EXPECT_EQ(f.switches, 0) << f.report;
        // By overlap alone a track can lose its object across an occlusion
        // and restart; by appearance it picks the object up again.
        if (reid) {
            EXPECT_EQ(f.fragmentations, 0) << f.report;
        } else {
            EXPECT_GE(f.fragmentations, 0) << f.report;
        }
        printf("separate lanes, %s: %s", reid ? "appearance on" : "appearance off", f.report.c_str());
    }
}

TEST(TrackerScene, CrossingObjectsFigures) {
    // Not a pass mark: the figures of three scenes, printed and recorded.
    for (bool reid : {true, false}) {
        int switches = 0, fragmentations = 0;
        for (unsigned seed : {23u, 24u, 25u}) {
            const Figures f = RunScene(true, reid, seed);
            ASSERT_GE(f.switches, 0) << f.report;
            if (getenv("TRACKER_SCENE_EVENTS"))
                printf("%s", f.report.c_str());
            switches += f.switches;
            fragmentations += f.fragmentations;
        }
        printf("crossing, %s, 3 scenes: switches=%d fragmentations=%d\n",
               reid ? "appearance on" : "appearance off", switches, fragmentations);
        RecordProperty(reid ? "switches_reid" : "switches_iou", switches);
        RecordProperty(reid ? "fragmentations_reid" : "fragmentations_iou", fragmentations);
    }
}

}  // namespace
