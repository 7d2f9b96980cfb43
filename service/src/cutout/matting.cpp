#include "cutout/matting.h"

#include <opencv2/imgproc.hpp>

namespace zub::cutout {

namespace {

cv::Mat box(cv::Mat const& m, int radius)
{
    cv::Mat out;
    cv::boxFilter(m, out, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    return out;
}

// The colour of the nearby pixels a weight picks, spread by a normalised blur; where
// no picked pixel is near, the pixel's own colour.
cv::Mat spread_colour(cv::Mat const& bgr_f, cv::Mat const& weight, double sigma)
{
    cv::Mat weighted, weight_3, spread, weight_sum;
    cv::cvtColor(weight, weight_3, cv::COLOR_GRAY2BGR);
    cv::multiply(bgr_f, weight_3, weighted);
    cv::GaussianBlur(weighted, spread, cv::Size(), sigma);
    cv::GaussianBlur(weight_3, weight_sum, cv::Size(), sigma);
    cv::Mat const enough = weight_sum > 1e-3;
    cv::max(weight_sum, 1e-3, weight_sum);
    cv::divide(spread, weight_sum, spread);
    bgr_f.copyTo(spread, ~enough);
    return spread;
}

}

cv::Mat guided_alpha(cv::Mat const& bgr, cv::Mat const& alpha, int radius, double eps)
{
    cv::Mat guide;
    cv::cvtColor(bgr, guide, cv::COLOR_BGR2GRAY);
    guide.convertTo(guide, CV_32F, 1.0 / 255.0);
    cv::Mat const mean_i = box(guide, radius);
    cv::Mat const mean_p = box(alpha, radius);
    cv::Mat const corr_ip = box(guide.mul(alpha), radius);
    cv::Mat const var_i = box(guide.mul(guide), radius) - mean_i.mul(mean_i);
    cv::Mat const cov_ip = corr_ip - mean_i.mul(mean_p);
    cv::Mat a = cov_ip / (var_i + eps);
    cv::Mat b = mean_p - a.mul(mean_i);
    cv::Mat q = box(a, radius).mul(guide) + box(b, radius);
    cv::min(cv::max(q, 0.0), 1.0, q);
    return q;
}

cv::Mat decontaminate(cv::Mat const& bgr, cv::Mat const& alpha)
{
    cv::Mat image;
    bgr.convertTo(image, CV_32FC3);
    cv::Mat fg_weight, bg_weight;
    cv::threshold(alpha, fg_weight, 0.95, 1.0, cv::THRESH_BINARY);
    cv::threshold(alpha, bg_weight, 0.05, 1.0, cv::THRESH_BINARY_INV);
    double const sigma = 3.0;
    cv::Mat const fg = spread_colour(image, fg_weight, sigma);
    cv::Mat const bg = spread_colour(image, bg_weight, sigma);

    cv::Mat out(bgr.size(), CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        auto const* a = alpha.ptr<float>(y);
        auto const* i = image.ptr<cv::Vec3f>(y);
        auto const* f = fg.ptr<cv::Vec3f>(y);
        auto const* b = bg.ptr<cv::Vec3f>(y);
        auto* o = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            if (a[x] >= 0.98f || a[x] <= 0.0f) {
                o[x] = bgr.at<cv::Vec3b>(y, x);
                continue;
            }
            // I = aF + (1 - a)B solved for F; where alpha is small that is noise, so lean on
            // the nearby foreground colour instead.
            float const al = std::max(a[x], 0.02f);
            cv::Vec3f solved;
            for (int c = 0; c < 3; ++c)
                solved[c] = std::clamp((i[x][c] - (1.0f - al) * b[x][c]) / al, 0.0f, 255.0f);
            cv::Vec3f const mixed = solved * al + f[x] * (1.0f - al);
            o[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(mixed[0]), cv::saturate_cast<uint8_t>(mixed[1]), cv::saturate_cast<uint8_t>(mixed[2]));
        }
    }
    return out;
}

}
