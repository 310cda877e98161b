/*
 * Reads the game's tower, rings, ball, missions, strings and themes from text, checks them and
 * fills GameSources. Each reader wraps its text in a Source, which looks up fields and logs the
 * first problem with the file and field path; any failure then travels up as false. ReadAll fixes
 * the order: rings come first because the tower names them, and the playability check needs tower,
 * rings and ball together. Themes are read separately, after everything else has passed. After a
 * failure the output may be partly filled and must not be used.
 */
#include "Tools/ContentBuilder/Build/GameSources.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Json/JsonDocument.h"

namespace
{
const char kTowerFile[] = "Tower.json";
const char kRingsFile[] = "Rings.json";
const char kBallFile[] = "Ball.json";
const char kMissionsFile[] = "Missions.json";
const char kStringsFile[] = "Strings.csv";
const char kThemesFile[] = "Themes.json";
// Indexed by kind and used for both "pools" and "counts" in the tower file, so each kind has the
// same key in both objects.
const char* const kKindNames[TowerSource::kKinds] = {"kind0", "kind1", "kind2", "kind3"};
// The keys the game's own code asks the table for.
const char* const kRequiredKeys[] = {"best", "new_best", "completed"};

// One source file's fields, each read with its path for the error.
class Source
{
public:
    // Keeps the pointer, not a copy, so the name must outlive the Source; the file name constants
    // above do.
    explicit Source(const char* file) : m_File(file) {}

    // Must succeed before Root is used. Null text stands for a file that could not be read, which
    // lets callers pass a failed read straight in and have it reported here with the file's name.
    bool Parse(const char* text)
    {
        if (text == nullptr)
            return Fail("", "the file cannot be read");
        if (const int32_t code = JsonParseDocument(m_Document, text))
            return Fail("", GetJsonParseErrorText(code));
        // The readers call HasMember on the root directly, which is valid only on an object.
        if (!m_Document.IsObject())
            return Fail("", "the file does not hold an object");
        return true;
    }
    // The reference points into this Source's document and lives no longer than it. The readers
    // copy out what they keep.
    const JsonValue& Root() const { return m_Document; }

    // Always returns false, so a check can log and leave in one return statement. An empty field
    // means the problem concerns the whole file.
    bool Fail(const std::string& field, const std::string& problem)
    {
        if (field.empty())
            ErrorStringFormat("The game content %s cannot be used: %s.", m_File, problem.c_str());
        else
            ErrorStringFormat("The game content %s cannot be used: field \"%s\": %s.", m_File, field.c_str(), problem.c_str());
        return false;
    }

    // The name is what is looked up and the path is only for the message, such as "rings[2].gap".
    // A parent that is not an object is reported as a missing field too, so callers need not test
    // the parent first.
    const JsonValue* Member(const JsonValue& object, const char* name, const std::string& path)
    {
        if (!object.IsObject() || !object.HasMember(name))
        {
            Fail(path, "missing");
            return nullptr;
        }
        return &object[name];
    }
    bool Number(const JsonValue& object, const char* name, const std::string& path, float& out)
    {
        const JsonValue* v = Member(object, name, path);
        if (v && v->IsNumber() && std::isfinite(v->GetDouble()))
        {
            out = static_cast<float>(v->GetDouble());
            return true;
        }
        // A null value was already logged by Member, so the && skips a second message; otherwise
        // Fail logs the wrong type. The result is false both ways. The other readers below follow
        // the same pattern.
        return v && Fail(path, "not a finite number");
    }
    // Stricter than Number: a value with a fraction or outside the range of int is refused rather
    // than rounded. The output is left untouched on failure.
    bool Integer(const JsonValue& object, const char* name, const std::string& path, int& out)
    {
        const JsonValue* v = Member(object, name, path);
        if (v && v->IsInt())
        {
            out = v->GetInt();
            return true;
        }
        return v && Fail(path, "not a whole number");
    }
    bool Text(const JsonValue& object, const char* name, const std::string& path, std::string& out)
    {
        const JsonValue* v = Member(object, name, path);
        // An empty text counts as wrong, so a name, tag or key read through here has at least one
        // character.
        if (v && v->IsString() && v->GetStringLength() > 0)
        {
            out.assign(v->GetString(), v->GetStringLength());
            return true;
        }
        return v && Fail(path, "not a text");
    }
    bool Vector(const JsonValue& object, const char* name, const std::string& path, Vector3f& out)
    {
        const JsonValue* v = Member(object, name, path);
        if (!v)
            return false;
        if (!v->IsArray() || v->Size() != 3)
            return Fail(path, "not three numbers");
        // Gathered in a local array first, so the output changes only when all three numbers are
        // good.
        float c[3];
        for (rapidjson::SizeType i = 0; i < 3; ++i)
        {
            if (!(*v)[i].IsNumber() || !std::isfinite((*v)[i].GetDouble()))
                return Fail(path, "not three numbers");
            c[i] = static_cast<float>((*v)[i].GetDouble());
        }
        out = Vector3f(c[0], c[1], c[2]);
        return true;
    }
    bool Integers(const JsonValue& object, const char* name, const std::string& path, std::vector<int>& out)
    {
        return List(object, name, path, out, "not a whole number of 0 or more", [](const JsonValue& v, int& item) {
            // Anything that is not an int becomes -1, so wrong types and negative numbers fail the
            // same test.
            item = v.IsInt() ? v.GetInt() : -1;
            return item >= 0;
        });
    }
    bool Texts(const JsonValue& object, const char* name, const std::string& path, std::vector<std::string>& out)
    {
        return List(object, name, path, out, "not a text", [](const JsonValue& v, std::string& item) {
            if (v.IsString())
                item.assign(v.GetString(), v.GetStringLength());
            return v.IsString();
        });
    }

private:
    // A list whose every element converts; the first that does not is named with its index.
    template<class T, class Convert>
    bool List(const JsonValue& object, const char* name, const std::string& path, std::vector<T>& out, const char* problem, Convert convert)
    {
        const JsonValue* v = Member(object, name, path);
        if (!v)
            return false;
        if (!v->IsArray())
            return Fail(path, "not a list");
        // Replaces what the output held. An empty list is accepted here; callers that need entries
        // check the size themselves.
        out.clear();
        for (rapidjson::SizeType i = 0; i < v->Size(); ++i)
        {
            T item;
            if (!convert((*v)[i], item))
                return Fail(path + "[" + std::to_string(i) + "]", problem);
            out.push_back(item);
        }
        return true;
    }

    const char* m_File;
    JsonDocument m_Document;
};

// Fills the ring dimensions, the rings and the bonus. It must run before ReadTower, which looks up
// ring names and the bonus name in the result.
bool ReadRings(const char* text, GameSources& out)
{
    Source s(kRingsFile);
    if (!s.Parse(text))
        return false;
    const JsonValue& root = s.Root();
    if (!s.Integer(root, "pieces", "pieces", out.pieces) || !s.Number(root, "innerRadius", "innerRadius", out.innerRadius) ||
        !s.Number(root, "outerRadius", "outerRadius", out.outerRadius) || !s.Number(root, "thickness", "thickness", out.thickness))
        return false;
    // At least three pieces also keeps the division by the piece count in BallRestsOn away from
    // zero.
    if (out.pieces < 3 || out.pieces > 64)
        return s.Fail("pieces", "not between 3 and 64");
    if (!(out.innerRadius >= 0 && out.outerRadius > out.innerRadius && out.thickness > 0))
        return s.Fail("outerRadius", "the ring needs 0 <= innerRadius < outerRadius and a thickness above 0");
    const JsonValue* rings = s.Member(root, "rings", "rings");
    if (!rings)
        return false;
    if (!rings->IsArray() || rings->Empty())
        return s.Fail("rings", "not a list of rings");
    std::set<std::string> names;
    for (rapidjson::SizeType i = 0; i < rings->Size(); ++i)
    {
        const std::string path = "rings[" + std::to_string(i) + "]";
        const JsonValue& r = (*rings)[i];
        RingSource ring;
        if (!s.Text(r, "name", path + ".name", ring.name) || !s.Number(r, "gapCentre", path + ".gapCentre", ring.gapCentre) ||
            !s.Integer(r, "gap", path + ".gap", ring.gap) || !s.Integer(r, "danger", path + ".danger", ring.danger))
            return false;
        // The tag is optional, but when present it must be a text that is not empty. HasMember can
        // be called here because reading the name above already proved that the entry is an
        // object.
        if (r.HasMember("tag") && !s.Text(r, "tag", path + ".tag", ring.tag))
            return false;
        // The last condition catches a gap that takes the whole ring: with 12 pieces, a gap of 12
        // and no danger pieces sum to exactly 12 and would pass the sum test alone.
        if (ring.gap < 0 || ring.danger < 0 || ring.gap + ring.danger > out.pieces || ring.gap == out.pieces)
            return s.Fail(path, "the gap and the danger pieces must leave at least one piece of the ring");
        // FindRing returns the first match, so a second ring of the same name could never be
        // reached.
        if (!names.insert(ring.name).second)
            return s.Fail(path + ".name", "a second ring of this name");
        out.rings.push_back(ring);
    }
    const JsonValue* bonus = s.Member(root, "bonus", "bonus");
    // Each step runs only if the one before it passed, so a single problem is logged and the size
    // is compared only after it has been read.
    return bonus && s.Text(*bonus, "name", "bonus.name", out.bonusName) && s.Text(*bonus, "tag", "bonus.tag", out.bonusTag) &&
           s.Number(*bonus, "size", "bonus.size", out.bonusSize) && (out.bonusSize > 0 || s.Fail("bonus.size", "not above 0"));
}

// Takes the whole GameSources rather than only its tower, because the ring and bonus names are
// checked against what ReadRings stored there.
bool ReadTower(const char* text, GameSources& sources)
{
    Source s(kTowerFile);
    TowerSource& out = sources.tower;
    if (!s.Parse(text))
        return false;
    const JsonValue& root = s.Root();
    if (!s.Number(root, "startHeight", "startHeight", out.startHeight) || !s.Number(root, "dragThreshold", "dragThreshold", out.dragThreshold) ||
        !s.Number(root, "dragSensitivity", "dragSensitivity", out.dragSensitivity) ||
        !s.Number(root, "maxDragDelta", "maxDragDelta", out.maxDragDelta) || !s.Text(root, "finish", "finish", out.finish) ||
        !s.Text(root, "rescue", "rescue", out.rescue))
        return false;
    if (!(out.maxDragDelta > 0))
        return s.Fail("maxDragDelta", "not above 0");
    const JsonValue* pools = s.Member(root, "pools", "pools");
    const JsonValue* counts = s.Member(root, "counts", "counts");
    if (!pools || !counts)
        return false;
    for (int kind = 0; kind < TowerSource::kKinds; ++kind)
    {
        const std::string poolPath = std::string("pools.") + kKindNames[kind];
        const std::string countPath = std::string("counts.") + kKindNames[kind];
        if (!s.Texts(*pools, kKindNames[kind], poolPath, out.pools[kind]) || !s.Integers(*counts, kKindNames[kind], countPath, out.counts[kind]))
            return false;
        // Texts accepts an empty list, so a kind without rings is refused here.
        if (out.pools[kind].empty())
            return s.Fail(poolPath, "an empty pool");
        // Every pool name resolves after this loop, which is why CheckPlayable can use FindRing's
        // result without testing it for null.
        for (const std::string& name : out.pools[kind])
            if (!sources.FindRing(name))
                return s.Fail(poolPath, "names the ring \"" + name + "\", which " + kRingsFile + " does not define");
        // CheckPlayable indexes the counts by level up to kLevels without a bounds check and
        // relies on this exact length.
        if (out.counts[kind].size() != TowerSource::kLevels)
            return s.Fail(countPath, "holds " + std::to_string(out.counts[kind].size()) + " levels, not " + std::to_string(TowerSource::kLevels));
    }
    // The address of the string being checked tells which of the two fields to name in the
    // message.
    for (const std::string* name : {&out.finish, &out.rescue})
        if (!sources.FindRing(*name))
            return s.Fail(name == &out.finish ? "finish" : "rescue", "names the ring \"" + *name + "\", which " + kRingsFile + " does not define");
    if (!s.Text(root, "bonus", "bonus", out.bonus))
        return false;
    return out.bonus == sources.bonusName || s.Fail("bonus", "names \"" + out.bonus + "\", not the bonus object of " + kRingsFile);
}

// Besides the ball's own values this holds the gravity, the fixed step, the camera's offset and
// pitch, the unlock prices and the optional skins.
bool ReadBall(const char* text, BallSource& out)
{
    Source s(kBallFile);
    if (!s.Parse(text))
        return false;
    const JsonValue& root = s.Root();
    if (!s.Number(root, "radius", "radius", out.radius) || !s.Vector(root, "offset", "offset", out.offset) ||
        !s.Number(root, "dragAtTop", "dragAtTop", out.dragAtTop) || !s.Number(root, "dragAtBottom", "dragAtBottom", out.dragAtBottom) ||
        !s.Number(root, "friction", "friction", out.friction) || !s.Number(root, "bounciness", "bounciness", out.bounciness) ||
        !s.Integer(root, "unlockMarkers", "unlockMarkers", out.unlockMarkers) || !s.Integers(root, "unlockPrices", "unlockPrices", out.unlockPrices) ||
        !s.Vector(root, "gravity", "gravity", out.gravity) || !s.Number(root, "fixedTimestep", "fixedTimestep", out.fixedTimestep))
        return false;
    const JsonValue* camera = s.Member(root, "camera", "camera");
    if (!camera || !s.Number(*camera, "heightOffset", "camera.heightOffset", out.cameraOffset) ||
        !s.Number(*camera, "pitch", "camera.pitch", out.cameraPitch))
        return false;
    if (!(out.radius > 0))
        return s.Fail("radius", "not above 0");
    if (out.unlockMarkers < 0)
        return s.Fail("unlockMarkers", "below 0");
    // The price after the last marker is read when every marker is unlocked.
    if (out.unlockPrices.size() != static_cast<size_t>(out.unlockMarkers) + 1)
        return s.Fail("unlockPrices", "needs one price per unlock marker and one more (" + std::to_string(out.unlockMarkers + 1) + ")");
    if (!(out.fixedTimestep > 0 && out.fixedTimestep <= 0.1f))
        return s.Fail("fixedTimestep", "not above 0 and at most 0.1");
    // Skins may be left out entirely. Their number is compared with the missions later, in
    // ReadAll, because the missions are not yet read at this point.
    if (root.HasMember("skins"))
    {
        const JsonValue& skins = root["skins"];
        if (!skins.IsArray() || skins.Size() > 64)
            return s.Fail("skins", "not a list of at most 64 colours");
        for (rapidjson::SizeType i = 0; i < skins.Size(); ++i)
        {
            const std::string path = "skins[" + std::to_string(i) + "]";
            Vector3f colour;
            // Tested separately so that an entry of the wrong type is reported as such; Vector
            // alone would call its colour missing.
            if (!skins[i].IsObject())
                return s.Fail(path, "not an object with a colour");
            if (!s.Vector(skins[i], "colour", path + ".colour", colour))
                return false;
            // Vector accepts any finite numbers, so the range of a colour channel is checked here,
            // both ends included.
            for (int c = 0; c < 3; ++c)
                if (!(colour[c] >= 0 && colour[c] <= 1))
                    return s.Fail(path + ".colour", "not from 0 to 1");
            out.skins.push_back(colour);
        }
    }
    return true;
}

// Keeps the missions in file order. The order matters, since skins are matched to missions by
// position, and the text keys are checked against the string table only once that has been read.
bool ReadMissions(const char* text, std::vector<MissionSource>& out)
{
    Source s(kMissionsFile);
    if (!s.Parse(text))
        return false;
    const JsonValue* missions = s.Member(s.Root(), "missions", "missions");
    if (!missions)
        return false;
    if (!missions->IsArray() || missions->Empty())
        return s.Fail("missions", "not a list of missions");
    for (rapidjson::SizeType i = 0; i < missions->Size(); ++i)
    {
        const std::string path = "missions[" + std::to_string(i) + "]";
        MissionSource m;
        if (!s.Integer((*missions)[i], "kind", path + ".kind", m.kind) || !s.Integer((*missions)[i], "target", path + ".target", m.target) ||
            !s.Text((*missions)[i], "text", path + ".text", m.textKey))
            return false;
        if (m.kind < 0 || m.kind > 3)
            return s.Fail(path + ".kind", "not a mission kind (0 to 3)");
        if (m.target < 1)
            return s.Fail(path + ".target", "not above 0");
        out.push_back(m);
    }
    return true;
}

// The keys of the table: each line's first quoted cell.
std::set<std::string> TableKeys(const std::string& text)
{
    // A line counts only if its very first character is a quote: the line "best","Best score"
    // gives the key best. Blank lines and unquoted lines are passed over, and a repeated key is
    // kept once.
    std::set<std::string> keys;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // The last line may end without a line break, so the end of the text closes it; start then
        // moves past the size and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        if (text[start] == '"')
        {
            const size_t close = text.find('"', start + 1);
            // The closing quote must lie on the same line, otherwise an unclosed cell would take
            // in text from the next one.
            if (close != std::string::npos && close < end)
                keys.insert(text.substr(start + 1, close - start - 1));
        }
        start = end + 1;
    }
    return keys;
}

// The table is not JSON, so Source serves here only for its messages. Required are the fixed keys
// plus the text key of each mission; further lines in the table are allowed.
bool CheckStrings(const std::string& text, const std::vector<MissionSource>& missions)
{
    Source s(kStringsFile);
    if (text.empty())
        return s.Fail("", "the table is empty");
    const std::set<std::string> keys = TableKeys(text);
    std::vector<std::string> needed(std::begin(kRequiredKeys), std::end(kRequiredKeys));
    for (const MissionSource& m : missions)
        needed.push_back(m.textKey);
    for (const std::string& key : needed)
        if (!keys.count(key))
            return s.Fail("", "no line for the key \"" + key + "\"");
    return true;
}

// The builder places a level's first ring at this yaw when its kind is placed before it is turned (kinds 0
// and 1); the other kinds are turned at random first.
const float kFirstRingYaw = -20.0f;

// Whether the pieces under the ball are whole and safe when the ring stands at the given yaw: the arc the
// ball covers, seen from the tower's axis, overlaps neither the gap nor a danger piece.
bool BallRestsOn(const GameSources& sources, const RingSource& ring, float yaw)
{
    const Vector3f& at = sources.ball.offset;
    const float distance = std::sqrt(at.x * at.x + at.z * at.z);
    // A ball that reaches the tower's axis covers no bounded arc, and the arcsine below needs a
    // ratio under 1.
    if (distance <= sources.ball.radius)
        return false;
    const float kDegrees = 180.0f / 3.14159265f;
    const float ballYaw = std::atan2(at.x, at.z) * kDegrees;
    // Half of the angle the ball covers seen from the axis. A ball of radius 0.5 at distance 2
    // gives asin(0.25), about 14.5 degrees.
    const float half = std::asin(sources.ball.radius / distance) * kDegrees;
    const float step = 360.0f / static_cast<float>(sources.pieces);
    // Piece 0 is the first gap piece, placed so that the gap is centred on gapCentre. With 12
    // pieces the step is 30 degrees, and a gap of 3 puts pieces 0 to 2 at -30, 0 and +30 from the
    // centre.
    const float firstCentre = ring.gapCentre - step * 0.5f * static_cast<float>(ring.gap - 1);
    const int present = sources.pieces - ring.gap;
    // Danger pieces sit in the middle of the pieces that remain. With 12 pieces, a gap of 3 and 3
    // danger pieces this is 3 + (9 - 3) / 2 = 6, so pieces 6 to 8 are dangerous, opposite the gap.
    const int firstDanger = ring.gap + (present - ring.danger) / 2;
    for (int k = 0; k < sources.pieces; ++k)
    {
        // Whole, harmless pieces cannot spoil the rest, so only gap and danger pieces go on to the
        // distance test.
        if (k >= ring.gap && !(k >= firstDanger && k < firstDanger + ring.danger))
            continue;
        // How far the ball's middle is from this piece's middle, folded into [0, 180].
        float apart = std::fmod(std::fabs(ballYaw - (yaw + firstCentre + step * static_cast<float>(k))), 360.0f);
        // The shorter way round counts: 350 degrees apart is really 10.
        if (apart > 180.0f)
            apart = 360.0f - apart;
        // The arcs overlap when the middles are closer than the two half widths together. With 30
        // degree pieces and a ball half width of 14.5, a gap or danger piece must be at least 29.5
        // degrees away.
        if (apart < step * 0.5f + half)
            return false;
    }
    return true;
}

// Every level can be won by construction: each ring the pools give has a gap to drop through and safe pieces
// beside its danger ones, and the first ring of every level holds the ball over a safe piece, away from its
// gap, so that the level waits for the player's touch.
bool CheckPlayable(const GameSources& out)
{
    Source tower(kTowerFile);
    const TowerSource& t = out.tower;
    // Runs one step past the last kind so that the rescue ring gets the same gap test, as a pool
    // of one. The finish is not tested.
    for (int kind = 0; kind <= TowerSource::kKinds; ++kind)
    {
        const std::vector<std::string> rescue{t.rescue};
        const std::vector<std::string>& pool = kind < TowerSource::kKinds ? t.pools[kind] : rescue;
        for (const std::string& name : pool)
            if (out.FindRing(name)->gap == 0)
                return tower.Fail(kind < TowerSource::kKinds ? std::string("pools.") + kKindNames[kind] : "rescue",
                    "names the ring \"" + name + "\", which has no gap: the ball could pass it only by smashing it");
    }
    for (int level = 0; level < TowerSource::kLevels; ++level)
    {
        int first = 0;
        // Finds the first kind that gives this level a ring. The count is divided by 3 in whole
        // numbers, so counts of 0 to 2 give none and the search moves on, while 3 gives one.
        while (first < TowerSource::kKinds && t.counts[first][level] / 3 == 0)
            ++first;
        if (first == TowerSource::kKinds)
            continue; // the finish alone
        const std::string at = std::string("counts.") + kKindNames[first] + "[" + std::to_string(level) + "]";
        // Only kinds 0 and 1 are placed at the known yaw. A ring turned at random has no fixed
        // position to test, so a level may not start on one.
        if (first > 1)
            return tower.Fail(at, "level " + std::to_string(level + 1) + " starts on a ring of a kind that is turned at random before it is placed");
        // All rings of the pool must pass, since any of them may be the one the level starts with.
        for (const std::string& name : t.pools[first])
            if (!BallRestsOn(out, *out.FindRing(name), kFirstRingYaw))
                return tower.Fail(at, "level " + std::to_string(level + 1) + " starts on the ring \"" + name +
                                          "\", whose gap or danger pieces lie under the ball before the player's touch");
    }
    return true;
}

bool ReadAll(const char* tower, const char* rings, const char* ball, const char* missions, const char* strings, GameSources& out)
{
    // Starts from an empty result, because the readers append to the ring, mission and skin lists
    // and a reused output would keep old entries.
    out = GameSources();
    if (!ReadRings(rings, out) || !ReadTower(tower, out) || !ReadBall(ball, out.ball) || !ReadMissions(missions, out.missions) || !CheckPlayable(out))
        return false;
    // Skin k is unlocked by mission k - 1.
    if (!out.ball.skins.empty() && out.ball.skins.size() != out.missions.size() + 1)
        return Source(kBallFile).Fail("skins", "needs one skin per mission of " + std::string(kMissionsFile) + " and one more (" +
                                                   std::to_string(out.missions.size() + 1) + ")");
    if (strings == nullptr)
        return Source(kStringsFile).Fail("", "the file cannot be read");
    out.strings = strings;
    return CheckStrings(out.strings, out.missions);
}

// The sources are files of the source tree, read as they are.
bool ReadText(const char* folder, const char* name, std::string& out)
{
    // Binary mode keeps the bytes unchanged, line endings included.
    std::ifstream file(std::string(folder) + "/" + name, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    // An empty file counts as read and is refused later by the check of its contents; only a
    // failed open or a read error gives false.
    return !file.bad();
}
} // namespace

// A linear search by exact name. The pointer goes into the rings vector, so it is valid only until
// that vector changes or the GameSources is destroyed.
const RingSource* GameSources::FindRing(const std::string& name) const
{
    for (const RingSource& ring : rings)
        if (ring.name == name)
            return &ring;
    return nullptr;
}

namespace
{
// Reads one material that is already at hand, whether a named field or a list entry. ReadMaterial
// looks the field up first and then comes here.
bool ReadMaterialValue(Source& s, const JsonValue& m, const std::string& path, MaterialSource& out)
{
    if (!s.Text(m, "name", path + ".name", out.name) || !s.Text(m, "base", path + ".base", out.base))
        return false;
    const JsonValue* colours = s.Member(m, "colors", path + ".colors");
    // A missing field was logged by Member already, so only a value of the wrong kind, or one
    // without entries, is logged here.
    if (!colours || !colours->IsObject() || colours->MemberCount() == 0)
        return colours && s.Fail(path + ".colors", "not an object of colours");
    for (auto it = colours->MemberBegin(); it != colours->MemberEnd(); ++it)
    {
        const std::string field = path + ".colors." + it->name.GetString();
        if (!it->value.IsArray() || it->value.Size() != 4)
            return s.Fail(field, "not four numbers");
        std::vector<float> c;
        for (rapidjson::SizeType i = 0; i < 4; ++i)
        {
            if (!it->value[i].IsNumber() || !std::isfinite(it->value[i].GetDouble()))
                return s.Fail(field, "not four numbers");
            c.push_back(static_cast<float>(it->value[i].GetDouble()));
        }
        // Colours are stored under their names in file order, with four finite numbers each.
        // Unlike skin colours they are not limited to 0 to 1.
        out.colours.emplace_back(it->name.GetString(), c);
    }
    return true;
}

bool ReadMaterial(Source& s, const JsonValue& object, const char* name, const std::string& path, MaterialSource& out)
{
    const JsonValue* m = s.Member(object, name, path);
    return m && ReadMaterialValue(s, *m, path, out);
}
} // namespace

// Appends to the theme and extra lists without clearing them, so it expects a fresh output;
// ReadAll provides one when called through ReadGameSources.
bool ReadThemes(const char* text, ThemesSource& out)
{
    Source s(kThemesFile);
    if (!s.Parse(text))
        return false;
    const JsonValue& root = s.Root();
    if (!s.Text(root, "main", "main", out.main) || !s.Text(root, "target2", "target2", out.target2) || !s.Text(root, "target3", "target3", out.target3) ||
        !s.Text(root, "target4", "target4", out.target4) || !s.Text(root, "blend", "blend", out.blend))
        return false;
    const JsonValue* themes = s.Member(root, "themes", "themes");
    if (!themes)
        return false;
    if (!themes->IsArray() || themes->Size() != ThemesSource::kThemes)
        return s.Fail("themes", "not a list of 9 themes");
    for (rapidjson::SizeType i = 0; i < themes->Size(); ++i)
    {
        const std::string path = "themes[" + std::to_string(i) + "]";
        ThemeSource theme;
        const JsonValue& t = (*themes)[i];
        // Each theme must give all six materials. There is no fallback to another theme, and the
        // first missing one ends the reading.
        if (!ReadMaterial(s, t, "main", path + ".main", theme.main) || !ReadMaterial(s, t, "target2", path + ".target2", theme.target2) ||
            !ReadMaterial(s, t, "target3", path + ".target3", theme.target3) || !ReadMaterial(s, t, "target4", path + ".target4", theme.target4) ||
            !ReadMaterial(s, t, "blendStart", path + ".blendStart", theme.blendStart) || !ReadMaterial(s, t, "blendEnd", path + ".blendEnd", theme.blendEnd))
            return false;
        out.themes.push_back(theme);
    }
    if (!ReadMaterial(s, root, "fever", "fever", out.fever) || !ReadMaterial(s, root, "mirror", "mirror", out.mirror) ||
        !ReadMaterial(s, root, "accent1", "accent1", out.accent1) || !ReadMaterial(s, root, "accent2", "accent2", out.accent2) ||
        !ReadMaterial(s, root, "randomSource", "randomSource", out.randomSource) || !ReadMaterial(s, root, "background", "background", out.background))
        return false;
    // Extra materials are optional, but a field that is present must be a list, and each entry
    // follows the same rules as the named materials.
    if (const JsonValue* extra = root.HasMember("extra") ? &root["extra"] : nullptr)
    {
        if (!extra->IsArray())
            return s.Fail("extra", "not a list of materials");
        for (rapidjson::SizeType i = 0; i < extra->Size(); ++i)
        {
            MaterialSource m;
            if (!ReadMaterialValue(s, (*extra)[i], "extra[" + std::to_string(i) + "]", m))
                return false;
            out.extra.push_back(m);
        }
    }
    return true;
}

// Works on texts already in memory and has no themes argument, so the themes in the result stay at
// their defaults.
bool ReadGameSourceTexts(const char* tower, const char* rings, const char* ball, const char* missions, const char* strings, GameSources& out)
{
    return ReadAll(tower, rings, ball, missions, strings, out);
}

bool ReadGameSources(const char* folder, GameSources& out)
{
    // The strings own the text that the pointers refer to, so they must stay alive and unchanged
    // until both readers below are done.
    std::string texts[6];
    const char* names[6] = {kTowerFile, kRingsFile, kBallFile, kMissionsFile, kStringsFile, kThemesFile};
    const char* pointers[6];
    // A failed read becomes a null pointer instead of an early return, so the reader of that file
    // reports it by name.
    for (int i = 0; i < 6; ++i)
        pointers[i] = ReadText(folder, names[i], texts[i]) ? texts[i].c_str() : nullptr;
    return ReadAll(pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], out) && ReadThemes(pointers[5], out.themes);
}
