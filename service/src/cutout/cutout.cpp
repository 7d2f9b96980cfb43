// The three candidates of one photo, each cropped to its subject, and the PNG encoding.

#include "cutout/cutout.h"

#include "cutout/segment.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace zub::cutout {

namespace {

// Share of the subject's long side left free around it, and the least margin in pixels.
constexpr double margin_share = 0.05;
constexpr int min_margin = 6;
// The white border's width as a share of the picture's long side.
constexpr double outline_share = 0.018;

cv::Mat bgra_of(cv::Mat const& bgr, cv::Mat const& alpha)
{
    cv::Mat alpha8, out;
    alpha.convertTo(alpha8, CV_8U, 255.0);
    cv::Mat bgr_planes[3];
    cv::split(bgr, bgr_planes);
    cv::merge(std::vector<cv::Mat> { bgr_planes[0], bgr_planes[1], bgr_planes[2], alpha8 }, out);
    return out;
}

struct Cut {
    cv::Mat const& colours;
    cv::Mat const& alpha;
};

Cut sticker_cut(Segmentation const& s)
{
    return { s.colours, s.sticker };
}

Cut generous_cut(Segmentation const& s)
{
    return { s.generous_colours, s.generous };
}

Cut tight_cut(Segmentation const& s)
{
    return { s.tight_colours, s.tight };
}

// The subject over a white rim of even width, anti-aliased on its outer edge.
cv::Mat outline_picture(Cut const& cut)
{
    double const width = std::max(3.0, outline_share * std::max(cut.colours.cols, cut.colours.rows));
    cv::Mat distance;
    cv::distanceTransform(cut.alpha <= 0.5, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat rim = width + 0.5 - distance;
    cv::min(cv::max(rim, 0.0), 1.0, rim);

    cv::Mat out(cut.colours.size(), CV_8UC4);
    for (int y = 0; y < out.rows; ++y) {
        auto const* a = cut.alpha.ptr<float>(y);
        auto const* o = rim.ptr<float>(y);
        auto const* c = cut.colours.ptr<cv::Vec3b>(y);
        auto* px = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < out.cols; ++x) {
            float const subject = a[x], under = std::max(o[x], subject);
            float const total = subject + under * (1.0f - subject);
            for (int ch = 0; ch < 3; ++ch)
                px[x][ch] = total > 0 ? cv::saturate_cast<uint8_t>((c[x][ch] * subject + 255.0f * under * (1.0f - subject)) / total) : 255;
            px[x][3] = cv::saturate_cast<uint8_t>(total * 255.0f);
        }
    }
    return out;
}

struct Framed {
    cv::Mat picture;
    cv::Rect box; // in the picture it was cut from
};

// The visible part with a margin, padded with transparency where the margin runs past
// the picture, and scaled down to the candidate size.
Framed crop_to_subject(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    cv::Rect box = cv::boundingRect(alpha > 8);
    if (box.empty())
        box = cv::Rect(0, 0, bgra.cols, bgra.rows);
    int const m = std::max(min_margin, int(std::lround(margin_share * std::max(box.width, box.height))));
    cv::Rect const framed(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m);
    cv::Rect const inside = framed & cv::Rect(0, 0, bgra.cols, bgra.rows);
    cv::Mat out;
    cv::copyMakeBorder(bgra(inside), out, inside.y - framed.y, framed.br().y - inside.br().y, inside.x - framed.x,
        framed.br().x - inside.br().x, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    return { scaled_down(out, max_candidate_side), framed };
}

// A rectangle of the segmentation's picture in photo pixels.
cv::Rect in_photo(Segmentation const& s, cv::Rect r)
{
    double const k = double(s.region.width) / s.picture.cols;
    int const x0 = int(std::floor(s.region.x + r.x * k)), y0 = int(std::floor(s.region.y + r.y * k));
    int const x1 = int(std::ceil(s.region.x + r.br().x * k)), y1 = int(std::ceil(s.region.y + r.br().y * k));
    return { x0, y0, x1 - x0, y1 - y0 };
}

struct CandidateKind {
    char const* key;
    char const* label;
    Cut (*cut)(Segmentation const&);
};

// Three cuts that differ in what they keep; the sticker is the best default and is listed first.
CandidateKind const candidate_kinds[] = {
    { "sticker", "智能抠图：只留主体", sticker_cut },
    { "generous", "宽松抠图：宁多勿少", generous_cut },
    { "tight", "紧凑抠图：宁少勿多", tight_cut },
};

}

cv::Mat scaled_down(cv::Mat const& picture, int long_side)
{
    int const side = std::max(picture.cols, picture.rows);
    if (side <= long_side)
        return picture.clone();
    double const scale = double(long_side) / side;
    cv::Mat out;
    cv::resize(picture, out, cv::Size(std::max(1, int(std::lround(picture.cols * scale))), std::max(1, int(std::lround(picture.rows * scale)))),
        0, 0, cv::INTER_AREA);
    return out;
}

std::vector<Candidate> make_candidates(cv::Mat const& photo_bgra, std::span<Mark const> marks, CutMemory* memory, SaliencyModel const* model)
{
    if (photo_bgra.empty())
        return {};
    Segmentation const segmentation = segment_photo(photo_bgra, marks, memory, model);
    std::vector<Candidate> candidates;
    for (auto const& kind : candidate_kinds) {
        Cut const cut = kind.cut(segmentation);
        Framed framed = crop_to_subject(bgra_of(cut.colours, cut.alpha));
        Framed outlined = crop_to_subject(outline_picture(cut));
        candidates.push_back(Candidate { kind.key, kind.label, std::move(framed.picture), in_photo(segmentation, framed.box),
            std::move(outlined.picture), in_photo(segmentation, outlined.box) });
    }
    return candidates;
}

cv::Mat preview_of(cv::Mat const& picture_bgra)
{
    return scaled_down(picture_bgra, preview_side);
}

std::vector<unsigned char> encode_png(cv::Mat const& bgra)
{
    cv::Mat cleared = bgra;
    if (bgra.type() == CV_8UC4) {
        cv::Mat alpha;
        cv::extractChannel(bgra, alpha, 3);
        cleared = bgra.clone();
        cleared.setTo(cv::Scalar::all(0), alpha == 0);
    }
    std::vector<unsigned char> bytes;
    // Level 1 with run-length matching squeezes a cut-out, whose transparent rest is one long
    // run, better than the default level and in a fraction of its time.
    cv::imencode(".png", cleared, bytes, { cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE });
    return bytes;
}

std::vector<EncodedCandidate> encode_candidates(std::span<Candidate const> candidates)
{
    std::vector<EncodedCandidate> out(candidates.size());
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < candidates.size(); ++i) {
        jobs.push_back([&, i] { out[i].picture = encode_png(candidates[i].picture); });
        jobs.push_back([&, i] { out[i].outline = encode_png(candidates[i].outline); });
        jobs.push_back([&, i] { out[i].preview = encode_png(preview_of(candidates[i].picture)); });
    }
    std::atomic<size_t> next { 0 };
    auto const work = [&] {
        for (size_t job = next++; job < jobs.size(); job = next++)
            jobs[job]();
    };
    std::thread helper(work);
    work();
    helper.join();
    return out;
}

}
