/*
 * Makes a photo's backdrop transparent by colour rules alone. page_surface shrinks the photo;
 * page_cutout then counts warm pixels, picks a key colour near the edges and floods the backdrop
 * in from the border. When enough pixels are warm, the grown and smoothed warm mask becomes the
 * alpha; otherwise flooded pixels vanish and others near the key colour fade. The helpers address
 * pixels by one row-major index, so they need a surface without gaps between rows, which the clone
 * in page_cutout provides.
 */
#include "cutout/page_heuristic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace zub::cutout {

namespace {

constexpr double warm_share = 0.028;
constexpr int grow_passes = 4;
constexpr int smooth_passes = 2;
constexpr int key_distance = 58;
constexpr int soft_band = 34;

struct Rgb {
    int r, g, b;
};

// The page reads a fully transparent pixel as black, whatever colour the file stored.
Rgb rgb_at(cv::Mat const& bgra, int p)
{
    auto const* px = bgra.ptr<cv::Vec4b>(0) + p;
    if ((*px)[3] == 0)
        return { 0, 0, 0 };
    return { (*px)[2], (*px)[1], (*px)[0] };
}

// For example (200, 170, 120) passes as yellow since 370 > 310, while (200, 170, 160) fails since
// 370 is below 390. A fully transparent pixel, read as black, counts as dark detail.
bool is_warm(Rgb c)
{
    return (c.r > 145 && c.g > 110 && c.b < 210 && c.r + c.g > 2 * c.b + 70) // yellow
        || (c.r > 155 && c.g > 55 && c.g < 190 && c.b < 130)                 // orange
        || (c.r < 72 && c.g < 68 && c.b < 68);                               // dark detail
}

int squared_distance(Rgb a, Rgb b)
{
    int const dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Only interior pixels spread; ring pixels can be set by an inner neighbour.
void grow_mask(std::vector<uint8_t>& mask, int w, int h)
{
    std::vector<uint8_t> next(mask.size());
    for (int pass = 0; pass < grow_passes; ++pass) {
        // Reads come from `mask` and writes go to `next`, so one pass grows by one pixel at most;
        // growing in place would smear along the scan.
        next = mask;
        for (int y = 1; y < h - 1; ++y) {
            for (int p = y * w + 1, end = y * w + w - 1; p < end; ++p) {
                if (mask[p])
                    next[p - 1] = next[p + 1] = next[p - w] = next[p + w] = 255;
            }
        }
        mask.swap(next);
    }
}

// Weights 4 for the centre and 1 for each of the eight neighbours; the ring keeps its values.
void smooth_mask(std::vector<uint8_t>& mask, int w, int h)
{
    std::vector<uint8_t> next(mask.size());
    for (int pass = 0; pass < smooth_passes; ++pass) {
        next = mask;
        for (int y = 1; y < h - 1; ++y) {
            for (int p = y * w + 1, end = y * w + w - 1; p < end; ++p) {
                int const up = p - w, down = p + w;
                int const sum = 4 * mask[p] + mask[p - 1] + mask[p + 1] + mask[up] + mask[down]
                    + mask[up - 1] + mask[up + 1] + mask[down - 1] + mask[down + 1];
                // The weights add up to 12 and the 6 rounds to nearest: a lone 255 becomes 1026 /
                // 12 = 85, its neighbours 261 / 12 = 21.
                next[p] = uint8_t((sum + 6) / 12);
            }
        }
        mask.swap(next);
    }
}

// A point is read by its row-major index, even when x runs past a row on a tiny
// picture; only an index outside the pixels is clamped into the picture.
int key_sample_index(int x, int y, int w, int h)
{
    // At width 3 and height 10, point (4, 4) gives index 16, which is column 1 of row 5.
    long const index = long(y) * w + x;
    if (index >= 0 && index < long(w) * h)
        return int(index);
    return std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1);
}

// The upper median by brightness of six points near the edges; ties keep the list's order.
Rgb background_key(cv::Mat const& bgra)
{
    int const w = bgra.cols, h = bgra.rows;
    std::array<std::array<int, 2>, 6> const points { { { 4, 4 }, { w - 5, 4 }, { 4, h - 5 }, { w - 5, h - 5 },
        { int(std::floor(0.2 * w)), 4 }, { int(std::floor(0.8 * w)), 4 } } };
    std::array<Rgb, 6> samples;
    for (size_t i = 0; i < points.size(); ++i)
        samples[i] = rgb_at(bgra, key_sample_index(points[i][0], points[i][1], w, h));
    std::stable_sort(samples.begin(), samples.end(), [](Rgb a, Rgb b) { return a.r + a.g + a.b < b.r + b.g + b.b; });
    return samples[3];
}

// The last two rules ignore the key, so the flood can cross near-white or blue areas whatever key
// was sampled.
bool is_background_like(Rgb c, Rgb key)
{
    return squared_distance(c, key) < key_distance * key_distance
        || (c.r > 222 && c.g > 222 && c.b > 222) // near white
        || (c.b > c.r + 16 && c.g > c.r + 8);    // blue or cyan backdrop
}

// Breadth-first from the border over background-like 4-neighbours.
cv::Mat flood_background(cv::Mat const& bgra, Rgb key)
{
    int const w = bgra.cols, h = bgra.rows, n = w * h;
    std::vector<uint8_t> like(n);
    for (int p = 0; p < n; ++p)
        like[p] = is_background_like(rgb_at(bgra, p), key);

    cv::Mat flags(h, w, CV_8U, cv::Scalar(0));
    uint8_t* flag = flags.ptr<uint8_t>(0);
    std::vector<int> queue;
    queue.reserve(n);
    auto seed = [&](int p) {
        // Flagging on entry keeps a pixel from being queued twice, so corners seeded by both loops
        // count once and the queue never outgrows `n`.
        if (like[p] && !flag[p]) {
            flag[p] = 1;
            queue.push_back(p);
        }
    };
    for (int x = 0; x < w; ++x) {
        seed(x);
        seed((h - 1) * w + x);
    }
    for (int y = 0; y < h; ++y) {
        seed(y * w);
        seed(y * w + w - 1);
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        int const p = queue[head], x = p % w;
        // The column checks stop the flood from wrapping from one row's end to the next row's
        // start.
        if (x + 1 < w)
            seed(p + 1);
        if (x > 0)
            seed(p - 1);
        if (p < n - w)
            seed(p + w);
        if (p >= w)
            seed(p - w);
    }
    return flags;
}

// Flagged pixels vanish; unreached pixels near the key fade in over the soft band.
void apply_key_alpha(cv::Mat& bgra, cv::Mat const& flags, Rgb key)
{
    int const n = bgra.cols * bgra.rows;
    int const fade_end = key_distance + soft_band;
    auto* px = bgra.ptr<cv::Vec4b>(0);
    uint8_t const* flag = flags.ptr<uint8_t>(0);
    for (int p = 0; p < n; ++p) {
        if (flag[p]) {
            px[p][3] = 0;
            continue;
        }
        int const d2 = squared_distance(rgb_at(bgra, p), key);
        if (d2 < fade_end * fade_end) {
            // Distance 75 gives 17 / 34 * 255 = 127.5, rounded to 128. Anything up to 58 clamps to
            // 0, so an enclosed key-coloured patch vanishes without being flooded. The stored
            // alpha is replaced, not scaled.
            double const alpha = std::floor((std::sqrt(double(d2)) - key_distance) / soft_band * 255.0 + 0.5);
            px[p][3] = uint8_t(std::clamp(alpha, 0.0, 255.0));
        }
    }
}

}

cv::Mat page_surface(cv::Mat const& photo_bgra)
{
    int const long_side = std::max(photo_bgra.cols, photo_bgra.rows);
    if (long_side <= page_max_side)
        return photo_bgra.clone();
    double const scale = double(page_max_side) / long_side;
    // A 3000 x 1 photo scales to a height of 0.256, which rounds to 0; the floor of 1 keeps the
    // size valid for resize.
    cv::Size const size(std::max(1, int(std::lround(photo_bgra.cols * scale))), std::max(1, int(std::lround(photo_bgra.rows * scale))));
    cv::Mat surface;
    cv::resize(photo_bgra, surface, size, 0, 0, cv::INTER_AREA);
    return surface;
}

PageCutout page_cutout(cv::Mat const& surface_bgra)
{
    CV_Assert(surface_bgra.type() == CV_8UC4);
    PageCutout out;
    out.bgra = surface_bgra.clone();
    int const w = out.bgra.cols, h = out.bgra.rows, n = w * h;
    // background_key clamps into 0..h - 1, a range that does not exist in an empty picture.
    if (n == 0) {
        out.background = cv::Mat(h, w, CV_8U);
        return out;
    }

    std::vector<uint8_t> warm(n);
    int warm_pixels = 0;
    for (int p = 0; p < n; ++p) {
        if (is_warm(rgb_at(out.bgra, p))) {
            warm[p] = 255;
            ++warm_pixels;
        }
    }
    // Key and flood read the stored alpha through rgb_at, so they must run before either path
    // writes alpha.
    Rgb const key = background_key(out.bgra);
    out.background = flood_background(out.bgra, key);
    out.warm_path = warm_pixels > n * warm_share;

    if (out.warm_path) {
        grow_mask(warm, w, h);
        smooth_mask(warm, w, h);
        auto* px = out.bgra.ptr<cv::Vec4b>(0);
        for (int p = 0; p < n; ++p)
            px[p][3] = warm[p];
    } else {
        apply_key_alpha(out.bgra, out.background, key);
    }
    return out;
}

}
