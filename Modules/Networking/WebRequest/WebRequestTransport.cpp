#include "Modules/Networking/WebRequest/WebRequestTransport.h"

#include <cstring>

#include "Classes/Orvix/Web/WWWConnection.h"
#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/HeaderHelper.h"
#include "Modules/Networking/WebRequest/UploadHandler.h"
#include "Modules/Networking/WebRequest/WebRequestResponses.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Serialization/Files/FileSystem.h"

namespace
{
// A method name goes on the request line as it is: only a token may, so that no text of a caller can
// end the line or add headers.
bool IsMethodToken(const char* method)
{
    if (method[0] == 0)
        return false;
    for (const char* p = method; *p; ++p)
    {
        const char c = *p;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && strchr("!#$%&'*+-.^_`|~", c) == nullptr)
            return false;
    }
    return true;
}

const char* MethodText(const TransportSendParams& params)
{
    switch (params.method)
    {
    case kWebRequestGET: return "GET";
    case kWebRequestPOST: return "POST";
    case kWebRequestPUT: return "PUT";
    case kWebRequestHEAD: return "HEAD";
    case kWebRequestCustom: return params.customMethod.c_str();
    default: return "unknown";
    }
}

TransportiPhone* T(void* transport) { return static_cast<TransportiPhone*>(transport); }
} // namespace

uint64_t PlatformTimeoutSeconds(uint64_t timeoutMilliseconds)
{
    // The connection takes whole seconds and hears 0 as no limit at all, so a request limit under a second
    // gets one second: it must still bound a server that never answers, where no data comes to check it.
    const uint64_t seconds = timeoutMilliseconds / 1000;
    return timeoutMilliseconds != 0 && seconds == 0 ? 1 : seconds;
}

bool IsFileURL(const char* url)
{
    static const char kScheme[] = "file://";
    for (int i = 0; i < 7; ++i)
    {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i])
            return false;
    }
    return true;
}

TransportiPhone::~TransportiPhone()
{
    Cleanup();
}

void TransportiPhone::Abort()
{
    Mutex::AutoLock lock(m_ConnectionLock);
    // Set even without a connection, so that a Send about to start one refuses.
    m_Aborted.store(true, std::memory_order_release);
    m_Error.store(kWebErrorAborted, std::memory_order_release);
    if (m_Connection)
        AbortWWWConnection(m_Connection);
}

void TransportiPhone::Cleanup()
{
    Mutex::AutoLock lock(m_ConnectionLock);
    if (m_Connection)
    {
        DestroyWWWConnection(m_Connection);
        m_Connection = nullptr;
    }
}

void TransportiPhone::Finish()
{
    Mutex::AutoLock lock(m_ConnectionLock);
    if (m_Connection)
    {
        WaitForWWWConnection(m_Connection);
        AbortWWWConnection(m_Connection);
    }
}

WebRequestError TransportiPhone::GetResultError()
{
    {
        Mutex::AutoLock lock(m_ConnectionLock);
        if (m_Connection)
            WaitForWWWConnection(m_Connection);
    }
    if (GetResponseCode() >= 400)
        return kWebErrorGenericHttpError;
    return GetError();
}

int64_t TransportiPhone::GetResponseCode()
{
    return m_Response ? m_Response->GetStatusCode() : -1;
}

WebRequestError TransportiPhone::Send(const TransportSendParams& params)
{
    if (m_Aborted.load(std::memory_order_acquire))
        return kWebErrorAborted;
    // Only a redirect can bring a file URL here: a server must never make a request read a local file.
    if (IsFileURL(params.url.c_str()))
        return kWebErrorUnsupportedProtocol;
    const char* method = MethodText(params);
    if (params.method == kWebRequestCustom && !IsMethodToken(method))
        return kWebErrorInvalidMethod;
    m_StartTime = GetTimeSinceStartup();
    m_Timeout = static_cast<double>(params.timeoutMilliseconds) / 1000.0;

    host::HeaderList headers = EngineStringDictionaryCreate(params.headers ? params.headers->Count() : 0);
    if (params.headers)
        for (size_t i = 0; i < params.headers->Count(); ++i)
            EngineStringDictionarySet(headers, params.headers->At(i).name, params.headers->At(i).value);

    m_UploadHandler = params.uploadHandler;
    m_DownloadHandler.store(params.downloadHandler, std::memory_order_release);
    m_Response = params.response;
    m_Error.store(kWebErrorOK, std::memory_order_release);

    // The whole body is in one buffer before the connection starts.
    dynamic_array<uint8_t> body(kMemTempAlloc);
    if (m_UploadHandler)
    {
        const uint64_t n = m_UploadHandler->GetRemainingBytes();
        body.resize_uninitialized(n);
        uint64_t have = 0;
        while (have < n)
        {
            const uint64_t got = m_UploadHandler->Read(body.data() + have, 1, n - have);
            if (got == UploadHandler::kNoData)
                return kWebErrorAborted;
            if (got == 0)
                break;
            have += got;
        }
        body.resize_uninitialized(have);
    }

    WWWConnection* connection = nullptr;
    {
        Mutex::AutoLock lock(m_ConnectionLock);
        if (m_Aborted.load(std::memory_order_acquire))
            return kWebErrorAborted;
        // The previous hop's connection is over; only the last one stays for Finish and Cleanup.
        if (m_Connection)
            DestroyWWWConnection(m_Connection);
        m_Connection = connection = CreateWWWConnection(this, method, headers, params.url.c_str());
    }
    StartWWWConnection(connection, body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()), true,
        PlatformTimeoutSeconds(params.timeoutMilliseconds));
    return GetError();
}

bool TransportiPhone::TimedOut()
{
    if (m_Timeout <= 0.0 || GetTimeSinceStartup() - m_StartTime < m_Timeout)
        return false;
    // As by Abort, but the code is the timeout's, in place before the job thread wakes. The connection
    // cannot go away during a callback, so no lock is taken here.
    m_Aborted.store(true, std::memory_order_release);
    m_Error.store(kWebErrorTimeout, std::memory_order_release);
    AbortWWWConnection(m_Connection);
    return true;
}

void TransportiPhone::OnResponse(int32_t status, uint32_t expectedLength, const char* headerText)
{
    DownloadHandler* download = m_DownloadHandler.load(std::memory_order_acquire);
    if (m_Response)
    {
        m_Response->SetStatusCode(status);
        if (headerText)
        {
            m_Response->GetResponseHeaders().ParseResponseHeaders(headerText);
            // Every response sets it, so a redirect's type never outlives a final answer that has none.
            if (download)
            {
                const CoreString* type = m_Response->GetResponseHeaders().GetValue("Content-Type");
                download->SetContentType(type ? type->c_str() : "");
            }
        }
    }
    if (expectedLength != 0 && download)
        download->ReceiveContentLength(expectedLength);
}

void TransportiPhone::OnHttpError(int32_t status)
{
    if (m_Response)
        m_Response->SetStatusCode(status);
    m_Error.store(kWebErrorGenericHttpError, std::memory_order_release);
}

void TransportiPhone::OnReceivedData(const uint8_t* bytes, uint32_t length, uint32_t expectedLength)
{
    if (m_Aborted.load(std::memory_order_acquire) || TimedOut())
        return;
    // Redirect bodies never reach the handler.
    if (StatusHelper::IsRedirectStatus(GetResponseCode()))
        return;
    if (DownloadHandler* download = m_DownloadHandler.load(std::memory_order_acquire))
    {
        download->ReceiveContentLength(expectedLength);
        // A handler that refuses the bytes with an error of its own (a buffer past its limit) ends the
        // transfer with that error, as a timeout does, rather than being fed the rest of the body. An error
        // response keeps its own code: the refused bytes are only the server's error page.
        if (download->ReceiveData(bytes, length) < length && m_Error.load(std::memory_order_acquire) == kWebErrorOK &&
            !IsWebRequestSuccess(download->GetError()))
        {
            m_Aborted.store(true, std::memory_order_release);
            m_Error.store(download->GetError(), std::memory_order_release);
            AbortWWWConnection(m_Connection);
        }
    }
}

void TransportiPhone::OnSentBodyData(uint32_t total)
{
    if (TimedOut())
        return;
    if (m_UploadHandler)
        m_UploadHandler->OnBytesSent(total);
}

void TransportiPhone::OnFailed(int32_t platformError)
{
    // An abort's own code stands; the connection's cancel report must not replace it.
    if (!m_Aborted.load(std::memory_order_acquire))
        m_Error.store(MapPlatformError(platformError), std::memory_order_release);
}

void TransportiPhone::OnComplete()
{
    m_DownloadHandler.store(nullptr, std::memory_order_release);
}

void WebRequestTransportOnResponseStatus(void* transport, int32_t status, uint32_t expectedLength, const char* headerText)
{
    T(transport)->OnResponse(status, expectedLength, headerText);
}
void WebRequestTransportOnResponseHeaders(void* transport, int32_t status, const char*) { T(transport)->OnHttpError(status); }
void WebRequestTransportOnReceivedData(void* transport, const uint8_t* bytes, uint32_t length, uint32_t expectedLength)
{
    T(transport)->OnReceivedData(bytes, length, expectedLength);
}
void WebRequestTransportOnSentBodyData(void* transport, uint32_t total, uint32_t) { T(transport)->OnSentBodyData(total); }
void WebRequestTransportOnFailed(void* transport, int32_t platformError, const char*) { T(transport)->OnFailed(platformError); }
void WebRequestTransportOnComplete(void* transport) { T(transport)->OnComplete(); }

WebRequestError TransportVFS::Send(const TransportSendParams& params)
{
    if (m_Aborted.load(std::memory_order_acquire))
        return kWebErrorAborted;
    if (params.method != kWebRequestGET)
        return kWebErrorInvalidMethod;
    const char* path = IsFileURL(params.url.c_str()) ? params.url.c_str() + 7 : params.url.c_str();
    FileAccessor file;
    if (!file.Open(path, kFileOpenRead))
    {
        m_StatusCode.store(404, std::memory_order_release);
        return kWebErrorGenericHttpError;
    }
    m_StatusCode.store(200, std::memory_order_release);
    const uint64_t size = file.Size();
    DownloadHandler* download = params.downloadHandler;
    if (download)
        download->ReceiveContentLength(static_cast<uint32_t>(size));
    uint64_t remaining = size;
    if (remaining == 0)
    {
        file.Close();
        return kWebErrorOK;
    }
    uint8_t chunk[kChunkSize];
    for (;;)
    {
        uint64_t got = 0;
        if (!file.Read(remaining < kChunkSize ? remaining : static_cast<uint64_t>(kChunkSize), chunk, &got))
            break;
        if (m_Aborted.load(std::memory_order_acquire))
        {
            file.Close();
            return kWebErrorAborted;
        }
        // A refused chunk ends the transmission at the next one; the last one ends it as read.
        if (download && download->ReceiveData(chunk, static_cast<uint32_t>(got)) < got)
            m_Aborted.store(true, std::memory_order_release);
        remaining -= got;
        if (remaining == 0 || got == 0)
            break;
    }
    file.Close();
    return remaining == 0 ? kWebErrorOK : kWebErrorReadError;
}
