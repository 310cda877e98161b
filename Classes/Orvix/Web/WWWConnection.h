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

// What a connection asks of its delegate class beyond the platform's calls. A native plug-in may register
// a class of its own under a name and choose it with the setting below.
class WWWConnectionDelegate
{
public:
    virtual ~WWWConnectionDelegate() = default;
    // A challenge other than a secure host's trust (the platform checks that one): true when answered here.
    virtual bool HandleAuthenticationChallenge(host::AuthenticationChallenge& challenge);
};

// Kept for plug-ins that name it. Trust challenges never reach a delegate's hook, so it does no more than
// its base: the server's certificate is checked as for any connection.
class WWWConnectionSelfSignedCertDelegate : public WWWConnectionDelegate
{
public:
    bool HandleAuthenticationChallenge(host::AuthenticationChallenge& challenge) override;
};

// Makes a connection's request: method, URL (without credentials) and headers.
class WWWRequestProvider
{
public:
    virtual ~WWWRequestProvider() = default;
    virtual host::URLRequest AllocRequest(const char* method, const std::string& url, const host::HeaderList& headers) const;
};

typedef WWWConnectionDelegate* (*WWWConnectionDelegateFactory)();
// Registered classes, by name: "OrvixWWWConnectionDelegate", "OrvixWWWConnectionSelfSignedCertDelegate"
// and the provider "OrvixWWWRequestDefaultProvider" are there from the start.
void RegisterWWWConnectionDelegateClass(const char* name, WWWConnectionDelegateFactory factory);
void RegisterWWWRequestProviderClass(const char* name, const WWWRequestProvider* provider);
// The classes new connections use (null: the defaults). A name that is not registered is an error, logged
// when a connection is made, which then uses the default class.
void SetWWWConnectionDelegateClassName(const char* name);
void SetWWWRequestProviderClassName(const char* name);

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
// Cancels every connection and returns once no transfer runs on the connection queues any more: the engine
// calls it before it tears down the memory their callbacks use.
void FinishWWWConnections();

// The limits that always apply on top of the request's own timeout (seconds; tests make them short).
struct WWWConnectionLimits
{
    double connectTimeout = 30.0;
    double stallTimeout = 60.0;
};
void SetWWWConnectionLimits(const WWWConnectionLimits& limits);

// What the engine's transport implements. The first is told of an HTTP status of 400 or more, the second of
// every response (its header text null when no HTTP response came yet).
void WebRequestTransportOnResponseHeaders(void* transport, int32_t status, const char* reason);
void WebRequestTransportOnResponseStatus(void* transport, int32_t status, uint32_t expectedLength, const char* headerText);
void WebRequestTransportOnReceivedData(void* transport, const uint8_t* bytes, uint32_t length, uint32_t expectedLength);
void WebRequestTransportOnSentBodyData(void* transport, uint32_t totalBytesWritten, uint32_t totalBytesExpected);
void WebRequestTransportOnFailed(void* transport, int32_t platformError, const char* description);
void WebRequestTransportOnComplete(void* transport);
