/*
 * Draws a test picture, hands out temporary folders and turns a video file back into BGRA
 * pictures. decode_clip drives the decoding: it opens the container, notes what the track says
 * about itself, then feeds packets to the decoder while receive_frames empties it into the clip.
 * One Decoder owns the FFmpeg objects for the length of that call, so an early return releases
 * them too. Decoding faults come back as text in the clip's error rather than as exceptions.
 */
#pragma once
// Shared by the render tests: a drawn pet, a scratch folder, and a decoder that reads a clip
// back with its alpha channel through libvpx, as a browser would.

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>
#include <random>

namespace zub::render::testing {

// libvpx greets every encoder and decoder it opens with its version; keep the test log for faults.
inline int const quiet_codec_log = [] {
    // An inline variable is one object for the whole program, so this runs once however many
    // sources include the header; the 0 only gives the variable something to hold.
    av_log_set_level(AV_LOG_ERROR);
    return 0;
}();

// Look at error first: a failed decode returns a fresh clip with nothing but the text, so frames
// read before the fault are dropped.
struct DecodedClip {
    std::string error; // empty when decoded
    std::vector<cv::Mat> frames; // BGRA, straight alpha
    double fps = 0;
    double duration_s = 0; // from the container header
    std::string alpha_mode; // the track's alpha mark as the demuxer reports it
    std::string codec;
};

// A yellow duck-like blob with straight alpha and soft edges, off-centre in its picture.
inline cv::Mat drawn_pet(int width = 640, int height = 520)
{
    // Starts with alpha 0 everywhere, so whatever the shapes leave uncovered stays transparent.
    cv::Mat pet(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // Places and sizes are fractions of the picture, so the drawing keeps its layout at other
    // sizes: at(0.42, 0.62) on 640 by 520 is the point (269, 322).
    auto const at = [&](double x, double y) { return cv::Point(cvRound(x * width), cvRound(y * height)); };
    auto const size = [&](double x, double y) { return cv::Size(cvRound(x * width), cvRound(y * height)); };
    // cv::ellipse takes half axes, so size(0.3, 0.26), 192 by 135, gives a body about 384 pixels
    // wide. Later shapes paint over earlier ones.
    cv::ellipse(pet, at(0.42, 0.62), size(0.3, 0.26), 0, 0, 360, cv::Scalar(70, 210, 255, 255), cv::FILLED, cv::LINE_AA);
    // The radius follows the height alone, which keeps the circle round at any proportions: 0.18 *
    // 520 gives 94.
    cv::circle(pet, at(0.66, 0.3), cvRound(0.18 * height), cv::Scalar(90, 220, 255, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(pet, at(0.82, 0.33), size(0.07, 0.04), 0, 0, 360, cv::Scalar(40, 140, 250, 255), cv::FILLED, cv::LINE_AA);
    cv::circle(pet, at(0.7, 0.25), cvRound(0.025 * height), cv::Scalar(40, 40, 40, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(pet, at(0.5, 0.89), size(0.12, 0.03), 0, 0, 360, cv::Scalar(40, 140, 250, 255), cv::FILLED, cv::LINE_AA);
    return pet;
}

// The folder and its files last exactly as long as the object, so reading them has to happen
// within its scope.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() / ("zub-render-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }

    ~ScratchFolder()
    {
        // The overload with an error_code reports a failed removal instead of throwing; an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

namespace decoding {

inline std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Pointers still null are fine for the FFmpeg release functions, so decode_clip can return at any
// stage. Pass it by reference, since a copy would free the same objects twice.
struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;

    ~Decoder()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Converts every frame the decoder has ready; the error text, or empty.
inline std::string receive_frames(Decoder& decoder, DecodedClip& clip)
{
    // One packet may yield no frame or several, so this asks until the decoder wants more input
    // (EAGAIN) or is drained (EOF); both are normal ends.
    for (;;) {
        int const code = avcodec_receive_frame(decoder.codec, decoder.frame);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return {};
        if (code < 0)
            return "decoding: " + av_text(code);
        AVFrame const* frame = decoder.frame;
        // Reuses the scaler while size and format stay the same and replaces it otherwise, so the
        // returned pointer must be the one kept.
        decoder.scaler = sws_getCachedContext(decoder.scaler, frame->width, frame->height,
            static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, AV_PIX_FMT_BGRA,
            SWS_BILINEAR, nullptr, nullptr, nullptr);
        // Allocated anew for each frame: copies of a cv::Mat share pixels, so one reused picture
        // would leave all entries in clip.frames showing the last frame.
        cv::Mat bgra(frame->height, frame->width, CV_8UC4);
        uint8_t* target[1] = { bgra.data };
        int const target_stride[1] = { static_cast<int>(bgra.step) };
        sws_scale(decoder.scaler, frame->data, frame->linesize, 0, frame->height, target, target_stride);
        clip.frames.push_back(bgra);
        // Without an alpha plane the conversion fills in full opacity, and alpha comparisons would
        // then mean nothing.
        if (frame->format != AV_PIX_FMT_YUVA420P)
            return "the decoder gave no alpha plane";
    }
}

}

inline DecodedClip failed(std::string error)
{
    DecodedClip clip;
    clip.error = std::move(error);
    return clip;
}

inline DecodedClip decode_clip(std::filesystem::path const& webm)
{
    using namespace decoding;
    DecodedClip clip;
    Decoder decoder;
    int code = avformat_open_input(&decoder.format, webm.c_str(), nullptr, nullptr);
    if (code < 0)
        return failed("opening: " + av_text(code));
    // Reads ahead to fill in what the header leaves out, such as the frame rate; the packets are
    // buffered and still come out of av_read_frame.
    code = avformat_find_stream_info(decoder.format, nullptr);
    if (code < 0)
        return failed("reading the stream info: " + av_text(code));
    if (decoder.format->nb_streams != 1)
        return failed("not exactly one stream");
    AVStream const* stream = decoder.format->streams[0];
    clip.codec = avcodec_get_name(stream->codecpar->codec_id);
    clip.fps = av_q2d(stream->avg_frame_rate);
    // The duration counts in units of 1 / AV_TIME_BASE second, so 2500000 becomes 2.5; the cast
    // keeps the fraction.
    clip.duration_s = decoder.format->duration / static_cast<double>(AV_TIME_BASE);
    if (auto const* tag = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0))
        clip.alpha_mode = tag->value;

    // The native vp9 decoder ignores the alpha layer; libvpx's reads it.
    AVCodec const* vpx = avcodec_find_decoder_by_name("libvpx-vp9");
    if (!vpx)
        return failed("no libvpx-vp9 decoder");
    decoder.codec = avcodec_alloc_context3(vpx);
    avcodec_parameters_to_context(decoder.codec, stream->codecpar);
    code = avcodec_open2(decoder.codec, vpx, nullptr);
    if (code < 0)
        return failed("opening the decoder: " + av_text(code));

    while ((code = av_read_frame(decoder.format, decoder.packet)) >= 0) {
        code = avcodec_send_packet(decoder.codec, decoder.packet);
        // Released before the code is checked, so the failing path lets go of the packet as well.
        av_packet_unref(decoder.packet);
        if (code < 0)
            return failed("sending a packet: " + av_text(code));
        // Emptying the decoder after each packet leaves it room to accept the next one.
        if (auto failure = receive_frames(decoder, clip); !failure.empty())
            return failed(failure);
    }
    // A null packet tells the decoder that input has ended, so it hands out frames it was still
    // holding back; without it the clip could miss its tail.
    avcodec_send_packet(decoder.codec, nullptr);
    if (auto failure = receive_frames(decoder, clip); !failure.empty())
        return failed(failure);
    return clip;
}

}
