#pragma once
// The managed web request module (the handlers keep their native link at byte 16, so they carry Dispose
// without the interface): requests, their handlers and asynchronous operation, the URL helpers
// the native pipeline calls by name, form bodies, and the older WWW wrapper. Transfers run natively; these
// classes check arguments, own handlers on disposal and turn outcomes into bytes and text.
#include "Host/ManagedRuntime/Collections.h"
#include "Host/ManagedRuntime/Console.h"
#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace OrvixEngine
{
class WebRequestForm;
class Texture2D;

namespace Networking
{
class DownloadHandler : public System::Object
{
    MR_CLASS(DownloadHandler, System::Object)
    intptr_t m_Ptr;

    void ctor() { Super::ctor(); }
    ~DownloadHandler() noexcept(false) { InternalDestroy(); }
    // Released now: the finaliser has nothing left to do.
    void Dispose()
    {
        InternalDestroy();
        System::GC::SuppressFinalize(this);
    }
    Ref<System::Array<uint8_t>> get_data() { return GetData(); }
    Ref<String> get_text() { return GetText(); }
    virtual Ref<System::Array<uint8_t>> GetData() { return nullptr; }
    virtual Ref<String> GetText();
    // The response's charset when the registry knows it (a warning and UTF-8 when not), else UTF-8.
    Ref<System::Text::Encoding> ChooseTextEncoding();

    void InternalCreateBuffer() { MR_INTERNAL_CALL(InternalCreateBuffer, this); }
    void InternalDestroy() { MR_INTERNAL_CALL(InternalDestroy, this); }
    Ref<String> GetContentType() { MR_INTERNAL_CALL(GetContentType, this); }
    static void INTERNAL_CALL_InternalCreateAssetBundleCached(Ref<DownloadHandler> self, Ref<String> url, Ref<String> cacheName, Hash128& hash,
        uint32_t crc)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_InternalCreateAssetBundleCached, self, url, cacheName, hash, crc);
    }
};
MR_ASSERT_OFFSET(DownloadHandler, m_Ptr, 16);

class DownloadHandlerBuffer : public DownloadHandler
{
    MR_CLASS(DownloadHandlerBuffer, DownloadHandler)
    void ctor()
    {
        Super::ctor();
        InternalCreateBuffer();
    }
    Ref<System::Array<uint8_t>> GetData() override { return InternalGetData(); }
    Ref<System::Array<uint8_t>> InternalGetData() { MR_INTERNAL_CALL(InternalGetData, this); }
    // The most body bytes it keeps (0: no limit); a longer body ends the transfer as a network error.
    void SetMaximumSize(int64_t bytes) { InternalSetMaximumSize(bytes); }
    void InternalSetMaximumSize(int64_t bytes) { MR_INTERNAL_CALL(InternalSetMaximumSize, this, bytes); }
};

// Streams the body into an asset-bundle load, through the asset-bundle cache; the bytes stay native.
class DownloadHandlerAssetBundle : public DownloadHandler
{
    MR_CLASS(DownloadHandlerAssetBundle, DownloadHandler)
    void ctor(Ref<String> url, Ref<String> cacheName, Hash128 hash, uint32_t crc)
    {
        Super::ctor();
        INTERNAL_CALL_InternalCreateAssetBundleCached(this, url, cacheName, hash, crc);
    }
    Ref<System::Array<uint8_t>> GetData() override;
    Ref<String> GetText() override;
};

class UploadHandler : public System::Object
{
    MR_CLASS(UploadHandler, System::Object)
    intptr_t m_Ptr;

    void ctor() { Super::ctor(); }
    ~UploadHandler() noexcept(false) { InternalDestroy(); }
    void Dispose()
    {
        InternalDestroy();
        System::GC::SuppressFinalize(this);
    }
    void set_contentType(Ref<String> value) { SetContentType(value); }
    virtual void SetContentType(Ref<String>) {}

    void InternalCreateRaw(Ref<System::Array<uint8_t>> data) { MR_INTERNAL_CALL(InternalCreateRaw, this, data); }
    void InternalDestroy() { MR_INTERNAL_CALL(InternalDestroy, this); }
};
MR_ASSERT_OFFSET(UploadHandler, m_Ptr, 16);

class UploadHandlerRaw : public UploadHandler
{
    MR_CLASS(UploadHandlerRaw, UploadHandler)
    void ctor(Ref<System::Array<uint8_t>> data)
    {
        Super::ctor();
        InternalCreateRaw(data);
    }
    void SetContentType(Ref<String> value) override { InternalSetContentType(value); }
    void InternalSetContentType(Ref<String> value) { MR_INTERNAL_CALL(InternalSetContentType, this, value); }
};

class OrvixWebRequest;

class OrvixWebRequestAsyncOperation : public AsyncOperation
{
    MR_CLASS(OrvixWebRequestAsyncOperation, AsyncOperation)
    Ref<OrvixWebRequest> webRequest;
    void ctor() { Super::ctor(); }
};

// The request's fields, in a base of their own so that they come before the disposal interface's table and
// the link stays at byte 16, where the native side reads it. Scripts see the fields as the request's.
class OrvixWebRequestFields : public System::Object
{
public:
    intptr_t m_Ptr;
    bool disposeDownloadHandlerWithRequest;
    bool disposeUploadHandlerWithRequest;
};

class OrvixWebRequest : public OrvixWebRequestFields, public System::IDisposable
{
    MR_CLASS(OrvixWebRequest, System::Object)
    // The verb kind the native side is given; 4 sends the custom method text.
    enum class OrvixWebRequestMethod : int32_t
    {
        Get = 0,
        Post = 1,
        Put = 2,
        Head = 3,
        Custom = 4,
    };

    void ctor(Ref<String> url, Ref<String> method);
    void ctor(Ref<String> url, Ref<String> method, Ref<DownloadHandler> downloadHandler, Ref<UploadHandler> uploadHandler);
    ~OrvixWebRequest() noexcept(false);
    void Dispose() override;

    static Ref<OrvixWebRequest> Get(Ref<String> url);
    static Ref<OrvixWebRequest> Post(Ref<String> url, Ref<WebRequestForm> form);
    static Ref<OrvixWebRequest> GetAssetBundle(Ref<String> url, CachedAssetBundle cachedAssetBundle, uint32_t crc);

    Ref<String> get_url() { return InternalGetUrl(); }
    void set_url(Ref<String> value);
    void set_method(Ref<String> value);
    void SetHeader(Ref<String> name, Ref<String> value);
    void set_timeout(int32_t seconds) { MR_INTERNAL_CALL(set_timeout, this, seconds); }
    Ref<OrvixWebRequestAsyncOperation> SendRequest();
    bool get_disposeDownloadHandlerOnDispose() { return disposeDownloadHandlerWithRequest; }
    void set_disposeDownloadHandlerOnDispose(bool value) { disposeDownloadHandlerWithRequest = value; }
    bool get_disposeUploadHandlerOnDispose() { return disposeUploadHandlerWithRequest; }
    void set_disposeUploadHandlerOnDispose(bool value) { disposeUploadHandlerWithRequest = value; }

    void InternalCreate() { MR_INTERNAL_CALL(InternalCreate, this); }
    void InternalDestroy() { MR_INTERNAL_CALL(InternalDestroy, this); }
    Ref<OrvixWebRequestAsyncOperation> InternalBegin() { MR_INTERNAL_CALL(InternalBegin, this); }
    void InternalSetMethod(OrvixWebRequestMethod method) { MR_INTERNAL_CALL(InternalSetMethod, this, method); }
    void InternalSetCustomMethod(Ref<String> method) { MR_INTERNAL_CALL(InternalSetCustomMethod, this, method); }
    Ref<String> get_error() { MR_INTERNAL_CALL(get_error, this); }
    Ref<String> InternalGetUrl() { MR_INTERNAL_CALL(InternalGetUrl, this); }
    void InternalSetUrl(Ref<String> url) { MR_INTERNAL_CALL(InternalSetUrl, this, url); }
    int64_t get_responseCode() { MR_INTERNAL_CALL(get_responseCode, this); }
    bool get_isDone() { MR_INTERNAL_CALL(get_isDone, this); }
    bool get_isNetworkError() { MR_INTERNAL_CALL(get_isNetworkError, this); }
    bool get_isHttpError() { MR_INTERNAL_CALL(get_isHttpError, this); }
    void InternalSetRequestHeader(Ref<String> name, Ref<String> value) { MR_INTERNAL_CALL(InternalSetRequestHeader, this, name, value); }
    Ref<UploadHandler> GetUploadHandler() { MR_INTERNAL_CALL(GetUploadHandler, this); }
    void set_uploadHandler(Ref<UploadHandler> value) { MR_INTERNAL_CALL(set_uploadHandler, this, value); }
    Ref<DownloadHandler> GetDownloadHandler() { MR_INTERNAL_CALL(GetDownloadHandler, this); }
    Ref<DownloadHandler> get_downloadHandler() { MR_INTERNAL_CALL(get_downloadHandler, this); }
    void set_downloadHandler(Ref<DownloadHandler> value) { MR_INTERNAL_CALL(set_downloadHandler, this, value); }

private:
    void DisposeHandlers();
};
MR_ASSERT_OFFSET(OrvixWebRequest, m_Ptr, 16);
} // namespace Networking
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::Networking::OrvixWebRequest::OrvixWebRequestMethod)

namespace OrvixEngine
{

// Byte-level escaping of form bodies and URL texts.
class WebRequestTranscoder : public System::Object
{
    MR_CLASS(WebRequestTranscoder, System::Object)
    static Ref<System::Array<uint8_t>> DataEncode(Ref<System::Array<uint8_t>> bytes);
    // The text's bytes in the encoding (UTF-8 when not given), escaped; and back.
    static Ref<String> URLEncode(Ref<String> text);
    static Ref<String> URLEncode(Ref<String> text, Ref<System::Text::Encoding> encoding);
    static Ref<String> URLDecode(Ref<String> text);
    static Ref<String> URLDecode(Ref<String> text, Ref<System::Text::Encoding> encoding);
};

// URL-encoded form bodies and their Content-Type.
class WebRequestForm : public System::Object
{
    MR_CLASS(WebRequestForm, System::Object)
    Ref<System::Collections::Generic::List<System::Array<uint8_t>>> formData;
    Ref<System::Collections::Generic::List<String>> fieldNames;

    void ctor();
    // The value's bytes in the encoding, UTF-8 when not given.
    void AddField(Ref<String> fieldName, Ref<String> value);
    void AddField(Ref<String> fieldName, Ref<String> value, Ref<System::Text::Encoding> encoding);
    static Ref<System::Text::Encoding> get_DefaultEncoding();
    Ref<System::Collections::Generic::Dictionary<String, String>> get_headers();
    Ref<System::Array<uint8_t>> get_data();
};

// The older web access class: a request sent at construction, waited for by yielding it.
class WWW : public ScriptedYieldInstruction, public System::IDisposable
{
    MR_CLASS(WWW, ScriptedYieldInstruction)
    Ref<Networking::OrvixWebRequest> _uwr;

    void ctor(Ref<String> url);
    void ctor(Ref<String> url, Ref<WebRequestForm> form);
    void ctor(Ref<String> url, Ref<System::Array<uint8_t>> postData);
    void ctor(Ref<String> url, Ref<System::Array<uint8_t>> postData, Ref<System::Collections::Generic::Dictionary<String, String>> headers);
    // A cached bundle download (DownloadCachedBundle's).
    void ctor(Ref<String> url, Ref<String> name, Hash128 hash, uint32_t crc);
    ~WWW() noexcept(false) {}
    void Dispose() override { _uwr->Dispose(); }
    bool get_keepWaiting() override { return !_uwr->get_isDone(); }
    Ref<String> get_url() { return _uwr->get_url(); }
    Ref<System::Array<uint8_t>> get_bytes();
    Ref<String> get_text();
    Ref<String> get_error();
    // The downloaded image in a new readable texture; a 2 x 2 one while unfinished, null after a network error.
    Ref<Texture2D> get_texture();
    // The bundle of the given version (the hash's last word), checked against crc when it is not 0.
    static Ref<WWW> DownloadCachedBundle(Ref<String> url, int32_t version) { return DownloadCachedBundle(url, version, 0); }
    static Ref<WWW> DownloadCachedBundle(Ref<String> url, int32_t version, uint32_t crc);
    // A null text or encoding gives null, an empty text itself.
    static Ref<String> EscapeUrlText(Ref<String> s);
    static Ref<String> EscapeUrlText(Ref<String> s, Ref<System::Text::Encoding> e);
    static Ref<String> UnEscapeURL(Ref<String> s);
    static Ref<String> UnEscapeURL(Ref<String> s, Ref<System::Text::Encoding> e);

private:
    bool EnsureDoneOrReport();
};
} // namespace OrvixEngine

namespace OrvixEngineInternal
{
using mr::Ref;
using System::String;

class WebRequestUtils : public System::Object
{
    MR_CLASS(WebRequestUtils, System::Object)
    // The next URL of a redirect: the location made absolute against the URL that was redirected.
    static Ref<String> RedirectTo(Ref<String> baseUri, Ref<String> redirectUri);
    // Every URL a request is given goes through here.
    static Ref<String> NormaliseRequestUrl(Ref<String> targetUrl, Ref<String> localUrl);
    // The engine's URL parser: the reference resolved against the base (null base: absolute only);
    // null when no absolute URL results.
    static Ref<String> InternalResolveUrl(Ref<String> baseUrl, Ref<String> reference) { MR_INTERNAL_CALL(InternalResolveUrl, baseUrl, reference); }
};
} // namespace OrvixEngineInternal

