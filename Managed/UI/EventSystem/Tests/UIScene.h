#pragma once
// Scenes built from managed code for the UI tests: game objects under parents, components added as the
// engine adds them (messages included), everything destroyed at the end of the test; and a journal the
// test receivers write to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/ManagedRuntime/Collections.h"
#include "Managed/UI/EventSystem/EventReceivers.h"
#include "Testing/LogCapture.h"

namespace UITests
{
using mr::Ref;
using OrvixEngine::GameObject;

inline std::vector<std::string> s_Journal;

class UIScene
{
public:
    UIScene() : m_Roots(mr::New<System::Collections::Generic::List<GameObject>>()) { s_Journal.clear(); }
    ~UIScene()
    {
        for (int32_t i = m_Roots->get_Count(); i-- > 0;)
            if (OrvixEngine::Object::op_Implicit(m_Roots->get_Item(i)))
                OrvixEngine::Object::DestroyImmediate(m_Roots->get_Item(i));
    }
    UIScene(const UIScene&) = delete;
    UIScene& operator=(const UIScene&) = delete;

    Ref<GameObject> Make(const char* name, Ref<GameObject> parent = nullptr)
    {
        Ref<GameObject> go = mr::New<GameObject>(mr::Str(name));
        if (parent)
            go->get_transform()->SetParent(parent->get_transform(), false);
        else
            m_Roots->Add(go);
        return go;
    }
    template<class T>
    static Ref<T> Add(Ref<GameObject> go)
    {
        LogCapture log;
        Ref<T> component = go->AddComponentOf<T>();
        EXPECT_TRUE(component) << "adding " << T::StaticClass()->name << ": " << (log.Count() ? log.Entries()[0].message : std::string());
        return component;
    }

private:
    // A managed list: the collector does not scan the C++ heap.
    Ref<System::Collections::Generic::List<GameObject>> m_Roots;
};

inline std::string NameOf(Ref<GameObject> go) { return OrvixEngine::Object::op_Implicit(go) ? go->get_name()->ToUtf8() : std::string("none"); }
} // namespace UITests
