#pragma once
// UI scenes for the graphics tests: rect-transform objects with native components (canvases, canvas
// renderers, groups) and managed components added as the engine adds them, all destroyed at the end; a
// plain maskable graphic to draw; and the frame's will-render call.
#include <gtest/gtest.h>

#include <initializer_list>

#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Masking/MaskableGraphic.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace GraphicsTests
{
using mr::Ref;
using namespace OrvixEngine::UI;
using OrvixEngine::Color;
using OrvixEngine::Vector2;
using OrvixEngine::Vector3;
typedef OrvixEngine::GameObject ManagedObject;

// A graphic that draws the base quad through the vertex helper.
class Box : public MaskableGraphic
{
    MR_CLASS(Box, MaskableGraphic)
    void ctor()
    {
        Super::ctor();
        set_legacyMeshBuild(false);
    }
};

template<class T>
T* NativeOf(const Ref<OrvixEngine::Object>& object)
{
    return static_cast<T*>(static_cast<::Object*>(object->m_CachedNativePtr));
}

class GraphicsScene
{
public:
    GraphicsScene() : m_Roots(mr::New<System::Collections::Generic::List<ManagedObject>>()) {}
    ~GraphicsScene()
    {
        for (int32_t i = m_Roots->get_Count(); i-- > 0;)
            if (OrvixEngine::Object::op_Implicit(m_Roots->get_Item(i)))
                OrvixEngine::Object::DestroyImmediate(m_Roots->get_Item(i));
    }
    GraphicsScene(const GraphicsScene&) = delete;
    GraphicsScene& operator=(const GraphicsScene&) = delete;

    // A rect-transform object with the named native components, 100 x 100 about its centre.
    Ref<ManagedObject> Make(const char* name, Ref<ManagedObject> parent, std::initializer_list<const char*> natives)
    {
        std::vector<const char*> components{"RectTransform"};
        components.insert(components.end(), natives.begin(), natives.end());
        components.push_back(nullptr);
        ::GameObject* native = CreateGameObjectWithComponents(name, components.data());
        Ref<ManagedObject> go(static_cast<ManagedObject*>(ScriptingObjectForNative(native)));
        if (parent)
            go->get_transform()->SetParent(parent->get_transform(), false);
        else
            m_Roots->Add(go);
        return go;
    }
    Ref<ManagedObject> MakeCanvas(const char* name, Ref<ManagedObject> parent = nullptr)
    {
        Ref<ManagedObject> go = Make(name, parent, {"Canvas"});
        NativeOf<::Canvas>(go->GetComponentOf<OrvixEngine::Canvas>())->SetRenderMode(0);
        return go;
    }
    // A box on an object of its own with a canvas renderer.
    Ref<Box> MakeBox(const char* name, Ref<ManagedObject> parent)
    {
        Ref<ManagedObject> go = Make(name, parent, {"CanvasRenderer"});
        Ref<Box> box = go->AddComponentOf<Box>();
        EXPECT_TRUE(box);
        return box;
    }

private:
    Ref<System::Collections::Generic::List<ManagedObject>> m_Roots;
};

// The canvas manager's frame step: the managed will-render call by name, then the canvases' rebuild.
inline void Frame()
{
    ASSERT_NE(GetCanvasManagerPtr(), nullptr);
    GetCanvasManagerPtr()->WillRenderCanvases();
}
// The vertex count of the mesh the last built graphic handed to its renderer.
inline int32_t BuiltVertices() { return Graphic::get_scratchMesh()->get_vertices()->get_Length(); }
} // namespace GraphicsTests
