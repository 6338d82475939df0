#include "frameconverterrows.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OV_ROWS_AVX2 1
#define OV_TARGET_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace ov::elements::rows {

namespace {

constexpr int kBlock = 8;

inline uint8_t lerp(int a, int b, int weight)
{
    return static_cast<uint8_t>(a + (((b - a) * weight + 128) >> 8));
}

inline uint8_t applyMatrix(const PixelMatrix& matrix, int component, float c0, float c1, float c2)
{
    // The same operations, in the same order, as the SIMD form.
    float value = std::fma(c0, matrix.m[component][0], std::fma(c1, matrix.m[component][1], std::fma(c2, matrix.m[component][2], matrix.offset[component])));
    value = std::min(std::max(value, matrix.low[component]), matrix.high[component]);
    return static_cast<uint8_t>(std::nearbyint(value));
}

std::atomic<bool> simdAllowed { true };

#ifdef OV_ROWS_AVX2
bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported && simdAllowed;
}

// 16 samples per step: two 8-sample blocks, each gathered from 16 bytes by a byte shuffle, then
// lerped as (a, b) word pairs against (256 - w, w).
OV_TARGET_AVX2 void resamplePairs(const uint8_t* texels, int pairs, const int32_t* bases, const uint8_t* shuffles, const int16_t* weights,
    uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(128);
    for (int p = 0; p < pairs; ++p) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + bases[2 * p]));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + bases[2 * p + 1]));
        const __m256i source = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
        const __m256i taps = _mm256_shuffle_epi8(source, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffles + 32 * p)));
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * p));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * p + 16));
        __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(taps, zero), w0);
        __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(taps, zero), w1);
        low = _mm256_srli_epi32(_mm256_add_epi32(low, half), 8);
        high = _mm256_srli_epi32(_mm256_add_epi32(high, half), 8);
        const __m256i words = _mm256_packus_epi32(low, high);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * p), _mm256_castsi256_si128(bytes));
    }
}

OV_TARGET_AVX2 int blendAvx2(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, int width)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wa = _mm256_set1_epi16(static_cast<short>(256 - weight));
    const __m256i wb = _mm256_set1_epi16(static_cast<short>(weight));
    const __m256i half = _mm256_set1_epi16(128);
    int x = 0;
    // a * (256 - w) + b * w + 128 stays below 65536: exact in 16-bit lanes.
    for (; x + 32 <= width; x += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        __m256i low = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wa), _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wb));
        __m256i high = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wa), _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wb));
        low = _mm256_srli_epi16(_mm256_add_epi16(low, half), 8);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, half), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    return x;
}

// Eight 8-bit samples as floats.
OV_TARGET_AVX2 inline __m256 floats(const uint8_t* bytes)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))));
}

// The eight words of one matrix output for 16 pixels (y, u, v: pixels 0-7 and 8-15 as floats),
// in the order 0-3, 8-11 | 4-7, 12-15 that packs_epi32 leaves.
// A term whose coefficient is zero adds exactly nothing, and is left out (Y'CbCr into R and B has
// one each).
template <bool WithU, bool WithV>
OV_TARGET_AVX2 inline __m256i matrixWords(__m256 y0, __m256 u0, __m256 v0, __m256 y1, __m256 u1, __m256 v1, __m256 my, __m256 mu, __m256 mv, __m256 offset)
{
    __m256 first = offset, second = offset;
    if (WithV) {
        first = _mm256_fmadd_ps(v0, mv, first);
        second = _mm256_fmadd_ps(v1, mv, second);
    }
    if (WithU) {
        first = _mm256_fmadd_ps(u0, mu, first);
        second = _mm256_fmadd_ps(u1, mu, second);
    }
    first = _mm256_fmadd_ps(y0, my, first);
    second = _mm256_fmadd_ps(y1, my, second);
    return _mm256_packs_epi32(_mm256_cvtps_epi32(first), _mm256_cvtps_epi32(second));
}

// Pixels 16 at a time; returns how many were done. R, G, B (the matrix's outputs) and A go to
// bytes 2, 1, 0, 3 (BgrOrder) or 0, 1, 2, 3 of each pixel.
template <bool BgrOrder, bool YuvShape>
OV_TARGET_AVX2 int packMatrixAvx2(const uint8_t* const in[3], const uint8_t* alpha, const PixelMatrix& matrix, uint8_t* out, int width)
{
    const __m256 m00 = _mm256_set1_ps(matrix.m[0][0]), m01 = _mm256_set1_ps(matrix.m[0][1]), m02 = _mm256_set1_ps(matrix.m[0][2]);
    const __m256 m10 = _mm256_set1_ps(matrix.m[1][0]), m11 = _mm256_set1_ps(matrix.m[1][1]), m12 = _mm256_set1_ps(matrix.m[1][2]);
    const __m256 m20 = _mm256_set1_ps(matrix.m[2][0]), m21 = _mm256_set1_ps(matrix.m[2][1]), m22 = _mm256_set1_ps(matrix.m[2][2]);
    const __m256 o0 = _mm256_set1_ps(matrix.offset[0]), o1 = _mm256_set1_ps(matrix.offset[1]), o2 = _mm256_set1_ps(matrix.offset[2]);
    // Rounding first and clamping to whole bounds after gives the same as the other way round;
    // 0..255, what the byte packing saturates to anyway, needs no clamp of its own.
    bool clamps = false;
    for (int i = 0; i < 3; ++i)
        clamps |= matrix.low[i] != 0 || matrix.high[i] != 255;
    const __m256i low0 = _mm256_set1_epi16(short(matrix.low[0])), low1 = _mm256_set1_epi16(short(matrix.low[1])), low2 = _mm256_set1_epi16(short(matrix.low[2]));
    const __m256i high0 = _mm256_set1_epi16(short(matrix.high[0])), high1 = _mm256_set1_epi16(short(matrix.high[1])), high2 = _mm256_set1_epi16(short(matrix.high[2]));
    const __m256i opaque = _mm256_set1_epi16(255);
    const uint8_t *y = in[0], *u = in[1], *v = in[2];
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256 y0 = floats(y + x), y1 = floats(y + x + 8), u0 = floats(u + x), u1 = floats(u + x + 8), v0 = floats(v + x), v1 = floats(v + x + 8);
        __m256i r = matrixWords<!YuvShape, true>(y0, u0, v0, y1, u1, v1, m00, m01, m02, o0);
        __m256i g = matrixWords<true, true>(y0, u0, v0, y1, u1, v1, m10, m11, m12, o1);
        __m256i b = matrixWords<true, !YuvShape>(y0, u0, v0, y1, u1, v1, m20, m21, m22, o2);
        if (clamps) {
            r = _mm256_min_epi16(_mm256_max_epi16(r, low0), high0);
            g = _mm256_min_epi16(_mm256_max_epi16(g, low1), high1);
            b = _mm256_min_epi16(_mm256_max_epi16(b, low2), high2);
        }
        const __m256i a = alpha ? _mm256_permute4x64_epi64(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x))), 0xd8) : opaque;
        // Bytes 0 and 2, and 1 and 3, of each lane's eight pixels; interleaved into pixels.
        const __m256i first = BgrOrder ? _mm256_packus_epi16(b, r) : _mm256_packus_epi16(r, b);
        const __m256i second = _mm256_packus_epi16(g, a);
        const __m256i even = _mm256_unpacklo_epi8(first, second), odd = _mm256_unpackhi_epi8(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_unpacklo_epi16(even, odd));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), _mm256_unpackhi_epi16(even, odd));
    }
    return x;
}

OV_TARGET_AVX2 int packSamplesAvx2(const uint8_t* const in[3], const uint8_t* alpha, const int source[4], uint8_t* out, int width)
{
    int x = 0;
    const __m256i opaque = _mm256_set1_epi8(static_cast<char>(255));
    for (; x + 32 <= width; x += 32) {
        __m256i values[4];
        for (int c = 0; c < 3; ++c)
            values[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[c] + x));
        values[3] = alpha ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + x)) : opaque;
        // Per lane: pixels 0-7 and 16-23 in the low unpacks, 8-15 and 24-31 in the high ones.
        const __m256i low = _mm256_unpacklo_epi8(values[source[0]], values[source[1]]);
        const __m256i lowSecond = _mm256_unpacklo_epi8(values[source[2]], values[source[3]]);
        const __m256i high = _mm256_unpackhi_epi8(values[source[0]], values[source[1]]);
        const __m256i highSecond = _mm256_unpackhi_epi8(values[source[2]], values[source[3]]);
        const __m256i p0 = _mm256_unpacklo_epi16(low, lowSecond), p1 = _mm256_unpackhi_epi16(low, lowSecond);
        const __m256i p2 = _mm256_unpacklo_epi16(high, highSecond), p3 = _mm256_unpackhi_epi16(high, highSecond);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#endif

} // namespace

bool useSimd(bool allowed)
{
    return simdAllowed.exchange(allowed);
}

AxisTaps makeTaps(int start, int outputs, double viewportStart, double viewportSize, int texels)
{
    AxisTaps taps;
    taps.first.resize(outputs);
    taps.second.resize(outputs);
    taps.weight.resize(outputs);
    for (int i = 0; i < outputs; ++i) {
        const double position = (start + i + 0.5 - viewportStart) / viewportSize * texels - 0.5;
        // 8 bits of sub-texel precision.
        const int64_t fixed = static_cast<int64_t>(std::floor(position * 256 + 0.5));
        const int64_t texel = fixed >> 8;
        taps.first[i] = static_cast<int32_t>(std::clamp<int64_t>(texel, 0, texels - 1));
        taps.second[i] = static_cast<int32_t>(std::clamp<int64_t>(texel + 1, 0, texels - 1));
        taps.weight[i] = static_cast<uint16_t>(fixed & 255);
    }
    return taps;
}

RowResampler::RowResampler(const AxisTaps& taps, int texels)
    : m_taps(taps)
{
    bool identity = taps.size() > 0;
    for (int i = 0; i < taps.size() && identity; ++i)
        identity = !taps.weight[i] && taps.first[i] == taps.first[0] + i;
    if (identity)
        m_identityStart = taps.first[0];
#ifdef OV_ROWS_AVX2
    if (!hasAvx2() || texels < 16)
        return;
    const int pairs = taps.size() / (2 * kBlock);
    for (int p = 0; p < pairs; ++p) {
        int32_t bases[2];
        uint8_t shuffle[32];
        int16_t weights[32];
        bool fits = true;
        for (int half = 0; half < 2 && fits; ++half) {
            const int block = (2 * p + half) * kBlock;
            // A base that lets the 16 bytes stay inside the row.
            const int32_t base = std::min(*std::min_element(&taps.first[block], &taps.first[block] + kBlock), texels - 16);
            bases[half] = base;
            for (int j = 0; j < kBlock; ++j) {
                const int first = taps.first[block + j] - base, second = taps.second[block + j] - base;
                fits &= second < 16 && first >= 0;
                shuffle[16 * half + 2 * j] = static_cast<uint8_t>(first);
                shuffle[16 * half + 2 * j + 1] = static_cast<uint8_t>(second);
                // Samples 0-3 of both blocks feed the first multiply, 4-7 the second.
                int16_t* pair = weights + (j < 4 ? 0 : 16) + 8 * half + 2 * (j % 4);
                pair[0] = static_cast<int16_t>(256 - taps.weight[block + j]);
                pair[1] = static_cast<int16_t>(taps.weight[block + j]);
            }
        }
        // Blocks that reach further (shrinking by more than 2) are resampled one by one.
        if (!fits)
            break;
        m_bases.insert(m_bases.end(), bases, bases + 2);
        m_shuffles.insert(m_shuffles.end(), shuffle, shuffle + 32);
        m_weights.insert(m_weights.end(), weights, weights + 32);
        ++m_blockPairs;
    }
#else
    (void)texels;
#endif
}

void RowResampler::run(const uint8_t* texels, uint8_t* out) const
{
    if (m_identityStart >= 0) {
        std::memcpy(out, texels + m_identityStart, m_taps.size());
        return;
    }
    int x = 0;
#ifdef OV_ROWS_AVX2
    if (m_blockPairs && hasAvx2()) {
        resamplePairs(texels, m_blockPairs, m_bases.data(), m_shuffles.data(), m_weights.data(), out);
        x = 2 * kBlock * m_blockPairs;
    }
#endif
    const int size = m_taps.size();
    for (; x < size; ++x)
        out[x] = lerp(texels[m_taps.first[x]], texels[m_taps.second[x]], m_taps.weight[x]);
}

void blendRows(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, int width)
{
    int x = 0;
#ifdef OV_ROWS_AVX2
    if (hasAvx2())
        x = blendAvx2(a, b, weight, out, width);
#endif
    for (; x < width; ++x)
        out[x] = lerp(a[x], b[x], weight);
}

void deinterleave(const uint8_t* pixels, int components, int width, uint8_t* const* out)
{
    if (components == 2) {
        libyuv::SplitUVPlane(pixels, 0, out[0], 0, out[1], 0, width, 1);
        return;
    }
    // libyuv's ARGB is B, G, R, A in memory.
    libyuv::SplitARGBPlane(pixels, 0, out[2], 0, out[1], 0, out[0], 0, out[3], 0, width, 1);
}

void packPixels(const uint8_t* const in[3], const uint8_t* alpha, const PixelMatrix* matrix, const int order[4], uint8_t* out, int width)
{
    // source[k]: which value goes to byte k.
    int source[4];
    for (int value = 0; value < 4; ++value)
        source[order[value]] = value;
    int x = 0;
#ifdef OV_ROWS_AVX2
    if (hasAvx2() && !matrix)
        x = packSamplesAvx2(in, alpha, source, out, width);
    else if (hasAvx2()) {
        // R without Cb and B without Cr: Y'CbCr's shape.
        const bool yuvShape = matrix->m[0][1] == 0 && matrix->m[2][2] == 0;
        const bool bgr = order[0] == 2 && order[1] == 1 && order[2] == 0 && order[3] == 3;
        const bool rgb = order[0] == 0 && order[1] == 1 && order[2] == 2 && order[3] == 3;
        if (bgr)
            x = yuvShape ? packMatrixAvx2<true, true>(in, alpha, *matrix, out, width) : packMatrixAvx2<true, false>(in, alpha, *matrix, out, width);
        else if (rgb)
            x = yuvShape ? packMatrixAvx2<false, true>(in, alpha, *matrix, out, width) : packMatrixAvx2<false, false>(in, alpha, *matrix, out, width);
    }
#endif
    for (; x < width; ++x) {
        uint8_t values[4];
        for (int c = 0; c < 3; ++c)
            values[c] = matrix ? applyMatrix(*matrix, c, in[0][x], in[1][x], in[2][x]) : in[c][x];
        values[3] = alpha ? alpha[x] : 255;
        for (int k = 0; k < 4; ++k)
            out[4 * x + k] = values[source[k]];
    }
}

void matrixComponent(const uint8_t* const in[3], const PixelMatrix* matrix, int component, uint8_t* out, int pixelStride, int width)
{
    for (int x = 0; x < width; ++x)
        out[x * pixelStride] = matrix ? applyMatrix(*matrix, component, in[0][x], in[1][x], in[2][x]) : in[component][x];
}

} // namespace ov::elements::rows
