#include "cutout/subject_map.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace zub::cutout {

namespace {

constexpr int backdrop_colours = 8;
constexpr int max_samples = 4000;
// A Lab distance at which two colours are plainly different.
constexpr double distinct_colour = 22.0;
// Share of the frame a colour must cover to count as the backdrop's.
constexpr double minor_colour = 0.08;

double quantile(cv::Mat const& values, cv::Mat const& where, double q)
{
    std::vector<float> v;
    for (int y = 0; y < values.rows; ++y) {
        auto const* p = values.ptr<float>(y);
        auto const* w = where.ptr<uint8_t>(y);
        for (int x = 0; x < values.cols; ++x)
            if (w[x])
                v.push_back(p[x]);
    }
    if (v.empty())
        return 0;
    size_t const k = std::min(v.size() - 1, size_t(q * v.size()));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

// Lab distance from each pixel to the nearest of the backdrop's main colours.
cv::Mat colour_distance(cv::Mat const& lab, cv::Mat const& backdrop)
{
    int const count = cv::countNonZero(backdrop);
    int const stride = std::max(1, count / max_samples);
    cv::Mat samples(0, 3, CV_32F);
    int seen = 0;
    for (int y = 0; y < lab.rows; ++y) {
        auto const* p = lab.ptr<cv::Vec3f>(y);
        auto const* b = backdrop.ptr<uint8_t>(y);
        for (int x = 0; x < lab.cols; ++x)
            if (b[x] && seen++ % stride == 0)
                samples.push_back(cv::Mat(1, 3, CV_32F, (void*)&p[x]).clone());
    }
    if (samples.rows < backdrop_colours)
        return cv::Mat(lab.size(), CV_32F, cv::Scalar(distinct_colour));
    cv::Mat assigned, centres;
    cv::theRNG().state = 0x5eed;
    cv::kmeans(samples, backdrop_colours, assigned, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.5), 1,
        cv::KMEANS_PP_CENTERS, centres);
    // A colour seen on a sliver of the frame only may be the subject's own peeking in: the
    // backdrop's main colours are those that cover a fair share of it.
    std::vector<int> share(centres.rows, 0);
    for (int i = 0; i < assigned.rows; ++i)
        ++share[assigned.at<int>(i)];
    std::vector<cv::Vec3f> main;
    for (int k = 0; k < centres.rows; ++k)
        if (share[k] >= minor_colour * assigned.rows)
            main.emplace_back(centres.ptr<float>(k));
    // A blurred backdrop blends its colours where they meet: the pairs' blends count as its own.
    std::vector<cv::Vec3f> from, span;
    std::vector<float> span2;
    for (size_t i = 0; i < main.size(); ++i)
        for (size_t j = i; j < main.size(); ++j) {
            cv::Vec3f const a = main[i], b = main[j];
            from.push_back(a);
            span.push_back(b - a);
            span2.push_back(std::max(1e-6f, (b - a).dot(b - a)));
        }
    cv::Mat out(lab.size(), CV_32F);
    for (int y = 0; y < lab.rows; ++y) {
        auto const* p = lab.ptr<cv::Vec3f>(y);
        auto* o = out.ptr<float>(y);
        for (int x = 0; x < lab.cols; ++x) {
            float nearest = 1e9f;
            for (size_t k = 0; k < from.size(); ++k) {
                cv::Vec3f const d = p[x] - from[k];
                float const t = std::clamp(d.dot(span[k]) / span2[k], 0.0f, 1.0f);
                cv::Vec3f const off = d - t * span[k];
                nearest = std::min(nearest, off.dot(off));
            }
            o[x] = std::sqrt(nearest);
        }
    }
    return out;
}

}

cv::Mat subject_map(cv::Mat const& bgr, cv::Mat const& backdrop, cv::Mat const& sharp)
{
    cv::Mat bgr_f, lab;
    bgr.convertTo(bgr_f, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(bgr_f, lab, cv::COLOR_BGR2Lab);
    cv::GaussianBlur(lab, lab, cv::Size(), 1.0);

    // Colour: unlike every main colour of the backdrop.
    cv::Mat colour = colour_distance(lab, backdrop) / distinct_colour;
    cv::min(colour, 1.0, colour);

    // Focus: sharper than the backdrop is. It only speaks when the backdrop is blurred
    // compared with the sharpest parts of the picture.
    cv::Mat const everywhere(bgr.size(), CV_8U, cv::Scalar(255));
    double const sharpest = std::max(1e-3, quantile(sharp, everywhere, 0.9));
    double const backdrop_sharp = quantile(sharp, backdrop, 0.7);
    double const focus_says = std::clamp(1.0 - backdrop_sharp / sharpest, 0.0, 1.0);
    cv::Mat focus = (sharp - backdrop_sharp) / std::max(1e-3, sharpest - backdrop_sharp);
    cv::min(cv::max(focus, 0.0), 1.0, focus);

    // Either cue may name the subject: a sharp subject of the backdrop's colours, or a
    // subject of its own colours on a busy backdrop.
    cv::Mat score = 1.0 - (1.0 - colour).mul(1.0 - focus * focus_says);

    // People put their pet near the middle.
    int const w = bgr.cols, h = bgr.rows;
    for (int y = 0; y < h; ++y) {
        auto* s = score.ptr<float>(y);
        double const dy = (y + 0.5) / h - 0.5;
        for (int x = 0; x < w; ++x) {
            double const dx = (x + 0.5) / w - 0.5;
            s[x] *= float(1.0 - 0.8 * std::min(1.0, (dx * dx + dy * dy) / 0.35));
        }
    }
    cv::GaussianBlur(score, score, cv::Size(), std::max(1.0, std::max(w, h) / 150.0));
    return score;
}

}
