// The physics raycasters over the real physics world: which colliders a pointer reaches, in what order,
// how the hit buffer is used, and the event system delivering a tap to the nearest collider.
#include <gtest/gtest.h>

#include <cmath>

#include "Managed/Engine/Core/Tests/DelegateForms.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/Tests/ScriptedInput.h"
#include "Managed/UI/Raycasting/PhysicsRaycaster.h"
#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace UITests
{
namespace
{
typedef System::Collections::Generic::List<RaycastResult> Results;
typedef std::vector<std::string> Names;

// Records the name of the clicked object in the shared journal, so a test can tell which object
// received the click and how often.
class ClickCounter : public UIComponent, public IPointerClickReceiver
{
    MR_CLASS(ClickCounter, UIComponent)
    void ReceivePointerClick(Ref<PointerEventRecord>) override { s_Journal.push_back(NameOf(get_gameObject()) + ":click"); }
};
MR_DESCRIBE(ClickCounter, "TestScripts.dll", "UITests")
{
    b.Implements<IPointerClickReceiver>();
    MR_CTOR();
}

// A physics world in the manager slot for as long as it lives; declared before the scene, so that the
// scene's colliders leave it before it goes.
class PhysicsWorld
{
public:
    // Members are initialised in declaration order, so the slot's old occupant is read before the
    // new manager is made.
    PhysicsWorld() : m_Previous(GetGameManagerByIndex(kPhysicsManagerSlot)), m_Manager(ObjectProduce<PhysicsManager>())
    {
        // Installed before it awakes, so anything that looks in the slot meanwhile finds this
        // manager.
        SetGameManager(kPhysicsManagerSlot, m_Manager);
        m_Manager->Reset();
        m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    ~PhysicsWorld()
    {
        // The old manager goes back first, so the slot never points at a destroyed object.
        SetGameManager(kPhysicsManagerSlot, m_Previous);
        DestroyObjectAndFree(m_Manager);
    }
    // A copy would restore the slot and destroy the manager a second time.
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

private:
    // Not owned, only kept to be put back.
    Object* m_Previous;
    // Owned, and destroyed with this object.
    PhysicsManager* m_Manager;
};

// A camera at the origin looking along +z over an 800 x 600 screen, a physics raycaster on it, and an event
// system whose module reads scripted touches.
class PhysicsRaycasterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cache outlives a single test and other tests put stubs into its fields, so the real
        // queries are bound again here.
        PhysicsQueryCache::get_Singleton()->ctor();

        eye = scene.Make("Eye");
        raycaster = UIScene::Add<PhysicsRaycaster>(eye);
        // The raycaster requires a camera, so adding it above has already put one on the object;
        // this only fetches it.
        camera = eye->GetComponentOf<OrvixEngine::Camera>();
        Ref<GameObject> go = scene.Make("EventSystem");
        system = UIScene::Add<EventSystem>(go);
        EventSystem::set_currentSystem(system);
        input = UIScene::Add<ScriptedInput>(go);
        module = UIScene::Add<StandaloneInputModule>(go);
        // Set before the first Update, so that the module reads scripted touches from the start.
        module->m_InputReplacement = input;
        system->Update(); // activates the module
    }
    // A unit cube centred at (x, y, z).
    Ref<GameObject> Cube(const char* name, float x, float y, float z)
    {
        Ref<GameObject> go = scene.Make(name);
        go->get_transform()->set_position(OrvixEngine::Vector3{x, y, z});
        CoreString error;
        ::GameObject& native = *static_cast<::GameObject*>(go->m_CachedNativePtr);
        // The collider reaches half a unit each way, so a cube at z = 10 has its front face at
        // 9.5. The distances expected below rest on this.
        EXPECT_TRUE(AddComponentByName(native, "BoxCollider", &error)) << error.c_str();
        return go;
    }
    // Calls the raycaster directly, without the event system's ranking, so the names show the
    // order in which hits were appended. The full results stay in `last` for closer checks.
    std::vector<std::string> HitsAt(Ref<RaycasterBase> caster, float x, float y)
    {
        Ref<PointerEventRecord> record = PointerEventRecord::New(system);
        record->screenPoint = Vector2{x, y};
        // A new list for each cast makes the append indices start at 0.
        last = mr::New<Results>();
        caster->AppendHits(record, last);
        std::vector<std::string> names;
        for (int32_t i = 0; i < last->get_Count(); ++i)
            names.push_back(NameOf(last->get_Item(i).m_GameObject));
        return names;
    }
    ::Camera& NativeCamera() { return *static_cast<::Camera*>(camera->m_CachedNativePtr); }

    PhysicsWorld world;
    UIScene scene;
    ScriptedClock clock;
    Ref<GameObject> eye;
    Ref<OrvixEngine::Camera> camera;
    Ref<PhysicsRaycaster> raycaster;
    Ref<EventSystem> system;
    Ref<ScriptedInput> input;
    Ref<StandaloneInputModule> module;
    Ref<Results> last;
};

TEST_F(PhysicsRaycasterTest, TheCacheBindsTheBuildsQueriesOnce)
{
    Ref<PhysicsQueryCache> physics = PhysicsQueryCache::get_Singleton();
    // Two calls must give the same object, or fields replaced by one user would not be seen by the
    // others.
    EXPECT_EQ(physics, PhysicsQueryCache::get_Singleton());
    EXPECT_TRUE(physics->raycast3D);
    EXPECT_TRUE(physics->raycast3DAll);
    EXPECT_TRUE(physics->getRaycastNonAlloc);
    // This engine has no 2D physics: its class publishes no ray queries.
    EXPECT_FALSE(physics->raycast2D);
    EXPECT_FALSE(physics->getRayIntersectionAll);
    EXPECT_FALSE(physics->getRayIntersectionAllNonAlloc);

    Cube("Crate", 0, 0, 10);
    OrvixEngine::Ray ray;
    ray.ctor(OrvixEngine::Vector3{0, 0, 0}, OrvixEngine::Vector3{0, 0, 1});
    OrvixEngine::RaycastHit hit{};
    ASSERT_TRUE(physics->raycast3D->Invoke(ray, hit, 100.0f, -1));
    // From the origin to the crate's front face: 10 - 0.5.
    EXPECT_NEAR(hit.m_Distance, 9.5f, 1e-3f);
    EXPECT_EQ(NameOf(hit.m_Collider->get_gameObject()), "Crate");
    EXPECT_FALSE(physics->raycast3D->Invoke(ray, hit, 5.0f, -1)) << "beyond the reach";
}

// Each query type has the asynchronous pair; the single ray cast hands its hit back at the end.
TEST_F(PhysicsRaycasterTest, QueryTypesCarryTheirAsynchronousCalls)
{
    typedef PhysicsQueryCache Q;
    const char* const kTail = "System.AsyncCallback,System.Object";
    // `begin` lists the query's own arguments followed by the callback and state object. `end`
    // lists just the by-reference arguments, because those are handed back on completion; arrays
    // are passed as plain references and so do not appear there.
    const struct
    {
        mr::Class* klass;
        std::string begin;
        const char* end;
    } kTypes[] = {
        {mr::ClassOf<Q::RaycastSingleCallback>::Get(), std::string("OrvixEngine.Ray,OrvixEngine.RaycastHit&,System.Single,System.Int32,") + kTail,
            "OrvixEngine.RaycastHit&"},
        {mr::ClassOf<Q::RaycastAllCallback>::Get(), std::string("OrvixEngine.Ray,System.Single,System.Int32,") + kTail, ""},
        {mr::ClassOf<Q::Raycast2DCallback>::Get(), std::string("OrvixEngine.Vector2,OrvixEngine.Vector2,System.Single,System.Int32,") + kTail, ""},
        {mr::ClassOf<Q::RayIntersectionAllCallback>::Get(), std::string("OrvixEngine.Ray,System.Single,System.Int32,") + kTail, ""},
        {mr::ClassOf<Q::RayIntersectionNonAllocCallback>::Get(),
            std::string("OrvixEngine.Ray,OrvixEngine.RaycastHit2D[],System.Single,System.Int32,") + kTail, ""},
        {mr::ClassOf<Q::RaycastNonAllocCallback>::Get(), std::string("OrvixEngine.Ray,OrvixEngine.RaycastHit[],System.Single,System.Int32,") + kTail, ""},
    };
    for (const auto& t : kTypes)
        ExpectAsyncForms(t.klass, t.begin, t.end);

    Cube("Crate", 0, 0, 10);
    Ref<PhysicsQueryCache> physics = PhysicsQueryCache::get_Singleton();
    OrvixEngine::Ray ray;
    ray.ctor(OrvixEngine::Vector3{0, 0, 0}, OrvixEngine::Vector3{0, 0, 1});
    OrvixEngine::RaycastHit hit{};
    // The hit is passed both here and to the end call, and the value checked is read after the end
    // call has filled it.
    Ref<System::IAsyncResult> pending = physics->raycast3D->BeginInvoke(ray, hit, 100.0f, -1, nullptr, nullptr);
    EXPECT_TRUE((physics->raycast3D->EndInvokeWith<OrvixEngine::RaycastHit&>(hit, pending)));
    EXPECT_NEAR(hit.m_Distance, 9.5f, 1e-3f);
}

// The script-facing query forms over the same world: what each fills in for the arguments it leaves off
// (no distance limit, every layer but "Ignore Raycast", the settings' trigger rule) and the hit-less forms'
// own bound call.
TEST_F(PhysicsRaycasterTest, TheQueryFormsFillTheLeftOffArguments)
{
    using OrvixEngine::Physics;
    using OrvixEngine::QueryTriggerInteraction;
    using OrvixEngine::Vector3;
    // One cube serves two defaults: its layer tests the mask and its front face at 999.5 tests the
    // reach.
    Cube("Ignored", 0, 0, 1000)->set_layer(2);
    // Spans x from 4.5 to 5.5, so rays from `beside` meet it while rays from `origin` pass it by.
    Ref<GameObject> trigger = Cube("Trigger", 5, 0, 10);
    ::GameObject& native = *static_cast<::GameObject*>(trigger->m_CachedNativePtr);
    native.QueryComponent<Collider>()->SetTrigger(true);
    const Vector3 origin{0, 0, 0}, beside{5, 0, 0}, forward{0, 0, 1}, none{0, 0, 0};
    const float far = INFINITY;
    OrvixEngine::Ray ray;
    ray.ctor(origin, forward);
    OrvixEngine::RaycastHit hit{};

    EXPECT_FALSE(Physics::Raycast(origin, forward)) << "layer 2 is left out by default";
    EXPECT_TRUE(Physics::Raycast(origin, forward, far, -1)) << "and an unlimited distance reaches 1000";
    // All layers are allowed here, so the miss can come only from the distance: 500 falls short of
    // 999.5.
    EXPECT_FALSE(Physics::Raycast(origin, forward, 500.0f, -1));
    EXPECT_FALSE(Physics::Raycast(ray));
    EXPECT_TRUE(Physics::Raycast(ray, far, -1));
    // The two calls differ only in the trigger rule, so that alone decides between miss and hit.
    EXPECT_FALSE(Physics::Raycast(beside, forward, far, -1, QueryTriggerInteraction::Ignore));
    EXPECT_TRUE(Physics::Raycast(beside, forward, far, -1, QueryTriggerInteraction::Collide));

    EXPECT_FALSE(Physics::Raycast(origin, forward, hit));
    EXPECT_FALSE(hit.m_Collider);
    ASSERT_TRUE(Physics::Raycast(ray, hit, far, -1));
    EXPECT_EQ(NameOf(hit.m_Collider->get_gameObject()), "Ignored");
    // `hit` still holds the cube from the successful cast above, which makes the clearing of its
    // collider visible.
    EXPECT_FALSE(Physics::Raycast(origin, none, hit, far, -1)) << "a zero direction casts nothing";
    EXPECT_FALSE(hit.m_Collider) << "and leaves no collider from an earlier hit";

    Ref<System::Array<OrvixEngine::RaycastHit>> all = Physics::RaycastAll(origin, none);
    // A refused cast gives an empty array rather than null, so callers can read the length
    // directly.
    ASSERT_TRUE(all);
    EXPECT_EQ(all->get_Length(), 0);
    // The ray does cross the distant cube, but the default mask leaves its layer out.
    EXPECT_EQ(Physics::RaycastAll(origin, forward)->get_Length(), 0);
    EXPECT_EQ(Physics::RaycastAll(ray, far, -1)->get_Length(), 1);
    EXPECT_EQ(Physics::RaycastAll(beside, forward, far, -1, QueryTriggerInteraction::Collide)->get_Length(), 1);
}

// The casts take the direction's heading, not its length; a direction too short to have one (or NaN) casts
// nothing and leaves the caller's hit as it was but for its collider.
TEST_F(PhysicsRaycasterTest, TheCastsNormaliseTheirDirectionAndRefuseOneTooShort)
{
    using OrvixEngine::Physics;
    using OrvixEngine::RaycastHit;
    using OrvixEngine::Vector3;
    Cube("Near", 0, 0, 10);
    Cube("Far", 0, 0, 20);
    const Vector3 origin{0, 0, 0};
    const float far = INFINITY;

    // The unit-length cast is the yardstick for every accepted direction below.
    RaycastHit unit{};
    ASSERT_TRUE(Physics::Raycast(origin, Vector3{0, 0, 1}, unit, far, -1));
    Ref<System::Array<RaycastHit>> unitAll = Physics::RaycastAll(origin, Vector3{0, 0, 1}, far, -1);
    ASSERT_EQ(unitAll->get_Length(), 2);
    // The two small lengths lie on either side of the limit: 2e-5 still casts and 5e-6 does not.
    // The length of 5 would give a distance of 1.9 instead of 9.5 if the direction were not
    // normalised.
    const struct
    {
        Vector3 direction;
        bool casts;
    } cases[] = {
        {{0, 0, 5}, true},
        {{0, 0, 2e-5f}, true},
        {{0, 0, 5e-6f}, false},
        {{0, 0, 0}, false},
        {{NAN, 0, 1}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.direction.z);
        EXPECT_EQ(Physics::Raycast(origin, c.direction, far, -1), c.casts);

        RaycastHit hit{};
        // Marker values and a live collider are put in beforehand, so the checks can tell fields
        // left alone from the one that is cleared.
        hit.m_Distance = -7.0f;
        hit.m_FaceID = 99;
        hit.m_Collider = unit.m_Collider;
        ASSERT_EQ(Physics::Raycast(origin, c.direction, hit, far, -1), c.casts);
        Ref<System::Array<RaycastHit>> all = Physics::RaycastAll(origin, c.direction, far, -1);
        ASSERT_TRUE(all);
        if (!c.casts)
        {
            EXPECT_FALSE(hit.m_Collider);
            EXPECT_EQ(hit.m_Distance, -7.0f);
            EXPECT_EQ(hit.m_FaceID, 99);
            EXPECT_EQ(all->get_Length(), 0);
            continue;
        }
        EXPECT_EQ(hit.m_Collider, unit.m_Collider);
        EXPECT_FLOAT_EQ(hit.m_Distance, unit.m_Distance);
        EXPECT_FLOAT_EQ(hit.m_Point.z, unit.m_Point.z);
        ASSERT_EQ(all->get_Length(), unitAll->get_Length());
        // Compared slot by slot, so equal headings must also give the hits in the same order.
        for (int32_t i = 0; i < all->get_Length(); ++i)
        {
            EXPECT_EQ((*all)[i].m_Collider, (*unitAll)[i].m_Collider) << i;
            EXPECT_FLOAT_EQ((*all)[i].m_Distance, (*unitAll)[i].m_Distance) << i;
        }
    }
    EXPECT_EQ(NameOf(unit.m_Collider->get_gameObject()), "Near");
}

TEST_F(PhysicsRaycasterTest, HitsComeNearestFirstWithTheirPointNormalAndDistance)
{
    // Created before the near cube, so the expected order does not simply follow creation.
    Cube("Far", 0, 0, 20);
    Cube("Near", 0, 0, 10);
    // The central ray passes x = 0 and this cube begins at x = 4.5, so it must not appear.
    Cube("Aside", 5, 0, 10);

    // The middle of the 800 x 600 screen, where the ray runs straight along +z.
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"Near", "Far"}));
    const RaycastResult& near = last->get_Item(0);
    // The front face is at 9.5 and the ray starts at the near plane, 0.3 in front of the eye: 9.5
    // - 0.3 = 9.2.
    EXPECT_NEAR(near.hitDistance, 9.2f, 1e-3f) << "from the near plane, where the pointer's ray starts";
    EXPECT_NEAR(near.worldPosition.z, 9.5f, 1e-3f);
    EXPECT_NEAR(near.worldNormal.z, -1.0f, 1e-3f);
    EXPECT_EQ(near.raycaster, raycaster);
    EXPECT_EQ(near.pointerScreenPosition.x, 400.0f);
    EXPECT_EQ(last->get_Item(1).appendIndex, 1.0f);
    EXPECT_EQ(near.sortLayerId, 0);
    EXPECT_TRUE(HitsAt(raycaster, 900, 300).empty()) << "outside the camera's pixel rectangle";
    EXPECT_TRUE(HitsAt(raycaster, 800, 300).empty()) << "the right edge is outside";

    // The reach becomes 15 - 0.3 = 14.7. The near face at 9.2 along the ray is inside it, the far
    // one at 19.2 is not.
    NativeCamera().SetFarClipPlane(15.0f);
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"Near"})) << "the reach is the camera's depth range";
}

TEST_F(PhysicsRaycasterTest, AFixedBufferHoldsOnlyThisCastsHits)
{
    // Created back to front, so that the order A, B, C has to come from sorting.
    Cube("C", 0, 0, 30);
    Ref<GameObject> b = Cube("B", 0, 0, 20);
    Cube("A", 0, 0, 10);
    // One slot more than there are cubes, so the buffer's length and the hit count differ.
    raycaster->set_hitCapacity(4);
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"A", "B", "C"}));
    Ref<PhysicsQueryCache::Hits3D> buffer = raycaster->m_HitBuffer;
    ASSERT_EQ(buffer->get_Length(), 4);

    // The next cast finds two hits in a buffer that was filled with three. Sorting or copying by
    // anything but the returned count would bring a stale hit back.
    b->SetActive(false);
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"A", "C"})) << "the third slot still holds a hit of the first cast";
    EXPECT_EQ(raycaster->m_HitBuffer, buffer) << "reused while the capacity stays";

    raycaster->set_hitCapacity(1);
    // Only the number is checked: the query fills the single slot before any sorting, so which
    // cube lands there is not settled by distance.
    EXPECT_EQ(HitsAt(raycaster, 400, 300).size(), 1u);
    EXPECT_EQ(raycaster->m_HitBuffer->get_Length(), 1);
}

TEST_F(PhysicsRaycasterTest, TheMaskIsTheCamerasAndTheRaycastersTogether)
{
    Ref<GameObject> near = Cube("Near", 0, 0, 10);
    Cube("Far", 0, 0, 20);
    static_cast<::GameObject*>(near->m_CachedNativePtr)->SetLayer(3);

    // Every layer but 3, which removes the near cube and lets the far one behind it be hit.
    raycaster->set_layerMask(OrvixEngine::LayerMask{~(1 << 3)});
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"Far"}));
    raycaster->set_layerMask(OrvixEngine::LayerMask{-1});
    // The roles are swapped: the raycaster allows everything and the camera only layer 3, so the
    // mask becomes -1 & 8 = 8 and the far cube drops out.
    NativeCamera().SetCullingMask(1u << 3);
    EXPECT_EQ(raycaster->get_effectiveMask(), 1 << 3);
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"Near"}));
}

TEST_F(PhysicsRaycasterTest, WithoutAnyCameraNothingIsCast)
{
    NativeCamera().SetDepth(-2.7f);
    EXPECT_EQ(raycaster->get_cameraDepth(), -2) << "the depth is cut toward zero";
    Cube("Near", 0, 0, 10);
    // No other camera is in the scene, so the fallback to the main camera finds nothing either.
    OrvixEngine::Object::DestroyImmediate(camera);
    EXPECT_FALSE(raycaster->get_castCamera());
    // With no camera there is no culling mask to combine, and the unset value is returned whatever
    // the layer mask holds.
    EXPECT_EQ(raycaster->get_effectiveMask(), -1);
    // This is kNoCameraDepth, 0xFFFFFF in decimal.
    EXPECT_EQ(raycaster->get_cameraDepth(), 16777215);
    EXPECT_TRUE(HitsAt(raycaster, 400, 300).empty());
}

TEST_F(PhysicsRaycasterTest, ARayAlongTheScreenReachesPastTheFarPlane)
{
    eye->get_transform()->Rotate(0.0f, 90.0f, 0.0f); // now looking along +x
    Cube("Side", 2000, 0, 0);
    Ref<PointerEventRecord> record = PointerEventRecord::New(system);
    record->screenPoint = Vector2{400, 300};
    OrvixEngine::Ray ray;
    float distance = 0.0f;
    raycaster->BuildPointerRay(record, ray, distance);
    // Holds for both branches of BuildPointerRay: rounding may leave a tiny z that makes the
    // quotient huge, or z counts as zero and the distance is infinite.
    EXPECT_GT(distance, 1.0e6f) << "the depth range over a vanishing forward component";
    EXPECT_EQ(HitsAt(raycaster, 400, 300), (Names{"Side"})) << "past the far plane";
}

TEST_F(PhysicsRaycasterTest, ATapThroughTheEventSystemClicksTheNearestCollider)
{
    // Both cubes carry a counter, so a click sent to the wrong one, or to both, would show in the
    // journal.
    UIScene::Add<ClickCounter>(Cube("Far", 0, 0, 20));
    UIScene::Add<ClickCounter>(Cube("Near", 0, 0, 10));
    // A touch first seen as already ended is pressed and released within one update, so a single
    // Update is enough for a click.
    input->SetTouch(0, OrvixEngine::TouchPhase::Ended, 400, 300);
    system->Update();
    // The script keeps its touches until they are cleared, and a later update would read this one
    // again.
    input->touches->Clear();
    EXPECT_EQ(s_Journal, (Names{"Near:click"}));
}

TEST_F(PhysicsRaycasterTest, The2DRaycasterFindsNothingWithoutTwoDimensionalPhysics)
{
    Ref<GameObject> flat = scene.Make("Flat");
    Ref<Physics2DRaycaster> caster = UIScene::Add<Physics2DRaycaster>(flat);
    EXPECT_TRUE(flat->GetComponentOf<OrvixEngine::Camera>()) << "the camera is a required component";
    // A 3D collider straight ahead shows that the 2D raycaster does not fall back to the 3D
    // queries.
    Cube("Near", 0, 0, 10);
    EXPECT_TRUE(HitsAt(caster, 400, 300).empty());
    // Capacity 0 above took the all-hits path and 2 takes the buffer path. Both delegates are null
    // in this build, so CastInto returns 0 each time, here before any buffer is made.
    caster->set_hitCapacity(2);
    EXPECT_TRUE(HitsAt(caster, 400, 300).empty());
}
} // namespace
} // namespace UITests
