#pragma once
// A learned salient-object model (ONNX, run by OpenCV's DNN module) that says where a photo's
// subject is. Optional: without one the cut is seeded by the heuristic.
//
// What it expects: one input of 1x3x320x320, RGB scaled to 0..1 then normalised with the
// ImageNet mean (0.485, 0.456, 0.406) and deviation (0.229, 0.224, 0.225); its first output
// one channel at any size (1x1xHxW or 1xHxW), either already 0..1 (after a sigmoid) or logits
// (any value outside 0..1 means logits, and a sigmoid is applied).

#include "result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace zub::cutout {

inline constexpr int saliency_input_side = 320;

class SaliencyModel {
public:
    // Reads the model and runs it once on a blank picture, so that a file that is not a model,
    // or one of the wrong shape, is refused here and not at the first photo.
    static Expected<std::shared_ptr<SaliencyModel>> load(std::filesystem::path const& file);

    // How surely each pixel of a BGR or BGRA picture is the subject: CV_32F 0..1 at the
    // picture's size (empty should the model fail on this picture). Safe from several threads:
    // the one net runs one picture at a time under a lock, since it keeps its input and layer
    // buffers between calls; a net per thread would hold the weights twice for little gain.
    // The normalising before and the scaling after run unlocked.
    cv::Mat predict(cv::Mat const& picture) const;

private:
    explicit SaliencyModel(cv::dnn::Net net);
    cv::Mat run(cv::Mat const& picture) const;

    mutable std::mutex m_lock;
    mutable cv::dnn::Net m_net;
};

// GrabCut's starting labels at the picture's size from the model's answer: sure subject where
// it is nearly certain, sure background where it is nearly certain there is none, probable
// in between. Empty when the model finds no subject (or fails), so the caller seeds another way.
cv::Mat saliency_seed_labels(SaliencyModel const& model, cv::Mat const& picture);

}
