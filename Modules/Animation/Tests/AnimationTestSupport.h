#pragma once
// What the animation tests share: the object model's environment and an owning handle for test objects.
#include <gtest/gtest.h>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

// The message handler is numbered and resolved as at start-up, so asset messages reach the Animator.
inline ObjectTestEnvironmentHooks AnimationTestHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = [] { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); };
    hooks.afterClassInitializers = [] { MessageHandlerResolve(GetMessageHandler()); };
    return hooks;
}

inline ::testing::Environment* const g_AnimationTestEnvironment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(AnimationTestHooks()));

template<class T>
struct OwnedObject
{
    T* object = ObjectProduce<T>();
    OwnedObject() = default;
    OwnedObject(const OwnedObject&) = delete;
    ~OwnedObject()
    {
        if (object)
            DestroyObjectAndFree(object);
    }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};
