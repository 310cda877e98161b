/*
 * Ties a script asset, which stores its class only by assembly, namespace and class name, to the
 * managed class behind it. MonoScriptRebuildCache looks the names up through the live MonoManager
 * and holds one reference to the resulting cache, from which the class and script type are then
 * read. The names must therefore be set before the script awakes. Scripts made in code also enter
 * their instance IDs in the manager's sorted list, which the find functions walk.
 */
#include "Runtime/ScriptingBridge/MonoScript.h"

#include <algorithm>
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

TextAsset::TextAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Script(kMemString) {}
TextAsset::~TextAsset() = default;

MonoScript::MonoScript(MemoryLabel label, ObjectCreationMode mode)
    : TextAsset(label, mode), m_ExecutionOrder(0), m_PropertiesHash(), m_ScriptCache(nullptr), m_ClassName(kMemString),
      m_Namespace(kMemString), m_AssemblyName(kMemString), m_IsEditorScript(false)
{
}

// ReleaseBeforeDestroy may have released the cache already; the field is null by then, so the same
// reference is not given up twice.
MonoScript::~MonoScript() { MonoScriptReleaseCache(*this); }

// A script read on the loading thread was prepared there already.
void MonoScript::AwakeFromLoad(AwakeFromLoadMode mode)
{
    TextAsset::AwakeFromLoad(mode);
    // A threaded load that left no cache is made up for here. Every other mode rebuilds even when
    // a cache exists, so the names are looked up again.
    if (mode != kDidLoadThreaded || m_ScriptCache == nullptr)
        MonoScriptRebuildCache(*this);
}

void MonoScript::AwakeFromLoadThreaded() { MonoScriptRebuildCache(*this); }
void MonoScript::ReleaseBeforeDestroy() { MonoScriptReleaseCache(*this); }

ORVIX_IMPLEMENT_CLASS(TextAsset, false)
ORVIX_IMPLEMENT_CLASS(MonoScript, false)
ORVIX_REGISTER_OBJECT_TRANSFER(TextAsset)
ORVIX_REGISTER_OBJECT_TRANSFER(MonoScript)

void MonoScriptConvertOldAssemblyIdentifier(MonoScript& script, const CoreString& identifier)
{
    if (identifier == "Orvix Engine Special")
    {
        script.m_AssemblyName = "OrvixEngine.dll";
        script.m_Namespace = "OrvixEngine";
    }
    else if (identifier == "Orvix Editor Special")
    {
        script.m_AssemblyName = "OrvixEditor.dll";
        script.m_Namespace = "OrvixEditor";
    }
    else
    {
        // The identifier "CSharp" becomes "Assembly - CSharp.dll". Unlike the two special cases,
        // this one leaves the namespace as it was.
        script.m_AssemblyName = "Assembly - ";
        script.m_AssemblyName += identifier.c_str();
        script.m_AssemblyName += ".dll";
    }
}

// Null has two causes: the script has no cache yet, or its cache was made without a class.
ScriptingClassPtr MonoScriptGetClass(const MonoScript& script) { return script.m_ScriptCache ? script.m_ScriptCache->klass : nullptr; }
int32_t MonoScriptGetScriptType(const MonoScript& script) { return script.m_ScriptCache ? script.m_ScriptCache->scriptType : -1; }

// "Game" and "Player" give "Game.Player"; a nested class keeps its slash, as in
// "Game.Outer/Inner".
CoreString MonoScriptGetFullClassName(const MonoScript& script)
{
    if (script.m_Namespace.empty())
        return script.m_ClassName;
    return StringConcat(StringConcatStringCStr(script.m_Namespace, "."), script.m_ClassName);
}

void MonoScriptRebuildCache(MonoScript& script)
{
    MonoManager* manager = GetMonoManagerPtr();
    ScriptingClassPtr klass = manager ? MonoManagerFindClass(*manager, script.m_AssemblyName.c_str(), script.m_Namespace.c_str(), script.m_ClassName.c_str())
                                      : nullptr;
    // A nested class is named with its enclosing classes, "Outer/Inner".
    if (klass == nullptr && manager && strchr(script.m_ClassName.c_str(), '/'))
        klass = FindManagedClass(script.m_AssemblyName.c_str(), script.m_Namespace.c_str(), script.m_ClassName.c_str());
    // Has to come before the new cache is stored: the release works on the script's field and
    // would otherwise give up the new reference. A cache is asked for even when no class was
    // found.
    MonoScriptReleaseCache(script);
    MonoScriptCache* cache = MonoScriptCacheLookupOrCreate(klass, &script, script.m_ExecutionOrder);
    MonoScriptCacheAcquire(*cache);
    script.m_ScriptCache = cache;
}

void MonoScriptReleaseCache(MonoScript& script)
{
    MonoScriptCache* cache = script.m_ScriptCache;
    // Cleared before the release, so the script does not point at a cache that may be going away.
    script.m_ScriptCache = nullptr;
    MonoScriptCacheRelease(cache);
}

// Null strings are stored as empty ones. The cache is not touched here, so the caller has to awake
// or rebuild the script afterwards for the new names to count.
void MonoScriptInit(MonoScript& script, const char* text, const char* className, const char* nameSpace, const char* assemblyName,
    bool isEditorScript)
{
    script.SetText(text ? text : "");
    script.m_ClassName = className ? className : "";
    script.m_Namespace = nameSpace ? nameSpace : "";
    script.m_AssemblyName = assemblyName ? assemblyName : "";
    script.m_IsEditorScript = isEditorScript;
    script.m_PropertiesHash = Hash128Value();
    if (MonoManager* manager = GetMonoManagerPtr())
    {
        dynamic_array<int32_t>& ids = manager->m_Scripts;
        const int32_t id = script.GetInstanceID();
        // The search relies on the IDs being in rising order, and the insert keeps them so. With
        // 10 and 30 listed, 20 goes in before 30; an ID already there is not added again.
        auto at = std::lower_bound(ids.begin(), ids.end(), id);
        if (at == ids.end() || *at != id)
            ids.insert(at, id);
    }
}

// Works from the outside in: for Inner declared in Outer, the recursion returns "Outer", and "/"
// and "Inner" follow. A null class gives an empty name.
CoreString ScriptClassNestedName(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return CoreString();
    CoreString name = klass->declaringClass ? ScriptClassNestedName(klass->declaringClass) : CoreString();
    if (!name.empty())
        name += "/";
    name += klass->name.c_str();
    return name;
}

// The class must not be null, as its declaring class is read below. Awaking comes after
// MonoScriptInit because it looks the class up by the names set there.
MonoScript* MonoScriptCreateForClass(ScriptingClassPtr klass)
{
    MonoScript* script = ObjectProduce<MonoScript>();
    if (script == nullptr)
        return nullptr;
    script->Reset();
    const CoreString name = ScriptClassNestedName(klass);
    // A nested class has no namespace of its own: the script is found through its outermost class's.
    ScriptingClassPtr outermost = klass;
    while (outermost->declaringClass)
        outermost = outermost->declaringClass;
    MonoScriptInit(*script, "", name.c_str(), outermost->nameSpace.c_str(), klass->image ? klass->image->name.c_str() : "", false);
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}

namespace
{
template<class Match>
MonoScript* FindScript(Match match)
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr)
        return nullptr;
    // Goes in list order and returns the first match; IDs without a registered object, or with one
    // that is no MonoScript, are passed over.
    for (int32_t id : manager->m_Scripts)
        if (MonoScript* script = dynamic_object_cast<MonoScript>(FindRegisteredObject(id)))
            if (match(*script))
                return script;
    return nullptr;
}
} // namespace

MonoScript* FindMonoScriptForClass(ScriptingClassPtr klass)
{
    // The null test matters: scripts whose class was not found also report null and would
    // otherwise match a null argument.
    return FindScript([klass](const MonoScript& s) { return klass && MonoScriptGetClass(s) == klass; });
}

MonoScript* FindMonoScriptByName(const char* name)
{
    const CoreString full(name);
    // The last dot splits the name: in "Game.UI.Menu" it is at 7, giving namespace "Game.UI" and
    // class "Menu". A name without a dot matches on the class name alone, in whatever namespace it
    // is found first.
    const int64_t dot = StringFindLast(full, ".", CoreString::npos, 1);
    if (dot < 0)
        return FindScript([name](const MonoScript& s) { return s.m_ClassName == name; });
    const CoreString nameSpace(name, static_cast<size_t>(dot));
    const char* className = name + dot + 1;
    return FindScript([&](const MonoScript& s) { return s.m_ClassName == className && s.m_Namespace == nameSpace; });
}
