#pragma once
// The native half of every script component: it names its script, owns the link to the managed instance
// and turns the engine's object lifecycle into calls of the script's methods (Awake, OnEnable, Start, the
// per-frame updates, OnDisable, OnDestroy). It stores m_Script, m_Name and the script's managed fields.
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct MonoScriptCache;
struct Coroutine;
class MonoScript;
class AudioCustomFilter;
namespace FMOD
{
class DSP;
}

class MonoBehaviour : public Behaviour
{
    ORVIX_DECLARE_OBJECT(MonoBehaviour, Behaviour)
    ~MonoBehaviour() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    bool ManagesOwnScriptingObject() const override { return true; }
    // The stored fields follow the script, so two behaviours may store different layouts.
    bool HasInstanceDependentLayout() const override { return true; }
    const char* GetName() const override;
    void SetName(const char* name) override;
    void WillDestroyComponent() override;
    void Deactivate(int32_t mode) override;
    void SmartReset() override;
    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // The tracked engine messages whose method the script defines, one bit per message.
    uint32_t GetSupportedMessages() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    ScriptingObjectPtr GetInstance() const;
    // The instance still points to this object.
    bool IsInstanceAlive() const;
    bool IsActive() const;
    // Its destruction has begun: OnDisable/OnDestroy run or have run.
    bool IsDestroying() const { return m_Destroying; }
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }
    ScriptingMethodPtr GetMethod(int32_t slot) const;
    int32_t GetScriptInstanceID() const { return m_Script; }

    void CallAwake();
    // The start step; false when Main or Start destroyed the behaviour, which is then not to be read.
    bool CallStart();
    // A call of a method of the script with the behaviour as context; a managed exception is logged.
    ScriptingObjectPtr CallMethod(ScriptingMethodPtr method, ScriptingExceptionPtr* exception = nullptr);

    // The audio filter of a script that reads the audio block (OnAudioFilterRead): made by the audio
    // module on the first query while the game object is active; none without the module.
    FMOD::DSP* GetScriptFilterDSP();
    FMOD::DSP* GetExistingScriptFilterDSP() const;
    void SetScriptFilterBypass(bool bypass);

    // Coroutines of this behaviour, in start order.
    Coroutine* m_FirstCoroutine;
    Coroutine* m_LastCoroutine; // where a start appends
    // The place in the list of behaviours whose OnRenderObject the cameras call.
    BehaviourListNode m_RenderObjectNode;

private:
    void TransferScriptFields(void* transfer, uint8_t kind);
    // Update, FixedUpdate and LateUpdate: the start step, then the slot's method.
    void CallPerFrame(int32_t slot);

    int32_t m_Script;
    CoreString m_Name;
    // What every frame's call reads sits together, beside the update list's node.
    MonoScriptCache* m_ScriptCache;
    bool m_AwakeCalled;
    bool m_StartCalled;
    bool m_Destroying;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
    AudioCustomFilter* m_AudioFilter = nullptr;
    // The behaviour's place among the immediate-mode GUI's clients, made when a script with OnGUI is
    // first added while the GUI module is there.
    class BehaviourGUIClient* m_GUIClient = nullptr;

    friend void MonoBehaviourSetScript(MonoBehaviour& behaviour, int32_t script, ScriptingObjectPtr instance);
    friend void MonoBehaviourSetScriptClass(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance);
    friend void MonoBehaviourSetFoundScript(MonoBehaviour& behaviour, int32_t script, MonoScript* found, ScriptingObjectPtr instance);
    friend void MonoBehaviourCopyScript(MonoBehaviour& behaviour, const MonoBehaviour& source);
    friend void MonoBehaviourRebuildInstance(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script);
};

// A script call may destroy the behaviour that made it (DestroyImmediate on itself or its game object): asked with
// the identifier read before the call, the registry answers without reading the behaviour.
bool MonoBehaviourOutlivedCall(const MonoBehaviour& behaviour, int32_t instanceID);

void MonoBehaviourSetScript(MonoBehaviour& behaviour, int32_t script, ScriptingObjectPtr instance = nullptr);
// As above with the script object already looked up (null when none was found); nothing is dereferenced.
void MonoBehaviourSetFoundScript(MonoBehaviour& behaviour, int32_t script, MonoScript* found, ScriptingObjectPtr instance = nullptr);

// What a camera does for script components: it keeps image filters (a script's OnRenderImage) in its
// chain. Filled by the camera class when it registers; without it scripts add no filters.
struct ScriptCameraHooks
{
    // On the camera of the behaviour's game object, when it has one; the camera calls
    // MonoBehaviourRenderImage for it. Adding again replaces the record.
    void (*addImageFilter)(MonoBehaviour& behaviour, bool transformsToLDR, bool opaque);
    void (*removeImageFilter)(MonoBehaviour& behaviour);
};
void SetScriptCameraHooks(const ScriptCameraHooks* hooks);
// The script's OnRenderImage into the camera's chain, with its two attributes' flags; nothing without it.
void MonoBehaviourRegisterImageFilter(MonoBehaviour& behaviour);
// The filter's call: the start step, then OnRenderImage(source, destination).
void MonoBehaviourRenderImage(MonoBehaviour& behaviour, Object* source, Object* destination);
// The start step when needed, then OnRenderObject when active.
void MonoBehaviourRenderObject(MonoBehaviour& behaviour);
// Every behaviour in the OnRenderObject list, in the order they joined it (a camera, after its scene).
void CallRenderObjectBehaviours();
// Reset to defaults, the reset step, then (when awake) awake after load as made from code.
void MonoBehaviourResetAndAwake(Object& object, bool awake);
void MonoBehaviourSetScriptClass(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance = nullptr);
// A copy of the source component: the source's script, or its class when the script reference names none.
void MonoBehaviourCopyScript(MonoBehaviour& behaviour, const MonoBehaviour& source);
ScriptingClassPtr MonoBehaviourGetClass(const MonoBehaviour& behaviour);
int32_t MonoBehaviourGetScriptType(const MonoBehaviour& behaviour);
// The script's class name as its script asset stores it, else the class's; empty without either.
CoreString MonoBehaviourGetScriptClassName(const MonoBehaviour& behaviour);
CoreString MonoBehaviourGetScriptFullClassName(const MonoBehaviour& behaviour);
ScriptingMethodPtr MonoBehaviourFindMethodIfInstance(const MonoBehaviour& behaviour, const char* name);
// A scriptable object (or a state machine behaviour shared between animators or not stored in a file)
// hears OnDisable before it is unloaded or the engine shuts down; whether its instance is still alive.
bool MonoBehaviourUnloadScriptableObject(MonoBehaviour& behaviour);
// At shutdown, after the scenes' objects are gone: every script component left, in its scripts'
// execution order, gets its unload notice.
void NotifyScriptComponentsOfShutdown();

// The transfer of the managed fields, per kind: the instance's list of the kind, when there is an instance.
void MonoBehaviourTransferManagedFields(MonoBehaviour& behaviour, void* transfer, uint8_t kind);

// The managed instance's address range, for the native offsets of the managed fields' type-tree nodes.
void MonoBehaviourManagedRange(const MonoBehaviour& behaviour, const void*& address, int32_t& size);

template<class TransferFunction>
void MonoBehaviour::Transfer(TransferFunction& transfer)
{
    if constexpr (requires(const void* a, int32_t n) { transfer.SetManagedRange(a, n); })
    {
        const void* address = nullptr;
        int32_t size = 0;
        MonoBehaviourManagedRange(*this, address, size);
        if (address)
            transfer.SetManagedRange(address, size);
    }
    Super::Transfer(transfer);
    MonoScriptReference script{m_Script};
    transfer.Transfer(script, "m_Script");
    transfer.Transfer(m_Name, "m_Name", 1);
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        // An unchanged script only runs the missing-script check: a clone of a broken component says so.
        if (transfer.GetWriteBack())
            MonoBehaviourSetScript(*this, script.instanceID);
    }
    else if constexpr (TransferFunction::IsReading())
        MonoBehaviourSetScript(*this, script.instanceID);
    uint8_t kind = 0;
    if constexpr (TransferFunction::IsBuildingTypeTree())
        kind = 6;
    else if constexpr (TransferFunction::IsConvertingRead())
        kind = 5;
    else if constexpr (TransferIsRemapping<TransferFunction>())
        kind = 7;
    else if constexpr (TransferFunction::IsReading())
        kind = 1;
    else if constexpr (TransferFunction::IsWriting())
        kind = 3;
    MonoBehaviourTransferManagedFields(*this, &transfer, kind);
}
