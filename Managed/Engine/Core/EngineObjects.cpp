#include "Managed/Engine/Core/EngineObjects.h"

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace
{
const char kCoreModule[] = "OrvixEngine.CoreModule.dll";
} // namespace

namespace OrvixEngine
{
// Texts of the instantiation refusals.
const char kInstantiateNull[] = "Instantiate needs an object to copy; the one given is null.";
const char kInstantiateScriptableWithPlace[] = "A scriptable object has no place in a scene: instantiate it without a position and rotation.";

bool Object::CompareEngineObjects(Ref<Object> a, Ref<Object> b)
{
    if (!a && !b)
        return true;
    if (!b)
        return !IsNativeObjectAlive(a);
    if (!a)
        return !IsNativeObjectAlive(b);
    return a.Get() == b.Get();
}

bool Object::Equals(Ref<System::Object> other)
{
    Ref<Object> x = mr::As<Object>(other);
    if (op_Equality(x, nullptr) && other && !x)
        return false;
    return CompareEngineObjects(this, x);
}

Ref<Object> Object::FindObjectOfType(Ref<System::Type> type)
{
    // The array's element class is the type asked for, not Object: read it as an array of references.
    System::Object* found = reinterpret_cast<System::Object*>(FindObjectsOfType(type).Get());
    System::Array<void>* all = static_cast<System::Array<void>*>(found);
    if (all == nullptr)
        mr::ThrowNullReference();
    if (all->get_Length() == 0)
        return nullptr;
    return mr::As<Object>(Ref<System::Object>(*static_cast<System::Object**>(all->GetElementsAddress())));
}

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
    if (mr::Is<ScriptableObject>(original))
        mr::Throw<System::ArgumentException>(kInstantiateScriptableWithPlace);
    return INTERNAL_CALL_Internal_InstantiateSingle(original, position, rotation);
}

// A parent that equals null (a destroyed one too) makes this the placed form, without its checks.
Ref<Object> Object::Instantiate(Ref<Object> original, Vector3 position, Quaternion rotation, Ref<Transform> parent)
{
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
    b.template Method<&Object::ToStringOf>("ToString");
    MR_METHOD(CompareEngineObjects);
    MR_METHOD(op_Equality);
    MR_METHOD(op_Inequality);
    MR_METHOD(op_Implicit);
    MR_METHOD(Destroy);
    MR_METHOD(DestroyImmediate);
    MR_METHOD(FindObjectsOfType);
    MR_METHOD(FindObjectOfType);
    MR_METHOD(DontDestroyOnLoad);
    MR_STATIC_OVERLOAD(Instantiate, Ref<Object>(Ref<Object>));
    MR_STATIC_OVERLOAD(Instantiate, Ref<Object>(Ref<Object>, Vector3, Quaternion));
    MR_STATIC_OVERLOAD(Instantiate, Ref<Object>(Ref<Object>, Vector3, Quaternion, Ref<Transform>));
    MR_METHOD(Internal_CloneSingle);
    MR_METHOD(INTERNAL_CALL_Internal_InstantiateSingle);
    MR_METHOD(INTERNAL_CALL_Internal_InstantiateSingleWithParent);
    MR_METHOD(RequireObjectArgument, mr::kMethodPrivate | mr::kMethodStatic);
}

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
Ref<String> Component::get_tag() { return GameObjectOrThrow()->get_tag(); }

MR_DESCRIBE(Component, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_transform);
    MR_METHOD(get_gameObject);
    MR_METHOD(GetComponent);
    MR_METHOD(GetComponentInChildren);
    MR_METHOD(GetComponentInParent);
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
MR_DESCRIBE(Transform, kCoreModule, "OrvixEngine")
{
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
    MR_METHOD(get_parent);
    MR_METHOD(set_parent);
    MR_METHOD(SetParent);
    MR_METHOD(get_childCount);
    MR_METHOD(GetChild);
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
}
MR_DESCRIBE(GameObject, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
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
    MR_METHOD(GetComponentInParent);
    MR_METHOD(GetComponentsInternal);
    MR_METHOD(GetComponentFastPath);
}
MR_DESCRIBE(ScriptableObject, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(TextAsset, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_text);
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
    MR_FIELD(m_Seconds, mr::kFieldAssembly);
    MR_CTOR_OVERLOAD(float);
}
MR_DESCRIBE(WaitForEndOfFrame, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(WaitForFixedUpdate, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(Coroutine, kCoreModule, "OrvixEngine") { MR_FIELD(m_Ptr, mr::kFieldAssembly); }

Ref<System::Object> SetupCoroutine::InvokeMoveNext(Ref<IEnumerator> enumerator, void* returnValueAddress)
{
    if (returnValueAddress == nullptr)
        mr::Throw<System::ArgumentException>("return value address cannot be 0.");
    *static_cast<bool*>(returnValueAddress) = enumerator->MoveNext();
    return nullptr;
}

// Calls an instance method by name with at most the one argument, converting nothing: the managed
// runtime's own argument checks decide what fits.
Ref<System::Object> SetupCoroutine::InvokeMember(Ref<System::Object> behaviour, Ref<String> name, Ref<System::Object> variable)
{
    const std::string methodName = name->ToUtf8();
    const mr::Method* method = behaviour->klass->FindMethod(methodName.c_str(), variable ? 1 : 0);
    if (method == nullptr || method->IsStatic())
        mr::Throw<System::MissingMethodException>(methodName.c_str());
    void* argument = variable.Get();
    void* args[1] = {nullptr};
    if (variable)
        args[0] = method->parameters[0].typeClass->IsValueType() ? mr::UnboxAddress(variable.Get()) : &argument;
    mr::Exception* exception = nullptr;
    System::Object* result = mr::Invoke(method, behaviour.Get(), variable ? args : nullptr, &exception);
    if (exception)
        mr::Raise(exception);
    return result;
}
MR_DESCRIBE(SetupCoroutine, kCoreModule, "OrvixEngine")
{
    MR_METHOD(InvokeMoveNext);
    MR_METHOD(InvokeMember);
}

// Texts the loggers make: a null message, the plain and the tagged format.
const char kNullMessage[] = "Null";
const char kPlainFormat[] = "{0}";
const char kTaggedFormat[] = "{0}: {1}";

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

static Ref<String> MessageText(const Ref<System::Object>& message) { return message ? message->ToString() : mr::Str(kNullMessage); }

// Exceptions always pass; a filter of Exception passes nothing else; otherwise the more severe types pass.
bool DebugLogger::IsLogTypeAllowed(LogType logType)
{
    if (!m_LogEnabled)
        return false;
    if (logType == LogType::Exception)
        return true;
    if (m_FilterLogType == LogType::Exception)
        return false;
    return static_cast<int32_t>(logType) <= static_cast<int32_t>(m_FilterLogType);
}
void DebugLogger::Log(LogType logType, Ref<System::Object> message, Ref<OrvixEngine::Object> context)
{
    if (IsLogTypeAllowed(logType))
        m_LogHandler->LogFormat(logType, context, mr::Str(kPlainFormat), mr::NewArray<System::Object>({MessageText(message)}));
}
void DebugLogger::LogTagged(LogType logType, Ref<String> tag, Ref<System::Object> message)
{
    if (IsLogTypeAllowed(logType))
        m_LogHandler->LogFormat(logType, nullptr, mr::Str(kTaggedFormat), mr::NewArray<System::Object>({tag, MessageText(message)}));
}
void DebugLogger::LogFormat(LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args)
{
    if (IsLogTypeAllowed(logType))
        m_LogHandler->LogFormat(logType, context, format, args);
}
void DebugLogger::LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context)
{
    if (m_LogEnabled)
        m_LogHandler->LogException(exception, context);
}
MR_DESCRIBE(DebugLogger, kCoreModule, "OrvixEngine")
{
    b.Implements<IDebugLogHandler>();
    MR_FIELD(m_LogHandler, mr::kFieldPrivate);
    MR_FIELD(m_LogEnabled, mr::kFieldPrivate);
    MR_FIELD(m_FilterLogType, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<IDebugLogHandler>);
    MR_METHOD(IsLogTypeAllowed);
    MR_METHOD(Log);
    MR_METHOD(LogTagged);
    MR_VIRTUAL(LogFormat);
    MR_VIRTUAL(LogException);
}

void Debug::cctor() { s_Logger = mr::New<DebugLogger>(Ref<IDebugLogHandler>(mr::New<DebugLogHandler>().Get())); }
Ref<DebugLogger> Debug::get_defaultLogger()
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
MR_DESCRIBE(Debug, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(s_Logger, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(Log);
    MR_STATIC_OVERLOAD(LogWarning, void(Ref<System::Object>));
    MR_STATIC_OVERLOAD(LogWarning, void(Ref<System::Object>, Ref<OrvixEngine::Object>));
    MR_STATIC_OVERLOAD(LogError, void(Ref<System::Object>));
    MR_STATIC_OVERLOAD(LogError, void(Ref<System::Object>, Ref<OrvixEngine::Object>));
    MR_METHOD(LogException);
    MR_METHOD(get_isDebugBuild);
}

MR_DESCRIBE(SerializeField, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(SerializePrivateVariables, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(DefaultExecutionOrder, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Order, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(int32_t);
}
MR_DESCRIBE(RequireComponent, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Type0);
    MR_CTOR();
}

int32_t AttributeHelperEngine::GetDefaultExecutionOrderFor(Ref<System::Type> klass)
{
    System::Object* attribute = klass->GetClassDescriptor()->GetAttribute(DefaultExecutionOrder::StaticClass(), true);
    return attribute ? static_cast<DefaultExecutionOrder*>(attribute)->m_Order : 0;
}

Ref<System::Array<System::Type>> AttributeHelperEngine::GetRequiredComponents(Ref<System::Type>) { return nullptr; }
MR_DESCRIBE(AttributeHelperEngine, kCoreModule, "OrvixEngine")
{
    MR_METHOD(GetDefaultExecutionOrderFor);
    MR_METHOD(GetRequiredComponents);
}
} // namespace OrvixEngine

using namespace OrvixEngine;
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::HideFlags, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"None", 0}, {"HideInHierarchy", 1}, {"HideInInspector", 2}, {"DontSaveInEditor", 4}, {"NotEditable", 8}, {"DontSaveInBuild", 16},
        {"DontUnloadUnusedAsset", 32}, {"DontSave", 52}, {"HideAndDontSave", 61}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SendMessageOptions, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"RequireReceiver", 0}, {"DontRequireReceiver", 1}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::LogType, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"Error", 0}, {"Assert", 1}, {"Warning", 2}, {"Log", 3}, {"Exception", 4}});
}
#define ORVIX_VALUE_FIELDS2(T, a, b2) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::T, kCoreModule, "OrvixEngine") \
    { \
        b.Attributes(mr::kTypeAttrSerializable); \
        MR_FIELD(a); \
        MR_FIELD(b2); \
    }
#define ORVIX_VALUE_FIELDS3(T, a, b2, c) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::T, kCoreModule, "OrvixEngine") \
    { \
        b.Attributes(mr::kTypeAttrSerializable); \
        MR_FIELD(a); \
        MR_FIELD(b2); \
        MR_FIELD(c); \
    }
#define ORVIX_VALUE_FIELDS4(T, a, b2, c, d) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::T, kCoreModule, "OrvixEngine") \
    { \
        b.Attributes(mr::kTypeAttrSerializable); \
        MR_FIELD(a); \
        MR_FIELD(b2); \
        MR_FIELD(c); \
        MR_FIELD(d); \
    }
ORVIX_VALUE_FIELDS2(Vector2, x, y)
ORVIX_VALUE_FIELDS2(Vector2Int, m_X, m_Y)
ORVIX_VALUE_FIELDS3(Vector3, x, y, z)
ORVIX_VALUE_FIELDS3(Vector3Int, m_X, m_Y, m_Z)
ORVIX_VALUE_FIELDS4(Vector4, x, y, z, w)
ORVIX_VALUE_FIELDS4(Quaternion, x, y, z, w)
ORVIX_VALUE_FIELDS4(Color, r, g, b, a)
ORVIX_VALUE_FIELDS4(Color32, r, g, b, a)
ORVIX_VALUE_FIELDS4(Rect, m_XMin, m_YMin, m_Width, m_Height)
ORVIX_VALUE_FIELDS4(RectInt, m_XMin, m_YMin, m_Width, m_Height)
ORVIX_VALUE_FIELDS2(Bounds, m_Center, m_Extents)
ORVIX_VALUE_FIELDS2(BoundsInt, m_Position, m_Size)
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Matrix4x4, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m00);
    MR_FIELD(m10);
    MR_FIELD(m20);
    MR_FIELD(m30);
    MR_FIELD(m01);
    MR_FIELD(m11);
    MR_FIELD(m21);
    MR_FIELD(m31);
    MR_FIELD(m02);
    MR_FIELD(m12);
    MR_FIELD(m22);
    MR_FIELD(m32);
    MR_FIELD(m03);
    MR_FIELD(m13);
    MR_FIELD(m23);
    MR_FIELD(m33);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::LayerMask, kCoreModule, "OrvixEngine") { MR_FIELD(m_Mask, mr::kFieldPrivate); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::PropertyName, kCoreModule, "OrvixEngine") { MR_FIELD(id, mr::kFieldAssembly); }
