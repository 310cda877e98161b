/*
 * Supplies CPU versions of shader functions, registered by name, each built from the text of the
 * shader source it stands for. A registered factory parses that source into a layout of constants,
 * texture units and defines, and hands the layout to a maker. The maker resolves names to buffer
 * offsets and unit numbers once and returns a closure that runs per vertex or per fragment,
 * reading the current constant values from its stage input on each call. The vertex and fragment
 * closures of a pair agree only by convention on which varying slot holds what, so a slot must
 * change on both sides together. Registration runs once, behind a once flag, and fills one shared
 * list of names.
 */
#include "Host/Metal/MetalShadingNatives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

namespace host
{
// Exact, case-sensitive match. The parser keeps a define's name but not its value, so "#define X
// 0" counts as defined just as "#define X 1" does.
bool MTLShadingLayout::Defined(const char* name) const { return std::find(defines.begin(), defines.end(), name) != defines.end(); }

// Reads the source line by line and expects one construct per line: a define, a struct header, a
// member with its offset in a trailing "// @" remark, or a signature carrying texture attributes.
// It isn't a parser of the language; a change in how the source is laid out changes what is found.
MTLShadingLayout MTLParseShadingLayout(const std::string& source)
{
    MTLShadingLayout layout;
    std::istringstream lines(source);
    std::string line;
    // Carried from a struct header down to the members below it. A header without a buffer
    // attribute leaves the earlier number in force, and members before the first attribute get
    // buffer 0.
    uint32_t buffer = 0;
    // Walks back from a position over spaces and then over letters, digits and underscores, giving
    // the identifier that ends there, or an empty string if there is none. It captures the current
    // line by reference, so it must be called before the next line is read.
    auto identifierBefore = [&](size_t end) {
        while (end > 0 && line[end - 1] == ' ')
            --end;
        size_t start = end;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold for bytes outside ASCII.
        while (start > 0 && (isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_'))
            --start;
        return line.substr(start, end - start);
    };
    while (std::getline(lines, line))
    {
        // The match is at column zero, so an indented define isn't collected. Only the first word
        // after the keyword is kept.
        if (line.rfind("#define ", 0) == 0)
        {
            std::istringstream words(line.substr(8));
            std::string name;
            words >> name;
            layout.defines.push_back(name);
            continue;
        }
        if (line.rfind("struct ", 0) == 0)
        {
            const size_t at = line.find("[[buffer(");
            // The 9 is the length of "[[buffer(", which puts atoi on the first digit; it stops at
            // the closing bracket.
            if (at != std::string::npos)
                buffer = static_cast<uint32_t>(atoi(line.c_str() + at + 9));
            continue;
        }
        // The remark gives the member's byte offset within its buffer. Unlike defines and struct
        // headers, it may stand anywhere on the line, so indented members are found.
        const size_t offset = line.find("// @");
        if (offset != std::string::npos)
        {
            // Taking the nearer of the two marks handles arrays and plain members alike, and a
            // missing mark is npos, which loses to the other. "float4 _Color; // @32" ends its
            // name at the semicolon and gives _Color at 32; "float4x4 m[4]; // @64" ends it at the
            // bracket and gives m at 64.
            const size_t end = std::min(line.find('['), line.find(';'));
            // One map serves the members of all structs, so a name that occurs twice keeps the
            // buffer and offset of its last occurrence.
            if (end != std::string::npos)
                layout.members[identifierBefore(end)] = MTLShadingLayout::Member{buffer, static_cast<uint32_t>(atoi(line.c_str() + offset + 4))};
            continue;
        }
        // A signature may declare several textures on one line, so the search resumes after each
        // hit. In "_MainTex [[texture(3)]]" the match starts at the space, the name is read
        // backwards from there, and the unit 3 begins 11 characters on.
        for (size_t at = line.find(" [[texture("); at != std::string::npos; at = line.find(" [[texture(", at + 1))
            layout.textures[identifierBefore(at)] = static_cast<uint32_t>(atoi(line.c_str() + at + 11));
    }
    return layout;
}

// Named rather than anonymous: the library builds its files as one.
namespace shading
{
// A constant of the layout: where it lies, or nowhere (reads as zeros).
struct Constant
{
    uint32_t buffer = 0;
    uint32_t offset = 0;
    // Vec and Mat test this before they touch a buffer. Without it a name that wasn't found would
    // look like a real constant at buffer 0, offset 0.
    bool present = false;
};
// Turns names into places while a factory runs, so the per-vertex and per-fragment closures search
// no maps. It holds a reference to a layout that lives only for the factory call: closures must
// capture the Constants and unit numbers taken from it, not the reader itself.
struct Reader
{
    const MTLShadingLayout& layout;
    Constant operator()(const char* name) const
    {
        auto it = layout.members.find(name);
        return it == layout.members.end() ? Constant() : Constant{it->second.buffer, it->second.offset, true};
    }
    // 31 stands for a texture the source doesn't declare. Fetch and Size accept only units below
    // 31, and the canvas shader uses the same bound to see whether a separate alpha texture
    // exists.
    uint32_t Texture(const char* name) const
    {
        auto it = layout.textures.find(name);
        return it == layout.textures.end() ? 31u : it->second;
    }
};

// Vec copies sixteen raw bytes over this type, and the attribute and sample calls write four
// floats starting at x. It must stay four floats in this order, with nothing added before or
// between them.
struct V4
{
    float x = 0, y = 0, z = 0, w = 0;
    float& operator[](int32_t i) { return (&x)[i]; }
    float operator[](int32_t i) const { return (&x)[i]; }
};
// The operators work on w as well, so a point, direction or colour that has been scaled or added
// may carry a w its user must set again.
V4 operator*(V4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
V4 operator*(V4 a, V4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
V4 operator+(V4 a, V4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
V4 operator-(V4 a, V4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
// Leaves w out, so vectors whose w holds something else, such as a range factor or a blend weight,
// can be measured without clearing it first.
float Dot3(V4 a, V4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back as zeros instead of dividing by zero, so an absent normal leads to no
// diffuse light rather than to NaN. The result's w is 0 in both cases.
V4 Normalize3(V4 a)
{
    const float length = std::sqrt(Dot3(a, a));
    return length > 0.0f ? V4{a.x / length, a.y / length, a.z / length, 0.0f} : V4{};
}
// t isn't clamped here; callers whose factor can leave 0..1 clamp it first. With a = 2, b = 6 and
// t = 0.25 the result is 3.
V4 Mix(V4 a, V4 b, float t) { return a + (b - a) * t; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Reads one 16-byte vector, with element stepping through an array of them. Offset 32 and element
// 2 read bytes 64 to 79, so the buffer must hold at least 80. An absent constant, an unbound
// buffer or one that is too short gives zeros, never part of a value.
V4 Vec(const MTLNativeStageInput& in, Constant c, uint32_t element = 0)
{
    V4 v;
    size_t available = 0;
    const uint8_t* bytes = c.present ? in.Bytes(c.buffer, &available) : nullptr;
    const size_t at = c.offset + 16u * element;
    if (bytes && available >= at + 16)
        memcpy(&v, bytes + at, 16);
    return v;
}
// Goes through Vec, so the buffer must hold sixteen bytes from the constant's offset on; otherwise
// the result is 0.
float Scalar(const MTLNativeStageInput& in, Constant c) { return Vec(in, c).x; }
// Sixteen floats, column after column. The default is all zeros rather than the identity, so a
// matrix that can't be read sends every vector to zero.
struct M4
{
    float m[16] = {};
};
// The matrix counterpart of Vec, with a stride of 64 bytes: offset 0 and element 3 read bytes 192
// to 255. The check covers the whole matrix, so it is read complete or left at zeros.
M4 Mat(const MTLNativeStageInput& in, Constant c, uint32_t element = 0)
{
    M4 m;
    size_t available = 0;
    const uint8_t* bytes = c.present ? in.Bytes(c.buffer, &available) : nullptr;
    const size_t at = c.offset + 64u * element;
    if (bytes && available >= at + 64)
        memcpy(m.m, bytes + at, 64);
    return m;
}
// Columns first, as the device writes them.
V4 operator*(const M4& m, V4 v)
{
    // Row r is spread over elements r, 4 + r, 8 + r and 12 + r. The translation sits in elements
    // 12 to 14 and is multiplied by v.w, so points need w = 1 and directions w = 0.
    V4 out;
    for (int32_t r = 0; r < 4; ++r)
        out[r] = m.m[r] * v.x + m.m[4 + r] * v.y + m.m[8 + r] * v.z + m.m[12 + r] * v.w;
    return out;
}
// The row vector times the matrix: the inverse-transpose product of normals.
V4 operator*(V4 v, const M4& m)
{
    // Each component is the dot product of v with one column. For a normal with w = 0 the first
    // three components ignore the translation, but the fourth picks it up, so the result's w has
    // to be dropped or cleared before further use.
    V4 out;
    for (int32_t c = 0; c < 4; ++c)
        out[c] = m.m[4 * c] * v.x + m.m[4 * c + 1] * v.y + m.m[4 * c + 2] * v.z + m.m[4 * c + 3] * v.w;
    return out;
}

// Starts from zeros, so components the call doesn't write stay zero. The channels as the makers
// use them: 0 position, 1 normal (or a view ray on some full-screen passes), 2 colour, 3 texture
// coordinates, 4 the view ray of the screen-space shadow pass.
V4 Attribute(const MTLNativeStageInput& in, uint32_t channel, uint32_t vertex, uint32_t instance)
{
    V4 v;
    in.Attribute(channel, vertex, instance, &v.x);
    return v;
}
V4 Sample(const MTLNativeStageInput& in, uint32_t unit, float u, float v)
{
    V4 out;
    in.Sample(unit, u, v, &out.x);
    return out;
}
void Put(float out[4], V4 v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = v.w;
}
V4 Get(const float in[4]) { return {in[0], in[1], in[2], in[3]}; }
// Scale in x and y, offset in z and w: the coordinate (0.5, 0.5) with (2, 2, 0.25, 0) becomes
// (1.25, 1).
V4 Uv(V4 texcoord, V4 scaleOffset) { return {texcoord.x * scaleOffset.x + scaleOffset.z, texcoord.y * scaleOffset.y + scaleOffset.w, 0, 0}; }

// Clip position of the object-space vertex: orvix_MatrixVP * (orvix_ObjectToWorld * v).
struct Transform
{
    // Only the places of the matrices are kept; their values are read anew for each vertex, so one
    // closure serves draws with different matrices.
    Constant objectToWorld, viewProjection;
    explicit Transform(const Reader& r) : objectToWorld(r("orvix_ObjectToWorld")), viewProjection(r("orvix_MatrixVP")) {}
    // Kept apart from Clip because many vertex functions also need the world position for depth,
    // fog or shadows and can pass the same one on.
    V4 World(const MTLNativeStageInput& in, V4 v) const { return Mat(in, objectToWorld) * v; }
    V4 Clip(const MTLNativeStageInput& in, V4 world) const { return Mat(in, viewProjection) * world; }
};

// The makers are the first of two stages: called with a parsed layout, they return the function
// that then runs per vertex or fragment. Name lookups belong in the maker, reads of constant
// values in the function it returns.
typedef std::function<MTLNativeVertexFunction(const MTLShadingLayout&)> VertexMaker;
typedef std::function<MTLNativeFragmentFunction(const MTLShadingLayout&)> FragmentMaker;
typedef std::function<MTLNativeFragmentTargetsFunction(const MTLShadingLayout&)> TargetsMaker;
// A local static is constructed on first use, so the list is ready whenever the first registration
// happens. It has no lock of its own; it is filled only under the once flag.
std::vector<std::string>& Names()
{
    static std::vector<std::string> names;
    return names;
}
// Registers a vertex and a fragment factory under the stem with "_vert" and "_frag" appended. Each
// parses the source it is given when it is invoked, so the two halves may see different layouts
// and defines, and a stage that looks at a define needs it in its own source.
void Add(const char* stem, VertexMaker vertex, FragmentMaker fragment)
{
    const std::string base(stem);
    // The maker is captured by value because the factory outlives this call.
    MTLRegisterNativeVertexFactory(base + "_vert", [vertex](const std::string& source) { return vertex(MTLParseShadingLayout(source)); });
    MTLRegisterNativeFragmentFactory(base + "_frag", [fragment](const std::string& source) { return fragment(MTLParseShadingLayout(source)); });
    Names().push_back(base + "_vert");
    Names().push_back(base + "_frag");
}
// A fragment function with a colour per attachment, or one that writes the depth.
void AddTargets(const char* stem, VertexMaker vertex, TargetsMaker fragment, bool writesDepth)
{
    const std::string base(stem);
    MTLRegisterNativeVertexFactory(base + "_vert", [vertex](const std::string& source) { return vertex(MTLParseShadingLayout(source)); });
    // The depth flag travels beside the function: the two depth copies, which fill the output
    // depth, pass true, while the G-buffer pass, which fills only colours, passes false.
    MTLRegisterNativeFragmentTargetsFactory(base + "_frag", [fragment, writesDepth](const std::string& source) {
        return MTLNativeFragmentTargets{fragment(MTLParseShadingLayout(source)), writesDepth};
    });
    Names().push_back(base + "_vert");
    Names().push_back(base + "_frag");
}

// Position only, or with the vertex colour (varying 0) and the texture coordinates through a scale and
// offset (varying 1): the shape most of the engine's and the UI's shaders share.
VertexMaker TransformVertex(bool colour, bool texcoord, const char* scaleOffset = nullptr, const char* tint = nullptr)
{
    // The copy captures the two name pointers, not the characters. The names are looked up only
    // when a factory runs, so callers must pass strings that live as long as the program, as
    // literals do.
    return [=](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
        const Reader r{layout};
        const Transform t(r);
        // The code per vertex tests the name pointers, not these constants. With no name the step
        // is skipped and the value passes unchanged; with a name the layout lacks, the constant
        // reads as zeros and the product is zero.
        const Constant st = scaleOffset ? r(scaleOffset) : Constant(), tintColour = tint ? r(tint) : Constant();
        return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
            const V4 p = Attribute(in, 0, vertex, instance);
            Put(out.position, t.Clip(in, t.World(in, p)));
            if (colour)
            {
                V4 c = Attribute(in, 2, vertex, instance);
                if (tint)
                    c = c * Vec(in, tintColour);
                Put(out.varyings[0], c);
            }
            // A varying whose flag is off isn't written, so a fragment function paired with this
            // must read only the slots its flags turned on, besides slot 2, which is written
            // regardless.
            if (texcoord)
            {
                const V4 uv = Attribute(in, 3, vertex, instance);
                Put(out.varyings[1], scaleOffset ? Uv(uv, Vec(in, st)) : uv);
            }
            // The canvas-space position, for clipping.
            Put(out.varyings[2], p);
        };
    };
}

// A texel by its whole coordinates, clamped to the texture; zeros (alpha 1) without a texture.
V4 Fetch(const MTLNativeStageInput& in, uint32_t unit, int32_t x, int32_t y, uint32_t slice = 0)
{
    V4 out{0, 0, 0, 1};
    // The bound also catches 31, the number Reader gives for a texture the source doesn't declare.
    const MTLTexture* t = unit < 31 ? in.textures[unit] : nullptr;
    if (!t || t->width() == 0 || t->height() == 0)
        return out;
    // The clamp is done on signed values because filtering asks for neighbours at -1 and at the
    // width; both then repeat the edge texel.
    x = std::clamp(x, 0, static_cast<int32_t>(t->width()) - 1);
    y = std::clamp(y, 0, static_cast<int32_t>(t->height()) - 1);
    // The slice is clamped to the last one there is, counting six faces per cube: a single cube
    // has slices 0 to 5, and 9 reads 5. Raising the count to at least 1 before subtracting keeps
    // an array length of 0 from wrapping round.
    t->ReadTexel(0, std::min(slice, std::max(t->arrayLength() * (t->textureType() == MTLTextureTypeCube ? 6u : 1u), 1u) - 1u), 0, static_cast<uint32_t>(x),
        static_cast<uint32_t>(y), 0, &out.x);
    return out;
}
// Zeros without a texture, so code that divides by the size must guard it first, as the callers do
// by raising it to at least 1 or by returning early.
V4 Size(const MTLNativeStageInput& in, uint32_t unit)
{
    const MTLTexture* t = unit < 31 ? in.textures[unit] : nullptr;
    return t ? V4{static_cast<float>(t->width()), static_cast<float>(t->height()), 0, 0} : V4{};
}
// The nearest texel of a cube in a direction: the face of the largest axis (+X, -X, +Y, -Y, +Z, -Z), its
// coordinates the other two over that one.
V4 SampleCube(const MTLNativeStageInput& in, uint32_t unit, V4 d)
{
    // On a tie x wins over y and z, and y over z, so edges and corners settle on one face. The
    // direction (2, 1, -0.5) picks +X with s = 0.5, t = -1 and a major axis of 2, giving u = 0.625
    // and v = 0.25; on an 8 by 8 face that is texel (5, 2).
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    uint32_t face;
    float s, t, major;
    if (ax >= ay && ax >= az)
        face = d.x >= 0 ? 0 : 1, s = d.x >= 0 ? -d.z : d.z, t = -d.y, major = ax;
    else if (ay >= az)
        face = d.y >= 0 ? 2 : 3, s = d.x, t = d.y >= 0 ? d.z : -d.z, major = ay;
    else
        face = d.z >= 0 ? 4 : 5, s = d.z >= 0 ? d.x : -d.x, t = -d.y, major = az;
    // Only a zero direction gets here, and there is nothing to divide by, so the first texel of
    // the first face stands in.
    if (major == 0.0f)
        return Fetch(in, unit, 0, 0, 0);
    const V4 size = Size(in, unit);
    const float u = (s / major + 1.0f) * 0.5f, v = (t / major + 1.0f) * 0.5f;
    // A coordinate of exactly 1 lands one past the last texel, and Fetch brings it back. The
    // direction need not have unit length, since the division by the major axis removes its scale.
    return Fetch(in, unit, static_cast<int32_t>(std::floor(u * size.x)), static_cast<int32_t>(std::floor(v * size.y)), face);
}

// Video planes to colour: studio-range luma and chroma (BT.601), clamped.
V4 ToRGB(float y, float cb, float cr)
{
    // Luma of 0.0625 becomes 0 and about 0.92 becomes 1. Chroma of 0.5 is neutral and adds
    // nothing, so such a pixel comes out grey at this level.
    const float l = 1.164f * (y - 0.0625f);
    return {Clamp01(l + 1.596f * (cr - 0.5f)), Clamp01(l - 0.813f * (cr - 0.5f) - 0.391f * (cb - 0.5f)), Clamp01(l + 2.018f * (cb - 0.5f)), 1.0f};
}

// A view normal folded into two channels and a linear depth (below one) split into two.
V4 EncodeDepthNormal(V4 n, float depth)
{
    const float scale = 1.7777f;
    // Kept below one because only the fraction is stored: a depth of exactly 1 would wrap to 0 and
    // read as the nearest point.
    const float d = std::clamp(depth, 0.0f, 0.999f);
    // x is the depth itself and y the part finer than 1/255. For a depth of 0.5, y is 0.5, the
    // third channel holds 0.5 - 0.5/255 = 127/255, and the reader gets the depth back as third +
    // fourth/255.
    const float x = d - std::floor(d), y = d * 255.0f - std::floor(d * 255.0f);
    // A normal facing along +z lands at (0.5, 0.5). The normal (0.6, 0, 0.8) gives 0.6 / 1.8 /
    // 1.7777 * 0.5 + 0.5, about 0.594, in the first channel.
    return {n.x / (n.z + 1.0f) / scale * 0.5f + 0.5f, n.y / (n.z + 1.0f) / scale * 0.5f + 0.5f, x - y / 255.0f, y};
}
// A slice of an array texture at (u, v), filtered as the unit's sampler says (level 0).
V4 SampleSlice(const MTLNativeStageInput& in, uint32_t unit, float u, float v, uint32_t slice)
{
    const V4 size = Size(in, unit);
    const MTLSamplerState* s = unit < 16 ? in.samplers[unit] : nullptr;
    // Only the magnification filter is looked at. Without a sampler, or on a unit past the sixteen
    // sampler slots, the nearest texel is taken.
    if (!(s && s->descriptor().magFilter == MTLSamplerMinMagFilterLinear))
        return Fetch(in, unit, static_cast<int32_t>(std::floor(u * size.x)), static_cast<int32_t>(std::floor(v * size.y)), slice);
    // Texel centres lie at half coordinates, hence the shift. With a width of 4, u = 0.5 gives
    // 1.5, an even blend of texels 1 and 2; u = 0 gives -0.5, where both neighbours clamp to texel
    // 0.
    const float fx = u * size.x - 0.5f, fy = v * size.y - 0.5f;
    const int32_t x0 = static_cast<int32_t>(std::floor(fx)), y0 = static_cast<int32_t>(std::floor(fy));
    const float ax = fx - x0, ay = fy - y0;
    return Mix(Mix(Fetch(in, unit, x0, y0, slice), Fetch(in, unit, x0 + 1, y0, slice), ax), Mix(Fetch(in, unit, x0, y0 + 1, slice), Fetch(in, unit, x0 + 1, y0 + 1, slice), ax), ay);
}

// The lit share of a point seen through a shadow matrix. The matrix gives OpenGL's texture coordinates
// (the first row at the bottom) and this device's reversed depth (nearer is greater), as the map keeps it;
// the map was drawn upside down, so its rows already run that way, and the point is lit where its depth
// is at least the caster's.
float ShadowShare(const MTLNativeStageInput& in, uint32_t map, V4 coord)
{
    // A w of zero, as an unread matrix gives, is replaced by 1 so the divisions stay finite.
    const float w = coord.w != 0.0f ? coord.w : 1.0f;
    return in.SampleCompare(map, coord.x / w, coord.y / w, coord.z / w, MTLCompareFunctionGreaterEqual);
}
// The result's w is 0, so a matrix applied to it turns it as a direction and adds no translation.
V4 Cross3(V4 a, V4 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }
// The receiver's shadow coordinate with its depth taken along its own plane (world normal n) to the centre
// of the map texel it reads, at most a texel's depth either way, as the OpenGL ES pass does with screen
// derivatives; through an affine (directional) shadow matrix the plane's slope follows from its normal.
V4 ReceiverShadowCoord(const MTLNativeStageInput& in, uint32_t map, const M4& toShadow, V4 coord, V4 n)
{
    const float w = coord.w != 0.0f ? coord.w : 1.0f;
    coord = coord * (1.0f / w);
    // The coordinate is now already divided, and a w of 1 makes the division in ShadowShare leave
    // it as it is.
    coord.w = 1.0f;
    // Picks an axis that can't be parallel to a unit normal: X while the normal leans little
    // towards it, otherwise Y. The cross product below therefore has a length to normalise.
    const V4 axis = std::fabs(n.x) < 0.5f ? V4{1, 0, 0, 0} : V4{0, 1, 0, 0};
    const V4 t1 = Normalize3(Cross3(n, axis)), t2 = Cross3(n, t1);
    // Two perpendicular directions in the receiver's plane, carried into shadow space, show how
    // the map coordinates and the depth change together when moving along the surface.
    const V4 dx = toShadow * t1, dy = toShadow * t2;
    const float det = dx.x * dy.y - dx.y * dy.x;
    const V4 size = Size(in, map);
    // The determinant vanishes when the surface is edge-on to the light or the normal is zero, and
    // then no slope can be solved for. The divided coordinate is returned without a depth shift.
    if (std::fabs(det) < 1e-14f || size.x <= 0.0f || size.y <= 0.0f)
        return coord;
    // Depth change per unit of map x and y, solved from the two tangents. With dx = (0.1, 0, 0.02)
    // and dy = (0, 0.1, 0.03) the determinant is 0.01 and the slopes are 0.2 and 0.3.
    const float sx = (dy.y * dx.z - dx.y * dy.z) / det, sy = (dx.x * dy.z - dy.x * dx.z) / det;
    // The way from the point to the centre of its texel. On a map 1000 wide, x = 0.2503 falls in
    // texel 250, whose centre is 0.2505, so cx is 0.0002.
    const float cx = (std::floor(coord.x * size.x) + 0.5f) / size.x - coord.x, cy = (std::floor(coord.y * size.y) + 0.5f) / size.y - coord.y;
    const float limit = std::sqrt((sx / size.x) * (sx / size.x) + (sy / size.y) * (sy / size.y));
    coord.z += std::clamp(sx * cx + sy * cy, -limit, limit);
    return coord;
}

FragmentMaker Constant0()
{
    return [](const MTLShadingLayout&) -> MTLNativeFragmentFunction {
        return [](const MTLNativeStageInput&, const MTLNativeVertexOut&, float colour[4]) { Put(colour, V4{}); };
    };
}

// Runs as the last step of RegisterAll, so its names follow that function's in the list. The
// lambdas shared between several passes are local to it and are copied into the factories.
void RegisterPasses()
{
    // One more light added over the tower's base pass.
    Add(
        "TowerAdd",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant worldToObject = r("orvix_WorldToObject"), view = r("orvix_MatrixV"), fog = r("orvix_FogParams");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                const V4 world = t.World(in, Attribute(in, 0, vertex, instance));
                V4 normal = Attribute(in, 1, vertex, instance);
                // The normal is a direction; with w at 0 the object matrix's translation stays out
                // of its first three components, and Normalize3 then drops the fourth.
                normal.w = 0.0f;
                Put(out.varyings[0], Normalize3(normal * Mat(in, worldToObject)));
                Put(out.varyings[1], world);
                // View space looks down negative z, so the sign is turned to make the depth
                // positive in front of the camera.
                const float depth = -(Mat(in, view) * world).z;
                const V4 f = Vec(in, fog);
                // A linear fog factor, where 1 means no fog and 0 full fog. With f.z = -0.01 and
                // f.w = 1.2, a depth of 70 gives 0.5.
                out.varyings[2][0] = Clamp01(depth * f.z + f.w);
                out.varyings[2][1] = depth;
                Put(out.position, t.Clip(in, world));
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant a = r("_ColorA"), b = r("_ColorB"), lightPos = r("_WorldSpaceLightPos0"), lightColour = r("_LightColor0"),
                           toLight = r("orvix_WorldToLight"), shadowData = r("_LightShadowData"), toShadow = r("orvix_WorldToShadow0"),
                           positionRange = r("_LightPositionRange");
            const uint32_t shadowMap = r.Texture("_ShadowMapTexture");
            // Defines are tested once, when the function is built; each set of defines thus yields
            // its own closure with fixed branches.
            const bool directional = layout.Defined("DIRECTIONAL"), spot = layout.Defined("SPOT"), depthShadows = layout.Defined("SHADOWS_DEPTH"),
                       cubeShadows = layout.Defined("SHADOWS_CUBE"), fog = layout.Defined("FOG_LINEAR");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 n = Normalize3(Get(v.varyings[0]));
                // The colour follows the way the surface faces: straight up takes _ColorA, level
                // or downward takes _ColorB, and slopes between them blend by the normal's height.
                const V4 albedo = Mix(Vec(in, b), Vec(in, a), Clamp01(n.y));
                V4 world = Get(v.varyings[1]);
                world.w = 1.0f;
                const V4 position = Vec(in, lightPos);
                V4 l;
                float atten = 1.0f;
                if (directional)
                    l = Normalize3(position);
                else
                {
                    l = Normalize3(position - world);
                    // The light's matrix divides by its range.
                    const V4 lp = Mat(in, toLight) * world;
                    // Falls from 1 at the light to 0 at its range. Half-way out the squared
                    // distance is 0.25, d is 0.75 and the attenuation 0.5625.
                    const float d = Clamp01(1.0f - Dot3(lp, lp));
                    atten = d * d;
                    // A spot also fades across its cone: full on the axis, nothing once the offset
                    // from it reaches half of w. Points with w at or below zero get no light, and
                    // the test also keeps the division away from zero.
                    if (spot)
                        atten *= lp.w > 0.0f ? Clamp01(1.0f - 2.0f * std::sqrt(lp.x * lp.x + lp.y * lp.y) / lp.w) : 0.0f;
                }
                const V4 data = Vec(in, shadowData);
                // Rises to 1 with depth, so shadows dissolve towards the end of the shadow
                // distance instead of stopping at a line.
                const float fade = depthShadows || cubeShadows ? Clamp01(v.varyings[2][1] * data.z + data.w) : 0.0f;
                if (depthShadows)
                {
                    const float share = ShadowShare(in, shadowMap, Mat(in, toShadow) * world);
                    // data.x is what is left in full shadow. With data.x = 0.4, half the point lit
                    // and no fade, the factor is 0.7; the fade is added on top and the sum is
                    // capped at 1.
                    atten *= std::min(1.0f, data.x + (1.0f - data.x) * share + fade);
                }
                if (cubeShadows)
                {
                    const V4 range = Vec(in, positionRange);
                    const V4 fromLight = world - range;
                    const float nearest = SampleCube(in, shadowMap, fromLight).x;
                    // The cube map holds the distance to the nearest caster times range.w, as the
                    // shadow caster's fragment function writes it, so the point's own distance is
                    // scaled the same way. The 0.01 keeps a surface from shadowing itself through
                    // rounding.
                    const float lit = nearest + 0.01f >= std::sqrt(Dot3(fromLight, fromLight)) * range.w ? 1.0f : data.x;
                    atten *= std::min(1.0f, lit + fade);
                }
                V4 c = albedo * Vec(in, lightColour) * (std::max(Dot3(n, l), 0.0f) * atten);
                // The light fades to black in the fog and not to the fog colour, because this
                // result is added to a base pass that has already mixed that colour in.
                if (fog)
                    c = c * v.varyings[2][0];
                c.w = 0.0f;
                Put(colour, c);
            };
        });

    // Depth copies: the sampled depth as the pass's depth and as red, or a colour copy with its depth.
    AddTargets(
        "BlitCopyDepth", TransformVertex(false, true, "_MainTex_ST"),
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentTargetsFunction {
            const uint32_t unit = Reader{layout}.Texture("_MainTex");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, MTLNativeFragmentOut& out) {
                // The same value goes to the depth output and to red; the depth is read from the
                // texture's first channel.
                out.depth = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]).x;
                Put(out.colors[0], V4{out.depth, 0, 0, 1});
            };
        },
        true);
    AddTargets(
        "BlitCopyWithDepth", TransformVertex(false, true, "_MainTex_ST"),
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentTargetsFunction {
            const Reader r{layout};
            const uint32_t unit = r.Texture("_MainTex"), depth = r.Texture("_DepthTex");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, MTLNativeFragmentOut& out) {
                out.depth = Sample(in, depth, v.varyings[1][0], v.varyings[1][1]).x;
                in.Sample(unit, v.varyings[1][0], v.varyings[1][1], out.colors[0]);
            };
        },
        true);
    // Only the stencil (and depth) of its pass change; the colour it gives is nothing.
    Add("StencilWrite", TransformVertex(false, false), Constant0());

    // View-space normals folded into two channels, linear depth into the other two.
    Add(
        "DepthNormals",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant worldToObject = r("orvix_WorldToObject"), view = r("orvix_MatrixV"), projection = r("_ProjectionParams");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                const V4 world = t.World(in, Attribute(in, 0, vertex, instance));
                V4 normal = Attribute(in, 1, vertex, instance);
                normal.w = 0.0f;
                // Left at whatever length the matrix gives; the fragment function normalises it
                // after interpolation.
                V4 n = normal * Mat(in, worldToObject);
                // The product put the object matrix's translation into w. Unless it is cleared,
                // the view matrix would add its own translation to the normal.
                n.w = 0.0f;
                const M4 v = Mat(in, view);
                Put(out.varyings[0], v * n);
                // Depth in front of the camera, scaled by the fourth projection parameter so that
                // it can be packed; EncodeDepthNormal clamps what still reaches past its range.
                out.varyings[1][0] = -(v * world).z * Vec(in, projection).w;
                Put(out.position, t.Clip(in, world));
            };
        },
        [](const MTLShadingLayout&) -> MTLNativeFragmentFunction {
            return [](const MTLNativeStageInput&, const MTLNativeVertexOut& v, float colour[4]) {
                Put(colour, EncodeDepthNormal(Normalize3(Get(v.varyings[0])), v.varyings[1][0]));
            };
        });

    // Motion of what the camera alone moved: each pixel's point rebuilt from the depth along its ray.
    Add(
        "MotionVectorsCamera",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Transform t(Reader{layout});
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                // The quad carries the view ray of each corner in the normal channel, and
                // interpolation gives the ray of each pixel.
                V4 ray = Attribute(in, 1, vertex, instance);
                ray.w = 0.0f;
                Put(out.varyings[0], ray);
                Put(out.position, t.Clip(in, t.World(in, Attribute(in, 0, vertex, instance))));
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant cameraToWorld = r("orvix_CameraToWorld"), previous = r("_PreviousVP"), nonJittered = r("_NonJitteredVP"), zBuffer = r("_ZBufferParams"),
                           screen = r("_ScreenParams");
            const uint32_t depth = r.Texture("_CameraDepthTexture");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 size = Vec(in, screen), z = Vec(in, zBuffer), ray = Get(v.varyings[0]);
                // The fragment position is in pixels, so dividing by the screen size gives texture
                // coordinates. The lower bound of 1 covers a screen constant that reads as zeros.
                const float raw = Sample(in, depth, v.position[0] / std::max(size.x, 1.0f), v.position[1] / std::max(size.y, 1.0f)).x;
                const float eye = 1.0f / (z.z * raw + z.w);
                // Scales the ray so that its z equals the eye depth: the ray (0.5, 0.2, 1) at
                // depth 10 gives the view point (5, 2, 10). A ray without z collapses to the
                // camera's position instead of dividing by zero.
                const float along = ray.z != 0.0f ? eye / ray.z : 0.0f;
                const V4 world = Mat(in, cameraToWorld) * V4{ray.x * along, ray.y * along, ray.z * along, 1.0f};
                const V4 now = Mat(in, nonJittered) * world, before = Mat(in, previous) * world;
                const float nw = now.w != 0.0f ? now.w : 1.0f, bw = before.w != 0.0f ? before.w : 1.0f;
                // Clip coordinates after the division span 2 across the screen and texture
                // coordinates span 1, hence the half. A point going from -0.2 to 0.2 moved by 0.2
                // of the screen.
                Put(colour, V4{(now.x / nw - before.x / bw) * 0.5f, (now.y / nw - before.y / bw) * 0.5f, 0, 1});
            };
        });
    // Motion of a moving object: this frame's unjittered position against last frame's.
    Add(
        "MotionVectorsObject",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant previousModel = r("_PreviousM"), previous = r("_PreviousVP"), nonJittered = r("_NonJitteredVP"), bias = r("_MotionVectorDepthBias");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                // The same vertex serves both frames, so the motion comes from the matrices alone
                // and not from a change in the mesh.
                const V4 p = Attribute(in, 0, vertex, instance);
                const V4 world = t.World(in, p);
                // Both positions go out undivided, and the division by w is left to the fragment
                // function. Dividing here would interpolate wrongly across a triangle seen in
                // perspective.
                Put(out.varyings[0], Mat(in, nonJittered) * world);
                Put(out.varyings[1], Mat(in, previous) * (Mat(in, previousModel) * p));
                V4 clip = t.Clip(in, world);
                // Multiplying by w cancels the later perspective division, so the bias shifts the
                // final depth by the same amount at any distance.
                clip.z += Scalar(in, bias) * clip.w;
                Put(out.position, clip);
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Constant still = Reader{layout}("_ForceNoMotion");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 now = Get(v.varyings[0]), before = Get(v.varyings[1]);
                const float nw = now.w != 0.0f ? now.w : 1.0f, bw = before.w != 0.0f ? before.w : 1.0f;
                // A flag held in a float, hence the threshold. When set, it reports no motion
                // whatever the matrices say.
                const bool none = Scalar(in, still) > 0.5f;
                Put(colour, V4{none ? 0.0f : (now.x / nw - before.x / bw) * 0.5f, none ? 0.0f : (now.y / nw - before.y / bw) * 0.5f, 0, 1});
            };
        });

    // Video frames: planes of luma and chroma (or packed colour) into one colour texture.
    struct Planes
    {
        uint32_t main, second, third;
        explicit Planes(const Reader& r) : main(r.Texture("_MainTex")), second(r.Texture("_SecondTex")), third(r.Texture("_ThirdTex")) {}
    };
    typedef std::function<V4(const MTLNativeStageInput&, const Planes&, float u, float v, float alphaParam)> VideoFragment;
    // Builds a video pass around a decoder, which turns one texture coordinate into one colour.
    // The vertex half leaves texture coordinates unscaled, so flips and split images are the
    // decoder's own work.
    auto video = [](const char* stem, VideoFragment decode) {
        Add(stem, TransformVertex(false, true), [decode](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Planes planes(r);
            const Constant alpha = r("_AlphaParam");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                Put(colour, decode(in, planes, v.varyings[1][0], v.varyings[1][1], Scalar(in, alpha)));
            };
        });
    };
    // Two chroma samples side by side in the second plane, at the even texel of the pixel's pair.
    auto semiPlanar = [](const MTLNativeStageInput& in, const Planes& p, float u, float v) {
        const V4 size = Size(in, p.second);
        // Clearing the lowest bit finds the start of the pair: 7.6 becomes 7 and then 6, so the
        // first chroma value comes from texel 6 and the second from texel 7. Whole texels are
        // fetched because filtering would mix the two kinds of sample.
        const int32_t x = static_cast<int32_t>(u * size.x) & ~1, y = static_cast<int32_t>(v * size.y);
        return ToRGB(Sample(in, p.main, u, v).w, Fetch(in, p.second, x, y).w, Fetch(in, p.second, x + 1, y).w);
    };
    // The planes are single-channel and are read through the alpha component, here and in the
    // other planar decoders.
    video("VideoDecodeYCbCr", [](const MTLNativeStageInput& in, const Planes& p, float u, float v, float) {
        return ToRGB(Sample(in, p.main, u, v).w, Sample(in, p.second, u, v).w, Sample(in, p.third, u, v).w);
    });
    // The alpha plane lies in the right half of the luma plane: studio range, or full.
    for (const bool full : {false, true})
        video(full ? "VideoDecodeYCbCrAFull" : "VideoDecodeYCbCrA", [full](const MTLNativeStageInput& in, const Planes& p, float u, float v, float) {
            // The picture fills the left half of each plane. At u = 0.8 the colour is read at 0.4
            // and the alpha at 0.9.
            const float left = u * 0.5f;
            V4 c = ToRGB(Sample(in, p.main, left, v).w, Sample(in, p.second, left, v).w, Sample(in, p.third, left, v).w);
            const float a = Sample(in, p.main, left + 0.5f, v).w;
            // Studio-range alpha gets the same stretch as luma in ToRGB, so 0.0625 becomes fully
            // transparent; in the full-range variant the value is used as read.
            c.w = full ? a : Clamp01(1.164f * (a - 0.0625f));
            return c;
        });
    video("VideoDecodeFlipRGBA", [](const MTLNativeStageInput& in, const Planes& p, float u, float v, float) { return Sample(in, p.main, u, 1.0f - v); });
    // Packed colour lies in the left half of the frame, and the alpha is the green channel of the
    // right half.
    video("VideoDecodeFlipRGBASplit", [](const MTLNativeStageInput& in, const Planes& p, float u, float v, float) {
        V4 c = Sample(in, p.main, u * 0.5f, 1.0f - v);
        c.w = Sample(in, p.main, u * 0.5f + 0.5f, 1.0f - v).y;
        return c;
    });
    video("VideoDecodeFlipSemiPlanar", [semiPlanar](const MTLNativeStageInput& in, const Planes& p, float u, float v, float) { return semiPlanar(in, p, u, 1.0f - v); });
    video("VideoDecodeFlipSemiPlanarA", [semiPlanar](const MTLNativeStageInput& in, const Planes& p, float u, float v, float) {
        V4 c = semiPlanar(in, p, u * 0.5f, 1.0f - v);
        c.w = Sample(in, p.main, u * 0.5f + 0.5f, 1.0f - v).w;
        return c;
    });
    // The one decoder here that uses the alpha parameter, which scales the alpha and leaves the
    // colour as it is.
    video("VideoComposite", [](const MTLNativeStageInput& in, const Planes& p, float u, float v, float alphaParam) {
        V4 c = Sample(in, p.main, u, v);
        c.w *= alphaParam;
        return c;
    });
    // The same encoding from the deferred path's depth and world normals.
    Add("CombineDepthNormals", TransformVertex(false, true), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const Reader r{layout};
        const Constant worldToCamera = r("orvix_WorldToCamera"), zBuffer = r("_ZBufferParams");
        const uint32_t depth = r.Texture("_CameraDepthTexture"), normals = r.Texture("_CameraGBufferTexture2");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            const float u = v.varyings[1][0], t = v.varyings[1][1];
            const V4 z = Vec(in, zBuffer);
            // Uses the first pair of depth parameters, where the passes that rebuild positions use
            // the second pair; this result goes straight to the encoder, which takes a depth below
            // one.
            const float linear = 1.0f / (z.x * Sample(in, depth, u, t).x + z.y);
            // Normals are stored in 0..1 and are stretched back to -1..1. The w is then cleared so
            // that the camera matrix only rotates them.
            V4 world = Sample(in, normals, u, t) * 2.0f - V4{1, 1, 1, 1};
            world.w = 0.0f;
            Put(colour, EncodeDepthNormal(Normalize3(Mat(in, worldToCamera) * world), linear));
        };
    });
    // One slice of an array texture.
    Add("BlitTexArraySlice", TransformVertex(false, true, "_MainTex_ST"), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const Reader r{layout};
        const Constant index = r("_ArraySliceIndex");
        const uint32_t unit = r.Texture("_MainTex");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            // Rounds the float index to the nearest slice, and lifts negatives to 0 before the
            // conversion, which isn't defined for them. An index past the end is clamped in Fetch.
            const float slice = std::max(std::floor(Scalar(in, index) + 0.5f), 0.0f);
            Put(colour, SampleSlice(in, unit, v.varyings[1][0], v.varyings[1][1], static_cast<uint32_t>(slice)));
        };
    });
    // A light's halo: the vertex colour fading with the square of the distance from the quad's middle.
    Add("LightHalo", TransformVertex(true, true), [](const MTLShadingLayout&) -> MTLNativeFragmentFunction {
        return [](const MTLNativeStageInput&, const MTLNativeVertexOut& v, float colour[4]) {
            // Moves the middle of the quad to the origin, with its edges at distance 1. At (0.75,
            // 0.5) the distance is 0.5 and the colour keeps a quarter; the corners lie beyond 1
            // and clamp to nothing.
            const float x = v.varyings[1][0] * 2.0f - 1.0f, y = v.varyings[1][1] * 2.0f - 1.0f;
            const float f = Clamp01(1.0f - std::sqrt(x * x + y * y));
            Put(colour, Get(v.varyings[0]) * (f * f));
        };
    });
    // Flare elements: the flare texture times the element's colour.
    Add("LensFlare", TransformVertex(true, true), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const uint32_t unit = Reader{layout}.Texture("_FlareTexture");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            Put(colour, Sample(in, unit, v.varyings[1][0], v.varyings[1][1]) * Get(v.varyings[0]));
        };
    });
    // The light pre-pass: world normals first, then the albedo lit by the gathered light buffer (stored
    // as 2^-light without high dynamic range).
    auto prepassVertex = [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
        // Shared by the deferred and both pre-pass versions of the tower, which need the world
        // normal in slot 0 and nothing else.
        const Reader r{layout};
        const Transform t(r);
        const Constant worldToObject = r("orvix_WorldToObject");
        return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
            V4 normal = Attribute(in, 1, vertex, instance);
            normal.w = 0.0f;
            Put(out.varyings[0], Normalize3(normal * Mat(in, worldToObject)));
            Put(out.position, t.Clip(in, t.World(in, Attribute(in, 0, vertex, instance))));
        };
    };
    // Undoes the 2^-light encoding: 0.25 gives 2 and 1 gives no light. The lower bound keeps the
    // logarithm finite for a black texel and caps the light at 16.
    auto decodeLight = [](V4 encoded) {
        const float least = 1.0f / 65536.0f;
        return V4{-std::log2(std::max(encoded.x, least)), -std::log2(std::max(encoded.y, least)), -std::log2(std::max(encoded.z, least)), 1.0f};
    };
    // The tower into the G-buffer: albedo, no specular, the world normal, and the light that needs no
    // light source (ambient and glow), as 2^-light without high dynamic range.
    AddTargets(
        "TowerDeferred", prepassVertex,
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentTargetsFunction {
            const Reader r{layout};
            const Constant a = r("_ColorA"), b = r("_ColorB"), c = r("_ColorC"), ambient = r("orvix_Ambient");
            const bool hdr = layout.Defined("ORVIX_HDR_ON");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, MTLNativeFragmentOut& out) {
                const V4 n = Normalize3(Get(v.varyings[0]));
                const V4 albedo = Mix(Vec(in, b), Vec(in, a), Clamp01(n.y));
                const V4 glow = Vec(in, c);
                // The fourth component of _ColorC is the strength of the glow, which is added
                // without regard to the albedo.
                V4 unlit = albedo * Vec(in, ambient) * 2.0f + glow * glow.w;
                if (!hdr)
                    unlit = V4{std::exp2(-unlit.x), std::exp2(-unlit.y), std::exp2(-unlit.z), 0.0f};
                Put(out.colors[0], V4{albedo.x, albedo.y, albedo.z, 1.0f});
                Put(out.colors[1], V4{});
                // Maps -1..1 to 0..1 for storage. The lighting passes reverse it with * 2 - 1, so
                // the two ends must change together.
                Put(out.colors[2], V4{n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1.0f});
                Put(out.colors[3], V4{unlit.x, unlit.y, unlit.z, 1.0f});
            };
        },
        false);
    Add("TowerPrepassBase", prepassVertex, [](const MTLShadingLayout&) -> MTLNativeFragmentFunction {
        return [](const MTLNativeStageInput&, const MTLNativeVertexOut& v, float colour[4]) {
            V4 n = Normalize3(Get(v.varyings[0])) * 0.5f + V4{0.5f, 0.5f, 0.5f, 0.0f};
            n.w = 0.0f;
            Put(colour, n);
        };
    });
    Add("TowerPrepassFinal", prepassVertex, [decodeLight](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const Reader r{layout};
        const Constant a = r("_ColorA"), b = r("_ColorB"), c = r("_ColorC"), ambient = r("orvix_Ambient");
        const uint32_t lightBuffer = r.Texture("_LightBuffer");
        const bool hdr = layout.Defined("ORVIX_HDR_ON");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            const V4 n = Normalize3(Get(v.varyings[0]));
            const V4 albedo = Mix(Vec(in, b), Vec(in, a), Clamp01(n.y));
            // The light buffer is addressed through its own size, not the screen constant, so the
            // pixel position is taken to run over that same extent.
            const V4 size = Size(in, lightBuffer);
            V4 light = Sample(in, lightBuffer, v.position[0] / std::max(size.x, 1.0f), v.position[1] / std::max(size.y, 1.0f));
            if (!hdr)
                light = decodeLight(light);
            const V4 glow = Vec(in, c);
            // The gathered light is multiplied by the albedo only here; the legacy lighting pass
            // writes light without it.
            V4 result = albedo * (light + Vec(in, ambient) * 2.0f) + glow * glow.w;
            result.w = albedo.w;
            Put(colour, result);
        };
    });
    Add("DeferredFinal", TransformVertex(false, true), [decodeLight](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const uint32_t lightBuffer = Reader{layout}.Texture("_LightBuffer");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            // Turns the encoded light accumulated in the buffer back into plain light, with alpha
            // 1.
            Put(colour, decodeLight(Sample(in, lightBuffer, v.varyings[1][0], v.varyings[1][1])));
        };
    });
    // Reflections over the lit image: encoded back (2^-r) where the blend multiplies, as they are otherwise.
    Add("DeferredReflectionsComposite", TransformVertex(false, false), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const Reader r{layout};
        const Constant screen = r("_ScreenParams"), srcBlend = r("_SrcBlend");
        const uint32_t reflections = r.Texture("_CameraReflectionsTexture");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            const V4 size = Vec(in, screen);
            V4 c = Sample(in, reflections, v.position[0] / std::max(size.x, 1.0f), v.position[1] / std::max(size.y, 1.0f));
            // The blend setting arrives as a float, so it is tested against a threshold between 1
            // and 2 and not for equality. The deferred light below uses the same test.
            if (Scalar(in, srcBlend) > 1.5f)
                c = V4{std::exp2(-c.x), std::exp2(-c.y), std::exp2(-c.z), 0.0f};
            c.w = 1.0f;
            Put(colour, c);
        };
    });
    // The main light's shadow collected into the screen: each pixel's point rebuilt from the depth along
    // its ray, its cascade by split spheres or by depth ranges, and the shadow map compared there.
    Add(
        "ScreenSpaceShadows",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Transform t(Reader{layout});
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                // This pass finds its ray in channel 4, unlike the camera motion pass, which takes
                // it from channel 1.
                V4 ray = Attribute(in, 4, vertex, instance);
                ray.w = 0.0f;
                Put(out.varyings[0], ray);
                Put(out.position, t.Clip(in, t.World(in, Attribute(in, 0, vertex, instance))));
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant cameraToWorld = r("orvix_CameraToWorld"), zBuffer = r("_ZBufferParams"), screen = r("_ScreenParams"), splitsNear = r("_LightSplitsNear"),
                           splitsFar = r("_LightSplitsFar"), radii = r("orvix_ShadowSplitSqRadii"), fadeCentre = r("orvix_ShadowFadeCenterAndType"),
                           shadowData = r("_LightShadowData");
            // The arrays hold only where each cascade's constants lie; the closure keeps a copy of
            // them.
            const Constant toShadow[4] = {r("orvix_WorldToShadow0"), r("orvix_WorldToShadow1"), r("orvix_WorldToShadow2"), r("orvix_WorldToShadow3")};
            const Constant spheres[4] = {r("orvix_ShadowSplitSpheres0"), r("orvix_ShadowSplitSpheres1"), r("orvix_ShadowSplitSpheres2"), r("orvix_ShadowSplitSpheres3")};
            const uint32_t depth = r.Texture("_CameraDepthTexture"), shadowMap = r.Texture("_ShadowMapTexture");
            const bool bySpheres = layout.Defined("SHADOWS_SPLIT_SPHERES"), single = layout.Defined("SHADOWS_SINGLE_CASCADE"), soft = layout.Defined("SHADOWS_SOFT");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 size = Vec(in, screen), z = Vec(in, zBuffer), ray = Get(v.varyings[0]);
                const float raw = Sample(in, depth, v.position[0] / std::max(size.x, 1.0f), v.position[1] / std::max(size.y, 1.0f)).x;
                const float eye = 1.0f / (z.z * raw + z.w);
                const float along = ray.z != 0.0f ? eye / ray.z : 0.0f;
                const V4 p{ray.x * along, ray.y * along, ray.z * along, 1.0f};
                const V4 world = Mat(in, cameraToWorld) * p;
                V4 weights;
                if (bySpheres)
                {
                    const V4 r2 = Vec(in, radii);
                    float inside[4];
                    for (int32_t i = 0; i < 4; ++i)
                    {
                        const V4 d = world - Vec(in, spheres[i]);
                        // Squared distance against squared radius, which saves a root per sphere.
                        inside[i] = Dot3(d, d) < r2[i] ? 1.0f : 0.0f;
                    }
                    // Subtracting the sphere before leaves the first one that holds the point:
                    // inside flags 0, 1, 1, 1 give the weights 0, 1, 0, 0. The clamp turns the -1
                    // of a point that is in one sphere but not in the next into 0.
                    weights = {inside[0], Clamp01(inside[1] - inside[0]), Clamp01(inside[2] - inside[1]), Clamp01(inside[3] - inside[2])};
                }
                else
                {
                    const V4 n = Vec(in, splitsNear), f = Vec(in, splitsFar);
                    // The ranges are closed at the near end and open at the far end, so a depth on
                    // a shared boundary belongs to the farther cascade only.
                    for (int32_t i = 0; i < 4; ++i)
                        weights[i] = p.z >= n[i] && p.z < f[i] ? 1.0f : 0.0f;
                }
                // A point in no cascade has no shadow map to ask and counts as lit. A single
                // cascade has no weights to consult and skips this.
                if (!single && weights.x + weights.y + weights.z + weights.w == 0.0f)
                {
                    Put(colour, V4{1, 1, 1, 1});
                    return;
                }
                // With one cascade its matrix is used as it is. Otherwise the weights are 0 or 1,
                // so the sum picks out the coordinate of the chosen cascade.
                V4 coord = Mat(in, toShadow[0]) * world;
                if (!single)
                    coord = coord * weights.x + (Mat(in, toShadow[1]) * world) * weights.y + (Mat(in, toShadow[2]) * world) * weights.z +
                        (Mat(in, toShadow[3]) * world) * weights.w;
                const float w = coord.w != 0.0f ? coord.w : 1.0f;
                // Rows as the forward passes' lookups read them; the matrices give the map's reversed depth.
                const float u = coord.x / w, t = coord.y / w, reference = coord.z / w;
                const uint32_t compare = MTLCompareFunctionGreaterEqual;
                float lit;
                if (soft)
                {
                    // Four comparisons half a texel off in each diagonal direction, averaged: when
                    // three of them pass, the point is 0.75 lit. An unbound map has size 0, hence
                    // the lower bound of 1.
                    const V4 mapSize = Size(in, shadowMap);
                    const float tx = 0.5f / std::max(mapSize.x, 1.0f), ty = 0.5f / std::max(mapSize.y, 1.0f);
                    lit = 0.25f * (in.SampleCompare(shadowMap, u - tx, t - ty, reference, compare) + in.SampleCompare(shadowMap, u + tx, t - ty, reference, compare) +
                                      in.SampleCompare(shadowMap, u - tx, t + ty, reference, compare) + in.SampleCompare(shadowMap, u + tx, t + ty, reference, compare));
                }
                else
                    lit = in.SampleCompare(shadowMap, u, t, reference, compare);
                const V4 data = Vec(in, shadowData), fade = Vec(in, fadeCentre);
                lit = data.x + (1.0f - data.x) * lit;
                const V4 fromCentre = world - fade;
                // fade.w chooses the measure of the fade: 0 uses the depth along the view, 1 the
                // distance from the fade centre, and values between them blend the two.
                const float distance = p.z + (std::sqrt(Dot3(fromCentre, fromCentre)) - p.z) * fade.w;
                // The floor for full shadow and the fade are both worked in here. Passes that read
                // this image take it as the finished factor and must not apply them again.
                lit = std::min(1.0f, lit + Clamp01(distance * data.z + data.w));
                Put(colour, V4{lit, lit, lit, lit});
            };
        });
    // A deferred light over the G-buffer: the point behind each pixel rebuilt from its depth, lit by a
    // directional (cookied or not), point or spot light, in its shadow; encoded (2^-light) where the blend
    // multiplies. The legacy light pre-pass gives the light alone, encoded unless it holds high dynamic range.
    auto deferredVertex = [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
        const Reader r{layout};
        const Transform t(r);
        const Constant view = r("orvix_MatrixV"), asQuad = r("_LightAsQuad");
        return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
            const V4 world = t.World(in, Attribute(in, 0, vertex, instance));
            V4 v = Mat(in, view) * world;
            v.z = -v.z;
            V4 normal = Attribute(in, 1, vertex, instance);
            // A weight of 0 takes the ray from the light volume's own view-space position, and 1
            // takes it from the quad's normal channel. The sign of z was turned before this
            // because the fragment function expects rays with positive z ahead.
            V4 ray = Mix(v, normal, Scalar(in, asQuad));
            ray.w = 0.0f;
            Put(out.varyings[0], ray);
            Put(out.position, t.Clip(in, world));
        };
    };
    // Makes both lighting passes from one body. The legacy flag decides which normals are read,
    // whether albedo is applied and what controls the encoding.
    auto deferredLight = [](bool legacy) {
        return [legacy](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant cameraToWorld = r("orvix_CameraToWorld"), toLight = r("orvix_WorldToLight"), zBuffer = r("_ZBufferParams"), screen = r("_ScreenParams"),
                           lightPos = r("_LightPos"), lightDir = r("_LightDir"), lightColour = r("_LightColor"), srcBlend = r("_SrcBlend"),
                           toShadow = r("orvix_WorldToShadow0"), shadowData = r("_LightShadowData"), positionRange = r("_LightPositionRange");
            const uint32_t depth = r.Texture("_CameraDepthTexture"), gbuffer0 = r.Texture("_CameraGBufferTexture0"), gbuffer2 = r.Texture("_CameraGBufferTexture2"),
                           cookie = r.Texture("_LightTexture0"), shadowMap = r.Texture("_ShadowMapTexture"),
                           normals = r.Texture("_CameraNormalsTexture");
            const bool hdr = layout.Defined("ORVIX_HDR_ON");
            // The cookied variant has a define of its own and counts as directional too, so it
            // takes the directional branch without needing both defines.
            const bool cookied = layout.Defined("DIRECTIONAL_COOKIE"), directional = layout.Defined("DIRECTIONAL") || cookied, spot = layout.Defined("SPOT"),
                       depthShadows = layout.Defined("SHADOWS_DEPTH"), screenShadows = layout.Defined("SHADOWS_SCREEN"), cubeShadows = layout.Defined("SHADOWS_CUBE");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 size = Vec(in, screen), z = Vec(in, zBuffer), ray = Get(v.varyings[0]);
                // The legacy path reads the screen through its normals' size and lights no albedo.
                const V4 extent = legacy ? Size(in, normals) : size;
                // Both the texture coordinates and the screen-shadow lookup below come from the
                // pixel position, since the drawn shape only marks which pixels the light may
                // touch.
                const float u = v.position[0] / std::max(extent.x, 1.0f), t = v.position[1] / std::max(extent.y, 1.0f);
                const V4 albedo = legacy ? V4{1, 1, 1, 1} : Sample(in, gbuffer0, u, t);
                const V4 n = Normalize3(Sample(in, legacy ? normals : gbuffer2, u, t) * 2.0f - V4{1, 1, 1, 1});
                float atten = 1.0f;
                const float eye = 1.0f / (z.z * Sample(in, depth, u, t).x + z.w);
                const float along = ray.z != 0.0f ? eye / ray.z : 0.0f;
                const V4 p{ray.x * along, ray.y * along, ray.z * along, 1.0f};
                const V4 world = Mat(in, cameraToWorld) * p;
                V4 l;
                if (directional)
                {
                    // The constant holds the way the light travels, so it is negated to point
                    // towards the light. It isn't normalised here and has to have unit length
                    // already.
                    l = Vec(in, lightDir) * -1.0f;
                    if (cookied)
                    {
                        const V4 c = Mat(in, toLight) * world;
                        atten = Sample(in, cookie, c.x, c.y).w;
                    }
                }
                else
                {
                    const V4 position = Vec(in, lightPos);
                    const V4 towards = position - world;
                    l = Normalize3(towards);
                    // position.w scales the squared distance. With 0.01, a range of 10, a point 5
                    // away gives 0.25, so d is 0.75 and the attenuation 0.5625, the same curve as
                    // in the forward pass.
                    const float d = Clamp01(1.0f - Dot3(towards, towards) * position.w);
                    atten = d * d;
                    if (spot)
                    {
                        const V4 s = Mat(in, toLight) * world;
                        // Only points with negative w are on the lit side; the rest get nothing.
                        // The strict test also means the divisions below never meet a zero.
                        if (s.w < 0.0f)
                        {
                            const float cx = s.x / s.w, cy = s.y / s.w, ex = cx * 2.0f - 1.0f, ey = cy * 2.0f - 1.0f;
                            // The cookie's alpha shapes the beam, and a round falloff centred on
                            // (0.5, 0.5) brings it to zero at the cookie's edge, so nothing
                            // outside the cookie is lit.
                            atten *= Sample(in, cookie, cx, cy).w * Clamp01(1.0f - std::sqrt(ex * ex + ey * ey));
                        }
                        else
                            atten = 0.0f;
                    }
                }
                const V4 data = Vec(in, shadowData);
                const float fade = Clamp01(p.z * data.z + data.w);
                if (depthShadows)
                {
                    const float share = ShadowShare(in, shadowMap, Mat(in, toShadow) * world);
                    atten *= std::min(1.0f, data.x + (1.0f - data.x) * share + fade);
                }
                if (screenShadows)
                    atten *= Sample(in, shadowMap, u, t).x;
                if (cubeShadows)
                {
                    const V4 range = Vec(in, positionRange);
                    const V4 fromLight = world - range;
                    const float lit = SampleCube(in, shadowMap, fromLight).x + 0.01f >= std::sqrt(Dot3(fromLight, fromLight)) * range.w ? 1.0f : data.x;
                    atten *= std::min(1.0f, lit + fade);
                }
                V4 light = albedo * Vec(in, lightColour) * (std::max(Dot3(n, l), 0.0f) * atten);
                // The two passes decide differently: the legacy one by the define its source
                // carries, the other by the blend setting of the draw. In both cases the encoding
                // turns added light into a product, as 2^-a * 2^-b = 2^-(a + b).
                if (legacy ? !hdr : Scalar(in, srcBlend) > 1.5f)
                    light = V4{std::exp2(-light.x), std::exp2(-light.y), std::exp2(-light.z), 0.0f};
                light.w = 1.0f;
                Put(colour, light);
            };
        };
    };
    Add("DeferredShading", deferredVertex, deferredLight(false));
    Add("LegacyDeferredLighting", deferredVertex, deferredLight(true));
    // Reflections from the first probe over the G-buffer's specular colour: the view reflected on the
    // pixel's normal (onto the probe's box where it has one), faded out past the box by the blend distance.
    Add("DeferredReflections", deferredVertex, [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const Reader r{layout};
        const Constant cameraToWorld = r("orvix_CameraToWorld"), zBuffer = r("_ZBufferParams"), screen = r("_ScreenParams"), cameraPos = r("_WorldSpaceCameraPos"),
                       hdr = r("orvix_SpecCube0_HDR"), boxMin = r("orvix_SpecCube0_BoxMin"), boxMax = r("orvix_SpecCube0_BoxMax"),
                       probe = r("orvix_SpecCube0_ProbePosition"), blend = r("orvix_SpecCube1_ProbePosition");
        const uint32_t cube = r.Texture("orvix_SpecCube0"), depth = r.Texture("_CameraDepthTexture"), gbuffer1 = r.Texture("_CameraGBufferTexture1"),
                       gbuffer2 = r.Texture("_CameraGBufferTexture2");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            const V4 size = Vec(in, screen), z = Vec(in, zBuffer), ray = Get(v.varyings[0]);
            const float u = v.position[0] / std::max(size.x, 1.0f), t = v.position[1] / std::max(size.y, 1.0f);
            const V4 specular = Sample(in, gbuffer1, u, t);
            const V4 n = Normalize3(Sample(in, gbuffer2, u, t) * 2.0f - V4{1, 1, 1, 1});
            const float eye = 1.0f / (z.z * Sample(in, depth, u, t).x + z.w);
            const float along = ray.z != 0.0f ? eye / ray.z : 0.0f;
            V4 world = Mat(in, cameraToWorld) * V4{ray.x * along, ray.y * along, ray.z * along, 1.0f};
            world.w = 0.0f;
            const V4 incident = Normalize3(world - Vec(in, cameraPos));
            // Mirrors the view direction on the normal: (0.6, -0.8, 0) on a floor facing (0, 1, 0)
            // becomes (0.6, 0.8, 0).
            V4 reflected = incident - n * (2.0f * Dot3(n, incident));
            const V4 lo = Vec(in, boxMin), hi = Vec(in, boxMax), centre = Vec(in, probe);
            // The probe position's w tells whether the reflection is fitted to the box. Without it
            // the reflected direction is used as if the surroundings were infinitely far away.
            if (centre.w > 0.0f)
            {
                // For each axis this takes the distance along the ray to the side it is heading
                // for, and the smallest is where the ray leaves the box. From the origin, (0.6,
                // 0.8, 0) with sides at x = 3 and y = 2 gives 5 and 2.5, so y is met first.
                float hit = INFINITY;
                for (int32_t i = 0; i < 3; ++i)
                    hit = std::min(hit, ((reflected[i] >= 0.0f ? hi[i] : lo[i]) - world[i]) / reflected[i]);
                // The direction from the probe's centre to the point hit on the box. Its length
                // doesn't matter, as SampleCube divides it out.
                reflected = world + reflected * hit - centre;
            }
            V4 c = SampleCube(in, cube, reflected) * Vec(in, hdr).x * specular;
            V4 outside;
            // How far the point lies outside the box on each axis, 0 where it is inside. With a
            // distance of 3 and a blend distance of 4 the alpha is 0.25.
            for (int32_t i = 0; i < 3; ++i)
                outside[i] = std::max(std::max(lo[i] - world[i], world[i] - hi[i]), 0.0f);
            c.w = Clamp01(1.0f - std::sqrt(Dot3(outside, outside)) / Vec(in, blend).w);
            Put(colour, c);
        };
    });
}

// Must run exactly once, since a second run would register the functions again and repeat their
// names in the list; the once flag at the end sees to that.
void RegisterAll()
{
    // The clear quad and the error shader.
    Add("Clear", TransformVertex(true, false), [](const MTLShadingLayout&) -> MTLNativeFragmentFunction {
        return [](const MTLNativeStageInput&, const MTLNativeVertexOut& v, float colour[4]) { memcpy(colour, v.varyings[0], 16); };
    });
    Add("ErrorShader", TransformVertex(false, false), [](const MTLShadingLayout&) -> MTLNativeFragmentFunction {
        return [](const MTLNativeStageInput&, const MTLNativeVertexOut&, float colour[4]) { Put(colour, V4{1, 0, 1, 1}); };
    });

    // The tower: lit by the main directional light over the ambient colour, shadowed and fogged.
    Add(
        "Tower",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant worldToObject = r("orvix_WorldToObject"), view = r("orvix_MatrixV"), fog = r("orvix_FogParams"), toShadow = r("orvix_WorldToShadow0");
            // Slots 2 and 3 are written only in this variant, and the fragment function reads them
            // under the same define, so both sources have to carry it.
            const bool shadows = layout.Defined("SHADOWS_DEPTH");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                const V4 world = t.World(in, Attribute(in, 0, vertex, instance));
                V4 normal = Attribute(in, 1, vertex, instance);
                normal.w = 0.0f;
                Put(out.varyings[0], Normalize3(normal * Mat(in, worldToObject)));
                const float depth = -(Mat(in, view) * world).z;
                const V4 f = Vec(in, fog);
                out.varyings[1][0] = Clamp01(depth * f.z + f.w);
                if (shadows)
                {
                    Put(out.varyings[2], Mat(in, toShadow) * world);
                    out.varyings[3][0] = depth;
                }
                Put(out.position, t.Clip(in, world));
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant a = r("_ColorA"), b = r("_ColorB"), c = r("_ColorC"), lightPos = r("_WorldSpaceLightPos0"), lightColour = r("_LightColor0"),
                           ambient = r("glstate_lightmodel_ambient"), fogColour = r("orvix_FogColor"), shadowData = r("_LightShadowData"),
                           screen = r("_ScreenParams"), toShadow = r("orvix_WorldToShadow0");
            const uint32_t shadowMap = r.Texture("_ShadowMapTexture");
            const bool directional = layout.Defined("DIRECTIONAL"), depthShadows = layout.Defined("SHADOWS_DEPTH"),
                       screenShadows = layout.Defined("SHADOWS_SCREEN"), fog = layout.Defined("FOG_LINEAR");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 n = Normalize3(Get(v.varyings[0]));
                const V4 albedo = Mix(Vec(in, b), Vec(in, a), Clamp01(n.y));
                // Ambient light counts in full whatever the shadow; only the directional part
                // further down is multiplied by it.
                V4 light = Vec(in, ambient) * 2.0f;
                if (directional)
                {
                    float lit = 1.0f;
                    if (depthShadows)
                    {
                        const V4 data = Vec(in, shadowData);
                        // Uses the plane-corrected coordinate so that a sloped surface is compared
                        // at the depth it has at the centre of the map texel, which keeps it from
                        // shadowing itself in stripes.
                        const V4 coord = ReceiverShadowCoord(in, shadowMap, Mat(in, toShadow), Get(v.varyings[2]), n);
                        lit = data.x + (1.0f - data.x) * ShadowShare(in, shadowMap, coord);
                        lit = std::min(1.0f, lit + Clamp01(v.varyings[3][0] * data.z + data.w));
                    }
                    if (screenShadows)
                    {
                        const V4 size = Vec(in, screen);
                        // Replaces the factor instead of multiplying it, because the screen-space
                        // pass has already applied the shadow's strength and fade.
                        lit = Sample(in, shadowMap, v.position[0] / std::max(size.x, 1.0f), v.position[1] / std::max(size.y, 1.0f)).x;
                    }
                    light = light + Vec(in, lightColour) * (std::max(Dot3(n, Normalize3(Vec(in, lightPos))), 0.0f) * lit);
                }
                const V4 glow = Vec(in, c);
                V4 result = albedo * light + glow * glow.w;
                if (fog)
                    result = Mix(Vec(in, fogColour), result, v.varyings[1][0]);
                result.w = albedo.w;
                Put(colour, result);
            };
        });

    // Shadow casters: depth with the normal and depth biases, or the distance to a point light.
    Add(
        "ShadowCaster",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant worldToObject = r("orvix_WorldToObject"), bias = r("orvix_LightShadowBias"), lightPos = r("_WorldSpaceLightPos0"),
                           positionRange = r("_LightPositionRange");
            const bool cube = layout.Defined("SHADOWS_CUBE");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                V4 world = t.World(in, Attribute(in, 0, vertex, instance));
                // A point light stores a distance, so the vertex passes on its offset from the
                // light. The biases below apply to depth maps only; for distances the readers
                // allow their own margin of 0.01.
                if (cube)
                {
                    Put(out.varyings[0], world - Vec(in, positionRange));
                    Put(out.position, t.Clip(in, world));
                    return;
                }
                const V4 b = Vec(in, bias);
                // b.z is the normal bias. At zero the normal is never fetched, so a mesh without
                // normals can still cast.
                if (b.z != 0.0f)
                {
                    V4 normal = Attribute(in, 1, vertex, instance);
                    normal.w = 0.0f;
                    const V4 n = Normalize3(normal * Mat(in, worldToObject));
                    const V4 l = Vec(in, lightPos);
                    // With w at 0 the light is directional and its vector serves for every vertex;
                    // otherwise it is a position. The sign makes no difference, as only the square
                    // of the cosine is used.
                    const V4 towards = l.w == 0.0f ? V4{-l.x, -l.y, -l.z, 0} : l - world;
                    const float cosine = Dot3(n, Normalize3(towards));
                    // The sine of the angle between normal and light: no shift where the surface
                    // faces the light, most where the light grazes it. A cosine of 0.6 gives a
                    // sine of 0.8, so a bias of 0.05 moves the vertex by 0.04.
                    const float pull = b.z * std::sqrt(Clamp01(1.0f - cosine * cosine));
                    // Moves the vertex inwards, against its normal, which shrinks the caster
                    // slightly so its lit faces don't shadow themselves.
                    world.x -= n.x * pull, world.y -= n.y * pull, world.z -= n.z * pull;
                }
                V4 clip = t.Clip(in, world);
                // Scaled by w so that the shift stays the same after the perspective division.
                clip.z += b.x * clip.w;
                // A vertex beyond z = -w is flattened onto that plane, so the caster still leaves
                // a shadow where clipping would have cut it away.
                clip.z = std::max(clip.z, -clip.w);
                Put(out.position, clip);
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant positionRange = r("_LightPositionRange");
            const bool cube = layout.Defined("SHADOWS_CUBE");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 d = Get(v.varyings[0]);
                // The distance in units of the light's range factor, the same scale the cube
                // lookups compare against; changing one means changing the others. For depth maps
                // the colour is zero, as only the depth counts.
                const float value = cube ? std::sqrt(Dot3(d, d)) * Vec(in, positionRange).w : 0.0f;
                Put(colour, V4{value, value, value, value});
            };
        });

    // One colour, fogged.
    Add(
        "Unlit",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant view = r("orvix_MatrixV"), fog = r("orvix_FogParams");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                const V4 world = t.World(in, Attribute(in, 0, vertex, instance));
                const V4 f = Vec(in, fog);
                out.varyings[1][0] = Clamp01(-(Mat(in, view) * world).z * f.z + f.w);
                Put(out.position, t.Clip(in, world));
            };
        },
        [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant colourOf = r("_Color"), fogColour = r("orvix_FogColor");
            const bool fog = layout.Defined("FOG_LINEAR");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                V4 c = Vec(in, colourOf);
                if (fog)
                {
                    // Kept aside because the mix would also blend the fog colour's alpha into it.
                    const float alpha = c.w;
                    c = Mix(Vec(in, fogColour), c, v.varyings[1][0]);
                    c.w = alpha;
                }
                Put(colour, c);
            };
        });

    // Textured decals and copies.
    auto textureTimes = [](const char* tint, bool vertexColour) {
        // The tint name is captured as a pointer and read when the factory runs, so it has to be a
        // literal. Without one no tint is applied, which differs from a tint that reads as zeros.
        return [=](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant tintColour = tint ? r(tint) : Constant();
            const uint32_t unit = r.Texture("_MainTex");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                V4 c = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]);
                if (tint)
                    c = c * Vec(in, tintColour);
                if (vertexColour)
                    c = c * Get(v.varyings[0]);
                Put(colour, c);
            };
        };
    };
    Add("Splat", TransformVertex(false, true, "_MainTex_ST"), textureTimes("_Color", false));
    Add("Particle", TransformVertex(true, true, "_MainTex_ST"), textureTimes("_Color", true));
    // The sky: the gradient in the theme's colour, doubled so its middle keeps the colour, opaque.
    // The sprite's vertex colour times the material's tint; opaque whatever the alpha.
    Add("Background", TransformVertex(true, true, "_MainTex_ST", "_Color"), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const uint32_t unit = Reader{layout}.Texture("_MainTex");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            const V4 g = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]);
            const V4 t = Get(v.varyings[0]);
            // A texel of 0.5 gives the tint unchanged, and brighter ones go up to twice the tint,
            // capped at 1. The tint has already been multiplied into the vertex colour in the
            // vertex function.
            Put(colour, V4{std::min(t.x * g.x * 2.0f, 1.0f), std::min(t.y * g.y * 2.0f, 1.0f), std::min(t.z * g.z * 2.0f, 1.0f), 1.0f});
        };
    });
    Add("BlitCopy", TransformVertex(false, true, "_MainTex_ST"), textureTimes(nullptr, false));
    Add("GUITexture", TransformVertex(true, true, "_MainTex_ST"), textureTimes(nullptr, true));
    Add("Font", TransformVertex(true, true, "_MainTex_ST"), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const uint32_t unit = Reader{layout}.Texture("_MainTex");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            V4 c = Get(v.varyings[0]);
            // The font texture gives only coverage, through its alpha; the colour of the text is
            // the vertex colour.
            c.w *= Sample(in, unit, v.varyings[1][0], v.varyings[1][1]).w;
            Put(colour, c);
        };
    });

    // IMGUI quads and text cut by the clip texture, sampled at the view-space position through its matrix.
    auto clippedVertex = [](bool tinted) {
        return [=](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant view = r("orvix_MatrixV"), clipMatrix = r("orvix_GUIClipTextureMatrix"), st = r("_MainTex_ST"), tint = r("_Color");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                const V4 world = t.World(in, Attribute(in, 0, vertex, instance));
                V4 c = Attribute(in, 2, vertex, instance);
                if (tinted)
                    c = c * Vec(in, tint);
                Put(out.varyings[0], c);
                Put(out.varyings[1], Uv(Attribute(in, 3, vertex, instance), Vec(in, st)));
                // The clip texture is looked up by where the vertex lies in view space, not by its
                // own texture coordinates, so one clip area covers elements drawn with different
                // object matrices.
                Put(out.varyings[2], Mat(in, clipMatrix) * (Mat(in, view) * world));
                Put(out.position, t.Clip(in, world));
            };
        };
    };
    auto clippedFragment = [](bool text) {
        return [=](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const uint32_t unit = r.Texture("_MainTex"), clip = r.Texture("_GUIClipTexture");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 texel = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]);
                // Text takes its colour from the vertex and only its alpha from the texture, while
                // images multiply all four channels. Both are then cut by the clip texture's
                // alpha.
                V4 c = text ? Get(v.varyings[0]) : texel * Get(v.varyings[0]);
                c.w *= (text ? texel.w : 1.0f) * Sample(in, clip, v.varyings[2][0], v.varyings[2][1]).w;
                Put(colour, c);
            };
        };
    };
    Add("GUITextureClip", clippedVertex(false), clippedFragment(false));
    Add("GUITextureClipText", clippedVertex(true), clippedFragment(true));

    // Sprites: tinted by the vertex colour and the material's; instanced, each instance's matrix, colour and flips.
    Add(
        "SpritesDefault",
        [](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
            const Reader r{layout};
            const Transform t(r);
            const Constant tint = r("_Color"), matrices = r("orvix_ObjectToWorldArray"), colours = r("orvix_SpriteRendererColorArray"),
                           flips = r("orvix_SpriteFlipArray"), baseInstance = r("orvix_BaseInstanceID");
            const bool instanced = layout.Defined("INSTANCING_ON");
            return [=](const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out) {
                V4 p = Attribute(in, 0, vertex, instance);
                Put(out.varyings[1], Attribute(in, 3, vertex, instance));
                if (!instanced)
                {
                    Put(out.varyings[0], Attribute(in, 2, vertex, instance) * Vec(in, tint));
                    Put(out.position, t.Clip(in, t.World(in, p)));
                    return;
                }
                // The base and the instance number are added and wrapped into 0..63, which bounds
                // the lookups in the three arrays: base 60 with instance 5 reads element 1.
                const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Scalar(in, baseInstance)) + static_cast<int32_t>(instance)) % 64u;
                const V4 flip = Vec(in, flips, index);
                // The flip factors multiply the object-space position before the instance's
                // matrix, so a factor of -1 mirrors the sprite about its own origin and not the
                // world's.
                p.x *= flip.x, p.y *= flip.y;
                Put(out.varyings[0], Vec(in, colours, index) * Vec(in, tint));
                // The matrix from the array takes the place of the single object matrix, which
                // this variant doesn't read.
                Put(out.position, t.Clip(in, Mat(in, matrices, index) * p));
            };
        },
        textureTimes(nullptr, true));

    // Canvas elements: (texture + sample add) times the tinted vertex colour, clipped to the rectangle.
    for (const char* ui : {"UIDefault", "UIDefaultETC1"})
        Add(ui, TransformVertex(true, true, nullptr, "_Color"), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
            const Reader r{layout};
            const Constant add = r("_TextureSampleAdd"), clip = r("_ClipRect");
            const uint32_t unit = r.Texture("_MainTex"), alpha = r.Texture("_AlphaTex");
            // Both names share this maker. What separates them is whether the source declares
            // _AlphaTex: if it doesn't, the unit is 31 and the alpha of the main texture stands.
            const bool clipped = layout.Defined("ORVIX_UI_CLIP_RECT"), separateAlpha = alpha < 31;
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                V4 texel = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]);
                if (separateAlpha)
                    texel.w = Sample(in, alpha, v.varyings[1][0], v.varyings[1][1]).x;
                // The addition lets textures that hold only alpha be drawn in the vertex colour:
                // (0, 0, 0, 0.6) plus (1, 1, 1, 0) is white at 0.6.
                V4 c = (texel + Vec(in, add)) * Get(v.varyings[0]);
                if (clipped)
                {
                    // The rectangle is given as its two corners, and points on its border count as
                    // inside. It is compared with the position as it was before the object matrix,
                    // which TransformVertex leaves in slot 2.
                    const V4 rect = Vec(in, clip);
                    const float x = v.varyings[2][0], y = v.varyings[2][1];
                    c.w *= (x >= rect.x && y >= rect.y && x <= rect.z && y <= rect.w) ? 1.0f : 0.0f;
                }
                Put(colour, c);
            };
        });
    RegisterPasses();
}
} // namespace shading

// May be called repeatedly and from several threads: the first call registers, and calls that
// arrive meanwhile wait for it to finish, so on return the functions are in place.
void MTLRegisterShadingNatives()
{
    static std::once_flag once;
    std::call_once(once, shading::RegisterAll);
}

const std::vector<std::string>& MTLShadingNativeNames()
{
    // Registers first, so the list is complete before it is handed out. The reference stays valid
    // for the life of the program, and nothing here adds to the list afterwards.
    MTLRegisterShadingNatives();
    return shading::Names();
}
} // namespace host
