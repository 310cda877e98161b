/*
 * Ties a native behaviour to its managed script instance and forwards engine events to the
 * script's methods. Setting a script rebuilds the instance and takes a reference on a script
 * cache, whose method slots tell AddToManager which update lists, GUI and render passes to join.
 * Awake runs before OnEnable, and Start runs at the first of several entry points that reach
 * CallStart. Script code may destroy the behaviour or replace its script during a call, so callers
 * note the instance ID beforehand and check for survival before touching members again.
 */
#include "Runtime/ScriptingBridge/MonoBehaviour.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include <algorithm>
#include <cstring>
#include <utility>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoBehaviourPropertyBinding.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
// The start step runs in the first delayed-call pass of these kinds after it was scheduled.
const int32_t kStartCallModes = kRunAfterFixedUpdate | kRunDynamicFrameRate | kRunStartupFrame;

// True for assets that live without a game object. These get Awake, OnEnable and OnDisable by
// other paths than components do, so many lifecycle branches below turn on this test.
bool IsScriptableKind(const MonoScriptCache* cache)
{
    return cache && (cache->scriptType == kScriptTypeScriptableObject || cache->scriptType == kScriptTypeEditorScriptableObject);
}

bool IsStateMachine(const MonoScriptCache* cache) { return cache && cache->isStateMachineBehaviour; }

// The awake-after-load bit the animation system sets once it has written animated properties.
const int32_t kAwakeAfterAnimationProperties = 16;

// Behaviours sorted for their shutdown notice without temporary memory.
const size_t kShutdownSortStackEntries = 128;

// Borrowed, not owned, and null until SetScriptCameraHooks is called; each use tests it first.
const ScriptCameraHooks* s_CameraHooks = nullptr;

// The behaviours with OnRenderObject, in joining order: a circular list around this sentinel.
BehaviourListNode& RenderObjectList()
{
    static BehaviourListNode head;
    // The first call closes the circle: an empty list is a head that points to itself. The head
    // also carries its own address in list, the mark by which AppendRenderObjectNode recognises
    // members.
    if (head.next == nullptr)
        head.next = head.previous = head.list = &head;
    return head;
}

// Puts the node at the end of the main list. A node already there keeps its place; one in another
// list, such as the aside list of a running render pass, is unlinked from that first.
void AppendRenderObjectNode(BehaviourListNode& node)
{
    BehaviourListNode& head = RenderObjectList();
    if (node.list == &head)
        return;
    node.Unlink();
    node.previous = head.previous;
    node.next = &head;
    head.previous->next = &node;
    head.previous = &node;
    node.list = &head;
}

// A null attribute class (the engine's managed classes may be absent) marks nothing.
bool MethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attribute)
{
    return attribute && ScriptingMethodHasAttribute(method, attribute);
}

// Its address, together with the instance ID, is also the key by which RemoveFromManager cancels a
// start that is still waiting.
int32_t DelayedStart(Object* object, void*)
{
    if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(object))
        behaviour->CallStart();
    return 1;
}

const char* GameObjectNameOrNull(const MonoBehaviour& behaviour)
{
    GameObject* go = behaviour.GetGameObjectPtr();
    return go && go->GetName()[0] ? go->GetName() : "<null>";
}

void WarnMissingScript(MonoBehaviour& behaviour)
{
    MonoScriptCache* cache = behaviour.GetScriptCache();
    // Quiet outside play mode and when the script's class is known. A cache without a class still
    // counts as missing, since a cache is built even for a null class.
    if (!GetWorldPlayingFlag() || (cache && cache->klass))
        return;
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, behaviour.GetInstanceID(),
        "The referenced script on this Behaviour (Game Object '%s') is missing!", GameObjectNameOrNull(behaviour));
}

// A script is valid for the behaviour unless a component would get a scriptable object's class or an
// asset a component's.
bool IsScriptValidForBehaviour(const MonoBehaviour& behaviour, MonoScript* script)
{
    // An unresolved script passes, so that its ID can be kept although no class was found for it.
    if (script == nullptr)
        return true;
    const int32_t type = MonoScriptGetScriptType(*script);
    // An asset with no script yet accepts a script of any type. Once it has one, it must already
    // be of a scriptable kind and the new type must not be 0.
    if (behaviour.GetGameObjectPtr() == nullptr)
        return behaviour.GetScriptInstanceID() == 0 || (IsScriptableKind(behaviour.GetScriptCache()) && type != 0);
    return type != 1 && type != 2;
}

// The script is taken as the loader found it, pending or live, on every thread; one it did not find stays
// unresolved. A dereference here would load the script and wake every pending object in the middle of a load.
void LoadedBehaviourScript(Object* object, int32_t scriptInstanceID, Object* script)
{
    if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(object))
        MonoBehaviourSetFoundScript(*behaviour, scriptInstanceID, dynamic_object_cast<MonoScript>(script));
}

// Our own 128-bit script hash: FNV-1a over "assembly|namespace|class" with two offset bases.
void HashScriptClass(const MonoScript& script, uint8_t hash[16])
{
    // The separators keep the parts apart: assembly "A" with class "BC" gives "A||BC", while "AB"
    // with "C" gives "AB||C". An empty namespace still leaves both bars in the key.
    CoreString key(script.m_AssemblyName);
    key += "|";
    key += script.m_Namespace.c_str();
    key += "|";
    key += script.m_ClassName.c_str();
    const uint64_t bases[2] = {1469598103934665603ull, 0x6c62272e07bb0142ull};
    // Both halves run over the whole key and differ only in their starting value. The first fills
    // bytes 0 to 7 and the second bytes 8 to 15, in the byte order of the machine.
    for (int half = 0; half < 2; ++half)
    {
        uint64_t h = bases[half];
        for (size_t i = 0; i < key.size(); ++i)
            h = (h ^ static_cast<uint8_t>(key[i])) * 1099511628211ull;
        memcpy(hash + 8 * half, &h, 8);
    }
}

// Returns true for each behaviour, with or without a script. The hash is written only when the
// script is in the registry; otherwise the caller's bytes stay as they were, so they must be set
// beforehand.
bool StoredScriptOf(Object& object, int32_t& scriptInstanceID, uint8_t hash[16])
{
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&object);
    if (behaviour == nullptr)
        return false;
    scriptInstanceID = behaviour->GetScriptInstanceID();
    if (MonoScript* script = dynamic_object_cast<MonoScript>(FindRegisteredObject(scriptInstanceID)))
        HashScriptClass(*script, hash);
    return true;
}

bool BehaviourScriptClassName(Object& object, CoreString& className)
{
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&object);
    // A script read earlier in the same load is named too, though not yet integrated.
    MonoScript* script =
        behaviour ? dynamic_object_cast<MonoScript>(FindObjectOrLoadingObjectByInstanceID(behaviour->GetScriptInstanceID(), 1)) : nullptr;
    if (script == nullptr)
        return false;
    className = MonoScriptGetScriptClassName(*script);
    return true;
}

// Hands this class's functions to the message handler, the loader, the object file writer and the
// animation module, which reach scripts through these pointers.
void InstallLoadedBehaviourScript()
{
    MessageHandlerRegisterCatchAll(GetMessageHandler(), TypeOf(MonoBehaviour), &DispatchScriptMessage, &ScriptWillHandleMessage);
    SetLoadedBehaviourScriptFunction(&LoadedBehaviourScript);
    SetBehaviourScriptClassNameFunction(&BehaviourScriptClassName);
    SetObjectFileWriterScriptFunction(&StoredScriptOf);
    RegisterMonoBehaviourAnimationBinding(GetAnimationInterface());
}

void CleanupBehaviourClass() { ReleaseMonoBehaviourAnimationBinding(); }
} // namespace

// Gives the memory block of the managed instance, or a null address and size 0 when there is no
// instance.
void MonoBehaviourManagedRange(const MonoBehaviour& behaviour, const void*& address, int32_t& size)
{
    address = nullptr;
    size = 0;
    if (ScriptingObjectPtr instance = behaviour.GetInstance())
    {
        address = instance;
        size = ScriptingClassGetInstanceSize(ScriptingObjectGetClass(instance));
    }
}

MonoBehaviour::MonoBehaviour(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_FirstCoroutine(nullptr), m_LastCoroutine(nullptr), m_Script(0), m_Name(kMemString), m_ScriptCache(nullptr), m_AwakeCalled(false),
      m_StartCalled(false), m_Destroying(false)
{
    // The managers' lists hold only nodes, so each node leads back to its behaviour through owner.
    // CallRenderObjectBehaviours casts that pointer to MonoBehaviour without a check.
    m_UpdateNode.owner = m_FixedUpdateNode.owner = m_LateUpdateNode.owner = m_RenderObjectNode.owner = this;
}

// A behaviour with an OnGUI method as the GUI sees it: its displays, its control-id list (made by the
// module, which knows its layout) and its GUI entry, which runs OnGUI through the module.
class BehaviourGUIClient : public IGUIClient
{
public:
    BehaviourGUIClient(MonoBehaviour& owner, IIMGUI& module, ScriptingClassPtr klass)
        : m_Owner(owner), m_DisplayMask(module.GetGUITargetDisplayMask(klass))
    {
    }
    // Leaves the GUI's list before its memory goes. The control-id list was made by the module, so
    // it is given back through the module as well.
    ~BehaviourGUIClient() override
    {
        Unlink();
        if (m_IDs)
            if (IIMGUI* module = GetIMGUIInterface())
                module->DestroyControlIDList(m_IDs);
    }
    uint32_t GetGUIDisplayMask() override { return m_DisplayMask; }
    // Asked again at every joining: the script, and so its class's displays, may have changed meanwhile.
    void SetDisplayMask(uint32_t mask) { m_DisplayMask = mask; }
    bool UsesGUILayout() override { return true; }
    int32_t GetGUIClientInstanceID() override { return m_Owner.GetInstanceID(); }
    bool DoGUI(bool useGUILayout, int32_t skinMode, int32_t displayIndex) override
    {
        IIMGUI* module = GetIMGUIInterface();
        if (module == nullptr || m_Owner.GetMethod(kSlotOnGUI) == nullptr)
            return false;
        // A GUI pass that comes before the delayed-call pass still sees Start first. A Start that destroys
        // the behaviour takes this client with it.
        if (!m_Owner.CallStart())
            return false;
        // Looked up again because Start may have replaced the script or lost the instance; the
        // method tested above could then belong to the old class.
        ScriptingMethodPtr onGUI = m_Owner.GetMethod(kSlotOnGUI);
        if (onGUI == nullptr)
            return false;
        return module->RunOnGUI(displayIndex, GetControlIDList(), useGUILayout, skinMode, onGUI, m_Owner.GetInstanceID());
    }
    // Made at the first request, so a client whose OnGUI has not run costs no list. The module
    // must be present here; DoGUI tests that before it asks.
    ControlIDList& GetControlIDList() override
    {
        if (m_IDs == nullptr)
            m_IDs = GetIMGUIInterface()->CreateControlIDList();
        return *m_IDs;
    }

private:
    MonoBehaviour& m_Owner;
    uint32_t m_DisplayMask;
    ControlIDList* m_IDs = nullptr;
};

// Gives up what is left after ReleaseBeforeDestroy. That function sets the cache pointer to null,
// so the reference it released is not released a second time here.
MonoBehaviour::~MonoBehaviour()
{
    OrvixDelete(m_GUIClient, kMemEditorGui);
    CleanupAllCoroutines(*this);
    MonoScriptCacheRelease(m_ScriptCache);
}

// Leaves every list first, so that no manager can reach the behaviour while its coroutines, audio
// filter and cache are taken apart.
void MonoBehaviour::ReleaseBeforeDestroy()
{
    if (m_GUIClient)
        m_GUIClient->Unlink();
    m_UpdateNode.Unlink();
    m_FixedUpdateNode.Unlink();
    m_LateUpdateNode.Unlink();
    m_RenderObjectNode.Unlink();
    StopAllCoroutines(*this);
    if (m_AudioFilter)
        if (IAudio* audio = GetAudioInterface())
            audio->DestroyCustomFilter(m_AudioFilter);
    m_AudioFilter = nullptr;
    // The field is cleared before the release, so that nothing reached from the release finds the
    // old cache through this behaviour.
    MonoScriptCache* cache = m_ScriptCache;
    m_ScriptCache = nullptr;
    MonoScriptCacheRelease(cache);
    Behaviour::ReleaseBeforeDestroy();
}

// Creates the audio filter on demand, but only for an active behaviour whose script has
// OnAudioFilterRead. A filter that exists already is used even while the behaviour is inactive.
FMOD::DSP* MonoBehaviour::GetScriptFilterDSP()
{
    IAudio* audio = GetAudioInterface();
    if (!audio)
        return nullptr;
    if (!m_AudioFilter && GetMethod(kSlotOnAudioFilterRead) && IsActive())
        m_AudioFilter = audio->CreateCustomFilter(this);
    return m_AudioFilter ? audio->GetOrCreateCustomFilterDSP(m_AudioFilter) : nullptr;
}

// The reading counterpart: it gives null where GetScriptFilterDSP would create a filter or its
// DSP.
FMOD::DSP* MonoBehaviour::GetExistingScriptFilterDSP() const
{
    IAudio* audio = GetAudioInterface();
    return audio && m_AudioFilter ? audio->GetCustomFilterDSP(m_AudioFilter) : nullptr;
}

// Goes through the creating getter, so a call with false also brings the filter into being when
// the script wants one. A non-null result proves that both the audio module and m_AudioFilter
// exist.
void MonoBehaviour::SetScriptFilterBypass(bool bypass)
{
    if (GetScriptFilterDSP())
        GetAudioInterface()->SetCustomFilterEnabled(m_AudioFilter, !bypass);
}

ORVIX_IMPLEMENT_CLASS_WITH(MonoBehaviour, &InstallLoadedBehaviourScript, nullptr, &CleanupBehaviourClass, false)
ORVIX_REGISTER_OBJECT_TRANSFER(MonoBehaviour)

ScriptingObjectPtr MonoBehaviour::GetInstance() const
{
    return ScriptingObjectHandleGetObject(const_cast<MonoBehaviour*>(this)->GetScriptingObjectHandle());
}

// The managed object can outlast its tie to this behaviour: MonoBehaviourRebuildInstance clears
// the old instance's native pointer. Having an instance is therefore not enough; it must point
// back here.
bool MonoBehaviour::IsInstanceAlive() const
{
    ScriptingObjectPtr instance = GetInstance();
    return instance && ScriptingObjectCachedPtr(instance) == this;
}

// The behaviour may already be freed when this is asked, so only its address is compared and no
// member is read. For the same reason the instance ID must be fetched before the call that might
// destroy it.
bool MonoBehaviourOutlivedCall(const MonoBehaviour& behaviour, int32_t instanceID) { return FindRegisteredObject(instanceID) == &behaviour; }

namespace
{
// Still there after the call, and its instance still points to it.
bool SurvivedCall(const MonoBehaviour& behaviour, int32_t instanceID)
{
    // The order matters: IsInstanceAlive reads members, which is allowed only once the registry
    // has confirmed that the object still exists.
    return MonoBehaviourOutlivedCall(behaviour, instanceID) && behaviour.IsInstanceAlive();
}
} // namespace

// False without a game object, so scriptable objects count as inactive. The object's own enabled
// flag plays no part here.
bool MonoBehaviour::IsActive() const
{
    GameObject* go = GetGameObjectPtr();
    return go && go->IsActive();
}

// Builds a bit mask of the tracked messages the script has a method for. Message methods lie in
// the cache after the fixed slots, at kScriptMethodSlotCount + messageID. The bit is the ID modulo
// 32, so IDs 3 and 35 would share bit 3, and a set bit does not tell which one is handled.
uint32_t MonoBehaviour::GetSupportedMessages()
{
    if (!GetInstance() || m_ScriptCache == nullptr)
        return 0;
    uint32_t mask = 0;
    for (const MessageIdentifier* message : GetMessageIdentifiers())
        if (message && (message->options & kMessageScriptsReceive) && (message->options & kMessageTrackedInMask) && message->messageID >= 0 &&
            m_ScriptCache->Method(kScriptMethodSlotCount + message->messageID))
            mask |= 1u << (message->messageID % 32);
    return mask;
}

// Null when the instance, the cache or the method is absent, so callers can test the result alone
// instead of all three.
ScriptingMethodPtr MonoBehaviour::GetMethod(int32_t slot) const { return GetInstance() && m_ScriptCache ? m_ScriptCache->Method(slot) : nullptr; }

// A component goes by its game object's name; m_Name serves only behaviours without one. SetName
// makes the same choice, so renaming a component renames the whole game object.
const char* MonoBehaviour::GetName() const
{
    GameObject* go = GetGameObjectPtr();
    return go ? go->GetName() : m_Name.c_str();
}

void MonoBehaviour::SetName(const char* name)
{
    if (GameObject* go = GetGameObjectPtr())
        go->SetName(name);
    else
        m_Name = name;
}

ScriptingObjectPtr MonoBehaviour::CallMethod(ScriptingMethodPtr method, ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    ScriptCallInitWithTarget(call, GetInstance(), method);
    call.contextInstanceID = GetInstanceID();
    return ScriptCallInvoke(call, exception);
}

// Runs the internal awake, then the script's own Awake. The behaviour may be gone on return, so
// callers must check before going on.
void MonoBehaviour::CallAwake()
{
    const int32_t instanceID = GetInstanceID();
    // Set before any script code runs, so that a wake reached from inside Awake does not call it
    // again.
    m_AwakeCalled = true;
    if (ScriptingMethodPtr internalAwake = GetMethod(kSlotInternalAwake))
    {
        CallMethod(internalAwake);
        if (!MonoBehaviourOutlivedCall(*this, instanceID))
            return;
    }
    ScriptingMethodPtr awake = GetMethod(kSlotAwake);
    if (awake == nullptr)
        return;
    // Only an exception from the script's own Awake disables the behaviour, and only if it
    // survived the call. AddToManager then sees it disabled and skips OnEnable.
    ScriptingExceptionPtr exception = nullptr;
    CallMethod(awake, &exception);
    if (exception && SurvivedCall(*this, instanceID))
        SetEnabled(false);
}

// Runs Main and then Start at most once, whichever path comes first: the delayed call, a frame
// update, a GUI pass or a render callback. False means that the behaviour was destroyed meanwhile,
// and the caller must not touch it again.
bool MonoBehaviour::CallStart()
{
    if (m_StartCalled)
        return true;
    // Marked before the calls: a nested request from inside Start returns true at once instead of
    // starting twice.
    m_StartCalled = true;
    const int32_t instanceID = GetInstanceID();
    // Each slot is looked up when its turn comes, since Main may have changed the script. Survival
    // is checked after each call, before the next lookup reads members.
    for (int32_t slot : {kSlotMain, kSlotStart})
        if (ScriptingMethodPtr method = GetMethod(slot))
        {
            CallScriptMethodOrCoroutine(*this, method);
            if (!MonoBehaviourOutlivedCall(*this, instanceID))
                return false;
        }
    return true;
}

// Decides who wakes the behaviour. An enabled component on an active object goes straight to the
// base class, and its Awake comes from AddToManager. Disabled components on active objects,
// scriptable objects and certain state machine behaviours are woken here.
void MonoBehaviour::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // The set of handled messages depends on the script, so the game object refreshes its mask
    // even when there is no instance.
    if (GameObject* go = GetGameObjectPtr())
        go->UpdateSupportedMessages();
    if (GetInstance() == nullptr)
    {
        Behaviour::AwakeFromLoad(mode);
        return;
    }
    const bool stateMachine = IsStateMachine(m_ScriptCache);
    const int32_t instanceID = GetInstanceID();
    if ((mode & kAwakeAfterAnimationProperties) != 0 && IsActive() && !stateMachine)
        if (ScriptingMethodPtr applied = GetMethod(kSlotOnDidApplyAnimationProperties))
        {
            CallMethod(applied);
            if (!MonoBehaviourOutlivedCall(*this, instanceID))
                return;
        }
    if (!stateMachine && GetEnabled() && IsActive())
    {
        Behaviour::AwakeFromLoad(mode);
        return;
    }
    // A disabled component on an active game object still gets Awake, but no OnEnable. On an
    // inactive object it gets neither, and m_AwakeCalled stays false until a later wake.
    const bool wake = !m_AwakeCalled && IsActive() && !stateMachine;
    const bool scriptable = !m_AwakeCalled && !stateMachine && IsScriptableKind(m_ScriptCache);
    // A state machine behaviour shared between animators, or made at run time, wakes here; the others wake
    // with their controller.
    const bool machine = !m_AwakeCalled && stateMachine && GetEnabled() && (m_ScriptCache->isSharedBetweenAnimators || !IsPersistent());
    if (wake || scriptable || machine)
    {
        CallAwake();
        if (!SurvivedCall(*this, instanceID))
            return;
    }
    // Scriptable objects and state machines get OnEnable right after Awake. AddToManager, which
    // gives it to components, turns state machines away at its start.
    if (scriptable || machine)
    {
        if (ScriptingMethodPtr onEnable = GetMethod(kSlotOnEnable))
            CallMethod(onEnable);
        if (!SurvivedCall(*this, instanceID))
            return;
    }
    Behaviour::AwakeFromLoad(mode);
}

// Joins the lists first and calls Awake and OnEnable afterwards, so a script that disables or
// destroys itself in either call leaves lists it has already joined. Each check after a script
// call ends the function when there is nothing more to set up.
void MonoBehaviour::AddToManager()
{
    if (GetInstance() == nullptr || m_ScriptCache == nullptr || IsStateMachine(m_ScriptCache))
        return;
    // Main alone is reason enough to schedule, as CallStart runs both. A start that has run
    // already makes the later pass a no-op, so joining again does not start the script twice.
    if (GetMethod(kSlotStart) || GetMethod(kSlotMain))
        CallDelayed(&DelayedStart, GetInstanceID(), -10.0f, nullptr, 0.0f, nullptr, kStartCallModes);
    // The lists are sorted by this number, and it comes from the cache. One behaviour has a
    // separate node per list, so it can be in all of them at once.
    const int32_t order = m_ScriptCache->executionOrder;
    if (GetMethod(kSlotUpdate))
        GetBehaviourManager().AddBehaviour(m_UpdateNode, order);
    if (GetMethod(kSlotFixedUpdate))
        GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, order);
    if (GetMethod(kSlotLateUpdate))
        GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, order);
    if (GetMethod(kSlotOnRenderObject))
        AppendRenderObjectNode(m_RenderObjectNode);
    if (GetMethod(kSlotOnGUI))
    {
        if (IIMGUI* imgui = GetIMGUIInterface())
        {
            // The client is kept while the behaviour is disabled, since RemoveFromManager only
            // unlinks it. Joining again reuses it, and with it the control-id list.
            if (m_GUIClient == nullptr)
                m_GUIClient = OrvixNew<BehaviourGUIClient>(kMemEditorGui, *this, *imgui, m_ScriptCache->klass);
            else
                m_GUIClient->SetDisplayMask(imgui->GetGUITargetDisplayMask(m_ScriptCache->klass));
            imgui->RegisterGUIClient(*m_GUIClient);
        }
        else
            ConsolePrint("OnGUI function detected on MonoBehaviour, but not called, because IMGUI module is stripped.\n");
    }
    const int32_t instanceID = GetInstanceID();
    // On a first joining Awake comes before OnEnable. If Awake throws, CallAwake disables the
    // behaviour and the test below returns without OnEnable.
    if (!m_AwakeCalled)
    {
        CallAwake();
        if (!SurvivedCall(*this, instanceID) || !GetEnabled())
            return;
    }
    if (ScriptingMethodPtr onEnable = GetMethod(kSlotOnEnable))
    {
        if (IsActive())
            CallMethod(onEnable);
        if (!SurvivedCall(*this, instanceID) || !GetEnabled())
            return;
    }
    // Left to the end so that a script which destroyed or disabled itself in OnEnable registers no
    // image filter and switches no audio filter on.
    MonoBehaviourRegisterImageFilter(*this);
    SetScriptFilterBypass(false);
}

// Undoes AddToManager: leaves the lists first, then tells the script. The lists are left even
// without an instance, while the script calls need one.
void MonoBehaviour::RemoveFromManager()
{
    if (m_GUIClient)
        m_GUIClient->Unlink();
    m_UpdateNode.Unlink();
    m_FixedUpdateNode.Unlink();
    m_LateUpdateNode.Unlink();
    m_RenderObjectNode.Unlink();
    if (GetInstance() != nullptr && m_ScriptCache && m_ScriptCache->Method(kSlotOnRenderImage) && s_CameraHooks)
        s_CameraHooks->removeImageFilter(*this);
    if (GetInstance() == nullptr || IsStateMachine(m_ScriptCache))
        return;
    // OnDisable may destroy the behaviour (it is not yet being destroyed then, so that is allowed).
    const int32_t instanceID = GetInstanceID();
    // A behaviour that was not woken gets no OnDisable, so the calls stay paired with Awake. The
    // tests are repeated for the second slot because the first call may have cut the instance's
    // tie.
    for (int32_t slot : {kSlotOnDisable, kSlotOnDisableInternal})
        if (IsInstanceAlive() && m_AwakeCalled)
            if (ScriptingMethodPtr method = GetMethod(slot))
            {
                CallMethod(method);
                if (!MonoBehaviourOutlivedCall(*this, instanceID))
                    return;
            }
    // A start still waiting is dropped. If the behaviour is enabled again before it has started,
    // AddToManager schedules a new one.
    if (IsInstanceAlive() && (GetMethod(kSlotStart) || GetMethod(kSlotMain)))
        CancelCallDelayed(GetInstanceID(), &DelayedStart);
    // The filter is only bypassed, not destroyed; AddToManager switches it on again, and
    // ReleaseBeforeDestroy frees it.
    if (IsInstanceAlive())
        SetScriptFilterBypass(true);
}

// Coroutines end here, when the behaviour is deactivated. RemoveFromManager does not stop them, so
// leaving the managers alone lets them go on.
void MonoBehaviour::Deactivate(int32_t mode)
{
    StopAllCoroutines(*this);
    Behaviour::Deactivate(mode);
}

// The script's Reset runs only outside play mode, after the native values have been reset.
void MonoBehaviour::SmartReset()
{
    Behaviour::SmartReset();
    if (GetInstance() == nullptr || GetWorldPlayingFlag())
        return;
    CallScriptMethodByName(*this, "Reset");
}

void MonoBehaviour::WillDestroyComponent()
{
    // Catches a script that destroys this behaviour again from OnDisable or OnDestroy: the inner
    // request reports an error and ends here instead of repeating the calls.
    if (m_Destroying)
    {
        ErrorStringObject("DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour", GetInstanceID());
        return;
    }
    m_Destroying = true;
    if (GetInstance() == nullptr || !m_AwakeCalled)
        return;
    // Scriptable objects receive their OnDisable here, just before OnDestroy. A component's
    // OnDisable comes from RemoveFromManager instead.
    if (IsScriptableKind(m_ScriptCache))
    {
        if (ScriptingMethodPtr onDisable = GetMethod(kSlotOnDisable))
            CallMethod(onDisable);
        if (IsInstanceAlive())
            if (ScriptingMethodPtr onDisableInternal = GetMethod(kSlotOnDisableInternal))
                CallMethod(onDisableInternal);
    }
    if (IsInstanceAlive())
        if (ScriptingMethodPtr onDestroy = GetMethod(kSlotOnDestroy))
            CallMethod(onDestroy);
}

namespace
{
// The instance as GetInstance reads it, with the strong handle every script component holds read in place.
ScriptingObjectPtr InstanceOf(MonoBehaviour& behaviour)
{
    const ScriptingObjectHandle& handle = behaviour.GetScriptingObjectHandle();
    if (handle.kind == ScriptingObjectHandle::kStrong)
        return static_cast<ScriptingObjectPtr>(handle.cachedObject);
    return ScriptingObjectHandleGetObject(handle);
}

// The call and the report of its exception, apart from the checks so that they stay light.
__attribute__((noinline)) void InvokePerFrame(ScriptingMethodPtr method, ScriptingObjectPtr instance, int32_t instanceID)
{
    ScriptingExceptionPtr exception = nullptr;
    mr::InvokeResolvedInstance(method, instance, nullptr, &exception);
    // Reports through the ID that was passed by value, because the method may have destroyed the
    // behaviour by now.
    if (exception)
        ReportManagedException(exception, instanceID, nullptr, true);
}
} // namespace

// Every script's every frame comes here: the method is called straight, without a call record, as it
// takes no arguments; the cache found and checked it once.
void MonoBehaviour::CallPerFrame(int32_t slot)
{
    // The tests run from cheap to costly, and the lookup comes after Start. Nothing follows the
    // final call, so a method that destroys its own behaviour leaves no member access behind it.
    const MonoScriptCache* cache = m_ScriptCache;
    if (cache == nullptr || cache->isStateMachineBehaviour)
        return;
    ScriptingObjectPtr instance = InstanceOf(*this);
    if (instance == nullptr)
        return;
    if (!m_StartCalled)
    {
        if (!CallStart())
            return;
        // Start may have replaced the script, so the instance and cache read above can be stale;
        // using the old cache would call a method of the wrong class.
        instance = InstanceOf(*this);
        cache = m_ScriptCache;
        if (instance == nullptr || cache == nullptr)
            return;
    }
    ScriptingMethodPtr method = cache->Method(slot);
    // The same test as IsInstanceAlive, written out on the instance already at hand.
    if (method == nullptr || *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(instance) + kScriptingCachedPtrOffset) != this)
        return;
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || !go->IsActive())
        return;
    InvokePerFrame(method, instance, GetInstanceID());
}

void MonoBehaviour::Update() { CallPerFrame(kSlotUpdate); }
void MonoBehaviour::FixedUpdate() { CallPerFrame(kSlotFixedUpdate); }
void MonoBehaviour::LateUpdate() { CallPerFrame(kSlotLateUpdate); }

namespace
{
// Out of the managers around the rebuild when it is in them. The old script's OnDisable may destroy the
// behaviour; then nothing more is done.
void ReplaceInstance(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script)
{
    const int32_t instanceID = behaviour.GetInstanceID();
    // Remembered now, because the behaviour has left the managers by the time the answer is
    // needed.
    const bool added = behaviour.IsAddedToManager();
    if (added)
    {
        behaviour.RemoveFromManager();
        if (!MonoBehaviourOutlivedCall(behaviour, instanceID))
            return;
    }
    // With the behaviour out of the lists, the old script has had its OnDisable and the lists are
    // chosen anew from the new script's methods.
    MonoBehaviourRebuildInstance(behaviour, klass, instance, script);
    if (added)
        behaviour.AddToManager();
}
} // namespace

// Setting the same script again changes nothing and at most warns, except when the ID is set but
// no cache was built yet. Resolving the ID here may load the script, which the loader's own path
// through MonoBehaviourSetFoundScript avoids.
void MonoBehaviourSetScript(MonoBehaviour& behaviour, int32_t scriptID, ScriptingObjectPtr instance)
{
    if (scriptID == behaviour.m_Script && (behaviour.m_ScriptCache || scriptID == 0))
    {
        WarnMissingScript(behaviour);
        return;
    }
    MonoBehaviourSetFoundScript(behaviour, scriptID, dynamic_object_cast<MonoScript>(PPtrGetObject(scriptID)), instance);
}

void MonoBehaviourSetFoundScript(MonoBehaviour& behaviour, int32_t scriptID, MonoScript* script, ScriptingObjectPtr instance)
{
    // Checked before m_Script changes, because the validity test reads the current script. A
    // script of the wrong kind is dropped together with its ID, whereas one that was merely not
    // found keeps its ID in m_Script.
    if (script && !IsScriptValidForBehaviour(behaviour, script))
    {
        MonoScriptReleaseCache(*script);
        script = nullptr;
        scriptID = 0;
    }
    behaviour.m_Script = scriptID;
    ScriptingClassPtr klass = script ? MonoScriptGetClass(*script) : nullptr;
    ReplaceInstance(behaviour, klass, instance, script);
}

// Prefers the script object that stands for the class, so that the behaviour ends up with a script
// ID. Without a usable one it is built from the class itself, and m_Script stays as it was. The
// errors reported here do not end the function.
void MonoBehaviourSetScriptClass(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    if (klass == nullptr)
    {
        WarnMissingScript(behaviour);
        return;
    }
    if (MonoScript* script = FindMonoScriptForClass(klass))
    {
        const int32_t type = MonoScriptGetScriptType(*script);
        if (type == kScriptTypeClassIsAbstract)
            ErrorStringFormat("Can not create instance of abstract class '%s'.", klass->name.c_str());
        else if (!IsValidScriptType(type))
            ErrorStringFormat("Instance of %s couldn't be created. The the script class needs to derive from ScriptableObject.", klass->name.c_str());
        else if (MonoScriptGetClass(*script) == nullptr)
            ErrorStringFormat("Instance of %s couldn't be created. All script needs to successfully compile first!", klass->name.c_str());
        else
        {
            MonoBehaviourSetScript(behaviour, script->GetInstanceID(), instance);
            return;
        }
    }
    // The script passed on contributes only its execution order when the cache is created; the
    // class comes from klass.
    ReplaceInstance(behaviour, klass, instance, dynamic_object_cast<MonoScript>(PPtrGetObject(behaviour.m_Script)));
}

// Replaces instance and cache together, so methods are not looked up for an instance of another
// class. The caller must have taken the behaviour out of the managers, as ReplaceInstance does.
void MonoBehaviourRebuildInstance(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script)
{
    if (ScriptingObjectPtr old = behaviour.GetInstance())
    {
        // Cut before the handle is released: script code may still hold the old managed object,
        // which must no longer lead to this behaviour.
        ScriptingObjectSetCachedPtr(old, nullptr);
        ScriptingObjectHandleRelease(behaviour.GetScriptingObjectHandle());
    }
    MonoScriptCache* previous = behaviour.m_ScriptCache;
    behaviour.m_ScriptCache = nullptr;
    MonoScriptCacheRelease(previous);
    MonoScriptCache* cache = MonoScriptCacheLookupOrCreate(klass, &behaviour, script ? script->m_ExecutionOrder : 0);
    // This reference is given up by the next rebuild or by ReleaseBeforeDestroy.
    MonoScriptCacheAcquire(*cache);
    behaviour.m_ScriptCache = cache;
    // The cache stays but no instance is made, so GetMethod gives null for each slot and the
    // behaviour remains silent. The warning appears only in play mode.
    if (!IsValidScriptType(cache->scriptType))
    {
        if (GetWorldPlayingFlag())
            ReportLogMessage(ScriptTypeErrorMessage(cache->scriptType, MonoBehaviourGetScriptFullClassName(behaviour).c_str()).c_str(), 0, __FILE__,
                __LINE__, kLogModeWarning, behaviour.GetInstanceID());
        return;
    }
    // An instance that the caller supplies is only connected; no constructor is run on it here.
    if (instance)
    {
        ConnectScriptingWrapper(instance, &behaviour);
        return;
    }
    ScriptingObjectPtr made = ScriptingObjectNew(klass);
    if (made == nullptr)
    {
        if (GetWorldPlayingFlag())
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, behaviour.GetInstanceID(), "The script behaviour '%s' could not be instantiated!",
                MonoBehaviourGetScriptFullClassName(behaviour).c_str());
        return;
    }
    // Connected before the constructor, so that script code run by it already finds its native
    // object. A throwing constructor is reported, but the instance stays in use.
    ConnectScriptingWrapper(made, &behaviour);
    ScriptingExceptionPtr exception = nullptr;
    mr::RunDefaultConstructor(made, &exception);
    if (exception)
        ReportManagedException(exception, behaviour.GetInstanceID(), nullptr, true);
}

// Copies by script ID when the source's script resolves, otherwise by bare class, which covers
// sources that were built without a script object.
void MonoBehaviourCopyScript(MonoBehaviour& behaviour, const MonoBehaviour& source)
{
    if (dynamic_object_cast<MonoScript>(PPtrGetObject(source.m_Script)))
        MonoBehaviourSetScript(behaviour, source.m_Script);
    else
        MonoBehaviourSetScriptClass(behaviour, MonoBehaviourGetClass(source));
}

ScriptingClassPtr MonoBehaviourGetClass(const MonoBehaviour& behaviour)
{
    return behaviour.GetScriptCache() ? behaviour.GetScriptCache()->klass : nullptr;
}

int32_t MonoBehaviourGetScriptType(const MonoBehaviour& behaviour)
{
    return behaviour.GetScriptCache() ? behaviour.GetScriptCache()->scriptType : -1;
}

CoreString MonoBehaviourGetScriptClassName(const MonoBehaviour& behaviour)
{
    // Only a script already in the registry names it: the lookup never loads one.
    if (MonoScript* script = dynamic_object_cast<MonoScript>(FindRegisteredObject(behaviour.GetScriptInstanceID())))
        return script->m_ClassName;
    ScriptingClassPtr klass = MonoBehaviourGetClass(behaviour);
    return klass ? CoreString(klass->name.c_str()) : CoreString();
}

CoreString MonoBehaviourGetScriptFullClassName(const MonoBehaviour& behaviour)
{
    if (MonoScript* script = dynamic_object_cast<MonoScript>(FindRegisteredObject(behaviour.GetScriptInstanceID())))
        return MonoScriptGetFullClassName(*script);
    ScriptingClassPtr klass = MonoBehaviourGetClass(behaviour);
    if (klass == nullptr)
        return CoreString();
    // Without a namespace the name stands alone: "Panel", not ".Panel"; with "Game.Ui" it becomes
    // "Game.Ui.Panel". The joined temporary lives until the end of this expression, long enough to
    // build the result from it.
    return CoreString(klass->nameSpace.empty() ? klass->name.c_str() : (klass->nameSpace + "." + klass->name).c_str());
}

// Searches the instance's class by name, apart from the cached slots, and accepts instance methods
// only.
ScriptingMethodPtr MonoBehaviourFindMethodIfInstance(const MonoBehaviour& behaviour, const char* name)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    return instance ? ScriptingFindMethodWithFlags(ScriptingObjectGetClass(instance), name, kScriptingMethodInstanceOnly) : nullptr;
}

void SetScriptCameraHooks(const ScriptCameraHooks* hooks) { s_CameraHooks = hooks; }

// Does nothing unless the script has OnRenderImage and the hooks are installed. The two attributes
// on the method travel as flags with the registration.
void MonoBehaviourRegisterImageFilter(MonoBehaviour& behaviour)
{
    const MonoScriptCache* cache = behaviour.GetScriptCache();
    ScriptingMethodPtr onRenderImage = cache ? cache->Method(kSlotOnRenderImage) : nullptr;
    if (onRenderImage == nullptr || s_CameraHooks == nullptr)
        return;
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    s_CameraHooks->addImageFilter(behaviour, MethodHasAttribute(onRenderImage, core.imageEffectTransformsToLDR),
        MethodHasAttribute(onRenderImage, core.imageEffectOpaque));
}

void MonoBehaviourRenderImage(MonoBehaviour& behaviour, Object* source, Object* destination)
{
    if (IsStateMachine(behaviour.GetScriptCache()) || behaviour.GetInstance() == nullptr)
        return;
    if (!behaviour.CallStart())
        return;
    // Looked up only after Start, which may have replaced the script or cut the instance loose.
    ScriptingMethodPtr method = behaviour.GetMethod(kSlotOnRenderImage);
    if (method == nullptr || !behaviour.IsInstanceAlive())
        return;
    ScriptCall call;
    ScriptCallInitWithTarget(call, behaviour.GetInstance(), method);
    // The order is that of the script's parameters, source and then destination; a null texture is
    // passed on as a null argument.
    ScriptCallAddObject(call, source ? ScriptingObjectForNative(source) : nullptr);
    ScriptCallAddObject(call, destination ? ScriptingObjectForNative(destination) : nullptr);
    call.contextInstanceID = behaviour.GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

void MonoBehaviourRenderObject(MonoBehaviour& behaviour)
{
    if (behaviour.GetInstance() == nullptr || IsStateMachine(behaviour.GetScriptCache()))
        return;
    if (!behaviour.CallStart())
        return;
    if (!behaviour.IsInstanceAlive() || !behaviour.IsActive())
        return;
    if (ScriptingMethodPtr method = behaviour.GetMethod(kSlotOnRenderObject))
        behaviour.CallMethod(method);
}

void CallRenderObjectBehaviours()
{
    // The list is moved aside and each behaviour joins it again just before its call: one that a call
    // destroys or disables leaves the aside list and is not called; one that joins meanwhile waits for the
    // next pass, in the place it joined at.
    BehaviourListNode& head = RenderObjectList();
    // An empty list must leave here: the splice below would otherwise link the aside list to the
    // main head, and the walk would treat that head as a behaviour.
    if (head.next == &head)
        return;
    BehaviourListNode aside;
    aside.next = head.next;
    aside.previous = head.previous;
    aside.next->previous = &aside;
    aside.previous->next = &aside;
    aside.list = &aside;
    head.next = head.previous = &head;
    // Relabelled so that AppendRenderObjectNode does not take these nodes for members of the main
    // list and leave them where they are.
    for (BehaviourListNode* node = aside.next; node != &aside; node = node->next)
        node->list = &aside;
    // Takes the front node until none is left. With A, B and C, if A's call disables B, B drops
    // out of the aside list, C is next, and the main list ends as A, C.
    while (aside.next != &aside)
    {
        BehaviourListNode& node = *aside.next;
        AppendRenderObjectNode(node);
        MonoBehaviourRenderObject(*static_cast<MonoBehaviour*>(node.owner));
    }
}

void MonoBehaviourResetAndAwake(Object& object, bool awake)
{
    const int32_t instanceID = object.GetInstanceID();
    object.Reset();
    // The reset step runs the script's Reset, which may destroy the object.
    object.SmartReset();
    // Mode 4 is the created-from-code wake, the one clones and added components get.
    if (awake && FindRegisteredObject(instanceID) == &object)
        object.AwakeFromLoad(kAwakeFromLoadQueue);
}

// Sends OnDisable to scriptable objects and to the state machines that AwakeFromLoad wakes itself;
// ordinary components get no call. The result is true when the behaviour is still usable or had no
// instance to begin with.
bool MonoBehaviourUnloadScriptableObject(MonoBehaviour& behaviour)
{
    if (behaviour.GetInstance() == nullptr)
        return true;
    const MonoScriptCache* cache = behaviour.GetScriptCache();
    const bool machine = IsStateMachine(cache);
    const bool notify = cache && ((!machine && IsScriptableKind(cache)) || (machine && (cache->isSharedBetweenAnimators || !behaviour.IsPersistent())));
    if (notify)
    {
        // Its OnDisable may destroy it.
        const int32_t instanceID = behaviour.GetInstanceID();
        if (ScriptingMethodPtr onDisable = behaviour.GetMethod(kSlotOnDisable))
        {
            behaviour.CallMethod(onDisable);
            if (!MonoBehaviourOutlivedCall(behaviour, instanceID))
                return false;
        }
        if (behaviour.IsInstanceAlive())
            if (ScriptingMethodPtr onDisableInternal = behaviour.GetMethod(kSlotOnDisableInternal))
                behaviour.CallMethod(onDisableInternal);
    }
    return behaviour.IsInstanceAlive();
}

void NotifyScriptComponentsOfShutdown()
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(MonoBehaviour), ids, true);
    // Each order is resolved once, not twice per comparison. Up to 128 behaviours sort on the stack.
    typedef std::pair<int32_t, int32_t> OrderedID;
    OrderedID onStack[kShutdownSortStackEntries];
    dynamic_array<OrderedID> onHeap(kMemTempAlloc);
    OrderedID* ordered = onStack;
    // Exactly 128 behaviours still fit on the stack; 129 move to the temporary heap array.
    if (ids.size() > kShutdownSortStackEntries)
    {
        onHeap.resize(ids.size());
        ordered = onHeap.data();
    }
    for (size_t i = 0; i < ids.size(); ++i)
        ordered[i] = std::make_pair(GetObjectExecutionOrder(ids[i]), ids[i]);
    // Lower orders come first, and the stable sort leaves equal orders as they were collected.
    std::stable_sort(ordered, ordered + ids.size(), [](const OrderedID& a, const OrderedID& b) { return a.first < b.first; });
    // Each behaviour is looked up again by ID, because an earlier one's OnDisable may have
    // destroyed it since the IDs were collected.
    for (size_t i = 0; i < ids.size(); ++i)
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(ordered[i].second)))
            if (behaviour->IsInstanceAlive())
                MonoBehaviourUnloadScriptableObject(*behaviour);
}

// Runs the field commands for this kind of transfer over the managed instance. Without an instance
// or class, or with kind 0, the stream is left untouched.
void MonoBehaviourTransferManagedFields(MonoBehaviour& behaviour, void* transfer, uint8_t kind)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    MonoScriptCache* cache = behaviour.GetScriptCache();
    if (instance == nullptr || cache == nullptr || cache->klass == nullptr || kind == 0)
        return;
    // The former names of the script's own fields are kept under its class name.
    if (kind == kTransferKindConvertingRead)
        static_cast<ConvertingReader*>(transfer)->SetExpectedTypeName(cache->klass->name.c_str());
    TransferManagedFields(MakeFieldCommandListKey(kind, kind == kTransferKindRemap), transfer, instance, cache->klass, cache);
}
