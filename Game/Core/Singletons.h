#pragma once
// The two bases that give each manager-like component its one static Instance: PrefabSingleton loads the
// component's prefab from the resources on first use and keeps the copy under one persistent host object;
// SceneSingleton finds the live component of the loaded scene. A cached instance whose engine object was
// destroyed compares equal to null, so the next access looks again.
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

// The game has no namespace of its own; these two read as the language's own words.
using mr::Ref;
using System::String;

// The host all prefab singletons share, found again by this name.
extern const char kSingletonHostName[];
void LogMissingSingletonPrefab(mr::Ref<System::String> className);
mr::Ref<OrvixEngine::Transform> SingletonHost();

// Both bases describe the same members: the constructor, Instance and the empty operation.
template<template<class> class Base, class T>
void DescribeSingletonBase(mr::ClassBuilder<Base<T>>& b)
{
    typedef Base<T> Self;
    b.template GenericInstanceOf<Base, T>();
    MR_CTOR();
    MR_METHOD(get_Instance);
    MR_METHOD(Unused);
}

template<class T>
class PrefabSingleton : public OrvixEngine::MonoBehaviour
{
public:
    typedef PrefabSingleton Self;
    typedef OrvixEngine::MonoBehaviour Super;
    static mr::Class* StaticClass() { return mr::ClassOf<PrefabSingleton>::Get(); }
    static void Describe(mr::ClassBuilder<PrefabSingleton>& b) { DescribeSingletonBase<PrefabSingleton, T>(b); }

    static mr::Ref<T> get_Instance()
    {
        using OrvixEngine::Object;
        if (Object::op_Implicit(s_Instance))
            return s_Instance;
        mr::Ref<System::String> name = mr::Str(T::StaticClass()->name.c_str());
        mr::Ref<OrvixEngine::GameObject> prefab = OrvixEngine::Resources::LoadOf<OrvixEngine::GameObject>(name);
        if (Object::op_Implicit(prefab) && Object::op_Implicit(prefab->template GetComponentOf<T>()))
        {
            mr::Ref<OrvixEngine::Transform> host = SingletonHost();
            mr::Ref<OrvixEngine::GameObject> copy = mr::Cast<OrvixEngine::GameObject>(Object::Instantiate(prefab));
            copy->get_transform()->set_parent(host);
            s_Instance = copy->template GetComponentOf<T>();
            return s_Instance;
        }
        LogMissingSingletonPrefab(name);
        return s_Instance;
    }
    void Unused() {}

private:
    static inline mr::Ref<T> s_Instance;
};

template<class T>
class SceneSingleton : public OrvixEngine::MonoBehaviour
{
public:
    typedef SceneSingleton Self;
    typedef OrvixEngine::MonoBehaviour Super;
    static mr::Class* StaticClass() { return mr::ClassOf<SceneSingleton>::Get(); }
    static void Describe(mr::ClassBuilder<SceneSingleton>& b) { DescribeSingletonBase<SceneSingleton, T>(b); }

    static mr::Ref<T> get_Instance()
    {
        using OrvixEngine::Object;
        if (Object::op_Implicit(s_Instance))
            return s_Instance;
        s_Instance = mr::As<T>(Object::FindObjectOfType(T::StaticClass()->GetTypeObject()));
        return s_Instance;
    }
    void Unused() {}

private:
    static inline mr::Ref<T> s_Instance;
};

MR_DECLARE_GENERIC_DEFINITION(PrefabSingleton, "Game.dll", "", "PrefabSingleton`1")
MR_DECLARE_GENERIC_DEFINITION(SceneSingleton, "Game.dll", "", "SceneSingleton`1")
