#pragma once
// The engine's delegate type for event handlers (scene notifications and the serialized events).
#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine::Events
{
template<class... A>
class OrvixAction : public mr::DelegateOf<OrvixAction<A...>, void, A...>
{
public:
    typedef OrvixAction Self;
    typedef System::MulticastDelegate Super;
    static void Describe(mr::ClassBuilder<OrvixAction>& b)
    {
        b.template GenericInstanceOf<OrvixAction, A...>();
        mr::detail::NameDelegateInstance(b.GetClass(), sizeof...(A));
        b.template Method<&OrvixAction::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
    }
};
} // namespace OrvixEngine::Events

MR_DECLARE_GENERIC_DEFINITION(OrvixEngine::Events::OrvixAction, "OrvixEngine.CoreModule.dll", "OrvixEngine.Events", "OrvixAction")
