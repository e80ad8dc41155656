"""A small numpy interpreter for TensorFlow.js graph models (model.json plus
weight shards), enough for the note-transcription model the engine installs.

Only the operations that model uses are implemented, with TensorFlow's
semantics (NHWC convolutions, strided-slice masks, reflect padding); an
unknown operation fails when the model is loaded, not half-way through a
song. Everything runs in float32 like the TF.js CPU backend.
"""

import base64
import json
import os

import numpy as np


class GraphError(Exception):
    """The model files are missing, malformed or use an unsupported operation."""


def _attr(node, name, default=None):
    value = node.get("attr", {}).get(name)
    if value is None:
        return default
    if "s" in value:
        return base64.b64decode(value["s"]).decode("ascii")
    if "i" in value:
        return int(value["i"])
    if "f" in value:
        return float(value["f"])
    if "b" in value:
        return bool(value["b"])
    if "list" in value:
        lst = value["list"]
        if "i" in lst:
            return [int(v) for v in lst["i"]]
        if "s" in lst:
            return [base64.b64decode(v).decode("ascii") for v in lst["s"]]
        if "f" in lst:
            return [float(v) for v in lst["f"]]
        return []
    if "type" in value:
        return value["type"]
    if "shape" in value:
        return value["shape"]
    return default


def _strided_slice(x, begin, end, strides, node):
    begin_mask = _attr(node, "begin_mask", 0)
    end_mask = _attr(node, "end_mask", 0)
    ellipsis_mask = _attr(node, "ellipsis_mask", 0)
    new_axis_mask = _attr(node, "new_axis_mask", 0)
    shrink_mask = _attr(node, "shrink_axis_mask", 0)
    index = []
    shrink_axes = []
    n = len(begin)
    dims_after_ellipsis = 0
    out_dim = 0
    for i in range(n):
        if ellipsis_mask & (1 << i):
            # the ellipsis covers the dimensions not named by later entries
            later = sum(1 for j in range(i + 1, n) if not new_axis_mask & (1 << j))
            count = x.ndim - (sum(1 for j in range(i) if not new_axis_mask & (1 << j))) - later
            index.extend([slice(None)] * count)
            out_dim += count
            dims_after_ellipsis = count
            continue
        if new_axis_mask & (1 << i):
            index.append(None)
            out_dim += 1
            continue
        if shrink_mask & (1 << i):
            index.append(int(begin[i]))
            continue
        b = None if begin_mask & (1 << i) else int(begin[i])
        e = None if end_mask & (1 << i) else int(end[i])
        index.append(slice(b, e, int(strides[i])))
        out_dim += 1
    del shrink_axes, dims_after_ellipsis, out_dim
    return x[tuple(index)]


def _conv2d(x, w, strides, padding, dilations):
    """NHWC input, HWIO filter."""
    n, h, wd, c = x.shape
    kh, kw, ci, co = w.shape
    if ci != c:
        raise GraphError("Conv2D channel mismatch %d != %d" % (ci, c))
    sh, sw = strides[1], strides[2]
    dh, dw = dilations[1], dilations[2]
    ekh, ekw = (kh - 1) * dh + 1, (kw - 1) * dw + 1
    if padding == "SAME":
        oh, ow = -(-h // sh), -(-wd // sw)
        ph = max((oh - 1) * sh + ekh - h, 0)
        pw = max((ow - 1) * sw + ekw - wd, 0)
        x = np.pad(x, ((0, 0), (ph // 2, ph - ph // 2), (pw // 2, pw - pw // 2), (0, 0)))
    elif padding == "VALID":
        oh, ow = (h - ekh) // sh + 1, (wd - ekw) // sw + 1
    else:
        raise GraphError("unsupported padding %s" % padding)
    x = np.ascontiguousarray(x, dtype=np.float32)
    w = np.asarray(w, dtype=np.float32)
    if kh == 1 and c == 1 and co == 1:
        return _filter_rows(x, w, oh, ow, sh, sw, dw)
    if kw >= _FFT_WIDTH and sw == 1 and dw == 1:
        return _conv2d_fft(x, w, oh, ow, sh, dh)
    if dw == 1 and min(_GROUP_OUTPUTS // co, kw // sw + 1) > 1:
        return _conv2d_grouped(x, w, oh, ow, sh, sw, dh)
    if n * oh * ow * kh * kw * c <= (1 << 22):
        # small enough to gather all patches and do one matrix product
        s = x.strides
        patches = np.lib.stride_tricks.as_strided(
            x, shape=(n, oh, ow, kh, kw, c), strides=(s[0], s[1] * sh, s[2] * sw, s[1] * dh, s[2] * dw, s[3]),
            writeable=False)
        out = _rows(patches.reshape(n * oh * ow, kh * kw * c)) @ w.reshape(kh * kw * c, co)
        return out.reshape(n, oh, ow, co)
    # Large maps: one kernel row at a time, so the patch copy is kw, not
    # kh * kw, times the input.
    out = np.zeros((n * oh * ow, co), dtype=np.float32)
    s = x.strides
    for i in range(kh):
        row = x[:, i * dh:, :, :]
        patches = np.lib.stride_tricks.as_strided(
            row, shape=(n, oh, ow, kw, c), strides=(s[0], s[1] * sh, s[2] * sw, s[2] * dw, s[3]), writeable=False)
        out += _rows(patches.reshape(n * oh * ow, kw * c)) @ w[i].reshape(kw * c, co)
    return out.reshape(n, oh, ow, co)


# Filters at least this wide run through FFTs along the width: the note
# model's 39-wide filter over its 264 pitch bins takes a third of the time
# of the direct product that way.
_FFT_WIDTH = 16


def _conv2d_fft(x, w, oh, ow, sh, dh):
    """Convolution of the padded NHWC input `x` with HWIO filter `w` (width
    stride and dilation 1) through real FFTs along the width: every input
    row and filter row is transformed once, the filter rows and input
    channels are summed per frequency as one complex matrix product, and
    the inverse transform gives the correlation."""
    import scipy.fft

    n, h, wd, c = x.shape
    kh, kw, _, co = w.shape
    size = scipy.fft.next_fast_len(wd, real=True)  # wd = ow + kw - 1: no wrap-around
    spectrum = scipy.fft.rfft(x, n=size, axis=2)  # [n, h, bins, c]
    # correlation: the conjugate of the filter's transform
    filt = np.conj(scipy.fft.rfft(w, n=size, axis=1))  # [kh, bins, c, co]
    bins = spectrum.shape[2]
    rows = np.concatenate([spectrum[:, i * dh:i * dh + (oh - 1) * sh + 1:sh] for i in range(kh)], axis=3)
    rows = np.ascontiguousarray(rows.transpose(2, 0, 1, 3)).reshape(bins, n * oh, kh * c)
    filt = np.ascontiguousarray(filt.transpose(1, 0, 2, 3)).reshape(bins, kh * c, co)
    out = scipy.fft.irfft(np.matmul(rows, filt), n=size, axis=0)[:ow]  # [ow, n * oh, co]
    return np.ascontiguousarray(out.reshape(ow, n, oh, co).transpose(1, 2, 0, 3), dtype=np.float32)


def _filter_rows(x, w, oh, ow, sh, sw, dw):
    """One filter on one channel along the width (the model's anti-aliasing
    filter before each octave's decimation): the taps are summed one after
    another in float32, as TF.js sums them. A matrix product in another
    order differs by float32 rounding that the log spectrum of the quiet
    upper octaves magnifies to about 1e-4 in the model's outputs; this sum
    matches TF.js about ten times closer."""
    n = x.shape[0]
    rows = x[:, ::sh, :, 0][:, :oh]
    # the input split into its sw phases, so every tap reads contiguous values
    phases = [np.ascontiguousarray(rows[:, :, p::sw]) for p in range(sw)]
    out = np.zeros((n, oh, ow), dtype=np.float32)
    term = np.empty_like(out)
    for j, tap in enumerate(w.reshape(-1)):
        start = j * dw
        first = start // sw
        np.multiply(phases[start % sw][:, :, first:first + ow], tap, out=term)
        out += term
    return out[..., None]


def _rows(patches):
    """The patch matrix as a contiguous array. A patch view can often be
    reshaped without a copy, into rows that overlap in memory; numpy's matrix
    product does not hand such an operand to the BLAS but runs its own loop,
    several times slower than the copy and the BLAS call together."""
    return np.ascontiguousarray(patches)


# Few output channels make a thin matrix product that the BLAS runs several
# times below its speed; computing G neighbouring output columns per patch row
# (G * channels of about this many) widens it at the cost of a slightly longer
# patch (at most twice the filter's width). 32 channels are wide enough: the
# longer patch costs them more than the wider product gains (measured on the
# note model's layers).
_GROUP_OUTPUTS = 32
_PATCH_BYTES = 1 << 23  # per thread: the note model runs two at once


def _conv2d_grouped(x, w, oh, ow, sh, sw, dh):
    """Convolution of the padded NHWC input `x` with HWIO filter `w` (width
    dilation 1), G output columns per matrix row: the patch of G neighbouring
    outputs spans (G - 1) * sw + kw input columns, and the filter is laid out
    once per output column at its offset in that span."""
    n, h, wd, c = x.shape
    kh, kw, _, co = w.shape
    # the span at most doubles the filter width
    group = max(1, min(_GROUP_OUTPUTS // co, kw // sw + 1))
    span = (group - 1) * sw + kw
    cols = -(-ow // group)
    need = (cols * group - 1) * sw + kw
    if need > wd:
        x = np.pad(x, ((0, 0), (0, 0), (0, need - wd), (0, 0)))
    weights = np.zeros((kh, span, c, group, co), dtype=np.float32)
    for g in range(group):
        weights[:, g * sw:g * sw + kw, :, g, :] = w
    weights = weights.reshape(kh * span * c, group * co)
    s = x.strides
    patches = np.lib.stride_tricks.as_strided(
        x, shape=(n, oh, cols, kh, span, c), strides=(s[0], s[1] * sh, s[2] * group * sw, s[1] * dh, s[2], s[3]),
        writeable=False)
    out = np.empty((n, oh, cols, group * co), dtype=np.float32)
    rows = max(1, _PATCH_BYTES // (cols * kh * span * c * 4))
    for b in range(n):
        for r in range(0, oh, rows):
            block = patches[b, r:r + rows]
            out[b, r:r + rows] = (_rows(block.reshape(-1, kh * span * c)) @ weights).reshape(block.shape[0], cols, -1)
    return out.reshape(n, oh, cols * group, co)[:, :, :ow]


def _reduce(fn, x, axes, keep):
    axes = tuple(int(a) for a in np.atleast_1d(axes))
    return fn(x, axis=axes, keepdims=bool(keep))


class GraphModel:
    """A loaded TF.js graph model. `run(inputs)` evaluates the outputs it is
    asked for; `input_name` and `output_names` are the signature's."""

    def __init__(self, folder):
        path = os.path.join(folder, "model.json")
        try:
            with open(path, "r", encoding="utf-8") as handle:
                doc = json.load(handle)
        except (OSError, ValueError) as exc:
            raise GraphError("cannot read %s: %s" % (path, exc))
        try:
            self.nodes = {n["name"]: n for n in doc["modelTopology"]["node"]}
            self.signature = doc.get("signature", {})
            self.values = self._load_weights(folder, doc["weightsManifest"])
        except (KeyError, TypeError) as exc:
            raise GraphError("malformed model %s: %s" % (path, exc))
        for node in self.nodes.values():
            if node["op"] not in _OPS and node["op"] not in ("Const", "Placeholder"):
                raise GraphError("unsupported operation %s" % node["op"])
            if node["op"] == "Const" and node["name"] not in self.values:
                raise GraphError("constant %s has no weights" % node["name"])
        inputs = self.signature.get("inputs", {})
        self.input_name = (next(iter(inputs.values()))["name"].split(":")[0] if inputs
                           else next(n for n, v in self.nodes.items() if v["op"] == "Placeholder"))

    @staticmethod
    def _load_weights(folder, manifest):
        values = {}
        for group in manifest:
            blob = b"".join(_read_file(os.path.join(folder, p)) for p in group["paths"])
            offset = 0
            for weight in group["weights"]:
                if "quantization" in weight:
                    raise GraphError("quantised weights are not supported")
                dtype = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}.get(weight["dtype"])
                if dtype is None:
                    raise GraphError("unsupported weight type %s" % weight["dtype"])
                shape = [int(d) for d in weight["shape"]]
                count = int(np.prod(shape)) if shape else 1
                size = count * np.dtype(dtype).itemsize
                if offset + size > len(blob):
                    raise GraphError("weight file too short for %s" % weight["name"])
                values[weight["name"]] = np.frombuffer(blob, dtype=dtype, count=count, offset=offset).reshape(shape)
                offset += size
            if offset != len(blob):
                raise GraphError("weight file size does not match its manifest")
        return values

    def run(self, feed, outputs):
        """Evaluates the named output nodes for {input name: array}."""
        cache = dict(self.values)
        for name, value in feed.items():
            cache[name] = np.asarray(value, dtype=np.float32)
        # consumers per node, so intermediate results are freed when done
        needed = {}
        order = []
        stack = [(o, False) for o in outputs]
        seen = set()
        while stack:
            name, expanded = stack.pop()
            if expanded:
                order.append(name)
                continue
            if name in seen or name in cache:
                continue
            seen.add(name)
            stack.append((name, True))
            for inp in self.nodes[name].get("input", []):
                src = inp.split(":")[0].lstrip("^")
                needed[src] = needed.get(src, 0) + 1
                stack.append((src, False))
        for name in order:
            node = self.nodes[name]
            args = [cache[i.split(":")[0]] for i in node.get("input", []) if not i.startswith("^")]
            cache[name] = _OPS[node["op"]](node, *args)
            for inp in node.get("input", []):
                src = inp.split(":")[0]
                needed[src] -= 1
                if needed[src] == 0 and src not in self.values and src not in outputs and src not in feed:
                    cache.pop(src, None)
        return [cache[o] for o in outputs]


def _read_file(path):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except OSError as exc:
        raise GraphError("cannot read %s: %s" % (path, exc))


def _fused_conv(node, x, w, *extra):
    ops = _attr(node, "fused_ops", [])
    out = _conv2d(x, w, _attr(node, "strides"), _attr(node, "padding"), _attr(node, "dilations", [1, 1, 1, 1]))
    rest = list(extra)
    for op in ops:
        if op == "BiasAdd":
            out = out + rest.pop(0)
        elif op == "Relu":
            out = np.maximum(out, 0)
        elif op == "FusedBatchNorm":
            scale, offset, mean, var = rest[:4]
            rest = rest[4:]
            out = (out - mean) * (scale / np.sqrt(var + _attr(node, "epsilon", 0.0))) + offset
        else:
            raise GraphError("unsupported fused operation %s" % op)
    return out.astype(np.float32)


def _pad(node, x, paddings):
    return np.pad(x, [tuple(int(v) for v in p) for p in np.asarray(paddings)])


def _mirror_pad(node, x, paddings):
    mode = _attr(node, "mode", "REFLECT").upper()
    return np.pad(x, [tuple(int(v) for v in p) for p in np.asarray(paddings)],
                  mode="reflect" if mode == "REFLECT" else "symmetric")


def _squeeze(node, x):
    dims = _attr(node, "squeeze_dims", [])
    if not dims:
        return np.squeeze(x)
    return np.squeeze(x, axis=tuple(d % x.ndim for d in dims))


def _concat(node, *args):
    axis = int(args[-1])
    return np.concatenate(args[:-1], axis=axis)


def _div_no_nan(node, a, b):
    with np.errstate(divide="ignore", invalid="ignore"):
        out = np.where(b == 0, 0.0, a / np.where(b == 0, 1.0, b))
    return out.astype(np.float32)


_OPS = {
    "Identity": lambda n, x: x,
    "Shape": lambda n, x: np.array(x.shape, dtype=np.int32),
    "StridedSlice": lambda n, x, b, e, s: _strided_slice(x, b, e, s, n),
    "Pack": lambda n, *xs: np.stack(xs, axis=_attr(n, "axis", 0)),
    "Reshape": lambda n, x, shape: x.reshape([int(v) for v in np.atleast_1d(shape)]),
    "Pad": _pad,
    "MirrorPad": _mirror_pad,
    "Transpose": lambda n, x, perm: np.ascontiguousarray(np.transpose(x, [int(p) for p in perm])),
    "ExpandDims": lambda n, x, d: np.expand_dims(x, int(d)),
    "Squeeze": _squeeze,
    "Conv2D": lambda n, x, w: _conv2d(x, w, _attr(n, "strides"), _attr(n, "padding"),
                                      _attr(n, "dilations", [1, 1, 1, 1])),
    "_FusedConv2D": _fused_conv,
    "ConcatV2": _concat,
    "Neg": lambda n, x: -x,
    "Mul": lambda n, a, b: (a * b).astype(np.float32),
    "Add": lambda n, a, b: (a + b).astype(np.float32),
    "AddV2": lambda n, a, b: (a + b).astype(np.float32),
    "Sub": lambda n, a, b: (a - b).astype(np.float32),
    "Square": lambda n, x: x * x,
    "Sqrt": lambda n, x: np.sqrt(x),
    "Log": lambda n, x: np.log(x),
    "Sigmoid": lambda n, x: (1.0 / (1.0 + np.exp(-x))).astype(np.float32),
    "Sum": lambda n, x, a: _reduce(np.sum, x, a, _attr(n, "keep_dims", False)).astype(np.float32),
    "Min": lambda n, x, a: _reduce(np.min, x, a, _attr(n, "keep_dims", False)),
    "Max": lambda n, x, a: _reduce(np.max, x, a, _attr(n, "keep_dims", False)),
    "DivNoNan": _div_no_nan,
}
