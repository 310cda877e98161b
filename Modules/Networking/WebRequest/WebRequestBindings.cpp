// The internal calls of the managed web request classes, all on the main thread. A modifying call checks,
// in this order: the object, whether the request was sent (its own message), the strings' conversion,
// sent again (code 31), then changes the request; an exception leaves the request as it was.
#include <algorithm>
#include <string>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/Platform/URLConnection.h"
#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/DownloadHandlerAssetBundle.h"
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Modules/Networking/WebRequest/UploadHandler.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
const char kModuleAssembly[] = "OrvixEngine.OrvixWebRequestModule.dll";
const char kNetworking[] = "OrvixEngine.Networking";

// T must be the very type the pointer was stored as, because the cast from the cached pointer is
// unchecked. The create calls therefore store handlers as DownloadHandler* or UploadHandler*, and
// readers ask for that base first. A null managed object and one whose pointer was cleared both
// give null.
template<class T>
T* NativeOf(ScriptingObjectPtr managed)
{
    return managed ? static_cast<T*>(ScriptingObjectCachedPtr(managed)) : nullptr;
}

// Gives a reference, so callers need no null test: a null self and a request already cleared by
// OrvixWebRequest_InternalDestroy both end in the exception. The raise must not return, since the
// last line dereferences the pointer.
OrvixWebRequest& RequestOf(ScriptingObjectPtr self)
{
    OrvixWebRequest* request = NativeOf<OrvixWebRequest>(self);
    if (request == nullptr)
        RaiseNullReferenceFormatted("%s", "OrvixWebRequest has already been destroyed");
    return *request;
}

// The message comes from the caller, so each call can name what can no longer be changed;
// RaiseCode takes its text from the error code instead.
void RaiseIfSent(const OrvixWebRequest& request, const char* message)
{
    if (request.IsSent())
        RaiseInvalidOperationException("%s", message);
}

// A code without a text gives an empty message, because passing null for %s is undefined.
[[noreturn]] void RaiseCode(uint32_t code)
{
    const char* message = GetWebErrorString(code);
    RaiseInvalidOperationException("%s", message ? message : "");
}

// Rebuilds the converted string under the kMemWebRequest label. The result is a value, so a caller
// that hands on its c_str() has to keep it alive for the length of that call.
CoreString ToUtf8(ScriptingStringPtr text)
{
    CoreString s = ScriptingStringToCore(text);
    return CoreString(s.c_str(), s.size(), kMemWebRequest);
}

// The handler's managed object; a handle that is gone raises the destroyed message.
template<class Handler>
ScriptingObjectPtr ManagedOf(Handler* handler, const char* destroyed)
{
    if (handler == nullptr)
        return nullptr;
    // An unset handle and a handle whose target is gone both become null here, and so end in the
    // exception. The first case arises when a destroy call has bound the handler to no object
    // while the request still returns it.
    ScriptingObjectPtr managed = handler->GetScriptingObject().IsNone() ? nullptr : ScriptingObjectHandleGetObject(handler->GetScriptingObject());
    if (managed == nullptr)
        RaiseNullReferenceFormatted("%s", destroyed);
    return managed;
}

// OrvixWebRequest_InternalBegin allows for null here and then starts the request without a managed
// wrapper.
ScriptingClassPtr AsyncOperationClass()
{
    return GetWebRequestModuleScriptingClasses().webRequestAsyncOperation;
}

// The managed side resolves redirect locations; a throw is reported and gives no URL.
bool CallRedirectTo(const char* url, const char* location, CoreString& result)
{
    ScriptingMethodPtr method = GetWebRequestModuleScriptingClasses().webRequestUtilsRedirectTo;
    // Without the managed module the location is resolved here.
    if (method == nullptr)
    {
        result.assign(host::ResolveURL(url, location).c_str());
        return true;
    }
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddString(call, ScriptingStringFromUtf8(url));
    ScriptCallAddString(call, ScriptingStringFromUtf8(location));
    ScriptingExceptionPtr exception = nullptr;
    ScriptingStringPtr next = ScriptCallInvokeString(call, &exception);
    // The exception is looked at before the string: on a throw, result stays untouched and false
    // tells the caller that there is no URL.
    if (exception)
    {
        ReportManagedException(exception, 0, "OrvixWebRequest redirect failed: ", true);
        return false;
    }
    // A null string does not count as a failure: result keeps what the caller passed in, and the
    // call still returns true.
    if (next)
        result = ScriptingStringToCore(next);
    return true;
}

// On failure this only logs an error and leaves the pointer in self as it was; no exception is
// raised here. On success the managed object holds the request until
// OrvixWebRequest_InternalDestroy.
void OrvixWebRequest_InternalCreate(ScriptingObjectPtr self)
{
    OrvixWebRequestManager* manager = GetOrvixWebRequestManager();
    OrvixWebRequest* request = manager ? manager->CreateRequest() : nullptr;
    if (request == nullptr)
    {
        ErrorString("Unable to initialize OrvixWebRequest");
        return;
    }
    ScriptingObjectSetCachedPtr(self, request);
}

void OrvixWebRequest_InternalDestroy(ScriptingObjectPtr self)
{
    OrvixWebRequest* request = NativeOf<OrvixWebRequest>(self);
    if (request == nullptr)
        return;
    // The order matters. The request is aborted while it is still held, then the pointer is
    // cleared so that later calls raise the destroyed message instead of reaching the request, and
    // the reference is dropped last because the object may not be used afterwards. A second
    // destroy finds null and returns.
    request->Abort();
    ScriptingObjectSetCachedPtr(self, nullptr);
    request->Release();
}

ScriptingObjectPtr OrvixWebRequest_InternalBegin(ScriptingObjectPtr self)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent; cannot begin sending the request again");
    ScriptingClassPtr klass = AsyncOperationClass();
    // Without the class there is no wrapper: the operation then keeps only the request's
    // reference, the request still begins, and the managed caller receives null.
    ScriptingObjectPtr wrapper = klass ? ScriptingObjectNew(klass) : nullptr;
    // One reference for the request (dropped by the completion), one for the managed wrapper (dropped
    // by its finaliser).
    OrvixWebRequestAsyncOperation* op = CreateAsyncOperation<OrvixWebRequestAsyncOperation>(kMemWebRequest, &request);
    if (wrapper)
    {
        op->AddRef();
        // Stored as AsyncOperation*, so code that reads the cached pointer back has to cast to
        // that type and not to the derived one.
        ScriptingObjectSetCachedPtr(wrapper, static_cast<AsyncOperation*>(op));
        AsyncOperationSetScriptingObject(*op, wrapper);
    }
    // Set before Begin, because the completion drops the request's reference to the operation and
    // so has to find it there, however early it comes.
    request.SetAsyncOperation(op);
    const WebRequestError error = request.Begin();
    if (error != kWebErrorOK)
        RaiseCode(error);
    return wrapper;
}

// No string is converted here, so nothing stands between the sent check and the change, and one
// check is enough.
void OrvixWebRequest_InternalSetMethod(ScriptingObjectPtr self, int32_t method)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent and its request method can no longer be altered");
    request.SetMethod(static_cast<uint32_t>(method));
}

void OrvixWebRequest_InternalSetCustomMethod(ScriptingObjectPtr self, ScriptingStringPtr method)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent and its request method can no longer be altered");
    const CoreString text = ToUtf8(method);
    // The conversion lies between the first check and the change, so the state is read once more
    // just before the request is touched. This second check raises the text of the error code, not
    // the message above.
    if (request.IsSent())
        RaiseCode(kWebErrorCannotModifyRequest);
    request.SetCustomMethod(text.c_str());
}

// The state decides, not the result code: outside the two error states the answer is null. Null
// also comes back when the code has no text, so a caller that must know whether the request failed
// should ask get_isNetworkError and get_isHttpError.
ScriptingStringPtr OrvixWebRequest_get_error(ScriptingObjectPtr self)
{
    OrvixWebRequest& request = RequestOf(self);
    const WebRequestState state = request.GetState();
    if (state != kWebRequestNetworkError && state != kWebRequestHttpError)
        return nullptr;
    const char* message = GetWebErrorString(request.GetResult());
    return message ? ScriptingStringFromUtf8(message) : nullptr;
}

ScriptingStringPtr OrvixWebRequest_InternalGetUrl(ScriptingObjectPtr self)
{
    return ScriptingStringFromUtf8(RequestOf(self).GetUrl().c_str());
}

// Takes the same steps as OrvixWebRequest_InternalSetCustomMethod. The converted text is held in a
// local so that the pointer given to SetUrl stays valid during the call.
void OrvixWebRequest_InternalSetUrl(ScriptingObjectPtr self, ScriptingStringPtr url)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent and its URL cannot be altered");
    const CoreString text = ToUtf8(url);
    if (request.IsSent())
        RaiseCode(kWebErrorCannotModifyRequest);
    request.SetUrl(text.c_str());
}

int64_t OrvixWebRequest_get_responseCode(ScriptingObjectPtr self) { return RequestOf(self).GetResponseCode(); }
bool OrvixWebRequest_get_isDone(ScriptingObjectPtr self) { return RequestOf(self).IsFinished(); }
// This and the next call compare one state with two different values, so for a given state at most
// one of them is true. OrvixWebRequest_get_error gives a text only in these same two states.
bool OrvixWebRequest_get_isNetworkError(ScriptingObjectPtr self) { return RequestOf(self).GetState() == kWebRequestNetworkError; }
bool OrvixWebRequest_get_isHttpError(ScriptingObjectPtr self) { return RequestOf(self).GetState() == kWebRequestHttpError; }

void OrvixWebRequest_InternalSetRequestHeader(ScriptingObjectPtr self, ScriptingStringPtr name, ScriptingStringPtr value)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent and its request headers cannot be altered");
    // Name and value are both converted before the second check, so a failure in either conversion
    // leaves the headers unchanged.
    const CoreString n = ToUtf8(name);
    const CoreString v = ToUtf8(value);
    if (request.IsSent())
        RaiseCode(kWebErrorCannotModifyRequest);
    // The header list can refuse the pair; its error code then becomes the exception, so the
    // managed caller does not have to test a result.
    const WebRequestError error = request.GetRequestHeaders().AddRequestHeader(n.c_str(), v.c_str(), true);
    if (error != kWebErrorOK)
        RaiseCode(error);
}

// Null means that the request has no upload handler. A handler that is still set but has lost its
// managed object raises instead, so the two cases stay distinct for the caller.
ScriptingObjectPtr OrvixWebRequest_GetUploadHandler(ScriptingObjectPtr self)
{
    return ManagedOf(RequestOf(self).GetUploadHandler(), "UploadHandler has already been destroyed");
}

void OrvixWebRequest_set_uploadHandler(ScriptingObjectPtr self, ScriptingObjectPtr handler)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent; cannot modify the upload handler");
    // A null handler and a managed handler whose native side was destroyed both arrive here as
    // null, so SetUploadHandler cannot tell them apart.
    const WebRequestError error = request.SetUploadHandler(NativeOf<UploadHandler>(handler));
    if (error != kWebErrorOK)
        RaiseCode(error);
}

ScriptingObjectPtr OrvixWebRequest_GetDownloadHandler(ScriptingObjectPtr self)
{
    return ManagedOf(RequestOf(self).GetDownloadHandler(), "DownloadHandler has already been destroyed");
}

// Mirrors OrvixWebRequest_set_uploadHandler: one sent check, then the request itself accepts or
// refuses the handler, and a refusal is raised as the text of its code.
void OrvixWebRequest_set_downloadHandler(ScriptingObjectPtr self, ScriptingObjectPtr handler)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent; cannot modify the download handler");
    const WebRequestError error = request.SetDownloadHandler(NativeOf<DownloadHandler>(handler));
    if (error != kWebErrorOK)
        RaiseCode(error);
}

void OrvixWebRequest_set_timeout(ScriptingObjectPtr self, int32_t seconds)
{
    OrvixWebRequest& request = RequestOf(self);
    RaiseIfSent(request, "OrvixWebRequest has already been sent; cannot modify the timeout");
    // Seconds become milliseconds, and negative values count as 0: 30 gives 30000 and -5 gives 0.
    // The value is widened to 64 bits before the multiplication, since 2147483647 * 1000 does not
    // fit in 32 bits.
    request.SetTimeout(static_cast<uint64_t>(seconds > 0 ? seconds : 0) * 1000);
}

void DownloadHandler_InternalCreateBuffer(ScriptingObjectPtr self)
{
    DownloadHandlerBuffer* handler = DownloadHandlerBuffer::Create();
    // The cast to the base comes before the pointer loses its type, because
    // NativeOf<DownloadHandler> reads it back as exactly that base. The binding then ties the
    // handler back to self, which is what OrvixWebRequest_GetDownloadHandler returns later.
    ScriptingObjectSetCachedPtr(self, static_cast<DownloadHandler*>(handler));
    DownloadHandlerBindScriptingObject(handler, self);
}

// Overlays the OrvixEngine.Hash128 that the managed side passes by reference, so its size of 16
// bytes and the order of the words have to match that type.
struct ManagedHash128
{
    uint32_t words[4];
};

void DownloadHandler_InternalCreateAssetBundleCached(ScriptingObjectPtr self, ScriptingStringPtr url, ScriptingStringPtr cacheName,
    const ManagedHash128* hash, uint32_t crc)
{
    // Both texts live in locals until the function ends, which keeps the two c_str() pointers
    // valid throughout Create.
    const CoreString urlText = ToUtf8(url), nameText = ToUtf8(cacheName);
    Hash128Words version = {{hash->words[0], hash->words[1], hash->words[2], hash->words[3]}};
    DownloadHandlerAssetBundle* handler = DownloadHandlerAssetBundle::Create(urlText.c_str(), nameText.c_str(), version, crc);
    ScriptingObjectSetCachedPtr(self, static_cast<DownloadHandler*>(handler));
    DownloadHandlerBindScriptingObject(handler, self);
}

void DownloadHandler_InternalDestroy(ScriptingObjectPtr self)
{
    DownloadHandler* handler = NativeOf<DownloadHandler>(self);
    if (handler == nullptr)
        return;
    // Unbinding comes first, while the handler is certainly still alive; the release comes last
    // because it may end the handler's life. If something else still holds a reference, the
    // handler lives on without a managed object, and ManagedOf then raises for it.
    DownloadHandlerBindScriptingObject(handler, nullptr);
    ScriptingObjectSetCachedPtr(self, nullptr);
    DownloadHandlerRelease(handler);
}

// Raises for a destroyed handler, whereas DownloadHandler_InternalDestroy returns quietly, so
// destroying twice is allowed but reading afterwards is not.
ScriptingStringPtr DownloadHandler_GetContentType(ScriptingObjectPtr self)
{
    DownloadHandler* handler = NativeOf<DownloadHandler>(self);
    if (handler == nullptr)
        RaiseNullReferenceFormatted("%s", "DownloadHandler has already been destroyed");
    return ScriptingStringFromUtf8(handler->GetContentType().c_str());
}

ScriptingArrayPtr DownloadHandlerBuffer_InternalGetData(ScriptingObjectPtr self)
{
    // Cast in two steps: first to the base the pointer was stored as, then down to the buffer. The
    // second cast is unchecked too, so this call belongs only on managed objects made by
    // DownloadHandler_InternalCreateBuffer.
    DownloadHandlerBuffer* handler = static_cast<DownloadHandlerBuffer*>(NativeOf<DownloadHandler>(self));
    if (handler == nullptr)
        RaiseNullReferenceFormatted("%s", "DownloadHandlerBuffer has already been destroyed");
    // One copy under the handler's lock: a transfer still appending cannot tear it.
    const dynamic_array<uint8_t> data = handler->CopyData();
    // The array length and the copy length both come from the local copy, so they agree even if
    // more bytes arrive in the meantime.
    ScriptingArrayPtr array = ScriptingArrayCreate(GetMonoManagerScriptTable().byte, 1, static_cast<int32_t>(data.size()));
    // An empty body gives an array of length zero rather than null, with nothing to copy.
    if (!data.empty())
        memcpy(ScriptingArrayElementPtr(array, 0, 1), data.data(), data.size());
    return array;
}

void DownloadHandlerBuffer_InternalSetMaximumSize(ScriptingObjectPtr self, int64_t bytes)
{
    DownloadHandlerBuffer* handler = static_cast<DownloadHandlerBuffer*>(NativeOf<DownloadHandler>(self));
    if (handler == nullptr)
        RaiseNullReferenceFormatted("%s", "DownloadHandlerBuffer has already been destroyed");
    // Tested before the cast to unsigned, which would turn -1 into 18446744073709551615, in effect
    // no limit at all. Zero is passed on as it is.
    if (bytes < 0)
        RaiseArgumentException("%s", "The maximum size of a download buffer cannot be negative");
    handler->SetMaximumSize(static_cast<uint64_t>(bytes));
}

void UploadHandler_InternalCreateRaw(ScriptingObjectPtr self, ScriptingArrayPtr bytes)
{
    // A null array and an empty one are treated differently: null makes a handler without a body,
    // whose Read answers kNoData, while an empty array raises. The check comes before Create, so
    // no handler exists yet when the exception leaves.
    if (bytes != nullptr && ScriptingArrayLength(bytes) <= 0)
        RaiseArgumentException("%s", "Cannot create a data handler without payload data");
    // Create copies the bytes, so the managed array may be changed or collected afterwards without
    // touching the body. An array of 3 elements gives a body of 3 bytes.
    UploadHandlerRaw* handler = bytes ? UploadHandlerRaw::Create(ScriptingArrayElementPtr(bytes, 0, 1), static_cast<uint64_t>(ScriptingArrayLength(bytes)))
                                      : UploadHandlerRaw::Create(nullptr, 0);
    // Stored as UploadHandler*, the type that the destroy call, the content type call and the
    // request's setter read back. The handler's initial reference belongs to self from here on.
    ScriptingObjectSetCachedPtr(self, static_cast<UploadHandler*>(handler));
    UploadHandlerBindScriptingObject(handler, self);
}

void UploadHandler_InternalDestroy(ScriptingObjectPtr self)
{
    UploadHandler* handler = NativeOf<UploadHandler>(self);
    if (handler == nullptr)
        return;
    // Same order as for download handlers: unbind, clear, release. The release gives up the
    // reference the handler was created with; if it was the last, the handler is deleted inside
    // the call, so nothing may use it afterwards.
    UploadHandlerBindScriptingObject(handler, nullptr);
    ScriptingObjectSetCachedPtr(self, nullptr);
    UploadHandlerRelease(handler);
}

void UploadHandlerRaw_InternalSetContentType(ScriptingObjectPtr self, ScriptingStringPtr type)
{
    UploadHandler* handler = NativeOf<UploadHandler>(self);
    if (handler == nullptr)
        RaiseNullReferenceFormatted("%s", "UploadHandlerRaw has already been destroyed");
    // The temporary string lives until the end of this statement, and SetContentType copies the
    // text into the handler before that.
    handler->SetContentType(ToUtf8(type).c_str());
}

// The engine's URL parser for the managed URL helpers: null when no absolute URL results.
ScriptingStringPtr WebRequestUtils_InternalResolveUrl(ScriptingStringPtr base, ScriptingStringPtr reference)
{
    const CoreString ref = ScriptingStringToCore(reference);
    // Without a base the reference is resolved against itself, so an absolute one comes through
    // and a relative one gives no URL.
    const CoreString from = base ? ScriptingStringToCore(base) : ref;
    std::string resolved;
    if (base && (ref.empty() || ref[0] == '#'))
    {
        // An empty or fragment-only reference keeps the base's whole path and query and takes only its own
        // fragment; the transfer library's relative rule would drop the last path segment.
        std::string target = host::ResolveURL(from.c_str(), from.c_str());
        if (!target.empty())
        {
            // find gives npos when there is no '#', and erase would throw for that position; the
            // minimum turns it into the length, where erase removes nothing. A base ending in
            // /a/b?q=1#x with the reference #y becomes /a/b?q=1 and then /a/b?q=1#y; with an empty
            // reference it stays /a/b?q=1.
            target.erase(std::min(target.find('#'), target.size()));
            target.append(ref.c_str(), ref.size());
            // Resolved against itself so that the newly added fragment goes through the parser as
            // well. If the base gave no URL, this step is skipped and the caller gets null.
            resolved = host::ResolveURL(target, target);
        }
    }
    else
        resolved = host::ResolveURL(from.c_str(), ref.c_str());
    return resolved.empty() ? nullptr : ScriptingStringFromUtf8(resolved.c_str());
}

// Each entry pairs a managed name with its native function. The name is plain text, so when a
// managed parameter list changes, the text and the function's parameters have to be changed
// together. Two names, GetDownloadHandler and get_downloadHandler, lead to the same function.
void RegisterWebRequestBindings()
{
    // The request's life calls go by their bare names (any signature binds to them), the rest with theirs.
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalCreate", OrvixWebRequest_InternalCreate),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalDestroy", OrvixWebRequest_InternalDestroy),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalBegin", OrvixWebRequest_InternalBegin),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalSetMethod(OrvixEngine.Networking.OrvixWebRequest/OrvixWebRequestMethod)",
            OrvixWebRequest_InternalSetMethod),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalSetCustomMethod(System.String)", OrvixWebRequest_InternalSetCustomMethod),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::get_error()", OrvixWebRequest_get_error),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalGetUrl()", OrvixWebRequest_InternalGetUrl),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalSetUrl(System.String)", OrvixWebRequest_InternalSetUrl),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::get_responseCode()", OrvixWebRequest_get_responseCode),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::get_isDone()", OrvixWebRequest_get_isDone),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::get_isNetworkError()", OrvixWebRequest_get_isNetworkError),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::get_isHttpError()", OrvixWebRequest_get_isHttpError),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::InternalSetRequestHeader(System.String,System.String)",
            OrvixWebRequest_InternalSetRequestHeader),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::GetUploadHandler()", OrvixWebRequest_GetUploadHandler),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::set_uploadHandler(OrvixEngine.Networking.UploadHandler)",
            OrvixWebRequest_set_uploadHandler),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::GetDownloadHandler()", OrvixWebRequest_GetDownloadHandler),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::get_downloadHandler()", OrvixWebRequest_GetDownloadHandler),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::set_downloadHandler(OrvixEngine.Networking.DownloadHandler)",
            OrvixWebRequest_set_downloadHandler),
        ORVIX_ICALL("OrvixEngine.Networking.OrvixWebRequest::set_timeout(System.Int32)", OrvixWebRequest_set_timeout),
        ORVIX_ICALL("OrvixEngine.Networking.DownloadHandler::InternalCreateBuffer()", DownloadHandler_InternalCreateBuffer),
        ORVIX_ICALL("OrvixEngine.Networking.DownloadHandler::INTERNAL_CALL_InternalCreateAssetBundleCached(OrvixEngine.Networking.DownloadHandler,"
                    "System.String,System.String,OrvixEngine.Hash128&,System.UInt32)",
            DownloadHandler_InternalCreateAssetBundleCached),
        ORVIX_ICALL("OrvixEngine.Networking.DownloadHandler::InternalDestroy()", DownloadHandler_InternalDestroy),
        ORVIX_ICALL("OrvixEngine.Networking.DownloadHandler::GetContentType()", DownloadHandler_GetContentType),
        ORVIX_ICALL("OrvixEngine.Networking.DownloadHandlerBuffer::InternalGetData()", DownloadHandlerBuffer_InternalGetData),
        ORVIX_ICALL("OrvixEngine.Networking.DownloadHandlerBuffer::InternalSetMaximumSize(System.Int64)", DownloadHandlerBuffer_InternalSetMaximumSize),
        ORVIX_ICALL("OrvixEngine.Networking.UploadHandler::InternalCreateRaw(System.Byte[])", UploadHandler_InternalCreateRaw),
        ORVIX_ICALL("OrvixEngine.Networking.UploadHandler::InternalDestroy()", UploadHandler_InternalDestroy),
        ORVIX_ICALL("OrvixEngine.Networking.UploadHandlerRaw::InternalSetContentType(System.String)", UploadHandlerRaw_InternalSetContentType),
        ORVIX_ICALL("OrvixEngineInternal.WebRequestUtils::InternalResolveUrl(System.String,System.String)", WebRequestUtils_InternalResolveUrl),
    };
    RegisterInternalCallTable(kCalls);
    // Hands redirects to CallRedirectTo, which picks the managed method or the native resolver
    // anew on each call, so this can be set whether or not the managed module is there.
    SetWebRequestRedirectResolver(&CallRedirectTo);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterWebRequestBindings)
} // namespace
