#include "Managed/UI/EventSystem/EventSystem.h"

#include <cmath>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/EventSystem/InputModules.h"

namespace OrvixEngine::UI
{
namespace
{
// Ordinary order, except that NaN comes before every number and equals another NaN.
int32_t CompareFloats(float a, float b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b)
        return 0;
    if (std::isnan(a))
        return std::isnan(b) ? 0 : -1;
    return 1;
}

// Higher ranks first.
int32_t HigherFirst(int32_t a, int32_t b) { return a == b ? 0 : (a > b ? -1 : 1); }
} // namespace

Ref<InputModuleBase> UIEventRecord::get_activeModule() { return m_OwnerSystem->get_activeModule(); }
Ref<GameObject> UIEventRecord::get_selection() { return m_OwnerSystem->get_selection(); }
void UIEventRecord::set_selection(Ref<GameObject> value) { m_OwnerSystem->Select(value, this); }

void EventSystem::cctor()
{
    s_ActiveSystems = mr::New<SystemList>();
    s_HitOrder = HitComparison::Create([](RaycastResult a, RaycastResult b) { return CompareHits(a, b); });
}

void EventSystem::ctor()
{
    Super::ctor();
    m_NavigationEventsOn = true;
    m_DragThresholdPixels = 5;
    m_Modules = mr::New<ModuleList>();
    m_AppHasFocus = true;
}

Ref<EventSystem> EventSystem::get_currentSystem()
{
    MR_STATICS();
    return s_ActiveSystems->get_Count() > 0 ? s_ActiveSystems->get_Item(0) : nullptr;
}

void EventSystem::set_currentSystem(Ref<EventSystem> value)
{
    MR_STATICS();
    const int32_t index = s_ActiveSystems->IndexOf(value);
    if (index < 0)
        return;
    s_ActiveSystems->RemoveAt(index);
    s_ActiveSystems->Insert(0, value);
}

void EventSystem::RefreshModules()
{
    m_Modules->Clear();
    get_gameObject()->GetComponentsInternal(InputModuleBase::StaticClass()->GetTypeObject(), false, false, true, false, m_Modules);
    for (int32_t i = m_Modules->get_Count() - 1; i >= 0; --i)
    {
        Ref<InputModuleBase> module = m_Modules->get_Item(i);
        if (!Exists(module) || !module->IsActiveComponent())
            m_Modules->RemoveAt(i);
    }
}

Ref<UIEventRecord> EventSystem::SelectionEventRecord()
{
    if (!m_SelectionEventRecord)
        m_SelectionEventRecord = UIEventRecord::New(this);
    return m_SelectionEventRecord;
}

void EventSystem::Select(Ref<GameObject> selection) { Select(selection, SelectionEventRecord()); }

void EventSystem::Select(Ref<GameObject> selection, Ref<UIEventRecord> record)
{
    if (m_Selecting)
    {
        Debug::LogError(String::Format(mr::Lit<"Cannot select {0}: a selection is already in progress.">(), selection), this);
        return;
    }
    m_Selecting = true;
    if (OrvixEngine::Object::op_Equality(selection, m_Selection))
    {
        m_Selecting = false;
        return;
    }
    EventDispatch::Send(m_Selection, record, EventKind::Deselect);
    m_Selection = selection;
    EventDispatch::Send(m_Selection, record, EventKind::Select);
    m_Selecting = false;
}

void EventSystem::GatherHits(Ref<PointerEventRecord> record, Ref<ResultList> results)
{
    MR_STATICS();
    results->Clear();
    Ref<RaycasterRegistry::RaycasterList> raycasters = RaycasterRegistry::All();
    for (int32_t i = 0; i < raycasters->get_Count(); ++i)
    {
        Ref<RaycasterBase> raycaster = raycasters->get_Item(i);
        if (Exists(raycaster) && raycaster->IsActiveComponent())
            raycaster->AppendHits(record, results);
    }
    results->Sort(s_HitOrder);
}

int32_t EventSystem::CompareHits(RaycastResult a, RaycastResult b)
{
    if (OrvixEngine::Object::op_Inequality(a.raycaster, b.raycaster) && Exists(a.raycaster) && Exists(b.raycaster))
    {
        Ref<Camera> cameraA = a.raycaster->get_castCamera();
        Ref<Camera> cameraB = b.raycaster->get_castCamera();
        if (Exists(cameraA) && Exists(cameraB))
        {
            const float depthA = cameraA->get_depth();
            const float depthB = cameraB->get_depth();
            if (depthA != depthB)
                return depthA < depthB ? 1 : -1;
        }
        if (int32_t order = HigherFirst(a.raycaster->get_sortOrderPriority(), b.raycaster->get_sortOrderPriority()))
            return order;
        if (int32_t order = HigherFirst(a.raycaster->get_renderOrderPriority(), b.raycaster->get_renderOrderPriority()))
            return order;
    }
    if (a.sortLayerId != b.sortLayerId)
        return HigherFirst(SortingLayer::GetLayerValueFromID(a.sortLayerId), SortingLayer::GetLayerValueFromID(b.sortLayerId));
    if (int32_t order = HigherFirst(a.orderInLayer, b.orderInLayer))
        return order;
    if (int32_t order = HigherFirst(a.graphicDepth, b.graphicDepth))
        return order;
    if (int32_t order = CompareFloats(a.hitDistance, b.hitDistance))
        return order;
    return CompareFloats(a.appendIndex, b.appendIndex);
}

bool EventSystem::IsPointerOverObject(int32_t pointerIdentifier)
{
    return Exists(m_ActiveModule) && m_ActiveModule->IsPointerOverObject(pointerIdentifier);
}

void EventSystem::OnEnable()
{
    MR_STATICS();
    Super::OnEnable();
    s_ActiveSystems->Add(this);
}

void EventSystem::OnDisable()
{
    MR_STATICS();
    if (Exists(m_ActiveModule))
    {
        m_ActiveModule->Deactivate();
        m_ActiveModule = nullptr;
    }
    s_ActiveSystems->Remove(this);
    Super::OnDisable();
}

void EventSystem::UpdateAllModules()
{
    for (int32_t i = 0; i < m_Modules->get_Count(); ++i)
    {
        Ref<InputModuleBase> module = m_Modules->get_Item(i);
        if (Exists(module))
            module->TickModule();
    }
}

void EventSystem::SwitchModule(Ref<InputModuleBase> module)
{
    if (OrvixEngine::Object::op_Equality(module, m_ActiveModule))
        return;
    if (Exists(m_ActiveModule))
        m_ActiveModule->Deactivate();
    if (Exists(module))
        module->Activate();
    m_ActiveModule = module;
}

void EventSystem::Update()
{
    if (OrvixEngine::Object::op_Inequality(get_currentSystem(), this))
        return;
    UpdateAllModules();
    bool changed = false;
    for (int32_t i = 0; i < m_Modules->get_Count(); ++i)
    {
        Ref<InputModuleBase> module = m_Modules->get_Item(i);
        if (Exists(module) && module->IsSupported() && module->WantsActivation())
        {
            if (OrvixEngine::Object::op_Inequality(module, m_ActiveModule))
            {
                SwitchModule(module);
                changed = true;
            }
            break;
        }
    }
    if (!Exists(m_ActiveModule))
    {
        for (int32_t i = 0; i < m_Modules->get_Count(); ++i)
        {
            Ref<InputModuleBase> module = m_Modules->get_Item(i);
            if (Exists(module) && module->IsSupported())
            {
                SwitchModule(module);
                return;
            }
        }
    }
    // The frame a module becomes active processes no input.
    if (!changed && Exists(m_ActiveModule))
        m_ActiveModule->ProcessFrame();
}

Ref<String> EventSystem::ToString()
{
    Ref<String> module = Exists(m_ActiveModule) ? m_ActiveModule->ToString() : mr::Lit<"No input module is active.">();
    return String::Format(mr::Lit<"Selection: {0}\n\n\n{1}">(), m_Selection, module);
}

MR_DESCRIBE(EventSystem, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Event System");
    MR_STATIC_FIELD(s_ActiveSystems, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_HitOrder, mr::kFieldPrivate | mr::kFieldStatic);
    MR_FIELD(m_StartSelection, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("m_Selected");
    MR_FIELD(m_NavigationEventsOn, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_DragThresholdPixels, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Modules, mr::kFieldPrivate);
    MR_FIELD(m_ActiveModule, mr::kFieldPrivate);
    MR_FIELD(m_Selection, mr::kFieldPrivate);
    MR_FIELD(m_AppHasFocus, mr::kFieldPrivate);
    MR_FIELD(m_Selecting, mr::kFieldPrivate);
    MR_FIELD(m_SelectionEventRecord, mr::kFieldPrivate);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_currentSystem, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_currentSystem, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_navigationEventsOn);
    MR_METHOD(set_navigationEventsOn);
    MR_METHOD(get_dragThresholdPixels);
    MR_METHOD(set_dragThresholdPixels);
    MR_METHOD(get_startSelection);
    MR_METHOD(set_startSelection);
    MR_METHOD(get_activeModule);
    MR_METHOD(get_selection);
    MR_METHOD(get_appHasFocus);
    MR_METHOD(get_isSelecting);
    MR_METHOD(get_lastSelectedGameObject).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"lastSelectedGameObject is no longer supported">();
    });
    MR_METHOD(RefreshModules);
    MR_OVERLOAD(Select, void(Ref<GameObject>, Ref<UIEventRecord>));
    MR_OVERLOAD(Select, void(Ref<GameObject>));
    MR_METHOD(GatherHits);
    MR_METHOD(CompareHits, mr::kMethodPublic | mr::kMethodStatic);
    MR_OVERLOAD(IsPointerOverObject, bool());
    MR_OVERLOAD(IsPointerOverObject, bool(int32_t));
    MR_METHOD(UpdateAllModules);
    MR_METHOD(SwitchModule);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(OnApplicationFocus, mr::kMethodPrivate);
    MR_VIRTUAL(ToString);
}
} // namespace OrvixEngine::UI
