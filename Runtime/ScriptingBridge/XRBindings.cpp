// The XR switch. The device interface carries no enabled state of its own: a device that is installed is
// taken as enabled.
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
bool XRSettings_get_enabled() { return GetVRDevice() != nullptr; }

const InternalCallEntry kXRCalls[] = {
    ORVIX_ICALL("OrvixEngine.XR.XRSettings::get_enabled", XRSettings_get_enabled),
};

void RegisterXRBindings() { RegisterInternalCallTable(kXRCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterXRBindings)
} // namespace
