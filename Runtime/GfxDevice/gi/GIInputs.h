#pragma once
// What the realtime GI system is given besides surfaces: the environment as six linear faces, the lights
// it considers, and 128-bit hashes of these inputs by which it tells a changed input from one it has seen.
// The lighting layer fills the records below from its scene objects.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

// Every element as (x * 1000 + 0.5) rounded toward zero, hashed in storage order.
Hash128 HashQuantisedMatrix(const Matrix4x4f& matrix);
Hash128 HashQuantisedVector(float x, float y, float z);

enum : int32_t
{
    kGILightDirectional = 1,
    kGILightArea = 3,
};
struct GILightHashInput
{
    int32_t type;
    Matrix4x4f world;
    float range;
    float areaWidth;
    float spotAngle;
    ColorRGBA color;
    float intensity;
    float bounceIntensity;
    int32_t mixedSetting; // the setting that selects the mixed flag of GetLightGIFlags
    float colorTemperature;
    uint8_t graphicsFlags[2];
};
// Moving a directional light keeps its hash; rotating it does not.
Hash128 ComputeLightHash(const GILightHashInput& light);

enum GIMaterialPropertyKind : int32_t
{
    kGIMaterialFloat = 0,
    kGIMaterialColor = 1,
    kGIMaterialTexture = 2,
};
struct GIMaterialHashProperty
{
    GIMaterialPropertyKind kind;
    const char* name;
    float value;
    ColorRGBA color;
    float scale[2];
    float offset[2];
    bool hasTexture; // the referenced texture exists: its sampling joins the hash
    int32_t wrapU, wrapV, wrapW, filterMode;
};
struct GIMaterialHashInput
{
    const GIMaterialHashProperty* properties;
    int32_t count;
    uint32_t lightmapFlags;
    const char* keywords;
    int32_t colorSpace;
    float albedoBoost;
};
// The properties' order does not matter; null hashes to zero.
Hash128 ComputeMaterialHash(const GIMaterialHashInput* material);

// The render settings the environment comes from.
struct GIEnvironmentInput
{
    int32_t ambientMode; // 0 skybox, 1 three-colour gradient, else a flat colour
    float ambientIntensity;
    ColorRGBA sky, equator, ground;
    const GIMaterialHashInput* skybox; // null: none
    bool hasSun;
    Vector3f sunForward;
};
Hash128 ComputeEnvironmentHash(const GIEnvironmentInput& environment);

// Six n x n faces of four floats (face-major) for the gradient and flat modes; false for the skybox mode,
// which the caller renders and converts face by face.
bool FillGIEnvironmentColors(const GIEnvironmentInput& environment, int32_t faceSize, float* output);
// A read-back face into linear floats with intensity k and alpha 1: format 5 (ARGB32, bytes A, R, G, B)
// or four floats a texel (any other format: false, nothing written). Gamma-encoded sources are made linear
// after the intensity; linear ones pass through gamma first, so intensity scales what the eye sees.
enum : int32_t
{
    kGIFaceARGB32 = 5,
    kGIFaceFloat4 = 20,
};
bool ConvertGIEnvironmentFace(const void* texels, int32_t faceSize, int32_t format, bool gammaEncoded, float intensity, float* face);

class GfxDevice;

// The skybox capture's target and drawing, which belong to the texture and render-settings layers.
struct GIEnvironmentCaptureCallbacks
{
    void* user;
    // An n x n temporary target with depth: half floats (read back as floats) or the default format (read
    // back as ARGB32); sRGB tells whether it stores sRGB. False when there is none.
    bool (*acquireTarget)(void* user, int32_t faceSize, bool halfFloat, bool* sRGB);
    void (*activateTarget)(void* user);
    void (*releaseTarget)(void* user);
    // The skybox for cube face 0..5 (a six-sided skybox draws its pass {2, 3, 4, 5, 0, 1}[face]).
    void (*drawSkybox)(void* user, int32_t face);
};
struct GICubeFace
{
    Vector3f forward;
    Vector3f up;
};
// Every mode: the skybox (ambient mode 0 with a skybox) is rendered face by face along the cube-face table,
// read back, turned top-down unless the device already reads back that way, and made linear; the other
// modes are filled. False without a device frame or a target.
bool CaptureGIEnvironment(GfxDevice& device, const GIEnvironmentInput& environment, int32_t faceSize, const GICubeFace faces[6], bool halfFloatRendering,
    bool gammaColorSpace, const GIEnvironmentCaptureCallbacks& callbacks, float* output);

// A light's GI flags by its kind and the mode (0, 1, 2).
enum : int32_t
{
    kGIBakingRealtime = 1,
    kGIBakingBaked = 2,
};
uint32_t GetLightGIFlags(bool area, int32_t bakingKind, bool mixed, int32_t mode);

struct GILightCandidate
{
    uint32_t objectFlags; // bit 20: left out
    bool activeAndEnabled;
    float intensity;
    uint32_t bakingFlags;
    bool area;
    int32_t bakingKind;
    bool mixed;
};
// The indices of the lights whose flags (by mode, or as stored) share a bit with mask; returns the count.
int32_t GatherGILights(const GILightCandidate* lights, int32_t count, int32_t* out, uint32_t mask, bool useModeFlags, bool requirePositiveIntensity,
    int32_t mode);
inline int32_t GatherBakedGILights(const GILightCandidate* lights, int32_t count, int32_t* out, uint32_t mask)
{
    return GatherGILights(lights, count, out, mask, false, true, 0);
}

// The solver suffix of GI data file names by solver index ("neo", "ref", "sse", "nil").
const char* GetGISolverSuffix(int32_t index);

// A GI data file's environment block: width x height 32-bit values, held under the GI label.
struct GIEnvironmentBlock
{
    uint32_t* data;
    int32_t width;
    int32_t height;
};
// Room for width x height values (none when either is not positive); null when that cannot be had.
GIEnvironmentBlock* CreateEnvironmentBlock(int32_t width, int32_t height);
void DestroyEnvironmentBlock(GIEnvironmentBlock* block);

// What a GI data file is read through.
class GIDataStream
{
public:
    virtual ~GIDataStream() = default;
    // The bytes actually read.
    virtual size_t Read(void* destination, size_t bytes) = 0;
    virtual uint64_t Remaining() const = 0;
};
// Width and height, then their values; an empty image (a side of 0 or less) reads no values and keeps the
// block's data. A short stream, two negative sides or more values than the stream holds give false and
// leave the block as it was; nothing is allocated for a count the file cannot hold.
bool ReadEnvironmentBlock(GIEnvironmentBlock& block, GIDataStream& stream);

// The holder of the light falloff table the realtime GI runtime shares between lights; it starts with one
// reference. What the last release destroys is the holder's own: its first virtual operation frees the
// contents, and the holder may stay so that a late reference never points at freed memory.
class GIFalloffTable
{
public:
    GIFalloffTable() = default;
    virtual void ReleaseContents() = 0;
    virtual ~GIFalloffTable() = default;
    GIFalloffTable(const GIFalloffTable&) = delete;
    GIFalloffTable& operator=(const GIFalloffTable&) = delete;
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    std::atomic<int32_t> m_RefCount{1};
};
void RetainFalloffTable(GIFalloffTable* table);
// The release that takes the count below 1 releases the contents.
void ReleaseFalloffTable(GIFalloffTable* table);

// The render side's listener for new realtime GI output (atlas textures uploaded, probe output changed).
class IGIOutputChangedListener
{
public:
    virtual ~IGIOutputChangedListener() = default;
    virtual void OnGIOutputChanged() = 0;
};
// Test seam: the render loops read the realtime lightmaps from the lightmap settings' snapshot every frame,
// so nothing in the player listens; tests watch the notice here.
void SetGIOutputChangedListener(IGIOutputChangedListener* listener);
IGIOutputChangedListener* GetGIOutputChangedListener();
// Tells the registered listener, when there is one.
void NotifyGIOutputChanged();
