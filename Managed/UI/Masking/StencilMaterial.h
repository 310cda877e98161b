#pragma once
// Shared stencil copies of materials: identical requests share one copy, counted by reference, and the
// copy is destroyed when its last user gives it back.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Shaders/Shaders.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
// The rendering enumerations' values the masks use.
enum class StencilOp : int32_t
{
    Keep = 0,
    Zero = 1,
    Replace = 2,
};
enum class CompareFunction : int32_t
{
    Equal = 3,
    Always = 8,
};
enum class ColorWriteMask : int32_t
{
    None = 0,
    All = 15,
};

// Disposal of objects the UI made itself.
class UIObjectUtil : public System::Object
{
    MR_CLASS(UIObjectUtil, System::Object)
    static void DestroyObject(Ref<OrvixEngine::Object> obj);
    static void DestroyObjectImmediate(Ref<OrvixEngine::Object> obj);
};

class StencilMaterial : public System::Object
{
    MR_CLASS(StencilMaterial, System::Object)
    class StencilEntry : public System::Object
    {
        MR_CLASS(StencilEntry, System::Object)
        Ref<Material> m_BaseMaterial;
        Ref<Material> m_CustomMaterial;
        int32_t m_Count;
        int32_t m_StencilId;
        StencilOp m_Operation;
        CompareFunction m_CompareFunction;
        int32_t m_ReadMask;
        int32_t m_WriteMask;
        bool m_UseAlphaClip;
        ColorWriteMask m_ColorMask;
        void ctor();
    };
    typedef System::Collections::Generic::List<StencilEntry> EntryList;
    static inline Ref<EntryList> s_Entries;
    static void cctor();

    // The obsolete form: always none.
    [[deprecated("Use Material.Add instead.")]]
    static Ref<Material> Add(Ref<Material> baseMat, int32_t stencilId) { return AddObsolete(baseMat, stencilId); }
    // What scripts reach under the obsolete form's managed name (the registration would otherwise use it).
    static Ref<Material> AddObsolete(Ref<Material>, int32_t) { return nullptr; }
    static Ref<Material> Add(Ref<Material> baseMat, int32_t stencilId, StencilOp operation, CompareFunction compareFunction, ColorWriteMask colorWriteMask)
    {
        return Add(baseMat, stencilId, operation, compareFunction, colorWriteMask, 255, 255);
    }
    // The base itself, uncounted, when no stencil is asked for or the base cannot do stencil (warned).
    static Ref<Material> Add(Ref<Material> baseMat, int32_t stencilId, StencilOp operation, CompareFunction compareFunction,
        ColorWriteMask colorWriteMask, int32_t readMask, int32_t writeMask);
    static void Remove(Ref<Material> customMat);
    static void ClearAll();
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::StencilOp)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::CompareFunction)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ColorWriteMask)
