// The execution side of render passes: load and store actions, multisample resolve, and a small triangle
// rasteriser for draws whose two functions are natives (no multisampling of edges: every sample of a
// covered pixel gets the colour).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sched.h>

#include "Host/Metal/MetalInternal.h"

namespace host
{
namespace
{
// Four floats computed at once (the per-pixel divisions).
typedef float Lanes __attribute__((vector_size(16)));

// The widest texel of a format a pixel's samples are copied in.
constexpr uint32_t kMaxTexelBytes = 16;

// Texels of four bytes, the common colour targets, are compared and copied as one word.
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    if (count == 4)
    {
        uint32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        return x == y;
    }
    return memcmp(a, b, count) == 0;
}

void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count)
{
    if (count == 4)
        memcpy(to, from, 4);
    else
        memcpy(to, from, count);
}

// Formats whose texel bytes a value converts to wholly, so one converted texel can be repeated.
bool RepeatsOneTexel(uint32_t format)
{
    // Depth32Float_Stencil8 is left out because WriteTexelBytes fills only five of its bytes.
    // Formats not listed take the texel-by-texel loops in ForEachTexel and WriteComponent.
    switch (format)
    {
    case MTLPixelFormatDepth32Float:
    case MTLPixelFormatStencil8:
    case MTLPixelFormatBGRA8Unorm:
    case MTLPixelFormatBGRA8Unorm_sRGB:
    case MTLPixelFormatRGBA8Unorm:
    case MTLPixelFormatRGBA8Unorm_sRGB:
    case MTLPixelFormatRGBA16Float:
    case MTLPixelFormatRGBA32Float:
    case MTLPixelFormatR32Float:
    case MTLPixelFormatR16Float:
    case MTLPixelFormatR8Unorm: return true;
    default: return false;
    }
}

// A clear of a large target (a shadow map) is the bulk of a frame's texel work: the value's bytes are made
// once and copied along each row.
bool FillRepeating(const MTLRenderPassAttachmentDescriptor& a, uint32_t sample, const float value[4])
{
    // Fills one sample of the attachment's level and returns true, or returns false with nothing
    // written so that the caller can go texel by texel.
    const MTLTexture* t = a.texture.get();
    uint32_t bw, bh, bytes;
    if (!RepeatsOneTexel(t->pixelFormat()) || !MTLPixelFormatBlockInfo(t->pixelFormat(), bw, bh, bytes) || bw != 1 || bh != 1 || bytes > 16)
        return false;
    uint8_t texel[16] = {};
    WriteTexelBytes(t->pixelFormat(), texel, value);
    const uint32_t width = t->levelWidth(a.level);
    const size_t rowBytes = static_cast<size_t>(width) * bytes;
    const uint8_t* first = nullptr;
    for (uint32_t y = 0; y < t->levelHeight(a.level); ++y)
        if (uint8_t* row = t->Texel(a.level, a.slice, sample, 0, y, a.depthPlane))
        {
            if (first)
            {
                memcpy(row, first, rowBytes);
                continue;
            }
            // The first row doubles what it holds; the later rows copy it.
            memcpy(row, texel, bytes);
            // Each pass doubles the filled part and the last is cut to fit: a row of 5 texels of 4
            // bytes holds 4, 8, 16 and then 20 bytes. At most done bytes are copied to offset
            // done, so source and destination do not overlap, as memcpy demands.
            for (size_t done = bytes; done < rowBytes; done *= 2)
                memcpy(row + done, row, std::min(done, rowBytes - done));
            first = row;
        }
    return true;
}

void ForEachTexel(const MTLRenderPassAttachmentDescriptor& a, const float value[4], bool poison)
{
    // With poison set, value is not looked at and may be null, as it is when ExecuteLoadActions
    // poisons depth or stencil.
    const MTLTexture* t = a.texture.get();
    for (uint32_t sample = 0; sample < t->sampleCount(); ++sample)
    {
        if (poison)
        {
            t->FillPlane(a.level, a.slice, sample, kMTLPoisonByte);
            continue;
        }
        if (FillRepeating(a, sample, value))
            continue;
        for (uint32_t y = 0; y < t->levelHeight(a.level); ++y)
            for (uint32_t x = 0; x < t->levelWidth(a.level); ++x)
                t->WriteTexel(a.level, a.slice, sample, x, y, a.depthPlane, value);
    }
}

// Depth and stencil may share one texture: each writes its own component only.
void WriteComponent(const MTLRenderPassAttachmentDescriptor& a, int32_t component, float value)
{
    // component is the slot the texel converters use: 0 for depth, 1 for stencil.
    const MTLTexture* t = a.texture.get();
    if (t->pixelFormat() != MTLPixelFormatDepth32Float_Stencil8)
    {
        // A texture of depth or stencil alone holds nothing else to keep.
        float texel[4] = {};
        texel[component] = value;
        bool filled = true;
        // FillRepeating stands to the left of && so that it runs for each sample even after one
        // has failed. If any failed, the loop below writes all of them.
        for (uint32_t sample = 0; sample < t->sampleCount(); ++sample)
            filled = FillRepeating(a, sample, texel) && filled;
        if (filled)
            return;
    }
    for (uint32_t sample = 0; sample < t->sampleCount(); ++sample)
        for (uint32_t y = 0; y < t->levelHeight(a.level); ++y)
            for (uint32_t x = 0; x < t->levelWidth(a.level); ++x)
            {
                // Reading first keeps the other component: clearing the stencil to 3 over a depth
                // of 0.5 writes back 0.5 and 3.
                float texel[4];
                t->ReadTexel(a.level, a.slice, sample, x, y, a.depthPlane, texel);
                texel[component] = value;
                t->WriteTexel(a.level, a.slice, sample, x, y, a.depthPlane, texel);
            }
}

// Formats of eight-bit channels, where the average of samples that hold the same bytes comes out as those
// bytes again: such a pixel is copied, not averaged.
bool ResolvesEqualSamplesToThemselves(uint32_t format)
{
    // All four formats are four bytes wide, which Resolve relies on when it compares and copies
    // exactly 4 bytes.
    return format == MTLPixelFormatRGBA8Unorm || format == MTLPixelFormatBGRA8Unorm || format == MTLPixelFormatRGBA8Unorm_sRGB ||
           format == MTLPixelFormatBGRA8Unorm_sRGB;
}

float Compare(uint32_t function, float incoming, float stored)
{
    // The value being tested comes first: the pixel's depth in DepthTest, the reference in
    // SampleCompare. A NaN on either side fails the ordered tests and equality but passes
    // NotEqual.
    switch (function)
    {
    case MTLCompareFunctionNever: return false;
    case MTLCompareFunctionLess: return incoming < stored;
    case MTLCompareFunctionEqual: return incoming == stored;
    case MTLCompareFunctionLessEqual: return incoming <= stored;
    case MTLCompareFunctionGreater: return incoming > stored;
    case MTLCompareFunctionNotEqual: return incoming != stored;
    case MTLCompareFunctionGreaterEqual: return incoming >= stored;
    default: return true;
    }
}

// Weight of channel c for either side of the blend; src is the fragment's colour and dst the
// stored one. Colour factors take the channel's own value, so in the alpha channel they equal the
// alpha factors.
float Factor(uint32_t factor, const float src[4], const float dst[4], int32_t c)
{
    switch (factor)
    {
    case MTLBlendFactorZero: return 0.0f;
    case MTLBlendFactorOne: return 1.0f;
    case MTLBlendFactorSourceColor: return src[c];
    case MTLBlendFactorOneMinusSourceColor: return 1.0f - src[c];
    case MTLBlendFactorSourceAlpha: return src[3];
    case MTLBlendFactorOneMinusSourceAlpha: return 1.0f - src[3];
    case MTLBlendFactorDestinationColor: return dst[c];
    case MTLBlendFactorOneMinusDestinationColor: return 1.0f - dst[c];
    case MTLBlendFactorDestinationAlpha: return dst[3];
    case MTLBlendFactorOneMinusDestinationAlpha: return 1.0f - dst[3];
    // With a source alpha of 0.75 over a stored alpha of 0.5, the colour channels weigh min(0.75,
    // 0.5) = 0.5 while alpha weighs 1.
    case MTLBlendFactorSourceAlphaSaturated: return c == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]);
    default: return 1.0f;
    }
}

// The two subtractions differ only in which side is taken from the other. An operation without a
// case of its own, addition included, sums the sides.
float Blend(uint32_t op, float s, float d)
{
    switch (op)
    {
    case MTLBlendOperationSubtract: return s - d;
    case MTLBlendOperationReverseSubtract: return d - s;
    case MTLBlendOperationMin: return std::min(s, d);
    case MTLBlendOperationMax: return std::max(s, d);
    default: return s + d;
    }
}

// A vertex after the perspective division and viewport mapping in RasterizeDraw: x and y in pixels
// with y pointing down, z as window depth. out keeps what the vertex function returned, and
// ShadePixel interpolates its varyings.
struct ScreenVertex
{
    float x, y, z;
    float inverseW; // varyings interpolate in clip space: weighted by 1/w, then normalised
    MTLNativeVertexOut out;
};

// The fragment stage of a draw: one colour for every attachment, or one each (and perhaps the depth).
struct FragmentStage
{
    // targets wins when it is set. Otherwise ShadePixel calls through single without a check, so
    // at least one of the two must be non-null.
    const MTLNativeFragmentFunction* single;
    const MTLNativeFragmentTargets* targets;
};


// An attachment's planes, one per sample, addressed straight by every pixel of a draw; a target the
// planes cannot describe (not direct) goes through its texture's texel calls.
struct TargetPlanes
{
    static constexpr uint32_t kMaxSamples = 8;
    // Points at the caller's descriptor, which must outlive this object. When direct is false the
    // three accessors follow it to the texture, so they may be called only for an attachment that
    // has one.
    const MTLRenderPassAttachmentDescriptor* attachment = nullptr;
    uint8_t* base[kMaxSamples] = {};
    size_t rowBytes = 0;
    uint32_t stride = 0, width = 0, height = 0, format = 0;
    bool direct = false;

    // The texel's bytes, or null outside the target.
    uint8_t* At(uint32_t sample, uint32_t x, uint32_t y) const
    {
        const MTLRenderPassAttachmentDescriptor& a = *attachment;
        if (!direct)
            return a.texture->Texel(a.level, a.slice, sample, x, y, a.depthPlane);
        return x < width && y < height ? base[sample] + y * rowBytes + static_cast<size_t>(x) * stride : nullptr;
    }
    void Read(uint32_t sample, uint32_t x, uint32_t y, float rgba[4]) const
    {
        // Outside a direct target all four channels come back as 0, alpha included, and Write
        // drops its value.
        const MTLRenderPassAttachmentDescriptor& a = *attachment;
        if (!direct)
            a.texture->ReadTexel(a.level, a.slice, sample, x, y, a.depthPlane, rgba);
        else if (x < width && y < height)
            ReadTexelBytes(format, base[sample] + y * rowBytes + static_cast<size_t>(x) * stride, rgba);
        else
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    }
    void Write(uint32_t sample, uint32_t x, uint32_t y, const float rgba[4]) const
    {
        const MTLRenderPassAttachmentDescriptor& a = *attachment;
        if (!direct)
            a.texture->WriteTexel(a.level, a.slice, sample, x, y, a.depthPlane, rgba);
        else if (x < width && y < height)
            WriteTexelBytes(format, base[sample] + y * rowBytes + static_cast<size_t>(x) * stride, rgba);
    }
};

TargetPlanes PlanesOf(const MTLRenderPassAttachmentDescriptor& a)
{
    TargetPlanes planes;
    planes.attachment = &a;
    const MTLTexture* t = a.texture.get();
    // A missing texture, more samples than base can hold or a stride of 0 leaves direct false.
    if (!t || t->sampleCount() > TargetPlanes::kMaxSamples || t->TexelStride() == 0)
        return planes;
    // direct is set only once every sample's plane has an address. A null part-way returns with
    // some bases filled, which does no harm because base is read only when direct is true.
    for (uint32_t s = 0; s < t->sampleCount(); ++s)
        if (!(planes.base[s] = t->Texel(a.level, a.slice, s, 0, 0, a.depthPlane)))
            return planes;
    planes.rowBytes = t->levelRowBytes(a.level);
    planes.stride = t->TexelStride();
    planes.width = t->levelWidth(a.level);
    planes.height = t->levelHeight(a.level);
    planes.format = t->pixelFormat();
    planes.direct = true;
    return planes;
}

// Every attachment of a draw's pass, looked up once per draw.
struct DrawTargets
{
    // The planes keep pointers into pass, so this object must not outlive it. Bands on several
    // threads share it, which works because nothing changes it after construction.
    TargetPlanes depth;
    TargetPlanes colors[8];
    explicit DrawTargets(const MTLRenderPassDescriptor& pass) : depth(PlanesOf(pass.depthAttachment))
    {
        for (int32_t i = 0; i < 8; ++i)
            colors[i] = PlanesOf(pass.colorAttachments[i]);
    }
};

// Returns whether the pixel goes on, and stores its depth if it passes and depth writes are
// enabled. Without a depth texture or a depth state each pixel passes and nothing is stored.
bool DepthTest(const MTLDrawSnapshot& draw, const DrawTargets& targets, uint32_t x, uint32_t y, float z)
{
    const MTLRenderPassDepthAttachmentDescriptor& depth = draw.pass.depthAttachment;
    const MTLDepthStencilDescriptor* ds = draw.depthStencil ? &draw.depthStencil->descriptor() : nullptr;
    if (!depth.texture || !ds)
        return true;
    const TargetPlanes& planes = targets.depth;
    // The depth formats keep the value as the texel's first four bytes (a stencil byte after it stays).
    if (planes.direct && (planes.format == MTLPixelFormatDepth32Float || planes.format == MTLPixelFormatDepth32Float_Stencil8) && x < planes.width &&
        y < planes.height)
    {
        // One offset serves every sample, since their planes have the same layout. Only sample 0
        // is compared; a depth write gives all samples the same value.
        const size_t at = y * planes.rowBytes + static_cast<size_t>(x) * planes.stride;
        float value;
        memcpy(&value, planes.base[0] + at, sizeof(value));
        if (!Compare(ds->depthCompareFunction, z, value))
            return false;
        if (ds->depthWriteEnabled)
            for (uint32_t s = 0; s < depth.texture->sampleCount(); ++s)
                memcpy(planes.base[s] + at, &z, sizeof(z));
        return true;
    }
    // Targets without direct planes come here, and so do other formats and pixels beyond the depth
    // target's edge.
    float stored[4];
    targets.depth.Read(0, x, y, stored);
    if (!Compare(ds->depthCompareFunction, z, stored[0]))
        return false;
    if (ds->depthWriteEnabled)
        for (uint32_t s = 0; s < depth.texture->sampleCount(); ++s)
        {
            // Each sample is read again before its write so that its own stencil, in stored[1],
            // survives the new depth.
            targets.depth.Read(s, x, y, stored);
            stored[0] = z;
            targets.depth.Write(s, x, y, stored);
        }
    return true;
}

// varyings: how many leading varyings of the three corners hold anything; the rest interpolate to zero.
void ShadePixel(const MTLDrawSnapshot& draw, const DrawTargets& targets, const MTLNativeStageInput& fragmentIn, const FragmentStage& fragment,
    uint32_t x, uint32_t y, const ScreenVertex* v[3], const float w[3], int32_t varyings)
{
    // Depth after the division by w is linear across the screen, so the plain screen weights are
    // right here. The varyings need the corrected weights computed below.
    const float z = w[0] * v[0]->z + w[1] * v[1]->z + w[2] * v[2]->z;
    // A function that writes depth has to run before the test, because its result is what gets
    // tested. Any other is tested first, which spares shading hidden pixels.
    const bool lateDepth = fragment.targets && fragment.targets->writesDepth;
    if (!lateDepth && !DepthTest(draw, targets, x, y, z))
        return;
    MTLNativeVertexOut in = {};
    // The fragment sees its pixel's centre: pixel (3, 7) gets the position 3.5, 7.5, z, 1.
    for (int32_t c = 0; c < 4; ++c)
        in.position[c] = c == 0 ? x + 0.5f : c == 1 ? y + 0.5f : c == 2 ? z : 1.0f;
    // Weights times 1/w, scaled to sum to 1, give perspective-correct interpolation. Screen
    // weights 0.5, 0.5, 0 with clip w of 1 and 3 become 0.5 and 0.167, then 0.75 and 0.25: the
    // nearer corner counts for more.
    float p[3] = {w[0] * v[0]->inverseW, w[1] * v[1]->inverseW, w[2] * v[2]->inverseW};
    const float sum = p[0] + p[1] + p[2];
    // A sum of 0 cannot be divided by; the screen weights are then used as they are.
    if (sum != 0.0f)
    {
        // The three divisions in one vector: each lane rounds as the single division would.
        Lanes q = Lanes{p[0], p[1], p[2], 1.0f} / Lanes{sum, sum, sum, 1.0f};
        p[0] = q[0], p[1] = q[1], p[2] = q[2];
    }
    else
        memcpy(p, w, sizeof(p));
    // Zero corners give exactly zero only under finite, non-negative weights.
    bool plain = true;
    for (float weight : p)
        plain = plain && weight >= 0.0f && std::isfinite(weight);
    // Skipped varyings stay at the zero that in was initialised with. A NaN or infinite weight
    // times 0 gives NaN, and a negative one can give negative zero, so such weights run over the
    // full set to produce those bits.
    const int32_t interpolated = plain ? varyings : kMTLNativeVaryingCount;
    for (int32_t i = 0; i < interpolated; ++i)
        for (int32_t c = 0; c < 4; ++c)
            in.varyings[i][c] = p[0] * v[0]->out.varyings[i][c] + p[1] * v[1]->out.varyings[i][c] + p[2] * v[2]->out.varyings[i][c];
    float single[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    MTLNativeFragmentOut out;
    if (fragment.targets)
    {
        for (float* c : out.colors)
            c[0] = c[1] = c[2] = 0.0f, c[3] = 1.0f;
        // Preset so that a function that leaves the depth alone is tested with the interpolated
        // value.
        out.depth = z;
        fragment.targets->function(fragmentIn, in, out);
        if (lateDepth && !DepthTest(draw, targets, x, y, out.depth))
            return;
    }
    else
        (*fragment.single)(fragmentIn, in, single);
    const MTLRenderPipelineDescriptor& pipeline = draw.pipeline->descriptor();
    for (int32_t i = 0; i < 8; ++i)
    {
        const MTLRenderPassColorAttachmentDescriptor& a = draw.pass.colorAttachments[i];
        const MTLRenderPipelineColorAttachmentDescriptor& p = pipeline.colorAttachments[i];
        if (!a.texture || p.writeMask == MTLColorWriteMaskNone)
            continue;
        const float* color = fragment.targets ? out.colors[i] : single;
        // Without blending or a mask the stored colour plays no part.
        const bool readsTarget = p.blendingEnabled || p.writeMask != MTLColorWriteMaskAll;
        const TargetPlanes& planes = targets.colors[i];
        // Every sample of a covered pixel gets the one colour, so a sample that holds the bytes its
        // predecessor held comes out as its predecessor did: those bytes are copied, not converted again.
        const bool direct = planes.direct && x < planes.width && y < planes.height && planes.stride <= kMaxTexelBytes;
        // A pixel outside the target or a texel wider than 16 bytes leaves direct false. Then the
        // offset is not used and each sample goes through Read and Write.
        const size_t at = direct ? y * planes.rowBytes + static_cast<size_t>(x) * planes.stride : 0;
        // The stored bytes of the last converted sample, from before and after its write. With
        // four equal samples the first is converted and the other three are copied.
        uint8_t before[kMaxTexelBytes], after[kMaxTexelBytes];
        bool converted = false;
        for (uint32_t s = 0; s < a.texture->sampleCount(); ++s)
        {
            uint8_t* texel = direct ? planes.base[s] + at : nullptr;
            if (texel)
            {
                // This holds with blending on as well: equal stored bytes and the same source
                // colour blend to the same result.
                if (converted && SameBytes(texel, before, planes.stride))
                {
                    CopyBytes(texel, after, planes.stride);
                    continue;
                }
                CopyBytes(before, texel, planes.stride);
            }
            // dst is filled only when blending or a partial mask needs it; otherwise nothing below
            // reads it.
            float dst[4], result[4];
            if (readsTarget)
                planes.Read(s, x, y, dst);
            for (int32_t c = 0; c < 4; ++c)
            {
                if (!p.blendingEnabled)
                {
                    result[c] = color[c];
                    continue;
                }
                const bool alpha = c == 3;
                // Colour and alpha each have their own factors and operation. A source of 1.0 with
                // alpha 0.25 over a stored 0.5, added with SourceAlpha and OneMinusSourceAlpha,
                // gives 1.0 * 0.25 + 0.5 * 0.75 = 0.625.
                const float sf = Factor(alpha ? p.sourceAlphaBlendFactor : p.sourceRGBBlendFactor, color, dst, c);
                const float df = Factor(alpha ? p.destinationAlphaBlendFactor : p.destinationRGBBlendFactor, color, dst, c);
                result[c] = Blend(alpha ? p.alphaBlendOperation : p.rgbBlendOperation, color[c] * sf, dst[c] * df);
            }
            // Mask bits: red 8, green 4, blue 2, alpha 1.
            for (int32_t c = 0; c < 4; ++c)
                if (!(p.writeMask & (8u >> c)))
                    result[c] = dst[c];
            planes.Write(s, x, y, result);
            if (texel)
            {
                // Taking the bytes back from the texel catches the format's rounding and any bytes
                // the write left alone.
                CopyBytes(after, texel, planes.stride);
                converted = true;
            }
        }
    }
}

// A triangle that survived culling, with its pixel box inside the draw's rectangle.
struct SetUpTriangle
{
    // These point into the vertices of RasterizeDraw, so a set-up triangle is valid only until the
    // next instance refills them.
    const ScreenVertex* v[3];
    // Twice the signed area. It is not 0, since RasterizeDraw drops such triangles before
    // RasterizeRows divides by it.
    float area;
    // A half-open box: x1 and y1 are one past the last pixel.
    uint32_t x0, y0, x1, y1;
    int32_t varyings;
};

// One past the last varying any corner sets (by its bits, so a negative zero counts).
int32_t LiveVaryings(const ScreenVertex* const v[3])
{
    // Searches from the end and stops at the first varying with a set bit in any corner. If only
    // varyings 0 and 2 are set the answer is 3, so varying 1 is interpolated too.
    for (int32_t i = kMTLNativeVaryingCount; i > 0; --i)
        for (int32_t corner = 0; corner < 3; ++corner)
        {
            uint32_t bits[4];
            memcpy(bits, v[corner]->out.varyings[i - 1], sizeof(bits));
            if (bits[0] | bits[1] | bits[2] | bits[3])
                return i;
        }
    return 0;
}

// Every pixel of rows [rowBegin, rowEnd) that the triangles cover, triangle by triangle in draw order: a
// pixel sees the same tests and blends in the same order whichever rows are drawn with it.
void RasterizeRows(const MTLDrawSnapshot& draw, const DrawTargets& targets, const MTLNativeStageInput& fragmentIn, const FragmentStage& fragment,
    const std::vector<SetUpTriangle>& triangles, uint32_t rowBegin, uint32_t rowEnd)
{
    // Bands may call this at the same time with separate row ranges, so no two of them touch the
    // same row of a target.
    for (const SetUpTriangle& t : triangles)
    {
        const ScreenVertex* const* v = t.v;
        const float area = t.area;
        for (uint32_t y = std::max(t.y0, rowBegin); y < std::min(t.y1, rowEnd); ++y)
            for (uint32_t x = t.x0; x < t.x1; ++x)
            {
                const float px = x + 0.5f, py = y + 0.5f;
                // Each value is the edge function opposite one corner, and dividing by the signed
                // area makes inside weights positive for either winding. For corners (0,0), (4,0),
                // (0,4) the area is 16, and pixel (0, 0) gives 12 / 16 = 0.75 and 2 / 16 = 0.125.
                // The two spare lanes divide 0 by 1, which avoids a NaN.
                const Lanes edges = Lanes{(v[1]->x - px) * (v[2]->y - py) - (v[2]->x - px) * (v[1]->y - py),
                                            (v[2]->x - px) * (v[0]->y - py) - (v[0]->x - px) * (v[2]->y - py), 0.0f, 0.0f} /
                                    Lanes{area, area, 1.0f, 1.0f};
                float w[3];
                w[0] = edges[0];
                w[1] = edges[1];
                // Derived from the other two so that the weights sum to 1 without a third edge: 1
                // - 0.75 - 0.125 = 0.125 in the same example.
                w[2] = 1.0f - w[0] - w[1];
                // Half-open coverage: a pixel centre on an edge belongs to one of the two triangles only.
                if (w[0] < 0.0f || w[1] < 0.0f || w[2] < 0.0f || (w[0] == 0.0f && w[1] == 0.0f))
                    continue;
                // ShadePixel takes an array of changeable pointers, which the const view v does
                // not convert to, so the three are copied.
                const ScreenVertex* corners[3] = {v[0], v[1], v[2]};
                ShadePixel(draw, targets, fragmentIn, fragment, x, y, corners, w, t.varyings);
            }
    }
}

// A draw that samples a texture it renders into reads texels it may itself have written: drawn in bands
// it could read them in another order, so it is drawn in one.
bool ReadsItsTarget(const MTLDrawSnapshot& draw)
{
    const MTLTexture* targets[10] = {draw.pass.depthAttachment.texture.get(), draw.pass.stencilAttachment.texture.get()};
    for (int32_t i = 0; i < 8; ++i)
        targets[2 + i] = draw.pass.colorAttachments[i].texture.get();
    // Bindings of both stages count, whether or not the function samples them. Asking about
    // storage rather than comparing pointers also catches two texture objects over the same
    // texels.
    for (const auto& stage : draw.textures)
        for (const Strong<MTLTexture>& bound : stage)
            if (bound)
                for (const MTLTexture* target : targets)
                    if (target && bound->SharesStorageWith(*target))
                        return true;
    return false;
}

// Bands of this many rows go to the raster workers; a draw covering fewer pixel boxes than
// kBandedPixels is cheaper drawn at once than handed out.
constexpr uint32_t kBandRows = 16;
// Equal to a box of 128 x 128. RasterizeDraw adds up the boxes of its triangles, so overlapping
// ones count more than once; Resolve compares its plain pixel count.
constexpr uint64_t kBandedPixels = 16384;

uint32_t UsableCores()
{
    // Reads the affinity mask rather than the machine's core count, so a process pinned to two
    // cores gets 2. If the call fails the answer is 1, with which Run starts no workers.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    return static_cast<uint32_t>(std::max(1, CPU_COUNT(&set)));
}

// A resolve of a large target goes to the raster workers in bands of rows: each pixel reads its own samples
// and writes its own texel, so the bands may run in any order.
void Resolve(const MTLRenderPassAttachmentDescriptor& a)
{
    const MTLTexture* from = a.texture.get();
    const MTLTexture* to = a.resolveTexture.get();
    if (!from || !to)
        return;
    // Describes the destination as if it were an attachment so that PlanesOf can address it. out
    // keeps a pointer to this object, so it has to live until every band is done.
    MTLRenderPassAttachmentDescriptor resolved;
    resolved.texture = a.resolveTexture;
    resolved.level = a.resolveLevel;
    resolved.slice = a.resolveSlice;
    resolved.depthPlane = a.resolveDepthPlane;
    const TargetPlanes source = PlanesOf(a), out = PlanesOf(resolved);
    const uint32_t samples = from->sampleCount();
    // The limit of 8 matches the texels array in the row loop.
    const bool copiesEqual =
        ResolvesEqualSamplesToThemselves(from->pixelFormat()) && to->pixelFormat() == from->pixelFormat() && samples <= 8;
    const uint32_t width = from->levelWidth(a.level), height = from->levelHeight(a.level);
    auto rows = [&](uint32_t rowBegin, uint32_t rowEnd) {
        for (uint32_t y = rowBegin; y < rowEnd; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                if (copiesEqual)
                {
                    const uint8_t* texels[8];
                    bool equal = true;
                    // Sample 0 is compared with itself, which sets texels[0] before the others
                    // need it. The loop stops at the first null or differing sample, and the pixel
                    // is then averaged.
                    for (uint32_t s = 0; s < samples && equal; ++s)
                        equal = (texels[s] = source.At(s, x, y)) != nullptr && SameBytes(texels[s], texels[0], 4);
                    if (uint8_t* texel = equal ? out.At(0, x, y) : nullptr)
                    {
                        memcpy(texel, texels[0], 4);
                        continue;
                    }
                }
                // Read turns sRGB into linear values and Write turns them back, so the average is
                // taken in linear light. A pixel with half its samples black and half white gives
                // 0.5, stored as 188 in an eight-bit sRGB format.
                float sum[4] = {}, texel[4];
                for (uint32_t s = 0; s < samples; ++s)
                {
                    source.Read(s, x, y, texel);
                    for (int32_t c = 0; c < 4; ++c)
                        sum[c] += texel[c];
                }
                for (float& c : sum)
                    c /= static_cast<float>(samples);
                out.Write(0, x, y, sum);
            }
    };
    // Rounds up: 100 rows make 7 bands, the last holding rows 96 to 99.
    const uint32_t bands = (height + kBandRows - 1) / kBandRows;
    MTLDevice* device = from->device();
    // Small targets are not worth handing out. When both textures share storage, one band could
    // overwrite samples another has yet to read, so the rows stay in order on this thread.
    if (static_cast<uint64_t>(width) * height < kBandedPixels || bands < 2 || !device || to->SharesStorageWith(*from))
    {
        rows(0, height);
        return;
    }
    // The lambdas refer to locals of this function, so every band must be finished before RunBands
    // returns.
    device->RunBands(bands, [&](uint32_t band) { rows(band * kBandRows, std::min(height, (band + 1) * kBandRows)); });
}

void StoreAttachment(const MTLRenderPassAttachmentDescriptor& a)
{
    if (!a.texture)
        return;
    // The resolve has to come first, because the poison below overwrites the samples it reads.
    if (a.storeAction == MTLStoreActionMultisampleResolve || a.storeAction == MTLStoreActionStoreAndMultisampleResolve)
        Resolve(a);
    // MultisampleResolve keeps only the resolved copy, so its samples are discarded as under
    // DontCare. StoreAndMultisampleResolve leaves them in place.
    if (a.storeAction == MTLStoreActionDontCare || a.storeAction == MTLStoreActionMultisampleResolve)
    {
        const float none[4] = {};
        ForEachTexel(a, none, true);
    }
}
// The first level, slice and sample of a texture a shader samples, addressed once per sample call rather
// than once per texel; formats of larger blocks go through the texture's texel calls.
struct TexelRows
{
    // Null means there is no direct address, and Read then asks the texture instead.
    const uint8_t* base = nullptr;
    size_t rowBytes = 0;
    uint32_t stride = 0, width = 0, height = 0, format = 0;

    explicit TexelRows(const MTLTexture& t) : stride(t.TexelStride())
    {
        if (stride == 0)
            return;
        base = t.Texel(0, 0, 0, 0, 0, 0);
        rowBytes = t.levelRowBytes(0);
        width = t.levelWidth(0);
        height = t.levelHeight(0);
        format = t.pixelFormat();
    }
    void Read(const MTLTexture& t, uint32_t x, uint32_t y, float rgba[4]) const
    {
        if (!base)
            t.ReadTexel(0, 0, 0, x, y, 0, rgba);
        else if (x < width && y < height)
            ReadTexelBytes(format, base + y * rowBytes + static_cast<size_t>(x) * stride, rgba);
        else
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    }
};
} // namespace

MTLRasterWorkers::~MTLRasterWorkers()
{
    {
        // Set under the lock: a worker that has tested its condition but is not yet asleep would
        // miss a change made outside it, and join would then wait for ever.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    for (std::thread& t : m_Threads)
        t.join();
}

void MTLRasterWorkers::Run(uint32_t threads, uint32_t bands, const std::function<void(uint32_t)>& work)
{
    // Runs work once for each band from 0 to bands - 1 and returns when all are done. The members
    // describe a single draw, so calls must not overlap. Once workers exist, the threads argument
    // has no effect.
    if (m_Threads.empty() && bands > 1)
    {
        // By default the cores this process may run on (a pinned CI run has two), at most eight.
        const uint32_t count = threads != 0 ? threads : std::min(UsableCores(), 8u);
        // Starts at 1 because the calling thread takes bands too: a count of 4 makes three workers
        // and a count of 1 makes none.
        for (uint32_t i = 1; i < count; ++i)
            m_Threads.emplace_back([this] { Work(); });
    }
    if (m_Threads.empty() || bands <= 1)
    {
        for (uint32_t band = 0; band < bands; ++band)
            work(band);
        return;
    }
    // A draw of few bands takes in only the workers it can keep busy. Each wake is a system call that costs
    // more than a band's start: this thread wakes one worker, and each worker that comes in wakes the next.
    const uint32_t helpers = std::min(bands - 1, static_cast<uint32_t>(m_Threads.size()));
    {
        // The fields change together under the lock, so a worker sees the whole new draw or none
        // of it. No worker is still inside the old one, since the previous Run waited for that.
        std::lock_guard<std::mutex> lock(m_Lock);
        // Only the address is kept. It stays valid because Run does not return while a worker is
        // inside.
        m_Work = &work;
        m_Bands = bands;
        m_Next.store(0, std::memory_order_relaxed);
        m_Wanted = helpers;
        ++m_Draw;
    }
    m_Wake.notify_one();
    // fetch_add hands each band to one thread; the counter then runs past bands as threads find
    // nothing left. Relaxed order is enough because the lock, not the counter, publishes the
    // draw's data.
    for (uint32_t band; (band = m_Next.fetch_add(1, std::memory_order_relaxed)) < bands;)
        work(band);
    // Every band is taken; a worker that took one is inside until it is done, one that comes later finds
    // the work gone.
    std::unique_lock<std::mutex> lock(m_Lock);
    // Workers leave through the same lock, which makes what they wrote visible to this thread.
    m_Done.wait(lock, [this] { return m_Inside == 0; });
    // Cleared while the lock is still held, so a worker that wakes late finds no work and sleeps
    // again instead of calling a function that may be gone.
    m_Work = nullptr;
    m_Wanted = 0;
}

void MTLRasterWorkers::Work()
{
    // Run raises m_Draw before it releases the lock on its first draw, so the starting 0 does not
    // match that draw.
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;)
    {
        // Holds back a worker that has already joined this draw, one beyond the wanted number, and
        // one that wakes after the work was cleared. The condition is tested before sleeping, so a
        // draw announced while this worker was busy is not missed.
        m_Wake.wait(lock, [&] { return m_Stop || (m_Work && m_Wanted > 0 && m_Draw != seen); });
        if (m_Stop)
            return;
        seen = m_Draw;
        --m_Wanted;
        // Counted in before the lock is released, so Run cannot return between the unlock and this
        // worker's first band.
        ++m_Inside;
        const std::function<void(uint32_t)>& work = *m_Work;
        const uint32_t bands = m_Bands;
        const bool more = m_Wanted > 0;
        lock.unlock();
        // Notified after unlocking, so that the next worker does not wake only to wait for the
        // lock.
        if (more)
            m_Wake.notify_one();
        for (uint32_t band; (band = m_Next.fetch_add(1, std::memory_order_relaxed)) < bands;)
            work(band);
        lock.lock();
        // The last worker out wakes Run. The count changes under the lock, so the signal cannot
        // fall between Run's test of it and its sleep.
        if (--m_Inside == 0)
            m_Done.notify_all();
    }
}

void ExecuteLoadActions(const MTLRenderPassDescriptor& pass)
{
    for (const MTLRenderPassColorAttachmentDescriptor& a : pass.colorAttachments)
    {
        if (!a.texture)
            continue;
        const float clear[4] = {static_cast<float>(a.clearColor.red), static_cast<float>(a.clearColor.green), static_cast<float>(a.clearColor.blue),
            static_cast<float>(a.clearColor.alpha)};
        if (a.loadAction == MTLLoadActionClear)
            ForEachTexel(a, clear, false);
        else if (a.loadAction == MTLLoadActionDontCare)
            ForEachTexel(a, clear, true);
    }
    // Poison fills whole texels. In a shared texture it would also wipe the component that the
    // other attachment loads or clears, so DontCare leaves such a texture alone.
    const bool shared = pass.depthAttachment.texture && pass.depthAttachment.texture == pass.stencilAttachment.texture;
    if (pass.depthAttachment.texture)
    {
        // Clears go through WriteComponent, which keeps the other half of a combined texel, so a
        // stencil clear after this one does not undo it.
        if (pass.depthAttachment.loadAction == MTLLoadActionClear)
            WriteComponent(pass.depthAttachment, 0, static_cast<float>(pass.depthAttachment.clearDepth));
        else if (pass.depthAttachment.loadAction == MTLLoadActionDontCare && !shared)
            ForEachTexel(pass.depthAttachment, nullptr, true);
    }
    if (pass.stencilAttachment.texture)
    {
        if (pass.stencilAttachment.loadAction == MTLLoadActionClear)
            WriteComponent(pass.stencilAttachment, 1, static_cast<float>(pass.stencilAttachment.clearStencil));
        else if (pass.stencilAttachment.loadAction == MTLLoadActionDontCare && !shared)
            ForEachTexel(pass.stencilAttachment, nullptr, true);
    }
}

void ExecuteStoreActions(const MTLRenderPassDescriptor& pass)
{
    for (const MTLRenderPassColorAttachmentDescriptor& a : pass.colorAttachments)
        StoreAttachment(a);
    StoreAttachment(pass.depthAttachment);
    // A shared texture is stored once, by the depth attachment's action. A second call could
    // resolve or poison the same texels again.
    if (pass.stencilAttachment.texture != pass.depthAttachment.texture)
        StoreAttachment(pass.stencilAttachment);
}

const uint8_t* MTLNativeStageInput::Bytes(uint32_t index, size_t* available) const
{
    if (available)
        *available = 0;
    // An offset equal to the length is accepted and yields a pointer with 0 bytes available, so
    // callers must look at available before reading.
    if (index >= 31 || !buffers[index] || offsets[index] > buffers[index]->length())
        return nullptr;
    if (available)
        *available = buffers[index]->length() - offsets[index];
    return static_cast<const uint8_t*>(buffers[index]->contents()) + offsets[index];
}

bool MTLNativeStageInput::Attribute(uint32_t attribute, uint32_t vertex, uint32_t instance, float out[4]) const
{
    // Components the format lacks keep these defaults, so a Float3 comes out with a fourth
    // component of 1. They also stand when the function returns false.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (!vertexDescriptor || attribute >= 31)
        return false;
    const MTLVertexAttributeDescriptor& a = vertexDescriptor->attributes[attribute];
    if (a.format == MTLVertexFormatInvalid || a.bufferIndex >= 31)
        return false;
    const MTLVertexBufferLayoutDescriptor& layout = vertexDescriptor->layouts[a.bufferIndex];
    // The step rate is raised to at least 1 to avoid dividing by zero. With a rate of 2, instances
    // 4 and 5 both read element 2.
    const uint32_t element = layout.stepFunction == MTLVertexStepFunctionConstant ? 0
                             : layout.stepFunction == MTLVertexStepFunctionPerInstance ? instance / std::max(1u, layout.stepRate)
                                                                                        : vertex;
    size_t available = 0;
    const uint8_t* base = Bytes(a.bufferIndex, &available);
    const size_t at = static_cast<size_t>(element) * layout.stride + a.offset;
    uint32_t count = 0, size = 0;
    switch (a.format)
    {
    case MTLVertexFormatFloat: count = 1, size = 4; break;
    case MTLVertexFormatFloat2: count = 2, size = 4; break;
    case MTLVertexFormatFloat3: count = 3, size = 4; break;
    case MTLVertexFormatFloat4: count = 4, size = 4; break;
    case MTLVertexFormatHalf2: count = 2, size = 2; break;
    case MTLVertexFormatHalf4: count = 4, size = 2; break;
    case MTLVertexFormatUChar4Normalized:
    case MTLVertexFormatChar4Normalized: count = 4, size = 1; break;
    case MTLVertexFormatShort2Normalized:
    case MTLVertexFormatUShort2Normalized: count = 2, size = 2; break;
    default: return false;
    }
    // The order of the tests matters: at must be known to lie within available before the
    // subtraction, which would otherwise wrap. With 100 bytes, a stride of 12 and vertex 8, at is
    // 96; a Float3 needs 12 bytes and only 4 are left, so it fails.
    if (!base || at > available || count * size > available - at)
        return false;
    const uint8_t* p = base + at;
    for (uint32_t i = 0; i < count; ++i)
        switch (a.format)
        {
        case MTLVertexFormatHalf2:
        case MTLVertexFormatHalf4:
        {
            // Copied with memcpy because an attribute may start at an address that is not aligned
            // for its type.
            uint16_t h;
            memcpy(&h, p + 2 * i, 2);
            out[i] = HalfToFloat(h);
            break;
        }
        case MTLVertexFormatUChar4Normalized: out[i] = p[i] / 255.0f; break;
        // -128 / 127 lies just below -1, so the clamp makes -128 and -127 both give -1. The signed
        // 16-bit case treats -32768 the same way.
        case MTLVertexFormatChar4Normalized: out[i] = std::max(-1.0f, static_cast<int8_t>(p[i]) / 127.0f); break;
        case MTLVertexFormatShort2Normalized:
        {
            int16_t v;
            memcpy(&v, p + 2 * i, 2);
            out[i] = std::max(-1.0f, v / 32767.0f);
            break;
        }
        case MTLVertexFormatUShort2Normalized:
        {
            uint16_t v;
            memcpy(&v, p + 2 * i, 2);
            out[i] = v / 65535.0f;
            break;
        }
        default: memcpy(&out[i], p + 4 * i, 4); break;
        }
    return true;
}

void MTLNativeStageInput::Sample(uint32_t unit, float u, float v, float out[4]) const
{
    // An empty or out-of-range unit samples as opaque black.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    const MTLTexture* t = unit < 31 ? textures[unit] : nullptr;
    if (!t)
        return;
    // With no sampler, which includes every unit from 16 up, the sample is nearest and clamped.
    const MTLSamplerState* s = unit < 16 ? samplers[unit] : nullptr;
    const bool linear = s && s->descriptor().magFilter == MTLSamplerMinMagFilterLinear;
    const bool repeat = s && s->descriptor().sAddressMode == MTLSamplerAddressModeRepeat;
    const int32_t w = static_cast<int32_t>(t->width()), h = static_cast<int32_t>(t->height());
    const TexelRows rows(*t);
    auto fetch = [&](int32_t x, int32_t y, float texel[4]) {
        // Wrapping leaves a coordinate inside the texture as it is; only one outside takes the divisions.
        if (repeat && (x < 0 || x >= w))
            x = ((x % w) + w) % w;
        // C++ remainders keep the sign of the left side, hence the added size: for a height of 4,
        // -1 % 4 is -1, and adding 4 gives 3, the last row.
        if (repeat && (y < 0 || y >= h))
            y = ((y % h) + h) % h;
        // Holds coordinates at the edge when the sampler does not repeat; after wrapping it
        // changes nothing.
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        rows.Read(*t, static_cast<uint32_t>(x), static_cast<uint32_t>(y), texel);
    };
    // Texel centres lie at half coordinates, so after the shift the whole part names the left
    // texel and the fraction is the blend weight. With a width of 4 and u = 0.5, fx is 1.5, and
    // texels 1 and 2 mix equally.
    const float fx = u * w - 0.5f, fy = v * h - 0.5f;
    if (!linear)
    {
        fetch(static_cast<int32_t>(std::floor(u * w)), static_cast<int32_t>(std::floor(v * h)), out);
        return;
    }
    // floor is needed for negative values: fx = -0.5 has to give texel -1 with weight 0.5, where a
    // cast alone would give texel 0 and a weight of -0.5.
    const int32_t x0 = static_cast<int32_t>(std::floor(fx)), y0 = static_cast<int32_t>(std::floor(fy));
    const float ax = fx - x0, ay = fy - y0;
    float a[4], b[4], c[4], d[4];
    fetch(x0, y0, a);
    fetch(x0 + 1, y0, b);
    fetch(x0, y0 + 1, c);
    fetch(x0 + 1, y0 + 1, d);
    for (int32_t i = 0; i < 4; ++i)
        out[i] = (a[i] * (1 - ax) + b[i] * ax) * (1 - ay) + (c[i] * (1 - ax) + d[i] * ax) * ay;
}

// Compares first and filters second: each texel answers 0 or 1 and the four answers are blended,
// so the result is the weighted share that passes. Filtering depths first would test against a
// depth no texel may hold. Without a sampler it blends four texels, where Sample would take the
// nearest.
float MTLNativeStageInput::SampleCompare(uint32_t unit, float u, float v, float reference, uint32_t function) const
{
    const MTLTexture* t = unit < 31 ? textures[unit] : nullptr;
    // An unbound unit gives the same answer as a comparison that passes at every texel.
    if (!t)
        return 1.0f;
    const int32_t w = static_cast<int32_t>(t->width()), h = static_cast<int32_t>(t->height());
    const TexelRows rows(*t);
    auto test = [&](int32_t x, int32_t y) {
        float texel[4];
        rows.Read(*t, static_cast<uint32_t>(std::clamp(x, 0, w - 1)), static_cast<uint32_t>(std::clamp(y, 0, h - 1)), texel);
        return Compare(function, reference, texel[0]) ? 1.0f : 0.0f;
    };
    // A nearest-filtering sampler compares the one texel the point lies in.
    const MTLSamplerState* s = unit < 16 ? samplers[unit] : nullptr;
    if (s && s->descriptor().magFilter == MTLSamplerMinMagFilterNearest)
        return test(static_cast<int32_t>(std::floor(u * w)), static_cast<int32_t>(std::floor(v * h)));
    const float fx = u * w - 0.5f, fy = v * h - 0.5f;
    const int32_t x0 = static_cast<int32_t>(std::floor(fx)), y0 = static_cast<int32_t>(std::floor(fy));
    const float ax = fx - x0, ay = fy - y0;
    // If both left texels pass and both right ones fail, ax = 0.25 gives 0.75 whatever ay is.
    return (test(x0, y0) * (1 - ax) + test(x0 + 1, y0) * ax) * (1 - ay) + (test(x0, y0 + 1) * (1 - ax) + test(x0 + 1, y0 + 1) * ax) * ay;
}

// Works instance by instance: the vertex function for each index, the mapping to the window,
// culling, then the pixels on this thread or in bands. Each instance is finished before the next
// begins, which keeps blending in draw order.
void RasterizeDraw(const MTLDrawSnapshot& draw)
{
    if (draw.primitive != MTLPrimitiveTypeTriangle && draw.primitive != MTLPrimitiveTypeTriangleStrip)
        return;
    // Both functions must be native, because their pointers are followed without a check.
    const MTLRenderPipelineDescriptor& pipeline = draw.pipeline->descriptor();
    const MTLNativeVertexFunction& vertexFunction = *pipeline.vertexFunction->nativeVertex();
    const FragmentStage fragmentFunction{pipeline.fragmentFunction->nativeFragment(), pipeline.fragmentFunction->nativeFragmentTargets()};
    // Index 0 is the vertex stage and 1 the fragment stage. These are plain pointers; the
    // snapshot's strong references keep the objects alive during the draw.
    MTLNativeStageInput stage[2] = {};
    for (int32_t s = 0; s < 2; ++s)
    {
        for (int32_t i = 0; i < 31; ++i)
        {
            stage[s].buffers[i] = draw.buffers[s][i].get();
            stage[s].offsets[i] = draw.offsets[s][i];
            stage[s].textures[i] = draw.textures[s][i].get();
        }
        for (int32_t i = 0; i < 16; ++i)
            stage[s].samplers[i] = draw.samplers[s][i].get();
        stage[s].vertexDescriptor = pipeline.hasVertexDescriptor ? &pipeline.vertexDescriptor : nullptr;
    }
    // The pixel rectangle: the scissor (or the whole target) inside the attachment.
    const MTLTexture* target = draw.pass.colorAttachments[0].texture ? draw.pass.colorAttachments[0].texture.get() : draw.pass.depthAttachment.texture.get();
    if (!target)
        return;
    const uint32_t level = draw.pass.colorAttachments[0].texture ? draw.pass.colorAttachments[0].level : draw.pass.depthAttachment.level;
    uint32_t x0 = 0, y0 = 0, x1 = target->levelWidth(level), y1 = target->levelHeight(level);
    if (draw.hasScissor)
    {
        // The origin is cut to the target as well as the far edge. So long as origin plus size
        // fits 32 bits, y0 cannot exceed y1, and the band count below relies on that.
        x0 = std::min(draw.scissor.x, x1);
        y0 = std::min(draw.scissor.y, y1);
        x1 = std::min(x1, draw.scissor.x + draw.scissor.width);
        y1 = std::min(y1, draw.scissor.y + draw.scissor.height);
    }
    const MTLViewport& vp = draw.viewport;
    auto indexAt = [&](uint32_t i) -> uint32_t {
        // Unindexed vertices are numbered from draw.first. With an index buffer, indexOffset
        // counts bytes and baseVertex is added as a signed number: index 5 with a base of -2 reads
        // vertex 3.
        if (!draw.indices)
            return draw.first + i;
        const uint8_t* p = static_cast<const uint8_t*>(draw.indices->contents()) + draw.indexOffset;
        uint32_t value = 0;
        if (draw.indexType == MTLIndexTypeUInt32)
            memcpy(&value, p + 4 * i, 4);
        else
        {
            uint16_t v16;
            memcpy(&v16, p + 2 * i, 2);
            value = v16;
        }
        return static_cast<uint32_t>(static_cast<int32_t>(value) + draw.baseVertex);
    };
    // One entry per index, refilled by each instance. The vector is not resized afterwards, so the
    // pointers that setUp holds into it stay valid.
    std::vector<ScreenVertex> vertices(draw.count);
    std::vector<SetUpTriangle> setUp;
    MTLDevice* device = target->device();
    const bool readsTarget = ReadsItsTarget(draw);
    const DrawTargets targets(draw.pass);
    for (uint32_t instance = 0; instance < draw.instances; ++instance)
    {
        for (uint32_t i = 0; i < draw.count; ++i)
        {
            ScreenVertex& sv = vertices[i];
            // The entry may still hold the previous instance's output. Varyings the function does
            // not set have to be 0 for LiveVaryings to skip them.
            sv.out = {};
            vertexFunction(stage[0], indexAt(i), instance, sv.out);
            const float w = sv.out.position[3] != 0.0f ? sv.out.position[3] : 1.0f;
            sv.inverseW = 1.0f / w;
            // Clip x from -1 to 1 spans the viewport's width: with an origin of 10 and a width of
            // 200, 0 lands at 110. y is turned over, since clip space points up while rows count
            // down.
            sv.x = static_cast<float>(vp.originX + (sv.out.position[0] / w + 1.0) * 0.5 * vp.width);
            sv.y = static_cast<float>(vp.originY + (1.0 - sv.out.position[1] / w) * 0.5 * vp.height);
            sv.z = static_cast<float>(vp.znear + sv.out.position[2] / w * (vp.zfar - vp.znear));
        }
        // Leftover vertices are ignored: 7 make two separate triangles, and a strip of 5 makes
        // three. The test against 3 keeps count - 2 from wrapping.
        const uint32_t triangles = draw.primitive == MTLPrimitiveTypeTriangle ? draw.count / 3 : (draw.count >= 3 ? draw.count - 2 : 0);
        setUp.clear();
        uint64_t pixels = 0;
        for (uint32_t t = 0; t < triangles; ++t)
        {
            SetUpTriangle tri;
            // Every second triangle of a strip would turn the other way, so its first two corners
            // are swapped to keep one winding: triangle 1 uses vertices 2, 1, 3.
            const ScreenVertex** v = tri.v;
            if (draw.primitive == MTLPrimitiveTypeTriangle)
                v[0] = &vertices[3 * t], v[1] = &vertices[3 * t + 1], v[2] = &vertices[3 * t + 2];
            else if (t % 2 == 0)
                v[0] = &vertices[t], v[1] = &vertices[t + 1], v[2] = &vertices[t + 2];
            else
                v[0] = &vertices[t + 1], v[1] = &vertices[t], v[2] = &vertices[t + 2];
            tri.area = (v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y);
            if (tri.area == 0.0f)
                continue;
            // In window coordinates (y down) a positive area turns clockwise.
            const bool clockwise = tri.area > 0.0f;
            const bool front = clockwise == (draw.winding == MTLWindingClockwise);
            if ((draw.cullMode == MTLCullModeBack && !front) || (draw.cullMode == MTLCullModeFront && front))
                continue;
            const float minX = std::min({v[0]->x, v[1]->x, v[2]->x}), maxX = std::max({v[0]->x, v[1]->x, v[2]->x});
            const float minY = std::min({v[0]->y, v[1]->y, v[2]->y}), maxY = std::max({v[0]->y, v[1]->y, v[2]->y});
            // Negative values are raised to 0 before the cast, because converting them to unsigned
            // is undefined. Corners from 2.3 to 5.1 give columns 2 to 5, with x1 = 6.
            tri.x0 = std::max(x0, static_cast<uint32_t>(std::max(0.0f, std::floor(minX))));
            tri.y0 = std::max(y0, static_cast<uint32_t>(std::max(0.0f, std::floor(minY))));
            tri.x1 = std::min(x1, static_cast<uint32_t>(std::max(0.0f, std::ceil(maxX))));
            tri.y1 = std::min(y1, static_cast<uint32_t>(std::max(0.0f, std::ceil(maxY))));
            if (tri.x0 >= tri.x1 || tri.y0 >= tri.y1)
                continue;
            pixels += static_cast<uint64_t>(tri.x1 - tri.x0) * (tri.y1 - tri.y0);
            tri.varyings = LiveVaryings(v);
            setUp.push_back(tri);
        }
        const uint32_t bands = (y1 - y0 + kBandRows - 1) / kBandRows;
        if (pixels < kBandedPixels || bands < 2 || !device || readsTarget)
        {
            RasterizeRows(draw, targets, stage[1], fragmentFunction, setUp, y0, y1);
            continue;
        }
        device->RunBands(bands, [&](uint32_t band) {
            // Bands are counted from y0, not from row 0, and the last is cut at y1. No two share a
            // row, so they write different texels.
            const uint32_t from = y0 + band * kBandRows;
            RasterizeRows(draw, targets, stage[1], fragmentFunction, setUp, from, std::min(y1, from + kBandRows));
        });
    }
}
} // namespace host
