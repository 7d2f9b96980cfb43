#include "cutout/matting.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace zub::cutout {

namespace {

// The gap between the nearby subject and backdrop colours at which their line is trusted
// fully: a dark coat on a dusk sky or a cream one on pale wood still tells its fur strands
// from the backdrop, better than a soft step across the coarse edge does.
constexpr float full_trust_gap = 20.0f;

cv::Mat box(cv::Mat const& m, int radius)
{
    cv::Mat out;
    cv::boxFilter(m, out, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    return out;
}

struct Spread {
    cv::Mat colour; // CV_32FC3
    cv::Mat near;   // CV_8U: a picked pixel is near enough for `colour` to be theirs
};

// The colour of the nearby pixels a weight picks, spread by a normalised blur; where
// no picked pixel is near, the pixel's own colour.
Spread spread_colour(cv::Mat const& bgr_f, cv::Mat const& weight, double sigma)
{
    cv::Mat weighted, weight_3, spread, weight_sum;
    cv::cvtColor(weight, weight_3, cv::COLOR_GRAY2BGR);
    cv::multiply(bgr_f, weight_3, weighted);
    cv::GaussianBlur(weighted, spread, cv::Size(), sigma);
    cv::GaussianBlur(weight_3, weight_sum, cv::Size(), sigma);
    cv::Mat enough;
    cv::extractChannel(weight_sum > 1e-3, enough, 0);
    cv::max(weight_sum, 1e-3, weight_sum);
    cv::divide(spread, weight_sum, spread);
    bgr_f.copyTo(spread, enough == 0);
    return { spread, enough };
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

Matte band_matte(cv::Mat const& bgr, cv::Mat const& mask, int band)
{
    cv::Mat inside, outside;
    cv::distanceTransform(mask, inside, cv::DIST_L2, 3);
    cv::distanceTransform(~mask, outside, cv::DIST_L2, 3);
    cv::Mat image;
    bgr.convertTo(image, CV_32FC3);
    cv::Mat sure_fg, sure_bg;
    cv::threshold(inside, sure_fg, band, 1.0, cv::THRESH_BINARY);
    cv::threshold(outside, sure_bg, band, 1.0, cv::THRESH_BINARY);
    double const sigma = std::max(2.0, band * 0.8);
    Spread const fg = spread_colour(image, sure_fg, sigma);
    Spread const bg = spread_colour(image, sure_bg, sigma);

    Matte out;
    mask.convertTo(out.alpha, CV_32F, 1.0 / 255.0);
    out.colours = bgr.clone();
    for (int y = 0; y < bgr.rows; ++y) {
        auto const* in = inside.ptr<float>(y);
        auto const* away = outside.ptr<float>(y);
        auto const* i = image.ptr<cv::Vec3f>(y);
        auto const* f = fg.colour.ptr<cv::Vec3f>(y);
        auto const* b = bg.colour.ptr<cv::Vec3f>(y);
        auto const* f_near = fg.near.ptr<unsigned char>(y);
        auto const* b_near = bg.near.ptr<unsigned char>(y);
        auto* a = out.alpha.ptr<float>(y);
        auto* c = out.colours.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            if (in[x] > band || away[x] > band)
                continue;
            // Project the colour on the line from background to subject colour; where the
            // two are alike that says little, so lean on a soft step across the mask's edge.
            cv::Vec3f const span = f[x] - b[x];
            float const length2 = span.dot(span);
            // The ends are clipped: the nearby colours are estimates, and a faint haze of
            // background left in the picture looks worse than a slightly firmer edge.
            float const share = (i[x] - b[x]).dot(span) / std::max(length2, 1.0f);
            float const projected = std::clamp((share - 0.15f) / 0.7f, 0.0f, 1.0f);
            float const signed_distance = in[x] > 0 ? in[x] - 0.5f : 0.5f - away[x];
            float const step = std::clamp(0.5f + signed_distance / 2.0f, 0.0f, 1.0f);
            // Far from either side (the tip of a thin ear), one end of the line is the
            // pixel's own colour, which would make any pixel there all subject.
            float trust = f_near[x] && b_near[x] ? std::clamp(std::sqrt(length2) / full_trust_gap, 0.0f, 1.0f) : 0.0f;
            // A colour far off that line is neither of the two nor a mix of them (a drawing's
            // outline, a collar): the line says nothing about it.
            cv::Vec3f const off = (i[x] - b[x]) - span * std::clamp(share, 0.0f, 1.0f);
            trust *= std::clamp(1.0f - std::sqrt(off.dot(off) / std::max(length2, 1.0f)), 0.0f, 1.0f);
            a[x] = trust * projected + (1.0f - trust) * step;
            // I = sF + (1 - s)B solved for F, leaning on the nearby subject colour where
            // the share is small and the solution mostly noise.
            float const s = std::clamp(share, 0.05f, 1.0f);
            cv::Vec3f const solved = b[x] + (i[x] - b[x]) / s;
            cv::Vec3f const colour = solved * s + f[x] * (1.0f - s);
            c[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(colour[0]), cv::saturate_cast<uint8_t>(colour[1]), cv::saturate_cast<uint8_t>(colour[2]));
        }
    }
    return out;
}

}
