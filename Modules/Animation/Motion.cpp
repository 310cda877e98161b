/*
 * Runs the change messages that tie clips, controllers and their users together. A controller
 * hears from its clips through one list and passes the news on through another, so a user needs a
 * link to the controller only. The controller also owns templates kept for later Animators; a
 * setter destroys the one it replaces.
 */
#include "Modules/Animation/Motion.h"

#include "Modules/Animation/AnimationClip.h"

MessageIdentifier kDidModifyMotion("OnDidModifyMotion");
MessageIdentifier kDidDeleteMotion("OnDidDeleteMotion");
MessageIdentifier kDidModifyAnimatorController("OnDidModifyAnimatorController");
MessageIdentifier kDidModifyOverrideClip("OnDidModifyOverrideClip");

Motion::Motion(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_Users(this) {}

Motion::~Motion() = default;

void Motion::ReleaseBeforeDestroy()
{
    m_Users.Clear();
    Super::ReleaseBeforeDestroy();
}

namespace
{
void ForwardClipMessage(ObjectUserList& receiver, const MessageIdentifier& message)
{
    // The handler is given to m_ClipDependencies alone, whose owner is the controller that built
    // it, so the downcast holds.
    static_cast<RuntimeAnimatorController*>(receiver.GetOwner())->OnClipMessage(message);
}
} // namespace

RuntimeAnimatorController::RuntimeAnimatorController(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Users(this), m_ClipDependencies(this, &ForwardClipMessage)
{
}

RuntimeAnimatorController::~RuntimeAnimatorController()
{
    // After ReleaseBeforeDestroy the slots are already null and this does nothing.
    DropTemplates();
}

void RuntimeAnimatorController::SetBindingTemplate(bool rootMotion, AnimatorBindingTemplate* bindingTemplate)
{
    AnimatorBindingTemplate*& slot = m_BindingTemplates[rootMotion ? 1 : 0];
    // Setting the pointer already held must not destroy it.
    if (slot != bindingTemplate)
        DestroyAnimatorBindingTemplate(slot);
    slot = bindingTemplate;
}

void RuntimeAnimatorController::SetMemoryTemplate(ControllerMemoryTemplate* memoryTemplate)
{
    if (m_MemoryTemplate != memoryTemplate)
        DestroyControllerMemoryTemplate(m_MemoryTemplate);
    m_MemoryTemplate = memoryTemplate;
}

void RuntimeAnimatorController::ReleaseBeforeDestroy()
{
    // Dropped before the message, so a user reacting to it finds no template.
    DropTemplates();
    m_Users.SendMessage(kDidModifyAnimatorController);
    m_ClipDependencies.Clear();
    m_Users.Clear();
    Super::ReleaseBeforeDestroy();
}

void RuntimeAnimatorController::RefreshClipDependencies()
{
    // Taken by value, so the clearing and linking below cannot disturb the walk.
    dynamic_array<PPtr<AnimationClip>> clips = CopyAnimationClips();
    m_ClipDependencies.Clear();
    m_ClipDependencies.Reserve(clips.size());
    for (const PPtr<AnimationClip>& reference : clips)
        if (AnimationClip* clip = reference.Get())
            clip->AddObjectUser(m_ClipDependencies);
}

ORVIX_IMPLEMENT_CLASS(Motion, false)
ORVIX_IMPLEMENT_CLASS(RuntimeAnimatorController, false)
