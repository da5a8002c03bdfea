// The scaling of a picture into a fixed-size matrix, shared by the face
// detector and the face database's feature computation. Needs OpenCV.
#pragma once

#include <opencv2/core.hpp>

// Scales the source down (never up) into the top-left corner of a zero
// width x height 3-channel matrix; returns the scale factor used.
float ORVU_FACE_ResizePad(const cv::Mat &src, int width, int height, cv::Mat &dst);
