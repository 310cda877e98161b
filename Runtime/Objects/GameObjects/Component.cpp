/*
 * Gives a component its link to the owning game object: its name is the owner's, and a component
 * missing from the owner's list can put itself back. The two visit functions let a clone collector
 * go from a component to its game object and from there to all its components.
 */
#include "Runtime/Objects/GameObjects/Component.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

Component::Component(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
Component::~Component() {}

void Component::CheckConsistency()
{
    GameObject* gameObject = GetGameObjectPtr();
    // A negative index means the owner does not list this component. Once the pair is appended the
    // lookup should succeed, so repeated checks add no second entry.
    if (gameObject == nullptr || gameObject->GetComponentIndex(this) >= 0)
        return;
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, gameObject->GetInstanceID(),
        "CheckConsistency: GameObject does not reference component %s. Fixing.", GetClassName());
    ComponentPair pair;
    pair.typeIndex = static_cast<int32_t>(GetRuntimeTypeIndex());
    pair.component = this;
    gameObject->GetComponentContainerInternal().push_back(pair);
    gameObject->AttachComponent(this);
}

const char* Component::GetName() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->GetName() : GetClassName();
}

// Renames the whole game object, and so every component on it. Without an owner the name is
// dropped, and GetName keeps returning the class name.
void Component::SetName(const char* name)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetName(name);
}

// Reached only by classes without an override of their own; Behaviour has one.
void Component::SetEnabled(bool)
{
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, GetInstanceID(),
        "Component of class '%s' does not support SetEnabled calls. Do not call SetEnabled on this class.", GetClassName());
}

void ComponentVisitGameObject(Component& component, CloneCollector& collector) { collector.Collect(component.GetGameObjectPtr()); }

void GameObjectVisitComponents(GameObject& gameObject, CloneCollector& collector)
{
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
        collector.Collect(gameObject.GetComponentAtIndex(i));
}

// The destructor frees nothing shared: safe on the batch-deletion thread.
ORVIX_IMPLEMENT_CLASS(Component, true)
