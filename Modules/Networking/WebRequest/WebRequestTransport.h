#pragma once
// One transmission of a web request at a time: TransportiPhone hands it to the shell's web connection,
// TransportVFS reads a file URL through the engine's file layer on the job thread.
#include <atomic>
#include <cstdint>

#include "Modules/Networking/WebRequest/WebRequestError.h"
#include "Modules/Networking/WebRequest/WebRequestResponses.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Mutex.h"

class DownloadHandler;
class UploadHandler;
struct WWWConnection;

enum OrvixWebRequestMethod : uint32_t
{
    kWebRequestGET = 0,
    kWebRequestPOST = 1,
    kWebRequestPUT = 2,
    kWebRequestHEAD = 3,
    kWebRequestCustom = 4,
};

// The transport's interface over the types a request is made of: its header list, its handlers and the
// record of one response.
template <class Headers, class Download, class Upload, class Responses>
class TransportProto
{
public:
    // What one transmission is given, built on the job thread's stack; the copies are the request's
    // memory, under its label.
    struct SendParams
    {
        CoreString url{kMemWebRequest};
        uint64_t timeoutMilliseconds = 0;
        uint32_t method = kWebRequestGET;
        CoreString customMethod{kMemWebRequest};
        const Headers* headers = nullptr;
        Upload* uploadHandler = nullptr;
        Download* downloadHandler = nullptr;
        typename Responses::Record* response = nullptr;
    };

    virtual ~TransportProto() = default;
    virtual void Abort() = 0;
    // Releases the platform connection of the last transmission.
    virtual void Cleanup() = 0;
    // Waits for the platform connection to finish, then closes it.
    virtual void Finish() = 0;
    virtual WebRequestError GetError() = 0;
    // Returns when the transmission has ended.
    virtual WebRequestError Send(const SendParams& params) = 0;
    virtual WebRequestError GetResultError() = 0;
    virtual int64_t GetResponseCode() = 0;
    virtual bool IsSynchronous() const { return true; }
};

class OrvixWebRequestTransport : public TransportProto<HeaderHelper, DownloadHandler, UploadHandler, ResponseHelper>
{
};

typedef OrvixWebRequestTransport::SendParams TransportSendParams;

class TransportiPhone : public OrvixWebRequestTransport
{
public:
    ~TransportiPhone() override;
    void Abort() override;
    void Cleanup() override;
    void Finish() override;
    WebRequestError GetError() override { return static_cast<WebRequestError>(m_Error.load(std::memory_order_acquire)); }
    WebRequestError Send(const TransportSendParams& params) override;
    WebRequestError GetResultError() override;
    int64_t GetResponseCode() override;

    // The shell's callbacks, on a connection thread while the job thread waits in Send.
    void OnResponse(int32_t status, uint32_t expectedLength, const char* headerText);
    void OnHttpError(int32_t status);
    void OnReceivedData(const uint8_t* bytes, uint32_t length, uint32_t expectedLength);
    void OnSentBodyData(uint32_t total);
    void OnFailed(int32_t platformError);
    void OnComplete();

private:
    bool TimedOut();

    UploadHandler* m_UploadHandler = nullptr;
    std::atomic<DownloadHandler*> m_DownloadHandler{nullptr};
    StatusHelper* m_Response = nullptr;
    // Abort may come from any thread while the job thread cleans up: the connection is only created,
    // aborted and destroyed under this lock.
    Mutex m_ConnectionLock;
    WWWConnection* m_Connection = nullptr;
    std::atomic<bool> m_Aborted{false};
    std::atomic<uint32_t> m_Error{kWebErrorOK};
    double m_StartTime = 0.0;
    double m_Timeout = 0.0;
};

class TransportVFS : public OrvixWebRequestTransport
{
public:
    enum : uint32_t { kChunkSize = 32768 };
    void Abort() override { m_Aborted.store(true, std::memory_order_release); }
    void Cleanup() override {}
    void Finish() override {}
    WebRequestError GetError() override { return m_Aborted.load(std::memory_order_acquire) ? kWebErrorAborted : kWebErrorOK; }
    WebRequestError Send(const TransportSendParams& params) override;
    WebRequestError GetResultError() override { return kWebErrorOK; }
    int64_t GetResponseCode() override { return static_cast<int64_t>(m_StatusCode.load(std::memory_order_acquire)); }

private:
    std::atomic<bool> m_Aborted{false};
    std::atomic<uint64_t> m_StatusCode{0};
};

// "file://" compared ASCII case-insensitively.
bool IsFileURL(const char* url);
// The interval the platform connection gets for a request's limit: whole seconds, 0 only without a limit.
uint64_t PlatformTimeoutSeconds(uint64_t timeoutMilliseconds);
