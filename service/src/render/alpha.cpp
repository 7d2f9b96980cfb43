/*
 * Converts BGRA pictures pixel by pixel between straight alpha, where colour is stored in full,
 * and premultiplied alpha, where it is scaled by alpha. Both directions round to the nearest
 * value, and dividing by alpha is left out where alpha is 0. The variant with bleed starts from
 * the plain straight picture and then fills in only the clear pixels.
 */
#include "render/alpha.h"

#include <opencv2/imgproc.hpp>

namespace zub::render {

namespace {

constexpr int bleed_reach = 15; // px: about one encoder block on each side of an edge

// Alpha must not be 0. Adding half of it rounds to nearest: channel 64 at alpha 128 gives 16384 /
// 128 = 128. The cap catches a channel above its alpha, which would pass 255.
unsigned char unpremultiplied(int channel, int alpha)
{
    return static_cast<unsigned char>(std::min(255, (channel * 255 + alpha / 2) / alpha));
}

}

cv::Mat premultiplied(cv::Mat const& straight_bgra)
{
    cv::Mat result(straight_bgra.size(), CV_8UC4);
    for (int y = 0; y < straight_bgra.rows; ++y) {
        auto const* in = straight_bgra.ptr<cv::Vec4b>(y);
        auto* out = result.ptr<cv::Vec4b>(y);
        for (int x = 0; x < straight_bgra.cols; ++x) {
            // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            int const alpha = in[x][3];
            for (int c = 0; c < 3; ++c)
                out[x][c] = static_cast<unsigned char>((in[x][c] * alpha + 127) / 255);
            out[x][3] = static_cast<unsigned char>(alpha);
        }
    }
    return result;
}

cv::Mat straight(cv::Mat const& premultiplied_bgra)
{
    // Starts out all zero, so the pixels skipped below stay clear black.
    cv::Mat result(premultiplied_bgra.size(), CV_8UC4, cv::Scalar::all(0));
    for (int y = 0; y < premultiplied_bgra.rows; ++y) {
        auto const* in = premultiplied_bgra.ptr<cv::Vec4b>(y);
        auto* out = result.ptr<cv::Vec4b>(y);
        for (int x = 0; x < premultiplied_bgra.cols; ++x) {
            int const alpha = in[x][3];
            if (alpha == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                out[x][c] = unpremultiplied(in[x][c], alpha);
            out[x][3] = static_cast<unsigned char>(alpha);
        }
    }
    return result;
}

cv::Mat straight_with_bleed(cv::Mat const& premultiplied_bgra)
{
    // The average premultiplied colour around each pixel, divided by its average alpha, is the
    // colour of the pet nearby; far from the pet, the pet's overall mean colour.
    cv::Mat neighbourhood;
    // Colour and alpha are averaged with equal weights over 15 by 15 pixels, 7 to each side, so
    // their quotient weighs each colour by its alpha and clear pixels add no black.
    cv::blur(premultiplied_bgra, neighbourhood, cv::Size(bleed_reach, bleed_reach));
    cv::Scalar const sums = cv::sum(premultiplied_bgra);
    // The grey remains only when the whole picture is clear; otherwise the total colour divided by
    // the total alpha replaces it.
    cv::Vec3b mean_colour(128, 128, 128);
    if (sums[3] > 0)
        for (int c = 0; c < 3; ++c)
            mean_colour[c] = static_cast<unsigned char>(std::min(255.0, sums[c] * 255 / sums[3]));

    cv::Mat result = straight(premultiplied_bgra);
    for (int y = 0; y < result.rows; ++y) {
        auto const* near = neighbourhood.ptr<cv::Vec4b>(y);
        auto* out = result.ptr<cv::Vec4b>(y);
        for (int x = 0; x < result.cols; ++x) {
            // Pixels with any alpha keep their own colour. The others get a colour but keep alpha
            // 0, so they stay invisible.
            if (out[x][3] != 0)
                continue;
            int const alpha = near[x][3];
            for (int c = 0; c < 3; ++c)
                out[x][c] = alpha > 0 ? unpremultiplied(near[x][c], alpha) : mean_colour[c];
        }
    }
    return result;
}

}
