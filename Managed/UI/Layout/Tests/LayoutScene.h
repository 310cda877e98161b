#pragma once
// UI objects made from managed code for the layout and graphics tests: rect-transform objects under
// parents, canvases, components added as the engine adds them; everything made is destroyed at the end.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Managed/Engine/Text/Text.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Testing/LogCapture.h"

namespace LayoutTests
{
using mr::Ref;

// The managed canvas offers no render-mode setter; scenes set it on the native canvas.
void SetNativeRenderMode(void* nativeCanvas, int32_t mode);
// Nor a pixel-perfect setter.
void SetNativePixelPerfect(void* nativeCanvas, bool value);
// A dynamic font over the regular face, as the built-in one is, with a recording device for its atlas.
struct DynamicTestFont
{
    DynamicTestFont();
    ~DynamicTestFont();
    DynamicTestFont(const DynamicTestFont&) = delete;
    DynamicTestFont& operator=(const DynamicTestFont&) = delete;
    Ref<OrvixEngine::Font> font;

private:
    void* m_Native;
    void* m_Texture;
};
// Play mode with a delayed-call manager and a frame clock: each Step() is a new frame for coroutines.
struct CoroutineFrames
{
    CoroutineFrames();
    ~CoroutineFrames();
    CoroutineFrames(const CoroutineFrames&) = delete;
    CoroutineFrames& operator=(const CoroutineFrames&) = delete;
    void Step();

private:
    void* m_Made;
};
// A sprite of width x height pixels, with its pixels per unit and slice border (left, bottom, right, top),
// over no texture; destroyed with the object.
struct TestSprite
{
    TestSprite(float width, float height, float pixelsPerUnit, OrvixEngine::Vector4 border);
    ~TestSprite();
    TestSprite(const TestSprite&) = delete;
    TestSprite& operator=(const TestSprite&) = delete;
    Ref<OrvixEngine::Sprite> sprite;

private:
    void* m_Native;
};
// A new object with a rect transform and the named native components (a null-ended list), as managed.
OrvixEngine::GameObject* MakeNativeObject(const char* name, const char* const* natives);
using OrvixEngine::GameObject;

class LayoutScene
{
public:
    LayoutScene() : m_Roots((mr::EnsureThreadAttached(), mr::New<System::Collections::Generic::List<GameObject>>())) {}
    ~LayoutScene()
    {
        for (int32_t i = m_Roots->get_Count(); i-- > 0;)
            if (OrvixEngine::Object::op_Implicit(m_Roots->get_Item(i)))
                OrvixEngine::Object::DestroyImmediate(m_Roots->get_Item(i));
    }
    LayoutScene(const LayoutScene&) = delete;
    LayoutScene& operator=(const LayoutScene&) = delete;

    // An object with a rect transform of the given size, centred on its parent, and native components
    // ("CanvasRenderer", "Canvas").
    Ref<GameObject> MakeRect(const char* name, Ref<GameObject> parent = nullptr, OrvixEngine::Vector2 size = {100, 100},
        std::initializer_list<const char*> natives = {})
    {
        std::vector<const char*> list(natives.begin(), natives.end());
        list.push_back(nullptr);
        Ref<GameObject> go(MakeNativeObject(name, list.data()));
        if (parent)
            go->get_transform()->SetParent(parent->get_transform(), false);
        else
            m_Roots->Add(go);
        Ref<OrvixEngine::RectTransform> rect = mr::Cast<OrvixEngine::RectTransform>(go->get_transform());
        rect->set_anchorMin(OrvixEngine::Vector2{0.5f, 0.5f});
        rect->set_anchorMax(OrvixEngine::Vector2{0.5f, 0.5f});
        rect->set_sizeDelta(size);
        return go;
    }
    // A rect with a canvas renderer.
    Ref<GameObject> MakeElement(const char* name, Ref<GameObject> parent, OrvixEngine::Vector2 size = {100, 100})
    {
        return MakeRect(name, parent, size, {"CanvasRenderer"});
    }
    Ref<GameObject> MakeCanvas(const char* name, OrvixEngine::RenderMode mode, Ref<GameObject> parent = nullptr)
    {
        Ref<GameObject> go = MakeRect(name, parent, {100, 100}, {"Canvas"});
        Ref<OrvixEngine::Canvas> canvas = go->GetComponentOf<OrvixEngine::Canvas>();
        SetNativeRenderMode(canvas->m_CachedNativePtr, static_cast<int32_t>(mode));
        return go;
    }
    template<class T>
    static Ref<T> Add(Ref<GameObject> go)
    {
        Ref<T> component = go->AddComponentOf<T>();
        EXPECT_TRUE(component) << "adding " << T::StaticClass()->name;
        return component;
    }

private:
    Ref<System::Collections::Generic::List<GameObject>> m_Roots;
};

inline size_t CountContaining(const LogCapture& log, const char* text)
{
    size_t n = 0;
    for (const CapturedLogMessage& m : log.Messages())
        n += m.message.find(text) != std::string::npos;
    return n;
}
} // namespace LayoutTests
