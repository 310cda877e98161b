// The lighting classes' stored forms.
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"

// The stored form of LightProbes is the Transfer template in its header, which on finishing marks
// render records dirty and notifies listeners.
ORVIX_REGISTER_OBJECT_TRANSFER(Light)
ORVIX_REGISTER_OBJECT_TRANSFER(LightmapSettings)
ORVIX_REGISTER_OBJECT_TRANSFER(LightProbes)
ORVIX_REGISTER_OBJECT_TRANSFER(RenderSettings)
