// The natives behind a camera's target and ray casts, the material copy's refusal and image conversion.
// The ray casts are called by their registered names (the pointer-message tests stand test natives in
// front of them) against a recording stand-in of the physics scene's raycast service.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/Engine/Rendering/Graphics.h"
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/Tests/ScopedPlayerSettings.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/DrawingTraceDevice.h"

using mr::Ref;

namespace
{
// Checks the natives behind camera, graphics, material and image calls by their results, the
// managed exceptions they raise and the names they are registered under. For ray casts a recording
// service becomes the process-wide raycast interface: the native is found by name and called with
// a managed camera, and the service notes the ray, layers and distance that reach it. It reports a
// hit only when a test has given it an object. The image test sends a small texture to PNG and
// back over a trace device. Globals changed by hand, such as the raycast interface, the device and
// the format support, have to be put back by the test that changed them.
class RecordingRaycast : public IRaycast
{
public:
    GameObject* hitObject = nullptr;
    int casts = 0;
    PhysicsRay ray{};
    int32_t layers = 0;
    float distance = 0;

    // The particle calls and ServiceRaycastAll are there to complete the interface and do nothing;
    // ServiceRaycast and HitGameObject give the answers these tests use.
    void BatchCollide(const ParticleCollisionContext&, const ParticleCollisionPacket*, uint32_t, uint32_t, const ParticleCollideSettings&,
        dynamic_array<ParticleCollisionHit>&, dynamic_array<ParticleCollisionForce>&) override
    {
    }
    void ApplyCollisionForces(const ParticleCollisionForce*, uint32_t) override {}
    void BatchIntersectColliders(ParticleIntersectPacket*, uint32_t, Component* const*, uint32_t) override {}
    bool ServiceRaycast(const PhysicsRay& r, int32_t layerMask, int32_t, RaycastHit& out, float maxDistance) override
    {
        // The count separates a cast that was refused from one that missed: both give the caller
        // null, but only the miss gets as far as this line.
        ++casts;
        ray = r;
        layers = layerMask;
        distance = maxDistance;
        out.distance = 1.0f;
        // The hit carries no object itself; the caller gets it from HitGameObject, which returns
        // the same pointer.
        return hitObject != nullptr;
    }
    void ServiceRaycastAll(const PhysicsRay&, int32_t, int32_t, dynamic_array<RaycastHit>&, float) override {}
    GameObject* HitGameObject(const RaycastHit&) override { return hitObject; }
};

// Owns one game object with a camera for the length of a scope. A managed reference may outlive it
// and is then a camera without a native object, which the end of the ray cast test uses.
struct CameraObject
{
    GameObject* go;
    CameraObject()
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        go = CreateGameObjectWithComponents("Camera", classes);
    }
    ~CameraObject() { DestroyObjectChecked(go, true); }
    Camera& Native() { return *go->QueryComponent<Camera>(); }
    // The scripting object comes back untyped and the cast isn't checked; it holds because
    // Native() is known to be a Camera.
    Ref<OrvixEngine::Camera> Managed() { return static_cast<OrvixEngine::Camera*>(ScriptingObjectForNative(&Native())); }
};

Ray MakeRay(float dx, float dy, float dz) { return Ray(Vector3f(0, 0, 0), Vector3f(dx, dy, dz)); }

// The lookup is by name, so the compiler can't compare this signature with the registered
// native's; the two have to be kept alike by hand.
typedef ScriptingObjectPtr (*RaycastNative)(ScriptingObjectPtr, const Ray*, float, int32_t);
mr::TypedInternalCall<RaycastNative> Native(const char* name)
{
    auto f = mr::InternalCallAs<RaycastNative>(mr::FindInternalCall(name));
    // ASSERT can't be used in a function that returns a value, so a missing name is reported here
    // and the null still goes back to the caller.
    EXPECT_NE(f, nullptr) << name;
    return f;
}
} // namespace

TEST(RenderingBindings, APointerRayCastsTheCamerasEventLayersButTheIgnoredOne)
{
    CameraObject camera;
    // Layers 0 to 3. With layer 2, whose bit is 4, taken out, the service should be given 0x0B.
    camera.Native().SetCullingMask(0x0F);
    RecordingRaycast raycast;
    const char* const classes[] = {"Transform", nullptr};
    GameObject* ring = CreateGameObjectWithComponents("Ring", classes);

    const auto cast = Native("OrvixEngine.Camera::INTERNAL_CALL_RaycastTry");
    const auto cast2D = Native("OrvixEngine.Camera::INTERNAL_CALL_RaycastTry2D");
    const Ray forward = MakeRay(0, 0, 1);
    // Runs before the interface is set: without a service the native answers null and doesn't
    // fail.
    EXPECT_EQ(cast(camera.Managed().Get(), &forward, 10, -1), nullptr) << "no physics scene";
    SetRaycastInterface(&raycast);
    raycast.hitObject = ring;
    // Distance and direction length are both tested for being too small. 1e-8 is refused as a
    // distance and 1e-6 as a direction length, and a zero direction stays refused even with an
    // infinite distance.
    const struct
    {
        Ray ray;
        float distance;
        bool casts;
    } cases[] = {
        {MakeRay(0, 0, 2), 10, true},
        {MakeRay(0, 0, 2), 1e-8f, false},
        {MakeRay(0, 0, 1e-6f), 10, false},
        {MakeRay(0, 0, 0), INFINITY, false},
    };
    for (const auto& c : cases)
    {
        // The count is compared with its value before the call, so each case is judged alone
        // whatever the earlier ones added.
        const int before = raycast.casts;
        EXPECT_EQ(cast(camera.Managed().Get(), &c.ray, c.distance, 0), c.casts ? ScriptingObjectForNative(ring) : nullptr);
        EXPECT_EQ(raycast.casts > before, c.casts) << c.distance << " " << c.ray.direction.z;
    }
    // The mask argument is not used; the camera's culling AND event masks are, without layer 2.
    EXPECT_EQ(raycast.layers, 0x0F & ~4);
    // Left over from the first case, the only one that reached the service: direction (0, 0, 2)
    // arrives with length 1, while the distance stays 10 and isn't scaled with it.
    EXPECT_FLOAT_EQ(raycast.ray.direction.z, 1.0f);
    EXPECT_EQ(raycast.distance, 10.0f);
    raycast.hitObject = nullptr;
    // A miss: the cast is made, the service says no, and the script gets null.
    EXPECT_EQ(cast(camera.Managed().Get(), &forward, 10, 0), nullptr);
    EXPECT_EQ(cast2D(camera.Managed().Get(), &forward, 10, 0), nullptr) << "no 2D physics in this engine";
    // The service is a local of this test, so the global pointer to it must go before it does.
    SetRaycastInterface(nullptr);

    EXPECT_FALSE(camera.Managed()->get_targetTexture());
    DestroyObjectChecked(ring, true);
    // Declared outside the block so that the managed camera outlives its native one, which the
    // block's end destroys.
    Ref<OrvixEngine::Camera> gone;
    {
        CameraObject destroyed;
        gone = destroyed.Managed();
    }
    EXPECT_EQ(RaisedBy([&] { gone->get_targetTexture(); }).type, "System.NullReferenceException");
    // The 2D native finds nothing even for a live camera, yet it still raises for a destroyed one.
    EXPECT_EQ(RaisedBy([&] { cast2D(gone.Get(), &forward, 10, 0); }).type, "System.NullReferenceException");
}

TEST(RenderingBindings, AMaterialCopyNeedsItsMaterial)
{
    // Every reference is null, yet the error names the material, so a null source or target isn't
    // what gets refused first.
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Graphics::Blit(nullptr, nullptr, nullptr, 0); }).Text(), "System.ArgumentException: material is null");
}

TEST(RenderingBindings, AMaterialsTexturePropertiesAreTypedAsTextures)
{
    using OrvixEngine::Material;
    // A call's registered name contains its parameter types, so typing a parameter differently
    // would change the name. The member pointer is the key that leads from the C++ function to
    // that name.
    mr::Class* material = mr::ClassOf<Material>::Get();
    const struct
    {
        const void* key;
        const char* name;
    } cases[] = {
        {&mr::detail::kMemberKey<&Material::SetTextureImpl>, "OrvixEngine.Material::SetTextureImpl(System.Int32,OrvixEngine.Texture)"},
        {&mr::detail::kMemberKey<&Material::GetTextureImpl>, "OrvixEngine.Material::GetTextureImpl(System.Int32)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(material, c.key), c.name);
}

TEST(RenderingBindings, TheInstanceLimitIsReadOnceByTheStaticConstructor)
{
    mr::Class* graphics = mr::ClassOf<OrvixEngine::Graphics>::Get();
    // The static constructor fills the field, so it is made to run before the field's memory is
    // read directly below.
    graphics->EnsureInitialized();
    const mr::Field* limit = graphics->FindField("kMaxDrawMeshInstanceCount");
    ASSERT_TRUE(limit && limit->IsStatic());
    EXPECT_EQ(*static_cast<const int32_t*>(limit->staticAddress), OrvixEngine::Graphics::Internal_GetMaxDrawMeshInstanceCount());
    EXPECT_EQ(OrvixEngine::Graphics::kMaxDrawMeshInstanceCount, 1023);
}

TEST(RenderingBindings, TheActiveColourSpaceFollowsThePlayerSettings)
{
    {
        ScopedPlayerSettings settings;
        for (const int32_t space : {0, 1})
        {
            settings->m_ActiveColorSpace = space;
            // Asked again after each change, so a getter that kept its first answer would fail on
            // the second pass.
            EXPECT_EQ(static_cast<int32_t>(OrvixEngine::QualitySettings::get_activeColorSpace()), space);
        }
    }
    // Before the player settings are loaded there is no colour space yet.
    if (GetPlayerSettingsPtr() == nullptr)
    {
        EXPECT_EQ(static_cast<int32_t>(OrvixEngine::QualitySettings::get_activeColorSpace()), -1);
    }
}

// Scripts see the two conversions as bound, and no other form of them.
TEST(RenderingBindings, ImageConversionOffersItsTwoBoundCalls)
{
    mr::Class* klass = OrvixEngine::ImageConversion::StaticClass();
    std::vector<std::string> described;
    for (const mr::Method& m : klass->methods)
        described.push_back(m.GetFullSignatureName());
    // The whole list is compared, so an added overload or a changed order fails as well as a
    // missing method.
    EXPECT_EQ(described, (std::vector<std::string>{"OrvixEngine.ImageConversion::EncodeToPNG(OrvixEngine.Texture2D)",
                             "OrvixEngine.ImageConversion::LoadImage(OrvixEngine.Texture2D,System.Byte[],System.Boolean)"}));
    EXPECT_EQ(mr::InternalCallNameOf(klass, &mr::detail::kMemberKey<&OrvixEngine::ImageConversion::LoadImage>),
        "OrvixEngine.ImageConversion::LoadImage(OrvixEngine.Texture2D,System.Byte[],System.Boolean)");
    // A static class: nothing makes an instance of it, JSON included.
    Ref<System::Type> type = klass->GetTypeObject();
    // .NET has no flag of its own for a static class: it marks one as both abstract and sealed.
    EXPECT_TRUE(type->get_IsAbstract() && type->get_IsSealed());
    EXPECT_EQ(RaisedBy([&] { OrvixEngine::JsonUtility::FromJson(mr::Str("{}"), type); }).Text(),
        "System.ArgumentException: Cannot deserialize JSON to new instances of type 'ImageConversion.'");
}

TEST(RenderingBindings, ImagesConvertToPNGAndBack)
{
    DrawingTraceDevice device;
    SetGfxDevice(&device);
    // Width and height differ, so swapped axes would show in the size checks after loading.
    Ref<OrvixEngine::Texture2D> shot = mr::New<OrvixEngine::Texture2D>(3, 2);
    // Red fills the column x = 2 and blue the row y = 1: pixel (2, 1) has both and (0, 0) neither.
    // A flip along either axis would change the sampled colours.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            shot->SetPixel(x, y, OrvixEngine::Color{x == 2 ? 1.0f : 0.0f, 0, y == 1 ? 1.0f : 0.0f, 1});
    shot->Apply();
    Ref<System::Array<uint8_t>> png = OrvixEngine::ImageConversion::EncodeToPNG(shot);
    ASSERT_TRUE(png);
    // Makes sure there are eight bytes for the signature comparison to read.
    ASSERT_GT(png->get_Length(), 8);
    EXPECT_EQ(std::memcmp(&(*png)[0], "\x89PNG\r\n\x1a\n", 8), 0);

    // Starts at 1 by 1, so the 3 by 2 found afterwards shows that loading resizes the texture.
    Ref<OrvixEngine::Texture2D> loaded = mr::New<OrvixEngine::Texture2D>(1, 1);
    ASSERT_TRUE(OrvixEngine::ImageConversion::LoadImage(loaded, png, false));
    EXPECT_EQ(loaded->get_width(), 3);
    EXPECT_EQ(loaded->get_height(), 2);
    for (float u : {0.1f, 0.5f, 0.9f})
        for (float v : {0.2f, 0.8f})
        {
            const OrvixEngine::Color a = shot->GetPixelBilinear(u, v), b = loaded->GetPixelBilinear(u, v);
            // One step of an 8-bit channel is allowed, which leaves room for rounding but not for
            // a changed pixel.
            EXPECT_NEAR(a.r, b.r, 1.0f / 255) << u << "," << v;
            EXPECT_NEAR(a.b, b.b, 1.0f / 255) << u << "," << v;
        }
    EXPECT_EQ(RaisedBy([&] { OrvixEngine::ImageConversion::LoadImage(loaded, nullptr, false); }).type, "System.ArgumentNullException");
    // A DXT texture asks for compression; a device that has DXT then refuses the load (there is no compressor).
    Texture2D* loadedNative = static_cast<Texture2D*>(ScriptingObjectCachedPtr(loaded.Get()));
    // A reference into the device's capabilities: writing it changes what the engine sees, so the
    // old value is kept and written back below.
    uint8_t& dxt = GetGraphicsCaps().textureFormatSupport[kTexFormatDXT5];
    const uint8_t savedDxt = dxt;
    dxt = 1;
    ASSERT_TRUE(loadedNative->InitTexture(4, 4, kTexFormatDXT1, 0, 1, -1));
    EXPECT_FALSE(OrvixEngine::ImageConversion::LoadImage(loaded, png, false));
    // The texture began as DXT1 and ends as DXT5, so the format had already changed when the load
    // was refused.
    EXPECT_EQ(loadedNative->GetTextureFormat(), kTexFormatDXT5);
    ASSERT_TRUE(loadedNative->InitTexture(4, 4, kTexFormatARGB32, 0, 1, -1));
    EXPECT_TRUE(OrvixEngine::ImageConversion::LoadImage(loaded, png, false)) << "no request for a plain texture";
    dxt = savedDxt;
    EXPECT_FALSE(OrvixEngine::ImageConversion::EncodeToPNG(nullptr)) << "nothing to encode";

    Texture2D* native = static_cast<Texture2D*>(ScriptingObjectCachedPtr(shot.Get()));
    native->SetReadable(false);
    // The name appears in the message checked next.
    native->SetName("Shot");
    EXPECT_EQ(RaisedBy([&] { OrvixEngine::ImageConversion::EncodeToPNG(shot); }).Text(),
        "OrvixEngine.OrvixException: Texture 'Shot' is not readable, the texture memory can not be accessed from scripts. You can make the texture "
        "readable in the Texture Import Settings.");
    DestroyObjectAndFree(native);
    // The managed reference is still set but its native texture is gone. That gives null, where
    // the unreadable texture raised an exception.
    EXPECT_FALSE(OrvixEngine::ImageConversion::EncodeToPNG(shot)) << "destroyed";
    // Both native textures are freed while the device is still set; the device is a local and is
    // taken out last.
    DestroyObjectAndFree(static_cast<Texture2D*>(ScriptingObjectCachedPtr(loaded.Get())));
    SetGfxDevice(nullptr);
}
