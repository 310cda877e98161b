// The networking module's stored classes: without these the managers would be written and read as bare
// game managers, and data built for the analytics client would carry none of its settings.
#include "Modules/Networking/Analytics/OrvixAnalytics.h"
#include "Modules/Networking/Analytics/PerformanceReporting.h"
#include "Modules/Networking/CloudWebService/CloudServiceHandler.h"
#include "Modules/Networking/Connect/ConnectSettings.h"
#include "Modules/Networking/Legacy/MasterServerInterface.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

ORVIX_REGISTER_OBJECT_TRANSFER(OrvixConnectSettings)
ORVIX_REGISTER_OBJECT_TRANSFER(CloudWebServicesManager)
ORVIX_REGISTER_OBJECT_TRANSFER(OrvixAnalyticsManager)
ORVIX_REGISTER_OBJECT_TRANSFER(PerformanceReportingManager)
ORVIX_REGISTER_OBJECT_TRANSFER(NetworkManager)
ORVIX_REGISTER_OBJECT_TRANSFER(MasterServerInterface)
