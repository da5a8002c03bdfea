// iva_run: the analytics families tried on image and video files, one JSON
// line of results per frame. Each family is one file and one table row.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace ivarun {

struct Options {
    std::string models = "/etc/qvo_nndata/";
    std::vector<std::pair<std::string, std::string>> sets;  // FIELD=VALUE in order
    int net_width = 0, net_height = 0;                      // --net WxH, 0: none
    FILE *out = stdout;
    std::string gallery;   // face: feature records installed after init
    bool compute = false;  // face: still-image features instead of detection
    bool live = false;     // face: inputs in pairs (colour, infrared), liveness
    std::vector<std::string> inputs;
};

// Calls `frame` for each frame of the inputs, in order; false when an input
// cannot be read.
bool ForEachFrame(const Options &options, const std::function<void(const cv::Mat &)> &frame);

// Field setters by record name: returns false for an unknown name or value.
bool ParseInt(const std::string &text, int *value);
bool ParseFloat(const std::string &text, float *value);
// A model folder into a record's fixed 256-byte field; false when it does not fit.
bool ParsePath(char (&path)[256], const std::string &text);
bool ParsePoints(const std::string &text, std::vector<cv::Point2d> *points);  // "x,y;x,y"

// JSON pieces for the nodes.
std::string JsonRect(const cv::Rect2d &r);
// A JSON string of UTF-8 text: quotes, backslashes and control bytes escaped.
std::string JsonText(const std::string &text);

// The camera starts the media system before its analytics; so does the
// runner for the families on the vision engine. False when it does not start.
bool StartEngine();

// A family's run: 0, 1 when init gives null, 2 on a usage error.
using FamilyRun = int (*)(const Options &options);
int RunPerson(const Options &options);
int RunFace(const Options &options);
int RunPose(const Options &options);
int RunMove(const Options &options);
int RunPaxcount(const Options &options);
int RunCigarette(const Options &options);
int RunCatdog(const Options &options);
int RunMouse(const Options &options);
int RunPhone(const Options &options);
int RunFire(const Options &options);
int RunHand(const Options &options);
int RunUpcolor(const Options &options);
int RunHead(const Options &options);
int RunEbike(const Options &options);
int RunCar(const Options &options);
int RunThrow(const Options &options);

}  // namespace ivarun
