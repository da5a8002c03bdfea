// iva_run FAMILY [--models DIR] [--set FIELD=VALUE]... [--net WxH] [--gallery FILE] [--compute]
//         [--live] [--out FILE] INPUT...
#include "iva_run.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace ivarun {

// Tries each path as a still image first and as a video second. The first path that is neither
// ends the loop with false, but frames of the earlier inputs have been handed to the callback by
// then.
bool ForEachFrame(const Options &options, const std::function<void(const cv::Mat &)> &frame) {
    for (const std::string &path : options.inputs) {
        // imread reports failure by an empty image, not by an exception, which is what sends a
        // video file on to VideoCapture.
        cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
        if (!image.empty()) {
            frame(image);
            continue;
        }
        cv::VideoCapture video(path);
        if (!video.isOpened()) {
            fprintf(stderr, "iva_run: cannot read %s\n", path.c_str());
            return false;
        }
        // One cv::Mat serves all frames of the video, so a callback that keeps a frame beyond its
        // own call has to clone it.
        cv::Mat f;
        while (video.read(f))
            if (!f.empty())
                frame(f.channels() == 3 ? f : f);
    }
    return true;
}

// Accepts a decimal number that fills the whole text. On failure *value is left as it was.
bool ParseInt(const std::string &text, int *value) {
    char *end = nullptr;
    // strtol sets errno on overflow but never resets it, so an old error would otherwise make a
    // good number fail.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // "12x" fails because parsing stops at the x. The explicit range matters where long has 64
    // bits: 3000000000 converts without an error there but does not fit an int.
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Takes the whole text or nothing, like ParseInt. The finite check rejects "nan" and "inf" as well
// as overflow, as "1e39" turns into infinity.
bool ParseFloat(const std::string &text, float *value) {
    char *end = nullptr;
    float v = strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool ParsePath(char (&path)[256], const std::string &text) {
    // 255 characters fit with the terminating zero, 256 do not.
    if (text.size() >= sizeof(path))
        return false;
    snprintf(path, sizeof(path), "%s", text.c_str());
    return true;
}

// Splits at semicolons, then each piece at its first comma: "0,0;10,5" gives two points. "1,2,3"
// fails because "2,3" is no number. A trailing semicolon adds nothing. On false the points read so
// far remain in the vector, so callers must not use it.
bool ParsePoints(const std::string &text, std::vector<cv::Point2d> *points) {
    points->clear();
    std::istringstream in(text);
    std::string pair;
    while (std::getline(in, pair, ';')) {
        size_t comma = pair.find(',');
        float x, y;
        if (comma == std::string::npos || !ParseFloat(pair.substr(0, comma), &x) ||
            !ParseFloat(pair.substr(comma + 1), &y))
            return false;
        points->emplace_back(x, y);
    }
    return true;
}

// Order is x, y, width, height. Four numbers of at most 17 characters plus brackets and separators
// stay well within the buffer.
std::string JsonRect(const cv::Rect2d &r) {
    char buf[160];
    snprintf(buf, sizeof(buf), "[%.10g, %.10g, %.10g, %.10g]", r.x, r.y, r.width, r.height);
    return buf;
}

std::string JsonText(const std::string &text) {
    std::string out = "\"";
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // be taken for control bytes.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace ivarun

namespace {

struct Family {
    const char *name;
    ivarun::FamilyRun run;
};
// main searches this table and Usage prints it, so a new family needs only its row here and its
// run function declared in the header.
const Family kFamilies[] = {
    {"person", ivarun::RunPerson},
    {"face", ivarun::RunFace},
    {"pose", ivarun::RunPose},
    {"move", ivarun::RunMove},
    {"paxcount", ivarun::RunPaxcount},
    {"cigarette", ivarun::RunCigarette},
    {"catdog", ivarun::RunCatdog},
    {"mouse", ivarun::RunMouse},
    {"phone", ivarun::RunPhone},
    {"fire", ivarun::RunFire},
    {"hand", ivarun::RunHand},
    {"upcolor", ivarun::RunUpcolor},
    {"head", ivarun::RunHead},
    {"ebike", ivarun::RunEbike},
    {"car", ivarun::RunCar},
    {"throw", ivarun::RunThrow},
};

// Returns the exit code 2, so main can report and leave in a single return statement.
int Usage(const char *why) {
    fprintf(stderr,
            "iva_run: %s\nusage: iva_run FAMILY [--models DIR] [--set FIELD=VALUE]... [--net WxH] "
            "[--gallery FILE] [--compute] [--live] [--out FILE] INPUT...\nfamilies:",
            why);
    for (const Family &f : kFamilies)
        fprintf(stderr, " %s", f.name);
    fprintf(stderr, "\n");
    return 2;
}

}  // namespace

// Picks the family, reads the options, opens the output and hands over to the family's run, whose
// return value becomes the exit code.
int main(int argc, char **argv) {
    if (argc < 2)
        return Usage("no family");
    const Family *family = nullptr;
    for (const Family &f : kFamilies)
        if (strcmp(argv[1], f.name) == 0)
            family = &f;
    if (family == nullptr)
        return Usage("unknown family");
    ivarun::Options o;
    std::string outPath;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference and steps over the value it takes, so the loop does not see it
        // as an option or input. The next argument is taken even if it begins with a dash.
        auto value = [&](std::string *v) {
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--models") {
            if (!value(&o.models))
                return Usage("--models needs a directory");
        } else if (a == "--set") {
            size_t eq;
            // Splits at the first equals sign, so the value may contain more of them or be empty,
            // while the field name may not be empty.
            if (!value(&v) || (eq = v.find('=')) == std::string::npos || eq == 0)
                return Usage("--set needs FIELD=VALUE");
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--net") {
            size_t x;
            // "512x288" gives 512 and 288. Both must be positive, so the families need to test
            // only net_width to know whether a size was given.
            if (!value(&v) || (x = v.find('x')) == std::string::npos ||
                !ivarun::ParseInt(v.substr(0, x), &o.net_width) ||
                !ivarun::ParseInt(v.substr(x + 1), &o.net_height) || o.net_width <= 0 || o.net_height <= 0)
                return Usage("--net needs WxH");
        } else if (a == "--gallery") {
            if (!value(&o.gallery))
                return Usage("--gallery needs a file");
        } else if (a == "--compute") {
            o.compute = true;
        } else if (a == "--live") {
            o.live = true;
        } else if (a == "--out") {
            if (!value(&outPath))
                return Usage("--out needs a file");
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else {
            o.inputs.push_back(a);
        }
    }
    // Checked before the output is opened, because mode "w" would already have emptied an existing
    // file.
    if (o.inputs.empty())
        return Usage("no input");
    if (!outPath.empty()) {
        o.out = fopen(outPath.c_str(), "w");
        if (o.out == nullptr) {
            fprintf(stderr, "iva_run: cannot write %s: %s\n", outPath.c_str(), strerror(errno));
            return 2;
        }
    }
    int rc = family->run(o);
    fflush(stdout);
    // Only a file opened above is closed here; stdout stays open and was flushed just before.
    if (o.out != stdout)
        fclose(o.out);
    return rc;
}
