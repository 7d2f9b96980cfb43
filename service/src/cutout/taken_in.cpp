#include "cutout/taken_in.h"

#include "cutout/mask_pieces.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace zub::cutout {

namespace {

// Colour histograms, 8 levels a channel: coarse enough that a few thousand pixels fill them,
// fine enough to tell a red saucer from a brown table.
constexpr int colour_levels = 8;
// A colour this rare beside the subject says nothing of the backdrop: a few stray pixels of it
// are no reason to call a part of the subject backdrop.
constexpr float rare_colour = 0.02f;
// Detail, as a share of the core's, past which a part is busier than the subject: grass, a
// blossom's stamens or a lattice tower beside a smooth coat.
constexpr double busier_than_subject = 1.5;
// Contrast along a part's outline, as a share of that along the core's, below which the part
// fades into the backdrop rather than meeting it at an edge.
constexpr double fading_edge = 0.4;

cv::Mat colour_share(cv::Mat const& bgr, cv::Mat const& mask)
{
    int const channels[] = { 0, 1, 2 };
    int const sizes[] = { colour_levels, colour_levels, colour_levels };
    float const range[] = { 0, 256 };
    float const* ranges[] = { range, range, range };
    cv::Mat hist;
    cv::calcHist(&bgr, 1, channels, mask, hist, 3, sizes, ranges);
    double const total = cv::sum(hist)[0];
    if (total > 0)
        hist /= total;
    return hist;
}

// True when most of `piece`'s pixels have colours more common in `backdrop` than in `core`,
// both colour shares.
bool coloured_like(cv::Mat const& bgr, cv::Mat const& piece, cv::Mat const& backdrop, cv::Mat const& core)
{
    double like = 0;
    for (int y = 0; y < bgr.rows; ++y) {
        auto const* p = bgr.ptr<cv::Vec3b>(y);
        auto const* in_piece = piece.ptr<uint8_t>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            if (!in_piece[x])
                continue;
            int const b = p[x][0] * colour_levels / 256, g = p[x][1] * colour_levels / 256, r = p[x][2] * colour_levels / 256;
            float const out_share = backdrop.at<float>(b, g, r), in_share = core.at<float>(b, g, r);
            like += out_share / (out_share + in_share + rare_colour);
        }
    }
    return like >= 0.5 * cv::countNonZero(piece);
}

}

cv::Mat backdrop_taken_in(cv::Mat const& bgr, cv::Mat const& subject, cv::Mat const& sure, cv::Mat const& sharp)
{
    cv::Mat const doubtful = subject & ~sure;
    cv::Mat out(subject.size(), CV_8U, cv::Scalar(0));
    if (cv::countNonZero(doubtful) == 0 || cv::countNonZero(sure) == 0)
        return out;
    int const reach = std::max(3, std::max(bgr.cols, bgr.rows) / 20);
    // Not the subject's own edge, whose mixed pixels carry its colours out a little.
    cv::Mat around, edge_pixels;
    cv::dilate(subject, around, disk(reach));
    cv::dilate(subject, edge_pixels, disk(2));
    around &= ~edge_pixels;
    cv::Mat const backdrop = colour_share(bgr, around), core = colour_share(bgr, sure);
    double const sure_detail = cv::mean(sharp, sure)[0];
    // How sharply each pixel of the subject's outline parts it from the backdrop.
    cv::Mat grey, gx, gy, contrast;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, contrast);
    cv::Mat outline;
    cv::dilate(~subject, outline, disk(1));
    outline &= subject;
    // The picture's own sides are no edge with the backdrop.
    outline.row(0).setTo(0);
    outline.row(outline.rows - 1).setTo(0);
    outline.col(0).setTo(0);
    outline.col(outline.cols - 1).setTo(0);
    double const sure_edge = cv::mean(contrast, outline & sure)[0];

    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(doubtful, labels, stats, centroids, 8);
    cv::Rect const whole(0, 0, bgr.cols, bgr.rows);
    for (int i = 1; i < count; ++i) {
        cv::Rect const bounds(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), stats.at<int>(i, cv::CC_STAT_WIDTH),
            stats.at<int>(i, cv::CC_STAT_HEIGHT));
        cv::Rect const box = cv::Rect(bounds.x - reach, bounds.y - reach, bounds.width + 2 * reach, bounds.height + 2 * reach) & whole;
        cv::Mat const piece = labels(box) == i;
        cv::Mat beside;
        cv::dilate(piece, beside, disk(reach));
        beside &= around(box);
        cv::Mat const piece_outline = outline(box) & piece;
        bool const fades = sure_edge > 0 && cv::countNonZero(piece_outline) > 0 && cv::mean(contrast(box), piece_outline)[0] < fading_edge * sure_edge;
        if (fades || cv::mean(sharp(box), piece)[0] >= busier_than_subject * sure_detail || coloured_like(bgr(box), piece, backdrop, core)
            || (cv::countNonZero(beside) > 0 && coloured_like(bgr(box), piece, colour_share(bgr(box), beside), core)))
            out(box).setTo(255, piece);
    }
    return out;
}

}
