/*
 * Hands out copies of a material with stencil settings written in, and keeps one copy for each
 * distinct set of settings in the static list s_Entries. Add returns the base unchanged, an
 * existing copy with its count raised, or a new copy counted as 1. Remove takes the copy, not the
 * base, and lowers that count; at zero the copy is destroyed and its entry dropped. Each Add that
 * returned a copy therefore needs one Remove. The registrations at the end expose the types to the
 * managed runtime.
 */
#include "Managed/UI/Masking/StencilMaterial.h"
#include "Managed/UI/Graphics/FormerNames.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineServices.h"

namespace OrvixEngine::UI
{
namespace
{
// The stencil properties of the UI shaders, in the order they are checked.
const char* const kStencilProperties[] = {"_Stencil", "_StencilOp", "_StencilComp", "_StencilReadMask", "_StencilWriteMask", "_ColorMask"};
} // namespace

void UIObjectUtil::DestroyObject(Ref<OrvixEngine::Object> obj)
{
    if (!Exists(obj))
        return;
    // In play mode a game object is taken off its parent before Destroy, so the hierarchy stops
    // listing it whether or not the destruction has already happened.
    if (Application::get_isPlaying())
    {
        if (Ref<GameObject> go = mr::As<GameObject>(obj))
            go->get_transform()->set_parent(nullptr);
        OrvixEngine::Object::Destroy(obj);
    }
    else
        OrvixEngine::Object::DestroyImmediate(obj);
}

void UIObjectUtil::DestroyObjectImmediate(Ref<OrvixEngine::Object> obj)
{
    if (!Exists(obj))
        return;
    // Decided by the editor, not by play mode as in DestroyObject, so play mode inside the editor
    // also uses DestroyImmediate.
    if (Application::get_isEditor())
        OrvixEngine::Object::DestroyImmediate(obj);
    else
        OrvixEngine::Object::Destroy(obj);
}

void StencilMaterial::StencilEntry::ctor()
{
    Super::ctor();
    m_CompareFunction = CompareFunction::Always;
}

void StencilMaterial::cctor() { s_Entries = mr::New<EntryList>(); }

Ref<Material> StencilMaterial::Add(Ref<Material> baseMat, int32_t stencilId, StencilOp operation, CompareFunction compareFunction,
    ColorWriteMask colorWriteMask, int32_t readMask, int32_t writeMask)
{
    MR_STATICS();
    // Id 0 with ColorWriteMask::All needs no copy, but id 0 with None still gets one, because the
    // colour mask has to be written into a material.
    if ((stencilId <= 0 && colorWriteMask == ColorWriteMask::All) || !Exists(baseMat))
        return baseMat;
    // Checked before any entry is touched, so a refused request leaves no count behind.
    for (const char* property : kStencilProperties)
        if (!baseMat->HasProperty(mr::Str(property)))
        {
            Debug::LogWarning(String::Format(mr::Lit<"Material {0} doesn't have {1} property">(), baseMat->get_name(), mr::Str(property)), baseMat);
            return baseMat;
        }
    for (int32_t i = 0; i < s_Entries->get_Count(); ++i)
    {
        Ref<StencilEntry> e = s_Entries->get_Item(i);
        // All seven inputs must match. m_UseAlphaClip is left out because it follows from the
        // operation and the write mask.
        if (OrvixEngine::Object::op_Equality(e->m_BaseMaterial, baseMat) && e->m_StencilId == stencilId && e->m_Operation == operation &&
            e->m_CompareFunction == compareFunction && e->m_ReadMask == readMask && e->m_WriteMask == writeMask && e->m_ColorMask == colorWriteMask)
        {
            ++e->m_Count;
            return e->m_CustomMaterial;
        }
    }
    Ref<StencilEntry> entry = mr::New<StencilEntry>();
    entry->m_Count = 1;
    entry->m_BaseMaterial = baseMat;
    entry->m_CustomMaterial = mr::New<Material>(baseMat);
    entry->m_CustomMaterial->set_hideFlags(HideFlags(61));
    entry->m_StencilId = stencilId;
    entry->m_Operation = operation;
    entry->m_CompareFunction = compareFunction;
    entry->m_ReadMask = readMask;
    entry->m_WriteMask = writeMask;
    entry->m_ColorMask = colorWriteMask;
    // Replace with write mask 255 gives true; Keep, or any operation with write mask 0, gives
    // false, since the stencil value then stays as it is.
    entry->m_UseAlphaClip = operation != StencilOp::Keep && writeMask > 0;
    Ref<Material> custom = entry->m_CustomMaterial;
    custom->set_name(String::Format(mr::Lit<"Stencil Id:{0}, Op:{1}, Comp:{2}, WriteMask:{3}, ReadMask:{4}, ColorMask:{5} AlphaClip:{6} ({7})">(),
        mr::Box(stencilId), mr::Box(int32_t(operation)), mr::Box(int32_t(compareFunction)), mr::Box(writeMask), mr::Box(readMask),
        mr::Box(int32_t(colorWriteMask)), mr::Box(entry->m_UseAlphaClip), baseMat->get_name()));
    custom->SetInt(mr::Lit<"_Stencil">(), stencilId);
    custom->SetInt(mr::Lit<"_StencilOp">(), int32_t(operation));
    custom->SetInt(mr::Lit<"_StencilComp">(), int32_t(compareFunction));
    custom->SetInt(mr::Lit<"_StencilReadMask">(), readMask);
    custom->SetInt(mr::Lit<"_StencilWriteMask">(), writeMask);
    custom->SetInt(mr::Lit<"_ColorMask">(), int32_t(colorWriteMask));
    // Optional, unlike the six properties checked above: a shader without it still has the keyword
    // below set or cleared.
    if (custom->HasProperty(mr::Lit<"_UseUIAlphaClip">()))
        custom->SetInt(mr::Lit<"_UseUIAlphaClip">(), entry->m_UseAlphaClip ? 1 : 0);
    // Set both ways, so the copy does not depend on the keyword state of the base.
    if (entry->m_UseAlphaClip)
        custom->EnableKeyword(mr::Lit<"ORVIX_UI_ALPHACLIP">());
    else
        custom->DisableKeyword(mr::Lit<"ORVIX_UI_ALPHACLIP">());
    s_Entries->Add(entry);
    return custom;
}

void StencilMaterial::Remove(Ref<Material> customMat)
{
    MR_STATICS();
    // Null only, and copies matched by identity: a copy destroyed elsewhere still gives its uses back, so
    // its entry goes and no later request is handed the destroyed material.
    if (!customMat)
        return;
    for (int32_t i = 0; i < s_Entries->get_Count(); ++i)
    {
        Ref<StencilEntry> e = s_Entries->get_Item(i);
        if (e->m_CustomMaterial != customMat)
            continue;
        // With two users the first Remove leaves 1 and the copy lives on; the second reaches 0 and
        // destroys it.
        if (--e->m_Count == 0)
        {
            UIObjectUtil::DestroyObjectImmediate(e->m_CustomMaterial);
            e->m_BaseMaterial = nullptr;
            s_Entries->RemoveAt(i);
        }
        return;
    }
}

// Destroys the copies whatever their counts. A Remove that arrives later for one of them finds no
// entry and does nothing.
void StencilMaterial::ClearAll()
{
    MR_STATICS();
    for (int32_t i = 0; i < s_Entries->get_Count(); ++i)
    {
        Ref<StencilEntry> e = s_Entries->get_Item(i);
        UIObjectUtil::DestroyObjectImmediate(e->m_CustomMaterial);
        e->m_BaseMaterial = nullptr;
    }
    s_Entries->Clear();
}
} // namespace OrvixEngine::UI

// These numbers must equal those of the enumerations in the header, since Add writes them into the
// material as plain integers.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::StencilOp, "OrvixEngine.CoreModule.dll", "OrvixEngine.Rendering")
{
    b.EnumValues({{"Keep", 0}, {"Zero", 1}, {"Replace", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::CompareFunction, "OrvixEngine.CoreModule.dll", "OrvixEngine.Rendering")
{
    b.EnumValues({{"Equal", 3}, {"Always", 8}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ColorWriteMask, "OrvixEngine.CoreModule.dll", "OrvixEngine.Rendering")
{
    b.EnumValues({{"None", 0}, {"All", 15}});
}

namespace OrvixEngine::UI
{
MR_DESCRIBE(UIObjectUtil, kUIImage, kUINamespace)
{
    MR_METHOD(DestroyObject);
    MR_METHOD(DestroyObjectImmediate);
}
MR_DESCRIBE(StencilMaterial, kUIImage, kUINamespace)
{
    MR_STATIC_FIELD(s_Entries, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    b.template Method<&Self::AddObsolete>("Add").Attr<System::ObsoleteAttribute>(
        [](System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Use Material.Add instead.">(); });
    // The full signatures pick one overload each; the name Add alone would be ambiguous.
    MR_STATIC_OVERLOAD(Add, Ref<Material>(Ref<Material>, int32_t, StencilOp, CompareFunction, ColorWriteMask));
    MR_STATIC_OVERLOAD(Add, Ref<Material>(Ref<Material>, int32_t, StencilOp, CompareFunction, ColorWriteMask, int32_t, int32_t));
    MR_METHOD(Remove);
    MR_METHOD(ClearAll);
}
MR_DESCRIBE_NESTED(StencilMaterial::StencilEntry, StencilMaterial)
{
    MR_FIELD(m_BaseMaterial);
    MR_FIELD(m_CustomMaterial);
    MR_FIELD(m_Count);
    MR_FIELD(m_StencilId);
    MR_FIELD(m_Operation);
    MR_FIELD(m_CompareFunction);
    MR_FIELD(m_ReadMask);
    MR_FIELD(m_WriteMask);
    MR_FIELD(m_UseAlphaClip);
    MR_FIELD(m_ColorMask);
    MR_CTOR();
}
} // namespace OrvixEngine::UI
