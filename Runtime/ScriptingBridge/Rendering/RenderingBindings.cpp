// The internal calls that join cameras, textures and materials: a camera's target texture and the ray
// casts the pointer messages ask of each camera, texture copies through the cameras' blit, and image
// conversion of 2D textures.
#include <cmath>
#include <cstring>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Foundation/Math/Ray.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The pointer never hits objects on this layer, whatever the camera's masks say.
const uint32_t kIgnoreRaycastLayerBit = 1u << 2;
const int32_t kTexture2DArrayDimension = 5;
// Trigger colliders answer as the physics settings say.
const int32_t kUseGlobalTriggerRule = 0;

ScriptingObjectPtr Camera_get_targetTexture(ScriptingObjectPtr self)
{
    return ScriptingObjectForNative(dynamic_object_cast<RenderTexture>(PPtrGetObject(NativeSelf<Camera>(self).GetTargetTextureID())));
}

// Shared by both casts: null for a distance too short, a ray too short or no physics behind it, else the
// normalised ray within the camera's event layers. The layer-mask argument is the caller's and unused.
bool PointerRay(const Ray& ray, float distance, PhysicsRay& out)
{
    if (distance < 1.1920929e-7f)
        return false;
    const Vector3f d = ray.direction;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length <= 1e-5f)
        return false;
    out.origin = ray.origin;
    out.direction = Vector3f(d.x / length, d.y / length, d.z / length);
    return true;
}

ScriptingObjectPtr Camera_INTERNAL_CALL_RaycastTry(ScriptingObjectPtr self, const Ray* ray, float distance, int32_t)
{
    Camera& camera = NativeSelf<Camera>(self);
    IRaycast* raycast = GetRaycastInterface();
    PhysicsRay cast;
    if (raycast == nullptr || !PointerRay(*ray, distance, cast))
        return nullptr;
    const int32_t layers = static_cast<int32_t>(camera.GetCullingMask() & camera.GetEventMask() & ~kIgnoreRaycastLayerBit);
    RaycastHit hit{};
    if (!raycast->ServiceRaycast(cast, layers, kUseGlobalTriggerRule, hit, distance))
        return nullptr;
    return ScriptingObjectForNative(raycast->HitGameObject(hit));
}

// No 2D physics module exists in this engine, so the 2D cast never hits; the camera is still required.
ScriptingObjectPtr Camera_INTERNAL_CALL_RaycastTry2D(ScriptingObjectPtr self, const Ray*, float, int32_t)
{
    NativeSelf<Camera>(self);
    return nullptr;
}

// Instanced mesh draws take at most this many instances: the per-instance arrays of one draw hold 1023.
int32_t Graphics_Internal_GetMaxDrawMeshInstanceCount() { return 1023; }

void Graphics_Blit(ScriptingObjectPtr source, ScriptingObjectPtr destination)
{
    GraphicsBlit(GetDefaultPassContext(), NativeOrNull<Texture>(source), NativeOrNull<RenderTexture>(destination), 0, Vector2f(1.0f, 1.0f),
        Vector2f(0.0f, 0.0f), false);
}

void Graphics_INTERNAL_CALL_Internal_BlitMaterial(ScriptingObjectPtr source, ScriptingObjectPtr destination, ScriptingObjectPtr material,
    int32_t pass, bool setRenderTarget, const Vector2f* scale, const Vector2f* offset)
{
    Material* native = NativeOrNull<Material>(material);
    if (native == nullptr)
        RaiseArgumentException("material is null");
    Texture* from = NativeOrNull<Texture>(source);
    const int32_t slice = from != nullptr && from->GetDimension() == kTexture2DArrayDimension ? -1 : 0;
    GraphicsBlitWithMaterial(GetDefaultPassContext(), from, NativeOrNull<RenderTexture>(destination), slice, *native, pass,
        setRenderTarget ? static_cast<uint32_t>(kBlitSetRenderTarget) : 0u, -1, *scale, *offset);
}

ScriptingArrayPtr ImageConversion_EncodeToPNG(ScriptingObjectPtr texture)
{
    // A null or destroyed texture has nothing to encode.
    Texture2D* native = NativeOrNull<Texture2D>(texture);
    if (native == nullptr)
        return nullptr;
    if (!native->IsReadable())
        RaiseEngineException("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable in the "
                             "Texture Import Settings.",
            native->GetName());
    dynamic_array<uint8_t> png(kMemTempAlloc);
    if (!EncodeTexture(*native, png, kImageEncodePNG, 0))
        return nullptr;
    ScriptingArrayPtr bytes = ScriptingArrayCreate(GetMonoManagerScriptTable().byte, 1, static_cast<int32_t>(png.size()));
    if (!png.empty())
        std::memcpy(ScriptingArrayElementPtr(bytes, 0, 1), png.data(), png.size());
    return bytes;
}

bool ImageConversion_LoadImage(ScriptingObjectPtr texture, ScriptingArrayPtr data, bool markNonReadable)
{
    Texture2D& native = NativeSelf<Texture2D>(texture);
    if (data == nullptr)
        RaiseArgumentNullException("data");
    const int32_t length = ScriptingArrayLength(data);
    const uint8_t* bytes = length > 0 ? static_cast<const uint8_t*>(ScriptingArrayElementPtr(data, 0, 1)) : nullptr;
    const int32_t format = native.GetTextureFormat();
    return LoadImageIntoTexture(native, bytes, static_cast<size_t>(length), format >= kTexFormatDXT1 && format <= kTexFormatDXT5, markNonReadable);
}

void RegisterRenderingBindings()
{
    static const InternalCallEntry kRenderingCalls[] = {
        ORVIX_ICALL("OrvixEngine.Camera::get_targetTexture", Camera_get_targetTexture),
        ORVIX_ICALL("OrvixEngine.Camera::INTERNAL_CALL_RaycastTry", Camera_INTERNAL_CALL_RaycastTry),
        ORVIX_ICALL("OrvixEngine.Camera::INTERNAL_CALL_RaycastTry2D", Camera_INTERNAL_CALL_RaycastTry2D),
        ORVIX_ICALL("OrvixEngine.Graphics::Internal_GetMaxDrawMeshInstanceCount", Graphics_Internal_GetMaxDrawMeshInstanceCount),
        ORVIX_ICALL("OrvixEngine.Graphics::Blit", Graphics_Blit),
        ORVIX_ICALL("OrvixEngine.Graphics::INTERNAL_CALL_Internal_BlitMaterial", Graphics_INTERNAL_CALL_Internal_BlitMaterial),
        ORVIX_ICALL("OrvixEngine.ImageConversion::EncodeToPNG", ImageConversion_EncodeToPNG),
        ORVIX_ICALL("OrvixEngine.ImageConversion::LoadImage", ImageConversion_LoadImage),
    };
    RegisterInternalCallTable(kRenderingCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterRenderingBindings)
} // namespace
