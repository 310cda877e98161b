// Image meshes from any rectangle, sprite, border, padding and fill settings: the bytes are read as 16-bit
// values in sixteenths (so every size is finite, as loading guarantees) and flags. Every draw mode is built;
// a crash, a vertex that is not finite or an index past the vertices is a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Managed/UI/Graphics/ImageGeometry.h"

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

struct CheckedBuffer
{
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<int32_t> indices;
    void Clear()
    {
        positions.clear();
        uvs.clear();
        indices.clear();
    }
    int32_t get_currentVertCount() const { return static_cast<int32_t>(positions.size()); }
    void AddVert(Vector3 position, Color32, Vector2 uv)
    {
        positions.push_back(position);
        uvs.push_back(uv);
    }
    void AddTriangle(int32_t a, int32_t b, int32_t c) { indices.insert(indices.end(), {a, b, c}); }
    void Check() const
    {
        for (size_t i = 0; i < positions.size(); ++i)
            if (!std::isfinite(positions[i].x) || !std::isfinite(positions[i].y) || !std::isfinite(positions[i].z) || !std::isfinite(uvs[i].x)
                || !std::isfinite(uvs[i].y))
                std::abort();
        for (int32_t index : indices)
            if (index < 0 || static_cast<size_t>(index) >= positions.size())
                std::abort();
    }
};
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

    CheckedBuffer buffer;
    for (int32_t mode = -1; mode <= 4; ++mode)
    {
        shape.drawMode = static_cast<ImageDrawMode>(mode);
        BuildImageMesh(buffer, shape);
        buffer.Check();
    }
    Vector2 point{in.Value(), in.Value()};
    const Vector2 mapped = MapToSpritePixels(shape, point, shape.alignedRect);
    volatile float seen = mapped.x + mapped.y;
    static_cast<void>(seen);
    return 0;
}
