#include "cutout/saliency_model.h"

#include <algorithm>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

namespace zub::cutout {

namespace {

// ImageNet's statistics in RGB order, as most salient-object models are trained with.
cv::Scalar const imagenet_mean(0.485, 0.456, 0.406);
cv::Scalar const imagenet_deviation(0.229, 0.224, 0.225);

cv::Mat input_blob(cv::Mat const& picture)
{
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, picture.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    cv::resize(rgb, rgb, cv::Size(saliency_input_side, saliency_input_side), 0, 0, cv::INTER_AREA);
    rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
    cv::subtract(rgb, imagenet_mean, rgb);
    cv::divide(rgb, imagenet_deviation, rgb);
    return cv::dnn::blobFromImage(rgb);
}

// The one channel of the first output as a 2-D CV_32F picture, or an error naming its shape.
Expected<cv::Mat> single_channel(cv::Mat const& output)
{
    std::vector<int> const dims(output.size.p, output.size.p + output.dims);
    bool const one_channel = (dims.size() == 4 && dims[0] == 1 && dims[1] == 1) || (dims.size() == 3 && dims[0] == 1);
    if (!one_channel || output.type() != CV_32F) {
        std::string shape;
        for (int d : dims) {
            if (!shape.empty())
                shape += 'x';
            shape += std::to_string(d);
        }
        return Error { "its output is " + shape + ", not one channel (1x1xHxW)" };
    }
    int const h = dims[dims.size() - 2], w = dims[dims.size() - 1];
    return cv::Mat(h, w, CV_32F, const_cast<float*>(output.ptr<float>())).clone();
}

// OpenCV's reasons run over several lines, each after a "> ".
std::string one_line(std::string text)
{
    std::ranges::replace(text, '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '>'))
        text.pop_back();
    while (text.starts_with("> "))
        text.erase(0, 2);
    return text;
}

// Probabilities stay as they are; logits go through a sigmoid.
void to_probability(cv::Mat& scores)
{
    double low = 0, high = 0;
    cv::minMaxLoc(scores, &low, &high);
    if (low >= 0.0 && high <= 1.0)
        return;
    cv::exp(-scores, scores);
    scores = 1.0 / (1.0 + scores);
}

}

SaliencyModel::SaliencyModel(cv::dnn::Net net)
    : m_net(std::move(net))
{
}

Expected<std::shared_ptr<SaliencyModel>> SaliencyModel::load(std::filesystem::path const& file)
{
    std::string const name = "the cut-out model " + file.string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return Error { name + " is not a file" };
    std::shared_ptr<SaliencyModel> model;
    // The reason goes into our own message; OpenCV's log would only repeat it.
    auto const log_level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    struct RestoreLog {
        cv::utils::logging::LogLevel level;
        ~RestoreLog() { cv::utils::logging::setLogLevel(level); }
    } const restore { log_level };
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(file.string());
        if (net.empty())
            return Error { name + " holds no network" };
        model.reset(new SaliencyModel(std::move(net)));
        if (auto check = single_channel(model->run(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(128)))); !check)
            return Error { name + " does not fit: " + check.error() };
    } catch (cv::Exception const& e) {
        return Error { name + " cannot be used (wants a 1x3x" + std::to_string(saliency_input_side) + "x" + std::to_string(saliency_input_side)
            + " ONNX model with one output channel): " + one_line(e.err) };
    }
    return model;
}

cv::Mat SaliencyModel::run(cv::Mat const& picture) const
{
    cv::Mat const blob = input_blob(picture);
    std::lock_guard const guard(m_lock);
    m_net.setInput(blob);
    // The first output is the mask; a model with side outputs (deep supervision) lists them after.
    std::vector<cv::Mat> outputs;
    m_net.forward(outputs, m_net.getUnconnectedOutLayersNames());
    return outputs.at(0).clone();
}

cv::Mat SaliencyModel::predict(cv::Mat const& picture) const
{
    Expected<cv::Mat> scores = Error {};
    try {
        scores = single_channel(run(picture));
    } catch (cv::Exception const&) {
    }
    // Checked at load; should a picture still trip the model, the cut goes on without it.
    if (!scores)
        return {};
    to_probability(*scores);
    cv::Mat out;
    cv::resize(*scores, out, picture.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat saliency_seed_labels(SaliencyModel const& model, cv::Mat const& picture)
{
    cv::Mat const probability = model.predict(picture);
    // A subject of less than a thousandth of the picture is the model seeing nothing.
    if (probability.empty() || cv::countNonZero(probability >= 0.5) * 1000 < int(probability.total()))
        return {};
    struct Band {
        double from;
        int label;
    };
    // From the least sure up, each band overwriting the one before.
    Band const bands[] = { { 0.0, cv::GC_BGD }, { 0.2, cv::GC_PR_BGD }, { 0.5, cv::GC_PR_FGD }, { 0.8, cv::GC_FGD } };
    cv::Mat labels(picture.size(), CV_8U);
    for (auto const& band : bands)
        labels.setTo(band.label, probability >= band.from);
    return labels;
}

}
