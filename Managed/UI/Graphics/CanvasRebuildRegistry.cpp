/*
 * Collects UI elements that need layout or graphic work and processes them together when the
 * canvases are about to render. The static entry points forward to one lazily created registry,
 * whose constructor subscribes RunFrameRebuild to the canvas event. That handler drops dead
 * entries, sorts and runs the layout queue, calls the clippers, then runs the graphic queue,
 * clearing each queue after its stage. The two performing flags are shared between the frame
 * handler and the registration calls, which consult them to refuse changes a running stage could
 * not honour. The descriptors at the end expose the types to the managed runtime by name.
 */
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/UI/UIModule.h"

namespace OrvixEngine::UI
{
namespace
{
// Used while an exception is being logged, so a second exception from get_transform must not
// escape: it would leave the catch block and end the walk over the queue. The log entry then goes
// out without a context object.
Ref<OrvixEngine::Object> ContextOf(const Ref<ICanvasRebuildable>& element)
{
    try
    {
        return element ? Ref<OrvixEngine::Object>(element->get_transform()) : nullptr;
    }
    catch (const mr::ManagedException&)
    {
        return nullptr;
    }
}

Ref<System::Object> AsObject(const Ref<ICanvasRebuildable>& element) { return Ref<System::Object>(mr::ObjectOf(element.Get())); }

void LogEscaped(const mr::ManagedException& e, const Ref<OrvixEngine::Object>& context) { Debug::LogException(e.Get(), context); }

// Runs one done-notification; an exception is logged and the walk goes on, so that the stage still ends
// and its flag is cleared.
template<class Notify>
void NotifyGuarded(const Ref<ICanvasRebuildable>& element, Notify notify)
{
    try
    {
        notify(element);
    }
    catch (const mr::ManagedException& e)
    {
        LogEscaped(e, ContextOf(element));
    }
}
// A stage's flag is set for its run and cleared on every way out of it: a flag left set would refuse every
// registration of every later frame.
struct StageFlag
{
    // A reference to the registry's own field, so the guard must not outlive the registry it was
    // built from.
    bool& flag;
    explicit StageFlag(bool& f) : flag(f) { flag = true; }
    ~StageFlag() { flag = false; }
    StageFlag(const StageFlag&) = delete;
    StageFlag& operator=(const StageFlag&) = delete;
};
} // namespace

void CanvasRebuildRegistry::cctor()
{
    // The comparison is built once here and reused by each frame's sort, instead of creating a
    // delegate per frame.
    s_DepthOrder = DepthComparison::Create([](Ref<ICanvasRebuildable> a, Ref<ICanvasRebuildable> b) { return CompareByDepth(a, b); });
}

void CanvasRebuildRegistry::ctor()
{
    Super::ctor();
    // Both queues exist before the subscription below, because the handler reads them without a
    // null test.
    layoutQueue = mr::New<Queue>();
    graphicQueue = mr::New<Queue>();
    Canvas::add_CanvasWillRender(Canvas::CanvasWillRenderHandler::Create(Ref<CanvasRebuildRegistry>(this), &CanvasRebuildRegistry::RunFrameRebuild));
}

Ref<CanvasRebuildRegistry> CanvasRebuildRegistry::get_instance()
{
    MR_STATICS();
    if (!s_Instance)
        s_Instance = mr::New<CanvasRebuildRegistry>();
    return s_Instance;
}

// An engine object can be destroyed while references to it remain, so a non-null reference is not
// enough and Exists decides. An element that is not an engine object has no such state and counts
// as valid once it is non-null.
bool CanvasRebuildRegistry::IsValidForRebuild(Ref<ICanvasRebuildable> element)
{
    if (!element)
        return false;
    if (Ref<OrvixEngine::Object> engineObject = mr::As<OrvixEngine::Object>(element))
        return Exists(engineObject);
    return true;
}

// Counts the parents above a transform: a root gives 0, its child 1, its grandchild 2. A missing
// transform also gives 0 and therefore sorts together with the roots.
int32_t CanvasRebuildRegistry::CountAncestors(Ref<Transform> transform)
{
    if (!Exists(transform))
        return 0;
    int32_t count = 0;
    for (Ref<Transform> parent = transform->get_parent(); parent; parent = parent->get_parent())
        ++count;
    return count;
}

// Negative when a is nearer to its root: depths 1 and 3 give -2, so a comes first. Both counts are
// non-negative, so the subtraction cannot overflow. Elements of equal depth give 0, which sets no
// order between them.
int32_t CanvasRebuildRegistry::CompareByDepth(Ref<ICanvasRebuildable> a, Ref<ICanvasRebuildable> b)
{
    return CountAncestors(a->get_transform()) - CountAncestors(b->get_transform());
}

void CanvasRebuildRegistry::RemoveInvalidEntries()
{
    // Walks backwards because RemoveAt fills the hole with the last item. With entries 0 to 4 and
    // entry 2 removed, the former entry 4 lands in slot 2; it has been examined already, so
    // nothing is skipped.
    for (int32_t i = layoutQueue->get_Count() - 1; i >= 0; --i)
    {
        Ref<ICanvasRebuildable> element = layoutQueue->get_Item(i);
        if (!element)
            layoutQueue->RemoveAt(i);
        else if (element->HasBeenDestroyed())
        {
            // The entry leaves the queue before its notification, so an exception in the
            // notification, which is logged, cannot keep the destroyed element queued.
            layoutQueue->RemoveAt(i);
            NotifyGuarded(element, [](const Ref<ICanvasRebuildable>& e) { e->NotifyLayoutDone(); });
        }
    }
    for (int32_t i = graphicQueue->get_Count() - 1; i >= 0; --i)
    {
        Ref<ICanvasRebuildable> element = graphicQueue->get_Item(i);
        if (!element)
            graphicQueue->RemoveAt(i);
        else if (element->HasBeenDestroyed())
        {
            graphicQueue->RemoveAt(i);
            NotifyGuarded(element, [](const Ref<ICanvasRebuildable>& e) { e->NotifyGraphicDone(); });
        }
    }
}

// Takes the whole queue through one phase before the next begins, both bounds included. An element
// that queues itself during Layout is reached in Layout and FinishLayout, but its PrepareLayout
// pass is already over.
void CanvasRebuildRegistry::RunPhases(Ref<Queue> queue, RebuildPhase first, RebuildPhase last)
{
    for (int32_t phase = int32_t(first); phase <= int32_t(last); ++phase)
        // The count is read again every time: elements queued by the pass are reached by it.
        for (int32_t i = 0; i < queue->get_Count(); ++i)
        {
            Ref<ICanvasRebuildable> element = queue->get_Item(i);
            // Tested again in each phase, since a rebuild earlier in the run may have destroyed
            // the element.
            if (!IsValidForRebuild(element))
                continue;
            // The guard is per element and per phase: a failure is logged, the next element still
            // runs, and the failing one is called again in the next phase.
            try
            {
                element->PerformRebuild(RebuildPhase(phase));
            }
            catch (const mr::ManagedException& e)
            {
                LogEscaped(e, ContextOf(element));
            }
        }
}

void CanvasRebuildRegistry::RunFrameRebuild()
{
    UISystemProfilerApi::BeginSample(UISystemProfilerApi::SampleType::Layout);
    // Must precede the sort, because CompareByDepth calls get_transform on each entry without a
    // null test.
    RemoveInvalidEntries();

    {
        // The inner block ends the layout stage, flag included, before clipping starts.
        StageFlag stage(performingLayout);
        try
        {
            layoutQueue->Sort(s_DepthOrder);
        }
        catch (const mr::ManagedException& e)
        {
            // An element whose depth cannot be read leaves the queue in the order it has.
            LogEscaped(e, nullptr);
        }
        RunPhases(layoutQueue, RebuildPhase::PrepareLayout, RebuildPhase::FinishLayout);
        // Notifications go out after the last phase and before the queue is cleared. The flag is
        // still set here, so an element that unregisters itself from its notification is refused
        // with an error.
        for (int32_t i = 0; i < layoutQueue->get_Count(); ++i)
            NotifyGuarded(layoutQueue->get_Item(i), [](const Ref<ICanvasRebuildable>& e) { e->NotifyLayoutDone(); });
        layoutQueue->Clear();
    }

    // Clipping follows layout so that it works on the final rectangles of the frame. An exception
    // is logged here and the graphic stage still runs.
    try
    {
        ActiveClipperRegistry::get_instance()->ClipAll();
    }
    catch (const mr::ManagedException& e)
    {
        LogEscaped(e, nullptr);
    }

    {
        StageFlag stage(performingGraphics);
        // The graphic queue is not sorted: elements run in the order the queue holds them.
        RunPhases(graphicQueue, RebuildPhase::PrepareRender, RebuildPhase::LatePrepareRender);
        for (int32_t i = 0; i < graphicQueue->get_Count(); ++i)
            NotifyGuarded(graphicQueue->get_Item(i), [](const Ref<ICanvasRebuildable>& e) { e->NotifyGraphicDone(); });
        graphicQueue->Clear();
    }
    UISystemProfilerApi::EndSample(UISystemProfilerApi::SampleType::Layout);
}

// True when the element was newly queued, false when it was already there. Unlike the graphic side
// this is allowed during its own stage, because RunPhases rereads the count and reaches late
// entries.
bool CanvasRebuildRegistry::InternalRegisterForLayout(Ref<ICanvasRebuildable> element)
{
    if (layoutQueue->Contains(element))
        return false;
    return layoutQueue->AddIfAbsent(element);
}

bool CanvasRebuildRegistry::InternalRegisterForGraphic(Ref<ICanvasRebuildable> element)
{
    // Refused before the queue is touched: the queue is cleared when the stage ends, so a late
    // entry could be dropped without its rebuild.
    if (performingGraphics)
    {
        Debug::LogError(String::Format(mr::Lit<"Trying to add {0} for graphic rebuild while we are already inside a graphic rebuild loop. This is not supported.">(),
            AsObject(element)));
        return false;
    }
    return graphicQueue->AddIfAbsent(element);
}

// Each done-notification is sent before the removal, and whether or not the element was queued on
// that side.
void CanvasRebuildRegistry::InternalUnregister(Ref<ICanvasRebuildable> element)
{
    // The layout side, then the graphic side; a side whose stage is running keeps the element, and one
    // error covers both. A null element raises at its first notification.
    bool refused = false;
    // Captures by reference, so the first call sets the outer flag and a second call returns
    // without logging again.
    auto refuse = [&] {
        if (refused)
            return;
        refused = true;
        Debug::LogError(String::Format(mr::Lit<"Trying to remove {0} from rebuild list while we are already inside a rebuild loop. This is not supported.">(),
            AsObject(element)));
    };
    if (performingLayout)
        refuse();
    else
    {
        element->NotifyLayoutDone();
        layoutQueue->Remove(element);
    }
    if (performingGraphics)
        refuse();
    else
    {
        element->NotifyGraphicDone();
        graphicQueue->Remove(element);
    }
}

// Any of these three calls creates the registry when it does not exist yet, and with it the render
// subscription.
bool CanvasRebuildRegistry::TryRegisterForLayoutRebuild(Ref<ICanvasRebuildable> element) { return get_instance()->InternalRegisterForLayout(element); }
bool CanvasRebuildRegistry::TryRegisterForGraphicRebuild(Ref<ICanvasRebuildable> element) { return get_instance()->InternalRegisterForGraphic(element); }
void CanvasRebuildRegistry::UnregisterFromRebuild(Ref<ICanvasRebuildable> element) { get_instance()->InternalUnregister(element); }

void ActiveClipperRegistry::ctor()
{
    Super::ctor();
    clippers = mr::New<OrderedUniqueList<IClipProvider>>();
}

Ref<ActiveClipperRegistry> ActiveClipperRegistry::get_instance()
{
    if (!s_Instance)
        s_Instance = mr::New<ActiveClipperRegistry>();
    return s_Instance;
}

// Registering twice keeps one entry, so a single Unregister is enough to remove the clipper. Null
// is ignored.
void ActiveClipperRegistry::Register(Ref<IClipProvider> clipper)
{
    if (clipper)
        get_instance()->clippers->AddIfAbsent(clipper);
}

void ActiveClipperRegistry::Unregister(Ref<IClipProvider> clipper) { get_instance()->clippers->Remove(clipper); }

// Calls the clippers in list order. A removal moves the last clipper into the hole, so this need
// not be the order of registration.
void ActiveClipperRegistry::ClipAll()
{
    for (int32_t i = 0; i < clippers->get_Count(); ++i)
        clippers->get_Item(i)->ApplyClipping();
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::RebuildPhase, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // Names and numbers must match the C++ enum. RunPhases also counts through them, 0 to 2 for
    // layout and 3 to 4 for rendering, so the values must stay consecutive.
    b.EnumValues({{"PrepareLayout", 0}, {"Layout", 1}, {"FinishLayout", 2}, {"PrepareRender", 3}, {"LatePrepareRender", 4}});
}
MR_REGISTER_GENERIC_DEFINITION(OrvixEngine::UI::OrderedUniqueList)

namespace OrvixEngine::UI
{
MR_DESCRIBE(ICanvasRebuildable, kUIImage, kUINamespace)
{
    MR_METHOD(PerformRebuild, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(get_transform, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(NotifyLayoutDone, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(NotifyGraphicDone, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(HasBeenDestroyed, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
MR_DESCRIBE(IClipProvider, kUIImage, kUINamespace)
{
    MR_METHOD(ApplyClipping, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
MR_DESCRIBE(CanvasRebuildRegistry, kUIImage, kUINamespace)
{
    MR_FIELD(performingLayout, mr::kFieldPrivate);
    MR_FIELD(performingGraphics, mr::kFieldPrivate);
    // Both queues are created in the constructor and afterwards edited or cleared, not replaced,
    // which fits the init-only mark.
    MR_FIELD(layoutQueue, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_FIELD(graphicQueue, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_STATIC_FIELD(s_Instance, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_DepthOrder, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_instance);
    MR_METHOD(RegisterForLayoutRebuild);
    MR_METHOD(TryRegisterForLayoutRebuild);
    MR_METHOD(RegisterForGraphicRebuild);
    MR_METHOD(TryRegisterForGraphicRebuild);
    MR_METHOD(UnregisterFromRebuild);
    MR_METHOD(IsRebuildingLayout);
    MR_METHOD(IsRebuildingGraphics);
    MR_METHOD(RunFrameRebuild, mr::kMethodPrivate);
    MR_METHOD(IsValidForRebuild, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CountAncestors, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CompareByDepth, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(ActiveClipperRegistry, kUIImage, kUINamespace)
{
    MR_FIELD(clippers, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_STATIC_FIELD(s_Instance, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_METHOD(get_instance);
    MR_METHOD(Register);
    MR_METHOD(Unregister);
    MR_METHOD(ClipAll);
}
} // namespace OrvixEngine::UI
