#pragma once
// Three subjects drawn as a cut-out would be (straight alpha, soft rim, one body colour at the
// rim): an animal seen from the side with legs and a tail, a face close-up, and a round body.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace zub::render::testing {

inline cv::Scalar const fur(60, 120, 200, 255); // BGRA, straight

struct Subject {
    std::string name;
    cv::Mat picture;
};

// Softens the rim as matting leaves it, keeping the colour under the alpha. The fur is drawn
// without antialiasing, which would darken the colour of its edge pixels.
inline cv::Mat with_soft_rim(cv::Mat const& sharp)
{
    cv::Mat alpha;
    cv::extractChannel(sharp, alpha, 3);
    cv::GaussianBlur(alpha, alpha, cv::Size(), 1.5);
    cv::Mat result = sharp.clone();
    for (int y = 0; y < result.rows; ++y)
        for (int x = 0; x < result.cols; ++x)
            if (sharp.at<cv::Vec4b>(y, x)[3] == 0)
                result.at<cv::Vec4b>(y, x) = cv::Vec4b(fur[0], fur[1], fur[2], 0);
    cv::insertChannel(alpha, result, 3);
    return result;
}

// A cat-like animal facing right: body, head with an ear and an eye, four legs, a raised tail.
inline cv::Mat side_animal()
{
    cv::Mat pet(420, 600, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::ellipse(pet, cv::Point(280, 200), cv::Size(170, 72), 0, 0, 360, fur, cv::FILLED, cv::LINE_8);
    cv::circle(pet, cv::Point(455, 130), 70, fur, cv::FILLED, cv::LINE_8);
    std::vector<cv::Point> const ear { { 420, 80 }, { 440, 30 }, { 470, 72 } };
    cv::fillConvexPoly(pet, ear, fur, cv::LINE_8);
    for (int x : { 140, 190, 350, 400 })
        cv::rectangle(pet, cv::Point(x, 230), cv::Point(x + 32, 400), fur, cv::FILLED, cv::LINE_8);
    std::vector<cv::Point> const tail { { 130, 180 }, { 60, 120 }, { 30, 60 }, { 48, 52 }, { 80, 108 }, { 140, 160 } };
    cv::fillPoly(pet, std::vector { tail }, fur, cv::LINE_8);
    cv::circle(pet, cv::Point(480, 115), 10, cv::Scalar(30, 30, 30, 255), cv::FILLED, cv::LINE_AA);
    cv::circle(pet, cv::Point(522, 145), 8, cv::Scalar(90, 90, 220, 255), cv::FILLED, cv::LINE_AA);
    cv::line(pet, cv::Point(300, 170), cv::Point(330, 230), cv::Scalar(40, 90, 160, 255), 6, cv::LINE_AA);
    return with_soft_rim(pet);
}

// A face filling the picture: round, two eyes, a nose and a mouth, two ears.
inline cv::Mat face_close_up()
{
    cv::Mat pet(500, 480, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::ellipse(pet, cv::Point(240, 270), cv::Size(210, 220), 0, 0, 360, fur, cv::FILLED, cv::LINE_8);
    for (int side : { -1, 1 }) {
        std::vector<cv::Point> const ear { { 240 + side * 90, 110 }, { 240 + side * 190, 20 }, { 240 + side * 200, 170 } };
        cv::fillConvexPoly(pet, ear, fur, cv::LINE_8);
        cv::circle(pet, cv::Point(240 + side * 80, 230), 26, cv::Scalar(30, 30, 30, 255), cv::FILLED, cv::LINE_AA);
        cv::circle(pet, cv::Point(240 + side * 72, 222), 8, cv::Scalar(255, 255, 255, 255), cv::FILLED, cv::LINE_AA);
    }
    cv::circle(pet, cv::Point(240, 310), 18, cv::Scalar(90, 90, 220, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(pet, cv::Point(240, 350), cv::Size(50, 26), 0, 20, 160, cv::Scalar(40, 60, 120, 255), 6, cv::LINE_AA);
    return with_soft_rim(pet);
}

// A round body sitting on the ground, eyes and a beak on its right side.
inline cv::Mat round_body()
{
    cv::Mat pet(460, 460, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::circle(pet, cv::Point(230, 240), 200, fur, cv::FILLED, cv::LINE_8);
    cv::circle(pet, cv::Point(320, 170), 20, cv::Scalar(30, 30, 30, 255), cv::FILLED, cv::LINE_AA);
    std::vector<cv::Point> const beak { { 380, 200 }, { 440, 220 }, { 380, 240 } };
    cv::fillConvexPoly(pet, beak, cv::Scalar(40, 160, 250, 255), cv::LINE_AA);
    cv::ellipse(pet, cv::Point(200, 280), cv::Size(90, 60), -20, 0, 360, cv::Scalar(45, 100, 175, 255), cv::FILLED, cv::LINE_AA);
    return with_soft_rim(pet);
}

inline std::vector<Subject> subjects()
{
    return { { "side_animal", side_animal() }, { "face", face_close_up() }, { "round_body", round_body() } };
}

}
