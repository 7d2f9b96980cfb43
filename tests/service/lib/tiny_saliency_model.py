"""Writes a tiny ONNX "salient-object model" for the cut-out tests: a 1x1 convolution over the
normalised RGB input that scores blue above red, so its answer on a drawn photo is known.

    tiny_saliency_model.py OUT.onnx KIND

KIND: logits (the plain convolution), sigmoid (followed by a sigmoid: 0..1), three-channels
(the wrong output shape), grey-input (wants one input channel, not three).
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

side = 320
out_file, kind = sys.argv[1], sys.argv[2]

# Input channels are R, G, B after ImageNet normalisation: blue ~ +2, red ~ -1.3 on a blue
# patch, the other way round on a red one, near 0 on grey, so 4*(B-R)-6 is well above 0
# only where the photo is blue.
weights = np.array([[[[-4.0]], [[0.0]], [[4.0]]]], dtype=np.float32)
bias = np.array([-6.0], dtype=np.float32)
out_channels = 1
if kind == "three-channels":
    weights = np.repeat(weights, 3, axis=0)
    bias = np.repeat(bias, 3)
    out_channels = 3
elif kind == "grey-input":
    weights = weights[:, :1]

nodes = [helper.make_node("Conv", ["input", "w", "b"], ["scores" if kind == "sigmoid" else "mask"], kernel_shape=[1, 1])]
if kind == "sigmoid":
    nodes.append(helper.make_node("Sigmoid", ["scores"], ["mask"]))

graph = helper.make_graph(
    nodes,
    "tiny-saliency",
    [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, side, side])],
    [helper.make_tensor_value_info("mask", TensorProto.FLOAT, [1, out_channels, side, side])],
    [numpy_helper.from_array(weights, "w"), numpy_helper.from_array(bias, "b")],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
model.ir_version = 7
if kind != "grey-input":
    onnx.checker.check_model(model)
onnx.save(model, out_file)
