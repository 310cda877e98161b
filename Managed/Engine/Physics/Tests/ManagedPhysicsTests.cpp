// The physics records as managed code sees them: which of them may cross to native code.
#include <gtest/gtest.h>

#include <string>

#include "Host/ManagedRuntime/Marshal.h"
#include "Managed/Engine/Physics/Physics.h"

namespace ManagedPhysicsTests
{
// Runs one marshaling call and flattens its outcome to text: "class full name: message" when a
// managed exception comes out, with nothing after the colon if the message is null, and an empty
// string when nothing was raised. Captureless lambdas convert to the plain function pointer it
// takes, so the marshaler under test can vary while the arguments stay in managed, native order.
std::string RaisedText(void (*call)(mr::Class*, unsigned char*, unsigned char*), mr::Class* klass, unsigned char* a, unsigned char* b)
{
    try
    {
        call(klass, a, b);
    }
    catch (const mr::ManagedException& e)
    {
        return e.GetClass()->GetFullName() + ": " + (e.Get()->get_Message() ? e.Get()->get_Message()->ToUtf8() : "");
    }
    return "";
}

// Each record here holds at least one object reference, and the refusal must name the first in
// field order: Collision also has m_Collider and m_Contacts, but m_Rigidbody comes before them and
// is the one reported.
TEST(ManagedPhysics, RecordsHoldingObjectsAreRefusedForPlatformInvocationBothWays)
{
    const struct
    {
        mr::Class* klass;
        const char* text;
    } cases[] = {
        {mr::ClassOf<OrvixEngine::RaycastHit>::Get(), "Cannot marshal field 'm_Collider' of type 'RaycastHit': Reference type field marshaling is not supported."},
        {mr::ClassOf<OrvixEngine::Collision>::Get(), "Cannot marshal field 'm_Rigidbody' of type 'Collision': Reference type field marshaling is not supported."},
        {mr::ClassOf<OrvixEngine::ControllerColliderHit>::Get(),
            "Cannot marshal field 'm_Controller' of type 'ControllerColliderHit': Reference type field marshaling is not supported."},
    };
    for (const auto& c : cases)
    {
        // Fresh zeroed buffers for each record, so nothing written for one case can reach the
        // next.
        alignas(16) unsigned char managed[256] = {};
        alignas(16) unsigned char native[256] = {};
        // Guards the 256-byte buffers before anything is marshaled into them; it also means the
        // native size of a refused record must be answered without raising.
        ASSERT_LE(mr::NativeSizeOf(c.klass), sizeof(native)) << c.text;
        const std::string expected = std::string("System.Runtime.InteropServices.MarshalDirectiveException: ") + c.text;
        EXPECT_EQ(RaisedText([](mr::Class* k, unsigned char* m, unsigned char* n) { mr::MarshalToNative(k, m, n); }, c.klass, managed, native), expected);
        // The native buffer is the source here, so the lambda swaps the two pointers; the text
        // must match the other direction exactly.
        EXPECT_EQ(RaisedText([](mr::Class* k, unsigned char* m, unsigned char* n) { mr::MarshalFromNative(k, n, m); }, c.klass, managed, native), expected);
        // Cleanup after a refusal must stay silent, hence the empty text.
        EXPECT_EQ(RaisedText([](mr::Class* k, unsigned char*, unsigned char* n) { mr::MarshalCleanup(k, n); }, c.klass, managed, native), "")
            << "a refused record owns nothing to release";
    }
}
// The names the natives are bound under, parameter types and all: a missing call names them in its exception.
TEST(ManagedPhysics, BoundCallsResolveByTheirFullNames)
{
    using namespace OrvixEngine;
    // Each key is the address of the kMemberKey instance for one member, so a row is tied to the
    // C++ function itself and not to its spelling. Changing a parameter in Physics.h changes the
    // expected name: float reads System.Single, bool System.Boolean, and a Vector3 reference ends
    // in an ampersand.
    const struct
    {
        mr::Class* klass;
        const void* key;
        const char* name;
    } cases[] = {
        {Collider::StaticClass(), &mr::detail::kMemberKey<&Collider::set_enabled>, "OrvixEngine.Collider::set_enabled(System.Boolean)"},
        {PhysicMaterial::StaticClass(), &mr::detail::kMemberKey<&PhysicMaterial::set_bounciness>, "OrvixEngine.PhysicMaterial::set_bounciness(System.Single)"},
        {Physics::StaticClass(), &mr::detail::kMemberKey<&Physics::INTERNAL_get_gravity>, "OrvixEngine.Physics::INTERNAL_get_gravity(OrvixEngine.Vector3&)"},
        {Physics::StaticClass(), &mr::detail::kMemberKey<&Physics::INTERNAL_CALL_RaycastAll>,
            "OrvixEngine.Physics::INTERNAL_CALL_RaycastAll(OrvixEngine.Vector3&,OrvixEngine.Vector3&,System.Single,System.Int32,"
            "OrvixEngine.QueryTriggerInteraction)"},
        {Physics::StaticClass(), &mr::detail::kMemberKey<&Physics::INTERNAL_CALL_Internal_Raycast>,
            "OrvixEngine.Physics::INTERNAL_CALL_Internal_Raycast(OrvixEngine.Vector3&,OrvixEngine.Vector3&,OrvixEngine.RaycastHit&,System.Single,"
            "System.Int32,OrvixEngine.QueryTriggerInteraction)"},
        {Physics::StaticClass(), &mr::detail::kMemberKey<&Physics::INTERNAL_CALL_Internal_RaycastTest>,
            "OrvixEngine.Physics::INTERNAL_CALL_Internal_RaycastTest(OrvixEngine.Vector3&,OrvixEngine.Vector3&,System.Single,System.Int32,"
            "OrvixEngine.QueryTriggerInteraction)"},
        {Rigidbody::StaticClass(), &mr::detail::kMemberKey<&Rigidbody::INTERNAL_set_velocity>, "OrvixEngine.Rigidbody::INTERNAL_set_velocity(OrvixEngine.Vector3&)"},
        {Rigidbody::StaticClass(), &mr::detail::kMemberKey<&Rigidbody::set_drag>, "OrvixEngine.Rigidbody::set_drag(System.Single)"},
        {Rigidbody::StaticClass(), &mr::detail::kMemberKey<&Rigidbody::set_isKinematic>, "OrvixEngine.Rigidbody::set_isKinematic(System.Boolean)"},
    };
    // Only the names are looked up; none of the listed members is called.
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
}
} // namespace ManagedPhysicsTests
