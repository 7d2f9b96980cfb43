// Prints what rendering action clips costs: per action the time and size of one clip from a
// typical 768 px cut-out, then the standard package's eight clips two at a time, as the service
// renders them. Drawing alone is measured beside each clip as the floor the encoder adds to.
//
// Usage: render_bench [folder to keep the clips in]
//        render_bench --sheets folder [cut-out.png ...]: contact sheets of every motion for the
//        three drawn subjects (and any cut-outs given), one row per motion, with the handles
//        found on each subject over its first picture.

#include "render/alpha.h"
#include "render/frame_painter.h"
#include "render/motion.h"
#include "render/render.h"
#include "cutout/cutout.h"
#include "../../service/tests/render_shapes.h"

#include <atomic>
#include <chrono>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace zub::render;

namespace {

constexpr char const* basic_package[] = { "idle", "walk", "run", "happy", "click", "sleep" };
constexpr char const* standard_package[] = { "idle", "walk", "run", "jump", "happy", "click", "sleep", "look" };

// Counts processor time of the calling thread alone, so both readings of an interval must be taken
// on the thread that does the work. Work handed to other threads is not included.
double thread_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Adds user and system time over all threads of the process, which is what a run with two workers
// needs; a per-thread clock read in the main thread would miss them both.
double process_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The machine is shared: the load beside the figures tells how much of the wall time was waiting.
std::string load_average()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (file) {
        if (!std::fgets(text, sizeof text, file))
            text[0] = '\0';
        std::fclose(file);
    }
    std::string line(text);
    // Keeps the text up to the third space, the three load figures: "0.50 0.40 0.30 1/200 999"
    // becomes "0.50 0.40 0.30". With the "?" fallback each search finds nothing, npos + 1 wraps
    // round to 0, and substr returns the whole text.
    return line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1));
}

// The steady clock does not jump when the system time is set, but its start is arbitrary, so only
// the difference of two readings means anything.
double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The default duck at 768 px, cropped to itself with a margin as a cut-out candidate is; a drawn
// blob when the SVG renderer is missing.
cv::Mat typical_cutout(fs::path const& scratch)
{
    // The drawing is located from the source path recorded at compile time, not from the working
    // directory.
    fs::path const svg = fs::path(__FILE__).parent_path() / "../../art/duck/duck.svg";
    fs::path const png = scratch / "duck.png";
    std::string const command = "rsvg-convert --width 768 --height 768 --format png --output '" + png.string() + "' '" + svg.string() + "'";
    cv::Mat picture;
    if (std::system(command.c_str()) == 0)
        picture = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
    // The unchanged read above keeps the alpha channel, which the crop below depends on. A failed
    // command leaves the picture empty, so it lands in this same fallback.
    if (picture.empty() || picture.channels() != 4) {
        std::printf("(rsvg-convert unavailable: using a drawn blob)\n");
        picture = cv::Mat(768, 768, CV_8UC4, cv::Scalar::all(0));
        cv::ellipse(picture, cv::Point(384, 430), cv::Size(300, 250), 0, 0, 360, cv::Scalar(70, 210, 255, 255), cv::FILLED, cv::LINE_AA);
        return picture;
    }
    std::vector<cv::Mat> planes;
    cv::split(picture, planes);
    cv::Rect const box = cv::boundingRect(planes[3] > 0);
    int const margin = 24;
    // The intersection clips the margin at the picture's edge: a box starting at x = 10 would
    // begin at -14 and is cut back to 0. Without it the crop would reach outside the picture and
    // OpenCV would throw.
    cv::Rect const padded = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) & cv::Rect(0, 0, picture.cols, picture.rows);
    cv::Mat cropped = picture(padded).clone();
    // Brings the longer side to 768 and keeps the proportions: a 600x500 crop gets scale 1.28 and
    // becomes 768x640.
    double const scale = 768.0 / std::max(cropped.cols, cropped.rows);
    cv::resize(cropped, cropped, cv::Size(), scale, scale, cv::INTER_AREA);
    return cropped;
}

// Painting alone, split into bending the mesh and drawing (the frame through the mesh, the marks
// and the colour bleed the encoder is given), as the floor the encoder adds to.
FramePainter::Times paint_only(cv::Mat const& pet, Motion const& motion)
{
    FramePainter::Times times;
    double const start = wall_seconds();
    auto painter = FramePainter::create(pet, 384);
    times.deforming += wall_seconds() - start; // finding the handles and the mesh
    int const frames = frame_count(motion);
    for (int index = 0; index < frames; ++index) {
        // The position runs from 0 up to, but not including, 1. With 20 frames the last is painted
        // at 0.95, so a looping motion does not show its first picture twice.
        cv::Mat const frame = painter->paint(motion, static_cast<double>(index) / frames, &times);
        // The bleed is timed by hand because straight_with_bleed takes no Times to add to; its
        // cost is counted as drawing.
        double const bleed_start = wall_seconds();
        cv::Mat const straight_frame = straight_with_bleed(frame);
        (void)straight_frame;
        times.drawing += wall_seconds() - bleed_start;
    }
    return times;
}

// The figures of one render. After a failure ok stays false and the three sizes stay 0, so sums
// over results need no special case, but wall and cpu still hold the time spent.
struct Rendered {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    std::uintmax_t clip_bytes = 0;
    std::uintmax_t poster_bytes = 0;
    std::uintmax_t sheet_bytes = 0;
    ClipInfo info {};
};

// Renders one action into three files named after its key. The folder must exist already, and keys
// must be distinct within it or later clips replace earlier ones.
Rendered render_one(cv::Mat const& pet, std::string const& key, fs::path const& folder)
{
    Rendered rendered;
    fs::path const webm = folder / (key + ".webm");
    fs::path const poster = folder / (key + ".png");
    fs::path const sheet = folder / (key + "-frames.png");
    double const wall_start = wall_seconds();
    double const cpu_start = thread_cpu_seconds();
    auto const info = render_action(pet, key, webm, poster, sheet);
    // Read before the error check and the file sizes, so that printing and disk queries stay out
    // of the figures.
    rendered.cpu = thread_cpu_seconds() - cpu_start;
    rendered.wall = wall_seconds() - wall_start;
    if (!info) {
        std::printf("%s failed: %s\n", key.c_str(), info.error().c_str());
        return rendered;
    }
    rendered.ok = true;
    rendered.info = *info;
    // This form of file_size throws when the file is absent, so a render that reports success must
    // have left all three files behind.
    rendered.clip_bytes = fs::file_size(webm);
    rendered.poster_bytes = fs::file_size(poster);
    rendered.sheet_bytes = fs::file_size(sheet);
    return rendered;
}

}

namespace {

// A package as the job runner renders it: two workers taking keys in order. Returns the clips made.
template <std::size_t count>
int render_package(cv::Mat const& pet, char const* name, char const* const (&keys)[count], fs::path const& scratch)
{
    // Each package gets its own folder, because both contain keys such as "idle" whose files would
    // otherwise overwrite each other.
    fs::path const package = scratch / name;
    fs::create_directories(package);
    // Sized before the threads start: each worker writes only to the slot of the index it took, so
    // no lock is needed and the vector never reallocates under them.
    std::vector<Rendered> results(count);
    std::atomic<std::size_t> next { 0 };
    double const wall_start = wall_seconds();
    double const cpu_start = process_cpu_seconds();
    auto worker = [&] {
        // The atomic increment hands every index to exactly one worker. Each worker stops on its
        // first index past the end, so with 8 keys the counter finishes at 10.
        for (std::size_t index; (index = next++) < results.size();)
            results[index] = render_one(pet, keys[index], package);
    };
    std::thread first(worker);
    std::thread second(worker);
    // Both joins must come before the clocks and results are read, and before the locals that the
    // worker captures by reference go away.
    first.join();
    second.join();
    double const wall = wall_seconds() - wall_start;
    double const cpu = process_cpu_seconds() - cpu_start;
    std::uintmax_t total_bytes = 0;
    int succeeded = 0;
    for (auto const& result : results) {
        total_bytes += result.clip_bytes;
        succeeded += result.ok ? 1 : 0;
    }
    // The mean divides by all keys, failed ones included. A cpu/wall figure near 2 means both
    // workers were kept busy: 20 s of cpu in 10 s of wall time gives 2.00.
    std::printf("%s package, 2 at a time: %d/%zu clips, wall %.2f s (target 15 s), cpu %.2f s = %.2f s per clip, "
                "cpu/wall %.2f of 2 cores, clips %.1f KB in all, load average %s\n",
        name, succeeded, results.size(), wall, cpu, cpu / results.size(), cpu / wall, total_bytes / 1024.0, load_average().c_str());
    return succeeded;
}

// Lays a frame over a chequered backdrop of 16 px squares so that its transparent parts can be
// seen.
cv::Mat over_backdrop(cv::Mat const& premultiplied_frame)
{
    cv::Mat result(premultiplied_frame.size(), CV_8UC3);
    for (int y = 0; y < result.rows; ++y)
        for (int x = 0; x < result.cols; ++x) {
            auto const pixel = premultiplied_frame.at<cv::Vec4b>(y, x);
            int const backdrop = ((x / 16 + y / 16) % 2) ? 235 : 250;
            // The colour is already multiplied by alpha, so only the backdrop is weighted. Colour
            // 100 with alpha 128 over 250 gives 100 + 250 * 127 / 255 = 224; alpha 0 leaves the
            // plain backdrop.
            for (int c = 0; c < 3; ++c)
                result.at<cv::Vec3b>(y, x)[c] = static_cast<unsigned char>(pixel[c] + backdrop * (255 - pixel[3]) / 255);
        }
    return result;
}

void write_sheet(cv::Mat const& pet, std::string const& name, fs::path const& folder)
{
    constexpr int cell = 160;
    constexpr int columns = 8;
    auto const painter = FramePainter::create(pet, 384);
    if (!painter) {
        std::printf("%s: %s\n", name.c_str(), painter.error().c_str());
        return;
    }
    auto const all = motions();
    // One row per motion and nine columns of 160 px, 1440 px in all; the first column is for
    // labels and the other eight hold the pictures.
    cv::Mat sheet(static_cast<int>(all.size()) * cell, (columns + 1) * cell, CV_8UC3, cv::Scalar(255, 255, 255));
    for (std::size_t row = 0; row < all.size(); ++row) {
        Motion const& motion = all[row];
        for (int column = 0; column < columns; ++column) {
            cv::Mat frame = over_backdrop(painter->paint(motion, static_cast<double>(column) / columns));
            // Draws a level guide at row 338 (0.88 * 384 rounded) before shrinking, so vertical
            // movement can be judged against the same height in each picture.
            cv::line(frame, cv::Point(0, cvRound(0.88 * 384)), cv::Point(383, cvRound(0.88 * 384)), cv::Scalar(200, 200, 200), 1);
            // The target is a view into the sheet. Its size and type already match the result, so
            // resize fills it in place; a mismatch would make OpenCV allocate a new image and
            // leave the sheet blank.
            cv::resize(frame, sheet(cv::Rect((column + 1) * cell, static_cast<int>(row) * cell, cell, cell)), cv::Size(cell, cell), 0, 0, cv::INTER_AREA);
        }
        cv::putText(sheet, std::string(motion.key), cv::Point(8, static_cast<int>(row) * cell + 24), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(0, 0, 0), 2);
        cv::imwrite((folder / ("strip-" + name + "-" + std::string(motion.key) + ".png")).string(),
            sheet(cv::Rect(cell, static_cast<int>(row) * cell, columns * cell, cell)));
    }
    // The rig over the pet as fitted (facing right).
    Rig const& rig = painter->rig();
    // Fits the longer side of the rig into 140 px, leaving 10 px on either side of the 160 px
    // cell. Heights are squeezed by a further 0.8 and start at 40, so the lowest point lands at
    // 152 at most.
    double const scale = (cell - 20.0) / std::max(rig.width, rig.height);
    cv::Mat rest(cell, cell, CV_8UC3, cv::Scalar(255, 255, 255));
    auto const at = [&](cv::Point2d p) { return cv::Point(cvRound(10 + p.x * scale), cvRound(40 + p.y * scale * 0.8)); };
    for (auto const& handle : handles_of(rig)) {
        // Colours are in BGR order: the head is red, feet and knees green, the tail blue and other
        // handles grey.
        cv::Scalar const colour = handle.part == Part::head ? cv::Scalar(0, 0, 255)
            : handle.part == Part::foot || handle.part == Part::knee ? cv::Scalar(0, 160, 0)
            : handle.part == Part::tail ? cv::Scalar(255, 0, 0)
            : cv::Scalar(80, 80, 80);
        cv::circle(rest, at(handle.rest), 3, colour, cv::FILLED);
    }
    rest.copyTo(sheet(cv::Rect(0, cell, cell, cell)));
    cv::imwrite((folder / ("sheet-" + name + ".png")).string(), sheet);
    std::printf("%s: %zu legs%s, tail %s, heavier end %s\n", name.c_str(), rig.has_legs ? rig.legs.size() : 0,
        rig.has_legs ? "" : " (soft body)", rig.tail ? "yes" : "no", rig.heavier_front ? "front" : "back");
}

int write_sheets(int argc, char** argv)
{
    fs::path const folder = argv[2];
    fs::create_directories(folder);
    for (auto const& subject : zub::render::testing::subjects())
        write_sheet(subject.picture, subject.name, folder);
    for (int index = 3; index < argc; ++index) {
        // Pictures with four channels are used as they are, three-channel ones go through the
        // cut-out step first, and others, such as greyscale, are reported and skipped without
        // ending the run.
        cv::Mat picture = cv::imread(argv[index], cv::IMREAD_UNCHANGED);
        if (!picture.empty() && picture.channels() == 3) {
            // A photo: cut out as the studio does, its first candidate.
            cv::cvtColor(picture, picture, cv::COLOR_BGR2BGRA);
            auto const candidates = zub::cutout::make_candidates(picture);
            picture = candidates.empty() ? cv::Mat() : candidates.front().picture;
        }
        if (picture.empty() || picture.channels() != 4) {
            std::printf("%s: not a picture\n", argv[index]);
            continue;
        }
        // Sheets are named by the file name without folder or extension, so a/cat.png and
        // b/cat.jpg would both write sheet-cat.png and the later one wins.
        write_sheet(picture, fs::path(argv[index]).stem().string(), folder);
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--sheets")
        return write_sheets(argc, argv);
    av_log_set_level(AV_LOG_ERROR); // libvpx greets every encoder it opens
    // The process id keeps runs going on at the same time out of each other's folder.
    fs::path const scratch = fs::temp_directory_path() / ("zub-render-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    // Without an argument the single clips go to the scratch folder and are deleted with it at the
    // end. The package clips go there in either case.
    fs::path const keep = argc > 1 ? fs::path(argv[1]) : scratch;
    fs::create_directories(keep);

    cv::Mat const pet = typical_cutout(scratch);
    std::printf("cut-out %dx%d, clips %dx%d, %u cores, load average %s\n\n", pet.cols, pet.rows, 384, 384,
        std::thread::hardware_concurrency(), load_average().c_str());

    std::printf("%-8s %6s %5s %9s %9s %10s %8s %10s %9s %10s %9s\n", "action", "frames", "fps", "wall ms", "cpu ms", "deform ms",
        "draw ms", "encode ms", "clip KB", "poster KB", "sheet KB");
    double total_cpu = 0;
    int rendered_count = 0;
    for (Motion const& motion : motions()) {
        std::string const key(motion.key);
        Rendered const one = render_one(pet, key, keep);
        FramePainter::Times const painting = paint_only(pet, motion);
        if (!one.ok)
            continue;
        total_cpu += one.cpu;
        ++rendered_count;
        // Encoding is not measured but is what remains of the wall time: 900 ms less 200 deforming
        // and 300 drawing gives 400. Painting was timed in a separate run that may come out
        // slower, hence the floor at 0.
        double const encoding = std::max(0.0, one.wall - painting.deforming - painting.drawing);
        std::printf("%-8s %6d %5d %9.0f %9.0f %10.0f %8.0f %10.0f %9.1f %10.1f %9.1f\n", key.c_str(), one.info.frames, one.info.fps,
            one.wall * 1000, one.cpu * 1000, painting.deforming * 1000, painting.drawing * 1000, encoding * 1000,
            one.clip_bytes / 1024.0, one.poster_bytes / 1024.0, one.sheet_bytes / 1024.0);
    }
    if (rendered_count > 0)
        std::printf("mean cpu per clip, one at a time: %.2f s\n\n", total_cpu / rendered_count);

    // C++ leaves open which of the two packages runs first, but the calls cannot overlap, so
    // neither disturbs the other's timing.
    int const succeeded = render_package(pet, "basic", basic_package, scratch) + render_package(pet, "standard", standard_package, scratch);
    int const wanted = static_cast<int>(std::size(basic_package) + std::size(standard_package));

    std::error_code ignored;
    // The error_code form keeps a failed clean-up from throwing, so the exit status still depends
    // on the package clips alone: 6 + 8 = 14 must succeed.
    fs::remove_all(scratch, ignored);
    return succeeded == wanted ? 0 : 1;
}
