#pragma once
// The JSON serialization module: once started, every set-up of the managed classes builds the JSON kinds'
// field tables, and the first build of a class's command lists adds its JSON read and write lists to the
// class's script cache.
struct GlobalCallbacks;

// Registers the module's start-up and shut-down with the engine's callback registry.
void JsonTransferReaderRegisterModule(GlobalCallbacks& callbacks);

// The module's start-up and shut-down; a set-up of the managed classes outside the engine's start-up (a
// tool, a test) starts the module itself before it.
void JsonSerializationModuleStart();
void JsonSerializationModuleStop();

// The JSON read table (kind 9), then the JSON write table (kind 8).
void BuildJsonFieldCommandTables();
