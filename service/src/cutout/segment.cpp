#include "cutout/segment.h"

#include "cutout/mask_pieces.h"
#include "cutout/matting.h"
#include "cutout/page_heuristic.h"
#include "cutout/saliency_model.h"
#include "cutout/strokes.h"
#include "cutout/subject_map.h"
#include "cutout/subject_shape.h"
#include "cutout/taken_in.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace zub::cutout {

namespace {

// A photo with at least this share of fully transparent pixels is already cut out.
constexpr double own_alpha_share = 0.03;
constexpr int grabcut_iterations = 3;
// Rounds of a cut again with strokes: the first learns the colours the strokes show, the
// second lets the subject grow into them.
constexpr int refine_iterations = 2;
// Alpha below which the tight cut leaves an edge pixel out.
constexpr float faint_fringe = 0.25f;
// How far past its coarse edge, in working-size pixels, the tight cut keeps the sticker's
// matte: a long-haired coat's fringe, not the haze the matte leaves in a gap.
constexpr int fringe_reach = segment_side / 64;

cv::Mat scaled_to(cv::Mat const& m, int long_side)
{
    double const scale = std::min(1.0, double(long_side) / std::max(m.cols, m.rows));
    if (scale >= 1.0)
        return m.clone();
    cv::Mat out;
    cv::resize(m, out, cv::Size(std::max(1, int(std::lround(m.cols * scale))), std::max(1, int(std::lround(m.rows * scale)))), 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat alpha_of(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    return alpha;
}

bool has_own_alpha(cv::Mat const& small_bgra)
{
    cv::Mat const alpha = alpha_of(small_bgra);
    return cv::countNonZero(alpha == 0) >= own_alpha_share * alpha.total();
}

double border_share(cv::Mat const& mask)
{
    int const w = mask.cols, h = mask.rows;
    int on = cv::countNonZero(mask.row(0)) + cv::countNonZero(mask.row(h - 1)) + cv::countNonZero(mask.col(0)) + cv::countNonZero(mask.col(w - 1));
    return double(on) / (2.0 * (w + h));
}

// OpenCV's thread pool is shared by the whole process; two requests at once should each
// get a fair share of the cores, not all of them.
void share_cores()
{
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(std::max(1, int(std::thread::hardware_concurrency()) / 2)); });
}

// Keeps the largest piece and any piece at least a quarter its size; fills holes smaller
// than a share of the subject.
cv::Mat clean_mask(cv::Mat const& mask, double hole_share)
{
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    int largest = 0;
    for (int i = 1; i < count; ++i)
        largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    cv::Mat kept(mask.size(), CV_8U, cv::Scalar(0));
    for (int i = 1; i < count; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) * 4 >= largest)
            kept.setTo(255, labels == i);
    }

    cv::Mat holes = ~kept;
    int const hole_count = cv::connectedComponentsWithStats(holes, labels, stats, centroids, 4);
    double const limit = hole_share * cv::countNonZero(kept);
    for (int i = 1; i < hole_count; ++i) {
        int const x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        int const w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        bool const touches_border = x == 0 || y == 0 || x + w == mask.cols || y + h == mask.rows;
        if (!touches_border && stats.at<int>(i, cv::CC_STAT_AREA) <= limit)
            kept.setTo(255, labels == i);
    }
    return kept;
}

cv::Mat largest_piece(cv::Mat const& mask)
{
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    int best = 0, best_area = 0;
    for (int i = 1; i < count; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) > best_area) {
            best = i;
            best_area = stats.at<int>(i, cv::CC_STAT_AREA);
        }
    }
    return best ? cv::Mat(labels == best) : cv::Mat(mask.size(), CV_8U, cv::Scalar(0));
}

// `main` with the sizeable pieces of `mask` close to it: a head parted from its body by a
// dark collar belongs to it, a speck of backdrop does not.
cv::Mat with_near_pieces(cv::Mat const& mask, cv::Mat const& main)
{
    int const area = cv::countNonZero(main);
    if (area == 0)
        return main;
    cv::Mat reach;
    cv::dilate(main, reach, disk(std::max(2, std::max(mask.cols, mask.rows) / 6)));
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(mask & pieces_touching(mask, reach), labels, stats, centroids, 8);
    cv::Mat out = main.clone();
    for (int i = 1; i < count; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) * 8 >= area)
            out.setTo(255, labels == i);
    return out;
}

// The piece most likely to be the pet: large, near the middle, and not running into the
// left, right or top side of the picture the way a road, a horizon or a branch does.
cv::Mat main_piece(cv::Mat const& mask)
{
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    int best = 0;
    double best_score = 0;
    int const edge = std::max(2, std::max(mask.cols, mask.rows) / 30);
    for (int i = 1; i < count; ++i) {
        int const x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        int const right = x + stats.at<int>(i, cv::CC_STAT_WIDTH), bottom = y + stats.at<int>(i, cv::CC_STAT_HEIGHT);
        // A close-up's subject fills much of the picture and runs out of it; a road or a
        // horizon is a thinner piece and mostly off the middle.
        double const share = double(stats.at<int>(i, cv::CC_STAT_AREA)) / mask.total();
        int const sides = share > 0.2 ? 0 : (x <= edge) + (right >= mask.cols - edge) + (y <= edge);
        double const dx = centroids.at<double>(i, 0) / mask.cols - 0.5, dy = centroids.at<double>(i, 1) / mask.rows - 0.5;
        double const score = stats.at<int>(i, cv::CC_STAT_AREA) * std::pow(0.35, sides) * (1.0 - std::hypot(dx, dy));
        (void)bottom;
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best ? cv::Mat(labels == best) : cv::Mat(mask.size(), CV_8U, cv::Scalar(0));
}

// How sharp the picture is around each pixel (CV_32F): a pet photo's subject is in focus and
// its backdrop most often blurred or plain.
cv::Mat sharpness(cv::Mat const& bgr)
{
    cv::Mat grey, detail;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, detail, CV_32F, 3);
    detail = cv::abs(detail);
    cv::GaussianBlur(detail, detail, cv::Size(), std::max(2.0, std::max(bgr.cols, bgr.rows) / 100.0));
    return detail;
}

double median_of(cv::Mat const& values)
{
    std::vector<float> v(values.begin<float>(), values.end<float>());
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Sharpness as a share of the middle's that still counts as in focus.
constexpr double in_focus = 0.7;
// Pieces of the frame's top, away from its corners, in focus as a head running out of the
// picture is (a corner's in focus may be a flag or a branch).
constexpr int head_at_top = 2;

double middle_sharpness(cv::Mat const& sharp)
{
    int const w = sharp.cols, h = sharp.rows;
    return median_of(sharp(cv::Rect(w / 4, h / 4, std::max(1, w / 2), std::max(1, h / 2))).clone());
}

// The frame around the picture, piece by piece: a piece that is as sharp as the middle of
// the picture is probably the subject running out of the frame (a close-up), so only
// probably background; a blurred or plain one is surely background.
void label_frame(cv::Mat& labels, cv::Mat const& sharp, int frame)
{
    int const w = sharp.cols, h = sharp.rows;
    double const middle = middle_sharpness(sharp);
    constexpr int pieces = 10;
    auto label_piece = [&](cv::Rect piece) {
        piece &= cv::Rect(0, 0, w, h);
        if (piece.empty())
            return false;
        bool const focused = cv::mean(sharp(piece))[0] >= in_focus * middle;
        labels(piece).setTo(focused ? cv::GC_PR_BGD : cv::GC_BGD);
        return focused;
    };
    int focused_top = 0;
    for (int i = 0; i < pieces; ++i) {
        int const x0 = w * i / pieces, x1 = w * (i + 1) / pieces, y0 = h * i / pieces, y1 = h * (i + 1) / pieces;
        bool const focused = label_piece(cv::Rect(x0, 0, x1 - x0, frame));
        focused_top += focused && i > 0 && i < pieces - 1;
        label_piece(cv::Rect(x0, h - frame, x1 - x0, frame));
        label_piece(cv::Rect(0, y0, frame, y1 - y0));
        label_piece(cv::Rect(w - frame, y0, frame, y1 - y0));
    }
    // A head running out of the top of a close-up has ears beside it that are often out of
    // focus: the whole top is then only probably backdrop.
    if (focused_top >= head_at_top)
        labels(cv::Rect(0, 0, w, std::min(frame, h))).setTo(cv::GC_PR_BGD);
}

int frame_width(cv::Size size)
{
    return std::max(2, std::max(size.width, size.height) / 30);
}

// The band of `width` along the picture's sides.
cv::Mat frame_ring(cv::Size size, int width)
{
    cv::Mat ring(size, CV_8U, cv::Scalar(255));
    ring(cv::Rect(width, width, std::max(0, size.width - 2 * width), std::max(0, size.height - 2 * width))).setTo(0);
    return ring;
}

// The frame's pixels that label_frame judged surely background, or the whole frame when it
// judged too little of it so (a close-up): the backdrop whose colours the subject is told from.
cv::Mat backdrop_sample(cv::Mat const& labels, int frame)
{
    cv::Mat const ring = frame_ring(labels.size(), frame);
    cv::Mat const sure = ring & (labels == cv::GC_BGD);
    return cv::countNonZero(sure) * 4 >= cv::countNonZero(ring) ? sure : ring;
}

// A subject map at least this high starts as probably the pet, the rest as probably backdrop.
constexpr double likely_subject = 0.5;

// `labels` with what the subject map finds unlike the pet turned from probably subject into
// probably backdrop, so GrabCut's subject colours start from the pet's own.
cv::Mat map_of(cv::Mat const& labels, cv::Mat const& bgr, cv::Mat const& broad_subject)
{
    int const frame = frame_width(bgr.size());
    // Where the broad cut runs out of the frame (a close-up), the frame is the pet's, not the backdrop's.
    cv::Mat reach;
    cv::dilate(broad_subject, reach, disk(2 * frame));
    cv::Mat sample = backdrop_sample(labels, frame) & ~reach;
    if (cv::countNonZero(sample) < 0.01 * sample.total())
        sample = backdrop_sample(labels, frame);
    return subject_map(bgr, sample, sharpness(bgr));
}

cv::Mat narrowed_by_map(cv::Mat const& labels, cv::Mat const& map)
{
    int const frame = frame_width(labels.size());
    cv::Mat const likely = map >= likely_subject;
    cv::Mat out = labels.clone();
    // A map that names almost nothing says nothing.
    if (cv::countNonZero(likely) < 0.01 * likely.total())
        return out;
    // Only what reaches in from the frame: a patch inside the subject that looks like the
    // backdrop (the white of a cup, a pale cheek) is still the subject's.
    out.setTo(cv::GC_PR_BGD, pieces_touching(~likely, frame_ring(labels.size(), frame)) & (labels == cv::GC_PR_FGD));
    return out;
}

// When GrabCut keeps next to nothing (a subject of the backdrop's very colours, where only
// its eyes stand out), the subject map's main piece, split from the rest where the map
// itself parts best.
constexpr double collapsed_cut = 0.015;

cv::Mat map_subject(cv::Mat const& map)
{
    cv::Mat map8, split;
    map.convertTo(map8, CV_8U, 255.0);
    cv::threshold(map8, split, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(split, split, cv::MORPH_OPEN, disk(std::max(2, std::max(map.cols, map.rows) / 80)));
    return clean_mask(main_piece(split), 0.05);
}

// The page's cutout is worth hearing when it is neither nearly everything nor hugging the border.
bool plausible_cut(cv::Mat const& fg)
{
    double const fg_share = double(cv::countNonZero(fg)) / fg.total();
    return fg_share > 0.02 && fg_share < 0.6 && border_share(fg) < 0.25;
}

// GrabCut's starting labels. The frame is background, surely or probably as label_frame
// judges it, and the inside is probably the pet, sharpened by the page's cutout: what it flooded from the border is probably
// background, and when its answer is plausible (neither nearly everything nor hugging the
// border) the eroded core of its largest piece is surely the pet.
cv::Mat seed_labels(cv::Mat const& small_bgra, PageCutout const& page)
{
    cv::Mat const fg = alpha_of(page.bgra) >= 128;
    int const w = small_bgra.cols, h = small_bgra.rows, long_side = std::max(w, h);
    bool const plausible = plausible_cut(fg);

    int const frame = frame_width(small_bgra.size());
    cv::Mat bgr;
    cv::cvtColor(small_bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat labels(small_bgra.size(), CV_8U, cv::Scalar(cv::GC_PR_FGD));
    cv::Mat const sharp = sharpness(bgr);
    label_frame(labels, sharp, frame);
    // The flood reaches the subject too when the key colour is the subject's own (a close-up
    // of fur); where it reaches pixels in focus it says nothing, unless the answer as a whole
    // is plausible.
    cv::Mat flooded = page.background > 0;
    if (!plausible)
        flooded &= sharp < in_focus * middle_sharpness(sharp);
    labels.setTo(cv::GC_PR_BGD, flooded & (labels == cv::GC_PR_FGD));
    if (plausible) {
        cv::Mat core;
        cv::erode(largest_piece(fg), core, disk(std::max(2, long_side / 25)));
        labels.setTo(cv::GC_FGD, core & (labels != cv::GC_BGD));
    }
    return labels;
}

// The visitor's strokes drawn into a mask at `scale` of the photo: 255 where they pass.
cv::Mat stroke_mask(cv::Size size, std::span<Mark const> marks, bool keep, double scale, cv::Point2d origin = {})
{
    cv::Mat out(size, CV_8U, cv::Scalar(0));
    for (auto const& mark : marks) {
        if (mark.keep != keep || mark.points.empty())
            continue;
        int const radius = std::max(1, int(std::lround(mark.radius * scale)));
        std::vector<cv::Point> scaled;
        for (auto const& p : mark.points)
            scaled.emplace_back(int(std::lround((p.x - origin.x) * scale)), int(std::lround((p.y - origin.y) * scale)));
        for (size_t i = 0; i < scaled.size(); ++i) {
            cv::circle(out, scaled[i], radius, 255, -1);
            if (i > 0)
                cv::line(out, scaled[i - 1], scaled[i], 255, 2 * radius + 1);
        }
    }
    return out;
}

bool has_both_sides(cv::Mat const& labels)
{
    cv::Mat const fg = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    int const on = cv::countNonZero(fg);
    return on > 0 && on < int(labels.total());
}

// The rectangle of a CV_8U mask's set pixels, grown by `margin` on every side.
cv::Rect bounds_with_margin(cv::Mat const& mask, double margin)
{
    cv::Rect const box = cv::boundingRect(mask);
    int const m = int(std::ceil(margin));
    return cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m);
}

// Where the photo lies inside `region` drawn at `size`.
cv::Rect covered_area(cv::Size photo, cv::Rect region, cv::Size size)
{
    double const sx = double(size.width) / region.width, sy = double(size.height) / region.height;
    cv::Rect const inside = region & cv::Rect(cv::Point(0, 0), photo);
    cv::Rect const target(int(std::lround((inside.x - region.x) * sx)), int(std::lround((inside.y - region.y) * sy)),
        int(std::lround(inside.width * sx)), int(std::lround(inside.height * sy)));
    return target & cv::Rect(cv::Point(0, 0), size);
}

// `region` of the photo (which may reach past it) at `size`; outside the photo is transparent.
cv::Mat cut_region(cv::Mat const& photo_bgra, cv::Rect region, cv::Size size)
{
    cv::Mat out(size, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::Rect const inside = region & cv::Rect(0, 0, photo_bgra.cols, photo_bgra.rows);
    cv::Rect const target = covered_area(photo_bgra.size(), region, size);
    if (!inside.empty() && !target.empty())
        cv::resize(photo_bgra(inside), out(target), target.size(), 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat to_unit(cv::Mat const& mask8)
{
    cv::Mat out;
    mask8.convertTo(out, CV_32F, 1.0 / 255.0);
    return out;
}

// A soft alpha from a coarse mask at the picture's size: the mask's edge snapped to the
// picture's own edges, then each pixel near it split between subject and background.
int snap_radius(double scale_up)
{
    return std::max(2, int(std::lround(scale_up * 1.5)));
}

int matte_band(cv::Size canvas)
{
    return std::max(3, int(std::lround(std::max(canvas.width, canvas.height) * 0.025)));
}

Matte refine_alpha(cv::Mat const& bgr, cv::Mat const& coarse, double scale_up, int band)
{
    cv::Mat const snapped = guided_alpha(bgr, coarse, snap_radius(scale_up), 1e-3) >= 0.5;
    return band_matte(bgr, snapped, band);
}

// A matte cut from `base_placed` with only the places where `coarse` differs from it matted
// again: a change reaches no farther than the snapping's two box filters and the band's
// colour spread.
Matte rematte(cv::Mat const& bgr, cv::Mat const& coarse, double scale_up, Matte const& base, cv::Mat const& base_placed)
{
    Matte out { base.alpha.clone(), base.colours.clone() };
    cv::Mat changed = cv::abs(coarse - base_placed) > 1e-3;
    if (cv::countNonZero(changed) == 0)
        return out;
    int const band = matte_band(bgr.size());
    int const reach = 2 * snap_radius(scale_up) + 4 * band;
    cv::dilate(changed, changed, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(changed, labels, stats, centroids, 8);
    cv::Rect const whole(0, 0, bgr.cols, bgr.rows);
    for (int i = 1; i < count; ++i) {
        cv::Rect const part(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), stats.at<int>(i, cv::CC_STAT_WIDTH),
            stats.at<int>(i, cv::CC_STAT_HEIGHT));
        cv::Rect const around = cv::Rect(part.x - reach, part.y - reach, part.width + 2 * reach, part.height + 2 * reach) & whole;
        Matte const again = refine_alpha(bgr(around), coarse(around), scale_up, band);
        cv::Rect const inner(part.tl() - around.tl(), part.size());
        again.alpha(inner).copyTo(out.alpha(part));
        again.colours(inner).copyTo(out.colours(part));
    }
    return out;
}

}

namespace {

struct Coarse {
    cv::Mat subject;  // CV_8U 0/255: the one subject
    cv::Mat generous; // CV_8U 0/255: the subject with every other piece that may belong to it
    cv::Mat room;     // CV_8U 0/255: what the canvas the candidates are cut on must hold
    cv::Mat tight;    // CV_8U 0/255: only what looks like the subject's core
};

// The subject of a cut the visitor has marked: the main piece, what they kept, and the
// sizeable pieces near those. A remove stroke that parts the subject in two leaves both
// halves: which one the visitor meant is not known.
cv::Mat marked_subject(cv::Mat const& everything, cv::Mat const& keep)
{
    cv::Mat const main = main_piece(everything) | (everything & pieces_touching(everything, keep));
    return with_near_pieces(everything, main);
}

// One GrabCut of the small picture from `labels`, then the one subject picked from its answer.
struct Pass {
    cv::Mat labels;     // after the first round, what a cut with strokes starts from
    cv::Mat background_model, foreground_model;
    cv::Mat everything; // all GrabCut kept in its first round
    cv::Mat subject;
};

Pass grabcut_pass(cv::Mat const& bgr, cv::Mat labels, cv::Mat const& keep, cv::Mat const& remove, CutMemory const* recall)
{
    bool const marked = !keep.empty() && cv::countNonZero(keep) + cv::countNonZero(remove) > 0;
    auto const apply_marks = [&] {
        if (!marked)
            return;
        labels.setTo(cv::GC_FGD, keep);
        labels.setTo(cv::GC_BGD, remove);
    };
    apply_marks();
    // GrabCut starts its colour models from k-means with OpenCV's per-thread random state:
    // reset it so one photo always gives the same cut.
    cv::theRNG().state = 0x5eed;
    Pass out;
    if (recall) {
        // Cutting again with strokes: the first cut's labels and colour models are a good
        // start, so one round settles what the strokes change.
        out.background_model = recall->background_model.clone();
        out.foreground_model = recall->foreground_model.clone();
        if (has_both_sides(labels) && !out.background_model.empty())
            cv::grabCut(bgr, labels, cv::Rect(), out.background_model, out.foreground_model, refine_iterations, cv::GC_EVAL);
    } else if (has_both_sides(labels)) {
        cv::grabCut(bgr, labels, cv::Rect(), out.background_model, out.foreground_model, grabcut_iterations, cv::GC_INIT_WITH_MASK);
    }
    out.everything = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    out.labels = labels.clone();
    out.subject = marked ? marked_subject(out.everything, keep) : with_near_pieces(out.everything, main_piece(out.everything));
    if (!recall && cv::countNonZero(out.subject) > 0 && !out.background_model.empty()) {
        // Everything away from the one subject is background now, so the background model
        // also learns the colours of other things in the picture.
        cv::Mat near;
        cv::dilate(out.subject, near, disk(std::max(2, std::max(bgr.cols, bgr.rows) / 40)));
        labels.setTo(cv::GC_BGD, ~near);
        apply_marks();
        cv::grabCut(bgr, labels, cv::Rect(), out.background_model, out.foreground_model, 2, cv::GC_EVAL);
        cv::Mat const second = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
        out.subject = marked ? marked_subject(second, keep) : with_near_pieces(second, main_piece(second));
    }
    return out;
}

// The pieces of what the narrow cut dropped from the broad one that still belong to the
// subject: those inside it (the white of a cup), since the backdrop comes in from the sides,
// and those as sharp as the subject (a cheek the colour of the wall behind); a pet photo's
// backdrop is most often out of focus.
cv::Mat wrongly_dropped(cv::Mat const& dropped, cv::Mat const& subject, cv::Mat const& sharp)
{
    cv::Mat out(dropped.size(), CV_8U, cv::Scalar(0));
    if (cv::countNonZero(subject) == 0)
        return out;
    cv::Mat const inside = dropped & ~pieces_touching(dropped, frame_ring(dropped.size(), frame_width(dropped.size())));
    double const subject_sharp = cv::mean(sharp, subject)[0];
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(dropped, labels, stats, centroids, 8);
    for (int i = 1; i < count; ++i) {
        cv::Mat const piece = labels == i;
        if (cv::countNonZero(piece & inside) > 0 || cv::mean(sharp, piece)[0] >= in_focus * subject_sharp)
            out |= piece;
    }
    return out;
}

// Sharpness as a share of a cut's median below which a part of it is out of focus.
constexpr double blurred_share = 0.4;

// The parts of a cut that are far more blurred than the rest of it and reach in from the
// frame: an out-of-focus backdrop the subject's colours run into.
cv::Mat blurred_fringe(cv::Mat const& subject, cv::Mat const& sharp)
{
    cv::Mat out(subject.size(), CV_8U, cv::Scalar(0));
    if (cv::countNonZero(subject) == 0)
        return out;
    std::vector<float> v;
    for (int y = 0; y < sharp.rows; ++y)
        for (int x = 0; x < sharp.cols; ++x)
            if (subject.at<uint8_t>(y, x))
                v.push_back(sharp.at<float>(y, x));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    cv::Mat const soft = subject & (sharp < blurred_share * v[v.size() / 2]);
    cv::Mat opened;
    cv::morphologyEx(soft, opened, cv::MORPH_OPEN, disk(2));
    // The frame itself is labelled backdrop, so a cut stops just short of it.
    cv::Mat const fringe = pieces_touching(opened, frame_ring(subject.size(), frame_width(subject.size()) + 2));
    // Its own edge with the rest of the backdrop tells them apart: a blurred blossom fades
    // into it, a dark coat meets the lawn in a sharp line.
    cv::Mat labels;
    int const count = cv::connectedComponents(fringe, labels, 8);
    cv::Mat const ring = frame_ring(subject.size(), frame_width(subject.size()) + 2);
    for (int i = 1; i < count; ++i) {
        cv::Mat const piece = labels == i;
        cv::Mat edge;
        cv::dilate(piece, edge, disk(3));
        edge &= ~subject & ~ring;
        if (cv::countNonZero(edge) > 0 && cv::mean(sharp, edge)[0] < blurred_share * v[v.size() / 2])
            out |= piece;
    }
    return out;
}

// The subject's core: its thickest part, where a disc of at least this share of the widest
// one fits.
constexpr double core_thickness = 0.5;
// The share of the page's cutout inside the subject at which the two agree.
constexpr double page_agreement = 0.85;
// The core's colours are a good start: two rounds settle the cut.
constexpr int core_iterations = 2;

// The subject as GrabCut sees it when it learns the subject's colours from `core` alone.
cv::Mat cut_from_core(cv::Mat const& bgr, cv::Mat const& subject, cv::Mat const& core)
{
    cv::Mat labels(subject.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    cv::Mat near;
    cv::dilate(subject, near, disk(std::max(2, std::max(bgr.cols, bgr.rows) / 40)));
    labels.setTo(cv::GC_PR_BGD, near);
    labels.setTo(cv::GC_FGD, core);
    cv::Mat background_model, foreground_model;
    cv::theRNG().state = 0x5eed;
    cv::grabCut(bgr, labels, cv::Rect(), background_model, foreground_model, core_iterations, cv::GC_INIT_WITH_MASK);
    cv::Mat kept = ((labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD)) & subject;
    cv::morphologyEx(kept, kept, cv::MORPH_OPEN, disk(1));
    return clean_mask(with_near_pieces(kept, main_piece(kept)), 0.02);
}

cv::Mat disc_around(cv::Size size, cv::Point centre, int radius)
{
    cv::Mat disc(size, CV_8U, cv::Scalar(0));
    cv::circle(disc, centre, radius, 255, -1);
    return disc;
}

// True when `extra`'s mean colour is much nearer that of the ring just outside `subject`
// than that of `kept`: a stretch of the backdrop, not more of the subject.
bool looks_like_backdrop(cv::Mat const& bgr, cv::Mat const& extra, cv::Mat const& kept, cv::Mat const& subject)
{
    cv::Mat ring;
    cv::dilate(subject, ring, disk(std::max(2, std::max(bgr.cols, bgr.rows) / 40)));
    ring &= ~subject;
    if (cv::countNonZero(extra) == 0 || cv::countNonZero(kept) == 0 || cv::countNonZero(ring) == 0)
        return false;
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    auto const gap = [&](cv::Mat const& a, cv::Mat const& b) {
        cv::Scalar const p = cv::mean(lab, a), q = cv::mean(lab, b);
        return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    };
    return 2 * gap(extra, ring) < gap(extra, kept);
}

// The subject as a cut that learns its colours from the subject's core alone sees it: without
// a strip of dark ground the first cut took along with a dark cat, or a flower beside it. It
// also loses what the core lacks (a head above a suit, the white of a cup), so it is the
// tight cut, beside the sticker, and never replaces it.
cv::Mat core_cut(cv::Mat const& bgr, cv::Mat const& subject, int frame)
{
    // A cut of nothing or of the whole picture has no core to learn from.
    int const area = cv::countNonZero(subject);
    if (area == 0 || area == int(subject.total()))
        return subject.clone();
    // A close-up runs out of the picture: its sides do not make it thinner.
    PaddedDistance const padded = distance_past_frame(subject, frame);
    cv::Mat distance = padded.distance(cv::Rect(padded.pad, padded.pad, subject.cols, subject.rows)).clone();
    // People put their pet near the middle: a thick stretch of backdrop the cut took in at a
    // side of the picture is no core.
    for (int y = 0; y < distance.rows; ++y) {
        auto* d = distance.ptr<float>(y);
        double const dy = (y + 0.5) / distance.rows - 0.5;
        for (int x = 0; x < distance.cols; ++x) {
            double const dx = (x + 0.5) / distance.cols - 0.5;
            d[x] *= float(1.0 - 0.8 * std::min(1.0, (dx * dx + dy * dy) / 0.35));
        }
    }
    double thickest = 0;
    cv::Point deepest;
    cv::minMaxLoc(distance, nullptr, &thickest, nullptr, &deepest);
    cv::Mat const core = main_piece(distance >= core_thickness * thickest);
    if (cv::countNonZero(core) == 0)
        return subject.clone();
    // The core may still reach into a stretch of backdrop the subject took in (a dusk sky
    // beside a dark cat, a tuft of grass beside a close-up) and teach the cut its colours. A
    // first cut learns from the disc that fits inside the subject around the core's deepest
    // point; the part of the core it keeps, with the subject's other colours still in it, is
    // what the tight cut learns from.
    int const widest = int(padded.distance.at<float>(deepest + cv::Point(padded.pad, padded.pad)));
    cv::Mat const disc = disc_around(subject.size(), deepest, widest);
    cv::Mat const first = cut_from_core(bgr, subject, core & disc);
    // That disc is widest where the subject is thickest, which may be only because it took
    // in a stretch of backdrop: a disc half as wide is more surely the subject's alone. What
    // the wide disc's cut keeps beyond the narrow one's, when it looks more like the backdrop
    // around the subject than like the narrow cut, is that backdrop: the tight cut learns from
    // the narrow disc's cut and the part of the core it keeps instead.
    cv::Mat const narrow_disc = disc_around(subject.size(), deepest, std::max(1, widest / 2));
    cv::Mat const narrow = cut_from_core(bgr, subject, core & narrow_disc);
    cv::Mat const narrow_seed = pieces_touching(core & narrow, narrow_disc & narrow) | (narrow_disc & narrow);
    if (cv::countNonZero(narrow_seed) > 0 && looks_like_backdrop(bgr, first & ~narrow, narrow, subject))
        return cut_from_core(bgr, subject, narrow_seed);
    cv::Mat const kept_core = pieces_touching(core & first, disc & first);
    return cut_from_core(bgr, subject, cv::countNonZero(kept_core) > 0 ? kept_core : core);
}

// The generous cut grown where the picture looks like the subject, the frame included: a
// close-up's ears or cheek in the frame, which the first cut takes for backdrop by assumption.
// Only within reach of it, so a backdrop of the subject's colours elsewhere stays out.
constexpr int grow_iterations = 2;

cv::Mat grown_into_frame(cv::Mat const& bgr, cv::Mat const& generous, cv::Mat const& subject, int frame)
{
    // A cut that stops short of the frame lost nothing to it.
    if (cv::countNonZero(generous & frame_ring(generous.size(), frame + 2)) == 0)
        return generous;
    int const long_side = std::max(bgr.cols, bgr.rows);
    cv::Mat band, core;
    cv::dilate(generous, band, disk(std::max(3, long_side / 5)));
    cv::erode(subject, core, disk(std::max(2, long_side / 40)));
    cv::Mat labels(bgr.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    labels.setTo(cv::GC_PR_BGD, band);
    labels.setTo(cv::GC_PR_FGD, generous);
    labels.setTo(cv::GC_FGD, core);
    if (!has_both_sides(labels))
        return generous.clone();
    cv::Mat background_model, foreground_model;
    cv::theRNG().state = 0x5eed;
    cv::grabCut(bgr, labels, cv::Rect(), background_model, foreground_model, grow_iterations, cv::GC_INIT_WITH_MASK);
    cv::Mat grown = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    cv::morphologyEx(grown, grown, cv::MORPH_OPEN, disk(1));
    return pieces_touching(grown, generous) | generous;
}

// The thin bands of `subject` that closing `cut` with `shape` adds and that lie between parts of
// it rather than along its outline: a band between two parts meets the outside only at its
// ends, a notch filled along the outline meets it all along.
constexpr double band_outline_share = 0.05;

cv::Mat inner_bands(cv::Mat const& cut, cv::Mat const& subject, cv::Mat const& shape)
{
    cv::Mat closed;
    cv::morphologyEx(cut, closed, cv::MORPH_CLOSE, shape);
    cv::Mat const added = closed & subject & ~cut;
    cv::Mat outside;
    cv::dilate(~closed, outside, disk(1));
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(added, labels, stats, centroids, 8);
    std::vector<int> on_outline(count, 0);
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x)
            if (int const l = labels.at<int>(y, x); l > 0 && outside.at<uint8_t>(y, x))
                ++on_outline[l];
    cv::Mat out(cut.size(), CV_8U, cv::Scalar(0));
    for (int i = 1; i < count; ++i)
        if (on_outline[i] <= band_outline_share * stats.at<int>(i, cv::CC_STAT_AREA))
            out.setTo(255, labels == i);
    return out;
}

// What joins the pieces of a generous cut where the page's cutout also calls it the subject:
// a dark collar between a head and a suit, which the colours of both leave out.
cv::Mat bridges(cv::Mat const& pieces, cv::Mat const& page_subject)
{
    std::vector<cv::Point> points, hull;
    cv::findNonZero(pieces, points);
    cv::Mat closed(pieces.size(), CV_8U, cv::Scalar(0));
    if (points.size() < 3)
        return closed;
    cv::convexHull(points, hull);
    cv::fillConvexPoly(closed, hull, 255);
    cv::Mat gaps = closed & page_subject & ~pieces;
    cv::morphologyEx(gaps, gaps, cv::MORPH_OPEN, disk(1));
    cv::Mat piece_labels, gap_labels;
    int const piece_count = cv::connectedComponents(pieces, piece_labels, 8);
    int const gap_count = cv::connectedComponents(gaps, gap_labels, 8);
    cv::Mat out(pieces.size(), CV_8U, cv::Scalar(0));
    if (piece_count < 3 || gap_count < 2)
        return out;
    // The pieces each gap touches: a gap that touches two joins them.
    std::vector<int> first(gap_count, 0);
    std::vector<uint8_t> joins(gap_count, 0);
    for (int y = 0; y < gaps.rows; ++y)
        for (int x = 0; x < gaps.cols; ++x) {
            int const gap = gap_labels.at<int>(y, x);
            if (gap == 0)
                continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int const ny = y + dy, nx = x + dx;
                    if (ny < 0 || nx < 0 || ny >= gaps.rows || nx >= gaps.cols)
                        continue;
                    int const piece = piece_labels.at<int>(ny, nx);
                    if (piece == 0)
                        continue;
                    if (first[gap] == 0)
                        first[gap] = piece;
                    else if (first[gap] != piece)
                        joins[gap] = 1;
                }
        }
    for (int y = 0; y < gaps.rows; ++y)
        for (int x = 0; x < gaps.cols; ++x)
            if (joins[gap_labels.at<int>(y, x)])
                out.at<uint8_t>(y, x) = 255;
    return out;
}

// The subject at the small working size. `keep` and `remove` (CV_8U, may be empty) are the
// visitor's strokes: surely subject, surely background, whatever the colours say.
Coarse coarse_cut(cv::Mat const& small_bgra, cv::Mat const& keep, cv::Mat const& remove, CutMemory* memory, SaliencyModel const* model = nullptr,
    StrokeLooks const* alike = nullptr)
{
    cv::Mat bgr;
    cv::cvtColor(small_bgra, bgr, cv::COLOR_BGRA2BGR);
    bool const marked = !keep.empty() && cv::countNonZero(keep) + cv::countNonZero(remove) > 0;
    bool const recall = memory && !memory->labels.empty() && memory->labels.size() == bgr.size();
    Pass pass, wide;
    // The subject map, which the cut falls back on when GrabCut keeps next to nothing.
    cv::Mat map;
    // The page's own cutout, worked out once: the heuristic start's seed, and a witness for a
    // first cut's generous and tight cuts.
    std::optional<PageCutout> page_cut;
    auto const page_of = [&]() -> PageCutout const& {
        if (!page_cut)
            page_cut = page_cutout(small_bgra);
        return *page_cut;
    };
    // A learned model, when the service has one, seeds the cut; the heuristic when it has none
    // or the model sees no subject.
    cv::Mat const learned = !recall && model ? saliency_seed_labels(*model, small_bgra) : cv::Mat();
    if (recall) {
        // The first cut's answer, not GrabCut's first round, is what the strokes correct.
        cv::Mat labels = memory->labels.clone();
        if (!memory->subject.empty()) {
            labels.setTo(cv::GC_PR_FGD, memory->subject & (labels == cv::GC_PR_BGD));
            labels.setTo(cv::GC_PR_BGD, ~memory->subject & (labels == cv::GC_PR_FGD));
        }
        // What looks like a stroke elsewhere on its side starts on the stroke's side, as a guess
        // GrabCut may overrule: its colour models then learn the visitor's meaning.
        if (alike && !alike->remove.empty()) {
            labels.setTo(cv::GC_PR_BGD, alike->remove & (labels == cv::GC_PR_FGD));
            labels.setTo(cv::GC_PR_FGD, alike->keep & (labels == cv::GC_PR_BGD));
        }
        pass = grabcut_pass(bgr, labels, keep, remove, memory);
        pass.subject = held_to_strokes(pass.subject, memory->subject, keep, remove, alike ? alike->remove : cv::Mat());
        // The first cut fell back on the subject map, and GrabCut still keeps next to nothing
        // beyond the strokes: the strokes mend the fallback instead.
        if (!memory->fallback.empty() && cv::countNonZero(pass.everything & ~keep) < collapsed_cut * bgr.total()) {
            cv::Mat const mended = (memory->fallback | keep) & ~remove;
            pass.subject = marked ? marked_subject(mended, keep) : mended;
        }
    } else if (!learned.empty()) {
        pass = grabcut_pass(bgr, learned, keep, remove, nullptr);
        if (memory) {
            memory->labels = pass.labels;
            memory->background_model = pass.background_model.clone();
            memory->foreground_model = pass.foreground_model.clone();
        }
    } else {
        // Two starts: the broad one that only rules out the frame, whose cut tells where a
        // close-up's subject runs out of the picture and keeps everything that may belong;
        // then the subject map's narrower guess, whose cut is the subject.
        cv::Mat const broad = seed_labels(small_bgra, page_of());
        // GrabCut works on the labels in place, so from here `broad` holds the broad cut's own
        // labels, and the map and the narrower start build on them: starting them from a fresh
        // copy of the seeds loses a close-up cat's ear.
        wide = grabcut_pass(bgr, broad, keep, remove, nullptr);
        map = map_of(broad, bgr, wide.subject);
        pass = grabcut_pass(bgr, narrowed_by_map(broad, map), keep, remove, nullptr);
        cv::Mat const sharp = sharpness(bgr);
        pass.subject |= wrongly_dropped(wide.subject & ~pass.subject, pass.subject, sharp);
        if (!marked)
            pass.subject.setTo(0, blurred_fringe(pass.subject, sharp));
        if (!marked && cv::countNonZero(wide.everything) < collapsed_cut * bgr.total() && cv::countNonZero(pass.everything) < collapsed_cut * bgr.total()) {
            pass.subject = map_subject(map);
            if (memory)
                memory->fallback = pass.subject;
        }
        if (memory) {
            memory->labels = pass.labels;
            memory->background_model = pass.background_model.clone();
            memory->foreground_model = pass.foreground_model.clone();
        }
    }
    cv::Mat const& everything = pass.everything;
    cv::Mat opened;
    cv::morphologyEx(pass.subject, opened, cv::MORPH_OPEN, disk(1));
    Coarse out;
    out.subject = clean_mask(marked ? opened : with_near_pieces(opened, main_piece(opened)), 0.02);
    // The shape tells what colours could not: a close-up's pale belly taken for the backdrop
    // coming in at the bottom, a strip of floor or a stalk grown on from a side.
    int const frame = frame_width(bgr.size());
    cv::Mat const as_cut = out.subject | everything;
    cv::Mat bays = frame_bays(out.subject, frame);
    // Feet the visitor kept enclose the floor between them with the frame: a cut again with
    // strokes fills only the bays the first cut had filled.
    if (recall && marked)
        bays &= memory->subject;
    out.subject |= bays;
    out.subject.setTo(0, frame_arms(out.subject, keep, frame));
    out.subject = clean_mask(marked ? out.subject : with_near_pieces(out.subject, main_piece(out.subject)), 0.02);
    cv::Mat const page = marked ? cv::Mat() : cv::Mat(alpha_of(page_of().bgra) >= 128);
    // A head parted from its body by a dark collar is one pet where the page's cutout joins them.
    if (!marked) {
        out.subject |= bridges(out.subject, page);
        if (memory && !recall)
            memory->disowned = as_cut & ~out.subject;
    } else if (recall && !memory->disowned.empty()) {
        // A cut again with strokes leaves out what the first cut dropped from GrabCut's
        // answer (by focus or shape), but for the parts the visitor's keep strokes touch.
        out.subject.setTo(0, memory->disowned & ~pieces_touching(memory->disowned, keep));
    }
    if (marked) {
        // Pieces the first cut joined (a head over a dark collar) stay joined when GrabCut
        // drops the join again, unless a remove stroke is on the join itself: a thin strand
        // of it the stroke crosses goes with the limbs below.
        if (recall && !memory->subject.empty()) {
            cv::Mat const joins = bridges(out.subject, memory->subject);
            cv::Mat thick;
            cv::morphologyEx(joins, thick, cv::MORPH_OPEN, disk(std::max(2, std::max(bgr.cols, bgr.rows) / 80)));
            out.subject |= joins & ~pieces_touching(joins, pieces_touching(thick, remove));
        }
        // A remove stroke across a thin limb the cut grew into the backdrop (a stem, a
        // strip of floor) takes the whole limb, not only the stroke's width of it.
        cv::Mat body, struck;
        cv::morphologyEx(out.subject, body, cv::MORPH_OPEN, disk(std::max(2, std::max(bgr.cols, bgr.rows) / 80)));
        cv::dilate(remove, struck, disk(2));
        out.subject.setTo(0, pieces_touching(out.subject & ~body, struck));
        out.subject |= keep;
        out.subject.setTo(0, remove);
    }
    // Generous: every piece of the first cut near the subject and the broad cut's subject,
    // holes closed.
    cv::Mat reach;
    cv::dilate(out.subject, reach, disk(std::max(3, std::max(bgr.cols, bgr.rows) / 12)));
    cv::Mat generous = out.subject | (everything & pieces_touching(everything, reach));
    if (!wide.subject.empty())
        generous |= wide.subject;
    out.room = clean_mask(generous, 1.0);
    if (marked)
        out.room.setTo(0, remove);
    out.generous = out.room | out.subject;
    if (!marked) {
        out.generous |= bridges(out.generous, page);
        out.generous = grown_into_frame(bgr, out.generous, out.subject, frame);
    }
    // How sharp the picture is, for judging what the subject took in (a first cut only).
    cv::Mat const sharp = marked ? cv::Mat() : sharpness(bgr);
    // Tight: the subject less the stretches of backdrop it took in, which a cut that learns
    // the subject's colours from its core alone leaves out; after strokes, the subject itself.
    if (marked) {
        out.tight = out.subject.clone();
    } else {
        cv::Mat const taken_in = backdrop_taken_in(bgr, out.subject, core_cut(bgr, out.subject, frame), sharp);
        cv::Mat const rest = out.subject & ~taken_in;
        out.tight = clean_mask(with_near_pieces(rest, main_piece(rest)), 0.02);
    }
    // How far apart two parts of the tight cut may lie and still be one subject.
    cv::Mat const apart = disk(std::max(2, std::max(bgr.cols, bgr.rows) / 40));
    // A plausible cutout of the page's that lies nearly all within the subject tells where
    // the subject took in the ground it stands on (a lawn under a man at his tripod).
    bool const page_within = !marked && plausible_cut(page) && cv::countNonZero(page & out.subject) >= page_agreement * cv::countNonZero(page);
    if (page_within) {
        cv::Mat const within = out.subject & page;
        out.tight = clean_mask(with_near_pieces(within, main_piece(within)), 0.02);
        // Small pieces of it just apart from the rest still belong: a tripod's legs below the
        // camera the man holds, parted from his hands by the tripod's thin head.
        cv::Mat near;
        cv::dilate(out.tight, near, apart);
        out.tight |= pieces_touching(within, near);
    }
    if (!marked) {
        // A thin band of the subject between two parts of the tight cut is the subject's, whatever
        // its colour: the white rim of a cup between its coffee and its red side.
        out.tight |= inner_bands(out.tight, out.subject, apart);
        // Where the page's cutout told the tight cut where the ground is, the sticker leaves out
        // what of that ground looks like the backdrop too: the default carries no lawn.
        if (page_within)
            out.subject &= ~backdrop_taken_in(bgr, out.subject, out.tight, sharp);
    } else {
        out.tight |= keep;
        out.tight.setTo(0, remove);
    }
    return out;
}

// `a` where `weight` (CV_32F 0..1) is 1, `b` where it is 0, and between them in between.
cv::Mat mixed_by(cv::Mat const& a, cv::Mat const& b, cv::Mat const& weight)
{
    cv::Mat w3, a_f, b_f, out;
    cv::Mat const w = cv::min(weight, 1.0f);
    cv::merge(std::vector<cv::Mat> { w, w, w }, w3);
    a.convertTo(a_f, CV_32FC3);
    b.convertTo(b_f, CV_32FC3);
    cv::Mat const mixed = a_f.mul(w3) + b_f.mul(cv::Scalar::all(1.0) - w3);
    mixed.convertTo(out, CV_8UC3);
    return out;
}

}

cv::Mat coarse_subject(cv::Mat const& small_bgra, std::span<Mark const> marks)
{
    cv::Mat keep = stroke_mask(small_bgra.size(), marks, true, 1.0), remove = stroke_mask(small_bgra.size(), marks, false, 1.0);
    return coarse_cut(small_bgra, keep, remove, nullptr).subject;
}

bool is_featureless(cv::Mat const& photo_bgra)
{
    cv::Mat const small = scaled_to(photo_bgra, 200);
    cv::Mat bgr, lab;
    cv::cvtColor(small, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat mean, spread;
    cv::meanStdDev(bgr, mean, spread);
    // Nearly one colour throughout: JPEG noise and a soft vignette stay well below this.
    double const most = std::max({ spread.at<double>(0), spread.at<double>(1), spread.at<double>(2) });
    return most < 6.0;
}

Segmentation segment_photo(cv::Mat const& photo_bgra, std::span<Mark const> marks, CutMemory* memory, SaliencyModel const* model)
{
    share_cores();
    Segmentation out;
    // A cut again with strokes starts from the first cut's working copy rather than shrinking
    // the whole photo once more.
    bool const known = memory && !memory->small.empty();
    cv::Mat const small = known ? memory->small : scaled_to(photo_bgra, segment_side);
    if (memory && !known)
        memory->small = small;
    double const small_to_photo = double(photo_bgra.cols) / small.cols;
    out.own_alpha = has_own_alpha(small);

    Coarse coarse;
    if (out.own_alpha) {
        coarse.subject = alpha_of(small) > 0;
        coarse.generous = coarse.subject;
        coarse.room = coarse.subject;
        coarse.tight = coarse.subject;
    } else {
        double const to_small = 1.0 / small_to_photo;
        cv::Mat keep = stroke_mask(small.size(), marks, true, to_small), remove = stroke_mask(small.size(), marks, false, to_small);
        StrokeLooks alike;
        if (known)
            claim_around_strokes(small, memory->subject, keep, remove, &alike);
        coarse = coarse_cut(small, keep, remove, memory, model, &alike);
        if (memory && !known)
            memory->subject = coarse.subject.clone();
    }
    cv::Mat subject = coarse.subject;
    if (cv::countNonZero(subject) == 0)
        subject = cv::Mat(small.size(), CV_8U, cv::Scalar(255));
    if (cv::countNonZero(coarse.generous) == 0)
        coarse.generous = subject;
    if (cv::countNonZero(coarse.room) == 0)
        coarse.room = subject;
    if (cv::countNonZero(coarse.tight) == 0)
        coarse.tight = subject;

    // Room around the subject for the outline and whatever else may belong to it.
    cv::Rect const small_box = cv::boundingRect(coarse.room | subject);
    double const margin = 0.12 * std::max(small_box.width, small_box.height) + 2;
    cv::Rect const small_region = bounds_with_margin(coarse.room | subject, margin);
    out.region = cv::Rect(int(std::floor(small_region.x * small_to_photo)), int(std::floor(small_region.y * small_to_photo)),
        int(std::ceil(small_region.width * small_to_photo)), int(std::ceil(small_region.height * small_to_photo)));

    double const scale = std::min(1.0, double(page_max_side) / std::max(out.region.width, out.region.height));
    cv::Size const size(std::max(1, int(std::lround(out.region.width * scale))), std::max(1, int(std::lround(out.region.height * scale))));
    // A cut again on the first cut's canvas reuses its picture and mattes only what changed.
    bool const same_canvas = memory && !memory->placed.empty() && !out.own_alpha && memory->region == out.region && memory->picture.size() == size;
    cv::Mat canvas_alpha;
    if (same_canvas) {
        out.picture = memory->picture;
    } else {
        cv::Mat const canvas = cut_region(photo_bgra, out.region, size);
        cv::cvtColor(canvas, out.picture, cv::COLOR_BGRA2BGR);
        canvas_alpha = alpha_of(canvas);
    }
    cv::Mat outside(size, CV_8U, cv::Scalar(255));
    outside(covered_area(photo_bgra.size(), out.region, size)).setTo(0);

    if (out.own_alpha) {
        // A picture's own transparency is the artist's edge, kept as it is.
        out.sticker = to_unit(canvas_alpha);
        out.tight = out.sticker.clone();
        out.generous = out.sticker.clone();
        out.colours = out.picture.clone();
        out.tight_colours = out.colours;
        out.generous_colours = out.colours;
    } else {
        // The small mask, placed over the canvas: small pixel p lands at (p - region) * k.
        double const k = scale * small_to_photo;
        cv::Mat placed;
        cv::Mat const map = (cv::Mat_<double>(2, 3) << k, 0, -small_region.x * k + (k - 1) / 2, 0, k, -small_region.y * k + (k - 1) / 2);
        cv::warpAffine(to_unit(subject), placed, map, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        cv::Mat dropped_placed, generous_placed;
        // The tight cut is the sticker less what it leaves out of the subject, and that a little
        // past the subject's edge, where the sticker's matte still reaches; beyond a fur's
        // fringe of the tight cut, nothing (the matte's faint haze in a gap, a speck far off).
        cv::Mat left_out, near_tight;
        cv::dilate(subject & ~coarse.tight, left_out, disk(2));
        cv::dilate(coarse.tight, near_tight, disk(fringe_reach));
        cv::warpAffine(to_unit((left_out | ~near_tight) & ~coarse.tight), dropped_placed, map, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 1);
        cv::warpAffine(to_unit(coarse.generous | subject), generous_placed, map, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        Matte const matte = same_canvas ? rematte(out.picture, placed, k, Matte { memory->alpha, memory->colours }, memory->placed)
                                        : refine_alpha(out.picture, placed, k, matte_band(size));
        if (memory && memory->placed.empty()) {
            memory->region = out.region;
            memory->picture = out.picture;
            memory->placed = placed;
            memory->alpha = matte.alpha.clone();
            memory->colours = matte.colours.clone();
        }
        out.sticker = matte.alpha;
        out.colours = matte.colours;
        // The strokes hold at full size too, edge matting or not.
        cv::Point2d const origin(out.region.x, out.region.y);
        double const to_canvas = double(size.width) / out.region.width;
        out.sticker.setTo(1.0, stroke_mask(size, marks, true, to_canvas, origin));
        cv::Mat const removed = stroke_mask(size, marks, false, to_canvas, origin);
        out.sticker.setTo(0, removed);
        // Pixels the photo does not cover stay transparent.
        out.sticker.setTo(0, outside);
        // The sticker's edge, and a soft one where the generous cut reaches past it.
        cv::GaussianBlur(generous_placed, generous_placed, cv::Size(), 1.5);
        cv::max(out.sticker, generous_placed, out.generous);
        out.generous.setTo(0, removed);
        out.generous.setTo(0, outside);
        // Past the sticker, the generous cut shows the photo as it is: the sticker's colours
        // there are guessed for its own edge, not for what lies beyond it.
        out.generous_colours = mixed_by(out.colours, out.picture, out.sticker / cv::max(out.generous, 1e-6f));
        // The sticker's own edge where the two agree; the faintest of its fringe left out,
        // since a tight cut keeps only what is surely the subject.
        cv::GaussianBlur(dropped_placed, dropped_placed, cv::Size(), 1.5);
        cv::min(out.sticker, 1.0 - dropped_placed, out.tight);
        out.tight.setTo(0, out.tight < faint_fringe);
        out.tight_colours = out.colours;
        // Where the tight cut's edge runs inside the sticker (a stretch of backdrop the sticker
        // took in), the sticker is whole there and says nothing of the tight edge's fur or
        // haze: that edge gets a matte of its own, against the backdrop it cuts away.
        if (cv::countNonZero(coarse.tight != subject) > 0) {
            cv::Mat tight_placed;
            cv::warpAffine(to_unit(coarse.tight), tight_placed, map, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
            Matte const own = rematte(out.picture, tight_placed, k, matte, placed);
            // Only outward, and only as far as a coat's fringe: inside, the tight cut is whole
            // (a pale cheek is not the pale wall it resembles), and farther off lies the
            // backdrop's own clutter.
            cv::Mat reach_placed;
            cv::warpAffine(near_tight, reach_placed, map, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
            cv::Mat own_edge = (own.alpha > out.tight) & (tight_placed < 0.5f) & (own.alpha >= faint_fringe) & (reach_placed > 0);
            // A fringe grows from the cut; a streak apart from it is the backdrop's.
            own_edge = pieces_touching(own_edge | (out.tight >= 0.5f), out.tight >= 0.5f) & own_edge;
            out.tight_colours = out.colours.clone();
            own.colours.copyTo(out.tight_colours, own_edge);
            own.alpha.copyTo(out.tight, own_edge);
            // Never more than the sticker: the tight cut keeps only what is surely the subject.
            cv::min(out.tight, out.sticker, out.tight);
        }
    }
    return out;
}

cv::Mat sticker_over_photo(Segmentation const& s, cv::Size photo)
{
    cv::Mat alpha8, region_alpha;
    s.sticker.convertTo(alpha8, CV_8U, 255.0);
    cv::resize(alpha8, region_alpha, s.region.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out(photo, CV_8U, cv::Scalar(0));
    cv::Rect const inside = s.region & cv::Rect(cv::Point(0, 0), photo);
    if (!inside.empty())
        region_alpha(cv::Rect(inside.tl() - s.region.tl(), inside.size())).copyTo(out(inside));
    return out;
}

}
