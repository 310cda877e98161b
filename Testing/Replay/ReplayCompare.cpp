// Compares what a replayed session showed and played with the references kept in the repository.
//
//   replay_compare image <reference.png> <new.png> <channel tolerance> <share past it, %>
//   replay_compare energies <sound.wav>                      the energy file of a capture, on stdout
//   replay_compare sound <reference energies> <sound.wav> <sample tolerance> <energy tolerance>
//
// Exit code 0 when the new output matches, 1 when it differs, 2 when an input cannot be read.
// Images are compared per channel: a renderer built another way moves a few pixels by a few levels, a
// changed scene moves many by much more. Sound is compared as its length and its energy per 100 ms window,
// which catches a sound missing, added, moved or louder without keeping the capture itself.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kDiffers = 1;
constexpr int kUnreadable = 2;
// Reference energy files depend on this length: ReadEnergies checks their line count against it,
// so changing it means making them again.
constexpr double kWindowSeconds = 0.1;

// Four bytes per pixel in rows without padding, top row first: pixel (x, y) starts at (y * width +
// x) * 4.
struct Image
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool ReadImage(const char* path, Image& out, std::string& error)
{
    png_image image;
    // libpng's simplified interface requires a zeroed structure with its version set before the
    // first call.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
    {
        error = std::string(path) + " cannot be read as a PNG image: " + image.message;
        return false;
    }
    // libpng converts the stored form, palette, grey or 16-bit, to 8-bit RGBA, so files encoded
    // differently can still be compared. PNG_IMAGE_SIZE depends on the format, which must
    // therefore be set first.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    {
        error = std::string(path) + " is a damaged PNG image: " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// The whole text must be one number within the range, both ends included: "12x" and an empty text
// fail, and so does NaN, since it fails both comparisons. The output is written even when the
// answer is false.
bool ParseNumber(const char* text, double low, double high, double& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && out >= low && out <= high;
}

int CompareImages(const char* referencePath, const char* newPath, double tolerance, double allowedShare)
{
    Image reference, fresh;
    std::string error;
    if (!ReadImage(referencePath, reference, error) || !ReadImage(newPath, fresh, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kUnreadable;
    }
    // One index serves both pixel buffers below, so the sizes must agree before any pixel is read.
    if (reference.width != fresh.width || reference.height != fresh.height)
    {
        std::printf("%s is %ux%u, its reference %s is %ux%u.\n", newPath, fresh.width, fresh.height, referencePath, reference.width,
            reference.height);
        return kDiffers;
    }
    int largest = 0;
    uint64_t past = 0;
    // The box starts inside out, so the first pixel past the tolerance sets all four sides. It
    // means something only when past is not zero.
    uint32_t x0 = fresh.width, y0 = fresh.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < fresh.height; ++y)
        for (uint32_t x = 0; x < fresh.width; ++x)
        {
            const size_t at = (size_t(y) * fresh.width + x) * 4;
            int worst = 0;
            // A pixel counts by its worst channel, alpha included: (10, 20, 30, 255) against (12,
            // 20, 25, 255) gives 5, which a tolerance of 5 still accepts.
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(fresh.rgba[at + c]) - int(reference.rgba[at + c])));
            largest = std::max(largest, worst);
            if (worst > tolerance)
            {
                ++past;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    // In a 200x100 image 50 pixels past the tolerance are 0.25%. The largest difference is
    // reported but does not decide the result.
    const double share = 100.0 * double(past) / (double(fresh.width) * fresh.height);
    const bool same = share <= allowedShare;
    std::printf("%s: largest difference %d of 255, %.3f%% of the pixels past %g (%s %g%%)", newPath, largest, share, tolerance,
        same ? "within" : "more than", allowedShare);
    if (past)
        std::printf(", in the box x %u-%u, y %u-%u (from the top left)", x0, x1, y0, y1);
    std::printf(".\n");
    return same ? 0 : kDiffers;
}

// A frame is one sample for each channel. Samples are interleaved, so there are frames * channels
// of them.
struct Sound
{
    uint32_t rate = 0, channels = 0, frames = 0;
    std::vector<int16_t> samples;
};

// Reads little-endian bytes whatever the host's order: 44 AC 00 00 is 44100. The top byte is
// widened first, because shifting a value of 0x80 or more by 24 does not fit an int.
uint32_t ReadU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A 16-bit PCM capture as the audio manager writes it; anything else is reported, not guessed at.
bool ReadSound(const char* path, Sound& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = std::string(path) + " cannot be opened.";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    {
        error = std::string(path) + " is not a RIFF WAVE file.";
        return false;
    }
    bool haveFormat = false;
    // Each chunk is a four-byte name, a four-byte length and then its body. Chunks other than the
    // two handled here are skipped.
    for (size_t at = 12; at + 8 <= size;)
    {
        const uint32_t length = ReadU32(b + at + 4);
        const size_t body = at + 8;
        // The loop condition guarantees body <= size, so this subtraction cannot wrap, whereas
        // adding a huge length to body could where size_t has 32 bits.
        if (length > size - body)
        {
            error = std::string(path) + ": its '" + bytes.substr(at, 4) + "' chunk claims " + std::to_string(length) + " bytes, past the end of the file.";
            return false;
        }
        if (std::memcmp(b + at, "fmt ", 4) == 0)
        {
            // The last field read, the bits per sample, occupies bytes 14 and 15 of the chunk.
            if (length < 16)
            {
                error = std::string(path) + ": its format chunk is too short.";
                return false;
            }
            const uint16_t tag = ReadU16(b + body), bits = ReadU16(b + body + 14);
            out.channels = ReadU16(b + body + 2);
            out.rate = ReadU32(b + body + 4);
            if (tag != 1 || bits != 16 || out.channels == 0 || out.rate == 0)
            {
                error = std::string(path) + " is not 16-bit PCM (format " + std::to_string(tag) + ", " + std::to_string(bits) + " bits, " +
                        std::to_string(out.channels) + " channels, " + std::to_string(out.rate) + " Hz).";
                return false;
            }
            haveFormat = true;
        }
        else if (std::memcmp(b + at, "data", 4) == 0)
        {
            // The frame size below needs the channel count, which the format chunk has also proved
            // not to be zero; without it the remainder would divide by zero.
            if (!haveFormat)
            {
                error = std::string(path) + ": its data come before its format chunk.";
                return false;
            }
            // A stereo frame takes 4 bytes, so a chunk of 10 bytes is refused.
            if (length % (2 * out.channels) != 0)
            {
                error = std::string(path) + ": its data chunk of " + std::to_string(length) + " bytes holds no whole number of frames.";
                return false;
            }
            out.frames = length / (2 * out.channels);
            out.samples.resize(length / 2);
            for (size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = int16_t(ReadU16(b + body + 2 * i));
            return true;
        }
        // Chunks are padded to an even length that their length field leaves out: a body of 5
        // bytes is followed by one more before the next chunk.
        at = body + length + (length & 1);
    }
    error = std::string(path) + (haveFormat ? " has no data chunk." : " has no format chunk.");
    return false;
}

// At 44100 Hz a window is 4410 frames. The minimum of 1 matters for tiny rates: 4 Hz would round
// to 0, and WindowEnergies would never advance while ReadEnergies would divide by zero.
uint32_t WindowFrames(uint32_t rate) { return std::max<uint32_t>(1, uint32_t(std::lround(rate * kWindowSeconds))); }

// Root mean square of every channel's samples in each window, full scale 1; the last window may be short.
std::vector<double> WindowEnergies(const Sound& sound)
{
    const uint32_t window = WindowFrames(sound.rate);
    std::vector<double> energies;
    for (uint32_t first = 0; first < sound.frames; first += window)
    {
        const uint32_t last = std::min(sound.frames, first + window);
        double sum = 0;
        for (size_t i = size_t(first) * sound.channels; i < size_t(last) * sound.channels; ++i)
        {
            // Dividing by 32768 maps samples to -1 up to just under 1, so 16384 becomes 0.5 and
            // each energy stays in the 0 to 1 that ReadEnergies accepts.
            const double s = sound.samples[i] / 32768.0;
            sum += s * s;
        }
        // Divides by the samples really in the window, so a short last window is not made quieter
        // by its missing part.
        energies.push_back(std::sqrt(sum / (double(last - first) * sound.channels)));
    }
    return energies;
}

int PrintEnergies(const char* wavPath)
{
    Sound sound;
    std::string error;
    if (!ReadSound(wavPath, sound, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kUnreadable;
    }
    // ReadEnergies parses the start of this line, so the two formats must change together. The six
    // decimals below are matched by the rounding in CompareSound.
    std::printf("# frames %u rate %u channels %u; then the RMS of each 100 ms window (full scale 1)\n", sound.frames, sound.rate, sound.channels);
    for (double e : WindowEnergies(sound))
        std::printf("%.6f\n", e);
    return 0;
}

struct Energies
{
    uint32_t frames = 0, rate = 0, channels = 0;
    std::vector<double> windows;
};

bool ReadEnergies(const char* path, Energies& out, std::string& error)
{
    std::ifstream file(path);
    if (!file)
    {
        error = std::string(path) + " cannot be opened.";
        return false;
    }
    std::string line;
    if (!std::getline(file, line) || std::sscanf(line.c_str(), "# frames %u rate %u channels %u", &out.frames, &out.rate, &out.channels) != 3 ||
        out.rate == 0 || out.channels == 0)
    {
        error = std::string(path) + " does not start with the line \"# frames N rate N channels N\".";
        return false;
    }
    for (int number = 2; std::getline(file, line); ++number)
    {
        double value;
        if (!ParseNumber(line.c_str(), 0.0, 1.0, value))
        {
            error = std::string(path) + ": line " + std::to_string(number) + " is not an energy from 0 to 1.";
            return false;
        }
        out.windows.push_back(value);
    }
    const uint32_t window = WindowFrames(out.rate);
    // Rounds up to count a short last window: 10000 frames in windows of 4410 make (10000 + 4409)
    // / 4410 = 3. A truncated reference is caught here instead of being compared in part.
    if (out.windows.size() != (size_t(out.frames) + window - 1) / window)
    {
        error = std::string(path) + " lists " + std::to_string(out.windows.size()) + " windows, where its " + std::to_string(out.frames) +
                " frames make " + std::to_string((size_t(out.frames) + window - 1) / window) + ".";
        return false;
    }
    return true;
}

int CompareSound(const char* referencePath, const char* wavPath, double frameTolerance, double energyTolerance)
{
    Energies reference;
    Sound sound;
    std::string error;
    if (!ReadEnergies(referencePath, reference, error) || !ReadSound(wavPath, sound, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kUnreadable;
    }
    // With equal rates, window i covers the same stretch of time in both, which the comparison by
    // index relies on.
    if (sound.rate != reference.rate || sound.channels != reference.channels)
    {
        std::printf("%s is %u Hz with %u channels, its reference %u Hz with %u.\n", wavPath, sound.rate, sound.channels, reference.rate,
            reference.channels);
        return kDiffers;
    }
    // Converted to double before subtracting, because the unsigned difference would wrap when the
    // capture is the shorter one.
    const double lengthOff = std::fabs(double(sound.frames) - double(reference.frames));
    bool same = lengthOff <= frameTolerance;
    std::printf("%s: %u sample frames, the reference %u (%s %g).\n", wavPath, sound.frames, reference.frames, same ? "within" : "more than",
        frameTolerance);
    const std::vector<double> energies = WindowEnergies(sound);
    double largest = 0;
    size_t largestAt = 0, past = 0;
    // Only windows present in both are compared; a missing or added tail is judged by the frame
    // tolerance above.
    for (size_t i = 0; i < std::min(energies.size(), reference.windows.size()); ++i)
    {
        // The reference holds six decimals; the capture is measured to the same.
        const double energy = std::round(energies[i] * 1e6) / 1e6;
        const double off = std::fabs(energy - reference.windows[i]);
        if (off > largest)
        {
            largest = off;
            largestAt = i;
        }
        if (off > energyTolerance)
        {
            // The first ten windows are listed and the rest only counted, so a shifted sound does
            // not flood the output.
            if (past < 10)
                std::printf("  window %zu (%.1f-%.1f s): energy %.6f, the reference %.6f, off by %.6f\n", i, i * kWindowSeconds, (i + 1) * kWindowSeconds,
                    energy, reference.windows[i], off);
            ++past;
        }
    }
    if (past > 10)
        std::printf("  ... and %zu windows more\n", past - 10);
    std::printf("%s: largest energy difference %.6f", wavPath, largest);
    if (largest > 0)
        std::printf(" (window %zu)", largestAt);
    std::printf(", %zu of %zu windows past %g.\n", past, energies.size(), energyTolerance);
    return same && past == 0 ? 0 : kDiffers;
}

int Usage()
{
    std::fprintf(stderr, "usage: replay_compare image <reference.png> <new.png> <channel tolerance> <share past it, %%>\n"
                         "       replay_compare energies <sound.wav>\n"
                         "       replay_compare sound <reference energies> <sound.wav> <sample tolerance> <energy tolerance>\n");
    return kUnreadable;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    double a = 0, b = 0;
    // The argument count is tested before argv is indexed. A malformed or out-of-range number
    // falls through to Usage, whose exit code 2 keeps a bad command from passing for a difference.
    if (mode == "image" && argc == 6 && ParseNumber(argv[4], 0, 255, a) && ParseNumber(argv[5], 0, 100, b))
        return CompareImages(argv[2], argv[3], a, b);
    if (mode == "energies" && argc == 3)
        return PrintEnergies(argv[2]);
    if (mode == "sound" && argc == 6 && ParseNumber(argv[4], 0, 1e9, a) && ParseNumber(argv[5], 0, 1, b))
        return CompareSound(argv[2], argv[3], a, b);
    return Usage();
}
