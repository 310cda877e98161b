#pragma once
// The attributes the engine reads off script classes and fields, and the helper that reads them for it.
#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine
{
using mr::Ref;

// A private field that is stored all the same.
class SerializeField : public System::Attribute
{
    MR_CLASS(SerializeField, System::Attribute)
};

// Every field of the class is stored, private ones too.
class SerializePrivateVariables : public System::Attribute
{
    MR_CLASS(SerializePrivateVariables, System::Attribute)
};

class DefaultExecutionOrder : public System::Attribute
{
    MR_CLASS(DefaultExecutionOrder, System::Attribute)
    int32_t m_Order;
    void ctor(int32_t order)
    {
        Super::ctor();
        m_Order = order;
    }
};

// A game object holds at most one script of the class carrying it (or of classes derived from it).
class SingleComponentPerObject : public System::Attribute
{
    MR_CLASS(SingleComponentPerObject, System::Attribute)
};

// Adding the script adds each named component type the game object lacks; unused slots stay null.
class RequiresComponents : public System::Attribute
{
    MR_CLASS(RequiresComponents, System::Attribute)
    Ref<System::Type> m_Type0;
    Ref<System::Type> m_Type1;
    Ref<System::Type> m_Type2;
    void ctor(Ref<System::Type> requiredComponent)
    {
        Super::ctor();
        m_Type0 = requiredComponent;
    }
    void ctor(Ref<System::Type> requiredComponent, Ref<System::Type> requiredComponent2)
    {
        ctor(requiredComponent);
        m_Type1 = requiredComponent2;
    }
    void ctor(Ref<System::Type> requiredComponent, Ref<System::Type> requiredComponent2, Ref<System::Type> requiredComponent3)
    {
        ctor(requiredComponent, requiredComponent2);
        m_Type2 = requiredComponent3;
    }
};

// Marks an editor-run script.
class RunInEditMode : public System::Attribute
{
    MR_CLASS(RunInEditMode, System::Attribute)
};

// On a script's OnRenderImage: the camera runs the filter after its opaque geometry, not at the end.
class ImageEffectOpaque : public System::Attribute
{
    MR_CLASS(ImageEffectOpaque, System::Attribute)
};

// On a script's OnRenderImage: the filter turns high-range input into displayable colours.
class ImageEffectTransformsToLDR : public System::Attribute
{
    MR_CLASS(ImageEffectTransformsToLDR, System::Attribute)
};

// What the engine asks of a script class when it adds one; classes are read up to the script base class.
class AttributeHelperEngine : public System::Object
{
    MR_CLASS(AttributeHelperEngine, System::Object)
    static Ref<System::Type> GetParentTypeDisallowingMultipleInclusion(Ref<System::Type> type);
    static Ref<System::Array<System::Type>> GetRequiredComponents(Ref<System::Type> klass);
    static bool CheckIsEditorScript(Ref<System::Type> klass);
    static int32_t GetDefaultExecutionOrderFor(Ref<System::Type> klass);
};
} // namespace OrvixEngine
