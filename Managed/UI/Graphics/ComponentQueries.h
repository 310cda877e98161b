#pragma once
// Component queries of the UI by managed type, into pooled component lists. Interface queries fill lists
// of components (the engine writes object references), which callers cast to the interface.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/UI/EventSystem/Pools.h"

namespace OrvixEngine::UI
{
typedef System::Collections::Generic::List<Component> ComponentList;

template<class T>
Ref<System::Type> TypeObjectOf() { return mr::ClassOf<T>::Get()->GetTypeObject(); }

// The object's own components of the type, in component order.
template<class T>
void GetOwnComponents(const Ref<Component>& owner, const Ref<ComponentList>& into) { owner->GetComponentsForListInternal(TypeObjectOf<T>(), into); }
// The components of the type on the object and then its parents, nearest first; inactive objects left out.
template<class T>
void GetComponentsInParents(const Ref<GameObject>& go, const Ref<ComponentList>& into)
{
    go->GetComponentsInternal(TypeObjectOf<T>(), false, true, false, true, into);
}
// The components of the type on the object and everything below it; inactive objects left out.
template<class T>
void GetComponentsInChildren(const Ref<GameObject>& go, const Ref<ComponentList>& into)
{
    go->GetComponentsInternal(TypeObjectOf<T>(), false, true, false, false, into);
}
} // namespace OrvixEngine::UI
