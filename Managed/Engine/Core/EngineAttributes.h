#pragma once
// Annotations for the inspector, the serializer and the engine's code tooling, read through reflection;
// the immediate-mode GUI's per-control state objects; tracked references; the float limits behind the
// math functions' epsilon; delegate creation in the argument orders engine code uses; the object stack.
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
// Base of the attributes that change how the inspector draws a field.
class PropertyAttribute : public System::Attribute
{
    MR_CLASS(PropertyAttribute, System::Attribute)
};

class HeaderAttribute : public PropertyAttribute
{
    MR_CLASS(HeaderAttribute, PropertyAttribute)
    Ref<String> header;
    void ctor(Ref<String> text)
    {
        Super::ctor();
        header = text;
    }
};

// The documentation address of a class; named as the engine's table of core classes looks it up.
class HelpURLAttribute : public System::Attribute
{
    MR_CLASS(HelpURLAttribute, System::Attribute)
    Ref<String> m_Url;
    void ctor(Ref<String> url)
    {
        Super::ctor();
        m_Url = url;
    }
};

class HideInInspector : public System::Attribute
{
    MR_CLASS(HideInInspector, System::Attribute)
};

// Packing of a value type handed to native code.
class StructAlignmentAttribute : public System::Attribute
{
    MR_CLASS(StructAlignmentAttribute, System::Attribute)
    int32_t Align;
    void ctor()
    {
        Super::ctor();
        Align = 1;
    }
};

// The default of an optional parameter.
class DefaultValueAttribute : public System::Attribute
{
    MR_CLASS(DefaultValueAttribute, System::Attribute)
    Ref<System::Object> DefaultValue;
    void ctor(Ref<System::Object> value)
    {
        Super::ctor();
        DefaultValue = value;
    }
    Ref<System::Object> get_Value() { return DefaultValue; }
    bool Equals(Ref<System::Object> obj) override;
    int32_t GetHashCode() override;
};

class ExcludeFromDocsAttribute : public System::Attribute
{
    MR_CLASS(ExcludeFromDocsAttribute, System::Attribute)
};

class MultilineAttribute : public PropertyAttribute
{
    MR_CLASS(MultilineAttribute, PropertyAttribute)
    int32_t lines;
    void ctor()
    {
        Super::ctor();
        lines = 3;
    }
};

class NativeClassAttribute : public System::Attribute
{
    MR_CLASS(NativeClassAttribute, System::Attribute)
    Ref<String> m_QualifiedNativeName;
    void ctor(Ref<String> qualifiedCppName)
    {
        Super::ctor();
        m_QualifiedNativeName = qualifiedCppName;
    }
    Ref<String> get_QualifiedNativeName() { return m_QualifiedNativeName; }
    void set_QualifiedNativeName(Ref<String> value) { m_QualifiedNativeName = value; }
};

class RangeAttribute : public PropertyAttribute
{
    MR_CLASS(RangeAttribute, PropertyAttribute)
    float min;
    float max;
    void ctor(float minimum, float maximum)
    {
        Super::ctor();
        min = minimum;
        max = maximum;
    }
};

namespace Serialization
{
// A stored field's former name: reading accepts data written under it.
class FormerlySerializedAsAttribute : public System::Attribute
{
    MR_CLASS(FormerlySerializedAsAttribute, System::Attribute)
    Ref<String> m_oldName;
    void ctor(Ref<String> oldName)
    {
        Super::ctor();
        m_oldName = oldName;
    }
    Ref<String> get_oldName() { return m_oldName; }
};
} // namespace Serialization

class SpaceAttribute : public PropertyAttribute
{
    MR_CLASS(SpaceAttribute, PropertyAttribute)
    float height;
    void ctor()
    {
        Super::ctor();
        height = 8.0f;
    }
    void ctor(float value)
    {
        Super::ctor();
        height = value;
    }
};

class TextAreaAttribute : public PropertyAttribute
{
    MR_CLASS(TextAreaAttribute, PropertyAttribute)
    int32_t minLines;
    int32_t maxLines;
    void ctor(int32_t minimum, int32_t maximum)
    {
        Super::ctor();
        minLines = minimum;
        maxLines = maximum;
    }
};

class TooltipAttribute : public PropertyAttribute
{
    MR_CLASS(TooltipAttribute, PropertyAttribute)
    Ref<String> tooltip;
    void ctor(Ref<String> text)
    {
        Super::ctor();
        tooltip = text;
    }
};

class ApiCompatibilityVersionAttribute : public System::Attribute
{
    MR_CLASS(ApiCompatibilityVersionAttribute, System::Attribute)
    Ref<String> _version;
    void ctor(Ref<String> version)
    {
        Super::ctor();
        _version = version;
    }
};

enum class TypeInferenceRules : int32_t
{
    FirstArgumentType = 0,
    SecondArgumentType = 1,
    ArrayOfFirstArgumentType = 2,
    TypeOfFirstArgument = 3,
};

class TypeInferenceRuleAttribute : public System::Attribute
{
    MR_CLASS(TypeInferenceRuleAttribute, System::Attribute)
    Ref<String> _rule;
    void ctor(TypeInferenceRules rule);
    void ctor(Ref<String> rule)
    {
        Super::ctor();
        _rule = rule;
    }
    Ref<String> ToString() override { return _rule; }
};

// Markers without state, for the engine's code tooling.
class BoundMethodAttribute : public System::Attribute
{
    MR_CLASS(BoundMethodAttribute, System::Attribute)
};
class UsedByEngineAttribute : public System::Attribute
{
    MR_CLASS(UsedByEngineAttribute, System::Attribute)
};
class CalledByEngineAttribute : public System::Attribute
{
    MR_CLASS(CalledByEngineAttribute, System::Attribute)
    bool m_Optional;
    bool get_Optional() { return m_Optional; }
    void set_Optional(bool value) { m_Optional = value; }
};
class KeepAttribute : public System::Attribute
{
    MR_CLASS(KeepAttribute, System::Attribute)
};
class SelectionBaseAttribute : public System::Attribute
{
    MR_CLASS(SelectionBaseAttribute, System::Attribute)
};
class ThreadSafeMemberAttribute : public System::Attribute
{
    MR_CLASS(ThreadSafeMemberAttribute, System::Attribute)
};
class WritableAttribute : public System::Attribute
{
    MR_CLASS(WritableAttribute, System::Attribute)
};

// Markers the engine's table of core classes names: for the authoring tools and the job system's safety
// checks, which this player does not run. Declared so that scripts and the table find them.
class AssemblyIsEditorAssembly : public System::Attribute
{
    MR_CLASS(AssemblyIsEditorAssembly, System::Attribute)
};
class PreferBinarySerialization : public System::Attribute
{
    MR_CLASS(PreferBinarySerialization, System::Attribute)
};
// A context-menu entry of the authoring tools' inspector.
class ContextMenu : public System::Attribute
{
    MR_CLASS(ContextMenu, System::Attribute)
    Ref<String> menuItem;
    void ctor(Ref<String> itemName)
    {
        Super::ctor();
        menuItem = itemName;
    }
};
namespace Collections
{
class DeallocateOnJobCompletionAttribute : public System::Attribute
{
    MR_CLASS(DeallocateOnJobCompletionAttribute, System::Attribute)
};
class NativeContainerAttribute : public System::Attribute
{
    MR_CLASS(NativeContainerAttribute, System::Attribute)
};
class NativeContainerSupportsAtomicWriteAttribute : public System::Attribute
{
    MR_CLASS(NativeContainerSupportsAtomicWriteAttribute, System::Attribute)
};
class NativeContainerSupportsMinMaxWriteRestrictionAttribute : public System::Attribute
{
    MR_CLASS(NativeContainerSupportsMinMaxWriteRestrictionAttribute, System::Attribute)
};
class ReadOnlyAttribute : public System::Attribute
{
    MR_CLASS(ReadOnlyAttribute, System::Attribute)
};
class ReadWriteAttribute : public System::Attribute
{
    MR_CLASS(ReadWriteAttribute, System::Attribute)
};
class WriteOnlyAttribute : public System::Attribute
{
    MR_CLASS(WriteOnlyAttribute, System::Attribute)
};
} // namespace Collections

// A static method handed to native code as a plain function pointer; the delegate type is not kept.
class MonoPInvokeCallback : public System::Attribute
{
    MR_CLASS(MonoPInvokeCallback, System::Attribute)
    void ctor(Ref<System::Type> type)
    {
        static_cast<void>(type);
        Super::ctor();
    }
};

// The menu entry, default file name and order under which the authoring tools create an asset of the
// class; the player never reads it, so construction stores nothing.
class AssetCreationMenuAttribute : public System::Attribute
{
    MR_CLASS(AssetCreationMenuAttribute, System::Attribute)
    Ref<String> m_MenuName;
    Ref<String> m_FileName;
    int32_t m_Order;
    void set_menuName(Ref<String> value) { m_MenuName = value; }
    void set_fileName(Ref<String> value) { m_FileName = value; }
    void set_order(int32_t value) { m_Order = value; }
};

// Where a component class sits in the authoring tools' component menu; the running program never reads it.
class ComponentMenuPath : public System::Attribute
{
    MR_CLASS(ComponentMenuPath, System::Attribute)
    Ref<String> menuPath;
    int32_t order;
    void ctor(Ref<String> path)
    {
        Super::ctor();
        menuPath = path;
        order = 0;
    }
    void ctor(Ref<String> path, int32_t menuOrder)
    {
        Super::ctor();
        menuPath = path;
        order = menuOrder;
    }
};

// One state object per control identifier for the immediate-mode GUI; a stored object of any other exact
// type is replaced.
class GUIStateCache : public System::Object
{
    MR_CLASS(GUIStateCache, System::Object)
    static inline Ref<System::Collections::Generic::Dictionary<int32_t, System::Object>> s_StateCache;
    static void cctor();
    static Ref<System::Object> GetStateObject(Ref<System::Type> t, int32_t controlID);
};

// Base of the legacy GUI's elements, which its layer tests hits against.
class GUIElement : public Behaviour
{
    MR_CLASS(GUIElement, Behaviour)
};

// An engine object known by its native address rather than an instance identifier.
class TrackedReference : public System::Object
{
    MR_CLASS(TrackedReference, System::Object)
    void* m_Ptr;

    static bool op_Equality(Ref<TrackedReference> x, Ref<TrackedReference> y);
    static bool op_Inequality(Ref<TrackedReference> x, Ref<TrackedReference> y) { return !op_Equality(x, y); }
    bool Equals(Ref<System::Object> o) override { return op_Equality(mr::As<TrackedReference>(o), this); }
    int32_t GetHashCode() override { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(m_Ptr)); }
};
MR_ASSERT_OFFSET(TrackedReference, m_Ptr, 16);

// The float limits the math functions' epsilon follows.
class MathfInternal : public System::Object
{
    MR_CLASS(MathfInternal, System::Object)
    static inline float FloatMinNormal;
    static inline float FloatMinDenormal;
    static inline bool IsFlushToZeroEnabled;
    static void cctor();
};

// The class library's delegate creation, the method first.
class NetFxCoreExtensions : public System::Object
{
    MR_CLASS(NetFxCoreExtensions, System::Object)
    static Ref<System::Delegate> CreateDelegate(Ref<System::Reflection::MethodInfo> self, Ref<System::Type> delegateType, Ref<System::Object> target)
    {
        return System::Delegate::CreateDelegate(delegateType, target, self);
    }
    static Ref<System::Reflection::MethodInfo> GetMethodInfo(Ref<System::Delegate> self) { return self->get_Method(); }
};

class ScriptingUtils : public System::Object
{
    MR_CLASS(ScriptingUtils, System::Object)
    // For a static method: there is no target.
    static Ref<System::Delegate> CreateDelegate(Ref<System::Type> type, Ref<System::Reflection::MethodInfo> methodInfo)
    {
        return System::Delegate::CreateDelegate(type, nullptr, methodInfo);
    }
};

// A stack of objects, starting with room for 16.
class ObjectStack : public System::Collections::Generic::Stack<System::Object>
{
    MR_CLASS(ObjectStack, System::Collections::Generic::Stack<System::Object>)
    static constexpr int32_t kInitialCapacity = 16;
    void ctor()
    {
        Super::ctor();
        _items->set_Capacity(kInitialCapacity);
    }
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::TypeInferenceRules)
