/*
 * Converts managed records to and from the form native code expects, and hands out native function
 * pointers for delegates. CrossingOf sorts each field into a way of crossing and Layout places the
 * fields; both conversions and the clean-up walk that same layout, so they agree on offsets. The
 * conversions start with RefuseIfNeeded, which throws before the class's fields are touched, while
 * the clean-up just returns for such a class. The entries of native callbacks sit in one map
 * behind a lock, filled by descriptions and read when a delegate is converted.
 */
#include "Host/ManagedRuntime/Marshal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Host/ManagedRuntime/Describe.h"
#include "Host/ManagedRuntime/Type.h"
#include "Host/ManagedRuntime/ValueType.h"

namespace System::Runtime::InteropServices
{
MR_DESCRIBE(MarshalDirectiveException, "mscorlib.dll", "System.Runtime.InteropServices")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Exception>);
}
void MarshalDirectiveException::ctor()
{
    // The base constructor runs first, so that the code and message set below are the ones that
    // stay.
    SystemException::ctor();
    _HResult = static_cast<int32_t>(0x80131535u);
    _message = mr::Str("Marshaling directives are invalid.");
}
void MarshalDirectiveException::ctor(Ref<String> message)
{
    // Goes through the plain constructor to get the result code, then replaces its default
    // message.
    ctor();
    _message = message;
}
void MarshalDirectiveException::ctor(Ref<String> message, Ref<Exception> innerException)
{
    ctor(message);
    _innerException = innerException;
}

MR_DESCRIBE(Marshal, "mscorlib.dll", "System.Runtime.InteropServices")
{
    // Abstract and sealed together are how metadata expresses a static class.
    b.Attributes(mr::kTypeAttrAbstract | mr::kTypeAttrSealed);
    MR_METHOD(GetFunctionPointerForDelegate);
    MR_METHOD(GetDelegateForFunctionPointer);
}

// The walk up the parents makes an attribute class derived from one of these names count as well.
static bool IsNativeCallbackAttribute(const mr::Class* c)
{
    // Matched by name, in any namespace, as the class library's own attribute is.
    for (; c != nullptr; c = c->parent)
        if (c->name == "MonoPInvokeCallback" || c->name == "MonoPInvokeCallbackAttribute")
            return true;
    return false;
}

void* Marshal::GetFunctionPointerForDelegate(Ref<Delegate> d)
{
    if (d == nullptr)
        mr::ThrowArgumentNull("d");
    // A function pointer reaches one method: a combined delegate would silently drop the others.
    if (d->GetInvocationCount() != 1)
        mr::ThrowNotSupported("A combined delegate cannot be marshaled to a single native function pointer.");
    // Returned ahead of the attribute and entry checks, which a delegate around a native function
    // therefore need not pass.
    if (d->m_nativeFunction != nullptr)
        return reinterpret_cast<void*>(d->m_nativeFunction);
    const mr::Method* method = d->m_method;
    bool marked = false;
    if (method != nullptr)
        for (const mr::CustomAttribute& a : method->attributes)
            marked = marked || IsNativeCallbackAttribute(a.attributeClass);
    // A delegate without a method descriptor is stopped here too, so method is not null from here
    // on.
    if (!marked)
        mr::ThrowNotSupported("To marshal a managed method, please add an attribute named 'MonoPInvokeCallback' to the method definition.");
    const void* entry = mr::NativeEntryOf(method);
    if (entry == nullptr)
    {
        const std::string text = "The method '" + method->GetFullSignatureName() +
            "' cannot be called from native code: a native callback is a static method of numbers, flags, enums, pointers and records of those and texts.";
        mr::ThrowNotSupported(text.c_str());
    }
    return const_cast<void*>(entry);
}
Ref<Delegate> Marshal::GetDelegateForFunctionPointer(void* ptr, Ref<Type> t)
{
    if (ptr == nullptr)
        mr::ThrowArgumentNull("ptr");
    if (!t)
        mr::ThrowArgumentNull("t");
    mr::Class* klass = t->GetClassDescriptor();
    // Having a wrap function is the test for a delegate class; the parents of the type are not
    // looked at.
    if (klass->wrapNativeFunction == nullptr)
        mr::ThrowArgument("Type must derive from Delegate.");
    return static_cast<Delegate*>(klass->wrapNativeFunction(ptr));
}
} // namespace System::Runtime::InteropServices

namespace mr
{
void* detail::FunctionPointerForDelegate(Delegate* d) { return System::Runtime::InteropServices::Marshal::GetFunctionPointerForDelegate(d); }

void detail::ThrowSignatureNotMarshalable(Class* delegateClass)
{
    const std::string text = "Cannot marshal a native function to delegate type '" + delegateClass->name +
        "': its parameters and result must be numbers, flags, enums, pointers, plain records, texts or delegates.";
    Throw<System::Runtime::InteropServices::MarshalDirectiveException>(text.c_str());
}

namespace
{
std::mutex s_NativeEntriesLock;
// The map is a local static, so it is built on first use, even if a static initializer in another
// source file registers an entry early. Callers hold s_NativeEntriesLock for as long as they use
// the reference or an iterator.
std::unordered_map<const void*, void (*)()>& NativeEntries()
{
    static std::unordered_map<const void*, void (*)()> entries;
    return entries;
}
} // namespace

void detail::SetNativeEntry(const void* methodKey, void (*entry)())
{
    std::lock_guard<std::mutex> lock(s_NativeEntriesLock);
    // A second registration under the same key replaces the first.
    NativeEntries()[methodKey] = entry;
}

// Null means that nothing was registered under the method's key; GetFunctionPointerForDelegate
// turns that into its last refusal.
const void* NativeEntryOf(const Method* method)
{
    std::lock_guard<std::mutex> lock(s_NativeEntriesLock);
    auto it = NativeEntries().find(method->key);
    return it == NativeEntries().end() ? nullptr : reinterpret_cast<const void*>(it->second);
}

namespace
{
// How one field travels: kBytes is a plain copy, kFlag a byte made 0 or 1, kText a UTF-8 pointer,
// kRecord a nested layout placed inline, kFunction a native function pointer, kLink the
// one-pointer form of its class, and kRefused a reference with no native form.
enum class Crossing
{
    kBytes,
    kFlag,
    kText,
    kRecord,
    kFunction,
    kLink,
    kRefused,
};

struct NativeField
{
    const Field* field;
    Crossing crossing;
    // Counts from the start of the native record. Field::offset is a different measure, as it
    // includes the box header even for a value type's fields.
    size_t nativeOffset;
    size_t size;
};

// The order of the tests matters. Strings, delegates and link classes are references too, so they
// are picked out before the test that refuses whatever is not a value type. Flags come before the
// primitives, or they would be copied without being made 0 or 1.
Crossing CrossingOf(const Field& f)
{
    if (f.typeCode == kTypeBoolean)
        return Crossing::kFlag;
    if (f.typeCode == kTypeString)
        return Crossing::kText;
    if (f.typeClass->wrapNativeFunction != nullptr)
        return Crossing::kFunction;
    if (f.typeClass->fromNativeLink != nullptr)
        return Crossing::kLink;
    if (!f.typeClass->IsValueType())
        return Crossing::kRefused;
    // A value type with no described fields has nothing to lay out, so it is copied whole by its
    // valueSize.
    if (f.typeClass->IsPrimitive() || f.typeClass->IsEnum() || f.typeClass->fields.empty())
        return Crossing::kBytes;
    return Crossing::kRecord;
}

// The recursion puts base class fields in front. The results point into the classes' own field
// lists, so they hold only while those lists stay unchanged.
void InstanceFields(Class* klass, std::vector<const Field*>& out)
{
    if (klass->parent && !klass->IsValueType())
        InstanceFields(klass->parent, out);
    for (const Field& f : klass->fields)
        if (!f.IsStatic())
            out.push_back(&f);
}

// Declared ahead because FieldAlign and AlignOf call each other for nested records.
size_t AlignOf(Class* klass);

size_t FieldAlign(const Field& f)
{
    switch (CrossingOf(f))
    {
        case Crossing::kFlag:
            return 1;
        case Crossing::kText:
        case Crossing::kFunction:
        case Crossing::kLink:
        // A refused field still gets the alignment and size of a pointer, so a layout can be
        // computed even for a class that the conversions reject.
        case Crossing::kRefused:
            return sizeof(void*);
        case Crossing::kRecord:
            return AlignOf(f.typeClass);
        case Crossing::kBytes:
            break;
    }
    // Takes the largest of 1, 2, 4 and 8 that does not exceed the size: 2 bytes align to 2, 4 to
    // 4, and 16 to 8.
    const size_t size = static_cast<size_t>(f.typeClass->valueSize);
    return size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1;
}

size_t FieldSize(const Field& f)
{
    switch (CrossingOf(f))
    {
        case Crossing::kFlag:
            return 1;
        case Crossing::kText:
        case Crossing::kFunction:
        case Crossing::kLink:
        case Crossing::kRefused:
            return sizeof(void*);
        case Crossing::kRecord:
            return NativeSizeOf(f.typeClass);
        case Crossing::kBytes:
            break;
    }
    return static_cast<size_t>(f.typeClass->valueSize);
}

size_t AlignOf(Class* klass)
{
    std::vector<const Field*> fields;
    InstanceFields(klass, fields);
    // Starting at 1 keeps the divisor in Layout from being zero for a class without instance
    // fields.
    size_t align = 1;
    for (const Field* f : fields)
        align = std::max(align, FieldAlign(*f));
    return align;
}

// Places each field at the next multiple of its alignment, then rounds the end up to the largest
// alignment. A flag, a 4-byte number and another flag land at 0, 4 and 8; the end is 9, and (9 +
// 3) / 4 * 4 makes total 12.
std::vector<NativeField> Layout(Class* klass, size_t& total)
{
    std::vector<const Field*> fields;
    InstanceFields(klass, fields);
    std::vector<NativeField> out;
    size_t at = 0;
    for (const Field* f : fields)
    {
        const size_t align = FieldAlign(*f);
        at = (at + align - 1) / align * align;
        out.push_back(NativeField{f, CrossingOf(*f), at, FieldSize(*f)});
        at += out.back().size;
    }
    const size_t align = AlignOf(klass);
    total = (at + align - 1) / align * align;
    return out;
}

// A value type's fields sit at their offset less the box's header; an object's at their offset.
const char* ManagedField(Class* klass, const void* managed, const Field& f)
{
    // In a bare value, a field with offset kBoxedPayloadOffset + 4 therefore lies 4 bytes in.
    const int32_t header = klass->IsValueType() ? kBoxedPayloadOffset : 0;
    return static_cast<const char*>(managed) + (f.offset - header);
}

// The field platform invocation refuses the class for: its declared refusal field, else its first field
// that is a reference or a record that is itself refused.
const Field* RefusedField(Class* klass)
{
    const Field* refused = nullptr;
    std::vector<const Field*> fields;
    InstanceFields(klass, fields);
    for (const Field* f : fields)
    {
        // The declared field refuses the class whatever its own crossing is, and it wins over an
        // earlier candidate. That is why the loop runs on after refused has been set.
        if (!klass->marshalRefusedField.empty() && f->name == klass->marshalRefusedField)
            return f;
        const Crossing crossing = CrossingOf(*f);
        // Nested records are searched because their fields are written inline. Link classes are
        // not looked into here; MarshalToNative checks one when it converts an object of it.
        if (refused == nullptr && (crossing == Crossing::kRefused || (crossing == Crossing::kRecord && RefusedField(f->typeClass) != nullptr)))
            refused = f;
    }
    return refused;
}

void RefuseIfNeeded(Class* klass)
{
    const Field* refused = RefusedField(klass);
    if (refused == nullptr)
        return;
    // A record field names only itself: the reason is its own type's refusal.
    std::string text = "Cannot marshal field '" + refused->name + "' of type '" + klass->name + "'";
    text += CrossingOf(*refused) == Crossing::kRecord ? "." : ": Reference type field marshaling is not supported.";
    Throw<System::Runtime::InteropServices::MarshalDirectiveException>(text.c_str());
}
} // namespace

// True when the managed value and its native form are the same bytes in the same places, so
// FromNativeArgument can return its argument as it is. A flag, text, delegate or link makes it
// false, also inside a nested record.
bool detail::CrossesAsItsBytes(Class* record)
{
    size_t total = 0;
    for (const NativeField& n : Layout(record, total))
        if ((n.crossing != Crossing::kBytes && !(n.crossing == Crossing::kRecord && CrossesAsItsBytes(n.field->typeClass))) ||
            n.nativeOffset != static_cast<size_t>(n.field->offset - kBoxedPayloadOffset))
            return false;
    // Matching offsets say nothing about padding after the last field, so the sizes are compared
    // too.
    return total == static_cast<size_t>(record->valueSize);
}

// Looser than CrossesAsItsBytes: flags, texts and delegates pass as long as their slots have the
// same place and size on both sides. The C++ record type can then receive the native form as an
// argument, and FromNativeArgument converts it into a second value of that type. A link field does
// not pass.
bool detail::CrossesInPlace(Class* record)
{
    if (RefusedField(record) != nullptr)
        return false;
    size_t total = 0;
    for (const NativeField& n : Layout(record, total))
    {
        const bool sameSlot = n.nativeOffset == static_cast<size_t>(n.field->offset - kBoxedPayloadOffset) &&
            n.size == static_cast<size_t>(n.field->typeClass->IsValueType() ? n.field->typeClass->valueSize : sizeof(void*));
        const bool inPlace = n.crossing == Crossing::kBytes || n.crossing == Crossing::kFlag || n.crossing == Crossing::kText ||
            n.crossing == Crossing::kFunction || (n.crossing == Crossing::kRecord && CrossesInPlace(n.field->typeClass));
        if (!sameSlot || !inPlace)
            return false;
    }
    return total == static_cast<size_t>(record->valueSize);
}

size_t NativeSizeOf(Class* klass)
{
    size_t total = 0;
    Layout(klass, total);
    return total;
}

// The native buffer must hold NativeSizeOf(klass) bytes. Its old content is overwritten and not
// freed, so a form that still owns texts needs MarshalCleanup first.
void MarshalToNative(Class* klass, const void* managed, void* native)
{
    RefuseIfNeeded(klass);
    size_t total = 0;
    const std::vector<NativeField> layout = Layout(klass, total);
    // Delegates may refuse to convert: that happens before any text is copied, so nothing is left to free.
    std::vector<void*> functions;
    for (const NativeField& n : layout)
        if (n.crossing == Crossing::kFunction)
        {
            Delegate* d = *reinterpret_cast<Delegate* const*>(ManagedField(klass, managed, *n.field));
            functions.push_back(d ? System::Runtime::InteropServices::Marshal::GetFunctionPointerForDelegate(d) : nullptr);
        }
    // Clears the padding along with the fields, and is what leaves a null link as a null pointer.
    memset(native, 0, total);
    size_t nextFunction = 0;
    for (const NativeField& n : layout)
    {
        const char* from = ManagedField(klass, managed, *n.field);
        char* to = static_cast<char*>(native) + n.nativeOffset;
        switch (n.crossing)
        {
            case Crossing::kBytes:
                memcpy(to, from, n.size);
                break;
            case Crossing::kFlag:
                *to = *from != 0 ? 1 : 0;
                break;
            case Crossing::kText:
            {
                System::String* text = *reinterpret_cast<System::String* const*>(from);
                char* copy = nullptr;
                if (text)
                {
                    const std::string utf8 = text->ToUtf8();
                    // Allocated with malloc because MarshalCleanup releases it with free; the
                    // extra byte holds the terminating zero.
                    copy = static_cast<char*>(malloc(utf8.size() + 1));
                    memcpy(copy, utf8.c_str(), utf8.size() + 1);
                }
                memcpy(to, &copy, sizeof(copy));
                break;
            }
            case Crossing::kRecord:
                // For a nested record, from is already the address of a bare value, which is what
                // ManagedField expects of a value type.
                MarshalToNative(n.field->typeClass, from, to);
                break;
            case Crossing::kFunction:
                // The first loop stored the pointers in layout order, and null delegates took a
                // place too, so a running index is enough to match them up.
                memcpy(to, &functions[nextFunction++], sizeof(void*));
                break;
            case Crossing::kLink:
            {
                // The link class's own layout is written into this slot, so its native form has to
                // fit the single pointer that FieldSize reserved.
                const System::Object* object = *reinterpret_cast<System::Object* const*>(from);
                if (object)
                    MarshalToNative(n.field->typeClass, object, to);
                break;
            }
            case Crossing::kRefused:
                break;
        }
    }
}

// Fills an existing value or object field by field and frees nothing. A text becomes a new managed
// string, and its native copy stays until its owner or MarshalCleanup releases it. Null pointers
// for texts, functions and links become null references.
void MarshalFromNative(Class* klass, const void* native, void* managed)
{
    RefuseIfNeeded(klass);
    size_t total = 0;
    for (const NativeField& n : Layout(klass, total))
    {
        char* to = const_cast<char*>(ManagedField(klass, managed, *n.field));
        const char* from = static_cast<const char*>(native) + n.nativeOffset;
        switch (n.crossing)
        {
            case Crossing::kBytes:
                memcpy(to, from, n.size);
                break;
            case Crossing::kFlag:
                *to = *from != 0 ? 1 : 0;
                break;
            case Crossing::kText:
            {
                const char* text;
                memcpy(&text, from, sizeof(text));
                System::String* value = text ? System::String::FromUtf8(text).Get() : nullptr;
                memcpy(to, &value, sizeof(value));
                break;
            }
            case Crossing::kRecord:
                MarshalFromNative(n.field->typeClass, from, to);
                break;
            case Crossing::kFunction:
            {
                void* function;
                memcpy(&function, from, sizeof(function));
                System::Object* value = function ? n.field->typeClass->wrapNativeFunction(function) : nullptr;
                memcpy(to, &value, sizeof(value));
                break;
            }
            case Crossing::kLink:
            {
                void* link;
                memcpy(&link, from, sizeof(link));
                System::Object* value = link ? n.field->typeClass->fromNativeLink(link) : nullptr;
                memcpy(to, &value, sizeof(value));
                break;
            }
            case Crossing::kRefused:
                break;
        }
    }
}

// Frees texts only, in nested records as well; function pointers and links are left as they are.
// Whatever pointer stands in a text slot goes to free, so it must come from malloc, also when
// native code has replaced it.
void MarshalCleanup(Class* klass, void* native)
{
    // A refused class was never written to native form.
    if (RefusedField(klass) != nullptr)
        return;
    size_t total = 0;
    for (const NativeField& n : Layout(klass, total))
    {
        char* at = static_cast<char*>(native) + n.nativeOffset;
        if (n.crossing == Crossing::kText)
        {
            char* text;
            memcpy(&text, at, sizeof(text));
            free(text);
            // Clearing the slot makes a second clean-up harmless, since free does nothing with
            // null.
            text = nullptr;
            memcpy(at, &text, sizeof(text));
        }
        else if (n.crossing == Crossing::kRecord)
            MarshalCleanup(n.field->typeClass, at);
    }
}
} // namespace mr
