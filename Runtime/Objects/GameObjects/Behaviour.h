#pragma once
// Components that can be switched on and off and take part in the per-frame updates, and the managers
// that run those updates in ascending script execution order.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/GameObjects/Component.h"

class Behaviour;

// Intrusive member node of a manager list; owned by the member. `list` names the head it is linked into.
struct BehaviourListNode
{
    BehaviourListNode* previous = nullptr;
    BehaviourListNode* next = nullptr;
    Behaviour* owner = nullptr;
    BehaviourListNode* list = nullptr;

    bool IsLinked() const { return next != nullptr; }
    void Unlink();
};

class Behaviour : public Component
{
    ORVIX_DECLARE_OBJECT(Behaviour, Component)
    ~Behaviour() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(int32_t mode) override;
    bool HasEnabledProperty() const override { return true; }
    bool GetEnabled() const override { return m_Enabled != 0; }
    void SetEnabled(bool enabled) override;

    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    // Join and leave whatever lists the class uses; every behaviour class says which.
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    bool IsAddedToManager() const { return m_AddedToManager != 0; }
    // The registration rule: registered exactly when enabled and active.
    void UpdateEnabledState(bool active);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Enabled, "m_Enabled", 0x101);
        transfer.Align();
    }

    static void ClassInitialize();
    static void ClassCleanup();

private:
    uint8_t m_Enabled;
    uint8_t m_AddedToManager;
};

inline void BehaviourSetEnabled(Behaviour& behaviour, bool enabled) { behaviour.SetEnabled(enabled); }
inline void BehaviourUpdateEnabledState(Behaviour& behaviour, bool active) { behaviour.UpdateEnabledState(active); }

class BaseBehaviourManager
{
public:
    BaseBehaviourManager();
    virtual ~BaseBehaviourManager();
    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;

    virtual void Update() = 0;

    void AddBehaviour(BehaviourListNode& node, int32_t executionOrder);
    void IntegrateLists();

protected:
    // Calls `call` on every active member, order value by order value, robust against members joining,
    // leaving or being destroyed during the pass.
    template<class Call>
    void CommonUpdate(Call call);

private:
    struct Lists;
    struct Entry
    {
        int32_t order;
        Lists* lists;
    };
    Lists* FindOrCreate(int32_t order);
    dynamic_array<Entry> m_Lists;
};

class BehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};
class FixedBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};
class LateBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};
// Created and destroyed with the others; nothing registers with it here.
class UpdateManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

BaseBehaviourManager& GetBehaviourManager();
BaseBehaviourManager& GetFixedBehaviourManager();
BaseBehaviourManager& GetLateBehaviourManager();
BaseBehaviourManager& GetUpdateManager();
inline void BaseBehaviourManagerAddBehaviour(BaseBehaviourManager& manager, BehaviourListNode& node, int32_t order) { manager.AddBehaviour(node, order); }
inline void BaseBehaviourManagerIntegrateLists(BaseBehaviourManager& manager) { manager.IntegrateLists(); }
inline void BaseBehaviourManagerUpdate(BaseBehaviourManager& manager) { manager.Update(); }
