#pragma once
// Component queries by managed type: GetComponent(s), in children and in parents, into arrays or lists.
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class Component;
class GameObject;
struct Type;

struct ComponentSearchRequest
{
    GameObject* gameObject;
    ScriptingSystemTypeObjectPtr type; // null raises ArgumentException
    ScriptingObjectPtr resultList;     // a managed List<T> to fill, or null
    bool recursive;
    bool singleResult;
    bool includeInactive;
    int32_t searchParents;             // 1 walks up the parents, 0 down the children
    bool useSearchTypeAsArrayReturnType;
};

enum ComponentQueryKind
{
    kComponentQueryNativeType = 0,
    kComponentQueryScriptClass = 1,
    kComponentQueryInterface = 2,
};

struct ComponentQuery
{
    ComponentQueryKind kind;
    const Type* nativeType;  // kind 0
    ScriptingClassPtr klass; // kinds 1 and 2
};

ComponentQuery MakeComponentQuery(ScriptingSystemTypeObjectPtr type);
bool ComponentMatchesQuery(Component* component, const ComponentQuery& query);

// One managed component, a new managed array, or null after filling the request's list.
ScriptingObjectPtr ScriptingGetComponents(const ComponentSearchRequest& request);
ScriptingObjectPtr ScriptingGetComponentFast(GameObject* gameObject, ScriptingSystemTypeObjectPtr type);
