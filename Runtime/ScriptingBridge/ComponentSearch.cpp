/*
 * Finds the components of a game object that match a managed type and returns them as one object,
 * a new array or the contents of a caller's list. The type is first turned into a ComponentQuery,
 * which settles once how candidates are compared; Gatherer then collects native pointers from the
 * object, its parents or its children, and managed objects are asked for only after that walk. The
 * fast lookup asks the game object directly when the type has a native counterpart and otherwise
 * falls back on the general search.
 */
#include "Runtime/ScriptingBridge/ComponentSearch.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

ComponentQuery MakeComponentQuery(ScriptingSystemTypeObjectPtr type)
{
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (const Type* native = NativeTypeForScriptingClassExact(klass))
        return ComponentQuery{kComponentQueryNativeType, native, klass};
    // A type with no class also lands here as a script-class query; ComponentMatchesQuery rejects
    // a null class, so such a search finds nothing.
    return ComponentQuery{klass && klass->IsInterface() ? kComponentQueryInterface : kComponentQueryScriptClass, nullptr, klass};
}

// Only plain behaviours carry a script class.
static bool IsScriptBehaviour(const Component* component) { return component->GetType() == TypeOf(MonoBehaviour); }

// A behaviour's managed class is its script class: the one its script cache names, which it keeps even when
// no instance of it could be made (such a match is returned as null), else its instance's (a behaviour whose
// cache is not set up yet); any other component's is the class table's entry for its native type.
static ScriptingClassPtr ManagedClassOfComponent(Component* component)
{
    if (IsScriptBehaviour(component))
    {
        if (ScriptingClassPtr script = MonoBehaviourGetClass(*static_cast<MonoBehaviour*>(component)))
            return script;
        ScriptingObjectPtr instance = ScriptingObjectHandleGetObject(component->GetScriptingObjectHandle());
        return instance ? instance->klass : nullptr;
    }
    return ScriptingClassForNativeType(component->GetType());
}

bool ComponentMatchesQuery(Component* component, const ComponentQuery& query)
{
    // Gatherer passes component slots on unchecked, so an empty one has to be turned away here.
    if (component == nullptr)
        return false;
    switch (query.kind)
    {
    case kComponentQueryNativeType:
        // Derivation, not equality: a query for a base type also finds components of the types
        // below it.
        return component->IsDerivedFrom(query.nativeType);
    case kComponentQueryScriptClass:
    {
        if (!IsScriptBehaviour(component) || query.klass == nullptr)
            return false;
        ScriptingClassPtr script = ManagedClassOfComponent(component);
        return script && script->HasParent(query.klass);
    }
    case kComponentQueryInterface:
    {
        // Interface queries are open to built-in components too, through the class table, while
        // script-class queries take behaviours only.
        ScriptingClassPtr klass = ManagedClassOfComponent(component);
        return klass && query.klass && klass->IsSubclassOf(query.klass);
    }
    }
    return false;
}

namespace
{
// Collects matches for one search. The query is held by reference and must outlive the gatherer; a
// true result travels up through the recursion and ends the whole walk.
struct Gatherer
{
    const ComponentQuery& query;
    bool single;
    dynamic_array<Component*> found{kMemTempAlloc};

    // True once a single result has been found.
    bool Search(GameObject& go)
    {
        for (size_t i = 0; i < go.GetComponentCount(); ++i)
        {
            Component* c = go.GetComponentAtIndex(i);
            if (!ComponentMatchesQuery(c, query))
                continue;
            // Storage is asked for at the first match only, so a search without a match reserves
            // nothing and up to ten matches need no further growth.
            if (found.empty())
                found.reserve(10);
            found.push_back(c);
            if (single)
                return true;
        }
        return false;
    }

    // Depth first: a child's own components, then everything below it, then its next sibling. With
    // children A and B, and A1 under A, matches come in the order A, A1, B.
    bool SearchChildren(GameObject& go, bool includeInactive)
    {
        Transform* t = go.QueryComponent<Transform>();
        if (t == nullptr)
            return false;
        for (size_t i = 0; i < t->GetChildCount(); ++i)
        {
            Transform* child = t->GetChild(i);
            GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr;
            // The child's own flag is enough, because a skipped child takes its whole subtree with
            // it. The flags of the starting object and of its ancestors are not consulted.
            if (childObject == nullptr || (!includeInactive && !childObject->IsSelfActive()))
                continue;
            if (Search(*childObject) || SearchChildren(*childObject, includeInactive))
                return true;
        }
        return false;
    }
};

ScriptingClassPtr ArrayElementClass(const ComponentSearchRequest& request, const ComponentQuery& query)
{
    // Without a class in the query, or when the caller did not ask for the search type, the
    // elements are typed as Component.
    if (request.useSearchTypeAsArrayReturnType && query.klass)
        return query.klass;
    const CorlibScriptingClasses& c = GetMonoManagerScriptTable();
    ScriptingClassPtr component = c.coreModuleImage ? c.coreModuleImage->FindClass("OrvixEngine", "Component") : nullptr;
    return component ? component : ScriptingClassForNativeType(TypeOf(Component));
}

// Where a list class keeps its store, count and version; looked up by name once per class, as searches
// fill the same few pooled list classes over and over.
struct ListFields
{
    ScriptingClassPtr klass = nullptr;
    size_t items = 0, size = 0, version = 0;
};

// Remembers one class per thread, so alternating between two list classes repeats the lookup by
// name. The reference is overwritten by the thread's next call with another class. The fields are
// taken to exist: pass only classes that IsCorlibListClass accepts.
const ListFields& ListFieldsOf(ScriptingClassPtr klass)
{
    thread_local ListFields last;
    if (last.klass != klass)
    {
        last.items = klass->FindField("_items")->offset;
        last.size = klass->FindField("_size")->offset;
        last.version = klass->FindField("_version")->offset;
        last.klass = klass;
    }
    return last;
}

// The offset counts from the object's own address, and nothing checks that T is the field's real
// type.
template<class T>
T& FieldAt(ScriptingObjectPtr object, size_t offset)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + offset);
}
} // namespace

ScriptingObjectPtr ScriptingGetComponents(const ComponentSearchRequest& request)
{
    if (request.type == nullptr)
        RaiseArgumentException("Type cannot be null.");
    ComponentQuery query = MakeComponentQuery(request.type);
    Gatherer g{query, request.singleResult};
    // Without a game object nothing is gathered: the caller gets null, an empty array or an
    // emptied list. The starting object is searched whatever its active state, except on the way
    // up through the parents.
    if (request.gameObject)
    {
        GameObject& start = *request.gameObject;
        if (!request.recursive)
            g.Search(start);
        else if (request.searchParents == 1)
        {
            // The walk begins at the object itself. An inactive object is passed over without
            // ending the walk, so its parents are still searched.
            for (GameObject* go = &start; go;)
            {
                if ((request.includeInactive || go->IsActive()) && g.Search(*go))
                    break;
                Transform* t = go->QueryComponent<Transform>();
                Transform* parent = t ? t->GetParent() : nullptr;
                go = parent ? parent->GetGameObjectPtr() : nullptr;
            }
        }
        else if (!g.Search(start))
            g.SearchChildren(start, request.includeInactive);
    }

    if (request.singleResult)
        return g.found.empty() ? nullptr : ScriptingObjectForNative(g.found[0]);

    int32_t count = static_cast<int32_t>(g.found.size());
    ScriptingObjectPtr list = request.resultList;
    if (list == nullptr || !IsCorlibListClass(list->klass))
    {
        // No match gives an array of length zero, not null. A result list of some other class is
        // ignored and answered with an array as well.
        ScriptingArrayPtr array = ScriptingArrayCreate(ArrayElementClass(request, query), sizeof(void*), count);
        for (int32_t i = 0; i < count; ++i)
            ScriptingArraySetRef(array, i, ScriptingObjectForNative(g.found[static_cast<size_t>(i)]));
        return array;
    }
    const ListFields fields = ListFieldsOf(list->klass);
    // A reference to the list's own field, so that assigning a new array below puts it into the
    // list.
    ScriptingArrayPtr& items = FieldAt<ScriptingArrayPtr>(list, fields.items);
    // A grown list keeps its own array class: a List<T> whose store held the search type's elements would
    // be read as T[] by its typed members.
    if (items == nullptr)
        items = ScriptingArrayCreate(ArrayElementClass(request, query), sizeof(void*), count);
    else if (ScriptingArrayLength(items) < count)
        items = mr::NewArrayOf(items->klass, count);
    int32_t length = ScriptingArrayLength(items);
    // The whole store is written, not just the results, so that old entries past the count do not
    // keep objects alive. With a store of 8 and 3 results, slots 0 to 2 are set, 3 to 7 become
    // null and the size is 3.
    for (int32_t i = 0; i < length; ++i)
        ScriptingArraySetRef(items, i, i < count ? ScriptingObjectForNative(g.found[static_cast<size_t>(i)]) : nullptr);
    FieldAt<int32_t>(list, fields.size) = count;
    // A managed enumerator already running over the list compares this number and so notices the
    // change.
    ++FieldAt<int32_t>(list, fields.version);
    return nullptr;
}

ScriptingObjectPtr ScriptingGetComponentFast(GameObject* gameObject, ScriptingSystemTypeObjectPtr type)
{
    if (gameObject == nullptr)
        return nullptr;
    if (const Type* native = NativeTypeForScriptingClassExact(ScriptingClassFromType(type)))
    {
        Component* c = gameObject->QueryComponentByType(native);
        if (c == nullptr)
            return nullptr;
        // A component that already has its managed object is answered from its handle;
        // ScriptingObjectForNative is needed only for one that has none yet.
        if (ScriptingObjectPtr existing = ScriptingObjectHandleGetObject(c->GetScriptingObjectHandle()))
            return existing;
        return ScriptingObjectForNative(c);
    }
    // By position: no list, not recursive, single result. The last three values have no effect on
    // such a request, as they matter only to recursive searches or array results.
    ComponentSearchRequest request{gameObject, type, nullptr, false, true, true, 0, true};
    return ScriptingGetComponents(request);
}
