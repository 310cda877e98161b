/*
 * Prepares what the GI solver takes in: hashes that tell whether a light, material or environment
 * has changed, six environment faces as linear floats, and the indices of the lights that take
 * part. An environment with a skybox is rendered and read back face by face, and any other is
 * filled from its colours without the device; both kinds of face data are four floats a texel, one
 * face after another. The rest manages environment blocks in GI memory, the reference count of
 * falloff tables and the single listener for changed output. Hash results depend on the exact
 * order and width of the values fed in, so reordering the calls changes every stored hash.
 */
#include "Runtime/GfxDevice/gi/GIInputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// Rounding to thousandths hides tiny differences from the hashes: 1.2344 and 1.2341 both become
// 1234. The scaled value must fit in an int32_t, so x has to stay within about 2.1 million.
int32_t Quantise(float x) { return static_cast<int32_t>(x * 1000.0f + 0.5f); }

// Hashes the object's raw bytes, so T must be a plain type without padding; padding could differ
// between equal values.
template<class T>
void Piece(Hash128& running, const T& value)
{
    HashInto(running, &value, sizeof(T));
}
// A null text adds no bytes, and the terminator is not hashed.
void Text(Hash128& running, const char* text) { HashInto(running, text ? text : "", text ? std::strlen(text) : 0); }

ColorRGBA Linear(const ColorRGBA& c) { return ColorRGBA(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a); }

Hash128 PropertyEntry(const GIMaterialHashProperty& p)
{
    Hash128 entry;
    Text(entry, p.name);
    switch (p.kind)
    {
    case kGIMaterialTexture:
        Piece(entry, p.scale);
        Piece(entry, p.offset);
        // Wrap and filter values are left out when no texture is set, so differences in them do
        // not change the hash then.
        if (p.hasTexture)
            for (int32_t value : {p.wrapU, p.wrapV, p.wrapW, p.filterMode})
                Piece(entry, value);
        break;
    case kGIMaterialFloat: Piece(entry, p.value); break;
    case kGIMaterialColor: Piece(entry, p.color); break;
    }
    return entry;
}
} // namespace

Hash128 HashQuantisedMatrix(const Matrix4x4f& matrix)
{
    int32_t q[16];
    for (int i = 0; i < 16; ++i)
        q[i] = Quantise(matrix[i]);
    return ComputeHash128(q, sizeof(q));
}

Hash128 HashQuantisedVector(float x, float y, float z)
{
    const int32_t q[3] = {Quantise(x), Quantise(y), Quantise(z)};
    return ComputeHash128(q, sizeof(q));
}

Hash128 ComputeLightHash(const GILightHashInput& light)
{
    Hash128 hash;
    Piece(hash, light.type);
    Matrix4x4f world = light.world;
    if (light.type == kGILightDirectional)
    {
        // A directional light has no meaningful position: clearing the translation lets it be
        // moved without changing its hash, while turning it still does.
        world[12] = world[13] = world[14] = 0.0f;
        world[15] = 1.0f;
    }
    Piece(hash, HashQuantisedMatrix(world));
    // One slot serves both cases, the width for area lights and the range for all others.
    Piece(hash, light.type == kGILightArea ? light.areaWidth : light.range);
    Piece(hash, light.spotAngle);
    Piece(hash, light.color);
    Piece(hash, light.intensity);
    Piece(hash, light.bounceIntensity);
    Piece(hash, light.mixedSetting);
    Piece(hash, light.colorTemperature);
    Piece(hash, light.graphicsFlags[0]);
    Piece(hash, light.graphicsFlags[1]);
    // The 16 zero bytes that follow are a fixed part of the hash input; removing them would change
    // the hash of every light.
    const uint64_t zero = 0;
    HashInto(hash, &zero, 4);
    HashInto(hash, &zero, 4);
    HashInto(hash, &zero, 8);
    return hash;
}

Hash128 ComputeMaterialHash(const GIMaterialHashInput* material)
{
    // No material gives the default hash, which callers can combine like any other.
    if (material == nullptr)
        return Hash128();
    std::vector<Hash128> entries;
    for (int32_t i = 0; i < material->count; ++i)
        entries.push_back(PropertyEntry(material->properties[i]));
    // Sorting the per-property hashes makes the result independent of the order in which the
    // properties are listed.
    std::sort(entries.begin(), entries.end());
    Hash128 hash;
    HashInto(hash, entries.data(), entries.size() * sizeof(Hash128));
    Piece(hash, material->lightmapFlags);
    Text(hash, material->keywords);
    Piece(hash, material->colorSpace);
    Piece(hash, material->albedoBoost);
    return hash;
}

Hash128 ComputeEnvironmentHash(const GIEnvironmentInput& environment)
{
    Hash128 hash;
    if (environment.ambientMode == 0 && environment.skybox)
    {
        // Without a sun the direction is (0, 0, -1), the same fallback CaptureGIEnvironment
        // renders with, so hash and image agree.
        const Vector3f sun = environment.hasSun ? environment.sunForward : Vector3f(0, 0, -1);
        hash = CombineHash128(ComputeMaterialHash(environment.skybox), Hash128(), HashQuantisedVector(sun.x, sun.y, sun.z));
        // The intensity counts only here, because the colour-based environments are filled without
        // it.
        Piece(hash, environment.ambientIntensity);
    }
    else if (environment.ambientMode == 1)
    {
        for (const ColorRGBA& c : {environment.sky, environment.equator, environment.ground})
            Piece(hash, Linear(c));
    }
    else if (environment.sky.r != 0.0f || environment.sky.g != 0.0f || environment.sky.b != 0.0f)
        Piece(hash, Linear(environment.sky));
    // A black flat ambient adds no colour above, so only the mode and the constant are hashed for
    // it. Mode 0 without a skybox takes that flat path too.
    Piece(hash, environment.ambientMode);
    const uint32_t constant = 0x0C02D526u;
    Piece(hash, constant);
    return hash;
}

bool FillGIEnvironmentColors(const GIEnvironmentInput& environment, int32_t faceSize, float* output)
{
    // A skybox cannot be filled from colours; CaptureGIEnvironment handles it and calls this
    // function for the rest. The output must hold faceSize x faceSize x 4 floats for each of the 6
    // faces.
    if (faceSize <= 0 || (environment.ambientMode == 0 && environment.skybox))
        return false;
    const size_t texels = static_cast<size_t>(faceSize) * faceSize;
    if (environment.ambientMode == 1)
    {
        // Bytes, as the gradient's faces would be read back, then converted as gamma-encoded.
        std::vector<uint8_t> image(texels * 4);
        for (int32_t face = 0; face < 6; ++face)
        {
            // Face 2 takes the sky, face 3 the ground and the four others the equator colour, each
            // as one uniform colour.
            const ColorRGBA& c = face == 2 ? environment.sky : (face == 3 ? environment.ground : environment.equator);
            const ColorRGBA32 bytes = ColorRGBAToColorRGBA32(c);
            for (size_t t = 0; t < texels; ++t)
            {
                // Alpha comes first, matching the c + 1 with which ConvertGIEnvironmentFace reads
                // the colour bytes.
                image[t * 4 + 0] = bytes.a;
                image[t * 4 + 1] = bytes.r;
                image[t * 4 + 2] = bytes.g;
                image[t * 4 + 3] = bytes.b;
            }
            ConvertGIEnvironmentFace(image.data(), faceSize, kGIFaceARGB32, true, 1.0f, output + static_cast<size_t>(face) * texels * 4);
        }
        return true;
    }
    // The flat colour skips the byte step and is converted once for all six faces. It keeps the
    // sky's alpha, where converted faces get 1.
    const ColorRGBA flat = Linear(environment.sky);
    for (size_t t = 0; t < texels * 6; ++t)
    {
        float* texel = output + t * 4;
        texel[0] = flat.r;
        texel[1] = flat.g;
        texel[2] = flat.b;
        texel[3] = flat.a;
    }
    return true;
}

bool ConvertGIEnvironmentFace(const void* texels, int32_t faceSize, int32_t format, bool gammaEncoded, float intensity, float* face)
{
    if ((format != kGIFaceARGB32 && format != kGIFaceFloat4) || faceSize <= 0)
        return false;
    const size_t count = static_cast<size_t>(faceSize) * faceSize;
    for (size_t t = 0; t < count; ++t)
    {
        float rgb[3];
        if (format == kGIFaceARGB32)
        {
            const uint8_t* b = static_cast<const uint8_t*>(texels) + t * 4;
            // Byte 0 is alpha and is skipped.
            for (int c = 0; c < 3; ++c)
                rgb[c] = b[c + 1] / 255.0f;
        }
        else
            std::memcpy(rgb, static_cast<const float*>(texels) + t * 4, sizeof(rgb));
        float* out = face + t * 4;
        // The intensity multiplies the gamma-encoded value, so linear input is encoded first.
        // Gamma 0.25 at intensity 2 becomes 0.5, about 0.21 linear on the sRGB curve; scaling the
        // linear value instead would give about 0.10.
        for (int c = 0; c < 3; ++c)
            out[c] = GammaToLinearSpace(intensity * (gammaEncoded ? rgb[c] : LinearToGammaSpace(rgb[c])));
        out[3] = 1.0f;
    }
    return true;
}

uint32_t GetLightGIFlags(bool area, int32_t bakingKind, bool mixed, int32_t mode)
{
    if (area || bakingKind == kGIBakingBaked)
        return 0x20002u;
    // Any kind other than baked or realtime ends here, so the mode below matters only for realtime
    // lights.
    if (bakingKind != kGIBakingRealtime)
        return 0x10001u;
    switch (mode)
    {
    case 0: return 0x20001u;
    case 1: return 0x20004u;
    // Mode 2 is the only one in which mixed changes the result.
    case 2: return mixed ? 0x20008u : 0x20001u;
    default: return 0x10001u;
    }
}

int32_t GatherGILights(const GILightCandidate* lights, int32_t count, int32_t* out, uint32_t mask, bool useModeFlags, bool requirePositiveIntensity,
    int32_t mode)
{
    // An empty mask can match no light, so the scan is skipped.
    if (mask == 0)
        return 0;
    int32_t gathered = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const GILightCandidate& light = lights[i];
        // Written as a negated comparison, the intensity test also rejects NaN.
        if ((light.objectFlags & (1u << 20)) || !light.activeAndEnabled || (requirePositiveIntensity && !(light.intensity > 0.0f)))
            continue;
        const uint32_t flags = useModeFlags ? GetLightGIFlags(light.area, light.bakingKind, light.mixed, mode) : light.bakingFlags;
        // One shared bit is enough. A realtime light in mode 1 has 0x20004, which mask 4 selects
        // and mask 1 does not. Indices come out in input order, and out needs room for up to count
        // of them.
        if (flags & mask)
            out[gathered++] = i;
    }
    return gathered;
}

const char* GetGISolverSuffix(int32_t index)
{
    switch (index)
    {
    // Both -1 and 5 give this suffix. Unknown indices get a string as well, so the result is never
    // null.
    case -1: return "neo";
    case 0: return "ref";
    case 1: return "sse";
    case 5: return "neo";
    default: return "nil";
    }
}

namespace
{
Vector3f Normalized(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector is returned unchanged, which avoids dividing by zero.
    return length > 0.0f ? Vector3f(v.x / length, v.y / length, v.z / length) : v;
}

// A camera at the origin looking along forward (cameras look down their -z).
Matrix4x4f LookAlong(const Vector3f& forward, const Vector3f& up)
{
    // The view's z axis points against forward. For forward (0, 0, 1) and up (0, 1, 0) the axes
    // are z (0, 0, -1), x (-1, 0, 0) and y (0, 1, 0). up must not be parallel to forward, or the
    // cross product is zero and x and y vanish.
    const Vector3f z = Normalized(Vector3f(-forward.x, -forward.y, -forward.z));
    const Vector3f x = Normalized(Cross(up, z));
    const Vector3f y = Cross(z, x);
    Matrix4x4f view = Matrix4x4f::identity;
    const Vector3f rows[3] = {x, y, z};
    for (int r = 0; r < 3; ++r)
    {
        // The axes become the rows of a column-major matrix, which is the inverse of the camera's
        // rotation. No translation is needed because the camera sits at the origin.
        view[0 * 4 + r] = rows[r].x;
        view[1 * 4 + r] = rows[r].y;
        view[2 * 4 + r] = rows[r].z;
    }
    return view;
}

void SetBuiltin(GfxDevice& device, const char* name, const Vector4fPacked& value)
{
    int32_t index = -1;
    if (FindBuiltinVector(name, &index))
        device.SetBuiltinVector(index, value);
}
} // namespace

bool CaptureGIEnvironment(GfxDevice& device, const GIEnvironmentInput& environment, int32_t faceSize, const GICubeFace faces[6], bool halfFloatRendering,
    bool gammaColorSpace, const GIEnvironmentCaptureCallbacks& callbacks, float* output)
{
    if (faceSize <= 0 || output == nullptr)
        return false;
    if (!(environment.ambientMode == 0 && environment.skybox))
        return FillGIEnvironmentColors(environment, faceSize, output);
    // Only a frame begun here is ended here, on the failure paths as well; a caller already inside
    // a frame keeps it open.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
    {
        device.BeginFrame();
        if (!device.IsValidState())
        {
            device.EndFrame();
            return false;
        }
    }
    bool sRGB = false;
    // The callback reports through sRGB whether its target encodes colours, which decides the
    // conversion below. Nothing on the device has been changed yet, so failing here needs no
    // restore beyond the frame.
    if (!callbacks.acquireTarget || !callbacks.acquireTarget(callbacks.user, faceSize, halfFloatRendering, &sRGB))
    {
        if (beganFrame)
            device.EndFrame();
        return false;
    }
    const bool backface = device.GetUserBackfaceMode();
    device.SetUserBackfaceMode(true);
    const Matrix4x4f view = device.GetViewMatrix(), projection = device.GetProjectionMatrix();
    Matrix4x4f perspective;
    // A 90 degree field of view at aspect 1 covers exactly one cube face, so the six views meet
    // without gaps or overlap.
    Matrix4x4SetPerspective(perspective, 90.0f, 1.0f, 0.1f, 10.0f);
    device.SetProjectionMatrix(perspective);
    const Vector3f sun = environment.hasSun ? environment.sunForward : Vector3f(0, 0, -1);
    SetBuiltin(device, "_WorldSpaceLightPos0", Vector4fPacked{sun.x, sun.y, sun.z, 0.0f});
    SetBuiltin(device, "_LightColor0", Vector4fPacked{0, 0, 0, 0});

    // Half-float rendering is read back as four full floats, hence 16 bytes a texel and not 8.
    const size_t texelBytes = halfFloatRendering ? 16u : 4u;
    const int32_t format = halfFloatRendering ? kGIFaceFloat4 : kGIFaceARGB32;
    // One image serves all six faces, so each must be converted into output before the next is
    // read.
    std::vector<uint8_t> image(static_cast<size_t>(faceSize) * faceSize * texelBytes);
    ImageReference readback;
    ImageReferenceInit(readback, faceSize, faceSize, faceSize * static_cast<int32_t>(texelBytes), halfFloatRendering ? kTexFormatRGBAFloat : kTexFormatARGB32,
        image.data());
    const bool gammaEncoded = sRGB || gammaColorSpace;
    const bool readbackTopDown = device.ReadbackImagesFlipped();
    bool ok = true;
    for (int32_t face = 0; face < 6; ++face)
    {
        device.SetViewMatrix(LookAlong(faces[face].forward, faces[face].up));
        if (callbacks.activateTarget)
            callbacks.activateTarget(callbacks.user);
        device.Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
        if (callbacks.drawSkybox)
            callbacks.drawSkybox(callbacks.user, face);
        // A failed readback does not leave the loop: the state below still has to be restored and
        // the target released. False can therefore come with output already written.
        if (!device.ReadbackImage(readback, 0, 0, faceSize, faceSize, 0, 0))
            ok = false;
        // Flipping only when the device does not read top-down gives the faces the same row order
        // on every device.
        if (!readbackTopDown)
            FlipImageVertically(readback);
        ConvertGIEnvironmentFace(image.data(), faceSize, format, gammaEncoded, environment.ambientIntensity,
            output + static_cast<size_t>(face) * faceSize * faceSize * 4);
    }
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(projection);
    device.SetUserBackfaceMode(backface);
    if (callbacks.releaseTarget)
        callbacks.releaseTarget(callbacks.user);
    if (beganFrame)
        device.EndFrame();
    return ok;
}

GIEnvironmentBlock* CreateEnvironmentBlock(int32_t width, int32_t height)
{
    GIEnvironmentBlock* block = OrvixNew<GIEnvironmentBlock>(kMemGI, GIEnvironmentBlock{nullptr, width, height});
    // An empty size is no failure: the block comes back with null data. A null result means that
    // an allocation failed.
    if (!block || width <= 0 || height <= 0)
        return block;
    block->data = static_cast<uint32_t*>(ORVIX_MALLOC_NULL(kMemGI, static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
    if (!block->data)
    {
        // The block is deleted when its data cannot be allocated, so no caller receives a nonempty
        // size without data.
        OrvixDelete(block, kMemGI);
        return nullptr;
    }
    return block;
}

void DestroyEnvironmentBlock(GIEnvironmentBlock* block)
{
    if (!block)
        return;
    // The block owns its data, so the data is freed before the pointer to it goes away with the
    // block.
    if (block->data)
        ORVIX_FREE(kMemGI, block->data);
    OrvixDelete(block, kMemGI);
}

bool ReadEnvironmentBlock(GIEnvironmentBlock& block, GIDataStream& stream)
{
    int32_t size[2] = {0, 0};
    // Two negative sides multiply to a count but describe no image.
    if (stream.Read(size, sizeof(size)) != sizeof(size) || (size[0] < 0 && size[1] < 0))
        return false;
    // An empty image has no values and keeps the data it had; a 64-bit product is checked against what
    // the stream still holds before anything is allocated.
    const uint64_t bytes = size[0] > 0 && size[1] > 0 ? static_cast<uint64_t>(size[0]) * static_cast<uint64_t>(size[1]) * 4 : 0;
    if (bytes > 0)
    {
        // A 4 x 2 image needs 32 bytes. A damaged size that asks for more than the stream holds
        // fails here without a large allocation.
        if (bytes > stream.Remaining())
            return false;
        uint32_t* data = static_cast<uint32_t*>(ORVIX_MALLOC_NULL(kMemGI, static_cast<size_t>(bytes)));
        if (!data)
            return false;
        if (stream.Read(data, static_cast<size_t>(bytes)) != bytes)
        {
            ORVIX_FREE(kMemGI, data);
            return false;
        }
        // The old data is freed only once the new data has been read in full, so a failed
        // allocation or short read leaves the block as it was.
        if (block.data)
            ORVIX_FREE(kMemGI, block.data);
        block.data = data;
    }
    // The size is stored last, after every path that returns false.
    block.width = size[0];
    block.height = size[1];
    return true;
}

void RetainFalloffTable(GIFalloffTable* table)
{
    // Relaxed order is enough for an increment, since the caller must already hold a reference
    // that keeps the table alive.
    if (table)
        table->m_RefCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseFalloffTable(GIFalloffTable* table)
{
    // fetch_sub returns the count before the decrement, so the holder that takes it from 1 to 0
    // releases the contents. The acquire-release order makes the other holders' earlier writes
    // visible to that thread first.
    if (table && table->m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < 1)
        table->ReleaseContents();
}

namespace
{
// A plain, unowned pointer without synchronisation: the listener has to be reset before it is
// destroyed, and setting it must not race with a notification.
IGIOutputChangedListener* s_GIOutputChangedListener = nullptr;
}

void SetGIOutputChangedListener(IGIOutputChangedListener* listener) { s_GIOutputChangedListener = listener; }
IGIOutputChangedListener* GetGIOutputChangedListener() { return s_GIOutputChangedListener; }

void NotifyGIOutputChanged()
{
    // Without a listener the notification is dropped and not kept for one set later.
    if (s_GIOutputChangedListener)
        s_GIOutputChangedListener->OnGIOutputChanged();
}
