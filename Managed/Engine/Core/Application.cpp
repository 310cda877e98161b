// The application's hooks for the engine (log messages, memory warnings, the before-render notice) and
// the host calls built as script text.
#include "Managed/Engine/Core/EngineServices.h"

#include <cstddef>
#include <cstring>

#include "Managed/Engine/Core/CoreModule.h"

namespace
{
// Script-call texts: arguments are script literals, texts escaped and quoted, lists in brackets.
const char16_t kNullArgument[] = u"null";
const char16_t kArgumentSeparator[] = u",";
const char16_t kListOpening[] = u"[";
const char16_t kListClosing[] = u"]";
const char16_t kQuoteCharacter[] = u"\"\\\"\"";
const struct
{
    const char16_t* from;
    const char16_t* to;
} kTextEscapes[] = {
    {u"\\", u"\\\\"}, {u"\"", u"\\\""}, {u"\n", u"\\n"}, {u"\r", u"\\r"},
    // Characters a script literal cannot hold are dropped.
    {u"\u0000", u""}, {u"\u2028", u""}, {u"\u2029", u""},
};

using mr::Ref;
using System::String;

Ref<String> ScriptCallText(const char16_t* units) { return mr::Str(units); }

template<class T>
bool IsBoxed(const Ref<System::Object>& o)
{
    return o->klass == mr::ClassOf<T>::Get();
}

// An array element as managed code sees it: a reference, or a value boxed.
Ref<System::Object> ElementAsObject(System::Array<void>* array, int32_t index)
{
    mr::Class* element = array->klass->elementClass;
    char* at = static_cast<char*>(array->GetElementsAddress()) + static_cast<ptrdiff_t>(index) * array->GetElementSize();
    if (!element->IsValueType())
    {
        void* stored = *reinterpret_cast<void**>(at);
        return element->IsInterface() && element->toObject && stored ? element->toObject(stored) : static_cast<System::Object*>(stored);
    }
    System::Object* boxed = mr::NewBoxed(element);
    memcpy(mr::UnboxAddress(boxed), at, static_cast<size_t>(element->valueSize));
    return boxed;
}

// "\u0000" as a literal would end the text early: it is made by length.
Ref<String> EscapeFrom(const char16_t* from) { return from[0] == 0 ? String::FromUtf16(from, 1) : ScriptCallText(from); }
} // namespace

namespace OrvixEngine
{
// The mobile players: the iOS, Android, Tizen, Windows-store, and two console handhelds' values.
bool Application::get_runsOnMobilePlatform()
{
    switch (get_platform())
    {
    case 8:
    case 11:
    case 18:
    case 19:
    case 20:
    case 23:
        return true;
    default:
        return false;
    }
}

void Application::CallExternalFunction(Ref<String> functionName, Ref<System::Array<System::Object>> args)
{
    Internal_ExternalCall(BuildExternalInvocation(functionName, args));
}

void Application::EvaluateExternalScript(Ref<String> script)
{
    Ref<String> text = script;
    if (text->get_Length() > 0 && text->get_Chars(text->get_Length() - 1) != u';')
        text = String::Concat(text, mr::Str(";"));
    Internal_ExternalCall(text);
}

Ref<String> Application::BuildExternalInvocation(Ref<String> functionName, Ref<System::Array<System::Object>> args)
{
    Ref<System::Text::StringBuilder> call = mr::New<System::Text::StringBuilder>();
    call->Append(functionName)->Append(u'(');
    const int32_t count = args->get_Length();
    for (int32_t i = 0; i < count; ++i)
    {
        if (i)
            call->Append(ScriptCallText(kArgumentSeparator));
        call->Append(FormatExternalArgument((*args)[i]));
    }
    call->Append(u')')->Append(u';');
    return call->ToString();
}

Ref<String> Application::FormatExternalArgument(Ref<System::Object> o)
{
    if (!o)
        return ScriptCallText(kNullArgument);
    if (Ref<String> text = mr::As<String>(o))
    {
        for (const auto& escape : kTextEscapes)
            text = text->Replace(EscapeFrom(escape.from), ScriptCallText(escape.to));
        return String::Concat(mr::Str("\""), text, mr::Str("\""));
    }
    if (IsBoxed<char16_t>(o))
    {
        const char16_t c = mr::Unbox<char16_t>(o.Get());
        if (c == u'"')
            return ScriptCallText(kQuoteCharacter);
        const char16_t quoted[] = {u'"', c, u'"'};
        return String::FromUtf16(quoted, 3);
    }
    if (IsBoxed<float>(o) || IsBoxed<double>(o) || IsBoxed<int32_t>(o) || IsBoxed<int16_t>(o) || IsBoxed<uint32_t>(o) || IsBoxed<uint16_t>(o) ||
        IsBoxed<uint8_t>(o))
        return o->ToString();
    const bool isArray = o->klass->IsArray();
    Ref<System::Collections::IList> list = mr::As<System::Collections::IList>(o);
    if (isArray || list)
    {
        Ref<System::Text::StringBuilder> text = mr::New<System::Text::StringBuilder>();
        text->Append(ScriptCallText(kListOpening));
        System::Array<void>* array = isArray ? static_cast<System::Array<void>*>(static_cast<System::Object*>(o.Get())) : nullptr;
        const int32_t count = array ? array->get_Length() : list->get_Count();
        for (int32_t i = 0; i < count; ++i)
        {
            if (i)
                text->Append(ScriptCallText(kArgumentSeparator));
            text->Append(FormatExternalArgument(array ? ElementAsObject(array, i) : list->get_Item(i)));
        }
        return text->Append(ScriptCallText(kListClosing))->ToString();
    }
    return FormatExternalArgument(o->ToString());
}

void Application::AddLogMessageHandler(Ref<LogMessageHandler> handler)
{
    MR_STATICS();
    logHandler = mr::Cast<LogMessageHandler>(System::Delegate::Combine(logHandler, handler));
    SetLogCallbackDefined(true);
}

void Application::RemoveLogMessageHandler(Ref<LogMessageHandler> handler)
{
    MR_STATICS();
    logHandler = mr::Cast<LogMessageHandler>(System::Delegate::Remove(logHandler, handler));
}

void Application::CallLogCallback(Ref<String> logString, Ref<String> stackTrace, LogType type, bool invokedOnMainThread)
{
    MR_STATICS();
    if (invokedOnMainThread)
        if (Ref<LogMessageHandler> handler = logHandler)
            handler->Invoke(logString, stackTrace, type);
    if (Ref<LogMessageHandler> handler = threadedLogHandler)
        handler->Invoke(logString, stackTrace, type);
}

void Application::CallLowMemory()
{
    MR_STATICS();
    if (Ref<LowMemoryHandler> handler = lowMemoryHandler)
        handler->Invoke();
}

void Application::InvokeOnBeforeRender()
{
    MR_STATICS();
    if (Ref<Events::OrvixAction<>> handler = beforeRenderHandler)
        handler->Invoke();
}

MR_DESCRIBE(Application, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(lowMemoryHandler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(logHandler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(threadedLogHandler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(beforeRenderHandler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(get_isPlaying);
    MR_METHOD(get_isEditor);
    MR_METHOD(get_platform);
    MR_METHOD(get_runsOnMobilePlatform);
    MR_METHOD(get_persistentDataPath);
    MR_METHOD(get_temporaryCachePath);
    MR_METHOD(get_orvixVersion);
    MR_METHOD(get_version);
    MR_METHOD(get_identifier);
    MR_METHOD(get_productName);
    MR_METHOD(get_cloudProjectId);
    MR_METHOD(OpenURL);
    MR_METHOD(set_targetFrameRate);
    MR_METHOD(get_systemLanguage);
    MR_METHOD(get_internetReachability);
    MR_METHOD(CallExternalFunction);
    MR_METHOD(EvaluateExternalScript);
    MR_METHOD(BuildExternalInvocation, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(FormatExternalArgument, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_ExternalCall, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(AddLogMessageHandler);
    MR_METHOD(RemoveLogMessageHandler);
    MR_METHOD(SetLogCallbackDefined, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CallLogCallback, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CallLowMemory, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeOnBeforeRender, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(Application::LogMessageHandler, Application)
{
    b.template Method<&LogMessageHandler::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE_NESTED(Application::LowMemoryHandler, Application)
{
    b.template Method<&LowMemoryHandler::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
} // namespace OrvixEngine
