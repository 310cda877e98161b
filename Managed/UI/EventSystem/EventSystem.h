#pragma once
// The component that owns UI input for a scene: the list of enabled event systems (the first is current),
// the selection, the input modules on its game object (one active at a time), and the gathering and
// ranking of raycast hits under a pointer.
#include "Managed/UI/EventSystem/EventDispatch.h"

namespace OrvixEngine::UI
{
class InputModuleBase;

class EventSystem : public UIComponent
{
    MR_CLASS(EventSystem, UIComponent)
    typedef System::Collections::Generic::List<EventSystem> SystemList;
    typedef System::Collections::Generic::List<InputModuleBase> ModuleList;
    typedef System::Collections::Generic::List<RaycastResult> ResultList;
    typedef System::Comparison<RaycastResult> HitComparison;

    static inline Ref<SystemList> s_ActiveSystems;
    static inline Ref<HitComparison> s_HitOrder;

    // Stored.
    Ref<GameObject> m_StartSelection;
    bool m_NavigationEventsOn;
    int32_t m_DragThresholdPixels;
    // Run time.
    Ref<ModuleList> m_Modules;
    Ref<InputModuleBase> m_ActiveModule;
    Ref<GameObject> m_Selection;
    bool m_AppHasFocus;
    bool m_Selecting;
    Ref<UIEventRecord> m_SelectionEventRecord;

    static void cctor();
    void ctor();

    static Ref<EventSystem> get_currentSystem();
    static void set_currentSystem(Ref<EventSystem> value);
    bool get_navigationEventsOn() { return m_NavigationEventsOn; }
    void set_navigationEventsOn(bool value) { m_NavigationEventsOn = value; }
    int32_t get_dragThresholdPixels() { return m_DragThresholdPixels; }
    void set_dragThresholdPixels(int32_t value) { m_DragThresholdPixels = value; }
    Ref<GameObject> get_startSelection() { return m_StartSelection; }
    void set_startSelection(Ref<GameObject> value) { m_StartSelection = value; }
    Ref<InputModuleBase> get_activeModule() { return m_ActiveModule; }
    Ref<GameObject> get_selection() { return m_Selection; }
    bool get_appHasFocus() { return m_AppHasFocus; }
    bool get_isSelecting() { return m_Selecting; }
    // No longer tracked; kept for scripts that read it.
    Ref<GameObject> get_lastSelectedGameObject() { return nullptr; }

    void RefreshModules();
    void Select(Ref<GameObject> selection, Ref<UIEventRecord> record);
    void Select(Ref<GameObject> selection);
    void GatherHits(Ref<PointerEventRecord> record, Ref<ResultList> results);
    static int32_t CompareHits(RaycastResult a, RaycastResult b);
    bool IsPointerOverObject() { return IsPointerOverObject(-1); }
    bool IsPointerOverObject(int32_t pointerIdentifier);
    void UpdateAllModules();
    void SwitchModule(Ref<InputModuleBase> module);

    void OnEnable() override;
    void OnDisable() override;
    void Update();
    void OnApplicationFocus(bool hasFocus) { m_AppHasFocus = hasFocus; }
    Ref<String> ToString() override;

    Ref<UIEventRecord> SelectionEventRecord();
};
} // namespace OrvixEngine::UI
