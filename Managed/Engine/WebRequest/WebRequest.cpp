/*
 * Builds and sends web requests, encodes and decodes the text they carry, and describes the
 * request types to the managed runtime. A URL goes through WebRequestUtils::NormaliseRequestUrl
 * before a request takes it, and a form's fields become one body in WebRequestForm::get_data, with
 * the same byte encoder that WebRequestTranscoder uses. The Get, Post and GetAssetBundle factories
 * return requests that are not sent yet. WWW wraps such a request and starts it in its own
 * constructor, so handlers and headers are set before that call, and its getters check that the
 * request is done before they read a result.
 */
#include "Managed/Engine/WebRequest/WebRequest.h"

#include <string>

#include "Host/ManagedRuntime/Regex.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Rendering/Graphics.h"
#include "Managed/Engine/Textures/Textures.h"

namespace
{
const char kModule[] = "OrvixEngine.OrvixWebRequestModule.dll";
// Every URL a request is given is read against this when it is not absolute.
const char kLocalBaseUrl[] = "http://localhost/";
// Left as they are: no URL parser may touch them.
const char* const kPassThroughPrefixes[] = {"data:", "blob:"};
// A bare host name with a dotted domain, an optional port and path ("example.com/x").
const char kDomainPattern[] = "^([A-Za-z0-9-]+\\.)+[A-Za-z]{2,}(:[0-9]+)?(/.*)?$";
// Shared by WebRequestForm::get_headers and by the raw posts of WWW, so raw bytes are announced to
// the server just as an encoded form is.
const char kFormContentType[] = "application/x-www-form-urlencoded";

// Lower-case digits, used by Encode: byte 0xE9 gives "%e9". EscapeUnsafeUrlBytes has its own
// upper-case table and would give "%E9".
const char kHexDigits[] = "0123456789abcdef";
const uint8_t kUrlEscape = '%';
// URLEncode writes a space this way and URLDecode reads it back. Form bodies and DataEncode write
// kDataSpace instead; URLDecode understands that form too, as an ordinary escape.
const char kUrlSpace[] = "+";
const char kDataSpace[] = "%20";
// Printable bytes that never go into a URL or a form body as they are.
const char kUrlForbidden[] = "@&;:<>=?\"'/\\!#%+$,{}|^[]`()*";

using mr::Ref;
using System::String;
typedef System::Array<uint8_t> Bytes;

// Copies byte for byte with no change of encoding, so bytes above 127 survive. The array length is
// an int32_t, which bounds the text that can be passed.
Ref<Bytes> ToBytes(const std::string& s)
{
    Ref<Bytes> out = mr::NewArray<uint8_t>(static_cast<int32_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i)
        (*out)[static_cast<int32_t>(i)] = static_cast<uint8_t>(s[i]);
    return out;
}

// Percent-encodes n bytes, with the caller choosing how a space is written. With "+" as the space,
// "a&b c" becomes "a%26b+c". The input is bytes, not characters, so a character that takes two
// bytes in its encoding gives two escapes.
std::string Encode(const uint8_t* bytes, int32_t n, const char* space)
{
    std::string out;
    // Only a first guess: input that is escaped throughout needs three characters per byte, and
    // the string then grows past this.
    out.reserve(static_cast<size_t>(n) * 2);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t b = bytes[i];
        // Tested ahead of the printable range, which starts at 32 as well: a space is not in
        // kUrlForbidden, so the next branch would copy it raw.
        if (b == 32)
            out += space;
        else if (b >= 32 && b <= 126 && strchr(kUrlForbidden, b) == nullptr)
            out += static_cast<char>(b);
        else
        {
            out += static_cast<char>(kUrlEscape);
            // The high half of the byte comes first: 0x26 ('&') gives the digits 2 and 6, hence
            // "%26".
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 15];
        }
    }
    return out;
}

// Takes both letter cases, so escapes written by Encode and by EscapeUnsafeUrlBytes can both be
// read. The result is 0 to 15, or -1 for a byte that is no hex digit.
int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes Encode in one pass from left to right, and output is never scanned again: "%2541" gives
// "%41", not "A". The space text must not be empty, since an empty one would match everywhere
// without moving i forward. An escape byte with fewer than two bytes after it is copied as it
// stands, so "%4" at the end stays "%4".
std::string Decode(const std::string& in, uint8_t escape, const char* space)
{
    std::string out;
    out.reserve(in.size());
    const size_t spaceLength = strlen(space);
    for (size_t i = 0; i < in.size();)
    {
        // The space text is looked for before the escape byte, so a space text that itself begins
        // with that byte would still be recognised whole.
        if (i + spaceLength <= in.size() && in.compare(i, spaceLength, space) == 0)
        {
            out += ' ';
            i += spaceLength;
        }
        else if (static_cast<uint8_t>(in[i]) == escape && i + 2 < in.size())
        {
            const int hi = HexValue(static_cast<uint8_t>(in[i + 1]));
            const int lo = HexValue(static_cast<uint8_t>(in[i + 2]));
            // "%41" gives 4 * 16 + 1 = 65, 'A'. If either digit is not hexadecimal, the whole
            // escape turns into one '?', and all three bytes are consumed.
            out += hi < 0 || lo < 0 ? '?' : static_cast<char>(hi * 16 + lo);
            i += 3;
        }
        else
            out += in[i++];
    }
    return out;
}

// The URL with the bytes it cannot hold as they are (controls, space, bytes outside ASCII and, unless only
// those are asked for, the unsafe printable ones) escaped, so that the parser takes it and gives back the
// escaped form.
Ref<String> EscapeUnsafeUrlBytes(Ref<String> url, bool keepPrintable = false)
{
    static const char kUpperHex[] = "0123456789ABCDEF";
    const std::string in = url->ToUtf8();
    std::string out;
    out.reserve(in.size());
    for (const char c : in)
    {
        // The unsigned value is needed for the table lookups below: where char is signed, a byte
        // of 128 or more would shift to a negative index.
        const uint8_t b = static_cast<uint8_t>(c);
        // '%' is in neither set, so escapes already in the text are not escaped again. "a b<c"
        // becomes "a%20b%3Cc", or "a%20b<c" when keepPrintable is set.
        if (b <= 32 || b >= 127 || (!keepPrintable && strchr("\"<>^`{|}", b) != nullptr))
        {
            out += '%';
            out += kUpperHex[b >> 4];
            out += kUpperHex[b & 15];
        }
        else
            out += c;
    }
    // Text that needed no escape comes back as the same object, without a new string.
    return out == in ? url : String::FromUtf8(out.data(), out.size());
}

bool StartsWithIgnoringCase(Ref<String> text, const char* prefix)
{
    return text->StartsWith(mr::Str(prefix), System::StringComparison::OrdinalIgnoreCase);
}

// An unlisted code gives an empty text, not a null pointer, so WWW::get_error can append the
// result without a check.
const char* HttpReasonPhrase(int64_t code)
{
    switch (code)
    {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
    }
}
} // namespace

namespace OrvixEngine
{
namespace Networking
{
// Throws on every call, so there is no return value to handle.
Ref<Bytes> DownloadHandlerAssetBundle::GetData()
{
    mr::ThrowNotSupported("Raw data access is not supported for asset bundles");
}

// Without this override the base GetText would run, call GetData and report raw data access rather
// than string access.
Ref<String> DownloadHandlerAssetBundle::GetText()
{
    mr::ThrowNotSupported("String access is not supported for asset bundles");
}

// Decodes whatever GetData of the concrete handler returns. A null or empty body gives the empty
// string before the content type is looked at, so no encoding warning is logged for it.
Ref<String> DownloadHandler::GetText()
{
    Ref<Bytes> data = GetData();
    if (!data || data->get_Length() == 0)
        return String::GetEmpty();
    return ChooseTextEncoding()->GetString(data);
}

// Picks the encoding from the charset part of the content type and falls back to UTF-8 when there
// is no type, no charset, no '=' after it, or a name that GetEncoding refuses. From text/html;
// charset="iso-8859-1" it takes iso-8859-1.
Ref<System::Text::Encoding> DownloadHandler::ChooseTextEncoding()
{
    Ref<System::Text::Encoding> utf8 = System::Text::Encoding::get_UTF8();
    Ref<String> type = GetContentType();
    if (String::IsNullOrEmpty(type))
        return utf8;
    const int32_t at = type->IndexOf(mr::Str("charset"), 0, System::StringComparison::OrdinalIgnoreCase);
    // The search for '=' starts at the word charset, so an '=' in an earlier parameter is not
    // mistaken for this one.
    const int32_t equals = at < 0 ? -1 : type->IndexOf(u'=', at);
    if (equals < 0)
        return utf8;
    Ref<String> name = type->Substring(equals + 1)->Trim();
    Ref<System::Array<char16_t>> quotes = mr::NewArray<char16_t>(2);
    (*quotes)[0] = u'\'';
    (*quotes)[1] = u'"';
    // Trimmed a second time because blanks may sit inside the quotes, where the first Trim could
    // not reach them.
    name = name->Trim(quotes)->Trim();
    // Cuts off parameters that follow: "utf-8; x=1" becomes "utf-8".
    const int32_t semicolon = name->IndexOf(u';');
    if (semicolon >= 0)
        name = name->Substring(0, semicolon);
    try
    {
        return System::Text::Encoding::GetEncoding(name);
    }
    catch (const mr::ManagedException& e)
    {
        // A refused name shows up as an ArgumentException and is recoverable; any other managed
        // exception is rethrown unchanged.
        System::ArgumentException* refused = e.As<System::ArgumentException>();
        if (refused == nullptr)
            throw;
        Debug::LogWarning(String::Join(String::GetEmpty(),
            mr::NewArray<String>({mr::Str("The response names the text encoding \""), name, mr::Str("\", which is not supported; the body is read as UTF-8: "),
                refused->get_Message()})));
        return utf8;
    }
}

// InternalCreate comes before the setters, which pass their values on to the request's Internal
// calls. Both dispose flags start as true, so disposing the request also disposes its handlers
// unless a caller clears a flag. A URL or method that is refused makes construction throw.
void OrvixWebRequest::ctor(Ref<String> url, Ref<String> method)
{
    Super::ctor();
    InternalCreate();
    disposeDownloadHandlerWithRequest = true;
    disposeUploadHandlerWithRequest = true;
    set_url(url);
    set_method(method);
}

void OrvixWebRequest::ctor(Ref<String> url, Ref<String> method, Ref<DownloadHandler> downloadHandler, Ref<UploadHandler> uploadHandler)
{
    ctor(url, method);
    set_downloadHandler(downloadHandler);
    set_uploadHandler(uploadHandler);
}

// Each handler is disposed only if its flag is set and it is present. A caller that wants to keep
// a handler beyond the request's life has to clear that flag before disposing.
void OrvixWebRequest::DisposeHandlers()
{
    if (disposeDownloadHandlerWithRequest)
        if (Ref<DownloadHandler> handler = GetDownloadHandler())
            handler->Dispose();
    if (disposeUploadHandlerWithRequest)
        if (Ref<UploadHandler> handler = GetUploadHandler())
            handler->Dispose();
}

// Does the same release as Dispose for a request that nobody disposed. A zero m_Ptr means there is
// nothing left to release. It is noexcept(false) because destructors are noexcept by default, and
// an exception leaving one would otherwise end the program.
OrvixWebRequest::~OrvixWebRequest() noexcept(false)
{
    if (m_Ptr == 0)
        return;
    DisposeHandlers();
    InternalDestroy();
}

void OrvixWebRequest::Dispose()
{
    if (m_Ptr == 0)
        return;
    // The handlers are looked up through the request, so this has to come before InternalDestroy.
    DisposeHandlers();
    InternalDestroy();
    // The release has just been done, so the collector need not run the finalizer for this object.
    System::GC::SuppressFinalize(this);
}

// Stores the normalised form, so get_url can differ from the text given here: example.com/x gains
// a scheme, and relative text is read against kLocalBaseUrl.
void OrvixWebRequest::set_url(Ref<String> value)
{
    InternalSetUrl(OrvixEngineInternal::WebRequestUtils::NormaliseRequestUrl(value, mr::Str(kLocalBaseUrl)));
}

// Matches without regard to case, since the value is put in upper case first: "put" is found at
// index 2. Any other verb, such as "delete", goes on as the custom method "DELETE".
void OrvixWebRequest::set_method(Ref<String> value)
{
    if (String::IsNullOrEmpty(value))
        mr::Throw<System::ArgumentException>("A request method cannot be null or empty.");
    // The index is cast straight to OrvixWebRequestMethod, so the order must stay that of the
    // enum: GET 0, POST 1, PUT 2, HEAD 3. A new verb needs its place in both, and the loop bound
    // of 4 has to follow.
    static const char* const kVerbs[] = {"GET", "POST", "PUT", "HEAD"};
    Ref<String> upper = value->ToUpper();
    for (int32_t kind = 0; kind < 4; ++kind)
        if (String::Equals(upper, mr::Str(kVerbs[kind])))
        {
            InternalSetMethod(static_cast<OrvixWebRequestMethod>(kind));
            return;
        }
    InternalSetCustomMethod(upper);
}

void OrvixWebRequest::SetHeader(Ref<String> name, Ref<String> value)
{
    if (String::IsNullOrEmpty(name))
        mr::Throw<System::ArgumentException>("A header name cannot be null or empty.");
    // Only null is refused; an empty value is passed on.
    if (!value)
        mr::Throw<System::ArgumentException>("A header value cannot be null.");
    InternalSetRequestHeader(name, value);
}

Ref<OrvixWebRequestAsyncOperation> OrvixWebRequest::SendRequest()
{
    // The result can be null. It is then returned as it is, so callers that use the operation must
    // check it.
    Ref<OrvixWebRequestAsyncOperation> op = InternalBegin();
    if (op)
        op->webRequest = this;
    return op;
}

Ref<OrvixWebRequest> OrvixWebRequest::Get(Ref<String> url)
{
    return mr::New<OrvixWebRequest>(url, mr::Str("GET"), mr::New<DownloadHandlerBuffer>(), Ref<UploadHandler>(nullptr));
}

// The handler receives the URL as given, while the request normalises its own copy in set_url. The
// bundle's name and hash and the crc go to the handler alone; the request itself is a plain GET
// without upload.
Ref<OrvixWebRequest> OrvixWebRequest::GetAssetBundle(Ref<String> url, CachedAssetBundle cachedAssetBundle, uint32_t crc)
{
    Ref<DownloadHandler> handler = mr::New<DownloadHandlerAssetBundle>(url, cachedAssetBundle.m_Name, cachedAssetBundle.m_Hash, crc);
    return mr::New<OrvixWebRequest>(url, mr::Str("GET"), handler, Ref<UploadHandler>(nullptr));
}

// The form supplies both body and headers. A null form gives a POST with a null body and no
// headers set here; a form without fields also gives a null body, but its Content-Type header is
// still set.
Ref<OrvixWebRequest> OrvixWebRequest::Post(Ref<String> url, Ref<WebRequestForm> form)
{
    Ref<OrvixWebRequest> request = mr::New<OrvixWebRequest>(url, mr::Str("POST"));
    Ref<Bytes> body = form ? form->get_data() : nullptr;
    // A form without fields yields a zero-length array, which is turned into null so that both
    // kinds of empty post reach UploadHandlerRaw alike.
    if (body && body->get_Length() == 0)
        body = nullptr;
    request->set_uploadHandler(mr::New<UploadHandlerRaw>(body));
    request->set_downloadHandler(mr::New<DownloadHandlerBuffer>());
    if (form)
    {
        Ref<System::Collections::Generic::Dictionary<String, String>> headers = form->get_headers();
        for (auto pair : *headers)
            request->SetHeader(pair.key, pair.value);
    }
    return request;
}
} // namespace Networking

// Escapes bytes as a form body does, with a space as "%20": the bytes of "a b" become those of
// "a%20b".
Ref<Bytes> WebRequestTranscoder::DataEncode(Ref<Bytes> bytes)
{
    return ToBytes(Encode(bytes->Data(), bytes->get_Length(), kDataSpace));
}

Ref<String> WebRequestTranscoder::URLEncode(Ref<String> text) { return URLEncode(text, System::Text::Encoding::get_UTF8()); }

// The encoding decides which bytes are escaped: é gives "%c3%a9" in UTF-8 but "%e9" in ISO-8859-1.
// The result is plain ASCII, so reading it back as UTF-8 loses nothing.
Ref<String> WebRequestTranscoder::URLEncode(Ref<String> text, Ref<System::Text::Encoding> encoding)
{
    Ref<Bytes> bytes = encoding->GetBytes(text);
    const std::string encoded = Encode(bytes->Data(), bytes->get_Length(), kUrlSpace);
    return String::FromUtf8(encoded.data(), encoded.size());
}

Ref<String> WebRequestTranscoder::URLDecode(Ref<String> text) { return URLDecode(text, System::Text::Encoding::get_UTF8()); }

// Escapes are first turned into raw bytes and the whole run is then read in the given encoding, so
// a character split over several escapes is joined again: "%c3%a9" gives é in UTF-8. A "+" becomes
// a space; a literal plus must arrive as "%2b".
Ref<String> WebRequestTranscoder::URLDecode(Ref<String> text, Ref<System::Text::Encoding> encoding)
{
    // The text's UTF-8 bytes, not its ASCII ones: a character outside ASCII (in a file path) passes through whole.
    const std::string decoded = Decode(text->ToUtf8(), kUrlEscape, kUrlSpace);
    return encoding->GetString(ToBytes(decoded));
}

void WebRequestForm::ctor()
{
    Super::ctor();
    formData = mr::New<System::Collections::Generic::List<Bytes>>();
    fieldNames = mr::New<System::Collections::Generic::List<String>>();
    // Drawn from the shared generator, so a form moves it on by 40 draws; the URL-encoded body has no use for it.
    [[maybe_unused]] uint8_t boundary[40];
    for (int32_t i = 0; i < 40; ++i)
    {
        int32_t r = Random::RandomRangeInt(48, 110);
        // Maps the draws onto digits and letters by skipping the gaps in ASCII: below 58 they are
        // digits already, 58 becomes 65 ('A'), 83 becomes 90 ('Z'), 84 becomes 91 and then 97
        // ('a'), and 109 becomes 122 ('z').
        if (r >= 58)
        {
            r += 7;
            if (r > 90)
                r += 6;
        }
        boundary[i] = static_cast<uint8_t>(r);
    }
}

void WebRequestForm::AddField(Ref<String> fieldName, Ref<String> value) { AddField(fieldName, value, System::Text::Encoding::get_UTF8()); }

// fieldNames and formData run in parallel: entry i of each belongs to the same field, so they must
// grow together. A repeated name is kept as a further field. The value is turned into bytes here,
// in the caller's encoding, while the name stays text until get_data writes it as UTF-8.
void WebRequestForm::AddField(Ref<String> fieldName, Ref<String> value, Ref<System::Text::Encoding> encoding)
{
    fieldNames->Add(fieldName);
    formData->Add(encoding->GetBytes(value));
}

// Not what AddField falls back on: its two-argument form uses UTF-8.
Ref<System::Text::Encoding> WebRequestForm::get_DefaultEncoding() { return System::Text::Encoding::get_ASCII(); }

// Builds a new dictionary on each call, so changes a caller makes to the result do not reach the
// form.
Ref<System::Collections::Generic::Dictionary<String, String>> WebRequestForm::get_headers()
{
    Ref<System::Collections::Generic::Dictionary<String, String>> headers = mr::New<System::Collections::Generic::Dictionary<String, String>>();
    headers->set_Item(mr::Str("Content-Type"), mr::Str(kFormContentType));
    return headers;
}

// Joins the fields in the order they were added, and does so afresh on each call. Fields "a b" =
// "1" and "c" = "x&y" give "a%20b=1&c=x%26y". Names and values are escaped one by one, so the '&'
// and '=' added here are the only raw ones and the body can be split again. A form without fields
// gives an empty array.
Ref<Bytes> WebRequestForm::get_data()
{
    std::string body;
    body.reserve(1024);
    for (int32_t i = 0; i < fieldNames->get_Count(); ++i)
    {
        if (i > 0)
            body += '&';
        const std::string name = fieldNames->get_Item(i)->ToUtf8();
        body += Encode(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int32_t>(name.size()), kDataSpace);
        body += '=';
        Ref<Bytes> value = formData->get_Item(i);
        body += Encode(value->Data(), value->get_Length(), kDataSpace);
    }
    return ToBytes(body);
}

void WWW::ctor(Ref<String> url)
{
    Super::ctor();
    _uwr = Networking::OrvixWebRequest::Get(url);
    _uwr->SendRequest();
}

void WWW::ctor(Ref<String> url, Ref<WebRequestForm> form)
{
    Super::ctor();
    _uwr = Networking::OrvixWebRequest::Post(url, form);
    _uwr->SendRequest();
}

namespace
{
// A request carrying raw bytes as a form would, read into a buffer; not sent yet.
Ref<Networking::OrvixWebRequest> RawPostRequest(Ref<String> url, Ref<Bytes> postData, const char* verb)
{
    Ref<Networking::OrvixWebRequest> request = mr::New<Networking::OrvixWebRequest>(url, mr::Str(verb));
    Ref<Networking::UploadHandlerRaw> upload = mr::New<Networking::UploadHandlerRaw>(postData);
    // Set on the upload handler rather than through SetHeader, so the type travels with the body.
    upload->set_contentType(mr::Str(kFormContentType));
    request->set_uploadHandler(upload);
    request->set_downloadHandler(mr::New<Networking::DownloadHandlerBuffer>());
    return request;
}
} // namespace

void WWW::ctor(Ref<String> url, Ref<Bytes> postData)
{
    Super::ctor();
    _uwr = RawPostRequest(url, postData, "POST");
    _uwr->SendRequest();
}

// The verb follows from the data: null makes this a GET, while an array, even an empty one, makes
// it a POST. The dictionary may be empty but must be there.
void WWW::ctor(Ref<String> url, Ref<Bytes> postData, Ref<System::Collections::Generic::Dictionary<String, String>> headers)
{
    Super::ctor();
    _uwr = RawPostRequest(url, postData, postData ? "POST" : "GET");
    // Headers are added before SendRequest, as the request starts within this constructor and the
    // caller gets no chance to add them later.
    for (auto pair : *headers)
        _uwr->SetHeader(pair.key, pair.value);
    _uwr->SendRequest();
}

void WWW::ctor(Ref<String> url, Ref<String> name, Hash128 hash, uint32_t crc)
{
    Super::ctor();
    CachedAssetBundle bundle;
    bundle.ctor(name, hash);
    _uwr = Networking::OrvixWebRequest::GetAssetBundle(url, bundle, crc);
    _uwr->SendRequest();
}

// The version stands in for a content hash by filling its last word: version 5 gives the words 0,
// 0, 0, 5. A negative version wraps, so -1 gives 4294967295 there.
Ref<WWW> WWW::DownloadCachedBundle(Ref<String> url, int32_t version, uint32_t crc)
{
    Hash128 hash;
    hash.ctor(0, 0, 0, static_cast<uint32_t>(version));
    return mr::New<WWW>(url, String::GetEmpty(), hash, crc);
}

// Gate for the getters that need the body. True means the request is done, though it may have
// failed, so callers still check for a network error. False means an error was logged and the
// caller should return its placeholder.
bool WWW::EnsureDoneOrReport()
{
    if (_uwr->get_isDone())
        return true;
    // A file is read on a worker in moments; a network answer may never come, so it is not waited for.
    if (StartsWithIgnoringCase(_uwr->get_url(), "file://"))
    {
        while (!_uwr->get_isDone())
        {
        }
        return true;
    }
    Debug::LogError(mr::Str("The data of a download that has not finished yet was asked for; wait until the WWW object is done."));
    return false;
}

// An unfinished request, a network error and a missing handler each give a new empty array. An
// HTTP error status is not tested, so the body sent with a 404 can still be read here, and
// likewise in get_text.
Ref<Bytes> WWW::get_bytes()
{
    if (!EnsureDoneOrReport() || _uwr->get_isNetworkError())
        return mr::NewArray<uint8_t>(0);
    Ref<Networking::DownloadHandler> handler = _uwr->get_downloadHandler();
    return handler ? handler->get_data() : mr::NewArray<uint8_t>(0);
}

Ref<String> WWW::get_text()
{
    if (!EnsureDoneOrReport() || _uwr->get_isNetworkError())
        return String::GetEmpty();
    Ref<Networking::DownloadHandler> handler = _uwr->get_downloadHandler();
    return handler ? handler->get_text() : String::GetEmpty();
}

// The outcomes differ: a request that is not finished gives a fresh 2 by 2 texture, whereas a
// network error or a missing handler gives null.
Ref<Texture2D> WWW::get_texture()
{
    if (!EnsureDoneOrReport())
        return mr::New<Texture2D>(2, 2);
    Ref<Networking::DownloadHandler> handler = _uwr->get_downloadHandler();
    if (_uwr->get_isNetworkError() || !handler)
        return nullptr;
    Ref<Texture2D> texture = mr::New<Texture2D>(2, 2);
    ImageConversion::LoadImage(texture, handler->get_data(), false);
    return texture;
}

// Null means that no error is known, which includes a request still running, so null alone does
// not prove success. A network error takes precedence over the status code. Codes below 400 count
// as no error.
Ref<String> WWW::get_error()
{
    if (!_uwr->get_isDone())
        return nullptr;
    if (_uwr->get_isNetworkError())
        return _uwr->get_error();
    const int64_t code = _uwr->get_responseCode();
    if (code < 400)
        return nullptr;
    // 404 gives "404 Not Found". A code without a listed phrase leaves just the number and the
    // blank after it.
    return mr::Str(std::to_string(code) + " " + HttpReasonPhrase(code));
}

Ref<String> WWW::EscapeUrlText(Ref<String> s) { return EscapeUrlText(s, System::Text::Encoding::get_UTF8()); }
Ref<String> WWW::UnEscapeURL(Ref<String> s) { return UnEscapeURL(s, System::Text::Encoding::get_UTF8()); }

// Null text gives null. The empty text is answered before the encoding is looked at, so it gives
// an empty string even with a null encoding; other text with a null encoding gives null.
Ref<String> WWW::EscapeUrlText(Ref<String> s, Ref<System::Text::Encoding> e)
{
    if (!s)
        return nullptr;
    if (s->get_Length() == 0)
        return String::GetEmpty();
    return e ? WebRequestTranscoder::URLEncode(s, e) : nullptr;
}

// Unlike EscapeUrlText, a null encoding gives null here even for empty text.
Ref<String> WWW::UnEscapeURL(Ref<String> s, Ref<System::Text::Encoding> e)
{
    if (!s || !e)
        return nullptr;
    return s->get_Length() == 0 ? s : WebRequestTranscoder::URLDecode(s, e);
}
} // namespace OrvixEngine

namespace OrvixEngineInternal
{
// Tries the location as an absolute URL first and reads it against baseUri when that fails; if
// neither works it throws a FormatException, so a caller never gets null.
Ref<String> WebRequestUtils::RedirectTo(Ref<String> baseUri, Ref<String> redirectUri)
{
    // The absolute form is escaped; escapes the location already has stay as they are.
    Ref<String> location = EscapeUnsafeUrlBytes(redirectUri);
    Ref<String> result;
    // A location that starts with '/' is a path on the base's host and skips the absolute attempt.
    // The length is tested first because get_Chars(0) on an empty text would raise an index
    // exception.
    if (redirectUri->get_Length() == 0 || redirectUri->get_Chars(0) != u'/')
        result = InternalResolveUrl(nullptr, location);
    if (!result)
        result = InternalResolveUrl(baseUri, location);
    if (!result)
        mr::Throw<System::FormatException>("Invalid URI: the redirect location cannot be made into an absolute URL.");
    return result;
}

// Turns what a caller typed into an absolute URL by trying readings in a fixed order: pass-through
// prefix, rooted path, bare domain, absolute URL, then relative to localUrl. The first that
// resolves wins, and a FormatException is thrown when none does.
Ref<String> WebRequestUtils::NormaliseRequestUrl(Ref<String> targetUrl, Ref<String> localUrl)
{
    for (const char* prefix : kPassThroughPrefixes)
        if (targetUrl->StartsWith(mr::Str(prefix)))
            return targetUrl;
    // Built once; the data segment holding it is scanned, so the collector keeps it.
    static System::Text::RegularExpressions::Regex* s_Domain = mr::New<System::Text::RegularExpressions::Regex>(mr::Str(kDomainPattern)).Get();
    Ref<String> base = InternalResolveUrl(nullptr, localUrl);
    if (!base)
        mr::Throw<System::FormatException>("Invalid URI: the local base URL is not absolute.");
    const char16_t first = targetUrl->get_Chars(0); // an empty target raises the index exception
    Ref<String> resolved;
    if (first == u'/')
        resolved = InternalResolveUrl(base, targetUrl);
    // Puts the base's scheme in front, the part before its first ':', so example.com/x is read as
    // http. This must precede the absolute attempt: in a text like example.com:8080/x, URL syntax
    // would allow the part before the colon to be a scheme.
    if (!resolved && s_Domain->IsMatch(targetUrl))
        targetUrl = String::Concat(base->Substring(0, base->IndexOf(u':')), mr::Str("://"), targetUrl);
    // A text with a percent sign is taken as escaped already: it keeps its own text, but for the bytes no URL
    // holds as they are (a raw space beside an escape), which the parser would refuse. Any other text is
    // parsed into its escaped form.
    const bool escaped = targetUrl->Contains(mr::Str("%"));
    Ref<String> parsed = EscapeUnsafeUrlBytes(targetUrl, escaped);
    // Text starting with '.', such as "../x", is relative by its form and goes straight to the
    // base.
    if (!resolved && first != u'.')
        resolved = InternalResolveUrl(nullptr, parsed);
    if (!resolved)
        resolved = InternalResolveUrl(base, parsed);
    if (!resolved)
        mr::Throw<System::FormatException>("Invalid URI: the URL cannot be parsed.");
    // File targets return as text rather than in the parser's escaped form, with escapes undone if
    // there were any, so "%20" becomes a real space in the path. The checks above still apply: a
    // file target that cannot be resolved has already thrown.
    if (StartsWithIgnoringCase(targetUrl, "file://"))
        return escaped ? OrvixEngine::WebRequestTranscoder::URLDecode(targetUrl) : targetUrl;
    return resolved;
}
} // namespace OrvixEngineInternal

namespace OrvixEngine
{
namespace Networking
{
// The blocks from here on list members by name for the runtime. A member that is renamed, added or
// removed in a class has to be changed in its block as well.
MR_DESCRIBE(DownloadHandler, kModule, "OrvixEngine.Networking")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(Dispose);
    MR_METHOD(get_data);
    MR_METHOD(get_text);
    MR_VIRTUAL(GetData);
    MR_VIRTUAL(GetText);
    MR_METHOD(ChooseTextEncoding, mr::kMethodPrivate);
    MR_METHOD(InternalCreateBuffer);
    MR_METHOD(InternalDestroy);
    MR_METHOD(GetContentType);
    MR_METHOD(INTERNAL_CALL_InternalCreateAssetBundleCached, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(DownloadHandlerBuffer, kModule, "OrvixEngine.Networking")
{
    MR_CTOR();
    MR_VIRTUAL(GetData);
    MR_METHOD(InternalGetData);
    MR_METHOD(SetMaximumSize);
    MR_METHOD(InternalSetMaximumSize);
}
MR_DESCRIBE(DownloadHandlerAssetBundle, kModule, "OrvixEngine.Networking")
{
    // Constructors that take arguments are listed by their parameter types, which must match the
    // declaration exactly.
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, Hash128, uint32_t);
    MR_VIRTUAL(GetData);
    MR_VIRTUAL(GetText);
}
MR_DESCRIBE(UploadHandler, kModule, "OrvixEngine.Networking")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(Dispose);
    MR_METHOD(set_contentType);
    MR_VIRTUAL(SetContentType);
    MR_METHOD(InternalCreateRaw);
    MR_METHOD(InternalDestroy);
}
MR_DESCRIBE(UploadHandlerRaw, kModule, "OrvixEngine.Networking")
{
    MR_CTOR_OVERLOAD(Ref<Bytes>);
    MR_VIRTUAL(SetContentType);
    MR_METHOD(InternalSetContentType);
}
MR_DESCRIBE(OrvixWebRequestAsyncOperation, kModule, "OrvixEngine.Networking")
{
    MR_FIELD(webRequest, mr::kFieldPrivate);
    MR_CTOR();
}
MR_DESCRIBE(OrvixWebRequest, kModule, "OrvixEngine.Networking")
{
    b.Attributes(mr::kTypeAttrSealed);
    b.template Implements<System::IDisposable>();
    // Declared in the fields' base, described here as the request's own.
    b.Field("m_Ptr", static_cast<intptr_t Self::*>(&Self::m_Ptr), mr::kFieldPrivate);
    // The casts are needed because C++ gives a pointer to an inherited member the type of the base
    // that declares it, not of Self.
    b.Field("disposeDownloadHandlerWithRequest", static_cast<bool Self::*>(&Self::disposeDownloadHandlerWithRequest), mr::kFieldPrivate);
    b.Field("disposeUploadHandlerWithRequest", static_cast<bool Self::*>(&Self::disposeUploadHandlerWithRequest), mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, Ref<DownloadHandler>, Ref<UploadHandler>);
    MR_METHOD(Dispose);
    MR_METHOD(Get);
    MR_METHOD(Post);
    MR_METHOD(GetAssetBundle);
    MR_METHOD(get_url);
    MR_METHOD(set_url);
    MR_METHOD(set_method);
    MR_METHOD(SetHeader);
    MR_METHOD(set_timeout);
    MR_METHOD(SendRequest);
    MR_METHOD(get_disposeDownloadHandlerOnDispose);
    MR_METHOD(set_disposeDownloadHandlerOnDispose);
    MR_METHOD(get_disposeUploadHandlerOnDispose);
    MR_METHOD(set_disposeUploadHandlerOnDispose);
    MR_METHOD(InternalCreate);
    MR_METHOD(InternalDestroy);
    MR_METHOD(InternalBegin);
    MR_METHOD(InternalSetMethod);
    MR_METHOD(InternalSetCustomMethod);
    MR_METHOD(get_error);
    MR_METHOD(InternalGetUrl);
    MR_METHOD(InternalSetUrl);
    MR_METHOD(get_responseCode);
    MR_METHOD(get_isDone);
    MR_METHOD(get_isNetworkError);
    MR_METHOD(get_isHttpError);
    MR_METHOD(InternalSetRequestHeader);
    MR_METHOD(GetUploadHandler);
    MR_METHOD(set_uploadHandler);
    MR_METHOD(GetDownloadHandler);
    MR_METHOD(get_downloadHandler);
    MR_METHOD(set_downloadHandler);
}
} // namespace Networking
} // namespace OrvixEngine

// Done by hand, without MR_DESCRIBE, because the enum has no module or namespace of its own here:
// Describe places it inside OrvixWebRequest and then adds its values.
static mr::ClassRegistration s_WebRequestMethodRegistration{&mr::ClassOf<OrvixEngine::Networking::OrvixWebRequest::OrvixWebRequestMethod>::Get};
void mr::Describer<OrvixEngine::Networking::OrvixWebRequest::OrvixWebRequestMethod>::Describe(
    mr::ClassBuilder<OrvixEngine::Networking::OrvixWebRequest::OrvixWebRequestMethod>& b)
{
    b.NestedIn(mr::ClassOf<OrvixEngine::Networking::OrvixWebRequest>::Get(), "OrvixWebRequestMethod");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::Networking::OrvixWebRequest::OrvixWebRequestMethod>::DescribeMembers(
    mr::ClassBuilder<OrvixEngine::Networking::OrvixWebRequest::OrvixWebRequestMethod>& b)
{
    // The first four numbers are the indexes of kVerbs in set_method. CUSTOM does not come out of
    // that loop; other verbs go through InternalSetCustomMethod.
    b.EnumValues({{"GET", 0}, {"POST", 1}, {"PUT", 2}, {"HEAD", 3}, {"CUSTOM", 4}});
}

namespace OrvixEngine
{
MR_DESCRIBE(WebRequestTranscoder, kModule, "OrvixEngine")
{
    MR_METHOD(DataEncode);
    // Overloaded functions are given with their full signature, since the bare name would not tell
    // the compiler which one is meant.
    MR_STATIC_OVERLOAD(URLEncode, Ref<String>(Ref<String>));
    MR_STATIC_OVERLOAD(URLEncode, Ref<String>(Ref<String>, Ref<System::Text::Encoding>));
    MR_STATIC_OVERLOAD(URLDecode, Ref<String>(Ref<String>));
    MR_STATIC_OVERLOAD(URLDecode, Ref<String>(Ref<String>, Ref<System::Text::Encoding>));
}
MR_DESCRIBE(WebRequestForm, kModule, "OrvixEngine")
{
    // These two lists are the whole state of a form; the random boundary drawn in the constructor
    // is not kept.
    MR_FIELD(formData, mr::kFieldPrivate);
    MR_FIELD(fieldNames, mr::kFieldPrivate);
    MR_CTOR();
    MR_OVERLOAD(AddField, void(Ref<String>, Ref<String>));
    MR_OVERLOAD(AddField, void(Ref<String>, Ref<String>, Ref<System::Text::Encoding>));
    MR_METHOD(get_DefaultEncoding);
    MR_METHOD(get_headers);
    MR_METHOD(get_data);
}
MR_DESCRIBE(WWW, kModule, "OrvixEngine")
{
    b.template Implements<System::IDisposable>();
    // The single field of WWW listed here: URL, status and body are all read through this request.
    MR_FIELD(_uwr, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<WebRequestForm>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Bytes>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Bytes>, Ref<System::Collections::Generic::Dictionary<String, String>>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, Hash128, uint32_t);
    MR_METHOD(Dispose);
    MR_VIRTUAL(get_keepWaiting);
    MR_METHOD(get_url);
    MR_METHOD(get_bytes);
    MR_METHOD(get_text);
    MR_METHOD(get_error);
    MR_METHOD(get_texture);
    MR_STATIC_OVERLOAD(DownloadCachedBundle, Ref<WWW>(Ref<String>, int32_t));
    MR_STATIC_OVERLOAD(DownloadCachedBundle, Ref<WWW>(Ref<String>, int32_t, uint32_t));
    MR_STATIC_OVERLOAD(EscapeUrlText, Ref<String>(Ref<String>));
    MR_STATIC_OVERLOAD(EscapeUrlText, Ref<String>(Ref<String>, Ref<System::Text::Encoding>));
    MR_STATIC_OVERLOAD(UnEscapeURL, Ref<String>(Ref<String>));
    MR_STATIC_OVERLOAD(UnEscapeURL, Ref<String>(Ref<String>, Ref<System::Text::Encoding>));
}
} // namespace OrvixEngine

namespace OrvixEngineInternal
{
MR_DESCRIBE(WebRequestUtils, kModule, "OrvixEngineInternal")
{
    MR_METHOD(RedirectTo);
    MR_METHOD(NormaliseRequestUrl);
    MR_METHOD(InternalResolveUrl);
}
} // namespace OrvixEngineInternal
