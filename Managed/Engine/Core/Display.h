#pragma once
// The managed face of the displays: the list the engine sends whenever its screens change, each display's
// sizes read through the engine, and the notice to scripts that the list changed.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
class Display : public System::Object
{
    MR_CLASS(Display, System::Object)
    class DisplaysUpdatedCallback : public mr::DelegateOf<DisplaysUpdatedCallback, void>
    {
        MR_CLASS(DisplaysUpdatedCallback, System::MulticastDelegate)
    };

    // The engine's native display; 0 for the placeholder that stands before the engine sent its list.
    void* nativeDisplay = nullptr;

    static inline Ref<System::Array<Display>> displays;
    static inline Ref<Display> _mainDisplay;
    static inline Ref<DisplaysUpdatedCallback> onDisplaysUpdated;

    void ctor() { nativeDisplay = nullptr; }
    void ctor(void* display) { nativeDisplay = display; }
    static void cctor();

    int32_t get_renderingWidth();
    int32_t get_renderingHeight();
    int32_t get_systemWidth();
    int32_t get_systemHeight();
    static Ref<Display> get_main()
    {
        MR_STATICS();
        return _mainDisplay;
    }
    // (x, y, display index) of the point; the platform without multiple displays answers zeros.
    static Vector3 RelativeMouseAt(Vector3 inputMouseCoordinates);

    // Called by the engine by name.
    static void RecreateDisplayList(Ref<System::Array<void*>> nativeDisplay);
    static void FireDisplaysUpdated();

    static void GetRenderingExtImpl(void* nativeDisplay, int32_t& w, int32_t& h)
    {
        MR_INTERNAL_CALL(GetRenderingExtImpl, nativeDisplay, w, h);
    }
    static void GetSystemExtImpl(void* nativeDisplay, int32_t& w, int32_t& h) { MR_INTERNAL_CALL(GetSystemExtImpl, nativeDisplay, w, h); }
    static int32_t RelativeMouseAtImpl(int32_t x, int32_t y, int32_t& rx, int32_t& ry)
    {
        MR_INTERNAL_CALL(RelativeMouseAtImpl, x, y, rx, ry);
    }
};
} // namespace OrvixEngine
