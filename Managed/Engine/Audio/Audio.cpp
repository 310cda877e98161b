/*
 * Attaches managed extension objects to audio sources and the listener, and drives them from
 * engine callbacks. When a source plays, its extensions are found or made through the registered
 * entries, started and put in one shared update list. Each manager update first refreshes the
 * cached extension names if the plug-in changed, then updates the listener's extension and the
 * listed source extensions, and at last retires some whose source has stopped. An extension stores
 * its own slot in that list, so additions and removals must go through the manager. The static
 * constructor has to run before any of the shared lists is touched. The tables at the end describe
 * the classes and their members to the managed runtime.
 */
#include "Managed/Engine/Audio/Audio.h"

namespace OrvixEngine
{
namespace
{
const char kAudioModule[] = "OrvixEngine.AudioModule.dll";

PropertyName NameOf(Ref<System::String> text) { return PropertyName::op_Implicit(text); }
// Asks Object's own equality operator instead of testing the reference, so what counts as null for
// an engine object is decided there.
bool IsNull(const Ref<Object>& object) { return Object::op_Equality(object, nullptr); }

template<class Extension>
Ref<Extension> MakeExtension(Ref<System::Type> extensionType)
{
    // The cast gives null when the new instance is not an Extension; the manager's loops take that
    // as a failed entry and try the next one.
    return mr::As<Extension>(ScriptableObject::CreateInstance(extensionType));
}
} // namespace

// ---- AudioSettings ----

void AudioSettings::InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
{
    // The reference is null while nobody has subscribed, and the call then does nothing.
    if (Ref<AudioConfigurationCallback> callback = OnAudioConfigurationChanged)
        callback->Invoke(deviceWasChanged);
}

void AudioSettings::InvokeOnAudioManagerUpdate() { AudioExtensionManager::Update(); }

void AudioSettings::InvokeOnAudioSourcePlay(Ref<AudioSource> source)
{
    // Null when the source is not spatialized or no entry yields an extension. The ambisonic part
    // below does not depend on this result, so one source can have both extensions in the update
    // list.
    Ref<SourceAudioExtension> spatializer = AudioExtensionManager::AddSpatializerExtension(source);
    if (!IsNull(spatializer))
        AudioExtensionManager::GetReadyToPlay(spatializer);
    Ref<AudioClip> clip = source->get_clip();
    if (!IsNull(clip) && clip->get_ambisonic())
    {
        Ref<SourceAudioExtension> decoder = AudioExtensionManager::AddAmbisonicDecoderExtension(source);
        if (!IsNull(decoder))
            AudioExtensionManager::GetReadyToPlay(decoder);
    }
}

// ---- Sources and the listener ----

Ref<SourceAudioExtension> AudioSource::AddSpatializerExtension(Ref<System::Type> extensionType)
{
    // Once the slot is filled, later calls return that object whatever type they pass. A failed
    // creation leaves the slot null, so the next call tries again.
    if (IsNull(spatializerExtension))
        spatializerExtension = MakeExtension<SourceAudioExtension>(extensionType);
    return spatializerExtension;
}

Ref<SourceAudioExtension> AudioSource::AddAmbisonicExtension(Ref<System::Type> extensionType)
{
    if (IsNull(ambisonicExtension))
        ambisonicExtension = MakeExtension<SourceAudioExtension>(extensionType);
    return ambisonicExtension;
}

Ref<ListenerAudioExtension> AudioListener::AddExtension(Ref<System::Type> extensionType)
{
    // Same rule as for sources, but the instance must be a listener extension to be kept.
    if (IsNull(spatializerExtension))
        spatializerExtension = MakeExtension<ListenerAudioExtension>(extensionType);
    return spatializerExtension;
}

// ---- Extension descriptors ----

Ref<System::Type> AudioExtensionDescriptor::GetExtensionType()
{
    if (m_ExtensionType)
        return m_ExtensionType;
    // One name that carries its assembly: a class of that name in another assembly is not the extension.
    Ref<System::String> typeName =
        System::String::Concat(System::String::Concat(nameSpace, mr::Str("."), className), mr::Str(", "), assemblyName);
    // With nameSpace "Game.Sound", className "Echo" and assemblyName "Game", the text looked up is
    // "Game.Sound.Echo, Game".
    m_ExtensionType = System::Type::GetType(typeName);
    return m_ExtensionType;
}

// ---- AudioExtensionManager ----

void AudioExtensionManager::cctor()
{
    // The other methods use these lists without a null check, so all four must exist before any of
    // them runs.
    m_ListenerSpatializerExtensionDefinitions = mr::New<List<SpatializerExtensionEntry>>();
    m_SourceSpatializerExtensionDefinitions = mr::New<List<SpatializerExtensionEntry>>();
    m_SourceAmbisonicDecoderExtensionDefinitions = mr::New<List<AmbisonicExtensionEntry>>();
    m_SourceExtensionsToUpdate = mr::New<List<SourceAudioExtension>>();
    m_NextStopIndex = 0;
    m_BuiltinDefinitionsRegistered = false;
    // An id of zero marks a name as not yet known; both WriteExtensionProperties overloads test
    // for it before they fill in their name.
    m_SpatializerName = m_SpatializerExtensionName = m_ListenerSpatializerExtensionName = PropertyName{0};
}

void AudioExtensionManager::RegisterBuiltinDefinitions()
{
    MR_STATICS();
    // Nothing is built in: the flag only keeps the step from running twice.
    if (!m_BuiltinDefinitionsRegistered)
        m_BuiltinDefinitionsRegistered = true;
}

Ref<SourceAudioExtension> AudioExtensionManager::AddSpatializerExtension(Ref<AudioSource> source)
{
    MR_STATICS();
    // Tested before the existing extension is looked at, so a source with spatialization turned
    // off gets null even if it already has one.
    if (!source->get_spatializeInternal())
        return nullptr;
    // An attached extension is returned as it is: its stored properties are not written again, and
    // a later change of plug-in does not replace it.
    if (!IsNull(source->spatializerExtension))
        return source->spatializerExtension;
    RegisterBuiltinDefinitions();
    const PropertyName plugin = NameOf(AudioSettings::GetSpatializerPluginName());
    for (int32_t i = 0; i < m_SourceSpatializerExtensionDefinitions->get_Count(); ++i)
    {
        Ref<SpatializerExtensionEntry> entry = m_SourceSpatializerExtensionDefinitions->get_Item(i);
        // Entries are tried in list order. The first one that has the plug-in's name and yields an
        // extension wins; a match that yields none lets the search go on.
        if (!PropertyName::op_Equality(entry->name, plugin))
            continue;
        Ref<System::Type> type = entry->runtimeDescriptor->GetExtensionType();
        Ref<SourceAudioExtension> extension = source->AddSpatializerExtension(type);
        if (IsNull(extension))
            continue;
        // Must be set before WriteExtensionProperties, which finds the source through the
        // extension. The manager's update also reads it to see whether the source still plays.
        extension->m_audioSource = source;
        source->spatializerExtension = extension;
        WriteExtensionProperties(extension, type->get_Name());
        return extension;
    }
    return nullptr;
}

// Works like the spatializer version, with two differences: the source's spatialize flag is not
// asked for, and no stored properties are written to the decoder.
Ref<SourceAudioExtension> AudioExtensionManager::AddAmbisonicDecoderExtension(Ref<AudioSource> source)
{
    MR_STATICS();
    if (!IsNull(source->ambisonicExtension))
        return source->ambisonicExtension;
    RegisterBuiltinDefinitions();
    const PropertyName plugin = NameOf(AudioSettings::GetAmbisonicDecoderPluginName());
    for (int32_t i = 0; i < m_SourceAmbisonicDecoderExtensionDefinitions->get_Count(); ++i)
    {
        Ref<AmbisonicExtensionEntry> entry = m_SourceAmbisonicDecoderExtensionDefinitions->get_Item(i);
        if (!PropertyName::op_Equality(entry->name, plugin))
            continue;
        Ref<SourceAudioExtension> extension = source->AddAmbisonicExtension(entry->descriptor->GetExtensionType());
        if (IsNull(extension))
            continue;
        extension->m_audioSource = source;
        source->ambisonicExtension = extension;
        return extension;
    }
    return nullptr;
}

void AudioExtensionManager::WriteExtensionProperties(Ref<SourceAudioExtension> extension, Ref<System::String> extensionName)
{
    MR_STATICS();
    // The first extension attached supplies the name unless Update has already set it. From then
    // on only Update changes it.
    if (m_SpatializerExtensionName.id == 0)
        m_SpatializerExtensionName = NameOf(extensionName);
    Ref<AudioSource> source = extension->m_audioSource;
    // A source may hold properties for several extensions, so each is matched by extension name.
    // With stored names A, B, A and A as the current name, indexes 0 and 2 are written and 1 is
    // skipped.
    for (int32_t i = 0; i < source->GetNumExtensionProperties(); ++i)
        if (PropertyName::op_Equality(source->ReadExtensionName(i), m_SpatializerExtensionName))
        {
            // Name before value: the order of argument evaluation is left open.
            const PropertyName property = source->ReadExtensionPropertyName(i);
            extension->WriteExtensionProperty(property, source->ReadExtensionPropertyValue(i));
        }
    // Cleared only after the loop, because the loop reads the stored properties by index.
    source->ClearExtensionProperties(m_SpatializerExtensionName);
}

Ref<ListenerAudioExtension> AudioExtensionManager::AddSpatializerExtension(Ref<AudioListener> listener)
{
    MR_STATICS();
    // Update calls this every time, so the usual case ends here once an extension is attached.
    if (!IsNull(listener->spatializerExtension))
        return listener->spatializerExtension;
    RegisterBuiltinDefinitions();
    const PropertyName spatializer = NameOf(AudioSettings::GetSpatializerPluginName());
    const PropertyName decoder = NameOf(AudioSettings::GetAmbisonicDecoderPluginName());
    for (int32_t i = 0; i < m_ListenerSpatializerExtensionDefinitions->get_Count(); ++i)
    {
        Ref<SpatializerExtensionEntry> entry = m_ListenerSpatializerExtensionDefinitions->get_Item(i);
        // The listener has a single extension slot, and an entry may claim it under either plug-in
        // name, the spatializer's or the ambisonic decoder's.
        if (!PropertyName::op_Equality(entry->name, spatializer) && !PropertyName::op_Equality(entry->name, decoder))
            continue;
        Ref<System::Type> type = entry->runtimeDescriptor->GetExtensionType();
        Ref<ListenerAudioExtension> extension = listener->AddExtension(type);
        if (IsNull(extension))
            continue;
        // Must come before WriteExtensionProperties, which reads the listener back from the
        // extension.
        extension->m_audioListener = listener;
        listener->spatializerExtension = extension;
        WriteExtensionProperties(extension, type->get_Name());
        return extension;
    }
    return nullptr;
}

void AudioExtensionManager::WriteExtensionProperties(Ref<ListenerAudioExtension> extension, Ref<System::String> extensionName)
{
    MR_STATICS();
    // Kept apart from the sources' name, since the listener's extension is a different class with
    // its own type name.
    if (m_ListenerSpatializerExtensionName.id == 0)
        m_ListenerSpatializerExtensionName = NameOf(extensionName);
    Ref<AudioListener> listener = extension->m_audioListener;
    for (int32_t i = 0; i < listener->GetNumExtensionProperties(); ++i)
        if (PropertyName::op_Equality(listener->ReadExtensionName(i), m_ListenerSpatializerExtensionName))
        {
            const PropertyName property = listener->ReadExtensionPropertyName(i);
            extension->WriteExtensionProperty(property, listener->ReadExtensionPropertyValue(i));
        }
    listener->ClearExtensionProperties(m_ListenerSpatializerExtensionName);
}

// Only looks up the type and creates no extension. Unlike attaching to the listener, it matches
// the spatializer name alone. Null means that no entry matched or that the matching type was not
// found.
Ref<System::Type> AudioExtensionManager::GetListenerSpatializerExtensionType()
{
    MR_STATICS();
    const PropertyName plugin = NameOf(AudioSettings::GetSpatializerPluginName());
    for (int32_t i = 0; i < m_ListenerSpatializerExtensionDefinitions->get_Count(); ++i)
    {
        Ref<SpatializerExtensionEntry> entry = m_ListenerSpatializerExtensionDefinitions->get_Item(i);
        if (PropertyName::op_Equality(entry->name, plugin))
            return entry->runtimeDescriptor->GetExtensionType();
    }
    return nullptr;
}

// The same lookup over the source entries; Update uses its result to refresh the name under which
// source properties are stored.
Ref<System::Type> AudioExtensionManager::GetSourceSpatializerExtensionType()
{
    MR_STATICS();
    const PropertyName plugin = NameOf(AudioSettings::GetSpatializerPluginName());
    for (int32_t i = 0; i < m_SourceSpatializerExtensionDefinitions->get_Count(); ++i)
    {
        Ref<SpatializerExtensionEntry> entry = m_SourceSpatializerExtensionDefinitions->get_Item(i);
        if (PropertyName::op_Equality(entry->name, plugin))
            return entry->runtimeDescriptor->GetExtensionType();
    }
    return nullptr;
}

void AudioExtensionManager::AddExtensionToManager(Ref<SourceAudioExtension> extension)
{
    // There is no MR_STATICS in this method: the static constructor runs through this call, so it
    // must stay ahead of the list access.
    RegisterBuiltinDefinitions();
    // Any index but -1 means the extension is already listed. Without this test, playing a source
    // twice would list its extension twice and update it twice per pass.
    if (extension->m_ExtensionManagerUpdateIndex != -1)
        return;
    m_SourceExtensionsToUpdate->Add(extension);
    // Keeps the rule that the extension in slot i stores i. The third one added sees a count of 3
    // and stores 2.
    extension->m_ExtensionManagerUpdateIndex = m_SourceExtensionsToUpdate->get_Count() - 1;
}

void AudioExtensionManager::RemoveExtensionFromManager(Ref<SourceAudioExtension> extension)
{
    MR_STATICS();
    const int32_t index = extension->m_ExtensionManagerUpdateIndex;
    const int32_t count = m_SourceExtensionsToUpdate->get_Count();
    // Covers an extension that is not listed (-1) and an index past the end; the list is left
    // alone.
    if (index < 0 || index >= count)
    {
        extension->m_ExtensionManagerUpdateIndex = -1;
        return;
    }
    // Removal without shifting: the last extension takes the freed slot. Removing A from A, B, C
    // moves C to slot 0, stores 0 in C and drops the tail, leaving C, B. List order is therefore
    // not kept.
    Ref<SourceAudioExtension> last = m_SourceExtensionsToUpdate->get_Item(count - 1);
    m_SourceExtensionsToUpdate->set_Item(index, last);
    last->m_ExtensionManagerUpdateIndex = index;
    m_SourceExtensionsToUpdate->RemoveAt(count - 1);
    // Must be the last write. When the extension is itself the last one, the lines above have just
    // stored its old index in it again.
    extension->m_ExtensionManagerUpdateIndex = -1;
}

void AudioExtensionManager::GetReadyToPlay(Ref<SourceAudioExtension> extension)
{
    MR_STATICS();
    if (IsNull(extension))
        return;
    // Play runs on every start, even for an extension that is already listed; only the adding is
    // skipped then.
    extension->Play();
    AddExtensionToManager(extension);
}

void AudioExtensionManager::Update()
{
    // Also runs the static constructor, which the lines below depend on.
    RegisterBuiltinDefinitions();
    const PropertyName spatializer = NameOf(AudioSettings::GetSpatializerPluginName());
    // The type lookups are done only when the plug-in name differs from the one seen at the last
    // update.
    if (!PropertyName::op_Equality(m_SpatializerName, spatializer))
    {
        m_SpatializerName = spatializer;
        if (Ref<System::Type> type = GetSourceSpatializerExtensionType())
            m_SpatializerExtensionName = NameOf(type->get_Name());
        if (Ref<System::Type> type = GetListenerSpatializerExtensionType())
            m_ListenerSpatializerExtensionName = NameOf(type->get_Name());
    }
    // Null if the object is not an AudioListener, and the listener step is then skipped.
    Ref<AudioListener> listener = mr::As<AudioListener>(GetAudioListener());
    // A listener has no play event, so its extension is attached during the update, and in that
    // same update it gets its first ExtensionUpdate.
    if (!IsNull(listener))
        if (Ref<ListenerAudioExtension> extension = AddSpatializerExtension(listener); !IsNull(extension))
            extension->ExtensionUpdate();
    // The count is read again on every pass, so an extension appended by one of these calls is
    // updated in the same loop.
    for (int32_t i = 0; i < m_SourceExtensionsToUpdate->get_Count(); ++i)
        m_SourceExtensionsToUpdate->get_Item(i)->ExtensionUpdate();
    // A few extensions per update are looked at: those whose source no longer plays are stopped and let go.
    const int32_t count = m_SourceExtensionsToUpdate->get_Count();
    if (count == 0)
        return;
    // The number of looks grows with the list: 7 extensions give 1 step, 8 give 2 and 20 give 3.
    // The count is the one taken before the loop, so removals do not shorten it.
    for (int32_t step = 0; step < count / 8 + 1; ++step)
    {
        const int32_t now = m_SourceExtensionsToUpdate->get_Count();
        if (now == 0)
            return;
        // The position is kept between updates, and the list may have shrunk since, so it is
        // brought back into range before use.
        if (m_NextStopIndex >= now)
            m_NextStopIndex = 0;
        Ref<SourceAudioExtension> extension = m_SourceExtensionsToUpdate->get_Item(m_NextStopIndex);
        Ref<AudioSource> source = extension->m_audioSource;
        // The null test must come first, as the other two call into the source. An extension
        // without a source, or with a disabled one, is retired like one whose source has stopped.
        if (!IsNull(source) && source->get_enabled() && source->get_isPlaying())
        {
            // Wraps at the end: with 5 extensions, position 4 is followed by 0.
            m_NextStopIndex = (m_NextStopIndex + 1) % now;
            continue;
        }
        // The position is not advanced after a removal, because the former last extension now sits
        // in this slot and is looked at next. The source keeps its reference to the retired
        // extension, so a later play can find it and list it again.
        extension->Stop();
        RemoveExtensionFromManager(extension);
    }
}

MR_DESCRIBE(AudioSettings, kAudioModule, "OrvixEngine")
{
    MR_STATIC_FIELD(OnAudioConfigurationChanged, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(GetSpatializerPluginName);
    MR_METHOD(GetAmbisonicDecoderPluginName);
    // The engine finds the three Invoke methods by name, so a rename has to be matched on the
    // engine's side too.
    MR_METHOD(InvokeOnAudioConfigurationChanged, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeOnAudioManagerUpdate, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeOnAudioSourcePlay, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(AudioSettings::AudioConfigurationCallback, AudioSettings)
{
    DescribeInvoke(b);
}
MR_DESCRIBE(AudioExtensionManager, kAudioModule, "OrvixEngine")
{
    MR_STATIC_FIELD(m_ListenerSpatializerExtensionDefinitions, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_SourceSpatializerExtensionDefinitions, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_SourceAmbisonicDecoderExtensionDefinitions, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_SourceExtensionsToUpdate, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_NextStopIndex, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_BuiltinDefinitionsRegistered, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_SpatializerName, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_SpatializerExtensionName, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(m_ListenerSpatializerExtensionName, mr::kFieldPrivate | mr::kFieldStatic);
    // Exposes cctor, which creates the lists and resets the fields described above.
    MR_CCTOR();
    MR_METHOD(GetAudioListener);
    MR_METHOD(Update);
}
MR_DESCRIBE(SourceAudioExtension, kAudioModule, "OrvixEngine")
{
    // The constructor matters for this class: it sets the update index to -1, without which
    // AddExtensionToManager would take a new extension for a listed one.
    MR_CTOR();
    MR_FIELD(m_audioSource);
    MR_FIELD(m_ExtensionManagerUpdateIndex);
    MR_METHOD(get_audioSource);
    MR_VIRTUAL(WriteExtensionProperty);
    MR_VIRTUAL(Play);
    MR_VIRTUAL(Stop);
    MR_VIRTUAL(ExtensionUpdate);
}
// Has no list index, Play or Stop, since the manager reaches this extension through the listener
// on every update and never lists it.
MR_DESCRIBE(ListenerAudioExtension, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_FIELD(m_audioListener);
    MR_METHOD(get_audioListener);
    MR_VIRTUAL(WriteExtensionProperty);
    MR_VIRTUAL(ExtensionUpdate);
}
MR_DESCRIBE(AudioExtensionDescriptor, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_FIELD(assemblyName);
    MR_FIELD(nameSpace);
    MR_FIELD(className);
    // Holds the result of GetExtensionType, so changing the three names after a successful lookup
    // has no effect.
    MR_FIELD(m_ExtensionType, mr::kFieldPrivate);
    MR_METHOD(GetExtensionType);
}
MR_DESCRIBE(SpatializerExtensionEntry, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_FIELD(name);
    MR_FIELD(runtimeDescriptor);
    MR_FIELD(editorDescriptor);
}
MR_DESCRIBE(AmbisonicExtensionEntry, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_FIELD(name);
    MR_FIELD(descriptor);
}
MR_DESCRIBE(AudioClip, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_FIELD(m_PCMReaderCallback, mr::kFieldPrivate);
    MR_FIELD(m_PCMSetPositionCallback, mr::kFieldPrivate);
    MR_METHOD(get_ambisonic);
    MR_METHOD(InvokePCMReaderCallback_Internal, mr::kMethodPrivate);
    MR_METHOD(InvokePCMSetPositionCallback_Internal, mr::kMethodPrivate);
}
MR_DESCRIBE_NESTED(AudioClip::PCMReaderCallback, AudioClip)
{
    DescribeInvoke(b);
}
MR_DESCRIBE_NESTED(AudioClip::PCMSetPositionCallback, AudioClip)
{
    DescribeInvoke(b);
}
MR_DESCRIBE(AudioSource, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    // Described as private, yet AudioExtensionManager reads and writes both extension fields
    // directly from C++.
    MR_FIELD(spatializerExtension, mr::kFieldPrivate);
    MR_FIELD(ambisonicExtension, mr::kFieldPrivate);
    MR_METHOD(AddSpatializerExtension);
    MR_METHOD(AddAmbisonicExtension);
    MR_METHOD(set_pitch);
    MR_METHOD(get_clip);
    // Play has two overloads, so each is picked by its signature; the name alone would be
    // ambiguous.
    MR_OVERLOAD(Play, void(uint64_t));
    MR_OVERLOAD(Play, void());
    MR_METHOD(get_isPlaying);
    MR_METHOD(get_spatializeInternal);
    MR_METHOD(get_spatialize);
    MR_METHOD(GetNumExtensionProperties);
    MR_METHOD(ReadExtensionName);
    MR_METHOD(ReadExtensionPropertyName);
    MR_METHOD(ReadExtensionPropertyValue);
    MR_METHOD(ClearExtensionProperties);
    // These static forms take the PropertyName by reference, and the instance methods of similar
    // name wrap them.
    MR_METHOD(INTERNAL_CALL_ReadExtensionName);
    MR_METHOD(INTERNAL_CALL_ReadExtensionPropertyName);
    MR_METHOD(INTERNAL_CALL_ClearExtensionProperties);
}
MR_DESCRIBE(AudioListener, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    // The one slot that serves both spatializer and ambisonic decoder entries.
    MR_FIELD(spatializerExtension, mr::kFieldPrivate);
    MR_METHOD(AddExtension);
    MR_METHOD(set_volume);
    MR_METHOD(GetNumExtensionProperties);
    MR_METHOD(ReadExtensionName);
    MR_METHOD(ReadExtensionPropertyName);
    MR_METHOD(ReadExtensionPropertyValue);
    MR_METHOD(ClearExtensionProperties);
    MR_METHOD(INTERNAL_CALL_ReadExtensionName);
    MR_METHOD(INTERNAL_CALL_ReadExtensionPropertyName);
    MR_METHOD(INTERNAL_CALL_ClearExtensionProperties);
}
} // namespace OrvixEngine

// Stands outside namespace OrvixEngine, where kAudioModule is not visible by its bare name, so the
// type is fully qualified and the module name is written out.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Audio::AudioClipPlayable, "OrvixEngine.AudioModule.dll", "OrvixEngine.Audio")
{
    MR_FIELD(m_Handle);
    MR_METHOD(GetHandle);
    // Compares the handles, so two views with equal handles are equal.
    MR_METHOD(Equals);
}
// Wraps an output handle instead of a playable handle and has no Equals to describe.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Audio::AudioPlayableOutput, "OrvixEngine.AudioModule.dll", "OrvixEngine.Audio")
{
    MR_FIELD(m_Handle);
    MR_METHOD(GetHandle);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Audio::AudioMixerPlayable, "OrvixEngine.AudioModule.dll", "OrvixEngine.Audio")
{
    MR_FIELD(m_Handle);
    MR_METHOD(GetHandle);
    MR_METHOD(Equals);
}
