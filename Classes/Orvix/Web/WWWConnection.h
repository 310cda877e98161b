#pragma once
// The shell's side of an engine web request: one platform URL connection per transmission. The engine's
// transport calls in from its job thread and blocks until the connection is over; the connection reports
// back through the WebRequestTransport* functions (defined by the engine) on an operation-queue thread.
//
// The engine's transport knows these as WebConnectionCreate, WebConnectionStart, WebConnectionWait,
// WebConnectionCancel and WebConnectionDestroy; it is one set of functions.
#include <cstdint>

#include "Host/Platform/URLConnection.h"

struct WWWConnection;

// method and url are UTF-8; transport is handed back to every callback. Owned by the caller.
WWWConnection* CreateWWWConnection(void* transport, const char* method, const host::HeaderList& headers, const char* url);
// A body with a non-zero length goes along with its "Content-Length". timeoutSeconds 0 means none. With
// waitForCompletion the call returns only when the connection is over, and redirects come back to the
// engine instead of being followed.
void StartWWWConnection(WWWConnection* connection, const void* body, uint32_t bodyLength, bool waitForCompletion, uint64_t timeoutSeconds);
// Returns at once when the connection is already over.
void WaitForWWWConnection(WWWConnection* connection);
// Cancels and wakes every waiter; no callback runs once it has returned, except on the calling thread.
void AbortWWWConnection(WWWConnection* connection);
// Cancels when still running and frees the connection.
void DestroyWWWConnection(WWWConnection* connection);

// The limits that always apply on top of the request's own timeout (seconds; tests make them short).
struct WWWConnectionLimits
{
    double connectTimeout = 30.0;
    double stallTimeout = 60.0;
};
void SetWWWConnectionLimits(const WWWConnectionLimits& limits);

// What the engine's transport implements. The shell's documents name the first two
// OnResponseHeaders (the error) and OnResponseStatus (every response).
void WebRequestTransportOnHttpError(void* transport, int32_t status, const char* reason);
void WebRequestTransportOnResponse(void* transport, int32_t status, uint32_t expectedLength, const char* headerText);
void WebRequestTransportOnReceivedData(void* transport, const uint8_t* bytes, uint32_t length, uint32_t expectedLength);
void WebRequestTransportOnSentBodyData(void* transport, uint32_t totalBytesWritten);
void WebRequestTransportOnFailed(void* transport, int32_t platformError, const char* description);
void WebRequestTransportOnComplete(void* transport);
