/*
 * Turns managed exceptions and call stacks into log text, and hooks the unhandled-exception event
 * and the console. RegisterUECatcher subscribes HandleUnhandledException, which logs the whole
 * inner chain and then hands the outermost exception to the native handler.
 * ExtractFormattedStackTrace writes the current thread's frames; ExtractStackTrace and
 * ExtractStringFromExceptionInternal build on it, the latter putting the exceptions' own traces in
 * front. PostprocessStacktrace works on finished text instead, dropping and rewriting lines. Both
 * formatting and cleanup read the static projectFolder, so SetProjectFolder has to run earlier for
 * paths to come out relative.
 */
#include "Managed/Engine/Core/StackTraces.h"

#include <vector>

#include "Managed/Engine/Core/CoreModule.h"

namespace
{
// Frame lines read "Namespace.Class:Method (ParamType,ParamType)", like the traces raises capture; a
// location, when a line carries one, follows as " (at path:line)".
const char16_t kNamespaceSeparator[] = u".";
const char16_t kMemberSeparator[] = u":";
const char16_t kParametersOpening[] = u" (";
const char16_t kParameterSeparator[] = u",";
const char16_t kClosing[] = u")";
const char16_t kLocationOpening[] = u" (at ";
const char16_t kLineBreak[] = u"\n";
// PostprocessStacktrace removes this marker by its length, written there as 5, so the two have to
// change together.
const char16_t kSourceLocation[] = u" in: ";
const char16_t kPathSeparator[] = u"\\";
const char16_t kForwardSeparator[] = u"/";

const char16_t kMessageSeparator[] = u": ";
const char16_t kRethrow[] = u"Rethrow as ";
const char kNullException[] = "The exception to describe is null.";
const char kNotAnException[] = "The object to describe is not an exception.";

// Post-processing for the log: blank and separator lines go, the coroutine runner and what called it
// go when stripping, runs of class-library frames shrink to their last one, the logger's own frames go.
const char16_t kSkipPrefix[] = u"---";
const char16_t kStopPrefix[] = u"OrvixEngine.SetupCoroutine:";
// The closing dot is part of each prefix, so "System.IO.File:Open" matches while a class in a
// namespace called "Systems" does not.
const char16_t* const kSystemPrefixes[] = {u"System.", u"Microsoft.", u"Internal.", u"mscorlib.", u"Runtime.", u"OrvixEngine.Internal."};
const char16_t kCutMarker[] = u" (";
const char16_t* const kSkipMarkers[] = {u"OrvixEngine.Debug:", u"OrvixEngine.DebugLogger:", u"OrvixEngine.DebugLogHandler:"};
const char16_t kBracketOpening[] = u"[";
const char16_t kBracketClosing[] = u"]";
// Three characters long, which PostprocessStacktrace relies on when it cuts the prefix off.
const char16_t kFramePrefix[] = u"at ";
const char16_t kAddressOpening[] = u" [0x";
const char16_t kMissingFile[] = u" <unknown file>";

using mr::Ref;
using System::String;

Ref<String> TraceText(const char16_t* units) { return mr::Str(units); }

bool StartsWith(Ref<String> line, const char16_t* prefix) { return line->StartsWith(TraceText(prefix), System::StringComparison::Ordinal); }
bool Contains(Ref<String> line, const char16_t* marker) { return line->IndexOf(TraceText(marker), 0, System::StringComparison::Ordinal) >= 0; }

bool IsSystemFrame(Ref<String> line)
{
    for (const char16_t* prefix : kSystemPrefixes)
        if (StartsWith(line, prefix))
            return true;
    return false;
}

Ref<String> RemoveAll(Ref<String> line, Ref<String> text)
{
    // The test is needed because String.Replace does not accept an empty search text, and
    // projectFolder is empty until a folder is set.
    return String::IsNullOrEmpty(text) ? line : line->Replace(text, String::GetEmpty());
}

Ref<String> ToForwardSeparators(Ref<String> path) { return path->Replace(TraceText(kPathSeparator), TraceText(kForwardSeparator)); }

// The logging classes' frames and the coroutine runner's step carry no location: it would name the
// engine's own sources, never the caller's.
struct UnlocatedFrame
{
    const char* method; // null: every method of the class
    const char* type;
    const char* nameSpace;
};
const UnlocatedFrame kUnlocatedFrames[] = {
    {nullptr, "Debug", "OrvixEngine"},
    {nullptr, "DebugLogger", "OrvixEngine"},
    {nullptr, "DebugLogHandler", "OrvixEngine"},
    {nullptr, "StackTraceUtility", "OrvixEngine"},
    {"InvokeMoveNext", "SetupCoroutine", "OrvixEngine"},
};

// Class and namespace have to match, and the method too where the row names one: every method of
// OrvixEngine.Debug qualifies, but of SetupCoroutine only InvokeMoveNext. The caller makes sure
// method.klass is not null.
bool IsUnlocated(const mr::Method& method)
{
    for (const UnlocatedFrame& f : kUnlocatedFrames)
        if (method.klass->name == f.type && method.klass->nameSpace == f.nameSpace && (f.method == nullptr || method.name == f.method))
            return true;
    return false;
}
} // namespace

namespace OrvixEngine
{
using System::Text::StringBuilder;

// Unhandled exceptions ---------------------------------------------------------------------------------

void UnhandledExceptionHandler::RegisterUECatcher()
{
    MR_STATICS();
    if (!s_Handler)
        s_Handler = System::UnhandledExceptionEventHandler::Create(&HandleUnhandledException);
    // A runtime started again keeps one catcher, not one per start.
    Ref<System::AppDomain> domain = System::AppDomain::get_CurrentDomain();
    // Removing a handler that is not subscribed does nothing, so a first start can take the same
    // two steps. In the reverse order no catcher would be left on a first start.
    domain->remove_UnhandledException(s_Handler);
    domain->add_UnhandledException(s_Handler);
}

void UnhandledExceptionHandler::HandleUnhandledException(Ref<System::Object>, Ref<System::UnhandledExceptionEventArgs> args)
{
    Ref<System::Exception> exception = mr::As<System::Exception>(args->get_ExceptionObject());
    // The thrown object need not be an exception; the native handler is still told, with three
    // nulls.
    if (!exception)
    {
        NativeUnhandledExceptionHandler(nullptr, nullptr, nullptr);
        return;
    }
    // Runs from the outermost exception inwards: A wrapping B wrapping C is logged as A, B, C,
    // while the native call below describes A alone.
    for (Ref<System::Exception> e = exception; e; e = e->get_InnerException())
        Debug::LogException(e);
    NativeUnhandledExceptionHandler(mr::Str(exception->klass->name), exception->get_Message(), exception->get_StackTrace());
}

MR_DESCRIBE(UnhandledExceptionHandler, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(s_Handler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(RegisterUECatcher);
    MR_METHOD(HandleUnhandledException, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(NativeUnhandledExceptionHandler, mr::kMethodPrivate | mr::kMethodStatic);
}

// Console output ---------------------------------------------------------------------------------------

void OrvixLogWriter::Init() { System::Console::SetOut(mr::New<OrvixLogWriter>()); }

MR_DESCRIBE(OrvixLogWriter, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(Init);
    MR_VIRTUAL(get_Encoding);
    // Write is overloaded, so a bare &OrvixLogWriter::Write would be ambiguous; each cast picks
    // one overload, and both are described under the same name.
    b.template Method<static_cast<void (OrvixLogWriter::*)(char16_t)>(&OrvixLogWriter::Write)>("Write", mr::kMethodPublic | mr::kMethodVirtual);
    b.template Method<static_cast<void (OrvixLogWriter::*)(Ref<String>)>(&OrvixLogWriter::Write)>("Write", mr::kMethodPublic | mr::kMethodVirtual);
    MR_METHOD(WriteStringToOrvixLog);
}

MR_DESCRIBE(ClassLibraryInitializer, kCoreModule, "OrvixEngine") { MR_METHOD(Init); }

// Stack traces -----------------------------------------------------------------------------------------

void StackTraceUtility::cctor() { projectFolder = String::GetEmpty(); }

// Stores the folder with forward slashes, the form that paths are converted to before they are
// compared with it. An ending slash matters: "C:/proj/" leaves "a.cs" of "C:/proj/a.cs", while
// "C:/proj" leaves "/a.cs". An empty folder turns the cutting off.
void StackTraceUtility::SetProjectFolder(Ref<String> folder)
{
    MR_STATICS();
    projectFolder = ToForwardSeparators(folder);
}

Ref<String> StackTraceUtility::ExtractFormattedStackTrace(int32_t skipFrames)
{
    MR_STATICS();
    const std::vector<mr::StackFrameInfo> frames = mr::CaptureStackFrameInfos();
    Ref<StringBuilder> text = mr::New<StringBuilder>(255);
    // A negative count is treated as 0; cast directly, -1 would become a huge index and give no
    // lines. A count past the last frame gives an empty text.
    for (size_t i = static_cast<size_t>(skipFrames < 0 ? 0 : skipFrames); i < frames.size(); ++i)
    {
        const mr::Method* method = frames[i].method;
        // Frames without a known method or class print nothing, but they still count towards
        // skipFrames.
        if (method == nullptr || method->klass == nullptr)
            continue;
        if (!method->klass->nameSpace.empty())
            text->Append(mr::Str(method->klass->nameSpace))->Append(TraceText(kNamespaceSeparator));
        text->Append(mr::Str(method->klass->name))->Append(TraceText(kMemberSeparator))->Append(mr::Str(method->name));
        text->Append(TraceText(kParametersOpening));
        for (size_t p = 0; p < method->parameters.size(); ++p)
        {
            if (p)
                text->Append(TraceText(kParameterSeparator));
            const mr::Class* type = method->parameters[p].typeClass;
            // An unknown type prints as an empty name and keeps its comma, so the other parameters
            // stay in position, as in "(Int32,,String)".
            text->Append(mr::Str(type ? type->name : std::string()));
        }
        text->Append(TraceText(kClosing));
        if (frames[i].file && frames[i].file[0] && !IsUnlocated(*method))
        {
            Ref<String> path = mr::Str(frames[i].file);
            // The test uses a converted copy and the cut the original. The offset fits both
            // because one character replaces one character: folder "C:/proj/" has 8, so
            // "C:\proj\a.cs" gives "a.cs".
            if (projectFolder && projectFolder->get_Length() > 0 &&
                ToForwardSeparators(path)->StartsWith(projectFolder, System::StringComparison::Ordinal))
                path = path->Substring(projectFolder->get_Length());
            text->Append(TraceText(kLocationOpening))->Append(path)->Append(TraceText(kMemberSeparator));
            text->Append(mr::Str(std::to_string(frames[i].line)))->Append(TraceText(kClosing));
        }
        text->Append(TraceText(kLineBreak));
    }
    return text->ToString();
}

Ref<String> StackTraceUtility::ExtractStackTrace()
{
    MR_FRAME();
    return ExtractFormattedStackTrace(1);
}

// Walks from the outermost exception inwards, putting each deeper trace in front. For A wrapping
// B, stackTrace reads B's trace, "Rethrow as A: text", A's trace, then the current stack. message
// is overwritten on each pass, so it ends as the innermost one, "B: text".
void StackTraceUtility::ExtractStringFromExceptionInternal(Ref<System::Object> exceptionObject, Ref<String>& message, Ref<String>& stackTrace)
{
    MR_FRAME();
    // Both argument checks come before the first write, so message and stackTrace keep their old
    // values when one of them raises.
    if (!exceptionObject)
        mr::Throw<System::ArgumentException>(kNullException);
    Ref<System::Exception> exception = mr::As<System::Exception>(exceptionObject);
    if (!exception)
        mr::Throw<System::ArgumentException>(kNotAnException);

    Ref<String> outerTrace = exception->get_StackTrace();
    // Only a starting capacity; the builder grows when the inner traces need more.
    Ref<StringBuilder> builder = mr::New<StringBuilder>(outerTrace ? outerTrace->get_Length() * 2 : 512);
    message = String::GetEmpty();
    Ref<String> trace = String::GetEmpty();
    for (Ref<System::Exception> e = exception; e; e = e->get_InnerException())
    {
        // An exception that was never thrown may have no trace; an empty string stands in so the
        // joining below needs no null test.
        Ref<String> own = e->get_StackTrace() ? e->get_StackTrace() : String::GetEmpty();
        trace = trace->get_Length() == 0 ? own : String::Concat(own, TraceText(kLineBreak), trace);
        message = mr::Str(e->klass->name);
        Ref<String> text = e->get_Message();
        // A missing or blank message leaves the class name alone, without the ": ".
        if (text && text->Trim()->get_Length() > 0)
            message = String::Concat(message, TraceText(kMessageSeparator), text);
        if (e->get_InnerException())
            trace = String::Concat(String::Concat(TraceText(kRethrow), message, TraceText(kLineBreak)), trace);
    }
    builder->Append(trace)->Append(TraceText(kLineBreak));
    builder->Append(ExtractFormattedStackTrace(1));
    stackTrace = builder->ToString();
}

Ref<String> StackTraceUtility::PostprocessStacktrace(Ref<String> oldString, bool stripEngineInternalInformation)
{
    MR_STATICS();
    if (!oldString)
        return String::GetEmpty();
    Ref<System::Array<String>> lines = oldString->Split(u'\n');
    // Trimming first also takes off indentation and the carriage return of "\r\n" text, so the
    // prefix tests below can look at the start of a line.
    for (int32_t i = 0; i < lines->get_Length(); ++i)
        (*lines)[i] = (*lines)[i]->Trim();
    Ref<StringBuilder> builder = mr::New<StringBuilder>(oldString->get_Length());
    const int32_t count = lines->get_Length();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<String> line = (*lines)[i];
        if (line->get_Length() == 0 || line->get_Chars(0) == u'\n' || StartsWith(line, kSkipPrefix))
            continue;
        if (stripEngineInternalInformation)
        {
            // Frames run innermost first, so ending the loop here drops the runner and all its
            // callers at once.
            if (StartsWith(line, kStopPrefix))
                break;
            // For System.A, System.B, Game.C the first goes because a system frame follows, and
            // System.B stays, cut at " (" to its bare name. The last line has no successor to look
            // at and is left as it is.
            if (i + 1 < count && IsSystemFrame(line))
            {
                if (IsSystemFrame((*lines)[i + 1]))
                    continue;
                const int32_t cut = line->IndexOf(TraceText(kCutMarker), 0, System::StringComparison::Ordinal);
                if (cut >= 0)
                    line = line->Substring(0, cut);
            }
        }
        // The logger's own frames go whether or not stripping was asked for, wherever in the line
        // the marker stands.
        bool skipped = false;
        for (const char16_t* marker : kSkipMarkers)
            skipped = skipped || Contains(line, marker);
        if (skipped)
            continue;
        if (stripEngineInternalInformation && StartsWith(line, kBracketOpening) &&
            line->EndsWith(TraceText(kBracketClosing), System::StringComparison::Ordinal))
            continue;

        if (StartsWith(line, kFramePrefix))
            line = line->Substring(3);
        const int32_t address = line->IndexOf(TraceText(kAddressOpening), 0, System::StringComparison::Ordinal);
        if (address >= 0)
        {
            // The marker begins with a space, which goes too: in "Game.C:Run () [0x0001a]" address
            // is 13 and close is 22, so 10 characters are removed. Without a closing bracket the
            // line stays whole.
            const int32_t close = line->IndexOf(u']', address);
            if (close > address)
                line = line->Remove(address, close - address + 1);
        }
        line = RemoveAll(line, TraceText(kMissingFile));
        // Has to come before the folder is removed, since projectFolder is stored with forward
        // slashes and would not match otherwise.
        line = ToForwardSeparators(line);
        line = RemoveAll(line, projectFolder);
        line = line->Replace(u'\\', u'/');
        const int32_t location = line->LastIndexOf(TraceText(kSourceLocation));
        // Rewrites the last " in: " to the form ExtractFormattedStackTrace uses: "Game.C:Run ()
        // in: Assets/C.cs:12" becomes "Game.C:Run () (at Assets/C.cs:12)".
        if (location >= 0)
            line = String::Concat(line->Remove(location, 5)->Insert(location, TraceText(kLocationOpening)), TraceText(kClosing));
        builder->Append(line)->Append(TraceText(kLineBreak));
    }
    return builder->ToString();
}

MR_DESCRIBE(StackTraceUtility, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(projectFolder, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(SetProjectFolder);
    MR_METHOD(ExtractStackTrace);
    MR_METHOD(ExtractStringFromExceptionInternal);
    MR_METHOD(PostprocessStacktrace);
    MR_METHOD(ExtractFormattedStackTrace, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine
