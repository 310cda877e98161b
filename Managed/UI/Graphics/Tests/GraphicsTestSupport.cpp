// The scenes' native canvas set-up for the graphics tests.
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include <fstream>
#include <iterator>
#include <vector>

#include "Modules/Text/Font.h"
#include "Modules/UI/Canvas.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace LayoutTests
{
// The void pointer must hold the address of the native Object base of a canvas. The casts go
// through that base first, and nothing checks the type at run time.
void SetNativeRenderMode(void* nativeCanvas, int32_t mode) { static_cast<::Canvas*>(static_cast<::Object*>(nativeCanvas))->SetRenderMode(mode); }
void SetNativePixelPerfect(void* nativeCanvas, bool value) { static_cast<::Canvas*>(static_cast<::Object*>(nativeCanvas))->SetPixelPerfect(value); }

// The list of names must end with a null pointer, since the loop has no other stop; the list
// passed on is ended the same way. The rect transform goes first, so callers leave it out.
OrvixEngine::GameObject* MakeNativeObject(const char* name, const char* const* natives)
{
    std::vector<const char*> components{"RectTransform"};
    for (const char* const* n = natives; *n; ++n)
        components.push_back(*n);
    components.push_back(nullptr);
    ::GameObject* native = CreateGameObjectWithComponents(name, components.data());
    return static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native));
}

DynamicTestFont::DynamicTestFont()
{
    // Static, so the device outlives each font that is built while it is current.
    static TraceGfxDevice s_Device;
    // The reset comes first, as it would wipe the two limits set after it.
    ResetGraphicsCaps();
    GetGraphicsCaps().maxTextureSize = 4096;
    GetGraphicsCaps().npotSupport = 2;
    SetGfxDevice(&s_Device);
    ::Font* native = ObjectProduce<::Font>();
    native->SetFontSize(16);
    FontImpl& impl = native->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
    // If the file cannot be opened the vector is empty, and a size of 0 is passed on.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    impl.SetFontData(data.data(), data.size());
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Arial", kMemTempAlloc));
    impl.SetFontNames(names);
    Texture2D* texture = ObjectProduce<Texture2D>();
    native->SetTexture(PPtr<Texture>(texture));
    // Runs after size, data, names and texture are in place, so the font wakes with all of them
    // set.
    native->AwakeFromLoad(kDefaultAwakeFromLoad);
    m_Native = native;
    m_Texture = texture;
    font = static_cast<OrvixEngine::Font*>(ScriptingObjectForNative(native));
}

DynamicTestFont::~DynamicTestFont()
{
    // The managed reference is dropped before the native objects behind it are destroyed. The
    // device and the limits are global, so they are put back last, after the texture is gone.
    font = nullptr;
    DestroyObjectAndFree(static_cast<::Object*>(m_Native));
    DestroyObjectAndFree(static_cast<::Object*>(m_Texture));
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}

// The border is passed on in x, y, z, w order.
TestSprite::TestSprite(float width, float height, float pixelsPerUnit, OrvixEngine::Vector4 border)
{
    ::Sprite* native = ObjectProduce<::Sprite>();
    native->SetRect(Rectf(0, 0, width, height));
    // Not packed: the texture rectangle is the whole sprite, so it has no padding.
    native->GetRenderData().textureRect = Rectf(0, 0, width, height);
    native->SetPixelsToUnits(pixelsPerUnit);
    native->SetBorder(Vector4f(border.x, border.y, border.z, border.w));
    m_Native = native;
    sprite = static_cast<OrvixEngine::Sprite*>(ScriptingObjectForNative(native));
}

TestSprite::~TestSprite()
{
    // Let go of first, so this member never refers to a destroyed sprite.
    sprite = nullptr;
    DestroyObjectAndFree(static_cast<::Object*>(m_Native));
}
} // namespace LayoutTests
