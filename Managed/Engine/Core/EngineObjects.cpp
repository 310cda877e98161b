/*
 * Implements the managed side of the engine's core objects, logging, coroutine stepping and script
 * attribute queries, and describes the classes to the managed runtime. Object defines what null
 * and equality mean for a handle whose native object may be gone, and starts clones and lookups
 * through internal calls. Component forwards several of its queries to its game object. Debug
 * passes each log request to one shared DebugLogger, which filters it and hands it to
 * DebugLogHandler, where the text is formatted and sent to the engine. The MR_DESCRIBE blocks list
 * members by name and signature, so a renamed or changed member has to be changed there too.
 */
#include "Managed/Engine/Core/EngineObjects.h"

#include <vector>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
// Texts of the instantiation refusals.
const char kInstantiateNull[] = "Instantiate needs an object to copy; the one given is null.";
const char kInstantiateScriptableWithPlace[] = "A scriptable object has no place in a scene: instantiate it without a position and rotation.";

const char kOrvixExceptionMessage[] = "An engine operation failed.";

// Gives the base a fixed message and then sets _HResult. The base constructor has to run first,
// since a value it stores in that field would otherwise replace this one.
void OrvixException::ctor()
{
    Super::ctor(mr::Str(kOrvixExceptionMessage));
    // The constant is above the int32_t maximum, so the cast keeps its 32 bits and gives the
    // negative number -2147467261. The constructor that takes a message does not set the field
    // itself.
    _HResult = static_cast<int32_t>(0x80004003);
}

MR_DESCRIBE(OrvixException, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
}

// Null means either a null reference or a handle whose m_CachedNativePtr is null. With a null
// reference on one side, the answer is whether the other handle is dead; with two real references,
// only identity counts. Two different destroyed handles therefore both equal null but do not equal
// each other, so equality is not transitive.
bool Object::CompareEngineObjects(Ref<Object> a, Ref<Object> b)
{
    // This case has to come first: the next two tests hand the other operand to
    // HasLiveNativeObject, which raises on a null reference.
    if (!a && !b)
        return true;
    if (!b)
        return !HasLiveNativeObject(a);
    if (!a)
        return !HasLiveNativeObject(b);
    // Compares the managed references and not the native pointers, so a handle still equals itself
    // after its native object is destroyed.
    return a.Get() == b.Get();
}

bool Object::Equals(Ref<System::Object> other)
{
    // As gives null for an object of another class, so x alone cannot tell a foreign object from a
    // null argument. The next test looks at other as well for that reason.
    Ref<Object> x = mr::As<Object>(other);
    // Rejects a non-null argument that is not an engine object. Without this it would reach the
    // comparison as null, and a destroyed handle would claim to equal, say, a string. A destroyed
    // engine object goes on to the comparison, because x is then a real reference.
    if (op_Equality(x, nullptr) && other && !x)
        return false;
    return CompareEngineObjects(this, x);
}

// Runs the full FindObjectsOfType search and takes the first element, so the choice among several
// matches follows that array's order. An empty array gives null; a null array raises a null
// reference.
Ref<Object> Object::FindObjectOfType(Ref<System::Type> type)
{
    // The array's element class is the type asked for, not Object: read it as an array of references.
    System::Object* found = reinterpret_cast<System::Object*>(FindObjectsOfType(type).Get());
    System::Array<void>* all = static_cast<System::Array<void>*>(found);
    if (all == nullptr)
        mr::ThrowNullReference();
    if (all->get_Length() == 0)
        return nullptr;
    // Reads the first slot of the element storage as a raw object pointer. An empty array has no
    // such slot, which is why the length is tested before this.
    return mr::As<Object>(Ref<System::Object>(*static_cast<System::Object**>(all->GetElementsAddress())));
}

// Tests the reference only. A handle whose native object is destroyed is still a real reference
// and passes on to the internal call.
void Object::RequireObjectArgument(Ref<Object> obj, Ref<String> message)
{
    if (!obj)
        mr::Throw<System::ArgumentException>(message->ToUtf8().c_str());
}

Ref<Object> Object::Instantiate(Ref<Object> original)
{
    RequireObjectArgument(original, mr::Str(kInstantiateNull));
    return Internal_CloneSingle(original);
}

Ref<Object> Object::Instantiate(Ref<Object> original, Vector3 position, Quaternion rotation)
{
    RequireObjectArgument(original, mr::Str(kInstantiateNull));
    // Refused here, before the engine is entered. The null test above comes first so that a null
    // original gets the message meant for it.
    if (mr::Is<ScriptableObject>(original))
        mr::Throw<System::ArgumentException>(kInstantiateScriptableWithPlace);
    // position and rotation are this method's own copies. The internal call takes them by
    // reference, so the caller's values stay as they were whatever happens to these.
    return INTERNAL_CALL_Internal_InstantiateSingle(original, position, rotation);
}

// A parent that equals null (a destroyed one too) makes this the placed form, without its checks.
Ref<Object> Object::Instantiate(Ref<Object> original, Vector3 position, Quaternion rotation, Ref<Transform> parent)
{
    // The operator is needed: a plain test of the reference would let a destroyed parent go on to
    // the call that takes a parent.
    if (op_Equality(parent, nullptr))
        return INTERNAL_CALL_Internal_InstantiateSingle(original, position, rotation);
    RequireObjectArgument(original, mr::Str(kInstantiateNull));
    return INTERNAL_CALL_Internal_InstantiateSingleWithParent(original, parent, position, rotation);
}

MR_DESCRIBE(Object, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_CachedNativePtr, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_name);
    MR_METHOD(set_name);
    MR_METHOD(set_hideFlags);
    MR_VIRTUAL(Equals);
    MR_VIRTUAL(GetHashCode);
    MR_VIRTUAL(ToString);
    MR_METHOD(CompareEngineObjects);
    MR_METHOD(op_Equality);
    MR_METHOD(op_Inequality);
    MR_METHOD(op_Implicit);
    MR_METHOD(HasLiveNativeObject, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Destroy);
    MR_METHOD(DestroyImmediate);
    MR_METHOD(FindObjectsOfType);
    // The signature is spelled out because the name also belongs to a template form, and an
    // overloaded name alone does not say which function is meant. The same holds for the
    // Instantiate entries below.
    MR_STATIC_OVERLOAD(FindObjectOfType, Ref<Object>(Ref<System::Type>));
    MR_METHOD(DontDestroyOnLoad);
    MR_STATIC_OVERLOAD(Instantiate, Ref<Object>(Ref<Object>));
    MR_STATIC_OVERLOAD(Instantiate, Ref<Object>(Ref<Object>, Vector3, Quaternion));
    MR_STATIC_OVERLOAD(Instantiate, Ref<Object>(Ref<Object>, Vector3, Quaternion, Ref<Transform>));
    MR_METHOD(Internal_CloneSingle);
    MR_METHOD(INTERNAL_CALL_Internal_InstantiateSingle);
    MR_METHOD(INTERNAL_CALL_Internal_InstantiateSingleWithParent);
    MR_METHOD(RequireObjectArgument, mr::kMethodPrivate | mr::kMethodStatic);
}

// Fetches the game object and raises a null reference when there is none, so the forwarding
// methods below can use the result without a test of their own.
Ref<GameObject> Component::GameObjectOrThrow()
{
    Ref<GameObject> go = get_gameObject();
    if (!go)
        mr::ThrowNullReference();
    return go;
}
Ref<Component> Component::GetComponent(Ref<System::Type> type) { return GameObjectOrThrow()->GetComponent(type); }
Ref<Component> Component::GetComponentInChildren(Ref<System::Type> type, bool includeInactive)
{
    return GameObjectOrThrow()->GetComponentInChildren(type, includeInactive);
}
Ref<Component> Component::GetComponentInParent(Ref<System::Type> type) { return GameObjectOrThrow()->GetComponentInParent(type); }
Ref<System::Array<Component>> Component::GetComponentsInChildren(Ref<System::Type> type, bool includeInactive)
{
    return mr::Cast<System::Array<Component>>(GameObjectOrThrow()->GetComponentsInChildren(type, includeInactive));
}
Ref<String> Component::get_tag() { return GameObjectOrThrow()->get_tag(); }

MR_DESCRIBE(Component, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_transform);
    MR_METHOD(get_gameObject);
    MR_METHOD(GetComponent);
    MR_METHOD(GetComponentInChildren);
    MR_METHOD(GetComponentInParent);
    MR_METHOD(GetComponentsInChildren);
    MR_METHOD(GetComponentsForListInternal);
    MR_METHOD(get_tag);
    MR_METHOD(GetComponentFastPath);
}
MR_DESCRIBE(Behaviour, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_enabled);
    MR_METHOD(set_enabled);
    MR_METHOD(get_isActiveAndEnabled);
}
// Text of the warning when a rect transform's parent is assigned through the property.
const char kRectTransformParentWarning[] = "A RectTransform's parent was set through the parent property, which keeps its world position, "
                                           "rotation and scale; SetParent with worldPositionStays false keeps its layout values instead.";

// A rect transform only causes a warning; the parent is assigned either way. The test compares the
// full class name, so it matches that exact class and not one derived from it. The transform
// itself goes along as the warning's context.
void Transform::set_parent(Ref<Transform> value)
{
    if (klass->GetFullName() == "OrvixEngine.RectTransform")
        Debug::LogWarning(mr::Str(kRectTransformParentWarning), this);
    set_parentInternal(value);
}

void Transform::Rotate(Vector3 eulers, Space relativeTo)
{
    const Quaternion turn = Quaternion::Euler(eulers);
    if (static_cast<int32_t>(relativeTo) == static_cast<int32_t>(Space::Self))
    {
        // Multiplying on the right makes the turn act in the transform's own axes, on top of the
        // rotation it already has relative to its parent.
        set_localRotation(get_localRotation() * turn);
        return;
    }
    // For a rotation q and a turn t, this computes q * ((inverse(q) * t) * q). With unit
    // quaternions, q * inverse(q) cancels and t * q is left: the turn applied on the left, about
    // the world's axes. If q is the identity, the result is simply t. The three reads come before
    // the write, so they all see the rotation as it was before the turn.
    const Quaternion outer = get_rotation();
    const Quaternion inverted = Quaternion::Inverse(get_rotation());
    const Quaternion inner = get_rotation();
    set_rotation(outer * ((inverted * turn) * inner));
}

Ref<System::Collections::IEnumerator> Transform::GetEnumerator()
{
    // Going through the raw pointer lets the compiler convert TransformEnumerator* to its
    // IEnumerator base, which is its second base class. Each call makes a new enumerator with its
    // own index, so nested walks over one transform do not disturb each other.
    return Ref<System::Collections::IEnumerator>(mr::New<TransformEnumerator>(Ref<Transform>(this)).Get());
}

MR_DESCRIBE(Transform, kCoreModule, "OrvixEngine")
{
    // Adds the interface to the runtime's description. The C++ base class in the header states the
    // same relation for compiled code, so the two have to agree.
    b.Implements<System::Collections::IEnumerable>();
    MR_CTOR();
    MR_METHOD(get_position);
    MR_METHOD(set_position);
    MR_METHOD(get_localPosition);
    MR_METHOD(set_localPosition);
    MR_METHOD(get_rotation);
    MR_METHOD(set_rotation);
    MR_METHOD(get_localRotation);
    MR_METHOD(set_localRotation);
    MR_METHOD(get_localScale);
    MR_METHOD(set_localScale);
    MR_METHOD(get_forward);
    MR_METHOD(get_parent);
    MR_METHOD(set_parent);
    MR_OVERLOAD(SetParent, void(Ref<Transform>));
    // The cast picks the two-argument overload. It uses the same BoundSetParent type that the
    // method's body names for its internal call, so both refer to the same function.
    b.template Method<static_cast<BoundSetParent>(&Transform::SetParent)>("SetParent");
    MR_METHOD(get_worldToLocalMatrix);
    MR_OVERLOAD(Rotate, void(Vector3));
    MR_OVERLOAD(Rotate, void(Vector3, Space));
    MR_OVERLOAD(Rotate, void(float, float, float));
    MR_OVERLOAD(Rotate, void(float, float, float, Space));
    MR_METHOD(TransformPoint);
    MR_METHOD(InverseTransformPoint);
    MR_METHOD(get_root);
    MR_METHOD(get_childCount);
    MR_METHOD(SetAsFirstSibling);
    MR_METHOD(SetAsLastSibling);
    MR_METHOD(IsChildOf);
    MR_METHOD(GetChild);
    MR_VIRTUAL(GetEnumerator);
    MR_METHOD(INTERNAL_get_position);
    MR_METHOD(INTERNAL_set_position);
    MR_METHOD(INTERNAL_get_localPosition);
    MR_METHOD(INTERNAL_set_localPosition);
    MR_METHOD(INTERNAL_get_rotation);
    MR_METHOD(INTERNAL_set_rotation);
    MR_METHOD(INTERNAL_get_localRotation);
    MR_METHOD(INTERNAL_set_localRotation);
    MR_METHOD(INTERNAL_get_localScale);
    MR_METHOD(INTERNAL_set_localScale);
    MR_METHOD(get_parentInternal);
    MR_METHOD(set_parentInternal);
    MR_METHOD(INTERNAL_get_worldToLocalMatrix);
    MR_METHOD(INTERNAL_CALL_TransformPoint);
    MR_METHOD(INTERNAL_CALL_InverseTransformPoint);
}
MR_DESCRIBE(TransformEnumerator, kCoreModule, "OrvixEngine")
{
    b.Implements<System::Collections::IEnumerator>();
    MR_FIELD(outer, mr::kFieldPrivate);
    MR_FIELD(currentIndex, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<Transform>);
    MR_VIRTUAL(get_Current);
    MR_VIRTUAL(MoveNext);
    MR_VIRTUAL(Reset);
}
MR_DESCRIBE(GameObject, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<System::Array<System::Type>>);
    MR_METHOD(Internal_CreateGameObject);
    MR_METHOD(Find);
    MR_METHOD(get_transform);
    MR_METHOD(get_layer);
    MR_METHOD(set_layer);
    MR_METHOD(SetActive);
    MR_METHOD(get_activeSelf);
    MR_METHOD(get_activeInHierarchy);
    MR_METHOD(get_tag);
    MR_METHOD(SendMessage);
    MR_METHOD(AddComponent);
    MR_METHOD(Internal_AddComponentWithType);
    MR_METHOD(GetComponent);
    MR_METHOD(GetComponentInChildren);
    MR_METHOD(GetComponentsInChildren);
    MR_METHOD(GetComponentInParent);
    MR_METHOD(GetComponentsInternal);
    MR_METHOD(GetComponentFastPath);
}
MR_DESCRIBE(ScriptableObject, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(CreateInstance);
    MR_METHOD(Internal_CreateScriptableObject, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CreateInstanceFromType, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(FailedToLoadScriptObject, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(TextAsset, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_text);
    MR_VIRTUAL(ToString);
}

MR_DESCRIBE(MonoBehaviour, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(StartCoroutine);
    MR_OVERLOAD(StopCoroutine, void(Ref<IEnumerator>));
    MR_OVERLOAD(StopCoroutine, void(Ref<Coroutine>));
    MR_METHOD(Invoke);
    MR_METHOD(StartCoroutine_Auto_Internal);
    MR_METHOD(StopCoroutineViaEnumerator_Auto);
    MR_METHOD(StopCoroutine_Auto);
}
MR_DESCRIBE(YieldInstruction, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(WaitForSeconds, kCoreModule, "OrvixEngine")
{
    MR_FIELD(seconds, mr::kFieldAssembly);
    MR_CTOR_OVERLOAD(float);
}
MR_DESCRIBE(WaitForEndOfFrame, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(WaitForFixedUpdate, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(Coroutine, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldAssembly);
    MR_METHOD(ReleaseCoroutine, mr::kMethodPrivate);
}
MR_DESCRIBE(AsyncOperation, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldAssembly);
    MR_FIELD(m_completeCallback, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(InternalDestroy, mr::kMethodPrivate);
    MR_METHOD(InvokeCompletionEvent);
    MR_METHOD(add_completed);
    MR_METHOD(remove_completed);
}
MR_DESCRIBE(ResourceRequest, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Path, mr::kFieldAssembly);
    MR_FIELD(m_Type, mr::kFieldAssembly);
    b.MarshalRefusedAt("m_Type");
    MR_CTOR();
}
MR_DESCRIBE(AssetBundleCreateRequest, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(AssetBundleRequest, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ScriptedYieldInstruction, kCoreModule, "OrvixEngine")
{
    b.Implements<System::Collections::IEnumerator>();
    MR_VIRTUAL(get_keepWaiting);
    MR_VIRTUAL(get_Current);
    MR_VIRTUAL(MoveNext);
    MR_VIRTUAL(Reset);
}
// Turns the duration into a deadline on the real-time clock. Constructed at 10.0 with a time of
// 2.5, it stores 12.5. The wait thus counts from construction and not from the first time it is
// polled, and polling does not move the deadline.
void WaitForRealtimeSeconds::ctor(float time)
{
    Super::ctor();
    waitTime = Time::get_realtimeSinceStartup() + time;
}
bool WaitForRealtimeSeconds::get_keepWaiting() { return Time::get_realtimeSinceStartup() < waitTime; }
MR_DESCRIBE(WaitForRealtimeSeconds, kCoreModule, "OrvixEngine")
{
    MR_FIELD(waitTime, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(float);
    MR_VIRTUAL(get_keepWaiting);
}

// Texts of the refusal of a step without a result address.
const char kNoStepResultAddress[] = "return value address cannot be 0.";
const char kStepResultParameter[] = "returnValueAddress";

// Takes one step of a coroutine. Whether there is more to run goes out as a bool through
// returnValueAddress; the returned object is null in every case and carries no result.
Ref<System::Object> SetupCoroutine::InvokeMoveNext(Ref<IEnumerator> enumerator, void* returnValueAddress)
{
    MR_FRAME();
    // Checked before anything is stepped, so a refused call leaves the enumerator where it was.
    if (returnValueAddress == nullptr)
        mr::Raise(mr::New<System::ArgumentException>(mr::Str(kNoStepResultAddress), mr::Str(kStepResultParameter)).Get());
    // The runtime's own iterator steps without the virtual call and its adjusting thunk: one call layer fewer.
    System::Collections::IEnumerator* iterator = enumerator.Get();
    // A null enumerator is not handed to FromIterator. It takes the general branch, as does an
    // iterator that FromIterator gives no CoroutineEnumerator for. Both branches store the same
    // kind of answer, so the caller cannot tell which one ran.
    if (mr::CoroutineEnumerator* own = iterator ? mr::CoroutineEnumerator::FromIterator(iterator) : nullptr) [[likely]]
        *static_cast<bool*>(returnValueAddress) = own->StepLean();
    else
        *static_cast<bool*>(returnValueAddress) = enumerator->MoveNext();
    return nullptr;
}

// Reflection with the default binder: it chooses among overloads by the argument's type and widens a boxed
// number to the parameter's type; what the method throws comes wrapped in TargetInvocationException.
Ref<System::Object> SetupCoroutine::InvokeMember(Ref<System::Object> behaviour, Ref<String> name, Ref<System::Object> variable)
{
    // Stays null when variable is null, and the method is then called without arguments. A null
    // variable therefore means no argument; it cannot be used to pass null to a method that takes
    // one parameter.
    Ref<System::Array<System::Object>> args;
    if (variable)
        args = mr::NewArray<System::Object>({variable});
    constexpr auto kInstanceMethods = static_cast<System::Reflection::BindingFlags>(308);
    // The lookup starts from the object's runtime type, so a method declared on a derived script
    // class can be found by name.
    return behaviour->GetType()->InvokeMember(name, kInstanceMethods, nullptr, behaviour, args);
}
MR_DESCRIBE(SetupCoroutine, kCoreModule, "OrvixEngine")
{
    MR_METHOD(InvokeMoveNext);
    MR_METHOD(InvokeMember);
}

// Text the loggers make for a null message.
const char kNullMessage[] = "Null";

// Builds the final text before entering the engine. DebugLogger has filtered already on its route,
// so nothing is dropped here. Note the order: Internal_Log takes the text before the context,
// while this method takes the context first.
void DebugLogHandler::LogFormat(LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args)
{
    Internal_Log(logType, String::Format(format, args), context);
}
void DebugLogHandler::LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context) { Internal_LogException(exception, context); }
MR_DESCRIBE(DebugLogHandler, kCoreModule, "OrvixEngine")
{
    b.Implements<IDebugLogHandler>();
    MR_CTOR();
    MR_VIRTUAL(LogFormat);
    MR_VIRTUAL(LogException);
    MR_METHOD(Internal_Log);
    MR_METHOD(Internal_LogException);
}
MR_DESCRIBE(IDebugLogHandler, kCoreModule, "OrvixEngine")
{
    MR_VIRTUAL(LogFormat);
    MR_VIRTUAL(LogException);
}

// Lets the loggers accept a null message: it is written as the fixed text, and any other object
// through its own ToString.
static Ref<String> MessageText(const Ref<System::Object>& message) { return message ? message->ToString() : mr::Str(kNullMessage); }

// Exceptions always pass; a filter of Exception passes nothing else; otherwise the more severe types pass.
bool DebugLogger::IsLogTypeAllowed(LogType logType)
{
    if (!m_LogEnabled)
        return false;
    // Exception has the highest number, 4, so the comparison at the end would get it wrong: with
    // the filter at Log, 3, the test 4 <= 3 would drop exceptions. They are let through before any
    // filter is looked at.
    if (logType == LogType::Exception)
        return true;
    // With the filter at Exception, 4, the comparison below would pass every other type, as their
    // numbers run from 0 to 3. This line turns that into passing none of them.
    if (m_FilterLogType == LogType::Exception)
        return false;
    // Lower numbers are more severe. With the filter at Warning, 2, the types Error 0, Assert 1
    // and Warning 2 pass, and Log 3 does not.
    return static_cast<int32_t>(logType) <= static_cast<int32_t>(m_FilterLogType);
}
// The message travels as an argument of a fixed format and not as the format itself, so braces in
// it are printed and not read as placeholders. Its text is made after the filter has passed it, so
// a dropped message costs no ToString call.
void DebugLogger::Log(LogType logType, Ref<System::Object> message, Ref<OrvixEngine::Object> context)
{
    if (IsLogTypeAllowed(logType))
        m_LogHandler->LogFormat(logType, context, mr::Lit<"{0}">(), mr::NewArray<System::Object>({MessageText(message)}));
}
// Takes the same route as Log, with the tag put before the message and no context object.
void DebugLogger::LogTagged(LogType logType, Ref<String> tag, Ref<System::Object> message)
{
    if (IsLogTypeAllowed(logType))
        m_LogHandler->LogFormat(logType, nullptr, mr::Lit<"{0}: {1}">(), mr::NewArray<System::Object>({tag, MessageText(message)}));
}
// Here the caller's own format is parsed, so a literal brace in it must be doubled. The formatting
// is left to the handler and is skipped for a filtered type.
void DebugLogger::LogFormat(LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args)
{
    if (IsLogTypeAllowed(logType))
        m_LogHandler->LogFormat(logType, context, format, args);
}
// Looks at the enabled flag alone. That is the answer IsLogTypeAllowed gives for Exception, so no
// filter setting hides an exception; only switching the logger off does.
void DebugLogger::LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context)
{
    if (m_LogEnabled)
        m_LogHandler->LogException(exception, context);
}
MR_DESCRIBE(IDebugLogger, kCoreModule, "OrvixEngine")
{
    MR_OVERLOAD(Log, void(LogType, Ref<System::Object>));
    MR_OVERLOAD(Log, void(LogType, Ref<System::Object>, Ref<OrvixEngine::Object>));
    MR_OVERLOAD(Log, void(Ref<System::Object>));
    MR_OVERLOAD(Log, void(Ref<String>, Ref<System::Object>));
    MR_METHOD(LogWarning);
    MR_METHOD(LogError);
    MR_OVERLOAD(LogFormat, void(LogType, Ref<String>, Ref<System::Array<System::Object>>));
    MR_VIRTUAL(get_logHandler);
    MR_VIRTUAL(set_logHandler);
    MR_VIRTUAL(get_logEnabled);
    MR_VIRTUAL(set_logEnabled);
    MR_VIRTUAL(get_filterLogType);
    MR_VIRTUAL(set_filterLogType);
    MR_VIRTUAL(IsLogTypeAllowed);
}
MR_DESCRIBE(DebugLogger, kCoreModule, "OrvixEngine")
{
    b.Implements<IDebugLogHandler>();
    b.Implements<IDebugLogger>();
    MR_FIELD(m_LogHandler, mr::kFieldPrivate);
    MR_FIELD(m_LogEnabled, mr::kFieldPrivate);
    MR_FIELD(m_FilterLogType, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<IDebugLogHandler>);
    MR_VIRTUAL(get_logHandler);
    MR_VIRTUAL(set_logHandler);
    MR_VIRTUAL(get_logEnabled);
    MR_VIRTUAL(set_logEnabled);
    MR_VIRTUAL(get_filterLogType);
    MR_VIRTUAL(set_filterLogType);
    MR_VIRTUAL(IsLogTypeAllowed);
    MR_OVERLOAD(Log, void(LogType, Ref<System::Object>));
    MR_OVERLOAD(Log, void(LogType, Ref<System::Object>, Ref<OrvixEngine::Object>));
    MR_OVERLOAD(Log, void(Ref<System::Object>));
    MR_OVERLOAD(Log, void(Ref<String>, Ref<System::Object>));
    MR_METHOD(LogWarning);
    MR_METHOD(LogError);
    MR_OVERLOAD(LogFormat, void(LogType, Ref<String>, Ref<System::Array<System::Object>>));
    MR_OVERLOAD(LogFormat, void(LogType, Ref<OrvixEngine::Object>, Ref<String>, Ref<System::Array<System::Object>>));
    MR_VIRTUAL(LogException);
}

// Sets up the shared chain: a handler that talks to the engine, wrapped in the logger that filters
// for it.
void Debug::cctor() { s_Logger = mr::New<DebugLogger>(Ref<IDebugLogHandler>(mr::New<DebugLogHandler>().Get())).Get(); }
// The log methods below fetch the logger here and do not read s_Logger themselves. That keeps
// MR_STATICS ahead of each of those reads of a field that cctor fills.
Ref<IDebugLogger> Debug::get_defaultLogger()
{
    MR_STATICS();
    return s_Logger;
}
void Debug::Log(Ref<System::Object> message) { get_defaultLogger()->Log(LogType::Log, message); }
void Debug::LogWarning(Ref<System::Object> message) { get_defaultLogger()->Log(LogType::Warning, message); }
void Debug::LogWarning(Ref<System::Object> message, Ref<OrvixEngine::Object> context) { get_defaultLogger()->Log(LogType::Warning, message, context); }
void Debug::LogError(Ref<System::Object> message) { get_defaultLogger()->Log(LogType::Error, message); }
void Debug::LogError(Ref<System::Object> message, Ref<OrvixEngine::Object> context) { get_defaultLogger()->Log(LogType::Error, message, context); }
void Debug::LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context) { get_defaultLogger()->LogException(exception, context); }
void Debug::LogException(Ref<System::Exception> exception) { get_defaultLogger()->LogException(exception, nullptr); }
void Debug::LogFormat(Ref<String> format, Ref<System::Array<System::Object>> args) { get_defaultLogger()->LogFormat(LogType::Log, format, args); }
void Debug::LogWarningFormat(Ref<String> format, Ref<System::Array<System::Object>> args) { get_defaultLogger()->LogFormat(LogType::Warning, format, args); }
void Debug::LogWarningFormat(Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args)
{
    get_defaultLogger()->LogFormat(LogType::Warning, context, format, args);
}
void Debug::LogErrorFormat(Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args)
{
    get_defaultLogger()->LogFormat(LogType::Error, context, format, args);
}
MR_DESCRIBE(Debug, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(s_Logger, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_defaultLogger);
    MR_METHOD(Log);
    MR_STATIC_OVERLOAD(LogWarning, void(Ref<System::Object>));
    MR_STATIC_OVERLOAD(LogWarning, void(Ref<System::Object>, Ref<OrvixEngine::Object>));
    MR_STATIC_OVERLOAD(LogError, void(Ref<System::Object>));
    MR_STATIC_OVERLOAD(LogError, void(Ref<System::Object>, Ref<OrvixEngine::Object>));
    MR_STATIC_OVERLOAD(LogException, void(Ref<System::Exception>));
    MR_STATIC_OVERLOAD(LogException, void(Ref<System::Exception>, Ref<OrvixEngine::Object>));
    MR_METHOD(LogFormat);
    MR_METHOD(LogErrorFormat);
    MR_STATIC_OVERLOAD(LogWarningFormat, void(Ref<String>, Ref<System::Array<System::Object>>));
    MR_STATIC_OVERLOAD(LogWarningFormat, void(Ref<OrvixEngine::Object>, Ref<String>, Ref<System::Array<System::Object>>));
    MR_METHOD(get_isDebugBuild);
}

MR_DESCRIBE(SerializeField, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(SerializePrivateVariables, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(DefaultExecutionOrder, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Order, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(int32_t);
}
MR_DESCRIBE(SingleComponentPerObject, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(RequiresComponents, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Type0);
    MR_FIELD(m_Type1);
    MR_FIELD(m_Type2);
    MR_CTOR_OVERLOAD(Ref<System::Type>);
    MR_CTOR_OVERLOAD(Ref<System::Type>, Ref<System::Type>);
    MR_CTOR_OVERLOAD(Ref<System::Type>, Ref<System::Type>, Ref<System::Type>);
}
MR_DESCRIBE(RunInEditMode, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ImageEffectOpaque, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ImageEffectTransformsToLDR, kCoreModule, "OrvixEngine") { MR_CTOR(); }

// The classes from the given one up to (not including) the script base class, most derived first.
static std::vector<mr::Class*> ScriptClassChain(Ref<System::Type> type)
{
    std::vector<mr::Class*> chain;
    mr::Class* scriptBase = MonoBehaviour::StaticClass();
    // A null type gives an empty chain, and so does the script base class itself. For C : B :
    // MonoBehaviour the chain is C, B. A class that does not derive from the script base is
    // followed up to its root, where the parent is null.
    for (mr::Class* c = type ? type->GetClassDescriptor() : nullptr; c && c != scriptBase; c = c->parent)
        chain.push_back(c);
    return chain;
}
// Looks at the class's own attribute list and not at its parents'; the callers walk the chain
// themselves. HasParent lets an attribute class derived from the one asked for count too.
static bool CarriesDirectly(const mr::Class* klass, const mr::Class* attribute)
{
    for (const mr::CustomAttribute& a : klass->attributes)
        if (a.attributeClass->HasParent(attribute))
            return true;
    return false;
}

// The most basic class below the script base class that carries the attribute itself wins.
Ref<System::Type> AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(Ref<System::Type> type)
{
    const std::vector<mr::Class*> chain = ScriptClassChain(type);
    // Walks the chain from its base end. For C : B : A : MonoBehaviour with the attribute on both
    // C and A, the chain is C, B, A, and the reverse walk meets A first and returns it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (CarriesDirectly(*it, SingleComponentPerObject::StaticClass()))
            return (*it)->GetTypeObject();
    return nullptr;
}

// A script deriving straight from the script base class with one attribute gets the attribute's three
// slots as they are; otherwise the non-null types of every attribute on the way, in order.
Ref<System::Array<System::Type>> AttributeHelperEngine::GetRequiredComponents(Ref<System::Type> klass)
{
    // Stays null until the first attribute that does not take the shortcut. The code below uses
    // that to tell whether a more derived class has already contributed types.
    Ref<System::Collections::Generic::List<System::Type>> list;
    for (mr::Class* c : ScriptClassChain(klass))
    {
        // Gathered before any is handled, because the shortcut below depends on how many such
        // attributes the class has.
        std::vector<RequiresComponents*> found;
        for (const mr::CustomAttribute& a : c->attributes)
            if (a.attributeClass->HasParent(RequiresComponents::StaticClass()))
                found.push_back(static_cast<RequiresComponents*>(a.GetInstance()));
        for (RequiresComponents* attribute : found)
        {
            // The shortcut returns exactly three elements, with null in the unused slots, so
            // callers must expect nulls. The test of list matters: once a derived class has added
            // types, returning here would lose them.
            if (!list && found.size() == 1 && c->parent == MonoBehaviour::StaticClass())
                return mr::NewArray<System::Type>({attribute->m_Type0, attribute->m_Type1, attribute->m_Type2});
            if (!list)
                list = mr::New<System::Collections::Generic::List<System::Type>>();
            // Take B : A : MonoBehaviour, where B requires X and A requires Y. B starts the list
            // with X, so A cannot use the shortcut and adds Y, giving X, Y. If B had no attribute,
            // A would return Y, null, null. A type required twice is listed twice.
            for (const Ref<System::Type>& t : {attribute->m_Type0, attribute->m_Type1, attribute->m_Type2})
                if (t)
                    list->Add(t);
        }
    }
    // Null means that no class in the chain has the attribute. An empty array is also possible,
    // when attributes were found but all their slots were null.
    return list ? list->ToArray() : nullptr;
}

// One class in the chain with the attribute is enough, so a script also counts when only a class
// it derives from is marked.
bool AttributeHelperEngine::CheckIsEditorScript(Ref<System::Type> klass)
{
    for (mr::Class* c : ScriptClassChain(klass))
        if (CarriesDirectly(c, RunInEditMode::StaticClass()))
            return true;
    return false;
}

// Gives 0 when there is no attribute, which callers cannot tell from an explicit order of 0. It
// uses klass directly, so klass must not be null; the queries above treat a null type as an empty
// chain.
int32_t AttributeHelperEngine::GetDefaultExecutionOrderFor(Ref<System::Type> klass)
{
    System::Object* attribute = klass->GetClassDescriptor()->GetAttribute(DefaultExecutionOrder::StaticClass(), true);
    return attribute ? static_cast<DefaultExecutionOrder*>(attribute)->m_Order : 0;
}
MR_DESCRIBE(AttributeHelperEngine, kCoreModule, "OrvixEngine")
{
    MR_METHOD(GetParentTypeDisallowingMultipleInclusion);
    MR_METHOD(GetRequiredComponents);
    MR_METHOD(CheckIsEditorScript);
    MR_METHOD(GetDefaultExecutionOrderFor);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::HideFlags, kCoreModule, "OrvixEngine")
{
    // Names and numbers repeat the enum class in the header, including the combined values 52 and
    // 61, and have to be kept in step with it.
    b.EnumValues({{"None", 0}, {"HideInHierarchy", 1}, {"HideInInspector", 2}, {"DontSaveInEditor", 4}, {"NotEditable", 8}, {"DontSaveInBuild", 16},
        {"DontUnloadUnusedAsset", 32}, {"DontSave", 52}, {"HideAndDontSave", 61}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SendMessageOptions, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"RequireReceiver", 0}, {"DontRequireReceiver", 1}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Space, kCoreModule, "OrvixEngine") { b.EnumValues({{"World", 0}, {"Self", 1}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::LogType, kCoreModule, "OrvixEngine")
{
    // The numbers carry meaning beyond identity: IsLogTypeAllowed compares them as severities and
    // treats Exception apart. Renumbering them would change which messages get through.
    b.EnumValues({{"Error", 0}, {"Assert", 1}, {"Warning", 2}, {"Log", 3}, {"Exception", 4}});
}
