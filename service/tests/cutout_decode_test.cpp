// decode_photo: which files are taken, which are refused and why, and what comes out.

#include "cutout/cutout.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

using namespace zub::cutout;
using Bytes = std::vector<unsigned char>;

// Lends the vector's bytes to decode_photo as a span without copying them, so `bytes` has to
// outlive the call. An empty vector becomes a span of length zero, which is what the "empty" row
// of the refusals relies on.
zub::Expected<cv::Mat> decode(Bytes const& bytes)
{
    return decode_photo(std::span<unsigned char const>(bytes.data(), bytes.size()));
}

// A small picture with a gradient, a transparent left half and a half-transparent corner.
cv::Mat sample_bgra()
{
    // The Mat constructor takes rows before columns, so this is 64 wide and 48 high, the
    // cv::Size(64, 48) expected after decoding.
    cv::Mat picture(48, 64, CV_8UC4);
    // The factors keep the gradient inside a byte: x * 4 ends at 252 and y * 5 at 235. Colour is
    // written under the transparent half too, so (3, 3) holds 12, 15, 200 with alpha 0, and a
    // decoder that drops hidden colour would show.
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(x * 4), uint8_t(y * 5), 200, x < 32 ? 0 : 255);
    // Covers x 56 to 63 and y 40 to 47, so the point (60, 44) checked below lies well inside it.
    picture(cv::Rect(56, 40, 8, 8)).setTo(cv::Scalar(10, 20, 30, 128));
    return picture;
}

// The extension picks the codec, and an empty `params` leaves the codec at its defaults.
Bytes encoded(std::string const& extension, cv::Mat const& picture, std::vector<int> const& params = {})
{
    Bytes bytes;
    cv::imencode(extension, picture, bytes, params);
    return bytes;
}

// `size` bytes: `head` first, zeros after.
Bytes padded(std::initializer_list<unsigned char> head, size_t size)
{
    // Taking the larger of the two sizes keeps the copy below inside the buffer even when `head`
    // is longer than `size`.
    Bytes bytes(std::max(size, head.size()), 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

void put_big_endian(Bytes& bytes, size_t at, uint32_t value, int count)
{
    // Fills from the last byte back to the first, taking the low byte each time. With count 2,
    // 6001 (0x1771) puts 0x71 at `at + 1` and then 0x17 at `at`.
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = uint8_t(value);
}

Bytes with_tail(Bytes bytes, std::initializer_list<unsigned char> tail)
{
    bytes.insert(bytes.end(), tail);
    return bytes;
}

// Headers that claim a size and carry no picture data: refused by the header alone.
Bytes png_claiming(uint32_t width, uint32_t height)
{
    // 33 bytes are the signature (8) and one whole IHDR chunk: length (4), type (4), data (13) and
    // checksum (4). The data starts at 16, so width lies at 16 to 19 and height at 20 to 23. The
    // checksum stays zero.
    Bytes bytes = padded({ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' }, 33);
    put_big_endian(bytes, 16, width, 4);
    put_big_endian(bytes, 20, height, 4);
    bytes[24] = 8; // bit depth
    bytes[25] = 6; // colour with alpha
    return bytes;
}

Bytes jpeg_claiming(uint16_t width, uint16_t height)
{
    Bytes bytes = padded({ 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, // APP0
                             0xFF, 0xC0, 0, 17, 8, 0, 0, 0, 0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1 },     // SOF0
        39);
    // The frame header's marker is at 20, its length at 22 and its sample precision at 24. Height
    // comes before width in this format, hence 25 for height and 27 for width.
    put_big_endian(bytes, 25, height, 2);
    put_big_endian(bytes, 27, width, 2);
    return bytes;
}

Bytes webp_claiming(uint32_t width, uint32_t height)
{
    Bytes bytes = padded({ 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0 }, 40);
    // The extended header stores each side less one, in three bytes with the lowest first. A width
    // of 6001 is written as 6000 (0x1770): 0x70 at 24, 0x17 at 25 and 0 at 26.
    for (int i = 0; i < 3; ++i) {
        bytes[24 + i] = uint8_t((width - 1) >> (8 * i));
        bytes[27 + i] = uint8_t((height - 1) >> (8 * i));
    }
    return bytes;
}

TEST(DecodePhoto, AcceptsPngJpegAndWebpAsBgra)
{
    cv::Mat const picture = sample_bgra();
    cv::Mat opaque;
    // JPEG has no alpha channel, so the lossy rows start from three channels, yet the result must
    // still have four.
    cv::cvtColor(picture, opaque, cv::COLOR_BGRA2BGR);
    struct Case {
        char const* name;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        { "PNG with alpha", encoded(".png", picture) },
        { "JPEG", encoded(".jpg", opaque, { cv::IMWRITE_JPEG_QUALITY, 95 }) },
        { "progressive JPEG", encoded(".jpg", opaque, { cv::IMWRITE_JPEG_PROGRESSIVE, 1 }) },
        { "JPEG with other data after its end, as a motion photo has", with_tail(encoded(".jpg", opaque), { 0, 0, 0xFF, 0xDA, 0, 0 }) },
        { "grey PNG", encoded(".png", cv::Mat(48, 64, CV_8U, cv::Scalar(77))) },
        { "16-bit PNG", encoded(".png", cv::Mat(48, 64, CV_16UC3, cv::Scalar(65535, 0, 32896))) },
    };
    // OpenCV can be built without a WebP encoder; these rows are then left out and the others
    // still run.
    if (cv::haveImageWriter(".webp")) {
        cases.push_back({ "lossy WebP", encoded(".webp", opaque, { cv::IMWRITE_WEBP_QUALITY, 90 }) });
        // A quality above 100 asks OpenCV for lossless WebP.
        cases.push_back({ "lossless WebP with alpha", encoded(".webp", picture, { cv::IMWRITE_WEBP_QUALITY, 101 }) });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = decode(c.bytes);
        // Ends the test at the first refusal, because the lines below dereference `photo`.
        ASSERT_TRUE(photo) << photo.error();
        EXPECT_EQ(photo->type(), CV_8UC4);
        EXPECT_EQ(photo->size(), cv::Size(64, 48));
    }
}

TEST(DecodePhoto, KeepsThePicturesOwnAlphaAndConvertsDepthAndGrey)
{
    struct Case {
        char const* name;
        Bytes bytes;
        cv::Point at;
        cv::Vec4b expected;
    };
    // The rows compare exact values, so they use lossless formats. Points are x then y: (40, 10)
    // gives 40 * 4 = 160 and 10 * 5 = 50. Grey is repeated in the three colours with alpha 255
    // added. 16-bit values shrink to 8 bits: 65535 to 255, and 32896, which is 128 * 257, to 128.
    std::vector<Case> cases = {
        { "transparent half", encoded(".png", sample_bgra()), { 3, 3 }, { 12, 15, 200, 0 } },
        { "half-transparent corner", encoded(".png", sample_bgra()), { 60, 44 }, { 10, 20, 30, 128 } },
        { "opaque half", encoded(".png", sample_bgra()), { 40, 10 }, { 160, 50, 200, 255 } },
        { "grey", encoded(".png", cv::Mat(8, 8, CV_8U, cv::Scalar(77))), { 1, 1 }, { 77, 77, 77, 255 } },
        { "16-bit", encoded(".png", cv::Mat(8, 8, CV_16UC3, cv::Scalar(65535, 0, 32896))), { 1, 1 }, { 255, 0, 128, 255 } },
    };
    if (cv::haveImageWriter(".webp"))
        cases.push_back({ "WebP alpha", encoded(".webp", sample_bgra(), { cv::IMWRITE_WEBP_QUALITY, 101 }), { 60, 44 }, { 10, 20, 30, 128 } });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = decode(c.bytes);
        ASSERT_TRUE(photo) << photo.error();
        EXPECT_EQ(photo->at<cv::Vec4b>(c.at), c.expected);
    }
}

TEST(DecodePhoto, RefusesOtherFormatsAndBrokenFiles)
{
    cv::Mat const picture = sample_bgra();
    Bytes const png = encoded(".png", picture);
    cv::Mat opaque;
    cv::cvtColor(picture, opaque, cv::COLOR_BGRA2BGR);
    Bytes const jpeg = encoded(".jpg", opaque);
    Bytes const progressive = encoded(".jpg", opaque, { cv::IMWRITE_JPEG_PROGRESSIVE, 1 });
    // Keeps the first `size` bytes; `size` must not exceed the length of the file.
    auto const cut = [](Bytes const& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); };
    struct Case {
        char const* name;
        Bytes bytes;
        char const* message;
    };
    // `message` is a part of the expected error, so each row also pins which check refused the
    // file. Twenty bytes of PNG hold the width but not the height. Half a PNG has a whole header
    // and fails later, in decoding. Dropping a JPEG's last two bytes takes away just its end
    // marker.
    Case const cases[] = {
        { "empty", {}, "empty" },
        { "GIF", { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';' }, "not a PNG, JPEG or WebP" },
        { "BMP", encoded(".bmp", picture), "not a PNG, JPEG or WebP" },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' }, "not a PNG, JPEG or WebP" },
        { "RIFF but not WebP", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' }, "not a PNG, JPEG or WebP" },
        { "PNG cut inside its header", Bytes(png.begin(), png.begin() + 20), "ends before its picture size" },
        { "PNG cut inside its data", Bytes(png.begin(), png.begin() + png.size() / 2), "could not be decoded" },
        { "JPEG cut inside its data", cut(jpeg, jpeg.size() * 9 / 10), "ends before its picture does" },
        { "JPEG cut just before its end", cut(jpeg, jpeg.size() - 2), "ends before its picture does" },
        { "progressive JPEG cut inside its last scan", cut(progressive, progressive.size() - 40), "ends before its picture does" },
        { "JPEG without a frame header", { 0xFF, 0xD8, 0xFF, 0xD9 }, "no frame header" },
        { "WebP without a picture chunk", padded({ 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'J', 'U', 'N', 'K' }, 30), "no picture chunk" },
        { "PNG of no pixels", png_claiming(0, 10), "no pixels" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = decode(c.bytes);
        ASSERT_FALSE(photo);
        EXPECT_NE(photo.error().find(c.message), std::string::npos) << photo.error();
    }
}

// A decompression bomb is refused by its header; none of these carries any picture data,
// so reaching the decoder would give a different message.
TEST(DecodePhoto, RefusesOversizedPicturesByTheirHeader)
{
    struct Case {
        char const* name;
        Bytes bytes;
    };
    // 6001 is one past the limit, and one side over it is enough however small the other is. 65535
    // is the most a JPEG's two-byte height can say.
    Case const cases[] = {
        { "PNG too wide", png_claiming(6001, 100) },
        { "PNG too high", png_claiming(100, 6001) },
        { "PNG bomb", png_claiming(100000, 100000) },
        { "JPEG too wide", jpeg_claiming(6001, 4000) },
        { "JPEG too high", jpeg_claiming(4000, 65535) },
        { "WebP too wide", webp_claiming(6001, 10) },
        { "WebP bomb", webp_claiming(16383, 16383) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = decode(c.bytes);
        ASSERT_FALSE(photo);
        EXPECT_NE(photo.error().find("at most 6000 × 6000 px"), std::string::npos) << photo.error();
    }

    Bytes large = encoded(".png", sample_bgra());
    // A real PNG padded with zeros to one byte over the limit: its header and picture are good, so
    // the length is the reason left to refuse it.
    large.resize(max_photo_bytes + 1, 0);
    auto photo = decode(large);
    ASSERT_FALSE(photo);
    EXPECT_NE(photo.error().find("larger than 25 MB"), std::string::npos) << photo.error();
}

TEST(DecodePhoto, TakesTheLargestAcceptedSide)
{
    // Two rows keep the picture small in memory while its width sits exactly on the limit, which
    // must be accepted.
    cv::Mat const strip(2, max_photo_side, CV_8UC3, cv::Scalar(1, 2, 3));
    auto photo = decode(encoded(".png", strip));
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->cols, max_photo_side);
}

TEST(EncodePng, RoundTripsThroughDecodePhoto)
{
    cv::Mat const picture = sample_bgra();
    auto const bytes = encode_png(picture);
    auto photo = decode(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(photo) << photo.error();
    // What shows comes back exactly; a wholly transparent pixel comes back transparent, its
    // colour cleared.
    cv::Mat alpha;
    cv::extractChannel(picture, alpha, 3);
    cv::Mat expected = picture.clone();
    // The transparent left half becomes 0, 0, 0, 0, while the corner with alpha 128 keeps its
    // colour. The clearing comes from encode_png: a PNG written by `encoded` keeps 12, 15, 200
    // under alpha 0 through the same decode_photo.
    expected.setTo(cv::Scalar::all(0), alpha == 0);
    // NORM_INF is the largest difference in any channel of any pixel, so zero means the two
    // pictures are identical.
    EXPECT_EQ(cv::norm(*photo, expected, cv::NORM_INF), 0.0);
}

}
