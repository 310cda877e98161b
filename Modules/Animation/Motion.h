#pragma once
// The two abstract bases of the animation assets: Motion under everything a state can play, and
// RuntimeAnimatorController under everything an Animator or a controller playable can run. Both keep the
// user lists through which an asset and its dependants tell each other of changes.
#include <cstdint>

#include "Modules/Animation/ObjectUserList.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

namespace kinetra
{
struct ControllerConstant;
}
class AnimationClip;
struct ClipSetBindings;
struct AnimatorBindingTemplate;
void DestroyAnimatorBindingTemplate(AnimatorBindingTemplate* bindingTemplate);
struct ControllerMemoryTemplate;
void DestroyControllerMemoryTemplate(ControllerMemoryTemplate* memoryTemplate);
struct StateMachineBehaviourVectorDescription;

// Sent through a clip's users when it changed or is about to go.
extern MessageIdentifier kDidModifyMotion;
extern MessageIdentifier kDidDeleteMotion;
// Sent through a controller's users when it changed or is about to go; the override clip message is the
// Animator's.
extern MessageIdentifier kDidModifyAnimatorController;
extern MessageIdentifier kDidModifyOverrideClip;

class Motion : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Motion, NamedObject)
    ~Motion() override;

    void ReleaseBeforeDestroy() override;

    // Neutral answers; the concrete motion gives the real ones.
    virtual float GetLength() const { return 0.0f; }
    virtual float GetAverageAngularSpeed() const { return 0.0f; }
    virtual Vector3f GetAverageSpeed() const { return Vector3f(0.0f, 0.0f, 0.0f); }
    virtual float GetApparentSpeed() const { return 0.0f; }
    virtual bool IsHumanMotion() const { return false; }
    virtual bool IsLooping() const { return false; }
    virtual bool IsLegacy() const { return false; }
    // Links the given list and this motion's users.
    virtual void AddObjectUser(ObjectUserList& user) { m_Users.AddUser(user); }

    void NotifyUsers(const MessageIdentifier& message) { m_Users.SendMessage(message); }
    ObjectUserList& GetUsers() { return m_Users; }

private:
    ObjectUserList m_Users;
};

class RuntimeAnimatorController : public NamedObject
{
    ORVIX_DECLARE_OBJECT(RuntimeAnimatorController, NamedObject)
    ~RuntimeAnimatorController() override;

    // Tells the users first, then unlinks the clips and the users.
    void ReleaseBeforeDestroy() override;

    // Neutral answers; the concrete controller gives the real ones.
    virtual const kinetra::ControllerConstant* GetControllerConstant(bool) const { return nullptr; }
    virtual const ClipSetBindings* GetClipSetBindings() const { return nullptr; }
    virtual const dynamic_array<PPtr<AnimationClip>>& GetAnimationClips() const = 0;
    virtual CoreString GetTOSString(uint32_t) const { return CoreString(); }
    virtual dynamic_array<int32_t> GetStateMachineBehaviours() const { return dynamic_array<int32_t>(kMemDynamicArray); }
    virtual const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const { return nullptr; }
    virtual bool IsMultiThreadedStateMachine() const { return false; }
    // Relinks clipDependencies to exactly the clips CopyAnimationClips names (missing ones skipped).
    virtual void RefreshClipDependencies();
    virtual dynamic_array<PPtr<AnimationClip>> CopyAnimationClips() const { return GetAnimationClips(); }

    void NotifyUsers(const MessageIdentifier& message) { m_Users.SendMessage(message); }
    ObjectUserList& GetUsers() { return m_Users; }
    ObjectUserList& GetClipDependencies() { return m_ClipDependencies; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

    // A clip this controller plays changed or goes: its users hear that the controller changed.
    virtual void OnClipMessage(const MessageIdentifier&) { NotifyUsers(kDidModifyAnimatorController); }

    // The packed sizes of what the last Animator playing this controller made: its controller playable's
    // runtime memory, and its bindings over the controller's own clip set (without and with root motion):
    // the generic records and the avatar's records with the pose. The next one reserves them in one block
    // each. Only sizes: a stale one costs a block or a few bytes.
    struct RuntimeMemorySizes
    {
        size_t playable = 0;
        size_t bindings[2] = {0, 0};
        size_t avatarBindings[2] = {0, 0};
        // What the controller playable's sub-graph allocated for its first bindings.
        size_t graphBindings = 0;
    };
    RuntimeMemorySizes& GetRuntimeMemorySizes() { return m_RuntimeMemorySizes; }

    // What the last Animator binding this controller's own clip set made (without and with root motion), for
    // the next one to copy: the controller owns them, and drops them when its clip set goes.
    AnimatorBindingTemplate* GetBindingTemplate(bool rootMotion) const { return m_BindingTemplates[rootMotion ? 1 : 0]; }
    void SetBindingTemplate(bool rootMotion, AnimatorBindingTemplate* bindingTemplate);
    // Likewise the runtime records of the last controller playable, as first made.
    ControllerMemoryTemplate* GetMemoryTemplate() const { return m_MemoryTemplate; }
    void SetMemoryTemplate(ControllerMemoryTemplate* memoryTemplate);
    void DropTemplates()
    {
        SetBindingTemplate(false, nullptr);
        SetBindingTemplate(true, nullptr);
        SetMemoryTemplate(nullptr);
    }

private:
    ObjectUserList m_Users;
    ObjectUserList m_ClipDependencies;
    RuntimeMemorySizes m_RuntimeMemorySizes;
    AnimatorBindingTemplate* m_BindingTemplates[2] = {nullptr, nullptr};
    ControllerMemoryTemplate* m_MemoryTemplate = nullptr;
};
