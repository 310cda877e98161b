// The managed canvas faces: the will-render event the canvas manager raises through the UI module's table,
// the screen-space helpers of rect transforms and the one-material form of the canvas renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/ManagedRuntime/Exception.h"
#include "Managed/Engine/Core/Tests/DelegateForms.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"

namespace
{
using mr::Ref;
namespace E = OrvixEngine;

// Adds the UI module to the bridge environment that the tests in this binary share, and makes sure
// there is a screen manager.
class UIModuleEnvironment : public BridgeTestEnvironment
{
public:
    UIModuleEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        // The assembly name has to be on the list before the load, and the class maps are built
        // after the load so that they can cover the new assembly's classes. Changing the order
        // would leave the UI classes out.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UIModule.dll"));
        MonoManagerLoadAssemblies(*manager);
        MonoManagerBuildClassMaps(*manager);
        // Created only when there is none yet, so one made by the base set-up or by another
        // environment is kept.
        if (GetScreenManagerPtr() == nullptr)
            CreateScreenManager();
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new UIModuleEnvironment);

// Shared by the event tests, whose handlers capture nothing and so need a variable of static
// lifetime. Entries outlive a test, which is why each user clears the list first.
std::vector<std::string> s_Calls;

// A rect-transform object with the named native components; destroyed with the scope.
struct UIObject
{
    // The list is taken by value because it is edited here. A call with CanvasRenderer ends up as
    // RectTransform, CanvasRenderer and a closing null.
    explicit UIObject(std::vector<const char*> components)
    {
        // RectTransform goes in front so that the object has its transform before the components
        // named by the test. The null at the end tells the array's reader where to stop, since
        // only a bare pointer is passed.
        components.insert(components.begin(), "RectTransform");
        components.push_back(nullptr);
        native = CreateGameObjectWithComponents("ui", components.data());
        go = static_cast<E::GameObject*>(ScriptingObjectForNative(native));
        // The transform is known here only by its base type; As narrows it to the rect transform
        // asked for above.
        rect = mr::As<E::RectTransform>(go->get_transform());
    }
    // Takes the native object down with its children. The two references below must not be used
    // once the scope has ended.
    ~UIObject() { DestroyGameObjectHierarchy(*native); }
    ::GameObject* native;
    Ref<E::GameObject> go;
    Ref<E::RectTransform> rect;
};

TEST(ManagedCanvas, TheCanvasManagersFrameRaisesTheWillRenderEvent)
{
    // Checked first, because if the method could not be found nothing would be called either, and
    // the check for an empty list below would pass for the wrong reason.
    ASSERT_NE(FindManagedMethod("OrvixEngine.UIModule.dll", "OrvixEngine", "Canvas", "SendWillRenderCanvases"), nullptr);
    s_Calls.clear();
    GetCanvasManagerPtr()->WillRenderCanvases();
    EXPECT_TRUE(s_Calls.empty()) << "no subscriber: nothing happens";

    auto first = E::Canvas::CanvasWillRenderHandler::Create([] { s_Calls.push_back("first"); });
    auto second = E::Canvas::CanvasWillRenderHandler::Create([] { s_Calls.push_back("second"); });
    E::Canvas::add_CanvasWillRender(first);
    E::Canvas::add_CanvasWillRender(second);
    // Both handlers run here, in the order they were added. Once the first is removed, the forced
    // update reaches only the second, and once that is gone too the direct send reaches nobody.
    // That makes one "first" and two "second" entries in all.
    GetCanvasManagerPtr()->WillRenderCanvases();
    E::Canvas::remove_CanvasWillRender(first);
    E::Canvas::ForceUpdateCanvases();
    // The event is static and outlives the test, so both subscriptions have to be taken back.
    E::Canvas::remove_CanvasWillRender(second);
    E::Canvas::SendWillRenderCanvases();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"first", "second", "second"}));
}

// What the will-render callbacks destroy waits: immediate destruction is refused while they run, and
// allowed again once the send is over.
TEST(ManagedCanvas, TheWillRenderCallbacksMayNotDestroyImmediately)
{
    // Static, so that the handler can use them without capturing. The -1 tells a handler that
    // never ran from one whose request was refused, which gives 0.
    static ::GameObject* s_Victim = nullptr;
    static int32_t s_Destroyed = -1;
    static uint32_t s_ModeSeen = 0;
    s_Victim = CreateGameObjectWithComponents("victim", std::vector<const char*>{"Transform", nullptr}.data());
    // Kept so that the object can be looked up later by its identity, which shows that it still
    // exists without reading through a pointer that might be stale.
    const int32_t id = s_Victim->GetInstanceID();
    auto handler = E::Canvas::CanvasWillRenderHandler::Create([] {
        // The mode is recorded inside the callback because the flag is set only for the length of
        // the send.
        s_ModeSeen = GetObjectModeFlags();
        s_Destroyed = DestroyObjectChecked(s_Victim, false);
    });
    E::Canvas::add_CanvasWillRender(handler);
    {
        // The capture lives only around the send, so the count of one covers messages logged by
        // that frame and nothing else.
        LogCapture log;
        GetCanvasManagerPtr()->WillRenderCanvases();
        EXPECT_EQ(log.Count("Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event callbacks or "
                            "OnValidate. You must use Destroy instead."),
            1u);
    }
    // Unsubscribed before any assertion that could leave the test early. Otherwise the handler
    // would stay on the static event and be called again by later sends, with a victim that may be
    // gone.
    E::Canvas::remove_CanvasWillRender(handler);
    EXPECT_EQ(s_Destroyed, 0);
    EXPECT_NE(s_ModeSeen & kDisallowImmediateDestruction, 0u);
    EXPECT_EQ(GetObjectModeFlags() & kDisallowImmediateDestruction, 0u) << "the previous mode is restored";
    ASSERT_EQ(PPtrGetObject(id), s_Victim);
    // The very call that was refused in the callback now goes through, which also cleans up the
    // victim.
    EXPECT_EQ(DestroyObjectChecked(s_Victim, false), 1);
}

TEST(RectTransformUtility, ScreenPointsBecomeRaysAndPointsInTheRectanglesPlane)
{
    // Without a camera the screen point is used directly as world x and y, and the ray starts at z
    // = -100 and runs along positive z.
    const E::Ray ray = E::RectTransformUtility::ScreenPointToRay(nullptr, E::Vector2{10, 20});
    EXPECT_EQ(ray.m_Origin.x, 10.0f);
    EXPECT_EQ(ray.m_Origin.y, 20.0f);
    EXPECT_EQ(ray.m_Origin.z, -100.0f);
    EXPECT_EQ(ray.m_Direction.z, 1.0f);

    UIObject ui({});
    // The nines are there to be overwritten. The new rectangle sits at the origin, so the ray from
    // (10, 20, -100) meets its plane after 100 units at (10, 20, 0), and the local point equals
    // the screen point.
    E::Vector2 local{9, 9};
    ASSERT_TRUE(E::RectTransformUtility::ScreenPointToLocalPointInRectangle(ui.rect, E::Vector2{10, 20}, nullptr, local));
    EXPECT_FLOAT_EQ(local.x, 10.0f);
    EXPECT_FLOAT_EQ(local.y, 20.0f);

    // Moved behind the ray's origin: no hit, and both outputs stay zero.
    ui.rect->set_position(E::Vector3{0, 0, -200});
    // The plane at z = -200 is 100 units behind the ray's start. Starting from ones shows that a
    // miss resets the output, which leaving it untouched would not.
    E::Vector3 world{1, 1, 1};
    EXPECT_FALSE(E::RectTransformUtility::ScreenPointToWorldPointInRectangle(ui.rect, E::Vector2{10, 20}, nullptr, world));
    EXPECT_EQ(world.x, 0.0f);
    EXPECT_EQ(world.z, 0.0f);
    // Here the point still holds 10 and 20 from the hit above, so zeros prove that a miss clears
    // an earlier result as well.
    EXPECT_FALSE(E::RectTransformUtility::ScreenPointToLocalPointInRectangle(ui.rect, E::Vector2{10, 20}, nullptr, local));
    EXPECT_EQ(local.x, 0.0f);
    EXPECT_EQ(local.y, 0.0f);
}

TEST(RectTransformUtility, FlippingMirrorsPivotPositionAndAnchorsAndFlippingTwiceRestores)
{
    UIObject ui({});
    Ref<E::RectTransform> r = ui.rect;
    // Every value differs from its own mirror image and its counterpart on the other axis, apart
    // from the y pivot of 0.5, so a missed or misdirected change shows up.
    r->set_anchorMin(E::Vector2{0.2f, 0.1f});
    r->set_anchorMax(E::Vector2{0.7f, 0.3f});
    r->set_pivot(E::Vector2{0.25f, 0.5f});
    r->set_anchoredPosition(E::Vector2{5, 6});
    r->set_sizeDelta(E::Vector2{40, 30});

    // With positioning kept, the pivot goes from 0.25 to 0.75 while the anchors stay. The second
    // call brings the pivot back, so the next block starts from the original layout.
    E::RectTransformUtility::FlipLayoutOnAxis(r, 0, true, false);
    EXPECT_FLOAT_EQ(r->get_pivot().x, 0.75f);
    EXPECT_FLOAT_EQ(r->get_anchorMin().x, 0.2f) << "keep positioning: only the pivot";
    E::RectTransformUtility::FlipLayoutOnAxis(r, 0, true, false);

    // The anchors swap roles as they are mirrored: the new minimum is 1 - 0.7 = 0.3 and the new
    // maximum is 1 - 0.2 = 0.8. The position only changes sign, from 5 to -5.
    E::RectTransformUtility::FlipLayoutOnAxis(r, 0, false, false);
    EXPECT_FLOAT_EQ(r->get_anchorMin().x, 0.3f);
    EXPECT_FLOAT_EQ(r->get_anchorMax().x, 0.8f);
    EXPECT_FLOAT_EQ(r->get_anchoredPosition().x, -5.0f);
    EXPECT_FLOAT_EQ(r->get_anchorMin().y, 0.1f) << "the other axis is left";
    E::RectTransformUtility::FlipLayoutOnAxis(r, 0, false, false);
    EXPECT_FLOAT_EQ(r->get_anchorMin().x, 0.2f);
    EXPECT_FLOAT_EQ(r->get_anchorMax().x, 0.7f);
    EXPECT_FLOAT_EQ(r->get_anchoredPosition().x, 5.0f);
    EXPECT_FLOAT_EQ(r->get_pivot().x, 0.25f);

    // Every pair trades x for y: the pivot (0.25, 0.5) becomes (0.5, 0.25), the size (40, 30)
    // becomes (30, 40) and the maximum anchor (0.7, 0.3) becomes (0.3, 0.7).
    E::RectTransformUtility::FlipLayoutAxes(r, false, false);
    EXPECT_FLOAT_EQ(r->get_pivot().x, 0.5f);
    EXPECT_FLOAT_EQ(r->get_sizeDelta().x, 30.0f);
    EXPECT_FLOAT_EQ(r->get_anchorMax().x, 0.3f);
    EXPECT_FLOAT_EQ(r->get_anchorMax().y, 0.7f);
    // A null rectangle returns before the children are walked, so asking for recursion makes no
    // difference.
    E::RectTransformUtility::FlipLayoutOnAxis(nullptr, 0, false, true);
    E::RectTransformUtility::FlipLayoutAxes(nullptr, false, true);

    // An axis that is neither x nor y is the vector's index error, and nothing is flipped.
    const E::Vector2 pivot = r->get_pivot();
    // One index lies just above the valid pair and one just below it.
    for (int32_t axis : {2, -1})
    {
        // Stays empty if nothing is thrown, so a missing exception fails the comparison below just
        // as a wrong one does.
        std::string raised;
        try
        {
            E::RectTransformUtility::FlipLayoutOnAxis(r, axis, false, false);
        }
        catch (const mr::ManagedException& e)
        {
            raised = e.GetClass()->GetFullName() + ": " + e.Get()->get_Message()->ToUtf8();
        }
        EXPECT_EQ(raised, "System.IndexOutOfRangeException: Invalid Vector2 index!") << axis;
        // The pivot is the first property the flip would write, so finding it unchanged shows that
        // the error came before any write.
        EXPECT_FLOAT_EQ(r->get_pivot().x, pivot.x) << axis;
        EXPECT_FLOAT_EQ(r->get_pivot().y, pivot.y) << axis;
    }
}

TEST(ManagedCanvasRenderer, TheOneMaterialFormKeepsAtLeastOneSlot)
{
    UIObject ui({"CanvasRenderer"});
    Ref<E::CanvasRenderer> renderer = ui.go->GetComponentOf<E::CanvasRenderer>();
    ASSERT_TRUE(renderer);
    // Null arguments will do, as only the number of slots is checked. The call has to bring the
    // count to 1 so that slot 0 exists.
    renderer->SetMaterial(nullptr, nullptr);
    EXPECT_EQ(renderer->get_materialCount(), 1);
    renderer->set_materialCount(3);
    // The count is raised to one when needed but never cut down, so the three slots set above
    // remain.
    renderer->SetMaterial(nullptr, nullptr);
    EXPECT_EQ(renderer->get_materialCount(), 3);
    renderer->SetColor(E::Color{0.5f, 0.25f, 1, 1});
    // Green differs from the other channels, so a mix-up would show, and 0.25 is exact in binary,
    // so plain equality works.
    EXPECT_EQ(renderer->GetColor().g, 0.25f);
}

// The names the natives are bound under, parameter types and all.
TEST(ManagedUIModuleBindings, BoundCallsResolveByTheirFullNames)
{
    // The short names keep the table readable; each row pairs a class and a member with the text
    // it must be bound under.
    typedef E::CanvasRenderer R;
    typedef E::RectTransformUtility U;
    typedef E::UISystemProfilerApi P;
    const struct
    {
        mr::Class* klass;
        // The address of a variable instantiated per member, which gives each bound method a key
        // of its own. SetMaterial has two forms, so its row needs a cast to SlotSetter to name the
        // one meant.
        const void* key;
        // Written as class, two colons, method and parameter types. A trailing ampersand marks a
        // reference and a slash a nested type. Static forms list the object as their first
        // parameter, while instance methods leave it out.
        const char* name;
    } cases[] = {
        {E::Canvas::StaticClass(), &mr::detail::kMemberKey<&E::Canvas::get_renderMode>, "OrvixEngine.Canvas::get_renderMode()"},
        {E::Canvas::StaticClass(), &mr::detail::kMemberKey<&E::Canvas::set_scaleFactor>, "OrvixEngine.Canvas::set_scaleFactor(System.Single)"},
        {E::Canvas::StaticClass(), &mr::detail::kMemberKey<&E::Canvas::set_overrideSorting>, "OrvixEngine.Canvas::set_overrideSorting(System.Boolean)"},
        {E::Canvas::StaticClass(), &mr::detail::kMemberKey<&E::Canvas::set_sortingLayerID>, "OrvixEngine.Canvas::set_sortingLayerID(System.Int32)"},
        {E::Canvas::StaticClass(), &mr::detail::kMemberKey<&E::Canvas::GetETC1SupportedCanvasMaterial>,
            "OrvixEngine.Canvas::GetETC1SupportedCanvasMaterial()"},
        {E::CanvasGroup::StaticClass(), &mr::detail::kMemberKey<&E::CanvasGroup::set_alpha>, "OrvixEngine.CanvasGroup::set_alpha(System.Single)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::INTERNAL_CALL_SetColor>,
            "OrvixEngine.CanvasRenderer::INTERNAL_CALL_SetColor(OrvixEngine.CanvasRenderer,OrvixEngine.Color&)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::INTERNAL_CALL_EnableRectClipping>,
            "OrvixEngine.CanvasRenderer::INTERNAL_CALL_EnableRectClipping(OrvixEngine.CanvasRenderer,OrvixEngine.Rect&)"},
        {R::StaticClass(), &mr::detail::kMemberKey<static_cast<R::SlotSetter>(&R::SetMaterial)>,
            "OrvixEngine.CanvasRenderer::SetMaterial(OrvixEngine.Material,System.Int32)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::SetPopMaterial>, "OrvixEngine.CanvasRenderer::SetPopMaterial(OrvixEngine.Material,System.Int32)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::SetAlphaTexture>, "OrvixEngine.CanvasRenderer::SetAlphaTexture(OrvixEngine.Texture)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::SetMesh>, "OrvixEngine.CanvasRenderer::SetMesh(OrvixEngine.Mesh)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::SplitUIVertexStreamsInternal>,
            "OrvixEngine.CanvasRenderer::SplitUIVertexStreamsInternal(System.Object,System.Object,System.Object,System.Object,System.Object,"
            "System.Object,System.Object,System.Object,System.Object)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::SplitIndicesStreamsInternal>,
            "OrvixEngine.CanvasRenderer::SplitIndicesStreamsInternal(System.Object,System.Object)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::CreateUIVertexStreamInternal>,
            "OrvixEngine.CanvasRenderer::CreateUIVertexStreamInternal(System.Object,System.Object,System.Object,System.Object,System.Object,"
            "System.Object,System.Object,System.Object,System.Object,System.Object)"},
        {R::StaticClass(), &mr::detail::kMemberKey<&R::set_cull>, "OrvixEngine.CanvasRenderer::set_cull(System.Boolean)"},
        {U::StaticClass(), &mr::detail::kMemberKey<&U::INTERNAL_CALL_RectangleContainsScreenPoint>,
            "OrvixEngine.RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint(OrvixEngine.RectTransform,OrvixEngine.Vector2&,"
            "OrvixEngine.Camera)"},
        {U::StaticClass(), &mr::detail::kMemberKey<&U::INTERNAL_CALL_PixelAdjustPoint>,
            "OrvixEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint(OrvixEngine.Vector2&,OrvixEngine.Transform,OrvixEngine.Canvas,"
            "OrvixEngine.Vector2&)"},
        {U::StaticClass(), &mr::detail::kMemberKey<&U::INTERNAL_CALL_PixelAdjustRect>,
            "OrvixEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustRect(OrvixEngine.RectTransform,OrvixEngine.Canvas,OrvixEngine.Rect&)"},
        {P::StaticClass(), &mr::detail::kMemberKey<&P::BeginSample>, "OrvixEngine.UISystemProfilerApi::BeginSample(OrvixEngine.UISystemProfilerApi/SampleType)"},
        {P::StaticClass(), &mr::detail::kMemberKey<&P::EndSample>, "OrvixEngine.UISystemProfilerApi::EndSample(OrvixEngine.UISystemProfilerApi/SampleType)"},
        {P::StaticClass(), &mr::detail::kMemberKey<&P::AddMarker>, "OrvixEngine.UISystemProfilerApi::AddMarker(System.String,OrvixEngine.Object)"},
    };
    // Every row is checked even after a failure, so one run lists all the names that have drifted.
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
}

// Scripts may call the will-render handler asynchronously.
TEST(ManagedCanvas, TheWillRenderHandlerCarriesItsAsynchronousCalls)
{
    // The handler has no parameters of its own, so the asynchronous call takes just the callback
    // and the state object.
    ExpectAsyncForms(mr::ClassOf<E::Canvas::CanvasWillRenderHandler>::Get(), "System.AsyncCallback,System.Object");
    s_Calls.clear();
    Ref<E::Canvas::CanvasWillRenderHandler> onRender = E::Canvas::CanvasWillRenderHandler::Create([] { s_Calls.push_back("render"); });
    // EndInvoke is given the result of BeginInvoke, so the call has been completed before the list
    // is read on the next line.
    onRender->EndInvoke(onRender->BeginInvoke(nullptr, nullptr));
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"render"}));
}

} // namespace
