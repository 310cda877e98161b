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

class RequireComponent : public System::Attribute
{
    MR_CLASS(RequireComponent, System::Attribute)
    Ref<System::Type> m_Type0;
};

class AttributeHelperEngine : public System::Object
{
    MR_CLASS(AttributeHelperEngine, System::Object)
    static int32_t GetDefaultExecutionOrderFor(Ref<System::Type> klass);
    static Ref<System::Array<System::Type>> GetRequiredComponents(Ref<System::Type> klass);
};
} // namespace OrvixEngine
