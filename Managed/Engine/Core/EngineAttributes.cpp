// Attribute behaviour, the GUI state cache, tracked references, the float limits; the descriptors of the
// annotation classes, the animation curve and its keys.
#include "Managed/Engine/Core/EngineAttributes.h"

#include "Managed/Engine/Core/AnimationCurve.h"
#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
// Two attributes are equal when the defaults they hold are equal, whichever parameters they sit
// on.
bool DefaultValueAttribute::Equals(Ref<System::Object> obj)
{
    // A null argument or an object of another class ends up as null here and compares unequal.
    Ref<DefaultValueAttribute> other = mr::As<DefaultValueAttribute>(obj);
    if (!other)
        return false;
    // With no default of its own there is no object to call Equals on, so the answer is whether
    // the other side holds none either.
    if (!DefaultValue)
        return !other->get_Value();
    return DefaultValue->Equals(other->get_Value());
}

// Follows the held value, as Equals does, so equal defaults hash alike when their own type keeps
// that rule. A null default has nothing to ask and takes the base class's hash.
int32_t DefaultValueAttribute::GetHashCode() { return DefaultValue ? DefaultValue->GetHashCode() : Super::GetHashCode(); }

// Turns the rule into its enumerator name, so value 0 is stored as the text FirstArgumentType. The
// names come from the EnumValues table near the end, which makes a renaming there change what
// ToString returns. The String constructor it forwards to runs the base constructor, so that is
// not called here.
void TypeInferenceRuleAttribute::ctor(TypeInferenceRules rule) { ctor(mr::Box(rule)->ToString()); }

void GUIStateCache::cctor() { s_StateCache = mr::New<System::Collections::Generic::Dictionary<int32_t, System::Object>>(); }

// Finds the state by control identifier alone and then checks its type. If identifier 7 is asked
// for type A, then B, then A again, three objects are created and the first A's contents are not
// brought back.
Ref<System::Object> GUIStateCache::GetStateObject(Ref<System::Type> t, int32_t controlID)
{
    MR_STATICS();
    Ref<System::Object> state;
    // The null test has to come before GetType. The type must match exactly: a stored object of a
    // class derived from t is not reused.
    if (s_StateCache->TryGetValue(controlID, state) && state && state->GetType() == t)
        return state;
    // Runs before the table is touched, so if construction throws, the earlier entry stays in
    // place.
    state = System::Activator::CreateInstance(t);
    // The setter overwrites an existing key, which is needed when a state of another type is being
    // replaced; Add would throw there.
    s_StateCache->set_Item(controlID, state);
    return state;
}

// A null reference and a wrapper whose native address is null count as equal, so a script's
// comparison with null is also true once the address has been cleared.
bool TrackedReference::op_Equality(Ref<TrackedReference> x, Ref<TrackedReference> y)
{
    if (!x && !y)
        return true;
    // The test above has returned if both were null, so y can be read here.
    if (!x)
        return y->m_Ptr == nullptr;
    if (!y)
        return x->m_Ptr == nullptr;
    // Two separate wrappers of one native object are equal; GetHashCode is made from the same
    // address and so agrees.
    return x->m_Ptr == y->m_Ptr;
}

// The first limit is 2^-126, the smallest normal float; the second literal rounds to 2^-149, the
// smallest subnormal. The flag is a set value, not the result of a test on the processor.
void MathfInternal::cctor()
{
    FloatMinNormal = 1.17549435e-38f;
    FloatMinDenormal = 1.4e-45f;
    IsFlushToZeroEnabled = true;
}

// Mathf's epsilon follows the limits: with subnormals flushed to zero the smallest step above zero is the smallest normal float.
void Mathf::cctor()
{
    // Must come before the limits are read. Left at their initial zeros, the flag would be false
    // and the subnormal limit 0, which would make Epsilon 0.
    MathfInternal::StaticClass()->EnsureInitialized();
    // With the flag set to true above, this yields 1.17549435e-38.
    Epsilon = MathfInternal::IsFlushToZeroEnabled ? MathfInternal::FloatMinNormal : MathfInternal::FloatMinDenormal;
}

// From here on each block describes one class to reflection. A class with just a constructor
// listed is a marker: its presence on a target is the whole message.
MR_DESCRIBE(PropertyAttribute, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(HeaderAttribute, kCoreModule, "OrvixEngine")
{
    // Init-only, since the constructor is the one place that assigns it; the other init-only
    // fields below follow the same pattern.
    MR_FIELD(header, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_CTOR_OVERLOAD(Ref<String>);
}
MR_DESCRIBE(HelpURLAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Url, mr::kFieldAssembly);
    MR_CTOR_OVERLOAD(Ref<String>);
}
MR_DESCRIBE(HideInInspector, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(AssemblyIsEditorAssembly, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(PreferBinarySerialization, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ContextMenu, kCoreModule, "OrvixEngine")
{
    MR_FIELD(menuItem, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_CTOR_OVERLOAD(Ref<String>);
}
namespace Collections
{
MR_DESCRIBE(DeallocateOnJobCompletionAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
MR_DESCRIBE(NativeContainerAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
MR_DESCRIBE(NativeContainerSupportsAtomicWriteAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
MR_DESCRIBE(NativeContainerSupportsMinMaxWriteRestrictionAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
MR_DESCRIBE(ReadOnlyAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
MR_DESCRIBE(ReadWriteAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
MR_DESCRIBE(WriteOnlyAttribute, kCoreModule, "OrvixEngine.Collections") { MR_CTOR(); }
} // namespace Collections
MR_DESCRIBE(StructAlignmentAttribute, kCoreModule, "OrvixEngine")
{
    // Public and not init-only, so it can still be changed after the constructor has set it to 1.
    MR_FIELD(Align, mr::kFieldPublic);
    MR_CTOR();
}
// The namespace given here is the one reflection reports. The C++ class sits directly in
// OrvixEngine, so the two differ and the text has to be kept by hand.
MR_DESCRIBE(DefaultValueAttribute, kCoreModule, "OrvixEngine.Internal")
{
    MR_FIELD(DefaultValue, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<System::Object>);
    MR_METHOD(get_Value);
    MR_VIRTUAL(Equals);
    MR_VIRTUAL(GetHashCode);
}
MR_DESCRIBE(ExcludeFromDocsAttribute, kCoreModule, "OrvixEngine.Internal") { MR_CTOR(); }
MR_DESCRIBE(MultilineAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(lines, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_CTOR();
}
MR_DESCRIBE(NativeClassAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_QualifiedNativeName, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(get_QualifiedNativeName);
    // Private to scripts, which can read the name but get it set through the constructor.
    MR_METHOD(set_QualifiedNativeName, mr::kMethodPrivate);
}
MR_DESCRIBE(RangeAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(min, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_FIELD(max, mr::kFieldPublic | mr::kFieldInitOnly);
    // Minimum first, then maximum; both are stored as given, without being put in order.
    MR_CTOR_OVERLOAD(float, float);
}
namespace Serialization
{
MR_DESCRIBE(FormerlySerializedAsAttribute, kCoreModule, "OrvixEngine.Serialization")
{
    MR_FIELD(m_oldName, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(get_oldName);
}
} // namespace Serialization
MR_DESCRIBE(SpaceAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(height, mr::kFieldPublic | mr::kFieldInitOnly);
    // Without an argument the height is 8; the overload below takes any other.
    MR_CTOR();
    MR_CTOR_OVERLOAD(float);
}
MR_DESCRIBE(TextAreaAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(minLines, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_FIELD(maxLines, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_CTOR_OVERLOAD(int32_t, int32_t);
}
MR_DESCRIBE(TooltipAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(tooltip, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_CTOR_OVERLOAD(Ref<String>);
}
MR_DESCRIBE(ApiCompatibilityVersionAttribute, kCoreModule, "OrvixEngine.Internal")
{
    MR_FIELD(_version, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
}
MR_DESCRIBE(TypeInferenceRuleAttribute, kCoreModule, "OrvixEngine.Internal")
{
    MR_FIELD(_rule, mr::kFieldPrivate | mr::kFieldInitOnly);
    // Both constructors end in the same text field; this one converts the enum value first.
    MR_CTOR_OVERLOAD(TypeInferenceRules);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_VIRTUAL(ToString);
}
MR_DESCRIBE(BoundMethodAttribute, kCoreModule, "OrvixEngine.Internal") { MR_CTOR(); }
MR_DESCRIBE(UsedByEngineAttribute, kCoreModule, "OrvixEngine.Scripting") { MR_CTOR(); }
MR_DESCRIBE(CalledByEngineAttribute, kCoreModule, "OrvixEngine.Scripting")
{
    MR_FIELD(m_Optional, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_Optional);
    MR_METHOD(set_Optional);
}
MR_DESCRIBE(KeepAttribute, kCoreModule, "OrvixEngine.Scripting") { MR_CTOR(); }
MR_DESCRIBE(SelectionBaseAttribute, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ThreadSafeMemberAttribute, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(WritableAttribute, kCoreModule, "OrvixEngine") { MR_CTOR(); }
// No field is listed because the constructor drops the delegate type it is given.
MR_DESCRIBE(MonoPInvokeCallback, kCoreModule, "OrvixEngine") { MR_CTOR_OVERLOAD(Ref<System::Type>); }
MR_DESCRIBE(ComponentMenuPath, kCoreModule, "OrvixEngine")
{
    MR_FIELD(menuPath, mr::kFieldPrivate);
    MR_FIELD(order, mr::kFieldPrivate);
    // The path-only form sets the order to 0.
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, int32_t);
}
MR_DESCRIBE(GUIStateCache, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(s_StateCache, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(GetStateObject, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(GUIElement, kCoreModule, "OrvixEngine") { MR_CTOR(); }
// Equals and GetHashCode are overridden together with the operators, so collections and direct
// comparisons both work from the native address.
MR_DESCRIBE(TrackedReference, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldAssembly);
    MR_METHOD(op_Equality);
    MR_METHOD(op_Inequality);
    MR_VIRTUAL(Equals);
    MR_VIRTUAL(GetHashCode);
}
MR_DESCRIBE(MathfInternal, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(FloatMinNormal, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(FloatMinDenormal, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(IsFlushToZeroEnabled, mr::kFieldPublic | mr::kFieldStatic);
    MR_CCTOR();
}
MR_DESCRIBE(AssetCreationMenuAttribute, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_MenuName, mr::kFieldPrivate);
    MR_FIELD(m_FileName, mr::kFieldPrivate);
    MR_FIELD(m_Order, mr::kFieldPrivate);
    MR_CTOR();
    // The values are set one by one after construction, as named arguments of an attribute are;
    // none of them has a getter here.
    MR_METHOD(set_menuName);
    MR_METHOD(set_fileName);
    MR_METHOD(set_order);
}
// Both helpers forward to System::Delegate; CreateDelegate takes the method first and puts the
// arguments back into the order the library expects.
MR_DESCRIBE(NetFxCoreExtensions, kCoreModule, "OrvixEngine")
{
    MR_METHOD(CreateDelegate);
    MR_METHOD(GetMethodInfo);
}
MR_DESCRIBE(ScriptingUtils, kCoreModule, "OrvixEngine")
{
    MR_METHOD(CreateDelegate);
}
MR_DESCRIBE(ObjectStack, kCoreModule, "OrvixEngine") { MR_CTOR(); }
// The curve's own state is one native pointer, so the key array passed to the first constructor is
// not kept as a managed field.
MR_DESCRIBE(AnimationCurve, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Ptr, mr::kFieldAssembly);
    MR_CTOR_OVERLOAD(Ref<System::Array<Keyframe>>);
    MR_CTOR();
    MR_METHOD(Init, mr::kMethodPrivate);
    MR_METHOD(Cleanup, mr::kMethodPrivate);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TypeInferenceRules, kCoreModule, "OrvixEngine.Internal")
{
    // The pairs repeat the enum declaration by hand and have to match it, in name and in number.
    b.EnumValues({{"FirstArgumentType", 0}, {"SecondArgumentType", 1}, {"ArrayOfFirstArgumentType", 2}, {"TypeOfFirstArgument", 3}});
}
// Four floats make up a key, but the constructor described takes two of them and getters are
// listed for time and value alone.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Keyframe, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Time, mr::kFieldPrivate);
    MR_FIELD(m_Value, mr::kFieldPrivate);
    MR_FIELD(m_InTangent, mr::kFieldPrivate);
    MR_FIELD(m_OutTangent, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(float, float);
    MR_METHOD(get_time);
    MR_METHOD(get_value);
}
