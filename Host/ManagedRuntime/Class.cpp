/*
 * Builds and links the class descriptors of the managed runtime, then serves name look-ups, object
 * creation and static construction from them. A class is built under one recursive lock:
 * BuildClass constructs it in its storage, the describe callback fills it in, and FinishClass
 * resolves the types it mentions. When the outermost build ends, the whole batch is linked and
 * then published with state 2. Look-ups that search by name first build the registered classes
 * still pending, so they also find classes nobody has used. Static constructors run under a second
 * lock, when EnsureInitialized is first called for their class.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <strings.h>
#include <thread>

#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/Type.h"

namespace mr
{
namespace
{
// Recursive because building a class fetches others, whose builds take the lock again on the same
// thread. It is created on first call and never deleted, so static initialisers and destructors in
// other files can rely on it.
std::recursive_mutex& DescriptorLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// Constant-initialised, so it is already null when the first registration's constructor runs,
// whichever file's statics come first.
ClassRegistration* s_RegistrationHead = nullptr;
ClassRegistration* s_RegistrationsDone = nullptr; // everything up to here has been built

struct ImageRegistry
{
    // In order of creation, which decides the match when FindImage could accept several.
    std::vector<Image*> images;
    std::map<std::string, Image*> byName;
};
ImageRegistry& Images()
{
    static ImageRegistry* r = new ImageRegistry;
    return *r;
}

std::vector<Class*>& AllClasses()
{
    static std::vector<Class*>* all = new std::vector<Class*>;
    return *all;
}

void BuildRegisteredClasses()
{
    std::lock_guard<std::recursive_mutex> guard(DescriptorLock());
    // Registrations are pushed at the head; build the ones not yet built, oldest first.
    std::vector<ClassRegistration*> pending;
    for (ClassRegistration* r = s_RegistrationHead; r != s_RegistrationsDone; r = r->next)
        pending.push_back(r);
    // Moved up before any getter runs: a getter that comes back here through a look-up by name
    // finds nothing pending and does not start the same list again.
    s_RegistrationsDone = s_RegistrationHead;
    // Registering A, B, C leaves the list as C, B, A; walking it backwards builds A first.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        (*it)->get();
}

// Stops at '<' so that a "::" inside template arguments is not taken for the last qualifier:
// "System::Array<A::B>" gives "Array<A::B>", which StripTemplate cuts to "Array".
const char* SimpleName(const char* cppName)
{
    const char* last = cppName;
    for (const char* p = cppName; *p && *p != '<'; ++p)
        if (p[0] == ':' && p[1] == ':')
            last = p + 2;
    return last;
}

std::string StripTemplate(const char* name)
{
    const char* lt = strchr(name, '<');
    return lt ? std::string(name, lt) : std::string(name);
}

// A class being built can reach its own subclasses (through a parameter or field type), and those are built
// before it is finished. What a class takes from its parent, its interfaces and its value-type fields is
// therefore put together only once the outermost build is done, parents first, so that virtual slots,
// interface tables and reference maps do not depend on the order in which classes are first used.
struct UnlinkedClass
{
    Class* klass;
    std::atomic<int32_t>* state;
};
std::vector<UnlinkedClass>& Unlinked()
{
    static std::vector<UnlinkedClass>* unlinked = new std::vector<UnlinkedClass>;
    return *unlinked;
}
int32_t s_BuildDepth = 0; // nested class builds on the thread holding the descriptor lock

// Adds the bases of the interface first, then the interface itself. Offsets add up: an interface
// at 16 in the class, with a base at 8 inside it, puts that base at 24. Needs interfaceClass to be
// linked, and keeps one entry per interface.
void AddInterfaceTo(Class* klass, Class* interfaceClass, int32_t offset)
{
    for (const InterfaceEntry& e : interfaceClass->interfaces)
        AddInterfaceTo(klass, e.interfaceClass, offset + e.offset);
    for (InterfaceEntry& e : klass->interfaces)
        if (e.interfaceClass == interfaceClass)
        {
            e.offset = offset; // re-implemented in a derived class
            return;
        }
    klass->interfaces.push_back(InterfaceEntry{interfaceClass, offset});
}

// Puts together what a class takes from its parent, interfaces and value-type fields, linking each
// of those before reading its tables.
void LinkClass(Class* c)
{
    if (c->linked)
        return;
    // Marked on entry: a class is reached from the batch and also through subclasses, implementers
    // and fields, but must be put together once.
    c->linked = true;
    Class* parent = c->parent;
    if (parent)
        LinkClass(parent);

    // The class's own entries are set aside so that the parent's table goes in first; they are
    // then added over it and can replace inherited offsets.
    std::vector<InterfaceEntry> declared;
    declared.swap(c->interfaces);
    if (parent)
        c->interfaces = parent->interfaces;
    for (const InterfaceEntry& e : declared)
    {
        LinkClass(e.interfaceClass);
        AddInterfaceTo(c, e.interfaceClass, e.offset);
    }

    if (parent)
    {
        // Copying the parent's table keeps its slot numbers valid here, so a base method's slot
        // also indexes the table of a derived class.
        c->vtable = parent->vtable;
        c->referenceOffsets = parent->referenceOffsets;
        c->referenceTypes = parent->referenceTypes;
    }
    for (const Field& f : c->fields)
    {
        if (f.IsStatic())
            continue;
        if (!f.typeClass->IsValueType())
        {
            c->referenceOffsets.push_back(f.offset);
            c->referenceTypes.push_back(f.typeClass);
            continue;
        }
        LinkClass(f.typeClass);
        for (size_t r = 0; r < f.typeClass->referenceOffsets.size(); ++r)
        {
            // Offsets in a value type count from the start of its boxed form, but an embedded
            // value has no header. With a payload offset of 16, a field at 40 holding a reference
            // at boxed offset 24 gives 40 + 24 - 16 = 48.
            c->referenceOffsets.push_back(f.offset + f.typeClass->referenceOffsets[r] - kBoxedPayloadOffset);
            c->referenceTypes.push_back(f.typeClass->referenceTypes[r]);
        }
    }
    // Tested after inherited and embedded references are in. NewBoxed and NewArrayOf read this
    // flag to decide how the memory is allocated.
    if (!c->referenceOffsets.empty())
        c->kind |= kClassHasReferences;

    // Virtual slots: a method with the name and parameters of an inherited virtual overrides it.
    for (Method& m : c->methods)
    {
        if (m.IsStatic() || m.name == ".ctor")
            continue;
        bool overrides = false;
        for (Method*& slot : c->vtable)
            if (slot->name == m.name && slot->HasSameParameters(m))
            {
                // The override takes over the inherited slot number and becomes virtual even if it
                // was not declared so. The table points at the Method inside c->methods, so that
                // element has to stay where it is from now on.
                m.slot = slot->slot;
                m.flags |= kMethodVirtual;
                slot = &m;
                overrides = true;
                break;
            }
        if (!overrides && (m.flags & kMethodVirtual))
        {
            // A new virtual goes after the inherited ones: with four inherited slots, 0 to 3, it
            // gets 4.
            m.slot = static_cast<int32_t>(c->vtable.size());
            c->vtable.push_back(&m);
        }
    }

}

// Leaves a target that is already set alone, and does nothing without a getter. The getter may
// return a class that is still being built.
void Resolve(Class*& target, Class* (*getter)())
{
    if (getter && target == nullptr)
        target = getter();
}

// One lock for the static constructors of all classes, separate from the descriptor lock. It is
// recursive because a static constructor can trigger that of another class on the same thread.
std::recursive_mutex& CctorLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// Handed to the heap as the finalizer callback. No exception may leave it, since its caller is the
// heap: managed ones are reported, others are dropped.
void FinalizeManagedObject(void* memory)
{
    System::Object* object = static_cast<System::Object*>(memory);
    try
    {
        object->klass->finalize(memory);
    }
    catch (const ManagedException& e)
    {
        ReportUnhandledException(e.Get());
    }
    catch (...)
    {
    }
}

// Calls klass->construct unchecked, so callers must pass a class that has one; finalize is
// optional. The atomic flag is for memory that holds no references.
System::Object* AllocateInstance(Class* klass, size_t size, bool atomic)
{
    void* memory = HeapAllocate(size, atomic);
    klass->construct(memory);
    System::Object* object = static_cast<System::Object*>(memory);
    // Stored after construct, which works on the raw memory and could otherwise overwrite it.
    object->klass = klass;
    if (klass->finalize)
        HeapRegisterFinalizer(object, &FinalizeManagedObject);
    return object;
}
} // namespace

// Only links itself into the list. The getter runs later, from BuildRegisteredClasses, so
// registering builds no class during static initialisation.
ClassRegistration::ClassRegistration(Class* (*getter)()) : get(getter), next(s_RegistrationHead)
{
    s_RegistrationHead = this;
}

// Compares descriptors by address, so the parameter types must already be resolved. The return
// type plays no part, while by-reference and by-value parameters differ.
bool Method::HasSameParameters(const Method& other) const
{
    if (parameters.size() != other.parameters.size())
        return false;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].typeClass != other.parameters[i].typeClass || parameters[i].byRef != other.parameters[i].byRef)
            return false;
    return true;
}

namespace detail
{
void LockDescriptors() { DescriptorLock().lock(); }
void UnlockDescriptors() { DescriptorLock().unlock(); }

// Records the link only; slots, interfaces and reference offsets are copied from the parent in
// LinkClass.
void InheritFrom(Class* klass, Class* parent)
{
    klass->parent = parent;
}

void AddInterface(Class* klass, Class* interfaceClass, int32_t offset)
{
    // Recorded as declared; the interface's own bases are added when the class is linked.
    klass->interfaces.push_back(InterfaceEntry{interfaceClass, offset});
}

void SetName(Class* klass, const char* imageName, const char* nameSpace, const char* cppName)
{
    klass->image = GetImage(imageName);
    klass->nameSpace = nameSpace;
    klass->name = StripTemplate(SimpleName(cppName));
}

// The declaring class must already have its image. The namespace stays unset, because
// AppendFullName takes it from the outermost declaring class.
void SetNested(Class* klass, Class* declaring, const char* cppName)
{
    klass->declaringClass = declaring;
    klass->image = declaring->image;
    klass->name = StripTemplate(SimpleName(cppName));
}

// The definition must be described already, as its image and names are copied here. Fetching the
// arguments can build them on the spot, nested inside this build.
void SetGenericInstance(Class* klass, Class* definition, std::initializer_list<Class* (*)()> arguments)
{
    klass->kind |= kClassGenericInstance;
    klass->typeCode = kTypeGenericInst;
    klass->genericDefinition = definition;
    klass->image = definition->image;
    klass->nameSpace = definition->nameSpace;
    klass->name = definition->name;
    klass->declaringClass = definition->declaringClass;
    for (Class* (*get)() : arguments)
        klass->genericArguments.push_back(get());
}

// Only stores the element getter; FinishClass calls it and derives the array's image and name from
// the element.
void SetArrayClass(Class* arrayClass, Class* (*elementGetter)())
{
    arrayClass->kind |= kClassArray;
    arrayClass->typeCode = kTypeSZArray;
    arrayClass->typeAttributes |= kTypeAttrSealed;
    arrayClass->rank = 1;
    arrayClass->elementGetter = elementGetter;
}

// Counts a build as open until FinishClass takes it off again. The counter is not atomic, so the
// descriptor lock must be held.
void BeginClass() { ++s_BuildDepth; }

// State 0 is raw storage, 1 a class being built, 2 a linked one. Relaxed access is enough here
// because the lock orders it.
Class* BuildClass(unsigned char* storage, std::atomic<int32_t>* state, void (*describe)(Class*))
{
    LockDescriptors();
    Class* c = reinterpret_cast<Class*>(storage);
    // A class under construction further up this thread's stack is handed out as it is.
    if (state->load(std::memory_order_relaxed) == 0)
    {
        // Constructed before the state becomes 1, so a nested request for the same class gets a
        // real Class object, even if not yet a complete one.
        new (c) Class();
        state->store(1, std::memory_order_relaxed);
        BeginClass();
        describe(c);
        FinishClass(c, state); // publishes the class (state 2) once it is linked
    }
    UnlockDescriptors();
    return c;
}

// The type is kept as a getter and not fetched, so the description of this class ends before any
// field type is built.
Field& AddField(Class* klass, const char* name, uint16_t flags, int32_t offset, void* address, Class* (*type)())
{
    Field& f = klass->fields.emplace_back();
    f.name = name;
    f.declaringClass = klass;
    f.flags = flags;
    f.offset = offset;
    f.staticAddress = address;
    f.typeGetter = type;
    return f;
}

// The key is an opaque address, used only for comparison in FindMethodByKey.
Method& AddMethod(Class* klass, const char* name, uint16_t flags, const MethodParameter* parameters, size_t count,
    MethodInvoker invoker, const void* key)
{
    Method& m = klass->methods.emplace_back();
    m.name = name;
    m.klass = klass;
    m.flags = flags;
    m.parameters.assign(parameters, parameters + count);
    m.invoker = invoker;
    m.key = key;
    return m;
}

// Resolves what the description left as getters, files the class in the lists and, for the
// outermost build, links and publishes the batch.
void FinishClass(Class* c, std::atomic<int32_t>* state)
{
    // Comes first because an array copies its image and name from the element: "Foo" makes
    // "Foo[]".
    Resolve(c->elementClass, c->elementGetter);
    if (c->IsArray())
    {
        c->image = c->elementClass->image;
        c->nameSpace = c->elementClass->nameSpace;
        c->name = c->elementClass->name + "[]";
    }
    for (Field& f : c->fields)
    {
        Resolve(f.typeClass, f.typeGetter);
        f.typeCode = f.typeClass->typeCode;
        for (CustomAttribute& a : f.attributes)
            Resolve(a.attributeClass, a.classGetter);
    }
    for (Method& m : c->methods)
    {
        for (MethodParameter& p : m.parameters)
            Resolve(p.typeClass, p.typeGetter);
        Resolve(m.returnType, m.returnGetter);
        for (CustomAttribute& a : m.attributes)
            Resolve(a.attributeClass, a.classGetter);
        // Recognised by name alone; EnsureInitialized does nothing for a class where this stays
        // null.
        if (m.name == ".cctor")
            c->staticConstructor = &m;
    }
    for (CustomAttribute& a : c->attributes)
        Resolve(a.attributeClass, a.classGetter);

    // A nested class is listed under its declaring class, not in the image. Arrays and generic
    // instances without a declaring class are in neither list, so Image::FindClass cannot return
    // them; AllClasses still holds them.
    if (c->declaringClass)
        c->declaringClass->nestedClasses.push_back(c);
    else if (c->image && !c->IsGenericInstance() && !c->IsArray())
        c->image->classes.push_back(c);
    AllClasses().push_back(c);

    Unlinked().push_back(UnlinkedClass{c, state});
    // If A has a field of type B, the depth is 2 while B is built. B's finish drops it to 1 and
    // returns; A's finish drops it to 0 and links both.
    if (--s_BuildDepth > 0)
        return;
    // The outermost build is done, so every class it reached is fully described: link them all, then let
    // other threads see them.
    std::vector<UnlinkedClass> round;
    round.swap(Unlinked());
    for (const UnlinkedClass& u : round)
        LinkClass(u.klass);
    // A separate loop, since a thread that sees one class at 2 can follow its pointers to others
    // of the batch. The release store makes the finished contents visible to whoever reads the 2
    // with acquire.
    for (const UnlinkedClass& u : round)
        u.state->store(2, std::memory_order_release);
}
} // namespace detail

// Creates no attribute object: the functions are only stored, and GetInstance runs them when the
// attribute is first asked for.
void AttributeTarget::Add(Class* (*get)(), void (*init)(), void (*apply)(void (*)(), System::Object*))
{
    (void)m_Class;
    m_List->emplace_back();
    CustomAttribute& a = m_List->back();
    a.classGetter = get;
    a.init = init;
    a.apply = apply;
}

// Creates the attribute object on first request and shares it from then on; the strong handle
// keeps it alive.
System::Object* CustomAttribute::GetInstance() const
{
    GCHandle h = instanceHandle.load(std::memory_order_acquire);
    if (h != 0)
        return GetHandleTarget(h);
    System::Object* object = NewObject(attributeClass);
    // NewObject does not run the managed constructor, so it is called here, before init sets the
    // attribute's values.
    if (const Method* ctor = FindDefaultConstructor(attributeClass))
        ctor->invoker(ctor, object, nullptr);
    if (init)
        apply(init, object);
    GCHandle fresh = NewStrongHandle(object);
    // Two threads can both get this far. The loser's exchange fails and loads the winner's handle
    // into h, so it frees its own and returns the shared object.
    if (!instanceHandle.compare_exchange_strong(h, fresh))
    {
        FreeHandle(fresh);
        return GetHandleTarget(h);
    }
    return object;
}

// An attribute of a derived class counts as well, and no attribute object is created for the test.
static bool ListHasAttribute(const std::vector<CustomAttribute>& list, const Class* attributeClass)
{
    for (const CustomAttribute& a : list)
        if (a.attributeClass->HasParent(attributeClass))
            return true;
    return false;
}

bool Field::IsReference() const { return !typeClass->IsValueType(); }
bool Field::HasAttribute(const Class* attributeClass) const { return ListHasAttribute(attributes, attributeClass); }
bool Method::HasAttribute(const Class* attributeClass) const { return ListHasAttribute(attributes, attributeClass); }

std::string Method::GetFullSignatureName() const
{
    std::string s;
    AppendFullSignatureName(s);
    return s;
}

// Gives text such as "N.A::Move(N.B,N.C&)", where '&' marks a by-reference parameter.
void Method::AppendFullSignatureName(std::string& out) const
{
    klass->AppendFullName(out);
    out += "::";
    out += name;
    out += '(';
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (i)
            out += ',';
        parameters[i].typeClass->AppendFullName(out);
        if (parameters[i].byRef)
            out += '&';
    }
    out += ')';
}

// Value types lie inline in their array, references take one pointer each. A class without an
// element class answers 0.
int32_t Class::GetElementSize() const
{
    if (!elementClass)
        return 0;
    return elementClass->IsValueType() ? elementClass->valueSize : static_cast<int32_t>(sizeof(void*));
}

// Counts the class itself as its own parent; a null argument gives false.
bool Class::HasParent(const Class* other) const
{
    for (const Class* c = this; c; c = c->parent)
        if (c == other)
            return true;
    return false;
}

bool Class::Implements(const Class* interfaceClass) const { return GetInterfaceOffset(interfaceClass) >= 0; }

// The byte offset of the interface within an object: 0 for the interface itself, -1 when not
// implemented. One flat scan is enough because LinkClass has merged in inherited interfaces and
// their bases.
int32_t Class::GetInterfaceOffset(const Class* interfaceClass) const
{
    if (this == interfaceClass)
        return 0;
    for (const InterfaceEntry& e : interfaces)
        if (e.interfaceClass == interfaceClass)
            return e.offset;
    return -1;
}

// True for the class itself too. Interfaces need the other test, since they are not on the parent
// chain.
bool Class::IsSubclassOf(const Class* other) const
{
    if (other == nullptr)
        return false;
    if (other->IsInterface())
        return Implements(other);
    return HasParent(other);
}

// The nearest class up the attribute's chain that carries a usage attribute decides; without one,
// attributes are inherited.
static bool AttributeInherited(const Class* attributeClass)
{
    Class* usage = ClassOf<System::AttributeUsageAttribute>::Get();
    for (const Class* c = attributeClass; c; c = c->parent)
        for (const CustomAttribute& a : c->attributes)
            if (a.attributeClass == usage)
                return static_cast<System::AttributeUsageAttribute*>(a.GetInstance())->m_inherited;
    return true;
}

// Searches from the class upwards, so its own attribute wins over an inherited one. The walk ends
// after the class itself if inherit is false or the attribute's usage forbids inheritance.
System::Object* Class::GetAttribute(const Class* attributeClass, bool inherit) const
{
    bool inheritable = !inherit || AttributeInherited(attributeClass);
    for (const Class* c = this; c; c = c->parent)
    {
        for (const CustomAttribute& a : c->attributes)
            if (a.attributeClass->HasParent(attributeClass))
                return a.GetInstance();
        if (!inherit || !inheritable)
            break;
    }
    return nullptr;
}

bool Class::HasAttribute(const Class* attributeClass, bool inherit) const
{
    bool inheritable = !inherit || AttributeInherited(attributeClass);
    for (const Class* c = this; c; c = c->parent)
    {
        if (ListHasAttribute(c->attributes, attributeClass))
            return true;
        if (!inherit || !inheritable)
            break;
    }
    return false;
}

// A field of a derived class hides one of the same name in a base, because the walk starts at the
// class itself.
const Field* Class::FindField(const char* fieldName) const
{
    for (const Class* c = this; c; c = c->parent)
        for (const Field& f : c->fields)
            if (f.name == fieldName)
                return &f;
    return nullptr;
}

// A negative parameterCount accepts any number of parameters. Among overloads with the same count,
// the one described first is returned.
const Method* Class::FindMethod(const char* methodName, int32_t parameterCount) const
{
    for (const Class* c = this; c; c = c->parent)
        for (const Method& m : c->methods)
            if (m.name == methodName && !m.IsGenericDefinition() && (parameterCount < 0 || m.GetParameterCount() == parameterCount))
                return &m;
    return nullptr;
}

const Method* Class::FindMethodByKey(const void* key) const
{
    for (const Class* c = this; c; c = c->parent)
        for (const Method& m : c->methods)
            if (m.key == key)
                return &m;
    return nullptr;
}

Class* Class::FindNestedClass(const char* nestedName) const
{
    for (Class* n : nestedClasses)
        if (n->name == nestedName)
            return n;
    return nullptr;
}

// Finds the method that a call through the given one reaches on this class. Null and static
// methods come back unchanged, as does one with no match.
const Method* Class::GetVirtualMethod(const Method* method) const
{
    if (method == nullptr || method->IsStatic())
        return method;
    if (method->klass->IsInterface())
    {
        // An interface method's slot belongs to the interface's own table, so the implementation
        // is sought by name and parameters, from the most derived class up.
        for (const Class* c = this; c; c = c->parent)
            for (const Method& m : c->methods)
                if (m.name == method->name && m.HasSameParameters(*method))
                    return &m;
        return method;
    }
    // A slot number means something only below the class that declared it; in an unrelated class
    // the same index would hold another method.
    if (method->slot >= 0 && method->slot < static_cast<int32_t>(vtable.size()) && HasParent(method->klass))
        return vtable[method->slot];
    return method;
}

// With duplicate values the first name described wins. A combination without a name of its own,
// such as 3 where only 1 and 2 are named, gives null.
const char* Class::GetEnumName(int64_t value) const
{
    for (const EnumValue& v : enumValues)
        if (v.value == value)
            return v.name.c_str();
    return nullptr;
}

// Matches one whole name; numbers and comma-separated lists are not parsed. On failure, value is
// left as it was.
bool Class::TryParseEnum(const char* text, bool ignoreCase, int64_t& value) const
{
    for (const EnumValue& v : enumValues)
        if (ignoreCase ? strcasecmp(v.name.c_str(), text) == 0 : v.name == text)
        {
            value = v.value;
            return true;
        }
    return false;
}

std::string Class::GetFullName() const
{
    std::string s;
    AppendFullName(s);
    return s;
}

// Gives "N.A" for a plain class, "N.A/B" for one nested in it, "N.A[]" for an array and
// "N.A[N.B,N.C]" for a generic instance.
void Class::AppendFullName(std::string& out) const
{
    if (IsArray())
    {
        elementClass->AppendFullName(out);
        out += "[]";
        return;
    }
    if (declaringClass)
    {
        declaringClass->AppendFullName(out);
        out += '/';
    }
    else if (!nameSpace.empty())
    {
        out += nameSpace;
        out += '.';
    }
    out += name;
    if (IsGenericInstance())
    {
        out += '[';
        for (size_t i = 0; i < genericArguments.size(); ++i)
        {
            if (i)
                out += ',';
            genericArguments[i]->AppendFullName(out);
        }
        out += ']';
    }
}

// The state goes from 0 to 1 while the static constructor runs, then to 2 when done or 3 when it
// threw. The first test avoids the lock for finished classes.
void Class::EnsureInitialized()
{
    if (staticConstructor == nullptr || cctorState.load(std::memory_order_acquire) == 2)
        return;
    std::lock_guard<std::recursive_mutex> guard(CctorLock());
    int32_t state = cctorState.load(std::memory_order_acquire);
    // Only the lock's holder can see 1, so the running constructor is on this same thread.
    // Returning ends cycles between static constructors, at the price of seeing statics not yet
    // set.
    if (state == 2 || state == 1) // done, or running further up this thread's stack
        return;
    // A failure is permanent: the constructor is not run again, and each later call raises afresh,
    // without the inner exception.
    if (state == 3)
        Raise(CreateException(ClassOf<System::TypeInitializationException>::Get(),
            Str(("The type initializer for '" + GetFullName() + "' threw an exception.").c_str())));
    cctorState.store(1, std::memory_order_release);
    try
    {
        FrameScope frame(staticConstructor);
        staticConstructor->invoker(staticConstructor, nullptr, nullptr);
    }
    catch (const ManagedException& e)
    {
        cctorState.store(3, std::memory_order_release);
        Ref<Exception> wrapper = CreateException(ClassOf<System::TypeInitializationException>::Get(),
            Str(("The type initializer for '" + GetFullName() + "' threw an exception.").c_str()));
        wrapper->_innerException = e.Get();
        // Relies on Raise not returning, as the store below would otherwise mark the failed class
        // as done.
        Raise(wrapper.Get());
    }
    cctorState.store(2, std::memory_order_release);
}

System::Type* Class::GetTypeObject()
{
    System::Type* t = typeObject.load(std::memory_order_acquire);
    if (t)
        return t;
    System::Type* fresh = static_cast<System::Type*>(NewObject(ClassOf<System::Type>::Get()));
    fresh->_impl = this;
    // Type objects live as long as their class: the handle is never freed.
    NewStrongHandle(fresh);
    // If another thread was first, the failed exchange puts its object into t, so all callers get
    // the same Type for a class.
    if (!typeObject.compare_exchange_strong(t, fresh))
        return t;
    return fresh;
}

namespace
{
// Each image's top-level classes by namespace and name, for the look-ups that scene loading makes per
// script field. The views point into the classes' own names, which never change once described; classes
// are only ever appended to an image, so the index catches up from where it stopped, and the first class
// of a name wins as in a walk of the list.
struct ClassNameKey
{
    std::string_view nameSpace, name;
    bool operator==(const ClassNameKey&) const = default;
};
struct ClassNameHash
{
    size_t operator()(const ClassNameKey& k) const
    {
        const size_t h = std::hash<std::string_view>()(k.nameSpace);
        // The mix depends on order, so swapping namespace and name changes the hash; a plain xor
        // would give 0 whenever the two are equal.
        return h ^ (std::hash<std::string_view>()(k.name) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};
struct ImageClassIndex
{
    std::unordered_map<ClassNameKey, Class*, ClassNameHash> byName;
    // How many entries of the image's class list are already in byName.
    size_t indexed = 0;
};
std::unordered_map<const Image*, ImageClassIndex>& ClassIndexes()
{
    static auto* indexes = new std::unordered_map<const Image*, ImageClassIndex>();
    return *indexes;
}
} // namespace

Class* Image::FindClass(const char* ns, const char* className) const
{
    // A class is described on first use; a look-up by name must not miss one nobody has used yet.
    BuildRegisteredClasses();
    std::lock_guard<std::recursive_mutex> guard(DescriptorLock());
    ImageClassIndex& index = ClassIndexes()[this];
    // With 10 classes indexed and 12 in the image, only entries 10 and 11 are added.
    for (; index.indexed < classes.size(); ++index.indexed)
    {
        Class* c = classes[index.indexed];
        index.byName.emplace(ClassNameKey{c->nameSpace, c->name}, c);
    }
    // A null namespace finds nothing; classes outside any namespace are looked up with "".
    if (ns == nullptr || className == nullptr)
        return nullptr;
    auto found = index.byName.find(ClassNameKey{ns, className});
    return found != index.byName.end() ? found->second : nullptr;
}

// Returns the image of that exact name, creating it on first request. Images are not deleted here,
// so classes can keep plain pointers to them.
Image* GetImage(const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(DescriptorLock());
    ImageRegistry& r = Images();
    auto it = r.byName.find(name);
    if (it != r.byName.end())
        return it->second;
    Image* image = new Image;
    image->name = name;
    const char* slash = strrchr(name, '/');
    std::string base = slash ? slash + 1 : name;
    size_t dot = base.rfind(".dll");
    // Drops ".dll" only at the very end: "dir/Game.dll" gives "Game", while "Game.dll.bak" stays
    // whole because 4 + 4 is not 12.
    image->assemblyName = dot != std::string::npos && dot + 4 == base.size() ? base.substr(0, dot) : base;
    r.images.push_back(image);
    r.byName[name] = image;
    return image;
}

// Accepts the full name or the assembly name. The name must not be null, as it is compared with
// strings.
Image* FindImage(const char* name)
{
    BuildRegisteredClasses();
    std::lock_guard<std::recursive_mutex> guard(DescriptorLock());
    for (Image* image : Images().images)
        if (image->name == name || image->assemblyName == name)
            return image;
    return nullptr;
}

Image* GetCorlibImage() { return ClassOf<System::Object>::Get()->image; }

void GetImages(std::vector<Image*>& out)
{
    BuildRegisteredClasses();
    std::lock_guard<std::recursive_mutex> guard(DescriptorLock());
    // A copy taken under the lock, so the caller can walk it while other threads add images.
    out = Images().images;
}

void GetAllClasses(std::vector<Class*>& out)
{
    BuildRegisteredClasses();
    std::lock_guard<std::recursive_mutex> guard(DescriptorLock());
    out = AllClasses();
}

Class* FindClass(const char* imageName, const char* nameSpace, const char* className)
{
    Image* image = FindImage(imageName);
    return image ? image->FindClass(nameSpace, className) : nullptr;
}

// Allocates without running the managed constructor, which is left to the caller. An array class
// gives an empty array.
System::Object* NewObject(Class* klass)
{
    if (klass == nullptr)
        ThrowArgumentNull("type");
    if (klass->IsArray())
        return NewArrayOf(klass, 0);
    if (klass->construct == nullptr || klass->IsInterface() || klass->IsAbstract() || klass->IsGenericDefinition())
        ThrowMissingMethod(("Cannot create an instance of " + klass->GetFullName() + ".").c_str());
    // Runs before the allocation, so the static constructor has had its turn before an instance
    // exists; if it fails, nothing is allocated.
    klass->EnsureInitialized();
    return AllocateInstance(klass, static_cast<size_t>(klass->instanceSize), klass->IsPrimitive());
}

// Makes the box only: the caller fills in the value, and no static constructor is triggered.
System::Object* NewBoxed(Class* valueClass)
{
    if (valueClass == nullptr || !valueClass->IsValueType())
        ThrowInvalidCast();
    return AllocateInstance(valueClass, static_cast<size_t>(valueClass->instanceSize),
        (valueClass->kind & kClassHasReferences) == 0);
}

// The object must not be null, since its class is read at once. Two different enums over the same
// integer type do not unbox as each other.
bool UnboxCheck(System::Object* boxed, Class* valueClass)
{
    Class* c = boxed->klass;
    if (c == valueClass)
        return true;
    // An enum unboxes as its underlying type and back.
    if (c->IsEnum() && c->elementClass == valueClass)
        return true;
    return valueClass->IsEnum() && valueClass->elementClass == c;
}

System::Array<void>* NewArrayOf(Class* arrayClass, int32_t length)
{
    if (arrayClass == nullptr || !arrayClass->IsArray())
        ThrowArgument("Not an array class.");
    if (length < 0)
        ThrowOverflow();
    Class* element = arrayClass->elementClass;
    size_t elementSize = static_cast<size_t>(arrayClass->GetElementSize());
    bool atomic = element->IsValueType() && (element->kind & kClassHasReferences) == 0;
    // Ten 4-byte elements take 32 + 40 + 2 = 74 bytes. Both factors are size_t, so the product is
    // not computed in 32 bits.
    System::Object* object = AllocateInstance(arrayClass, System::Array<>::kElementsOffset + elementSize * static_cast<size_t>(length) + 2, atomic);
    System::Array<void>* array = static_cast<System::Array<void>*>(object);
    // Set after the allocation, because construct has run on this memory by then.
    array->max_length = static_cast<uintptr_t>(length);
    return array;
}

// Looks at the class's own methods only: a parent's constructor would not set up what the derived
// class adds.
const Method* FindDefaultConstructor(const Class* klass)
{
    if (klass == nullptr)
        return nullptr;
    for (const Method& m : klass->methods)
        if (m.name == ".ctor" && m.parameters.empty() && !m.IsStatic())
            return &m;
    return nullptr;
}

// An interface reference can point inside the object, so the interface's toObject has to lead back
// to its start; other references already point there.
System::Object* ToObject(Class* declared, void* reference)
{
    if (reference == nullptr)
        return nullptr;
    if (declared && declared->IsInterface() && declared->toObject)
        return declared->toObject(reference);
    return static_cast<System::Object*>(reference);
}
} // namespace mr

int32_t System::Array<void>::GetElementSize() const { return klass->GetElementSize(); }
