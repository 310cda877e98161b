/*
 * Logs, as an internal error, that a full list refused a callback.
 */
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

#include "Runtime/Foundation/Logging/LogAssert.h"

void FixedCallbackListReportFull()
{
    ReportLogMessage("Callback registration failed. Increase kMaxCallback.", 0, __FILE__, __LINE__, kLogModeInternalError, 0);
}
