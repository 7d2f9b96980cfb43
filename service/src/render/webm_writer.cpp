/*
 * Encodes BGRA frames as VP9 with alpha and muxes them into a WebM through FFmpeg. Opening sets up
 * the muxer, encoder, converter and file; each write then converts one picture, sends it to the
 * encoder and drains the finished packets into the file. Finishing flushes the encoder, drains
 * once more, writes the trailer and closes the file. The calls must come in that order, with no
 * frame after the finish. All FFmpeg objects live in one owner, so an early return at any stage
 * releases them.
 */
#include "render/webm_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace zub::render {

namespace {

std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Error av_failure(char const* stage, int code)
{
    return Error { std::string(stage) + ": " + av_text(code) };
}

// Tuned for short clips made on a shared machine: one thread per clip, constant quality so a still
// pose costs next to nothing, and the fastest "good" speed. The "realtime" presets run three times
// faster but leave alpha 1 instead of 0 in flat clear areas, so the background would not be
// fully transparent.
struct EncoderOption {
    char const* name;
    char const* value;
};
// With no lag the encoder does not hold frames back to look ahead, and the alternate reference
// frames, which rely on looking ahead, are off as well.
constexpr EncoderOption encoder_options[] = {
    { "deadline", "good" },
    { "cpu-used", "5" },
    { "crf", "34" },
    { "row-mt", "0" },
    { "lag-in-frames", "0" },
    { "auto-alt-ref", "0" },
};

}

// Owns the FFmpeg objects. Each pointer starts as null and the free calls accept null, so a
// half-built set can be destroyed.
struct WebmWriter::Parts {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;

    ~Parts()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            // Freeing the format context does not close a file opened with avio_open. After a
            // successful finish this pointer is already null and nothing is closed twice.
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

WebmWriter::WebmWriter(std::unique_ptr<Parts> parts)
    : m_parts(std::move(parts))
{
}

// Defined here because the unique_ptr needs the complete Parts to delete it, and the header only
// declares that type.
WebmWriter::~WebmWriter() = default;

Expected<std::unique_ptr<WebmWriter>> WebmWriter::open(std::filesystem::path const& path, WebmSettings const& settings)
{
    auto parts = std::make_unique<Parts>();
    std::string const file = path.string();

    int code = avformat_alloc_output_context2(&parts->format, nullptr, "webm", file.c_str());
    if (code < 0)
        return av_failure("allocating the WebM muxer", code);

    AVCodec const* encoder = avcodec_find_encoder_by_name("libvpx-vp9");
    if (!encoder)
        return Error { "the libvpx-vp9 encoder is not available in this FFmpeg" };

    parts->stream = avformat_new_stream(parts->format, nullptr);
    if (!parts->stream)
        return Error { "adding the video stream: out of memory" };
    parts->codec = avcodec_alloc_context3(encoder);
    if (!parts->codec)
        return Error { "allocating the VP9 encoder: out of memory" };

    AVCodecContext* codec = parts->codec;
    codec->width = settings.width;
    codec->height = settings.height;
    codec->pix_fmt = AV_PIX_FMT_YUVA420P;
    // One tick is one frame, so timestamps simply count frames: at 24 fps, timestamp 12 is half a
    // second.
    codec->time_base = AVRational { 1, settings.fps };
    codec->framerate = AVRational { settings.fps, 1 };
    codec->gop_size = settings.frames;
    // A bit rate of 0 leaves the quality to crf alone; any other value would make it a rate to
    // keep to.
    codec->bit_rate = 0;
    codec->thread_count = 1;
    // Must be set before the encoder opens, since that is when the encoder decides where its
    // header data goes.
    if (parts->format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    for (auto const& option : encoder_options) {
        code = av_opt_set(codec->priv_data, option.name, option.value, 0);
        if (code < 0)
            return av_failure((std::string("setting the encoder option ") + option.name).c_str(), code);
    }

    code = avcodec_open2(codec, encoder, nullptr);
    if (code < 0)
        return av_failure("opening the VP9 encoder", code);
    // Copied only after opening, when the encoder has settled its parameters and header data.
    code = avcodec_parameters_from_context(parts->stream->codecpar, codec);
    if (code < 0)
        return av_failure("copying the encoder parameters to the stream", code);
    // Only a wish: writing the header may replace it with the muxer's own time base, which is why
    // drain rescales every packet.
    parts->stream->time_base = codec->time_base;
    parts->stream->avg_frame_rate = codec->framerate;

    parts->frame = av_frame_alloc();
    parts->packet = av_packet_alloc();
    if (!parts->frame || !parts->packet)
        return Error { "allocating a frame: out of memory" };
    parts->frame->format = codec->pix_fmt;
    parts->frame->width = codec->width;
    parts->frame->height = codec->height;
    // Allocates from the format, width and height set just above, so those must come first.
    code = av_frame_get_buffer(parts->frame, 0);
    if (code < 0)
        return av_failure("allocating the frame buffer", code);

    // Both sizes are equal: this converts colours and splits alpha into its own plane, without
    // resizing.
    parts->scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA,
        settings.width, settings.height, AV_PIX_FMT_YUVA420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!parts->scaler)
        return Error { "creating the BGRA to YUVA converter" };

    // The file is opened last, so a failure in the setup above leaves an existing file at this
    // path untouched.
    code = avio_open(&parts->format->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (code < 0)
        return av_failure(("opening " + file).c_str(), code);
    code = avformat_write_header(parts->format, nullptr);
    if (code < 0)
        return av_failure("writing the WebM header", code);

    return std::unique_ptr<WebmWriter>(new WebmWriter(std::move(parts)));
}

Status WebmWriter::write(cv::Mat const& bgra)
{
    Parts& parts = *m_parts;
    // The converter was built for one size and format, and would read past the end of a smaller
    // picture.
    if (bgra.type() != CV_8UC4 || bgra.cols != parts.codec->width || bgra.rows != parts.codec->height)
        return Error { "a frame of the wrong size or type" };

    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a fresh one in that case, rather than overwriting it.
    int code = av_frame_make_writable(parts.frame);
    if (code < 0)
        return av_failure("making the frame writable", code);
    uint8_t const* source[1] = { bgra.data };
    // The row step, not four times the width, because a matrix may have gaps between its rows.
    int const source_stride[1] = { static_cast<int>(bgra.step) };
    sws_scale(parts.scaler, source, source_stride, 0, bgra.rows, parts.frame->data, parts.frame->linesize);
    parts.frame->pts = m_next_pts++;

    code = avcodec_send_frame(parts.codec, parts.frame);
    if (code < 0)
        return av_failure("sending a frame to the encoder", code);
    // Taking out all ready packets after each frame keeps the encoder able to accept the next one.
    return drain();
}

Status WebmWriter::drain()
{
    Parts& parts = *m_parts;
    for (;;) {
        int code = avcodec_receive_packet(parts.codec, parts.packet);
        // Both codes are normal ends: the encoder wants another frame, or it has been flushed and
        // is empty.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return Done {};
        if (code < 0)
            return av_failure("encoding a frame", code);
        // From frame counts to the stream's units: with milliseconds at 24 fps, timestamp 1
        // becomes 42.
        av_packet_rescale_ts(parts.packet, parts.codec->time_base, parts.stream->time_base);
        parts.packet->stream_index = parts.stream->index;
        // Takes over the packet's data and leaves the packet blank, so the next turn can reuse it.
        code = av_interleaved_write_frame(parts.format, parts.packet);
        if (code < 0)
            return av_failure("writing a packet", code);
    }
}

Status WebmWriter::finish()
{
    Parts& parts = *m_parts;
    // A null frame tells the encoder that no more will come, so the drain below runs to the end of
    // the stream.
    int code = avcodec_send_frame(parts.codec, nullptr);
    if (code < 0)
        return av_failure("flushing the encoder", code);
    if (auto drained = drain(); !drained)
        return drained;
    code = av_write_trailer(parts.format);
    if (code < 0)
        return av_failure("writing the WebM trailer", code);
    // Closed here rather than left to the destructor, which could not report a failure.
    code = avio_closep(&parts.format->pb);
    if (code < 0)
        return av_failure("closing the WebM file", code);
    return Done {};
}

}
