/*
 * Gives the prefab singletons one shared parent object, found by name or made on first need, and
 * logs the class whose prefab is absent or lacks its component.
 */
#include "Game/Core/Singletons.h"

const char kSingletonHostName[] = "Singletons";

void LogMissingSingletonPrefab(mr::Ref<System::String> className)
{
    OrvixEngine::Debug::LogError(System::String::Concat(mr::Lit<"No prefab in the resources carries the component ">(), className, mr::Lit<".">()));
}

mr::Ref<OrvixEngine::Transform> SingletonHost()
{
    using OrvixEngine::GameObject;
    mr::Ref<GameObject> host = GameObject::Find(mr::Str(kSingletonHostName));
    if (!OrvixEngine::Object::op_Implicit(host))
    {
        host = mr::New<GameObject>(mr::Str(kSingletonHostName));
        // Marked at creation, so the host and its children outlive scene changes.
        OrvixEngine::Object::DontDestroyOnLoad(host);
    }
    return host->get_transform();
}

MR_REGISTER_GENERIC_DEFINITION(PrefabSingleton)
MR_REGISTER_GENERIC_DEFINITION(SceneSingleton)
