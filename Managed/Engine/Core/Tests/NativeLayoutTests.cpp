// The managed value types the bound calls read and write in place are byte-identical to the engine's
// records. The managed engine library sees no engine header, so the check stands here, where the test
// executable links both sides; it fails the build, not a run.
#include <cstddef>

#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Ray.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace OrvixEngine
{
static_assert(sizeof(Vector2) == sizeof(Vector2f) && offsetof(Vector2, y) == offsetof(Vector2f, y), "Vector2 is the engine's Vector2f");
static_assert(sizeof(Vector3) == sizeof(Vector3f) && offsetof(Vector3, z) == offsetof(Vector3f, z), "Vector3 is the engine's Vector3f");
static_assert(sizeof(Vector4) == sizeof(Vector4f) && offsetof(Vector4, w) == offsetof(Vector4f, w), "Vector4 is the engine's Vector4f");
static_assert(sizeof(Quaternion) == sizeof(Quaternionf) && offsetof(Quaternion, w) == offsetof(Quaternionf, w), "Quaternion is the engine's Quaternionf");
static_assert(sizeof(Matrix4x4) == sizeof(Matrix4x4f), "Matrix4x4 is the engine's Matrix4x4f");
static_assert(sizeof(Color) == sizeof(ColorRGBA) && sizeof(Color32) == sizeof(ColorRGBA32), "colours are the engine's colours");
static_assert(sizeof(Bounds) == sizeof(AABB) && offsetof(Bounds, m_Extents) == offsetof(AABB, m_Extent), "Bounds is the engine's AABB");
static_assert(sizeof(Rect) == sizeof(Rectf) && offsetof(Rect, m_Height) == offsetof(Rectf, height), "Rect is the engine's Rectf");
static_assert(sizeof(Ray) == sizeof(::Ray) && offsetof(Ray, m_Direction) == offsetof(::Ray, direction), "Ray is the engine's Ray");
static_assert(sizeof(Plane) == sizeof(::Plane) && offsetof(Plane, m_Distance) == offsetof(::Plane, distance), "Plane is the engine's Plane");
static_assert(sizeof(Hash128) == sizeof(::Hash128), "Hash128 is the engine's Hash128");
static_assert(sizeof(Touch) == sizeof(::Touch) && offsetof(Touch, m_Phase) == offsetof(::Touch, phase) &&
        offsetof(Touch, m_AzimuthAngle) == offsetof(::Touch, azimuthAngle),
    "Touch is the platform's touch record");
} // namespace OrvixEngine
