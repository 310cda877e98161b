#include "Host/Metal/MetalShadingNatives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

namespace host
{
bool MTLShadingLayout::Defined(const char* name) const { return std::find(defines.begin(), defines.end(), name) != defines.end(); }

MTLShadingLayout MTLParseShadingLayout(const std::string& source)
{
    MTLShadingLayout layout;
    std::istringstream lines(source);
    std::string line;
    uint32_t buffer = 0;
    auto identifierBefore = [&](size_t end) {
        while (end > 0 && line[end - 1] == ' ')
            --end;
        size_t start = end;
        while (start > 0 && (isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_'))
            --start;
        return line.substr(start, end - start);
    };
    while (std::getline(lines, line))
    {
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
            if (at != std::string::npos)
                buffer = static_cast<uint32_t>(atoi(line.c_str() + at + 9));
            continue;
        }
        const size_t offset = line.find("// @");
        if (offset != std::string::npos)
        {
            const size_t end = std::min(line.find('['), line.find(';'));
            if (end != std::string::npos)
                layout.members[identifierBefore(end)] = MTLShadingLayout::Member{buffer, static_cast<uint32_t>(atoi(line.c_str() + offset + 4))};
            continue;
        }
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
    bool present = false;
};
struct Reader
{
    const MTLShadingLayout& layout;
    Constant operator()(const char* name) const
    {
        auto it = layout.members.find(name);
        return it == layout.members.end() ? Constant() : Constant{it->second.buffer, it->second.offset, true};
    }
    uint32_t Texture(const char* name) const
    {
        auto it = layout.textures.find(name);
        return it == layout.textures.end() ? 31u : it->second;
    }
};

struct V4
{
    float x = 0, y = 0, z = 0, w = 0;
    float& operator[](int32_t i) { return (&x)[i]; }
    float operator[](int32_t i) const { return (&x)[i]; }
};
V4 operator*(V4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
V4 operator*(V4 a, V4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
V4 operator+(V4 a, V4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
V4 operator-(V4 a, V4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
float Dot3(V4 a, V4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V4 Normalize3(V4 a)
{
    const float length = std::sqrt(Dot3(a, a));
    return length > 0.0f ? V4{a.x / length, a.y / length, a.z / length, 0.0f} : V4{};
}
V4 Mix(V4 a, V4 b, float t) { return a + (b - a) * t; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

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
float Scalar(const MTLNativeStageInput& in, Constant c) { return Vec(in, c).x; }
struct M4
{
    float m[16] = {};
};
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
    V4 out;
    for (int32_t r = 0; r < 4; ++r)
        out[r] = m.m[r] * v.x + m.m[4 + r] * v.y + m.m[8 + r] * v.z + m.m[12 + r] * v.w;
    return out;
}
// The row vector times the matrix: the inverse-transpose product of normals.
V4 operator*(V4 v, const M4& m)
{
    V4 out;
    for (int32_t c = 0; c < 4; ++c)
        out[c] = m.m[4 * c] * v.x + m.m[4 * c + 1] * v.y + m.m[4 * c + 2] * v.z + m.m[4 * c + 3] * v.w;
    return out;
}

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
void Put(float out[4], V4 v) { memcpy(out, &v, 16); }
V4 Get(const float in[4])
{
    V4 v;
    memcpy(&v, in, 16);
    return v;
}
V4 Uv(V4 texcoord, V4 scaleOffset) { return {texcoord.x * scaleOffset.x + scaleOffset.z, texcoord.y * scaleOffset.y + scaleOffset.w, 0, 0}; }

// Clip position of the object-space vertex: orvix_MatrixVP * (orvix_ObjectToWorld * v).
struct Transform
{
    Constant objectToWorld, viewProjection;
    explicit Transform(const Reader& r) : objectToWorld(r("orvix_ObjectToWorld")), viewProjection(r("orvix_MatrixVP")) {}
    V4 World(const MTLNativeStageInput& in, V4 v) const { return Mat(in, objectToWorld) * v; }
    V4 Clip(const MTLNativeStageInput& in, V4 world) const { return Mat(in, viewProjection) * world; }
};

typedef std::function<MTLNativeVertexFunction(const MTLShadingLayout&)> VertexMaker;
typedef std::function<MTLNativeFragmentFunction(const MTLShadingLayout&)> FragmentMaker;
std::vector<std::string>& Names()
{
    static std::vector<std::string> names;
    return names;
}
void Add(const char* stem, VertexMaker vertex, FragmentMaker fragment)
{
    const std::string base(stem);
    MTLRegisterNativeVertexFactory(base + "_vert", [vertex](const std::string& source) { return vertex(MTLParseShadingLayout(source)); });
    MTLRegisterNativeFragmentFactory(base + "_frag", [fragment](const std::string& source) { return fragment(MTLParseShadingLayout(source)); });
    Names().push_back(base + "_vert");
    Names().push_back(base + "_frag");
}

// Position only, or with the vertex colour (varying 0) and the texture coordinates through a scale and
// offset (varying 1): the shape most of the engine's and the UI's shaders share.
VertexMaker TransformVertex(bool colour, bool texcoord, const char* scaleOffset = nullptr, const char* tint = nullptr)
{
    return [=](const MTLShadingLayout& layout) -> MTLNativeVertexFunction {
        const Reader r{layout};
        const Transform t(r);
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
                           screen = r("_ScreenParams");
            const uint32_t shadowMap = r.Texture("_ShadowMapTexture");
            // The device's depth is reversed (nearer is greater) while the shadow matrix gives forward depth:
            // the receiver is lit where its reversed depth is at least the caster's.
            const uint32_t shadowCompare = MTLCompareFunctionGreaterEqual;
            const bool directional = layout.Defined("DIRECTIONAL"), depthShadows = layout.Defined("SHADOWS_DEPTH"),
                       screenShadows = layout.Defined("SHADOWS_SCREEN"), fog = layout.Defined("FOG_LINEAR");
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                const V4 n = Normalize3(Get(v.varyings[0]));
                const V4 albedo = Mix(Vec(in, b), Vec(in, a), Clamp01(n.y));
                V4 light = Vec(in, ambient) * 2.0f;
                if (directional)
                {
                    float lit = 1.0f;
                    if (depthShadows)
                    {
                        const V4 s = Get(v.varyings[2]);
                        const float w = s.w != 0.0f ? s.w : 1.0f;
                        const V4 data = Vec(in, shadowData);
                        lit = data.x + (1.0f - data.x) * in.SampleCompare(shadowMap, s.x / w, s.y / w, 1.0f - s.z / w, shadowCompare);
                        lit = std::min(1.0f, lit + Clamp01(v.varyings[3][0] * data.z + data.w));
                    }
                    if (screenShadows)
                    {
                        const V4 size = Vec(in, screen);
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
                if (cube)
                {
                    Put(out.varyings[0], world - Vec(in, positionRange));
                    Put(out.position, t.Clip(in, world));
                    return;
                }
                const V4 b = Vec(in, bias);
                if (b.z != 0.0f)
                {
                    V4 normal = Attribute(in, 1, vertex, instance);
                    normal.w = 0.0f;
                    const V4 n = Normalize3(normal * Mat(in, worldToObject));
                    const V4 l = Vec(in, lightPos);
                    const V4 towards = l.w == 0.0f ? V4{-l.x, -l.y, -l.z, 0} : l - world;
                    const float cosine = Dot3(n, Normalize3(towards));
                    const float pull = b.z * std::sqrt(Clamp01(1.0f - cosine * cosine));
                    world.x -= n.x * pull, world.y -= n.y * pull, world.z -= n.z * pull;
                }
                V4 clip = t.Clip(in, world);
                clip.z += b.x * clip.w;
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
                    const float alpha = c.w;
                    c = Mix(Vec(in, fogColour), c, v.varyings[1][0]);
                    c.w = alpha;
                }
                Put(colour, c);
            };
        });

    // Textured decals and copies.
    auto textureTimes = [](const char* tint, bool vertexColour) {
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
    // The sky: the gradient in the theme's colour, doubled so its middle keeps the colour, opaque.
    Add("Background", TransformVertex(false, true, "_MainTex_ST"), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const Reader r{layout};
        const Constant tint = r("_Color");
        const uint32_t unit = r.Texture("_MainTex");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            const V4 g = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]);
            const V4 t = Vec(in, tint);
            Put(colour, V4{std::min(t.x * g.x * 2.0f, 1.0f), std::min(t.y * g.y * 2.0f, 1.0f), std::min(t.z * g.z * 2.0f, 1.0f), 1.0f});
        };
    });
    Add("BlitCopy", TransformVertex(false, true, "_MainTex_ST"), textureTimes(nullptr, false));
    Add("GUITexture", TransformVertex(true, true, "_MainTex_ST"), textureTimes(nullptr, true));
    Add("Font", TransformVertex(true, true, "_MainTex_ST"), [](const MTLShadingLayout& layout) -> MTLNativeFragmentFunction {
        const uint32_t unit = Reader{layout}.Texture("_MainTex");
        return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
            V4 c = Get(v.varyings[0]);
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
                const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Scalar(in, baseInstance)) + static_cast<int32_t>(instance)) % 64u;
                const V4 flip = Vec(in, flips, index);
                p.x *= flip.x, p.y *= flip.y;
                Put(out.varyings[0], Vec(in, colours, index) * Vec(in, tint));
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
            const bool clipped = layout.Defined("ORVIX_UI_CLIP_RECT"), separateAlpha = alpha < 31;
            return [=](const MTLNativeStageInput& in, const MTLNativeVertexOut& v, float colour[4]) {
                V4 texel = Sample(in, unit, v.varyings[1][0], v.varyings[1][1]);
                if (separateAlpha)
                    texel.w = Sample(in, alpha, v.varyings[1][0], v.varyings[1][1]).x;
                V4 c = (texel + Vec(in, add)) * Get(v.varyings[0]);
                if (clipped)
                {
                    const V4 rect = Vec(in, clip);
                    const float x = v.varyings[2][0], y = v.varyings[2][1];
                    c.w *= (x >= rect.x && y >= rect.y && x <= rect.z && y <= rect.w) ? 1.0f : 0.0f;
                }
                Put(colour, c);
            };
        });
}
} // namespace shading

void MTLRegisterShadingNatives()
{
    static std::once_flag once;
    std::call_once(once, shading::RegisterAll);
}

const std::vector<std::string>& MTLShadingNativeNames()
{
    MTLRegisterShadingNatives();
    return shading::Names();
}
} // namespace host
