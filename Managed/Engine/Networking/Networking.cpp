#include "Managed/Engine/Networking/Networking.h"

namespace
{
const char kCoreModule[] = "OrvixEngine.CoreModule.dll";
}

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::NetworkPlayer, kCoreModule, "OrvixEngine") { MR_FIELD(index, mr::kFieldPrivate); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::NetworkViewID, kCoreModule, "OrvixEngine")
{
    MR_FIELD(a, mr::kFieldPrivate);
    MR_FIELD(b, mr::kFieldPrivate);
    MR_FIELD(c, mr::kFieldPrivate);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::NetworkMessageInfo, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_TimeStamp, mr::kFieldPrivate);
    MR_FIELD(m_Sender, mr::kFieldPrivate);
    MR_FIELD(m_ViewID, mr::kFieldPrivate);
}
