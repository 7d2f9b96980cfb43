// Cut-out figures. (1) The time of one candidates answer for a 3000 × 2000 JPEG photo:
// decoding, the three candidates and their PNGs, previews and white-border copies, beside
// a floor of a bare decode and downscale in the same run. (2) Quality: the mean IoU of "sticker" against a
// known mask on synthetic composites (subjects with a known alpha pasted on real photos),
// beside the IoU of the page's own cutout on the same set, the best of the three candidates, and the sticker
// after one, two and three strokes of a simulated visitor through the refine path.
//
//   cutout_bench [--backgrounds DIR] [--dump DIR] [--sheet FILE.png]
// SKIP_TIMING / SKIP_QUALITY / SKIP_STROKES leave out a part, PICK=word,word only the composites named so, EACH=1 prints
// each candidate's IoU (--dump also writes each one's errors); the contact sheet of real photos is always
// written (default: cutout-sheet.png in the temporary folder) and its path printed.
// The backgrounds are nature photos (Debian's mate-backgrounds); the duck comes from
// art/duck/duck.svg through rsvg-convert; the furry subjects are painted here.

#include "cutout/cutout.h"
#include "cutout/page_heuristic.h"
#include "cutout/segment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zub::cutout;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char default_backgrounds[] = "/usr/share/backgrounds/mate/nature";
// scikit-image's sample photos (Debian: python3-skimage): a cat's face, a person, a cup, a camera man.
constexpr char skimage_data[] = "/usr/lib/python3/dist-packages/skimage/data";
// The build names sources by their full path (or, through a compiler cache, relative to the
// build folder), so the drawing is looked for beside this file, then from the checkout's top.
fs::path duck_drawing()
{
    for (fs::path const& path : { fs::path(__FILE__).parent_path() / "../../art/duck/duck.svg", fs::path("art/duck/duck.svg") })
        if (fs::exists(path))
            return path;
    return {};
}

double seconds_of(std::function<void()> const& work)
{
    auto const start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Subject {
    std::string name;
    cv::Mat bgra; // straight (not premultiplied) colour, known alpha
};

// The duck drawing at a given height, or an empty picture when rsvg-convert is missing.
cv::Mat rendered_duck(int height)
{
    fs::path const out = fs::temp_directory_path() / ("cutout-bench-duck-" + std::to_string(height) + ".png");
    std::string const command = "rsvg-convert --height " + std::to_string(height) + " --keep-aspect-ratio --format png --output '"
        + out.string() + "' '" + duck_drawing().string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    cv::Mat duck = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    fs::remove(out);
    return duck;
}

// A furry animal: a body, a head and two ears, shaded, with a fringe of thin strands
// all around, so the edge is as hard to cut as real fur.
cv::Mat furry_animal(int height, cv::Scalar coat, cv::Scalar belly, unsigned seed)
{
    std::mt19937 random(seed);
    cv::theRNG().state = seed; // the coat's noise, the same whatever ran before
    auto jitter = [&](double spread) { return std::uniform_real_distribution<double>(-spread, spread)(random); };
    int const width = int(height * 1.1);
    cv::Mat shape(height, width, CV_8U, cv::Scalar(0));
    double const u = height / 100.0;
    cv::Point const body(int(width * 0.5), int(height * 0.66));
    cv::Point const head(int(width * (0.5 + jitter(0.08))), int(height * 0.34));
    cv::ellipse(shape, body, cv::Size(int(38 * u), int(28 * u)), jitter(10), 0, 360, 255, -1, cv::LINE_AA);
    cv::ellipse(shape, head, cv::Size(int(24 * u), int(21 * u)), jitter(10), 0, 360, 255, -1, cv::LINE_AA);
    for (int side : { -1, 1 }) {
        std::vector<cv::Point> ear { head + cv::Point(int(side * 20 * u), int(-6 * u)), head + cv::Point(int(side * 6 * u), int(-16 * u)),
            head + cv::Point(int(side * (18 + jitter(4)) * u), int(-32 * u)) };
        cv::fillConvexPoly(shape, ear, 255, cv::LINE_AA);
    }
    cv::Point const tail_start = body + cv::Point(int(34 * u), int(4 * u));
    cv::line(shape, tail_start, tail_start + cv::Point(int(14 * u), int(-26 * u)), 255, int(7 * u), cv::LINE_AA);

    // Dense strands leave the outline along its outward normal, slightly bent.
    cv::Mat alpha = shape.clone();
    cv::Mat inside = shape > 127, distance;
    cv::distanceTransform(inside, distance, cv::DIST_L2, 3);
    cv::Mat smooth;
    cv::GaussianBlur(shape, smooth, cv::Size(), 3 * u);
    cv::Mat gx, gy;
    cv::Sobel(smooth, gx, CV_32F, 1, 0);
    cv::Sobel(smooth, gy, CV_32F, 0, 1);
    std::vector<cv::Point> edge;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x)
            if (inside.at<uint8_t>(y, x) && distance.at<float>(y, x) < 1.5f)
                edge.emplace_back(x, y);
    for (auto p : edge) {
        double nx = -gx.at<float>(p), ny = -gy.at<float>(p), norm = std::hypot(nx, ny);
        if (norm < 1e-3)
            continue;
        nx /= norm;
        ny /= norm;
        double const angle = jitter(0.5), length = (1.5 + std::abs(jitter(3.5))) * u;
        double const dx = nx * std::cos(angle) - ny * std::sin(angle), dy = nx * std::sin(angle) + ny * std::cos(angle);
        cv::Point const tip(int(p.x + dx * length), int(p.y + dy * length));
        cv::line(alpha, p, tip, 200 + int(jitter(55)), 1, cv::LINE_AA);
    }

    // Coat: the base colour, a lighter belly, soft shading and fine streaks.
    cv::Mat colour(height, width, CV_8UC3, coat);
    cv::ellipse(colour, body + cv::Point(0, int(6 * u)), cv::Size(int(22 * u), int(16 * u)), 0, 0, 360, belly, -1, cv::LINE_AA);
    cv::Mat noise(height, width, CV_32F);
    cv::randn(noise, 0, 14);
    cv::GaussianBlur(noise, noise, cv::Size(1, 0), 0.6, 4 * u);
    cv::Mat colour_f;
    colour.convertTo(colour_f, CV_32FC3);
    cv::Mat noise3;
    cv::cvtColor(noise, noise3, cv::COLOR_GRAY2BGR);
    colour_f += noise3;
    colour_f.convertTo(colour, CV_8UC3);
    for (int side : { -1, 1 })
        cv::circle(colour, head + cv::Point(int(side * 8 * u), int(-2 * u)), int(3 * u), cv::Scalar(25, 20, 20), -1, cv::LINE_AA);
    cv::circle(colour, head + cv::Point(0, int(8 * u)), int(2.5 * u), cv::Scalar(60, 50, 70), -1, cv::LINE_AA);

    cv::Mat out;
    cv::Mat planes[3];
    cv::split(colour, planes);
    cv::merge(std::vector<cv::Mat> { planes[0], planes[1], planes[2], alpha }, out);
    return out;
}

// A background photo cut to 3:2 and scaled to the composite's size.
cv::Mat background_photo(fs::path const& file, cv::Size size)
{
    cv::Mat photo = cv::imread(file.string(), cv::IMREAD_COLOR);
    if (photo.empty())
        return {};
    double const aspect = double(size.width) / size.height;
    cv::Rect crop(0, 0, photo.cols, photo.rows);
    if (double(photo.cols) / photo.rows > aspect) {
        crop.width = int(photo.rows * aspect);
        crop.x = (photo.cols - crop.width) / 2;
    } else {
        crop.height = int(photo.cols / aspect);
        crop.y = (photo.rows - crop.height) / 2;
    }
    cv::Mat out;
    cv::resize(photo(crop), out, size, 0, 0, cv::INTER_AREA);
    return out;
}

struct Composite {
    std::string name;
    cv::Mat jpeg;  // encoded as a camera would hand it over
    cv::Mat truth; // CV_8U: the subject's alpha at the photo's size
};

// The subject pasted at `top_left` of the photo; the truth is its alpha there.
Composite composite(std::string name, cv::Mat const& background, cv::Mat const& subject, cv::Point top_left)
{
    cv::Mat photo;
    background.convertTo(photo, CV_32FC3);
    cv::Mat truth(background.size(), CV_8U, cv::Scalar(0));
    cv::Rect const place = cv::Rect(top_left, subject.size()) & cv::Rect(cv::Point(0, 0), background.size());
    cv::Rect const from(place.tl() - top_left, place.size());
    for (int y = 0; y < place.height; ++y) {
        for (int x = 0; x < place.width; ++x) {
            auto const s = subject.at<cv::Vec4b>(from.y + y, from.x + x);
            float const a = s[3] / 255.0f;
            auto& p = photo.at<cv::Vec3f>(place.y + y, place.x + x);
            for (int c = 0; c < 3; ++c)
                p[c] = s[c] * a + p[c] * (1 - a);
            truth.at<uint8_t>(place.y + y, place.x + x) = s[3];
        }
    }
    cv::Mat photo8, jpeg;
    photo.convertTo(photo8, CV_8UC3);
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", photo8, bytes, { cv::IMWRITE_JPEG_QUALITY, 90 });
    return { std::move(name), cv::Mat(bytes, true), truth };
}

double iou(cv::Mat const& alpha, cv::Mat const& truth)
{
    cv::Mat const a = alpha >= 128, t = truth >= 128;
    double const inter = cv::countNonZero(a & t), uni = cv::countNonZero(a | t);
    return uni > 0 ? inter / uni : 1.0;
}

// Misses in blue, extras in red, over a dimmed photo.
cv::Mat error_picture(cv::Mat const& photo, cv::Mat const& cut, cv::Mat const& truth)
{
    cv::Mat errors;
    cv::cvtColor(photo, errors, cv::COLOR_BGRA2BGR);
    errors *= 0.4;
    errors.setTo(cv::Scalar(255, 0, 0), (truth >= 128) & (cut < 128));
    errors.setTo(cv::Scalar(0, 0, 255), (truth < 128) & (cut >= 128));
    return errors;
}

// A candidate's alpha laid back over the photo through its box.
cv::Mat candidate_over_photo(Candidate const& candidate, cv::Size photo)
{
    cv::Mat alpha, placed;
    cv::extractChannel(candidate.picture, alpha, 3);
    cv::resize(alpha, placed, candidate.box.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out(photo, CV_8U, cv::Scalar(0));
    cv::Rect const inside = candidate.box & cv::Rect(cv::Point(0, 0), photo);
    if (!inside.empty())
        placed(cv::Rect(inside.tl() - candidate.box.tl(), inside.size())).copyTo(out(inside));
    return out;
}

cv::Mat page_over_photo(cv::Mat const& photo_bgra)
{
    PageCutout const page = page_cutout(page_surface(photo_bgra));
    cv::Mat alpha, out;
    cv::extractChannel(page.bgra, alpha, 3);
    cv::resize(alpha, out, photo_bgra.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat decoded(cv::Mat const& jpeg)
{
    auto photo = decode_photo(std::span<unsigned char const>(jpeg.data, jpeg.total()));
    if (!photo) {
        std::fprintf(stderr, "decode failed: %s\n", photo.error().c_str());
        std::exit(1);
    }
    return *photo;
}

void dump(fs::path const& folder, std::string const& name, cv::Mat const& picture)
{
    if (!folder.empty())
        cv::imwrite((folder / (name + ".png")).string(), picture);
}

std::vector<Subject> subjects()
{
    std::vector<Subject> out;
    for (int height : { 420, 560 }) {
        cv::Mat duck = rendered_duck(height);
        if (!duck.empty())
            out.push_back({ "duck" + std::to_string(height), duck });
    }
    if (out.empty())
        std::printf("(rsvg-convert not found: no duck subjects)\n");
    struct Coat {
        char const* name;
        cv::Scalar coat, belly;
    };
    Coat const coats[] = {
        { "brown", { 50, 85, 125 }, { 130, 165, 200 } },
        { "grey", { 130, 128, 125 }, { 200, 200, 200 } },
        { "cream", { 205, 225, 235 }, { 240, 245, 248 } },
        { "ginger", { 60, 130, 215 }, { 170, 210, 240 } },
        { "black", { 40, 38, 38 }, { 90, 90, 95 } },
    };
    unsigned seed = 1;
    for (auto const& coat : coats)
        out.push_back({ coat.name, furry_animal(500, coat.coat, coat.belly, seed++) });
    return out;
}

// PICK=Wood,grass keeps the composites whose name holds one of the words.
bool picked(std::string const& name, std::string const& pick)
{
    size_t start = 0;
    while (start <= pick.size()) {
        size_t const end = std::min(pick.find(',', start), pick.size());
        if (end > start && name.find(pick.substr(start, end - start)) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

constexpr int max_strokes = 3;

// A simulated visitor's next stroke: in the middle of the largest wrong region (keep where
// the subject is missing, remove where backdrop is kept), as wide as the region allows.
std::optional<Mark> next_stroke(cv::Mat const& cut, cv::Mat const& truth)
{
    cv::Mat const missing = (truth >= 128) & (cut < 128), extra = (truth < 128) & (cut >= 128);
    Mark best;
    int best_area = 0;
    for (bool const keep : { true, false }) {
        cv::Mat labels, stats, centroids;
        int const count = cv::connectedComponentsWithStats(keep ? missing : extra, labels, stats, centroids, 8);
        for (int i = 1; i < count; ++i) {
            int const area = stats.at<int>(i, cv::CC_STAT_AREA);
            if (area <= best_area)
                continue;
            // The middle: the point farthest from the region's edge.
            cv::Mat distance;
            cv::distanceTransform(labels == i, distance, cv::DIST_L2, 3);
            double deepest = 0;
            cv::Point middle;
            cv::minMaxLoc(distance, nullptr, &deepest, nullptr, &middle);
            // A finger's width at least; never wider than the region.
            int const radius = std::clamp(int(deepest * 0.7), 1, 500);
            // The stroke runs along the region's long side through its middle, inside it.
            std::vector<cv::Point> points { middle };
            bool const wide = stats.at<int>(i, cv::CC_STAT_WIDTH) >= stats.at<int>(i, cv::CC_STAT_HEIGHT);
            for (int side : { -1, 1 }) {
                cv::Point p = middle;
                for (int step = 0; step < 400; ++step) {
                    cv::Point const next = p + (wide ? cv::Point(side, 0) : cv::Point(0, side));
                    if (next.x < 0 || next.y < 0 || next.x >= cut.cols || next.y >= cut.rows || distance.at<float>(next) < radius)
                        break;
                    p = next;
                }
                if (p != middle)
                    points.push_back(p);
            }
            if (points.size() == 3)
                std::swap(points[0], points[1]);
            best_area = area;
            best = Mark { keep, radius, points };
        }
    }
    if (best_area == 0)
        return std::nullopt;
    return best;
}

void time_answer(fs::path const& background)
{
    cv::Size const size(3000, 2000);
    cv::Mat base = background_photo(background, size);
    cv::Mat subject = furry_animal(1300, { 50, 85, 125 }, { 130, 165, 200 }, 42);
    Composite const photo = composite("timing", base, subject, { 850, 500 });
    std::span<unsigned char const> const bytes(photo.jpeg.data, photo.jpeg.total());

    std::vector<double> answer, decode, floor;
    for (int round = 0; round < 3; ++round) {
        floor.push_back(seconds_of([&] {
            cv::Mat raw = cv::imdecode(photo.jpeg, cv::IMREAD_COLOR), small;
            cv::resize(raw, small, cv::Size(768, 512), 0, 0, cv::INTER_AREA);
        }));
        decode.push_back(seconds_of([&] { (void)decode_photo(bytes); }));
        answer.push_back(seconds_of([&] {
            auto const picture = decode_photo(bytes);
            (void)encode_candidates(make_candidates(*picture));
        }));
    }
    // A refine: the decoded photo is kept, two strokes (one keep, one remove) as a visitor draws them.
    cv::Mat const kept = *decode_photo(bytes);
    std::vector<Mark> const marks { { true, 40, { { 1400, 900 }, { 1500, 1000 }, { 1600, 1050 } } }, { false, 60, { { 300, 300 }, { 600, 350 } } } };
    CutMemory first;
    (void)make_candidates(kept, {}, &first);
    std::vector<double> refine;
    for (int round = 0; round < 3; ++round) {
        refine.push_back(seconds_of([&] {
            CutMemory memory = first;
            (void)encode_candidates(make_candidates(kept, marks, &memory));
        }));
    }
    std::printf("Candidates for a 3000 x 2000 JPEG (%zu KB), median of 3:\n", photo.jpeg.total() / 1024);
    if (std::getenv("PHASES")) {
        cv::Mat small;
        cv::resize(kept, small, cv::Size(400, 267), 0, 0, cv::INTER_AREA);
        std::printf("  phases: coarse %0.f ms, segment %.0f ms, segment again with the strokes %.0f ms, its candidates %.0f ms\n",
            seconds_of([&] { (void)coarse_subject(small); }) * 1000, seconds_of([&] { (void)segment_photo(kept); }) * 1000,
            seconds_of([&] {
                CutMemory memory = first;
                (void)segment_photo(kept, marks, &memory);
            }) * 1000,
            seconds_of([&] {
                CutMemory memory = first;
                (void)make_candidates(kept, marks, &memory);
            }) * 1000);
        CutMemory memory = first;
        auto const cut = make_candidates(kept, marks, &memory);
        std::printf("  the refine's 9 PNGs: %.0f ms on two threads, %.0f ms one after another\n",
            seconds_of([&] { (void)encode_candidates(cut); }) * 1000, seconds_of([&] {
                for (auto const& candidate : cut) {
                    (void)encode_png(candidate.picture);
                    (void)encode_png(preview_of(candidate.picture));
                    (void)encode_png(candidate.outline);
                }
            }) * 1000);
    }
    std::printf("  refine with 2 strokes (3 candidates, 9 PNGs)  %7.0f ms  (target <= 600 ms; = %.2f x the answer, target <= 0.33)\n",
        median(refine) * 1000, median(refine) / median(answer));
    std::printf("  whole answer (decode, 3 candidates, 9 PNGs)  %7.0f ms  (target <= 2000 ms)\n", median(answer) * 1000);
    std::printf("  decode_photo alone                           %7.0f ms\n", median(decode) * 1000);
    std::printf("  floor: bare imdecode + one downscale         %7.0f ms  (answer = %.1f x floor)\n", median(floor) * 1000,
        median(answer) / median(floor));
}

void measure_quality(std::vector<fs::path> const& backgrounds, fs::path const& dump_folder)
{
    std::vector<Subject> const all = subjects();
    std::mt19937 random(2026);
    cv::Size const size(1200, 800);
    std::vector<double> sticker_scores, page_scores, best_scores;
    std::vector<double> stroke_scores[max_strokes];
    std::vector<double> sticker_time, page_time;
    char const* pick = std::getenv("PICK");
    bool const strokes = !std::getenv("SKIP_STROKES");
    std::printf("\nCut-out quality (IoU of alpha >= 128 against the known mask; sticker after 1, 2, 3 simulated strokes):\n");
    std::printf("  %-34s %8s %8s %8s %7s %7s %7s\n", "composite", "sticker", "best/3", "page", "1 mark", "2", "3");
    for (size_t i = 0; i < backgrounds.size() * 2; ++i) {
        fs::path const& file = backgrounds[i % backgrounds.size()];
        Subject const& subject = all[i % all.size()];
        cv::Mat const background = background_photo(file, size);
        if (background.empty())
            continue;
        // Framed as people photograph their pets: near the middle, filling much of the
        // height, now and then cut by the bottom edge as in a close-up.
        // Every third one a close-up: the subject larger than the frame, running out of it at
        // the bottom and at one side.
        bool const close_up = i % 3 == 2;
        cv::Mat scaled;
        double const height_share = close_up ? 1.15 : std::uniform_real_distribution<double>(0.55, 0.85)(random);
        double const scale = height_share * size.height / subject.bgra.rows;
        cv::resize(subject.bgra, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
        int const shift = int(size.width * std::uniform_real_distribution<double>(-0.12, 0.12)(random));
        int x = (size.width - scaled.cols) / 2 + shift;
        int y = close_up ? 0 : std::uniform_int_distribution<int>(int(size.height * 0.08), size.height - int(scaled.rows * 0.92))(random);
        if (close_up) {
            x = i % 2 ? size.width - int(scaled.cols * 0.85) : -int(scaled.cols * 0.15);
            y = size.height - int(scaled.rows * 0.85);
        }
        std::string const name = file.stem().string() + "+" + subject.name + (close_up ? " close" : "");
        Composite const c = composite(name, background, scaled, { x, y });

        if (pick && !picked(name, pick))
            continue;

        cv::Mat const photo = decoded(c.jpeg);
        CutMemory memory;
        std::vector<Candidate> candidates;
        sticker_time.push_back(seconds_of([&] { candidates = make_candidates(photo, {}, &memory); }));
        cv::Mat page;
        page_time.push_back(seconds_of([&] { page = page_over_photo(photo); }));
        cv::Mat const sticker = candidate_over_photo(candidates.front(), photo.size());
        sticker_scores.push_back(iou(sticker, c.truth));
        page_scores.push_back(iou(page, c.truth));
        double best = 0;
        std::string each;
        for (auto const& candidate : candidates) {
            cv::Mat const over = candidate_over_photo(candidate, photo.size());
            double const score = iou(over, c.truth);
            best = std::max(best, score);
            char figure[48];
            std::snprintf(figure, sizeof figure, " %s %.3f", candidate.key.c_str(), score);
            each += figure;
            dump(dump_folder, name + "-" + candidate.key + "-errors", error_picture(photo, over, c.truth));
        }
        if (std::getenv("EACH"))
            std::printf("  %-34s%s\n", name.c_str(), each.c_str());
        best_scores.push_back(best);
        std::printf("  %-34s %8.3f %8.3f %8.3f", name.c_str(), sticker_scores.back(), best, page_scores.back());
        if (strokes) {
            // The visitor's strokes go through the refine path the service takes: the kept
            // photo, all marks so far, the first cut's memory.
            std::vector<Mark> marks;
            cv::Mat cut = sticker;
            for (int stroke = 0; stroke < max_strokes; ++stroke) {
                auto mark = next_stroke(cut, c.truth);
                if (mark)
                    marks.push_back(*mark);
                CutMemory again = memory;
                cut = candidate_over_photo(make_candidates(photo, marks, &again).front(), photo.size());
                double const score = iou(cut, c.truth);
                if (!dump_folder.empty()) {
                    // The strokes so far in green (keep) and yellow (remove) over the errors.
                    cv::Mat errors = error_picture(photo, cut, c.truth);
                    for (auto const& m : marks)
                        for (size_t p = 0; p < m.points.size(); ++p)
                            cv::line(errors, m.points[p], m.points[p == 0 ? 0 : p - 1], m.keep ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 255, 255),
                                2 * m.radius + 1);
                    dump(dump_folder, name + "-stroke" + std::to_string(stroke + 1), errors);
                }
                stroke_scores[stroke].push_back(score);
                std::printf(" %7.3f", score);
            }
        }
        std::printf("\n");
        if (!dump_folder.empty()) {
            dump(dump_folder, name + "-errors", error_picture(photo, sticker, c.truth));
            dump(dump_folder, name + "-photo", photo);
            for (auto const& candidate : candidates)
                dump(dump_folder, name + "-" + candidate.key, candidate.picture);
        }
    }
    auto mean = [](std::vector<double> const& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / v.size();
    };
    if (sticker_scores.empty())
        return;
    auto worst = [](std::vector<double> const& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    std::printf("  %-34s %8.3f %8.3f %8.3f", "mean", mean(sticker_scores), mean(best_scores), mean(page_scores));
    for (auto const& scores : stroke_scores)
        if (!scores.empty())
            std::printf(" %7.3f", mean(scores));
    std::printf("\n  %-34s %8.3f %8.3f %8.3f", "worst", worst(sticker_scores), worst(best_scores), worst(page_scores));
    for (auto const& scores : stroke_scores)
        if (!scores.empty())
            std::printf(" %7.3f", worst(scores));
    std::printf("\n  (%zu composites; targets: sticker mean >= 0.80, best of three >= 0.85 on each, >= 0.93 on each after 3 strokes)\n",
        sticker_scores.size());
    std::printf("  %-34s %6.0fms %6.0fms\n", "median time per photo (3 candidates)", median(sticker_time) * 1000, median(page_time) * 1000);
}

// A picture over a grey checkerboard, scaled to `height`, so its transparency shows.
cv::Mat on_checkers(cv::Mat const& bgra, int height)
{
    cv::Mat scaled;
    double const scale = double(height) / bgra.rows;
    cv::resize(bgra, scaled, cv::Size(std::max(1, int(bgra.cols * scale)), height), 0, 0, cv::INTER_AREA);
    cv::Mat out(scaled.size(), CV_8UC3);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            auto const p = scaled.channels() == 4 ? scaled.at<cv::Vec4b>(y, x) : cv::Vec4b(0, 0, 0, 255);
            float const a = p[3] / 255.0f, under = ((x / 12 + y / 12) % 2) ? 200.0f : 150.0f;
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uint8_t>(p[c] * a + under * (1 - a));
        }
    return out;
}

// Real photos beside their three candidates, one row each, written to `sheet`.
void contact_sheet(std::vector<fs::path> const& photos, fs::path const& sheet)
{
    int const row_height = 240;
    std::vector<cv::Mat> rows;
    int width = 0;
    for (auto const& file : photos) {
        std::vector<unsigned char> bytes;
        {
            FILE* f = std::fopen(file.c_str(), "rb");
            if (!f)
                continue;
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(static_cast<unsigned char>(c));
            std::fclose(f);
        }
        auto photo = decode_photo(bytes);
        if (!photo)
            continue;
        std::vector<cv::Mat> cells { on_checkers(*photo, row_height) };
        for (auto const& candidate : make_candidates(*photo))
            cells.push_back(on_checkers(candidate.picture, row_height));
        cv::Mat row;
        cv::hconcat(cells, row);
        width = std::max(width, row.cols);
        rows.push_back(row);
    }
    if (rows.empty())
        return;
    for (auto& row : rows)
        cv::copyMakeBorder(row, row, 0, 4, 0, width - row.cols, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    cv::Mat out;
    cv::vconcat(rows, out);
    cv::imwrite(sheet.string(), out);
    std::printf("\nContact sheet of %zu real photos and their candidates: %s\n", rows.size(), sheet.c_str());
}

}

int main(int argc, char** argv)
{
    fs::path backgrounds_folder = default_backgrounds, dump_folder, sheet = fs::temp_directory_path() / "cutout-sheet.png";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--backgrounds")
            backgrounds_folder = argv[i + 1];
        else if (option == "--dump")
            dump_folder = argv[i + 1];
        else if (option == "--sheet")
            sheet = argv[i + 1];
    }
    std::vector<fs::path> backgrounds;
    if (fs::is_directory(backgrounds_folder)) {
        for (auto const& entry : fs::directory_iterator(backgrounds_folder))
            if (entry.path().extension() == ".jpg")
                backgrounds.push_back(entry.path());
    }
    std::sort(backgrounds.begin(), backgrounds.end());
    // Busy backdrops: a lit launch tower, gravel, grass.
    for (char const* name : { "rocket.jpg", "gravel.png", "grass.png" })
        if (fs::exists(fs::path(skimage_data) / name))
            backgrounds.push_back(fs::path(skimage_data) / name);
    if (backgrounds.empty()) {
        std::fprintf(stderr, "no background photos in %s (Debian: mate-backgrounds)\n", backgrounds_folder.c_str());
        return 1;
    }
    if (!dump_folder.empty())
        fs::create_directories(dump_folder);
    if (!std::getenv("SKIP_TIMING"))
        time_answer(backgrounds.front());
    if (!std::getenv("SKIP_QUALITY"))
        measure_quality(backgrounds, dump_folder);
    std::vector<fs::path> real;
    // ONLY=<name> puts one of them on the sheet.
    char const* only = std::getenv("ONLY");
    for (char const* name : { "chelsea", "astronaut", "coffee", "camera" })
        if (!only || std::string(only) == name)
            real.push_back(fs::path(skimage_data) / (std::string(name) + ".png"));
    contact_sheet(real, sheet);
}
