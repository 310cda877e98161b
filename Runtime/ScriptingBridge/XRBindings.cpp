// The XR switch: whether the loaded device wants stereo; false without one.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
bool XRSettings_get_enabled()
{
    const IVRDevice* device = GetVRDevice();
    return device && device->GetStereoEnabled();
}

const InternalCallEntry kXRCalls[] = {
    ORVIX_ICALL("OrvixEngine.XR.XRSettings::get_enabled", XRSettings_get_enabled),
};

void RegisterXRBindings() { RegisterInternalCallTable(kXRCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterXRBindings)
} // namespace
