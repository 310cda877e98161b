#pragma once
// What the animation tests share: the object model's environment and an owning handle for test objects.
#include <gtest/gtest.h>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"

inline ::testing::Environment* const g_AnimationTestEnvironment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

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
