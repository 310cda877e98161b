/*
 * Adds components to game objects and destroys components, game objects and whole hierarchies
 * under rules about which types need, exclude or repeat each other. Adding runs in two phases: a
 * recursive check collects the request and its missing prerequisites, then the collected list is
 * created in order. The check, the removal test and the type queries share lazily built rule
 * tables, and script classes are handled through a table of callbacks installed from outside.
 * Destruction first refuses objects in an unsuitable state, then deactivates, detaches and frees,
 * with game object trees going through a delete batch. Searches, message broadcasts and text
 * helpers for logging complete the set.
 */
#include "Runtime/Objects/GameObjects/ComponentUtility.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// Null until SetComponentScriptingOps is called. Single entries may be null too, so code that
// needs an optional callback tests both the table and the entry.
const ComponentScriptingOps* s_ComponentScriptingOps = nullptr;

// In the required table, a needs b on the same game object. In the conflict table, a can't be
// added where b is present.
struct TypePair
{
    const Type* a;
    const Type* b;
};

// Rows whose classes are registered here; rows for classes of other systems never take effect.
const TypePair* RequiredRows(size_t& count)
{
    static const TypePair rows[] = {
        {TypeOf(Camera), TypeOf(Transform)},
        {TypeOf(FlareLayer), TypeOf(Camera)},
        {TypeOf(GUILayer), TypeOf(Camera)},
        {TypeOf(GUIElement), TypeOf(Transform)},
        {TypeOf(MeshFilter), TypeOf(Transform)},
        {TypeOf(Renderer), TypeOf(Transform)},
        {TypeOf(MeshRenderer), TypeOf(Transform)},
        {TypeOf(TrailRenderer), TypeOf(Transform)},
        {TypeOf(SpriteRenderer), TypeOf(Transform)},
        {TypeOf(ParticleSystem), TypeOf(Transform)},
        {TypeOf(ParticleSystemRenderer), TypeOf(Transform)},
        {TypeOf(Light), TypeOf(Transform)},
        {TypeOf(Rigidbody), TypeOf(Transform)},
        {TypeOf(Collider), TypeOf(Transform)},
        {TypeOf(BoxCollider), TypeOf(Transform)},
        {TypeOf(MeshCollider), TypeOf(Transform)},
        {TypeOf(Canvas), TypeOf(RectTransform)},
        {TypeOf(AudioListener), TypeOf(Transform)},
        {TypeOf(AudioSource), TypeOf(Transform)},
        {TypeOf(VideoPlayer), TypeOf(Transform)},
    };
    count = sizeof(rows) / sizeof(rows[0]);
    return rows;
}

const TypePair* ConflictRows(size_t& count)
{
    static const TypePair rows[] = {
        {TypeOf(MeshFilter), TypeOf(SpriteRenderer)},
        {TypeOf(MeshRenderer), TypeOf(SpriteRenderer)},
    };
    count = sizeof(rows) / sizeof(rows[0]);
    return rows;
}

// Built once from the static rows. In required and conflicts the first column is already expanded
// to derived types, so lookups compare it by identity; multiple holds base types and is matched
// with IsDerivedFrom.
struct RuleTables
{
    dynamic_array<TypePair> required{kMemBaseObject};
    dynamic_array<TypePair> conflicts{kMemBaseObject};
    dynamic_array<const Type*> multiple{kMemBaseObject};
};
RuleTables* s_Rules = nullptr;

// A type can be known to the program and still have no runtime index. Such a type must not reach
// ByIndex or the rule tables, because sorting there relies on assigned indices.
bool Registered(const Type* type) { return type && type->runtimeTypeIndex != kTypeIndexUnassigned; }

// Orders by the index of a, then by that of b. Rows of one type therefore sit together, and the
// order in which its prerequisites are checked and created follows type indices, not the order of
// the source rows.
bool ByIndex(const TypePair& x, const TypePair& y)
{
    return x.a->runtimeTypeIndex != y.a->runtimeTypeIndex ? x.a->runtimeTypeIndex < y.a->runtimeTypeIndex
                                                          : x.b->runtimeTypeIndex < y.b->runtimeTypeIndex;
}

// Adds a row to b for each type that FindAllDerivedTypes reports for a. The duplicate test matters
// because source rows may overlap: if MeshRenderer is reported for Renderer, the separate
// MeshRenderer row adds nothing new. b stays as given, since checks for a required type accept
// derived types themselves.
void EnterForDerived(dynamic_array<TypePair>& table, const Type* a, const Type* b)
{
    dynamic_array<const Type*> derived(kMemTempAlloc);
    FindAllDerivedTypes(a, derived, false);
    for (const Type* d : derived)
    {
        bool present = false;
        for (const TypePair& p : table)
            present = present || (p.a == d && p.b == b);
        if (!present)
            table.push_back(TypePair{d, b});
    }
}

// Rows with an unregistered type are dropped when the tables are built and are not tried again
// until FreeRuleTables has reset the pointer. Types must therefore be registered before the first
// rule query of any kind.
const RuleTables& BuildComponentRuleTables()
{
    if (s_Rules)
        return *s_Rules;
    s_Rules = OrvixNew<RuleTables>(kMemBaseObject);
    size_t count = 0;
    const TypePair* rows = RequiredRows(count);
    for (size_t i = 0; i < count; ++i)
        if (Registered(rows[i].a) && Registered(rows[i].b))
            EnterForDerived(s_Rules->required, rows[i].a, rows[i].b);
    rows = ConflictRows(count);
    for (size_t i = 0; i < count; ++i)
        if (Registered(rows[i].a) && Registered(rows[i].b))
        {
            // A conflict has to be found whichever side is added first, so both directions are
            // entered for all pairings of the derived types. The row MeshFilter/SpriteRenderer
            // gives rows that refuse a sprite renderer next to a mesh filter, and a second set
            // that refuses the mesh filter next to a sprite renderer.
            dynamic_array<const Type*> derivedB(kMemTempAlloc);
            FindAllDerivedTypes(rows[i].b, derivedB, false);
            for (const Type* b : derivedB)
                EnterForDerived(s_Rules->conflicts, rows[i].a, b);
            dynamic_array<const Type*> derivedA(kMemTempAlloc);
            FindAllDerivedTypes(rows[i].a, derivedA, false);
            for (const Type* a : derivedA)
                EnterForDerived(s_Rules->conflicts, rows[i].b, a);
        }
    std::sort(s_Rules->required.begin(), s_Rules->required.end(), &ByIndex);
    std::sort(s_Rules->conflicts.begin(), s_Rules->conflicts.end(), &ByIndex);
    // Base types are enough here, because ComponentTypeAllowsMultiple tests with IsDerivedFrom.
    for (const Type* t : {TypeOf(AudioSource), TypeOf(VideoPlayer), TypeOf(MonoBehaviour), TypeOf(BoxCollider), TypeOf(MeshCollider)})
        if (Registered(t))
            s_Rules->multiple.push_back(t);
    return *s_Rules;
}

// Resetting the pointer is what makes the next query rebuild the tables instead of reading freed
// memory.
void FreeRuleTables(void*)
{
    OrvixDelete(s_Rules, kMemBaseObject);
    s_Rules = nullptr;
}
// No initialise callback is registered, since the first query builds the tables. Cleanup alone is
// needed here.
RuntimeInitializeAndCleanupRegistrar s_RulesRegistrar(nullptr, &FreeRuleTables, 0);

// Replaces earlier text instead of adding to it. Callers that don't want a message pass null.
void SetError(CoreString* error, const CoreString& text)
{
    if (error)
        *error = text;
}

// One component to be created. scriptClass stays null for engine components and names the script
// class when type is MonoBehaviour.
struct ComponentRequest
{
    const Type* type;
    const ScriptingClass* scriptClass;
};

// Can yield null, which the callers that dereference the result test for.
const Type* ComponentType(const ComponentPair& pair) { return GetTypeRegistry()->GetRuntimeType(static_cast<uint32_t>(pair.typeIndex)); }

// Compares the exact type. The registration test comes first so that nothing counts as a script
// while MonoBehaviour itself is unregistered.
bool IsScriptType(const Type* type) { return Registered(TypeOf(MonoBehaviour)) && type == TypeOf(MonoBehaviour); }

// An abstract required type is named by the concrete classes that would do.
void RefuseAbstractRequirement(const Type* required, const char* goName, CoreString* error)
{
    // The list is quoted and joined for the message: two candidates A and B give 'A' or 'B'.
    dynamic_array<const Type*> concrete(kMemTempAlloc);
    FindAllDerivedTypes(required, concrete, true);
    CoreString list;
    for (size_t i = 0; i < concrete.size(); ++i)
    {
        if (i)
            list += " or ";
        list += "'";
        list += concrete[i]->name;
        list += "'";
    }
    SetError(error, FormatString("Adding component failed. Add required component of type %s to the game object '%s' first.", list.c_str(), goName));
}

// Declared ahead because the two checks call each other: a script can require engine components,
// which run through the general check, and that check hands scripts back to the script rules.
bool CanAddComponentRecursive(GameObject& go, const Type* type, const ScriptingClass* scriptClass, dynamic_array<ComponentRequest>& toAdd,
    dynamic_array<ComponentRequest>& pending, CoreString* error);
bool CanAddScriptRecursive(GameObject& go, const ScriptingClass* scriptClass, const char* scriptName, dynamic_array<ComponentRequest>& toAdd,
    dynamic_array<ComponentRequest>& pending, CoreString* error);

// Checks one request and, depth first, its missing prerequisites, without changing the game
// object. pending receives a type on the way in and toAdd receives it on the way out. For
// FlareLayer on an object without components, pending becomes FlareLayer, Camera, Transform, while
// toAdd becomes Transform, Camera, FlareLayer. On a refusal both lists may be partly filled, so
// the caller must discard them.
bool CanAddComponentRecursive(GameObject& go, const Type* type, const ScriptingClass* scriptClass, dynamic_array<ComponentRequest>& toAdd,
    dynamic_array<ComponentRequest>& pending, CoreString* error)
{
    const RuleTables& rules = BuildComponentRuleTables();
    const char* name = go.GetName();
    if (go.IsDestroying())
    {
        SetError(error, "Can't add component to object that is being destroyed.");
        return false;
    }
    if (!Registered(type) || !type->IsDerivedFrom(TypeOf(Component)))
    {
        SetError(error, FormatString("Can't add component because '%s' is not derived from Component.", type->name));
        return false;
    }
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
    {
        const Type* existing = ComponentType(go.GetComponentPairAtIndex(i));
        if (existing && ComponentTypesConflict(type, existing))
        {
            SetError(error, FormatString("Can't add component '%s' to %s because it conflicts with the existing '%s' derived component!", type->name, name,
                                existing->name));
            return false;
        }
    }
    // Members of the same request must also get along with each other. If a script requires
    // MeshFilter and SpriteRenderer and the object has neither, the second one is refused here,
    // before anything has been created.
    for (const ComponentRequest& request : pending)
        if (ComponentTypesConflict(type, request.type))
        {
            SetError(error, FormatString("Can't add component '%s' to %s because it conflicts with the '%s' derived component!", type->name, name,
                                request.type->name));
            return false;
        }
    // This looks at components already on the object, not at pending ones. Types in the multiple
    // list, such as AudioSource, pass even when one is present.
    if (go.QueryComponentByType(type) && !ComponentTypeAllowsMultiple(type))
    {
        SetError(error, FormatString("Can't add component '%s' to %s because such a component is already added to the game object!", type->name, name));
        return false;
    }
    // Both conditions are needed: a persistent object without this hide flag passes, and so does a
    // flagged object that isn't persistent.
    if (go.IsPersistent() && (go.GetHideFlags() & 8))
    {
        SetError(error, FormatString("Can't add component '%s' to %s because the game object is a generated prefab and can only be modified through an "
                                     "AssetPostprocessor.",
                            type->name, name));
        return false;
    }
    // Catches an abstract type that was asked for directly. Abstract prerequisites are stopped
    // before the recursive call, where the message can list concrete classes to choose from.
    if (type->isAbstract)
    {
        SetError(error, FormatString("Cannot add component of type '%s' because it is abstract. Add component of type that is derived from '%s' instead.",
                            type->name, type->name));
        return false;
    }
    // Must happen before the prerequisites are walked. If two types require each other, the inner
    // walk finds the outer one in pending and stops; without this entry the recursion would not
    // end.
    pending.push_back(ComponentRequest{type, scriptClass});

    for (const TypePair& row : rules.required)
    {
        if (row.a != type)
            continue;
        const Type* required = row.b;
        if (go.QueryComponentByType(required))
            continue;
        // A pending type that derives from the required one will do, so a prerequisite shared by
        // several types in the request is collected once. Without this test a Transform needed by
        // two of them would be requested twice.
        bool requested = false;
        for (const ComponentRequest& request : pending)
            requested = requested || request.type->IsDerivedFrom(required);
        if (requested)
            continue;
        if (required->isAbstract)
        {
            RefuseAbstractRequirement(required, name, error);
            return false;
        }
        if (!CanAddComponentRecursive(go, required, nullptr, toAdd, pending, error))
            return false;
    }

    // Engine prerequisites are settled first, then the script class is judged. Zero from
    // validateScript means the class may be added; other codes pick a message, with the default
    // covering codes not listed.
    if (IsScriptType(type))
    {
        if (scriptClass == nullptr || s_ComponentScriptingOps == nullptr || s_ComponentScriptingOps->validateScript == nullptr)
        {
            SetError(error, "Can't add script behaviour because the script couldn't be found.");
            return false;
        }
        const int32_t result = s_ComponentScriptingOps->validateScript(scriptClass);
        const char* scriptName = s_ComponentScriptingOps->scriptClassName ? s_ComponentScriptingOps->scriptClassName(scriptClass) : "";
        const char* text = nullptr;
        switch (result)
        {
        case 0: break;
        case -3: text = "Can't add script behaviour %s. The scripts file name does not match the name of the class defined in the script!"; break;
        case 1: text = "Can't add script behaviour %s because it is an editor script. To attach a script it needs to be outside the 'Editor' folder."; break;
        case -5: text = "Can't add script behaviour %s. The script can't be an interface!"; break;
        case -4: text = "Can't add script behaviour %s. The script class can't be abstract!"; break;
        case -1: text = "Script %s has not finished compilation yet. Please wait until compilation of the script has finished and try again."; break;
        case -6: text = "Can't add script behaviour %s. Generic MonoBehaviours are not supported!"; break;
        default: text = "Can't add script behaviour %s. The script needs to derive from MonoBehaviour!"; break;
        }
        // The chosen text is itself the format string, so a message added to the switch must
        // contain exactly one %s, for the script name.
        if (text)
        {
            SetError(error, FormatString(text, scriptName));
            return false;
        }
        if (!CanAddScriptRecursive(go, scriptClass, scriptName, toAdd, pending, error))
            return false;
    }
    // Appending after the prerequisites is what gives toAdd its creation order and puts the
    // originally requested component last.
    toAdd.push_back(ComponentRequest{type, scriptClass});
    return true;
}

// A script component of the game object whose class is the given one or derives from it; null for none.
Component* ScriptComponentOfClass(GameObject& go, const ScriptingClass* klass)
{
    // The callers have to make sure that the callback table, scriptClassOf and isClassOrDerived
    // are present. The first match in component order wins, and a script component without a class
    // is skipped.
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
    {
        Component* component = go.GetComponentAtIndex(i);
        if (component == nullptr || !IsScriptType(ComponentType(go.GetComponentPairAtIndex(i))))
            continue;
        const ScriptingClass* own = s_ComponentScriptingOps->scriptClassOf(*component);
        if (own && s_ComponentScriptingOps->isClassOrDerived(own, klass))
            return component;
    }
    return nullptr;
}

// The script-only rules: one script of a single-instance class, and the components the script requires.
bool CanAddScriptRecursive(GameObject& go, const ScriptingClass* scriptClass, const char* scriptName, dynamic_array<ComponentRequest>& toAdd,
    dynamic_array<ComponentRequest>& pending, CoreString* error)
{
    if (s_ComponentScriptingOps->singleInstanceClass && s_ComponentScriptingOps->scriptClassOf && s_ComponentScriptingOps->isClassOrDerived)
    {
        // The callback may name a base class of the script, or null for no limit. If Base is
        // limited and the object carries Derived, single is Base while the existing class is
        // Derived, so the longer message explains which class sets the limit. When both are the
        // same class the short message is enough.
        const ScriptingClass* single = s_ComponentScriptingOps->singleInstanceClass(scriptClass);
        Component* existing = single ? ScriptComponentOfClass(go, single) : nullptr;
        if (existing)
        {
            const ScriptingClass* existingClass = s_ComponentScriptingOps->scriptClassOf(*existing);
            const char* existingName = s_ComponentScriptingOps->scriptClassName(existingClass);
            if (single == existingClass)
                SetError(error, FormatString("Can't add '%s' to %s because a '%s' is already added to the game object!", scriptName, go.GetName(), existingName));
            else
                SetError(error, FormatString("Can't add '%s' to %s because a '%s' is already added to the game object!\nA GameObject can only contain one '%s' component.",
                                    scriptName, go.GetName(), existingName, s_ComponentScriptingOps->scriptClassName(single)));
            return false;
        }
    }
    if (s_ComponentScriptingOps->requiredComponents == nullptr)
        return true;
    // Up to 16 requirements fit on the stack. The callback's result can exceed the capacity passed
    // to it, and that is the signal to ask again with a larger buffer.
    RequiredComponentType few[16];
    dynamic_array<RequiredComponentType> many(kMemTempAlloc);
    RequiredComponentType* required = few;
    int32_t count = s_ComponentScriptingOps->requiredComponents(scriptClass, few, 16);
    if (count > 16)
    {
        many.resize_uninitialized(static_cast<size_t>(count));
        // For 20 requirements the first call returns 20, the buffer gets 20 entries and the second
        // call fills them. Taking the smaller count keeps the loop inside the buffer if the second
        // answer is larger, and off unfilled entries if it is smaller.
        count = std::min(count, s_ComponentScriptingOps->requiredComponents(scriptClass, many.data(), count));
        required = many.data();
    }
    for (int32_t i = 0; i < count; ++i)
    {
        const RequiredComponentType& r = required[i];
        bool present = false;
        // Script components share one engine type, so a required script must be matched by script
        // class, among the object's components and the pending requests alike. A derived script
        // class satisfies the requirement.
        if (r.scriptClass)
        {
            present = s_ComponentScriptingOps->scriptClassOf && s_ComponentScriptingOps->isClassOrDerived && ScriptComponentOfClass(go, r.scriptClass);
            for (const ComponentRequest& request : pending)
                present = present || (request.scriptClass && s_ComponentScriptingOps->isClassOrDerived(request.scriptClass, r.scriptClass));
        }
        else
        {
            present = go.QueryComponentByType(r.type) != nullptr;
            for (const ComponentRequest& request : pending)
                present = present || request.type->IsDerivedFrom(r.type);
        }
        if (present)
            continue;
        if (r.type->isAbstract)
        {
            RefuseAbstractRequirement(r.type, go.GetName(), error);
            return false;
        }
        // Goes back through the general check, so a component required by a script meets the same
        // conflict, duplicate and prerequisite rules as one requested directly.
        if (!CanAddComponentRecursive(go, r.type, r.scriptClass, toAdd, pending, error))
            return false;
    }
    return true;
}

// Creates and attaches one component without consulting the rule tables. It relies on
// CanAddComponentRecursive having accepted the type and on prerequisites having been added by
// earlier calls.
Component* AddComponentUnchecked(GameObject& go, const Type* type, const ScriptingClass* scriptClass, CoreString* error)
{
    if (type == TypeOf(Transform) && go.QueryComponentExactType(TypeOf(Transform)))
    {
        SetError(error, "Can't add a Transform component because one is already added.");
        return nullptr;
    }
    Object* object = ObjectProduce(TypeOf(Component), type, 0, kMemBaseObject, kCreateObjectDefault);
    Component* component = static_cast<Component*>(object);
    if (component == nullptr)
    {
        SetError(error, FormatString("Failure to create component of type '%s' (0x%08X)", type->name, static_cast<uint32_t>(type->classID)));
        return nullptr;
    }
    component->Reset();
    // A game object keeps a single transform. If it has one, the new component takes its place
    // instead of joining the list; this is how the RectTransform that Canvas requires can arrive
    // on an object with a plain Transform. A first transform goes to the front of the component
    // list.
    if (type->IsDerivedFrom(TypeOf(Transform)))
    {
        if (go.QueryComponent<Transform>())
            go.ReplaceTransform(static_cast<Transform*>(component));
        else
        {
            go.AddComponentAtFront(component);
            component->Reset();
            component->SmartReset();
        }
    }
    else
    {
        go.AddComponentInternal(component);
        // The script is bound after attachment but before the second Reset and SmartReset, so
        // those run on a component that already has its game object and its script class.
        if (scriptClass && s_ComponentScriptingOps && s_ComponentScriptingOps->bindScript && !s_ComponentScriptingOps->bindScript(*component, scriptClass))
            return nullptr;
        component->Reset();
        component->SmartReset();
    }
    // Other components hear of the newcomer before its AwakeFromLoad runs. The payload carries the
    // pointer as an integer, so a receiver has to cast it back to Component.
    MessageData data;
    data.parameterClass = TypeOf(Component);
    data.payload = reinterpret_cast<intptr_t>(component);
    GameObjectSendMessage(&go, kDidAddComponent, data);
    component->AwakeFromLoad(kAwakeFromLoadQueue);
    return component;
}

// context is the instance ID of the object the message concerns, or 0 for none.
void Report(const char* text, int32_t line, int32_t context) { ReportLogMessage(text, 0, __FILE__, line, kLogModeError, context); }
} // namespace

// Keeps the pointer, not a copy, so the table must outlive its use here. With null, adding a
// script is refused and script lookups find nothing.
void SetComponentScriptingOps(const ComponentScriptingOps* ops) { s_ComponentScriptingOps = ops; }

// Answers for direct rules only and matches required exactly. FlareLayer needs Camera and Camera
// needs Transform, but that chain is not followed here; the recursive check does so one step at a
// time.
bool ComponentTypeRequires(const Type* type, const Type* required)
{
    for (const TypePair& row : BuildComponentRuleTables().required)
        if (row.a == type && row.b == required)
            return true;
    return false;
}

// The order of the arguments doesn't matter, because the table holds each conflict in both
// directions.
bool ComponentTypesConflict(const Type* a, const Type* b)
{
    for (const TypePair& row : BuildComponentRuleTables().conflicts)
        if (row.a == a && row.b == b)
            return true;
    return false;
}

// type must not be null, as it is dereferenced without a test.
bool ComponentTypeAllowsMultiple(const Type* type)
{
    for (const Type* t : BuildComponentRuleTables().multiple)
        if (type->IsDerivedFrom(t))
            return true;
    return false;
}

// All checks finish before the first component is created, so a refused request leaves the game
// object as it was. If creation itself fails, the loop stops and components added by earlier steps
// stay. On success the result is the requested component, not one of its prerequisites.
Component* AddComponentWithDependencies(GameObject& go, const Type* type, const ScriptingClass* scriptClass, CoreString* error)
{
    if (type == nullptr)
        return nullptr;
    dynamic_array<ComponentRequest> pending(kMemTempAlloc);
    dynamic_array<ComponentRequest> toAdd(kMemTempAlloc);
    if (!CanAddComponentRecursive(go, type, scriptClass, toAdd, pending, error) || toAdd.empty())
        return nullptr;
    Component* last = nullptr;
    for (const ComponentRequest& request : toAdd)
    {
        CoreString stepError;
        // Each step writes to its own string, which is then appended, so the text of one step
        // doesn't overwrite that of another.
        last = AddComponentUnchecked(go, request.type, request.scriptClass, &stepError);
        if (error && !stepError.empty())
            *error += stepError;
        if (last == nullptr)
            return nullptr;
    }
    return last;
}

// Engine types take precedence over script classes of the same name. The optional 12-character
// prefix is cut first, so OrvixEngine.Camera is looked up as Camera, and error texts show the
// shortened name.
Component* AddComponentByName(GameObject& go, const char* className, CoreString* error)
{
    if (className == nullptr)
        return nullptr;
    if (strncmp(className, "OrvixEngine.", 12) == 0)
        className += 12;
    const Type* type = FindTypeByName(className);
    if (type && type->IsDerivedFrom(TypeOf(Component)))
        return AddComponentWithDependencies(go, type, nullptr, error);
    // Also reached when an engine type was found that isn't a component, so a script of that name
    // still gets its chance. If there is no script either, type decides which of the two messages
    // fits.
    const ScriptingClass* script =
        s_ComponentScriptingOps && s_ComponentScriptingOps->findScriptClassByName ? s_ComponentScriptingOps->findScriptClassByName(className) : nullptr;
    if (script)
        return AddComponentWithDependencies(go, TypeOf(MonoBehaviour), script, error);
    if (type)
        SetError(error, FormatString("Can't add component because '%s' is not derived from Component.", className));
    else
        SetError(error, FormatString("Can't add component because class '%s' doesn't exist!", className));
    return nullptr;
}

// The array must end with a null pointer; a null array means no components. A name that fails is
// logged and the remaining names are still tried.
void AddComponentsByName(GameObject& go, const char* const* classNames)
{
    if (classNames == nullptr)
        return;
    for (size_t i = 0; classNames[i]; ++i)
    {
        CoreString error;
        if (AddComponentByName(go, classNames[i], &error) == nullptr && !error.empty())
            Report(error.c_str(), i == 0 ? 781 : 789, go.GetInstanceID());
    }
}

// Flags and name are in place before the object awakes, and activation comes before the components
// are added, so with activate set they join an object that has already been activated. A component
// that can't be added is logged, and the game object is returned all the same.
GameObject* CreateGameObjectWithFlags(const char* name, bool activate, uint32_t hideFlags, const char* const* classNames)
{
    GameObject* go = ObjectProduce<GameObject>(kMemBaseObject);
    if (go == nullptr)
        return nullptr;
    go->SetHideFlags(hideFlags);
    go->Reset();
    go->SetName(name);
    go->AwakeFromLoad(kAwakeFromLoadQueue);
    if (activate)
        go->Activate();
    AddComponentsByName(*go, classNames);
    return go;
}

GameObject* CreateGameObjectWithComponents(const char* name, const char* const* classNames)
{
    return CreateGameObjectWithFlags(name, true, 0, classNames);
}

// Returns false without a message if the component is detached or isn't in its game object's list,
// so error can be empty after a refusal. Only the engine rule table is consulted for dependants,
// not what scripts require.
bool CanRemoveComponent(Component& component, CoreString* error)
{
    GameObject* go = component.GetGameObjectPtr();
    if (go == nullptr || go->GetComponentIndex(&component) < 0)
        return false;
    const Type* type = component.GetType();
    if (type == TypeOf(Transform))
    {
        SetError(error, FormatString("Can't destroy Transform component of '%s'. If you want to destroy the game object, please call 'Destroy' on the game "
                                     "object instead. Destroying the transform component is not allowed.",
                            go->GetName()));
        return false;
    }
    // Script components count as the same only with the same script class.
    const bool script = IsScriptType(type) && s_ComponentScriptingOps && s_ComponentScriptingOps->scriptClassOf;
    const ScriptingClass* scriptClass = script ? s_ComponentScriptingOps->scriptClassOf(component) : nullptr;
    // Counts the component itself too, so a value below 2 means that it is the last of its kind.
    // With two equal components one can go even if others depend on the type, because the
    // remaining one still serves them.
    int sameType = 0;
    CoreString dependants;
    for (size_t i = 0; i < go->GetComponentCount(); ++i)
    {
        const Type* other = ComponentType(go->GetComponentPairAtIndex(i));
        if (other == nullptr)
            continue;
        if (other == type && (!script || s_ComponentScriptingOps->scriptClassOf(*go->GetComponentAtIndex(i)) == scriptClass))
            ++sameType;
        // The rule's required type may be a base of the one being removed. The break lists a
        // dependent component once, even if several of its rules match. Removing the only Camera
        // next to a FlareLayer and a GUILayer gives the list "FlareLayer, GUILayer", in component
        // order.
        for (const TypePair& row : BuildComponentRuleTables().required)
            if (row.a == other && type->IsDerivedFrom(row.b))
            {
                if (!dependants.empty())
                    dependants += ", ";
                dependants += other->name;
                break;
            }
    }
    if (sameType < 2 && !dependants.empty())
    {
        CoreString name(type->name);
        if (scriptClass && s_ComponentScriptingOps->scriptClassName)
            name = FormatString("%s (Script)", s_ComponentScriptingOps->scriptClassName(scriptClass));
        SetError(error, FormatString("Can't remove %s because %s depends on it", name.c_str(), dependants.c_str()));
        return false;
    }
    // Text left in the caller's string from an earlier attempt must not look like a refusal of
    // this one.
    if (error)
        error->clear();
    return true;
}

// A null object counts as allowed, so the caller still has to deal with null. A refusal is logged
// here.
bool IsDestroyAllowed(Object* object)
{
    if (object && (object->GetHideFlags() & 64))
    {
        ReportLogMessageFormat(0, __FILE__, 1301, kLogModeError, object->GetInstanceID(), "Destroying object \"%s\" is not allowed at this time.",
            object->GetName());
        return false;
    }
    return true;
}

namespace
{
const char kDestroyedMultipleTimes[] = "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";

// Returns 1 if the component is gone afterwards and 0 if it was refused. force skips the
// dependency check alone; the refusals for forbidden moments, for objects in transition and for
// transforms still apply.
int32_t DestroyComponentChecked(Component& component, bool force)
{
    // From the script's own OnDisable/OnDestroy: the outer destruction still runs on this object.
    if (s_ComponentScriptingOps && s_ComponentScriptingOps->isBeingDestroyed && IsScriptType(component.GetType()) &&
        s_ComponentScriptingOps->isBeingDestroyed(component))
    {
        Report(kDestroyedMultipleTimes, 1479, 0);
        return 0;
    }
    GameObject* go = component.GetGameObjectPtr();
    // Without a game object there is no component list to update and no activation state to
    // respect, so the component is told and freed at once.
    if (go == nullptr)
    {
        component.WillDestroyComponent();
        DestroyObjectAndFree(&component);
        return 1;
    }
    if (GetObjectModeFlags() & kDisallowImmediateDestruction)
    {
        Report("Destroying components immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must "
               "use Destroy instead.",
            1489, component.GetInstanceID());
        return 0;
    }
    if (go->IsDestroying())
    {
        Report(kDestroyedMultipleTimes, 1495, 0);
        return 0;
    }
    if (go->GetActivationState() & 0xF)
    {
        Report("Cannot destroy Component while GameObject is being activated or deactivated.", 1502, go->GetInstanceID());
        return 0;
    }
    if (!force)
    {
        CoreString error;
        if (!CanRemoveComponent(component, &error))
        {
            Report(error.c_str(), 1509, component.GetInstanceID());
            return 0;
        }
    }
    // Needed besides CanRemoveComponent, because a forced call doesn't go through that function.
    if (component.Is<Transform>())
    {
        const char* className = component.GetClassName();
        ReportLogMessageFormat(0, __FILE__, 1525, kLogModeError, component.GetInstanceID(),
            "Can't destroy %s component of '%s'. If you want to destroy the game object, please call 'Destroy' on the game object instead. Destroying "
            "the %s component is not allowed.",
            className, go->GetName(), className);
        return 0;
    }
    // Deactivate and WillDestroyComponent may run code that destroys this very component. The ID
    // is saved while the object is surely alive, and after each callback it is looked up before
    // the component is touched again. If it has vanished, the goal is reached and the result is 1.
    const int32_t id = component.GetInstanceID();
    if (go->IsActive())
        component.Deactivate(1);
    if (FindRegisteredObject(id) == nullptr)
        return 1;
    component.WillDestroyComponent();
    if (FindRegisteredObject(id) == nullptr)
        return 1;
    // The index is looked up only now, because the callbacks above may have changed the component
    // list.
    const int32_t index = go->GetComponentIndex(&component);
    if (index < 0)
    {
        Report("Component Removing internal failure", 1551, id);
        return 0;
    }
    // Taken off the list before it is freed, so the game object doesn't keep a pointer to a dead
    // component.
    go->RemoveComponentAtIndex(static_cast<size_t>(index));
    DestroyObjectAndFree(&component);
    return 1;
}

Transform* TransformOf(GameObject& go) { return go.QueryComponent<Transform>(); }

// Parents before children; a subtree whose top is mid-activation is reported and left alone.
void MarkForDestruction(GameObject& go, size_t& count, int32_t line)
{
    // A skipped subtree adds nothing to count. As its objects are not marked as being destroyed
    // here, BatchHierarchy leaves them out as well.
    if (go.GetActivationState() & 0xF)
    {
        Report("Cannot destroy GameObject while it is being activated or deactivated.", line, go.GetInstanceID());
        return;
    }
    go.WillDestroyGameObject();
    // Counts the game object plus its components, to size the batch. A parent with 3 components
    // and one child with 2 give 4 + 3 = 7.
    count += go.GetComponentCount() + 1;
    if (Transform* t = TransformOf(go))
        for (size_t i = 0; i < t->GetChildCount(); ++i)
            if (Transform* child = t->GetChild(i))
                if (GameObject* childGo = child->GetGameObjectPtr())
                    MarkForDestruction(*childGo, count, line);
}

// A persistent object is released from the persistent manager before it enters the batch. If the
// batch takes no more, its contents are committed, a new batch is begun and the object is offered
// again, so objects added earlier may already be gone when this returns.
void AddToBatch(DeleteObjectsBatch& batch, Object* object)
{
    if (object->IsPersistent())
        PersistentManagerMakeObjectUnpersistent(object->GetInstanceID(), kUnpersistObjectDestroyed);
    if (!AddToDeleteObjectsBatch(batch, object))
    {
        CommitDeleteObjectsBatch(batch);
        BeginDeleteObjectsBatch(batch, kMaxDeleteBatchObjects);
        AddToDeleteObjectsBatch(batch, object);
    }
}

// Children go in first, then the components, then the game object itself. The order matters
// because a full batch is committed midway: the Transform is still needed to reach the children,
// and the game object to reach its components.
void BatchHierarchy(GameObject& go, DeleteObjectsBatch& batch)
{
    if (go.GetActivationState() & 0xF)
    {
        Report("Cannot destroy GameObject while it is being activated or deactivated.", 1350, go.GetInstanceID());
        return;
    }
    if (!go.IsDestroying())
        return; // skipped while marking
    if (Transform* t = TransformOf(go))
        for (size_t i = 0; i < t->GetChildCount(); ++i)
            if (Transform* child = t->GetChild(i))
                if (GameObject* childGo = child->GetGameObjectPtr())
                    BatchHierarchy(*childGo, batch);
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (Component* c = go.GetComponentAtIndex(i))
            AddToBatch(batch, c);
    AddToBatch(batch, &go);
}

// Adapts DestroyObjectChecked to the delayed call. The result is dropped, so a refusal shows up
// only in the log.
int32_t DestroyCallback(Object* object, void*)
{
    DestroyObjectChecked(object, false);
    return 0;
}
} // namespace

// Deactivation comes first, while the tree is still whole. Marking then sizes the batch, and the
// root is detached from its parent before anything is freed. The caller is expected to have made
// the state checks that DestroyObjectChecked makes.
void DestroyGameObjectHierarchy(GameObject& go)
{
    go.Deactivate(2);
    size_t count = 0;
    MarkForDestruction(go, count, 1364);
    Transform* root = TransformOf(go);
    if (root)
    {
        TransformDetachForDestroy(*root);
        // Nothing of the subtree uses its block any more; dissolving it spares every child its own detach.
        if (root->GetHierarchy() && root->GetNodeIndex() == 0)
            TransformDissolveHierarchy(*root);
    }
    // Zero means that marking refused the root itself, so there is nothing to batch.
    if (count == 0)
        return;
    DeleteObjectsBatch batch;
    BeginDeleteObjectsBatch(batch, static_cast<uint32_t>(count));
    BatchHierarchy(go, batch);
    CommitDeleteObjectsBatch(batch);
}

// Returns 1 if destruction was carried out and 0 for null or a refusal. Components take their own
// path, where force matters; for game objects and other objects it has no effect. Objects that are
// neither are freed directly, except for AssetBundle, which is recognised by its class name.
int32_t DestroyObjectChecked(Object* object, bool force)
{
    if (object == nullptr)
        return 0;
    if (Component* component = dynamic_object_cast<Component>(object))
        return DestroyComponentChecked(*component, force);
    GameObject* go = dynamic_object_cast<GameObject>(object);
    if (go == nullptr)
    {
        if (strcmp(object->GetClassName(), "AssetBundle") == 0)
        {
            Report("Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an AssetBundle.", 1604,
                object->GetInstanceID());
            return 0;
        }
        DestroyObjectAndFree(object);
        return 1;
    }
    const int32_t id = go->GetInstanceID();
    if (GetObjectModeFlags() & kDisallowImmediateDestruction)
    {
        Report("Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must use "
               "Destroy instead.",
            1569, id);
        return 0;
    }
    if (go->IsDestroying())
    {
        Report(kDestroyedMultipleTimes, 1576, 0);
        return 0;
    }
    if (go->GetActivationState() & 0xF)
    {
        Report("Cannot destroy GameObject while it is being activated or deactivated.", 1582, id);
        return 0;
    }
    // The parent may be in the middle of walking its children. Destroying one of them then would
    // change the child list under that walk, so the request is refused.
    Transform* t = TransformOf(*go);
    GameObject* parentGo = t && t->GetParent() ? t->GetParent()->GetGameObjectPtr() : nullptr;
    if (parentGo && (parentGo->GetActivationState() == kGameObjectActivatingChildren || parentGo->GetActivationState() == kGameObjectDeactivatingChildren))
    {
        Report("Cannot destroy GameObject while it's parent is being activated or deactivated.", 1592, id);
        return 0;
    }
    DestroyGameObjectHierarchy(*go);
    return 1;
}

// The instance ID is handed over as the call's target instead of the pointer, with 0 standing for
// null. The checks run when the call fires, so the state at that time decides, not the state now.
void DestroyObjectDelayed(Object* object, float delay)
{
    CallDelayed(&DestroyCallback, object ? object->GetInstanceID() : 0, delay, nullptr, 0.0f, nullptr,
        kRunAfterFixedUpdate | kRunDynamicFrameRate | kCallOnClearAll);
}

// IDs are collected before anything is sent, because a receiver may destroy or deactivate objects.
// Each ID is resolved again just before its turn, and objects created meanwhile are not visited.
// All receivers share one data object, so a change made by one is seen by the next.
void SendMessageToAllActiveGameObjects(const MessageIdentifier& message, MessageData& data)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(GameObject), ids, false);
    for (int32_t id : ids)
        if (GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id)))
            if (go->IsActive())
                GameObjectSendMessage(go, message, data);
}

// Walks the lists of active objects, tagged ones first, instead of looking at all game objects.
// The lists are circular with a head node that owns nothing, and a null next ends the walk at
// once. Sending starts after both walks, so receivers can't disturb them.
void SendMessageToActiveGameObjects(const MessageIdentifier& message, const MessageData& data)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (GameObjectListNode* list : {&GameObject::GetActiveTaggedList(), &GameObject::GetActiveUntaggedList()})
        for (GameObjectListNode* node = list->next; node && node != list; node = node->next)
            if (node->owner)
                ids.push_back(node->owner->GetInstanceID());
    for (int32_t id : ids)
    {
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id));
        if (!go || !go->IsActive())
            continue;
        // A fresh copy for each receiver keeps one receiver's changes from reaching the next, and
        // leaves the caller's data untouched.
        MessageData copy = data;
        GameObjectSendMessage(go, message, copy);
    }
}

// The search starts at the object itself and climbs, so the nearest match wins. It moves along
// transforms: an object without one yields null, even for its own components.
Component* FindComponentInParents(GameObject& go, const Type* type)
{
    for (Transform* t = TransformOf(go); t; t = t->GetParent())
        if (GameObject* owner = t->GetGameObjectPtr())
            if (Component* c = owner->QueryComponentByType(type))
                return c;
    return nullptr;
}

// The engine type can't tell one script from another, so scripts are matched by class, with
// derived classes accepted. Other types ignore scriptClass.
Component* GetComponentOfTypeOrScript(GameObject& go, const Type* type, const ScriptingClass* scriptClass)
{
    if (!IsScriptType(type))
        return go.QueryComponentByType(type);
    if (scriptClass == nullptr || s_ComponentScriptingOps == nullptr || s_ComponentScriptingOps->scriptClassOf == nullptr ||
        s_ComponentScriptingOps->isClassOrDerived == nullptr)
        return nullptr;
    return ScriptComponentOfClass(go, scriptClass);
}

// Appends to out without clearing it: the object's own components first, then each child's subtree
// in order. Unless inactive objects are included, an inactive one ends the walk for its whole
// subtree.
void CollectComponentsInChildren(GameObject& go, bool includeInactive, const Type* type, dynamic_array<Component*>& out)
{
    if (!includeInactive && !go.IsActive())
        return;
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (IsDerivedFromTypeIndex(static_cast<uint32_t>(go.GetComponentPairAtIndex(i).typeIndex), type))
            out.push_back(go.GetComponentAtIndex(i));
    if (Transform* t = TransformOf(go))
        for (size_t i = 0; i < t->GetChildCount(); ++i)
            if (Transform* child = t->GetChild(i))
                if (GameObject* childGo = child->GetGameObjectPtr())
                    CollectComponentsInChildren(*childGo, includeInactive, type, out);
}

// Returns the first enabled camera found on an active object with the tag tested below. A disabled
// camera doesn't end the search, which moves on to the next object. A null next means that the
// list has no nodes to walk.
Component* FindMainCamera()
{
    GameObjectListNode& tagged = GameObject::GetActiveTaggedList();
    if (tagged.next == nullptr)
        return nullptr;
    for (GameObjectListNode* node = tagged.next; node != &tagged; node = node->next)
    {
        GameObject* go = node->owner;
        if (go->GetTag() != 5)
            continue;
        Component* camera = go->QueryComponentByType(TypeOf(Camera));
        if (camera && camera->GetEnabled())
            return camera;
    }
    return nullptr;
}

// The values must be reset before the object awakes, so that AwakeFromLoad works on the defaults
// and not on the old state.
void ResetAndAwake(Object& object)
{
    object.Reset();
    object.SmartReset();
    object.AwakeFromLoad(kDefaultAwakeFromLoad);
}

// An object called Main gives "Main (OrvixEngine.Camera)" for a Camera, but "Main (Mover)" for a
// script of class Mover, as the script class name replaces the prefixed engine name. Null gives
// "null". If a script has no class or the callbacks are absent, the engine name stays.
CoreString DescribeObject(const Object* object)
{
    if (object == nullptr)
        return CoreString("null");
    CoreString className = FormatString("OrvixEngine.%s", object->GetClassName());
    const Component* component = dynamic_object_cast<Component>(const_cast<Object*>(object));
    if (component && IsScriptType(component->GetType()) && s_ComponentScriptingOps && s_ComponentScriptingOps->scriptClassOf &&
        s_ComponentScriptingOps->scriptClassName)
        if (const ScriptingClass* klass = s_ComponentScriptingOps->scriptClassOf(*const_cast<Component*>(component)))
            className = s_ComponentScriptingOps->scriptClassName(klass);
    return FormatString("%s (%s)", object->GetName(), className.c_str());
}

// A component stands for its game object. The result is empty when there is no game object, as
// with a detached component. Without a Transform the path is just the object's name.
CoreString SceneHierarchyPath(const Object* object)
{
    const GameObject* go = dynamic_object_cast<GameObject>(const_cast<Object*>(object));
    if (go == nullptr)
        if (const Component* c = dynamic_object_cast<Component>(const_cast<Object*>(object)))
            go = c->GetGameObjectPtr();
    if (go == nullptr)
        return CoreString();
    Transform* t = go->QueryComponent<Transform>();
    CoreString path = t ? TransformGetPath(*t, nullptr) : CoreString(go->GetName());
    if (path.empty())
        return path;
    return FormatString("Scene hierarchy path \"%s\"", path.c_str());
}
