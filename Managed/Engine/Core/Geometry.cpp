// Rectangles, rays and planes, colour gradients, and the identity-carrying value types: hashes, property
// names, layer masks.
#include <cstddef>

#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace
{
const char kRectFormat[] = "(x:{0:F2}, y:{1:F2}, width:{2:F2}, height:{3:F2})";
const char kRayFormat[] = "Origin: {0}, Dir: {1}";
const char kPlaneFormat[] = "(normal:({0:F1}, {1:F1}, {2:F1}), distance:{3:F1})";
const char kPropertyNameFormat[] = "PropertyName #{0}";
} // namespace

namespace OrvixEngine
{
// Works on its by-value copy, so the caller's rect keeps its inverted edges.
Rect Rect::OrderMinMax(Rect rect)
{
    if (rect.get_xMin() > rect.get_xMax())
    {
        // The old minimum is kept aside because set_xMin overwrites the value that set_xMax needs
        // next. Edges of 10 and 4 come out as 4 and 10.
        const float xMin = rect.get_xMin();
        rect.set_xMin(rect.get_xMax());
        rect.set_xMax(xMin);
    }
    if (rect.get_yMin() > rect.get_yMax())
    {
        const float yMin = rect.get_yMin();
        rect.set_yMin(rect.get_yMax());
        rect.set_yMax(yMin);
    }
    return rect;
}

// Strict comparisons mean that rects which share just an edge do not overlap: with xMax 10 here
// and xMin 10 in the other, 10 < 10 fails. The edges are taken as they stand, so an inverted rect
// can miss: for xMin 10 and xMax 4, another rect spanning 5 to 8 fails at 8 > 10.
bool Rect::Overlaps(Rect other) const
{
    return other.get_xMax() > get_xMin() && other.get_xMin() < get_xMax() && other.get_yMax() > get_yMin() && other.get_yMin() < get_yMax();
}

bool Rect::Overlaps(Rect other, bool allowInverse) const
{
    if (!allowInverse)
        return Overlaps(other);
    // Both rects are put in order first, so the span of 10 to 4 becomes 4 to 10 and a rect
    // spanning 5 to 8 now overlaps it (8 > 4 and 5 < 10).
    return OrderMinMax(*this).Overlaps(OrderMinMax(other));
}

bool Rect::Equals(Ref<System::Object> other) const
{
    const Rect* r = ValueBits::BoxedExactly<Rect>(other);
    // The null test must come first, since the field comparisons read through r.
    return r && ValueBits::Same(m_XMin, r->m_XMin) && ValueBits::Same(m_YMin, r->m_YMin) && ValueBits::Same(m_Width, r->m_Width) &&
        ValueBits::Same(m_Height, r->m_Height);
}

Ref<System::String> Rect::ToString() const
{
    // The placeholders are positional, so the array must keep the order of the format: x, y,
    // width, height.
    return System::String::Format(mr::Str(kRectFormat), mr::NewArray<System::Object>({mr::Box(m_XMin), mr::Box(m_YMin), mr::Box(m_Width), mr::Box(m_Height)}));
}

Ref<System::String> Ray::ToString() const
{
    return System::String::Format(mr::Str(kRayFormat), mr::NewArray<System::Object>({mr::Box(m_Origin), mr::Box(m_Direction)}));
}

// Points p of the plane satisfy dot(normal, p) + distance = 0; putting origin + t * direction in
// for p and solving for t gives ndot / vdot. With normal (0,1,0), distance 0, origin (0,5,0) and
// direction (0,-1,0), vdot is -1, ndot is -5 and enter is 5, a hit.
bool Plane::Raycast(Ray ray, float& enter) const
{
    const float vdot = Vector3::Dot(ray.get_direction(), m_Normal);
    const float ndot = -Vector3::Dot(ray.get_origin(), m_Normal) - m_Distance;
    // A ray parallel to the plane would divide by almost zero. It counts as a miss with enter 0,
    // even when its origin lies in the plane.
    if (Mathf::Approximately(vdot, 0.0f))
    {
        enter = 0.0f;
        return false;
    }
    enter = ndot / vdot;
    // A plane behind the origin also returns false but leaves a negative enter, so the caller can
    // tell it from the parallel case. An origin exactly on the plane gives 0 and is a miss too.
    return enter > 0.0f;
}

Ref<System::String> Plane::ToString() const
{
    return System::String::Format(mr::Str(kPlaneFormat),
        mr::NewArray<System::Object>({mr::Box(m_Normal.x), mr::Box(m_Normal.y), mr::Box(m_Normal.z), mr::Box(m_Distance)}));
}

// Replaces the whole value with the lookup's result; the conversion from a string uses the same
// lookup, so both routes treat a name alike.
void PropertyName::ctor(Ref<System::String> name) { *this = PropertyNameUtils::PropertyNameFromString(name); }
PropertyName PropertyName::op_Implicit(Ref<System::String> name) { return PropertyNameUtils::PropertyNameFromString(name); }
bool PropertyName::Equals(Ref<System::Object> other) const
{
    const PropertyName* p = ValueBits::BoxedExactly<PropertyName>(other);
    // Identity is the id alone; no text is compared.
    return p && p->id == id;
}
// Prints the number, not the name it was made from: an id of 42 gives "PropertyName #42".
Ref<System::String> PropertyName::ToString() const
{
    return System::String::Format(mr::Str(kPropertyNameFormat), mr::NewArray<System::Object>({mr::Box(id)}));
}

bool Hash128::Equals(Ref<System::Object> other) const
{
    const Hash128* h = ValueBits::BoxedExactly<Hash128>(other);
    // Goes through op_Equality so that boxed and typed comparison cannot drift apart.
    return h && op_Equality(*this, *h);
}

System::Object* Gradient::FromNativeLink(void* link)
{
    // ctor is not called here, because its Init would make a native record for an object that is
    // to hold the given link instead.
    Ref<Gradient> view = static_cast<Gradient*>(mr::NewObject(StaticClass()));
    view->m_Ptr = link;
    // The destructor would otherwise call Cleanup on a record that another gradient owns. The view
    // keeps no reference to that owner, so the link is usable only while the record lives.
    mr::HeapSuppressFinalizer(view.Get());
    return view.Get();
}

MR_DESCRIBE(Gradient, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // Inside a record a gradient crosses as its native pointer.
    b.CrossesAsNativeLink(&Gradient::FromNativeLink);
    MR_FIELD(m_Ptr, mr::kFieldAssembly);
    MR_CTOR();
    MR_METHOD(Evaluate);
    MR_METHOD(Init, mr::kMethodPrivate);
    MR_METHOD(Cleanup, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_CALL_Evaluate, mr::kMethodPrivate | mr::kMethodStatic);
}

MR_DESCRIBE(PropertyNameUtils, kCoreModule, "OrvixEngine")
{
    MR_METHOD(PropertyNameFromString);
    MR_METHOD(PropertyNameFromString_Injected);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Rect, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_XMin, mr::kFieldPrivate);
    MR_FIELD(m_YMin, mr::kFieldPrivate);
    MR_FIELD(m_Width, mr::kFieldPrivate);
    MR_FIELD(m_Height, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(float, float, float, float);
    MR_METHOD(MinMaxRect);
    MR_METHOD(get_x);
    MR_METHOD(set_x);
    MR_METHOD(get_y);
    MR_METHOD(set_y);
    MR_METHOD(get_width);
    MR_METHOD(set_width);
    MR_METHOD(get_height);
    MR_METHOD(set_height);
    MR_METHOD(get_xMin);
    MR_METHOD(set_xMin);
    MR_METHOD(get_yMin);
    MR_METHOD(set_yMin);
    MR_METHOD(get_xMax);
    MR_METHOD(set_xMax);
    MR_METHOD(get_yMax);
    MR_METHOD(set_yMax);
    MR_METHOD(get_position);
    MR_METHOD(get_min);
    MR_METHOD(get_max);
    MR_METHOD(get_size);
    MR_METHOD(get_center);
    // Contains has two overloads, so the signature must be spelled out: the member's name alone
    // would not tell the compiler which one is meant.
    MR_OVERLOAD(Contains, bool(OrvixEngine::Vector2) const);
    MR_OVERLOAD(Contains, bool(OrvixEngine::Vector3) const);
    MR_METHOD(OrderMinMax, mr::kMethodPrivate | mr::kMethodStatic);
    MR_OVERLOAD(Overlaps, bool(OrvixEngine::Rect) const);
    MR_OVERLOAD(Overlaps, bool(OrvixEngine::Rect, bool) const);
    MR_METHOD(GetHashCode);
    MR_METHOD(Equals);
    MR_METHOD(ToString);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Ray, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Origin, mr::kFieldPrivate);
    MR_FIELD(m_Direction, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(OrvixEngine::Vector3, OrvixEngine::Vector3);
    MR_METHOD(get_origin);
    MR_METHOD(get_direction);
    MR_METHOD(GetPoint);
    MR_METHOD(ToString);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Plane, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Normal, mr::kFieldPrivate);
    MR_FIELD(m_Distance, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(OrvixEngine::Vector3, OrvixEngine::Vector3);
    MR_METHOD(get_normal);
    MR_METHOD(get_distance);
    MR_METHOD(Raycast);
    MR_METHOD(ToString);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RangeInt, kCoreModule, "OrvixEngine")
{
    MR_FIELD(start);
    MR_FIELD(length);
    MR_CTOR_OVERLOAD(int32_t, int32_t);
    MR_METHOD(get_end);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::LayerMask, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Mask, mr::kFieldPrivate);
    // The two conversions run in opposite directions, mask to integer and integer to mask, and the
    // signature tells them apart.
    MR_STATIC_OVERLOAD(op_Implicit, int32_t(OrvixEngine::LayerMask));
    MR_STATIC_OVERLOAD(op_Implicit, OrvixEngine::LayerMask(int32_t));
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::PropertyName, kCoreModule, "OrvixEngine")
{
    MR_FIELD(id, mr::kFieldAssembly);
    MR_CTOR_OVERLOAD(Ref<System::String>);
    MR_CTOR_OVERLOAD(OrvixEngine::PropertyName);
    MR_CTOR_OVERLOAD(int32_t);
    MR_STATIC_OVERLOAD(op_Implicit, OrvixEngine::PropertyName(Ref<System::String>));
    MR_STATIC_OVERLOAD(op_Implicit, OrvixEngine::PropertyName(int32_t));
    MR_METHOD(op_Equality);
    MR_METHOD(op_Inequality);
    MR_METHOD(GetHashCode);
    MR_METHOD(Equals);
    MR_METHOD(ToString);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::CachedAssetBundle, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Name, mr::kFieldPrivate);
    MR_FIELD(m_Hash, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<System::String>, OrvixEngine::Hash128);
    MR_METHOD(get_name);
    MR_METHOD(get_hash);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Hash128, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // Four 32-bit words make up the 128 bits, in the order in which the constructor takes them.
    MR_FIELD(m_u32_0, mr::kFieldPrivate);
    MR_FIELD(m_u32_1, mr::kFieldPrivate);
    MR_FIELD(m_u32_2, mr::kFieldPrivate);
    MR_FIELD(m_u32_3, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(uint32_t, uint32_t, uint32_t, uint32_t);
    MR_METHOD(op_Equality);
    MR_METHOD(GetHashCode);
    MR_METHOD(Equals);
    MR_METHOD(ToString);
    MR_METHOD(Internal_Hash128ToString);
}
