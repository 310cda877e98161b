# The fuzz targets: <seed directory name>:<source Fuzz*.cpp stem>:<libraries they link, joined by +>. Read by the fuzzing
# build (fuzz/CMakeLists.txt) and by the replay of seeds and reproducers in every build (fuzz/Replay).
set(orvix_fuzz_target_table
    "lz4_block:Lz4Block:orvix_serialization"
    "lzma_block:LzmaBlock:orvix_serialization"
    "archive:Archive:orvix_serialization"
    "archive_reader:ArchiveReader:orvix_serialization"
    # Archives fed in pieces through the stream converter.
    "archive_converter:ArchiveConverter:orvix_serialization"
    "type_tree:TypeTree:orvix_serialization"
    "converting_reader:ConvertingReader:orvix_serialization"
    "json_document:JsonDocument:orvix_serialization"
    "serialized_file:SerializedFile:orvix_serialization"
    # Stored records of every registered class, read through the loading transfer kinds.
    "object_records:ObjectRecords:orvix_meshes+orvix_textures+orvix_custom_render_textures+orvix_cameras+orvix_lighting+orvix_sprites+orvix_text+orvix_ui+orvix_imgui+orvix_particles+orvix_animation+orvix_modules+orvix_networking"
    # Compressed mesh records and their packed bit vectors.
    "compressed_mesh:CompressedMesh:orvix_meshes"
    # Any bytes, sizes and strides through the software texture decoders.
    "texture_decoders:TextureDecoders:orvix_textures"
    # Bytes a script loads into a texture (PNG, JPEG or anything else).
    "load_image:LoadImage:orvix_textures"
    "utf_conversion:UTFConversion:orvix_gfxdevice"
    # GLSL text of shader variants, cut into stages and patched for the driver.
    "glsl_source:GlslSource:orvix_gfxdevice_gles"
    # Shader program data: the entry table, binary sub-program entries and the LZ4 decode.
    "shader_program_data:ShaderProgramData:orvix_shaders"
    # A procedural material's cache file: header, sizes and the LZ4 block of its pixels.
    "procedural_cache:ProceduralCache:orvix_shaders"
    # Metal program code of shader assets: source offset, entry name and text.
    "metal_program_code:MetalProgramCode:orvix_gfxdevice_metal"
    # Cooked collision meshes in the physics kit's own format.
    "cooked_mesh:CookedMesh:orvix_host_physics"
    # Response-header text of a web request's transport, and caller header values.
    "response_headers:ResponseHeaders:orvix_networking"
    # The analytics service's remote configuration, archived analytics event files, legacy state updates.
    "remote_config:RemoteConfig:orvix_networking"
    "archived_events:ArchivedEvents:orvix_networking"
    "state_packer:StatePacker:orvix_networking"
    # One legacy packet through the network manager's dispatch, as a disconnected peer, a server or a client.
    "network_dispatch:NetworkDispatch:orvix_networking"
    # A clip's sound bytes: WAV chunks and Ogg pages, read as the audio kit reads them.
    "wav:Wav:orvix_host_audio"
    # A video's WebM bytes: the demultiplexer's index, VP8 pictures and Vorbis packets.
    "webm:Webm:orvix_modules+orvix_player"
    # A scene's GI data files: the kit's blocks and the engine's texel images and probe positions.
    "gi_files:GIFiles:orvix_lighting"
    # An animation clip's streamed, dense and constant curves, checked and then sampled forward and backward.
    "kinetra_clip:KinetraClip:orvix_kinetra"
    # Stack-trace text and exception chains through the texts logged for managed failures.
    "stack_trace_text:StackTraceText:orvix_managed_engine"
    # The game's text table, as its localisation reads it from the text asset.
    "text_table:TextTable:orvix_game"
    # Text and layout settings from scripts and localisation through the text mesh generator.
    "text_generator:TextGenerator:orvix_text"
    # A dynamic font's file bytes, opened from memory and rasterised into its glyph atlas.
    "font_file:FontFile:orvix_text+orvix_textures"
    # The asset-bundle cache's entry records and the entry paths made from a request's name and URL.
    "cache_records:CacheRecords:orvix_objects"
    # JSON text read into a new managed object of a class with a field of every kind.
    "from_json:FromJson:orvix_scripting+orvix_managed_engine"
    # Stored records of the LoadProbe script component with its managed fields, read with the runtime up.
    "script_records:ScriptRecords:orvix_scripting+orvix_game_diagnostics"
    # Property-list text as the device profile and the nib loader read it.
    "property_list:PropertyList:orvix_host_platform"
    # The SDK fakes' settings file (the player's --sdk-fakes).
    "sdk_fakes:SdkFakes:orvix_host_sdks"
    # The cross-promotion server's configuration and a cached creative record through the JSON utility, and the cache path check.
    "crosspromo_records:CrossPromoRecords:orvix_merrowkit+orvix_scripting"
    # A particle system's stored record on a game object, simulated with every module it turns on.
    "particle_simulation:ParticleSimulation:orvix_particles"
    # An animator controller's stored record played by an Animator through the director's frames.
    "animator_controller:AnimatorController:orvix_animation"
    # Stored skeletons, poses, humans and avatar constants of the animation runtime, then their evaluation.
    "kinetra_avatar:KinetraAvatar:orvix_kinetra"
    # Image meshes of every draw mode from any rectangle, sprite, border and fill settings, and their vertex streams.
    "ui_meshes:UIMeshes:orvix_managed_ui+orvix_ui"
    # Key, text, caret and touch-keyboard sequences on an input field.
    "text_editor:TextEditor:orvix_managed_ui+orvix_ui+orvix_scripting+orvix_texture_bindings+orvix_mesh_bindings+orvix_shader_bindings+orvix_rendering_bindings+orvix_cameras+orvix_sprites+orvix_sprite_bindings+orvix_imgui")

# orvix_fuzz_target_entry(<entry> <name var> <source var> <library var>)
macro(orvix_fuzz_target_entry entry name_var source_var library_var)
    string(REPLACE ":" ";" _orvix_fuzz_parts "${entry}")
    list(GET _orvix_fuzz_parts 0 ${name_var})
    list(GET _orvix_fuzz_parts 1 ${source_var})
    list(GET _orvix_fuzz_parts 2 ${library_var})
    string(REPLACE "+" ";" ${library_var} "${${library_var}}")
endmacro()
