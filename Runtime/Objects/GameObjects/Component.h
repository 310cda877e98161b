#pragma once
// Component: anything that lives on a game object.
#include "Runtime/Objects/Core/EditorExtension.h"
#include "Runtime/Objects/Core/PPtr.h"

class GameObject;

class Component : public EditorExtension
{
    ORVIX_DECLARE_OBJECT(Component, EditorExtension)
    ~Component() override;

    void AwakeFromLoad(AwakeFromLoadMode) override {}
    void CheckConsistency() override;
    const char* GetName() const override;
    void SetName(const char* name) override;

    // Mask of the tracked messages (options bit 3) this component handles.
    virtual uint32_t GetSupportedMessages() { return 0; }
    virtual void SupportedMessagesDidChange(uint32_t) {}
    virtual void WillDestroyComponent() {}
    virtual void Deactivate(int32_t) {}
    virtual bool HasEnabledProperty() const { return false; }
    virtual bool GetEnabled() const { return true; }
    virtual void SetEnabled(bool enabled);

    GameObject* GetGameObjectPtr() const { return m_GameObject.Get(); }
    GameObject& GetGameObject() const { return *m_GameObject.Get(); }
    void SetGameObjectInternal(GameObject* gameObject) { m_GameObject = gameObject; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    ImmediatePtr<GameObject> m_GameObject;
};

// Receives, one at a time, the objects that a clone of an object takes along with it.
class CloneCollector
{
public:
    virtual void Collect(Object* object) = 0;

protected:
    ~CloneCollector() = default;
};

// Hands the component's game object to the collector: null (instance ID 0) while detached.
void ComponentVisitGameObject(Component& component, CloneCollector& collector);

template<class TransferFunction>
void Component::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if ((transfer.GetFlags() & kTransferLeaveOutHierarchy) == 0)
        transfer.Transfer(m_GameObject, "m_GameObject", kTransferMetaHierarchyLink);
}
