/*
 * Supplies tables of managed classes and methods as macros that hold no code of their own: whoever
 * expands one passes two macro names, and those decide what each entry becomes. The same list can
 * thus declare a field per entry in one expansion and fill it in another, without the two drifting
 * apart. The tables share one parameter list, so a single CLASS and METHOD pair serves them all.
 * Entries follow each other with no separator, so the passed macros must bring their own semicolon
 * or comma. A // comment between entries would swallow the rest of its table, because backslashes
 * join lines before comments are removed.
 */
#pragma once
// The engine's own table of the core module's managed classes and methods: each entry names its assembly,
// namespace, class (and method), and whether its absence is logged. Expanded by ModuleScriptingClasses.
// CLASS(field, assembly, namespace, class, Logged|Silent)
// METHOD(field, assembly, namespace, class, method, Logged|Silent)
#define ORVIX_CORE_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    CLASS(androidJNIHelperInternal, kCore, "OrvixEngine", "_AndroidJNIHelper", Silent) \
    CLASS(androidJNIHelper, kCore, "OrvixEngine", "AndroidJNIHelper", Silent) \
    CLASS(animationCurve, kCore, "OrvixEngine", "AnimationCurve", Logged) \
    METHOD(applicationCallLogCallback, kCore, "OrvixEngine", "Application", "CallLogCallback", Logged) \
    METHOD(applicationCallLowMemory, kCore, "OrvixEngine", "Application", "CallLowMemory", Logged) \
    METHOD(applicationInvokeOnBeforeRender, kCore, "OrvixEngine", "Application", "InvokeOnBeforeRender", Logged) \
    CLASS(assemblyIsEditorAssembly, kCore, "OrvixEngine", "AssemblyIsEditorAssembly", Logged) \
    CLASS(assetBundleCreateRequest, kCore, "OrvixEngine", "AssetBundleCreateRequest", Logged) \
    CLASS(assetBundleRequest, kCore, "OrvixEngine", "AssetBundleRequest", Logged) \
    CLASS(asyncOperation, kCore, "OrvixEngine", "AsyncOperation", Logged) \
    METHOD(asyncOperationInvokeCompletionEvent, kCore, "OrvixEngine", "AsyncOperation", "InvokeCompletionEvent", Logged) \
    CLASS(atomicSafetyHandle, kCore, "OrvixEngine", "AtomicSafetyHandle", Silent) \
    METHOD(attributeHelperEngineCheckIsEditorScript, kCore, "OrvixEngine", "AttributeHelperEngine", "CheckIsEditorScript", Logged) \
    METHOD(attributeHelperEngineGetDefaultExecutionOrderFor, kCore, "OrvixEngine", "AttributeHelperEngine", "GetDefaultExecutionOrderFor", Logged) \
    METHOD(attributeHelperEngineGetParentTypeDisallowingMultipleInclusion, kCore, "OrvixEngine", "AttributeHelperEngine", "GetParentTypeDisallowingMultipleInclusion", Logged) \
    METHOD(attributeHelperEngineGetRequiredComponents, kCore, "OrvixEngine", "AttributeHelperEngine", "GetRequiredComponents", Logged) \
    CLASS(behaviour, kCore, "OrvixEngine", "Behaviour", Silent) \
    CLASS(bitStream, kCore, "OrvixEngine", "BitStream", Silent) \
    CLASS(boneWeight, kCore, "OrvixEngine", "BoneWeight", Silent) \
    CLASS(bounds, kCore, "OrvixEngine", "Bounds", Silent) \
    CLASS(boundsInt, kCore, "OrvixEngine", "BoundsInt", Silent) \
    CLASS(cachedAssetBundle, kCore, "OrvixEngine", "CachedAssetBundle", Silent) \
    CLASS(cacheIndex, kCore, "OrvixEngine", "CacheIndex", Silent) \
    CLASS(camera, kCore, "OrvixEngine", "Camera", Silent) \
    METHOD(cameraFireOnPostRender, kCore, "OrvixEngine", "Camera", "FireOnPostRender", Logged) \
    METHOD(cameraFireOnPreCull, kCore, "OrvixEngine", "Camera", "FireOnPreCull", Logged) \
    METHOD(cameraFireOnPreRender, kCore, "OrvixEngine", "Camera", "FireOnPreRender", Logged) \
    METHOD(classLibraryInitializerInit, kCore, "OrvixEngine", "ClassLibraryInitializer", "Init", Logged) \
    CLASS(allocator, kCore, "OrvixEngine.Collections", "Allocator", Silent) \
    CLASS(deallocateOnJobCompletionAttribute, kCore, "OrvixEngine.Collections", "DeallocateOnJobCompletionAttribute", Logged) \
    CLASS(nativeContainerAttribute, kCore, "OrvixEngine.Collections", "NativeContainerAttribute", Logged) \
    CLASS(nativeContainerSupportsAtomicWriteAttribute, kCore, "OrvixEngine.Collections", "NativeContainerSupportsAtomicWriteAttribute", Logged) \
    CLASS(nativeContainerSupportsMinMaxWriteRestrictionAttribute, kCore, "OrvixEngine.Collections", "NativeContainerSupportsMinMaxWriteRestrictionAttribute", Logged) \
    CLASS(readOnlyAttribute, kCore, "OrvixEngine.Collections", "ReadOnlyAttribute", Logged) \
    CLASS(readWriteAttribute, kCore, "OrvixEngine.Collections", "ReadWriteAttribute", Logged) \
    CLASS(writeOnlyAttribute, kCore, "OrvixEngine.Collections", "WriteOnlyAttribute", Logged) \
    CLASS(color, kCore, "OrvixEngine", "Color", Silent) \
    CLASS(color32, kCore, "OrvixEngine", "Color32", Silent) \
    CLASS(colorGamut, kCore, "OrvixEngine", "ColorGamut", Silent) \
    CLASS(component, kCore, "OrvixEngine", "Component", Logged) \
    CLASS(contextMenu, kCore, "OrvixEngine", "ContextMenu", Logged) \
    CLASS(coroutine, kCore, "OrvixEngine", "Coroutine", Logged) \
    METHOD(nativeCSSNodeMeasureInvoke, kCore, "OrvixEngine.CSSLayout", "Native", "CSSNodeMeasureInvoke", Logged) \
    METHOD(cullingGroupSendEvents, kCore, "OrvixEngine", "CullingGroup", "SendEvents", Logged) \
    CLASS(customRenderTexture, kCore, "OrvixEngine", "CustomRenderTexture", Silent) \
    CLASS(customRenderTextureUpdateZone, kCore, "OrvixEngine", "CustomRenderTextureUpdateZone", Silent) \
    CLASS(defaultExecutionOrder, kCore, "OrvixEngine", "DefaultExecutionOrder", Silent) \
    CLASS(diagnosticSwitch, kCore, "OrvixEngine", "DiagnosticSwitch", Silent) \
    METHOD(diagnosticSwitchAppendDiagnosticSwitchToList, kCore, "OrvixEngine", "DiagnosticSwitch", "AppendDiagnosticSwitchToList", Silent) \
    CLASS(display, kCore, "OrvixEngine", "Display", Silent) \
    METHOD(displayFireDisplaysUpdated, kCore, "OrvixEngine", "Display", "FireDisplaysUpdated", Logged) \
    METHOD(displayRecreateDisplayList, kCore, "OrvixEngine", "Display", "RecreateDisplayList", Logged) \
    METHOD(enumInfoCreateEnumInfoFromNativeEnum, kCore, "OrvixEngine", "EnumInfo", "CreateEnumInfoFromNativeEnum", Silent) \
    CLASS(orvixEventBase, kCore, "OrvixEngine.Events", "OrvixEventBase", Silent) \
    CLASS(cameraProperties, kCore, "OrvixEngine.Experimental.Rendering", "CameraProperties", Silent) \
    CLASS(coreCameraValues, kCore, "OrvixEngine.Experimental.Rendering", "CoreCameraValues", Silent) \
    CLASS(cullResults, kCore, "OrvixEngine.Experimental.Rendering", "CullResults", Silent) \
    CLASS(drawShadowsSettings, kCore, "OrvixEngine.Experimental.Rendering", "DrawShadowsSettings", Silent) \
    METHOD(renderPipelineManagerCleanupRenderPipeline, kCore, "OrvixEngine.Experimental.Rendering", "RenderPipelineManager", "CleanupRenderPipeline", Logged) \
    METHOD(renderPipelineManagerDoRenderLoopInternal, kCore, "OrvixEngine.Experimental.Rendering", "RenderPipelineManager", "DoRenderLoop_Internal", Logged) \
    CLASS(scriptableCullingParameters, kCore, "OrvixEngine.Experimental.Rendering", "ScriptableCullingParameters", Silent) \
    CLASS(shadowSplitData, kCore, "OrvixEngine.Experimental.Rendering", "ShadowSplitData", Silent) \
    CLASS(visibleLight, kCore, "OrvixEngine.Experimental.Rendering", "VisibleLight", Silent) \
    CLASS(visibleReflectionProbe, kCore, "OrvixEngine.Experimental.Rendering", "VisibleReflectionProbe", Silent) \
    CLASS(exposedReference, kCore, "OrvixEngine", "ExposedReference`1", Silent) \
    CLASS(failedToLoadScriptObject, kCore, "OrvixEngine", "FailedToLoadScriptObject", Logged) \
    CLASS(gradient, kCore, "OrvixEngine", "Gradient", Logged) \
    CLASS(gradientAlphaKey, kCore, "OrvixEngine", "GradientAlphaKey", Silent) \
    CLASS(gradientColorKey, kCore, "OrvixEngine", "GradientColorKey", Silent) \
    CLASS(hash128, kCore, "OrvixEngine", "Hash128", Silent) \
    CLASS(helpURLAttribute, kCore, "OrvixEngine", "HelpURLAttribute", Silent) \
    CLASS(hideInInspector, kCore, "OrvixEngine", "HideInInspector", Silent) \
    CLASS(hostData, kCore, "OrvixEngine", "HostData", Silent) \
    CLASS(imageEffectOpaque, kCore, "OrvixEngine", "ImageEffectOpaque", Silent) \
    CLASS(imageEffectTransformsToLDR, kCore, "OrvixEngine", "ImageEffectTransformsToLDR", Silent) \
    CLASS(localNotification, kCore, "OrvixEngine.iOS", "LocalNotification", Logged) \
    CLASS(onDemandResourcesRequest, kCore, "OrvixEngine.iOS", "OnDemandResourcesRequest", Silent) \
    CLASS(remoteNotification, kCore, "OrvixEngine.iOS", "RemoteNotification", Logged) \
    CLASS(iSerializationCallbackReceiver, kCore, "OrvixEngine", "ISerializationCallbackReceiver", Logged) \
    METHOD(iSerializationCallbackReceiverOnAfterDeserialize, kCore, "OrvixEngine", "ISerializationCallbackReceiver", "OnAfterDeserialize", Logged) \
    METHOD(iSerializationCallbackReceiverOnBeforeSerialize, kCore, "OrvixEngine", "ISerializationCallbackReceiver", "OnBeforeSerialize", Logged) \
    CLASS(keyframe, kCore, "OrvixEngine", "Keyframe", Logged) \
    CLASS(layerMask, kCore, "OrvixEngine", "LayerMask", Silent) \
    CLASS(lightmapData, kCore, "OrvixEngine", "LightmapData", Silent) \
    CLASS(lod, kCore, "OrvixEngine", "LOD", Silent) \
    METHOD(managedStreamHelpersManagedStreamLength, kCore, "OrvixEngine", "ManagedStreamHelpers", "ManagedStreamLength", Logged) \
    METHOD(managedStreamHelpersManagedStreamRead, kCore, "OrvixEngine", "ManagedStreamHelpers", "ManagedStreamRead", Logged) \
    METHOD(managedStreamHelpersManagedStreamSeek, kCore, "OrvixEngine", "ManagedStreamHelpers", "ManagedStreamSeek", Logged) \
    CLASS(matrix4x4, kCore, "OrvixEngine", "Matrix4x4", Silent) \
    CLASS(monoBehaviour, kCore, "OrvixEngine", "MonoBehaviour", Logged) \
    METHOD(playerConnectionConnectedCallbackInternal, kCore, "OrvixEngine.Networking.PlayerConnection", "PlayerConnection", "ConnectedCallbackInternal", Logged) \
    METHOD(playerConnectionDisconnectedCallback, kCore, "OrvixEngine.Networking.PlayerConnection", "PlayerConnection", "DisconnectedCallback", Logged) \
    METHOD(playerConnectionMessageCallbackInternal, kCore, "OrvixEngine.Networking.PlayerConnection", "PlayerConnection", "MessageCallbackInternal", Logged) \
    CLASS(networkMessageInfo, kCore, "OrvixEngine", "NetworkMessageInfo", Silent) \
    CLASS(networkPlayer, kCore, "OrvixEngine", "NetworkPlayer", Silent) \
    CLASS(networkViewID, kCore, "OrvixEngine", "NetworkViewID", Silent) \
    CLASS(object, kCore, "OrvixEngine", "Object", Logged) \
    CLASS(plane, kCore, "OrvixEngine", "Plane", Silent) \
    CLASS(playable, kCore, "OrvixEngine.Playables", "Playable", Logged) \
    CLASS(playableAsset, kCore, "OrvixEngine.Playables", "PlayableAsset", Logged) \
    METHOD(playableAssetInternalCreatePlayable, kCore, "OrvixEngine.Playables", "PlayableAsset", "Internal_CreatePlayable", Logged) \
    METHOD(playableAssetInternalGetPlayableAssetDuration, kCore, "OrvixEngine.Playables", "PlayableAsset", "Internal_GetPlayableAssetDuration", Logged) \
    CLASS(playableBehaviour, kCore, "OrvixEngine.Playables", "PlayableBehaviour", Logged) \
    CLASS(playableGraph, kCore, "OrvixEngine.Playables", "PlayableGraph", Silent) \
    CLASS(playableHandle, kCore, "OrvixEngine.Playables", "PlayableHandle", Silent) \
    CLASS(playableOutput, kCore, "OrvixEngine.Playables", "PlayableOutput", Logged) \
    CLASS(playableOutputHandle, kCore, "OrvixEngine.Playables", "PlayableOutputHandle", Silent) \
    CLASS(scriptPlayableOutput, kCore, "OrvixEngine.Playables", "ScriptPlayableOutput", Logged) \
    CLASS(preferBinarySerialization, kCore, "OrvixEngine", "PreferBinarySerialization", Logged) \
    CLASS(proceduralPropertyDescription, kCore, "OrvixEngine", "ProceduralPropertyDescription", Silent) \
    CLASS(customSampler, kCore, "OrvixEngine.Profiling", "CustomSampler", Silent) \
    CLASS(recorder, kCore, "OrvixEngine.Profiling", "Recorder", Silent) \
    CLASS(sampler, kCore, "OrvixEngine.Profiling", "Sampler", Silent) \
    CLASS(propertyName, kCore, "OrvixEngine", "PropertyName", Silent) \
    CLASS(quaternion, kCore, "OrvixEngine", "Quaternion", Silent) \
    CLASS(rect, kCore, "OrvixEngine", "Rect", Silent) \
    CLASS(rectInt, kCore, "OrvixEngine", "RectInt", Silent) \
    CLASS(rectOffset, kCore, "OrvixEngine", "RectOffset", Silent) \
    METHOD(rectTransformSendReapplyDrivenProperties, kCore, "OrvixEngine", "RectTransform", "SendReapplyDrivenProperties", Logged) \
    CLASS(commandBuffer, kCore, "OrvixEngine.Rendering", "CommandBuffer", Silent) \
    CLASS(graphicsDeviceType, kCore, "OrvixEngine.Rendering", "GraphicsDeviceType", Silent) \
    CLASS(reflectionProbeBlendInfo, kCore, "OrvixEngine.Rendering", "ReflectionProbeBlendInfo", Silent) \
    CLASS(sphericalHarmonicsL2, kCore, "OrvixEngine.Rendering", "SphericalHarmonicsL2", Silent) \
    CLASS(renderTexture, kCore, "OrvixEngine", "RenderTexture", Silent) \
    CLASS(resolution, kCore, "OrvixEngine", "Resolution", Silent) \
    CLASS(resourceRequest, kCore, "OrvixEngine", "ResourceRequest", Logged) \
    CLASS(rpc, kCore, "OrvixEngine", "RPC", Silent) \
    CLASS(sceneManager, kCore, "OrvixEngine.SceneManagement", "SceneManager", Logged) \
    METHOD(sceneManagerInternalActiveSceneChanged, kCore, "OrvixEngine.SceneManagement", "SceneManager", "Internal_ActiveSceneChanged", Logged) \
    METHOD(sceneManagerInternalSceneLoaded, kCore, "OrvixEngine.SceneManagement", "SceneManager", "Internal_SceneLoaded", Logged) \
    METHOD(sceneManagerInternalSceneUnloaded, kCore, "OrvixEngine.SceneManagement", "SceneManager", "Internal_SceneUnloaded", Logged) \
    CLASS(scriptableObject, kCore, "OrvixEngine", "ScriptableObject", Logged) \
    METHOD(sendMouseEventsDoSendMouseEvents, kCore, "OrvixEngine", "SendMouseEvents", "DoSendMouseEvents", Logged) \
    METHOD(sendMouseEventsSetMouseMoved, kCore, "OrvixEngine", "SendMouseEvents", "SetMouseMoved", Logged) \
    CLASS(formerlySerializedAsAttribute, kCore, "OrvixEngine.Serialization", "FormerlySerializedAsAttribute", Logged) \
    CLASS(serializeField, kCore, "OrvixEngine", "SerializeField", Logged) \
    CLASS(serializePrivateVariables, kCore, "OrvixEngine", "SerializePrivateVariables", Logged) \
    CLASS(setupCoroutine, kCore, "OrvixEngine", "SetupCoroutine", Logged) \
    METHOD(setupCoroutineInvokeMember, kCore, "OrvixEngine", "SetupCoroutine", "InvokeMember", Logged) \
    METHOD(setupCoroutineInvokeMoveNext, kCore, "OrvixEngine", "SetupCoroutine", "InvokeMoveNext", Logged) \
    METHOD(stackTraceUtilityExtractStackTrace, kCore, "OrvixEngine", "StackTraceUtility", "ExtractStackTrace", Logged) \
    METHOD(stackTraceUtilityPostprocessStacktrace, kCore, "OrvixEngine", "StackTraceUtility", "PostprocessStacktrace", Logged) \
    METHOD(stackTraceUtilityExtractStringFromExceptionInternal, kCore, "OrvixEngine", "StackTraceUtility", "ExtractStringFromExceptionInternal", Logged) \
    METHOD(stackTraceUtilitySetProjectFolder, kCore, "OrvixEngine", "StackTraceUtility", "SetProjectFolder", Logged) \
    CLASS(texture, kCore, "OrvixEngine", "Texture", Silent) \
    CLASS(trackedReference, kCore, "OrvixEngine", "TrackedReference", Silent) \
    METHOD(spriteAtlasManagerRequestAtlas, kCore, "OrvixEngine.U2D", "SpriteAtlasManager", "RequestAtlas", Logged) \
    METHOD(unhandledExceptionHandlerRegisterUECatcher, kCore, "OrvixEngine", "UnhandledExceptionHandler", "RegisterUECatcher", Logged) \
    CLASS(orvixException, kCore, "OrvixEngine", "OrvixException", Logged) \
    METHOD(orvixSynchronizationContextExecuteTasks, kCore, "OrvixEngine", "OrvixSynchronizationContext", "ExecuteTasks", Logged) \
    METHOD(orvixSynchronizationContextInitializeSynchronizationContext, kCore, "OrvixEngine", "OrvixSynchronizationContext", "InitializeSynchronizationContext", Logged) \
    CLASS(vector2, kCore, "OrvixEngine", "Vector2", Silent) \
    CLASS(vector2Int, kCore, "OrvixEngine", "Vector2Int", Silent) \
    CLASS(vector3, kCore, "OrvixEngine", "Vector3", Silent) \
    CLASS(vector3Int, kCore, "OrvixEngine", "Vector3Int", Silent) \
    CLASS(vector4, kCore, "OrvixEngine", "Vector4", Silent) \
    CLASS(waitForEndOfFrame, kCore, "OrvixEngine", "WaitForEndOfFrame", Logged) \
    CLASS(waitForFixedUpdate, kCore, "OrvixEngine", "WaitForFixedUpdate", Logged) \
    CLASS(waitForSeconds, kCore, "OrvixEngine", "WaitForSeconds", Logged) \
    CLASS(yieldInstruction, kCore, "OrvixEngine", "YieldInstruction", Silent) \
    CLASS(tile, kTilemap, "OrvixEngine.Tilemaps", "Tile", Logged)


// The smaller modules' tables, in the same form.
#define ORVIX_TEXT_RENDERING_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    CLASS(characterInfo, kTextRendering, "OrvixEngine", "CharacterInfo", Silent) \
    METHOD(fontInvokeTextureRebuiltInternal, kTextRendering, "OrvixEngine", "Font", "InvokeTextureRebuilt_Internal", Logged) \
    CLASS(textGenerator, kTextRendering, "OrvixEngine", "TextGenerator", Silent) \
    CLASS(uiCharInfo, kTextRendering, "OrvixEngine", "UICharInfo", Silent) \
    CLASS(uiLineInfo, kTextRendering, "OrvixEngine", "UILineInfo", Silent) \
    CLASS(uiVertex, kTextRendering, "OrvixEngine", "UIVertex", Silent)

// The one entry here is a METHOD, so the CLASS argument goes unused; it stays in the parameter
// list so that this table can be expanded with the same pair as the others. An expansion whose
// METHOD is empty therefore yields nothing at all from this table, which matters if the result
// must not be empty. Canvas needs no CLASS entry of its own, since a METHOD entry carries the
// namespace and class strings itself: the field canvasSendWillRenderCanvases stands for
// Canvas.SendWillRenderCanvases in the namespace OrvixEngine. To add an entry, end the present
// last line with a backslash first.
#define ORVIX_UI_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    METHOD(canvasSendWillRenderCanvases, kUI, "OrvixEngine", "Canvas", "SendWillRenderCanvases", Logged)

// The field is a C++ identifier and the strings are managed names, and the two need not match:
// eventInternalMakeMasterEventCurrent stands for Event.Internal_MakeMasterEventCurrent, with its
// underscore, and guiSkin for GUISkin. Managed names are case-sensitive, so a renamed C# member
// needs its string changed here, while the field can stay as it is. The compiler does not check
// these strings, so a misspelt one still builds. GUIUtility appears in seven METHOD entries that
// each repeat the class string, so renaming that class means editing seven lines. StylePainter is
// the only Silent entry in this table.
#define ORVIX_IMGUI_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    METHOD(eventInternalMakeMasterEventCurrent, kIMGUI, "OrvixEngine", "Event", "Internal_MakeMasterEventCurrent", Logged) \
    METHOD(guiCallWindowDelegate, kIMGUI, "OrvixEngine", "GUI", "CallWindowDelegate", Logged) \
    CLASS(guiSkin, kIMGUI, "OrvixEngine", "GUISkin", Logged) \
    CLASS(guiStyle, kIMGUI, "OrvixEngine", "GUIStyle", Logged) \
    METHOD(guiTargetAttributeGetGUITargetAttrValue, kIMGUI, "OrvixEngine", "GUITargetAttribute", "GetGUITargetAttrValue", Logged) \
    METHOD(guiUtilityEndContainerGUIFromException, kIMGUI, "OrvixEngine", "GUIUtility", "EndContainerGUIFromException", Logged) \
    METHOD(guiUtilityEndGUIFromException, kIMGUI, "OrvixEngine", "GUIUtility", "EndGUIFromException", Logged) \
    METHOD(guiUtilityProcessEvent, kIMGUI, "OrvixEngine", "GUIUtility", "ProcessEvent", Logged) \
    METHOD(guiUtilityBeginGUI, kIMGUI, "OrvixEngine", "GUIUtility", "BeginGUI", Logged) \
    METHOD(guiUtilityEndGUI, kIMGUI, "OrvixEngine", "GUIUtility", "EndGUI", Logged) \
    METHOD(guiUtilityRemoveCapture, kIMGUI, "OrvixEngine", "GUIUtility", "RemoveCapture", Logged) \
    METHOD(guiUtilityTakeCapture, kIMGUI, "OrvixEngine", "GUIUtility", "TakeCapture", Logged) \
    CLASS(stylePainter, kIMGUI, "OrvixEngine", "StylePainter", Silent)

// Five of the six entries are Silent, so if DownloadHandler were absent, its four methods would be
// missing with no log line to explain it; whoever uses those fields gets no other hint from this
// table. Only RedirectTo is Logged. It also sits in a different namespace, OrvixEngineInternal,
// written without a dot, though the assembly constant is the same: namespace and assembly are
// separate columns and one does not follow from the other. The field webRequestAsyncOperation is
// shorter than its class string, OrvixWebRequestAsyncOperation, so searching for the managed name
// finds the string and not the uses of the field.
#define ORVIX_WEB_REQUEST_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    METHOD(downloadHandlerReceiveData, kWebRequest, "OrvixEngine.Networking", "DownloadHandler", "ReceiveData", Silent) \
    METHOD(downloadHandlerGetProgress, kWebRequest, "OrvixEngine.Networking", "DownloadHandler", "GetProgress", Silent) \
    METHOD(downloadHandlerCompleteContent, kWebRequest, "OrvixEngine.Networking", "DownloadHandler", "CompleteContent", Silent) \
    METHOD(downloadHandlerReceiveContentLength, kWebRequest, "OrvixEngine.Networking", "DownloadHandler", "ReceiveContentLength", Silent) \
    CLASS(webRequestAsyncOperation, kWebRequest, "OrvixEngine.Networking", "OrvixWebRequestAsyncOperation", Silent) \
    METHOD(webRequestUtilsRedirectTo, kWebRequest, "OrvixEngineInternal", "WebRequestUtils", "RedirectTo", Logged)

// AnalyticsSessionInfo is listed twice, once as a CLASS for the type itself and once inside a
// METHOD for CallSessionStateChanged. The two entries are independent: each spells out the
// namespace and class, so a rename has to reach both, and removing one leaves the other in place.
// Their field names must differ, because an expansion that declares one member per entry would
// otherwise declare the same name twice; that also holds across tables expanded into the same
// scope. RemoteSettings has a METHOD entry only, and lies in OrvixEngine instead of
// OrvixEngine.Analytics. All four entries are Logged.
#define ORVIX_CONNECT_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    CLASS(analyticsSessionInfo, kConnect, "OrvixEngine.Analytics", "AnalyticsSessionInfo", Logged) \
    METHOD(analyticsSessionInfoCallSessionStateChanged, kConnect, "OrvixEngine.Analytics", "AnalyticsSessionInfo", "CallSessionStateChanged", Logged) \
    CLASS(analyticsSessionState, kConnect, "OrvixEngine.Analytics", "AnalyticsSessionState", Logged) \
    METHOD(remoteSettingsCallOnUpdate, kConnect, "OrvixEngine", "RemoteSettings", "CallOnUpdate", Logged)

// The assembly column groups this table, not the subject of the class: WebCamDevice is listed
// under kAudio beside the sound types, and moving its entry to another table without changing that
// constant would still name the audio assembly. The three playable types use the namespace
// OrvixEngine.Audio, while AudioClip, AudioSettings and WebCamDevice use plain OrvixEngine.
// AudioClip and AudioSettings occur only through their methods, two and three of them, so this
// table gives no field for either class. The two AudioClip methods end in _Internal in the string,
// while their fields drop the underscore.
#define ORVIX_AUDIO_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    CLASS(audioClipPlayable, kAudio, "OrvixEngine.Audio", "AudioClipPlayable", Logged) \
    CLASS(audioMixerPlayable, kAudio, "OrvixEngine.Audio", "AudioMixerPlayable", Logged) \
    CLASS(audioPlayableOutput, kAudio, "OrvixEngine.Audio", "AudioPlayableOutput", Logged) \
    METHOD(audioClipInvokePCMReaderCallbackInternal, kAudio, "OrvixEngine", "AudioClip", "InvokePCMReaderCallback_Internal", Logged) \
    METHOD(audioClipInvokePCMSetPositionCallbackInternal, kAudio, "OrvixEngine", "AudioClip", "InvokePCMSetPositionCallback_Internal", Logged) \
    METHOD(audioSettingsInvokeOnAudioConfigurationChanged, kAudio, "OrvixEngine", "AudioSettings", "InvokeOnAudioConfigurationChanged", Logged) \
    METHOD(audioSettingsInvokeOnAudioManagerUpdate, kAudio, "OrvixEngine", "AudioSettings", "InvokeOnAudioManagerUpdate", Logged) \
    METHOD(audioSettingsInvokeOnAudioSourcePlay, kAudio, "OrvixEngine", "AudioSettings", "InvokeOnAudioSourcePlay", Logged) \
    CLASS(webCamDevice, kAudio, "OrvixEngine", "WebCamDevice", Silent)

// A METHOD entry holds a method name but no parameter list, so for Raycast and RaycastAll nothing
// in the table tells one overload from another; adding an overload in C# under the same name
// leaves the entry unchanged. Physics itself has no CLASS entry, only these two methods. The base
// type Collider and the box, capsule, mesh and sphere colliders each have an entry of their own,
// so a new collider type is not covered by the one for Collider. ContactPoint and RaycastHit are
// the only Silent entries; the others have their absence logged.
#define ORVIX_PHYSICS_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    CLASS(boxCollider, kPhysics, "OrvixEngine", "BoxCollider", Logged) \
    CLASS(capsuleCollider, kPhysics, "OrvixEngine", "CapsuleCollider", Logged) \
    CLASS(collider, kPhysics, "OrvixEngine", "Collider", Logged) \
    CLASS(collision, kPhysics, "OrvixEngine", "Collision", Logged) \
    CLASS(contactPoint, kPhysics, "OrvixEngine", "ContactPoint", Silent) \
    CLASS(controllerColliderHit, kPhysics, "OrvixEngine", "ControllerColliderHit", Logged) \
    CLASS(meshCollider, kPhysics, "OrvixEngine", "MeshCollider", Logged) \
    METHOD(physicsRaycast, kPhysics, "OrvixEngine", "Physics", "Raycast", Logged) \
    METHOD(physicsRaycastAll, kPhysics, "OrvixEngine", "Physics", "RaycastAll", Logged) \
    CLASS(raycastHit, kPhysics, "OrvixEngine", "RaycastHit", Silent) \
    CLASS(sphereCollider, kPhysics, "OrvixEngine", "SphereCollider", Logged)

// This table has CLASS entries only, so the METHOD argument goes unused and an expansion that acts
// on methods alone gets nothing from it. CLASS is passed as a bare name: with no parenthesis after
// it, a function-like macro is not expanded while being passed, only when the table's body is
// scanned again with the name in place. That is why the macros given must still be defined where
// the table is expanded. Six entries use the namespace OrvixEngine.Animations and the other eleven
// plain OrvixEngine. AnimationState, Animator, AnimatorClipInfo and AnimatorControllerParameter
// are Silent, the rest Logged.
#define ORVIX_ANIMATION_MODULE_SCRIPTING_CLASSES(CLASS, METHOD) \
    CLASS(animationEvent, kAnimation, "OrvixEngine", "AnimationEvent", Logged) \
    CLASS(animationClipPlayable, kAnimation, "OrvixEngine.Animations", "AnimationClipPlayable", Logged) \
    CLASS(animationLayerMixerPlayable, kAnimation, "OrvixEngine.Animations", "AnimationLayerMixerPlayable", Logged) \
    CLASS(animationMixerPlayable, kAnimation, "OrvixEngine.Animations", "AnimationMixerPlayable", Logged) \
    CLASS(animationOffsetPlayable, kAnimation, "OrvixEngine.Animations", "AnimationOffsetPlayable", Logged) \
    CLASS(animationPlayableOutput, kAnimation, "OrvixEngine.Animations", "AnimationPlayableOutput", Logged) \
    CLASS(animatorControllerPlayable, kAnimation, "OrvixEngine.Animations", "AnimatorControllerPlayable", Logged) \
    CLASS(animationState, kAnimation, "OrvixEngine", "AnimationState", Silent) \
    CLASS(animator, kAnimation, "OrvixEngine", "Animator", Silent) \
    CLASS(animatorClipInfo, kAnimation, "OrvixEngine", "AnimatorClipInfo", Silent) \
    CLASS(animatorControllerParameter, kAnimation, "OrvixEngine", "AnimatorControllerParameter", Silent) \
    CLASS(animatorStateInfo, kAnimation, "OrvixEngine", "AnimatorStateInfo", Logged) \
    CLASS(animatorTransitionInfo, kAnimation, "OrvixEngine", "AnimatorTransitionInfo", Logged) \
    CLASS(humanBone, kAnimation, "OrvixEngine", "HumanBone", Logged) \
    CLASS(sharedBetweenAnimatorsAttribute, kAnimation, "OrvixEngine", "SharedBetweenAnimatorsAttribute", Logged) \
    CLASS(skeletonBone, kAnimation, "OrvixEngine", "SkeletonBone", Logged) \
    CLASS(stateMachineBehaviour, kAnimation, "OrvixEngine", "StateMachineBehaviour", Logged)
