// The manager's stored record is read and written by the loading system like every other class's.
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

ORVIX_REGISTER_OBJECT_TRANSFER(MonoManager)
