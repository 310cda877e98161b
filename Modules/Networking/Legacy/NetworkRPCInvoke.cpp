/*
 * Turns the parameter bits of an arriving call into a call of a script method. InvokeRPC walks the
 * method's declared parameters, and ReadParameter picks a decoder for each by looking its managed
 * type up in a table. The packer and the raw bit stream work on the same data, so parameters have
 * to be read in declaration order. Fixed-size structures are kept in an arena that lives until the
 * call has returned. CallOnNetworkInstantiate takes the same route with an empty stream to notify
 * the scripts of a new hierarchy, parents before children.
 */
#include "Modules/Networking/Legacy/NetworkRPCInvoke.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Host/ManagedRuntime/Array.h"
#include "Host/ManagedRuntime/Class.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/StatePacker.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"

namespace
{
using host::net::BitStream;
using host::net::SystemAddress;

// Only this much of a string (with its terminating zero) is decoded; the rest is read past.
constexpr uint32_t kMaxRPCStringBytes = 4096;

// A new kind needs a row in kKinds and, to be accepted outside an array, a case in ReadParameter.
// kByte has no such case, so a Byte array is accepted and a lone Byte refused.
enum class Kind
{
    kUnsupported,
    kBool,
    kByte,
    kInt,
    kFloat,
    kString,
    kPlayer,
    kViewID,
    kVector3,
    kQuaternion,
    kMessageInfo,
};

struct KindName
{
    const char* nameSpace;
    const char* name;
    Kind kind;
    // 0 marks a type that cannot be an array element.
    int32_t size; // as an array element
};

// Namespace and name must match the managed type exactly. The sizes must equal the managed element
// sizes, since ReadArray fills count times size bytes directly into the array.
const KindName kKinds[] = {
    {"System", "Boolean", Kind::kBool, 1},
    {"System", "Byte", Kind::kByte, 1},
    {"System", "Int32", Kind::kInt, 4},
    {"System", "Single", Kind::kFloat, 4},
    {"System", "String", Kind::kString, 0},
    {"OrvixEngine", "NetworkPlayer", Kind::kPlayer, 4},
    {"OrvixEngine", "NetworkViewID", Kind::kViewID, 12},
    {"OrvixEngine", "Vector3", Kind::kVector3, 12},
    {"OrvixEngine", "Quaternion", Kind::kQuaternion, 16},
    {"OrvixEngine", "NetworkMessageInfo", Kind::kMessageInfo, 0},
};

// Null, for a null class or a type outside the table, tells the caller that the parameter cannot
// be decoded.
const KindName* KindOf(const mr::Class* c)
{
    if (c == nullptr)
        return nullptr;
    for (const KindName& k : kKinds)
        if (c->nameSpace == k.nameSpace && c->name == k.name)
            return &k;
    return nullptr;
}

// The managed message info: time stamp in seconds, the sender's player index, the call's view ID.
struct MessageInfo
{
    double timeStamp;
    int32_t sender;
    NetworkViewID viewID;
};
// The structure is handed to managed code by address, so its layout is fixed: 8 + 4 + 12 bytes
// without padding. The 12 is also the element size kKinds gives for view IDs.
static_assert(sizeof(NetworkViewID) == 12 && sizeof(MessageInfo) == 24);

// Fixed-size values of one invocation; blocks of at least 1 KiB, freed together when it ends.
class ScratchArena
{
public:
    // The alignment must be a power of two and at most 16, the alignment of the blocks themselves.
    void* Allocate(size_t size, size_t alignment)
    {
        // Rounds up to the next multiple: 5 bytes used and alignment 4 give (5 + 3) & ~3 = 8.
        size_t offset = (m_Used + alignment - 1) & ~(alignment - 1);
        // A full block is kept and a new one started, so pointers given out earlier stay valid.
        // With 1020 bytes used, 16 more would end at 1036, past 1024, and go to offset 0 of a new
        // block.
        if (m_Blocks.empty() || offset + size > m_BlockSize)
        {
            m_BlockSize = size > kBlockSize ? size : kBlockSize;
            m_Blocks.emplace_back(new (std::align_val_t(16)) unsigned char[m_BlockSize]);
            offset = 0;
        }
        m_Used = offset + size;
        return m_Blocks.back().get() + offset;
    }

private:
    static constexpr size_t kBlockSize = 1024;
    struct AlignedDelete
    {
        // Memory from the aligned form of new must be released by the matching aligned delete.
        void operator()(unsigned char* p) const { operator delete[](p, std::align_val_t(16)); }
    };
    std::vector<std::unique_ptr<unsigned char[], AlignedDelete>> m_Blocks;
    size_t m_BlockSize = 0;
    size_t m_Used = 0;
};

// Copies raw bytes, so T must be trivially copyable. An array argument keeps its type: for
// float[3] all 12 bytes are copied, not a pointer.
template<class T>
T* Place(ScratchArena& arena, const T& value)
{
    T* p = static_cast<T*>(arena.Allocate(sizeof(T), alignof(T)));
    memcpy(p, &value, sizeof(T));
    return p;
}

// An array parameter: the element count, then the elements' bytes as they lie in memory.
bool ReadArray(const mr::Class* arrayClass, const KindName& element, StatePacker& packer, BitStream& stream, ScriptCall& call)
{
    int32_t count = 0;
    packer.Serialize(count);
    // Checked before the array is allocated, and widened to 64 bits first so the product cannot
    // overflow. Three Vector3 elements need 3 * 12 * 8 = 288 unread bits; a count of 0 gives an
    // empty array.
    if (!packer.ReadSucceeded() || count < 0 || static_cast<uint64_t>(count) * element.size * 8 > stream.GetNumberOfUnreadBits())
        return false;
    System::Array<void>* array = mr::NewArrayOf(const_cast<mr::Class*>(arrayClass), count);
    unsigned char* bytes = static_cast<unsigned char*>(array->GetElementsAddress());
    for (int64_t i = 0; i < static_cast<int64_t>(count) * element.size; ++i)
        stream.Read(bytes[i]);
    ScriptCallAddObject(call, array);
    return true;
}

// False means the type is not supported or an array did not fit. A single value cut short still
// returns true; the packer remembers the failure and InvokeRPC asks for it at the end.
bool ReadParameter(const mr::MethodParameter& parameter, StatePacker& packer, BitStream& stream, const MessageInfo& info, ScratchArena& arena,
                   ScriptCall& call)
{
    const mr::Class* type = parameter.typeClass;
    if (parameter.byRef || type == nullptr)
        return false;
    if (type->IsArray() && type->rank == 1)
    {
        const KindName* element = KindOf(type->elementClass);
        if (!element || element->size == 0 || element->kind == Kind::kMessageInfo)
            return false;
        return ReadArray(type, *element, packer, stream, call);
    }
    const KindName* kind = KindOf(type);
    if (!kind)
        return false;
    switch (kind->kind)
    {
    case Kind::kBool:
    {
        bool value = false;
        packer.Serialize(value);
        ScriptCallAddBool(call, value);
        return true;
    }
    case Kind::kInt:
    {
        int32_t value = 0;
        packer.Serialize(value);
        ScriptCallAddInt(call, value);
        return true;
    }
    case Kind::kFloat:
    {
        float value = 0;
        packer.Serialize(value, 0);
        ScriptCallAddFloat(call, value);
        return true;
    }
    case Kind::kString:
    {
        char text[kMaxRPCStringBytes];
        // A string that cannot be decoded is passed as null and does not count as a mismatch.
        if (host::net::DecodeStringTruncating(text, kMaxRPCStringBytes, stream))
            ScriptCallAddCString(call, text);
        else
            ScriptCallAddString(call, nullptr);
        return true;
    }
    case Kind::kPlayer:
    {
        int32_t index = 0;
        packer.Serialize(index);
        // The call receives an address, so the value is placed in the arena; a local variable
        // would be gone before the method runs.
        ScriptCallAddArgKind6(call, Place(arena, index));
        return true;
    }
    case Kind::kViewID:
    {
        NetworkViewID id;
        packer.Serialize(id);
        ScriptCallAddArgKind6(call, Place(arena, id));
        return true;
    }
    case Kind::kVector3:
    {
        float v[3] = {0, 0, 0};
        packer.Serialize(v, 0);
        ScriptCallAddArgKind6(call, Place(arena, v));
        return true;
    }
    case Kind::kQuaternion:
    {
        float q[4] = {0, 0, 0, 1};
        packer.SerializeQuaternion(q, 0);
        ScriptCallAddArgKind6(call, Place(arena, q));
        return true;
    }
    case Kind::kMessageInfo:
        // Takes nothing from the stream, so a method may declare this parameter at any position
        // without disturbing the others.
        ScriptCallAddArgKind6(call, Place(arena, info));
        return true;
    default:
        return false;
    }
}
} // namespace

// Returns true when the method ran without an exception. A parameter mismatch or an exception is
// logged and gives false.
bool InvokeRPC(MonoBehaviour& behaviour, ScriptingMethodPtr method, BitStream& parameters, const SystemAddress& sender, const NetworkViewID& viewID,
               uint64_t timestampMs, Object* context)
{
    // Must outlive ScriptCallInvoke below, because the call's arguments point into it.
    ScratchArena arena;
    StatePacker packer(parameters, nullptr, nullptr, 0, true);
    const NetworkManager* manager = GetNetworkManagerPtr();
    // 2500 ms becomes 2.5 s. Without a manager the sender is -1.
    const MessageInfo info = {static_cast<double>(timestampMs) / 1000.0, manager ? manager->FindPlayerIndex(sender) : -1, viewID};
    ScriptCall call;
    ScriptCallInitWithTarget(call, behaviour.GetInstance(), method);
    // A method with too many parameters is already a mismatch; the loop still stops at the maximum
    // so the argument list is not overfilled.
    bool matches = method->GetParameterCount() <= kScriptCallMaxArguments;
    // A mismatch does not stop the reading of the later parameters, but the call is not made.
    for (int32_t i = 0; i < method->GetParameterCount() && i < kScriptCallMaxArguments; ++i)
        matches = ReadParameter(method->parameters[static_cast<size_t>(i)], packer, parameters, info, arena, call) && matches;
    if (!matches || !packer.ReadSucceeded())
    {
        const mr::Class* owner = method->klass;
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, context ? context->GetInstanceID() : 0,
                               "Failed to invoke arriving RPC method because the parameters didn't match the function declaration. '%s' of '%s'.",
                               method->name.c_str(), owner ? owner->name.c_str() : "");
        return false;
    }
    // The method may destroy its own behaviour: it is looked up again before it is touched.
    const int32_t instanceID = behaviour.GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr result = ScriptCallInvoke(call, &exception);
    if (exception)
    {
        ReportManagedException(exception, instanceID, nullptr, true);
        return false;
    }
    // The ID must still lead to this same object with a live instance before the result may start
    // a coroutine. If not, the call still counts as made.
    if (FindRegisteredObject(instanceID) == &behaviour && behaviour.IsInstanceAlive())
        StartCoroutineFromResult(behaviour, method, result);
    return true;
}

namespace
{
// Objects are held by instance ID and looked up again after every call, since a script may destroy
// what the walk has yet to reach: a game object gone ends its branch.
void CallOnNetworkInstantiate(int32_t transformID, uint64_t timestampMs, const SystemAddress& sender, BitStream& empty)
{
    Transform* transform = dynamic_object_cast<Transform>(FindRegisteredObject(transformID));
    if (transform == nullptr)
        return;
    const int32_t gameObjectID = transform->GetGameObject().GetInstanceID();
    for (size_t i = 0;; ++i)
    {
        GameObject* gameObject = dynamic_object_cast<GameObject>(FindRegisteredObject(gameObjectID));
        if (gameObject == nullptr)
            return;
        // The count is read again on each pass, as a script called in the last one may have added
        // or removed components.
        if (i >= gameObject->GetComponentCount())
            break;
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(gameObject->GetComponentAtIndex(i));
        if (behaviour == nullptr)
            continue;
        ScriptingObjectPtr instance = behaviour->GetInstance();
        if (instance == nullptr)
        {
            NetworkError(0, "Network instantiated object, %s, has a missing script component attached", gameObject->GetName());
            continue;
        }
        const mr::Method* method = instance->GetClass()->FindMethod("OnNetworkInstantiate");
        if (method == nullptr)
            continue;
        // One stream serves the whole walk, so it is rewound for each method.
        empty.ResetReadPointer();
        // With no bits to read, a method that takes nothing or just the message info is called;
        // one that declares an int fails the read and is reported as a mismatch.
        InvokeRPC(*behaviour, method, empty, sender, NetworkViewID(), timestampMs, nullptr);
    }
    for (size_t c = 0;;)
    {
        transform = dynamic_object_cast<Transform>(FindRegisteredObject(transformID));
        if (transform == nullptr || c >= transform->GetChildCount())
            return;
        Transform* child = transform->GetChild(c);
        // An empty child slot has ID 0 and is stepped over below; otherwise the loop would stay on
        // it forever.
        const int32_t childID = child ? child->GetInstanceID() : 0;
        if (childID != 0)
            CallOnNetworkInstantiate(childID, timestampMs, sender, empty);
        // A child that went away during its walk leaves its place to the next one.
        transform = dynamic_object_cast<Transform>(FindRegisteredObject(transformID));
        if (transform == nullptr)
            return;
        child = c < transform->GetChildCount() ? transform->GetChild(c) : nullptr;
        // With children A and B, if A is destroyed during its walk B moves to index 0, so the
        // index stays and B is visited next.
        if (childID == 0 || (child && child->GetInstanceID() == childID))
            ++c;
    }
}
} // namespace

void CallOnNetworkInstantiate(Transform& root, uint64_t timestampMs, const SystemAddress& sender)
{
    // Shared by every call of the recursion, which passes the root on by ID and not by reference.
    BitStream empty;
    CallOnNetworkInstantiate(root.GetInstanceID(), timestampMs, sender, empty);
}
