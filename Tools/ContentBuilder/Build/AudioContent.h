#pragma once
// The game's sounds. The clips are made here from fixed recipes (nothing is recorded): bounce and click as
// mono 16-bit WAV, pass, lose, coin and prize as Ogg Vorbis, their bytes in "sharedassets0.resource" at
// 16-byte aligned offsets. The ball carries the bounce, pass, lose and coin sources its game flow plays;
// the scene's camera carries the listener.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class GameObject;
class ObjectFileWriter;

// The resource file the clips read from, beside the shared assets.
extern const char kSoundResourceFile[];

// Objects written (clips in `shared` from firstSharedId, sources and the listener in `level` from
// firstLevelId), 0 with the reason logged on failure. The resource file joins `files`.
int32_t AddGameSounds(const char* outputFolder, ObjectFileWriter& shared, int64_t firstSharedId, ObjectFileWriter& level, int64_t firstLevelId,
    GameObject& camera, dynamic_array<CoreString>& files);

// The encoded bytes of the named clip's recipe ("bounce", "click", "pass", "lose", "coin", "prize"), and
// whether it is a WAV (else Ogg Vorbis); empty for an unknown name. Seeded, so every build writes the same.
bool MakeGameSound(const char* name, dynamic_array<uint8_t>& bytes, bool& isWav, int32_t& frames);
