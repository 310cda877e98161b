// Image meshes from any rectangle, sprite, border, padding and fill settings: the bytes are read as 16-bit
// values in sixteenths (so every size is finite, as loading guarantees) and flags. Every draw mode is built;
// a crash, a vertex that is not finite or an index past the vertices is a fault. The last mesh then goes
// through the vertex stream assembly with streams cut to any lengths and extra indices of any value: it
// either refuses them or gives one finite vertex per index.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Managed/UI/Graphics/ImageGeometry.h"
#include "Modules/UI/UIBindings.h"

namespace
{
using namespace OrvixEngine;
using namespace OrvixEngine::UI;

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int32_t Byte() { return at < size ? data[at++] : 0; }
    float Value()
    {
        const int16_t raw = static_cast<int16_t>(Byte() | (Byte() << 8));
        return static_cast<float>(raw) / 16.0f;
    }
    Vector4 Four() { return Vector4{Value(), Value(), Value(), Value()}; }
};

// The buffer's own bookkeeping is not the code under test: left out of the coverage tracing, which spent
// most of a run on the bounds and capacity checks of its tens of thousands of vertices. The scan of a
// built mesh, which reads only below the counts the buffer keeps, is left out of the address and
// undefined-behaviour checks too: with them it took a third of a run.
#if defined(__clang__)
#define ORVIX_FUZZ_HARNESS __attribute__((noinline, no_sanitize("coverage")))
#define ORVIX_FUZZ_HARNESS_SCAN __attribute__((noinline, no_sanitize("coverage", "address", "undefined")))
#else
#define ORVIX_FUZZ_HARNESS
#define ORVIX_FUZZ_HARNESS_SCAN
#endif

// Builtin finiteness tests: a library one would not be inlined into a function checked differently.
ORVIX_FUZZ_HARNESS_SCAN void CheckMesh(const Vector3* p, const Vector2* t, size_t vertexCount, const int32_t* index, size_t indexCount)
{
    for (size_t i = 0; i < vertexCount; ++i)
        if (!__builtin_isfinite(p[i].x) || !__builtin_isfinite(p[i].y) || !__builtin_isfinite(p[i].z) || !__builtin_isfinite(t[i].x) ||
            !__builtin_isfinite(t[i].y))
            std::abort();
    for (size_t i = 0; i < indexCount; ++i)
        if (index[i] < 0 || static_cast<size_t>(index[i]) >= vertexCount)
            std::abort();
}

struct CheckedBuffer
{
    // Storage that only grows; the first vertexCount / indexCount elements are the mesh.
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<int32_t> indices;
    size_t vertexCount = 0, indexCount = 0;
    void Clear() { vertexCount = indexCount = 0; }
    int32_t get_currentVertCount() const { return static_cast<int32_t>(vertexCount); }
    ORVIX_FUZZ_HARNESS void AddVert(Vector3 position, Color32, Vector2 uv)
    {
        if (vertexCount == positions.size())
        {
            positions.resize(positions.size() * 2 + 64);
            uvs.resize(positions.size());
        }
        positions.data()[vertexCount] = position;
        uvs.data()[vertexCount] = uv;
        ++vertexCount;
    }
    ORVIX_FUZZ_HARNESS void AddTriangle(int32_t a, int32_t b, int32_t c)
    {
        if (indexCount + 3 > indices.size())
            indices.resize(indices.size() * 2 + 96);
        int32_t* at = indices.data() + indexCount;
        at[0] = a;
        at[1] = b;
        at[2] = c;
        indexCount += 3;
    }
    ORVIX_FUZZ_HARNESS void Check() const { CheckMesh(positions.data(), uvs.data(), vertexCount, indices.data(), indexCount); }
};
// One stream of the assembly: `count` elements of `size` bytes; reads past the backing store are faults.
struct StreamView
{
    const uint8_t* base;
    int32_t count;
    int32_t size;
    int32_t Count() const { return count; }
    int32_t ElementSize() const { return size; }
    const void* Element(int32_t i) const
    {
        if (i < 0 || i >= count)
            std::abort();
        return base + static_cast<size_t>(i) * static_cast<size_t>(size);
    }
};

void AssembleStream(Reader& in, const CheckedBuffer& mesh)
{
    const int32_t vertices = static_cast<int32_t>(mesh.vertexCount);
    // Kept from input to input: a capped tiled mesh has some 65,000 vertices, and allocating and poisoning
    // the streams afresh each time was most of a run.
    static std::vector<Vector3> positions, normals;
    static std::vector<Color32> colors;
    static std::vector<Vector2> uv0, uv1, uv2, uv3;
    static std::vector<Vector4> tangents;
    static std::vector<int32_t> indices;
    static std::vector<::UIVertex> out;
    positions.assign(mesh.positions.begin(), mesh.positions.begin() + static_cast<long>(mesh.vertexCount));
    normals.assign(mesh.vertexCount, Vector3{});
    colors.assign(mesh.vertexCount, Color32{});
    uv0.assign(mesh.uvs.begin(), mesh.uvs.begin() + static_cast<long>(mesh.vertexCount));
    uv1.assign(mesh.vertexCount, Vector2{});
    uv2.assign(mesh.vertexCount, Vector2{});
    uv3.assign(mesh.vertexCount, Vector2{});
    tangents.assign(mesh.vertexCount, Vector4{});
    indices.assign(mesh.indices.begin(), mesh.indices.begin() + static_cast<long>(mesh.indexCount));
    out.clear();
    const int32_t extra = in.Byte() & 15;
    for (int32_t i = 0; i < extra; ++i)
        indices.push_back(static_cast<int8_t>(in.Byte()) + vertices - 64);
    // Each stream keeps all its elements or loses some from the end.
    auto cut = [&](int32_t count) { return in.Byte() < 200 ? count : count * in.Byte() / 256; };
    const StreamView views[9] = {
        {reinterpret_cast<const uint8_t*>(positions.data()), cut(vertices), 12},
        {reinterpret_cast<const uint8_t*>(normals.data()), cut(vertices), 12},
        {reinterpret_cast<const uint8_t*>(colors.data()), cut(vertices), 4},
        {reinterpret_cast<const uint8_t*>(uv0.data()), cut(vertices), 8},
        {reinterpret_cast<const uint8_t*>(uv1.data()), cut(vertices), 8},
        {reinterpret_cast<const uint8_t*>(uv2.data()), cut(vertices), 8},
        {reinterpret_cast<const uint8_t*>(uv3.data()), cut(vertices), 8},
        {reinterpret_cast<const uint8_t*>(tangents.data()), cut(vertices), 16},
        {reinterpret_cast<const uint8_t*>(indices.data()), static_cast<int32_t>(indices.size()), 4},
    };
    const char* problem = BuildUIVertexStream(views[0], views[1], views[2], views[3], views[4], views[5], views[6], views[7], views[8], out);
    if (problem != nullptr)
    {
        if (!out.empty())
            std::abort();
        return;
    }
    if (out.size() != indices.size())
        std::abort();
    for (const ::UIVertex& v : out)
        if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y) || !std::isfinite(v.position.z) || !std::isfinite(v.uv0.x) || !std::isfinite(v.uv0.y))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    ImageShape shape;
    const Vector4 rect = in.Four();
    shape.alignedRect = Rect{rect.x, rect.y, rect.z, rect.w};
    const Vector4 own = in.Four();
    shape.ownRect = Rect{own.x, own.y, own.z, own.w};
    shape.pivot = Vector2{in.Value(), in.Value()};
    shape.pixelsPerUnitRatio = in.Value();
    shape.sprite.size = Vector2{in.Value(), in.Value()};
    shape.sprite.border = in.Four();
    shape.sprite.padding = in.Four();
    shape.sprite.outerUV = in.Four();
    shape.sprite.innerUV = in.Four();
    const int32_t flags = in.Byte();
    shape.sprite.present = (flags & 1) == 0;
    shape.sprite.packed = (flags & 2) != 0;
    shape.sprite.textureWrapsRepeat = (flags & 4) != 0;
    shape.keepAspect = (flags & 8) != 0;
    shape.drawCenter = (flags & 16) != 0;
    shape.arcClockwise = (flags & 32) != 0;
    // Kinds and starts out of their ranges are what code may set; they must not break the builders.
    shape.fillKind = static_cast<ImageFillKind>(static_cast<int8_t>(in.Byte()));
    shape.fillStart = static_cast<int8_t>(in.Byte());
    shape.fillFraction = in.Value() / 64.0f;

    static CheckedBuffer buffer;
    static ImageScratchStore scratch;
    for (int32_t mode = -1; mode <= 4; ++mode)
    {
        shape.drawMode = static_cast<ImageDrawMode>(mode);
        BuildImageMesh(buffer, shape, scratch.View());
        buffer.Check();
    }
    AssembleStream(in, buffer);
    Vector2 point{in.Value(), in.Value()};
    const Vector2 mapped = MapToSpritePixels(shape, point, shape.alignedRect);
    volatile float seen = mapped.x + mapped.y;
    static_cast<void>(seen);
    return 0;
}
