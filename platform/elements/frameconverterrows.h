// The row kernels of the frame converter: sampling 8-bit planes as a GPU's linear sampler does,
// and turning sampled rows into output pixels with a colour matrix.
//
// The sampler is the one Direct3D 11's converter shaders run on: texel coordinates in fixed
// point with 8 bits of fraction (rounded to nearest), clamp addressing, and the bilinear filter
// as two integer lerps of 8-bit texels, along the row first, then between the two rows, each
// a + ((b - a) * w + 128) >> 8 with w the 8-bit fraction. Every kernel has a plain C++ form and,
// on x86-64 processors with AVX2, a SIMD form that gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace ov::elements::rows {

// Whether the SIMD forms run where the processor has them (the default); the plain forms give
// the same bytes, which tests check by turning the SIMD ones off. Returns the previous setting.
bool useSimd(bool);

// Where each output sample of one axis reads: two texels and the weight of the second (0-255).
struct AxisTaps {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    std::vector<uint16_t> weight;

    int size() const { return static_cast<int>(first.size()); }
};

// The taps of `outputs` samples whose centres lie at start + 0.5, start + 1.5, ... on a grid
// where the picture spans [viewportStart, viewportStart + viewportSize), read from a texture
// of `texels` samples spread over that span (normalized coordinates, as a quad's texture
// coordinates 0..1 across its viewport).
AxisTaps makeTaps(int start, int outputs, double viewportStart, double viewportSize, int texels);

// Resamples one row of 8-bit texels by a set of taps (block tables for the SIMD form are made
// once, here).
class RowResampler {
public:
    RowResampler(const AxisTaps&, int texels);
    // `out` gets taps.size() samples.
    void run(const uint8_t* texels, uint8_t* out) const;
    // Where the samples are the texels themselves (every output on a texel centre, one to one):
    // the first texel read; -1 otherwise.
    int identityStart() const { return m_identityStart; }

private:
    AxisTaps m_taps;
    int m_identityStart { -1 };
    // SIMD: pairs of 8-sample blocks, each reading 16 bytes from its base.
    int m_blockPairs { 0 };
    std::vector<int32_t> m_bases;
    std::vector<uint8_t> m_shuffles;
    std::vector<int16_t> m_weights;
};

// out = a + ((b - a) * weight + 128) >> 8, byte by byte.
void blendRows(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, int width);

// Splits interleaved samples (2 or 4 bytes per pixel) into rows of one component each.
void deinterleave(const uint8_t* pixels, int components, int width, uint8_t* const* out);

// A colour transform of 8-bit samples (0-255 scale): out = clamp(m * in + offset, low, high),
// rounded to the nearest integer; computed in single precision, as the shaders do.
struct PixelMatrix {
    float m[3][3];
    float offset[3];
    float low[3];
    float high[3];
};

// Packed 4-byte pixels from three sample rows and an alpha row (null: opaque): the matrix's
// three outputs (none: the samples as they are) and alpha go to bytes order[0..3] of each pixel.
void packPixels(const uint8_t* const in[3], const uint8_t* alpha, const PixelMatrix*, const int order[4], uint8_t* out, int width);

// One output component of the matrix (none: the sample of that component), written every
// `pixelStride` bytes.
void matrixComponent(const uint8_t* const in[3], const PixelMatrix*, int component, uint8_t* out, int pixelStride, int width);

} // namespace ov::elements::rows
