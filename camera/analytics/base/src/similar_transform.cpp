// Similarity estimates: the SVD fit of point sets (similarTransform) and the
// closed-form five-point template fit (getAffineTransformMean).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qvo_iva_image.h"

// C linkage comes from the declarations in qvo_iva_image.h.

cv::Mat meanAxis0(const cv::Mat &src) {
    const int rows = src.rows, cols = src.cols;
    cv::Mat mean(1, cols, CV_32F);
    for (int c = 0; c < cols; ++c) {
        float sum = 0.f;
        for (int r = 0; r < rows; ++r)
            sum += src.at<float>(r, c);
        mean.at<float>(0, c) = sum / static_cast<float>(rows);
    }
    return mean;
}

cv::Mat elementwiseMinus(const cv::Mat &a, const cv::Mat &b) {
    cv::Mat out(a.rows, a.cols, a.type());
    if (b.cols != a.cols)
        return out;
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c)
            out.at<float>(r, c) = a.at<float>(r, c) - b.at<float>(0, c);
    }
    return out;
}

// Population variance per column: the sum of squares is divided by the row count, not by one less.
// A column holding 1 and 3 has mean 2 and variance 1.
cv::Mat varAxis0(const cv::Mat &src) {
    cv::Mat diff = elementwiseMinus(src, meanAxis0(src));
    cv::multiply(diff, diff, diff);
    return meanAxis0(diff);
}

// Counts singular values above a fixed, absolute 0.0001, so the scale of the input matters: values
// 5 and 0.00005 give rank 1.
extern "C" int MatrixRank(cv::Mat m) {
    cv::Mat w, u, vt;
    cv::SVD::compute(m, w, u, vt);
    cv::Mat nonZero = w > 0.0001;
    return cv::countNonZero(nonZero);
}

cv::Mat similarTransform(cv::Mat src, cv::Mat dst) {
    const int num = src.rows;
    const int dim = src.cols;
    cv::Mat src_mean = meanAxis0(src);
    cv::Mat dst_mean = meanAxis0(dst);
    cv::Mat src_demean = elementwiseMinus(src, src_mean);
    cv::Mat dst_demean = elementwiseMinus(dst, dst_mean);
    cv::Mat A = (dst_demean.t() * src_demean) / static_cast<float>(num);
    cv::Mat d(dim, 1, CV_32F, cv::Scalar(1.0f));
    if (cv::determinant(A) < 0)
        d.at<float>(dim - 1, 0) = -1.0f;
    cv::Mat T = cv::Mat::eye(dim + 1, dim + 1, CV_32F);
    cv::Mat w, u, vt;
    cv::SVD::compute(A, w, u, vt);
    // B is a view into T, not a copy. The copyTo calls below match its size and type, so they
    // write straight into the top-left block of T.
    cv::Mat B = T(cv::Rect(0, 0, dim, dim));
    const int rank = MatrixRank(A);
    if (rank == 0) {
        // B stays the identity.
    } else if (rank == dim - 1) {
        if (cv::determinant(u) * cv::determinant(vt) > 0) {
            cv::Mat(u * vt).copyTo(B);
        } else {
            d.at<float>(dim - 1, 0) = -1.0f;
            cv::Mat(u * cv::Mat::diag(d) * vt).copyTo(B);
        }
    } else {
        cv::Mat(-(u.t() * (cv::Mat::diag(d) * vt.t()))).copyTo(B);
    }
    cv::Mat var_ = varAxis0(src_demean);
    const float var = static_cast<float>(cv::sum(var_)[0]);
    const float scale = static_cast<float>(1.0 / var * cv::Mat(d.t() * w).at<float>(0, 0));
    cv::Mat(-B.t()).copyTo(B);
    // Must come before B is scaled, as scale is already a factor here; after that step it would be
    // applied twice.
    cv::Mat tcol = dst_mean.t() - scale * (B * src_mean.t());
    tcol.copyTo(T(cv::Rect(dim, 0, 1, dim)));
    B *= scale;
    return T;
}

// Both vectors need at least five points, paired by index. The template dst is taken relative to a
// fixed centre divided by scale: (64, 64.3698) at 1, (32, 32.1849) at 2. src is summed without
// centring, which relies on the centred template points adding up to about zero.
cv::Mat getAffineTransformMean(std::vector<cv::Point_<float>> src, std::vector<cv::Point_<float>> dst,
                               float scale) {
    const float cx = 64.0f / scale;
    const double cy = 64.3698 / scale;
    float D = 0.f, sa = 0.f, sb = 0.f, mx = 0.f, my = 0.f;
    for (int i = 0; i < 5; ++i) {
        const float u = dst[i].x - cx;
        const float v = static_cast<float>(dst[i].y - cy);
        D += u * u + v * v;
        sa += src[i].x * u + src[i].y * v;
        sb += u * src[i].y - v * src[i].x;
        mx += src[i].x;
        my += src[i].y;
    }
    // a and b are the scaled cosine and sine of the fit from template to source. If src is the
    // centred template doubled, sa is 2D and sb is 0, so a = 2 and b = 0.
    const float a = sa / D, b = sb / D;
    cv::Mat M1 = (cv::Mat_<float>(2, 3) << a, -b, mx / 5.f, b, a, my / 5.f);
    cv::Mat M;
    // The inverse maps source points to centred template coordinates, so the centre is added back
    // to the translation afterwards.
    cv::invertAffineTransform(M1, M);
    M.convertTo(M, CV_32F);
    M.at<float>(0, 2) += cx;
    M.at<float>(1, 2) = static_cast<float>(M.at<float>(1, 2) + cy);
    return M;
}
