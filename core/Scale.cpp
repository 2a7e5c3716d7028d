// Tuning scales: defaults, parsing of scale and keyboard-map text, safe file loading, lookups.
#include "core/Scale.h"

#include "core/TextStream.h"
#include "core/UserFolders.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>

namespace
{

namespace fs = std::filesystem;

// Paths are UTF-8 in our texts and messages; the system's own form (UTF-16 on Windows) only
// inside std::filesystem, so that non-ASCII folder and file names work everywhere.
fs::path pathFromUTF8(std::string_view text)
{
    return fs::u8path(text.begin(), text.end());
}

std::string utf8(const fs::path& path)
{
    return path.u8string();
}

std::FILE* openForReading(const fs::path& path)
{
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

constexpr const char* kDefaultName = "12-equal";
constexpr const char* kDefaultDescription = "The chromatic equal-tempered scale.";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Calls f with every line of the text. Lines end at a line feed; what follows the last line
// feed is a line only when it is not empty.
template <typename F>
void forEachLine(std::string_view text, F&& f)
{
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
        {
            f(text.substr(start));
            return;
        }
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Reads an optional sign and decimal digits at p, saturating at the int range, and moves p
// past them. False, with p unmoved, when there is no digit.
bool readInteger(const char*& p, const char* end, int& value)
{
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q == end || !isDigit(*q)) return false;
    std::int64_t v = 0;
    for (; q < end && isDigit(*q); ++q)
        if (v <= INT32_MAX) v = v * 10 + (*q - '0');
    v = std::min<std::int64_t>(v, INT32_MAX);
    value = static_cast<int>(negative ? -v : v);
    p = q;
    return true;
}

// Reads an optional sign, digits and an optional decimal point with more digits at p, and
// moves p past them; hasPoint tells whether the number has a point. Independent of the
// process locale. False, with p unmoved, when there is no digit or the value is beyond the
// double range.
bool readDecimal(const char*& p, const char* end, double& value, bool& hasPoint)
{
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    const char* const start = q;
    int digits = 0;
    for (; q < end && isDigit(*q); ++q) ++digits;
    hasPoint = q < end && *q == '.';
    if (hasPoint)
        for (++q; q < end && isDigit(*q); ++q) ++digits;
    if (digits == 0) return false;
    double v = 0.0;
    const auto result = std::from_chars(start, q, v, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != q) return false;
    value = negative ? -v : v;
    p = q;
    return true;
}

// The ratio an interval line of a scale gives, or 0 when it gives none. The number's own form
// decides: with a decimal point it is in cents, with a slash after its digits a fraction,
// otherwise a whole ratio. What follows the number is ignored.
double ratioFromLine(std::string_view line)
{
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end && isSpace(*p)) ++p;

    double cents = 0.0;
    bool hasPoint = false;
    const char* q = p;
    if (readDecimal(q, end, cents, hasPoint) && hasPoint)
    {
        const double ratio = std::pow(2.0, cents / 1200.0);
        return std::isfinite(ratio) && ratio > 0.0 ? ratio : 0.0;
    }

    int numerator = 0;
    if (!readInteger(p, end, numerator)) return 0.0;
    if (p < end && *p == '/')
    {
        ++p;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        int denominator = 0;
        if (!readInteger(p, end, denominator)) return 0.0;
        if (numerator <= 0 || denominator <= 0) return 0.0;
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    return numerator > 0 ? static_cast<double>(numerator) : 0.0;
}

// The nearest float, infinity beyond the float range.
float toFloat(double value)
{
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Copies text into a buffer of capacity bytes plus a NUL, cut so that no code point is split.
void copyText(char* buffer, int capacity, std::string_view text)
{
    std::size_t length = std::min(text.size(), static_cast<std::size_t>(capacity));
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::copy(text.data(), text.data() + length, buffer);
    buffer[length] = '\0';
}

// One message on the debug stream, written as a single item so that threads do not mix lines.
void report(const std::string& message)
{
    debug() << "KAScale: " + message + "\n";
}

// The text with control bytes shown as '?', for messages.
std::string printable(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Why a scale name cannot be resolved below the scales folder, or null when it can.
const char* nameProblem(std::string_view name)
{
#if defined(_WIN32)
    // A drive ("C:"), a root ("\\") or a stream name (":") on Windows, where '\\' separates too.
    constexpr std::string_view separators = "/\\";
    if (name.front() == '/' || name.front() == '\\' || name.find(':') != std::string_view::npos)
        return "it is an absolute path";
#else
    constexpr std::string_view separators = "/";
    if (name.front() == '/') return "it is an absolute path";
#endif
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "it holds a control character";
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = name.find_first_of(separators, start);
        const std::string_view part = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return "it has a '..' part";
        if (slash == std::string_view::npos)
            return part.empty() || part == "." ? "it names no file" : nullptr;
        start = slash + 1;
    }
}

// Whether a canonical path lies below a canonical folder.
bool liesInside(const fs::path& folder, const fs::path& file)
{
    fs::path::string_type prefix = folder.native();
    if (prefix.empty() || prefix.back() != fs::path::preferred_separator)
        prefix += fs::path::preferred_separator;
    return file.native().size() > prefix.size() &&
           file.native().compare(0, prefix.size(), prefix) == 0;
}

enum class FileRead
{
    read,
    missing,
    failed
};

// Reads a file that must resolve inside the folder (canonical). A missing file is not an
// error; anything else that stops the read writes a message.
FileRead readFileInside(const fs::path& folder, const fs::path& file, std::string& contents)
{
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return FileRead::missing;
    const std::string shown = printable(utf8(file));
    if (error)
    {
        report("cannot reach \"" + shown + "\" (" + error.message() + "); scale not loaded");
        return FileRead::failed;
    }
    const fs::path real = fs::canonical(file, error);
    if (error)
    {
        report("cannot resolve \"" + shown + "\" (" + error.message() + "); scale not loaded");
        return FileRead::failed;
    }
    if (!liesInside(folder, real))
    {
        report("\"" + shown + "\" lies outside the scales folder; scale not loaded");
        return FileRead::failed;
    }
    if (status.type() != fs::file_type::regular)
    {
        report("\"" + shown + "\" is not a regular file; scale not loaded");
        return FileRead::failed;
    }

    std::FILE* stream = openForReading(real);
    if (stream == nullptr)
    {
        report("cannot open \"" + shown + "\"; scale not loaded");
        return FileRead::failed;
    }
    contents.clear();
    bool tooLarge = false;
    char chunk[4096];
    for (;;)
    {
        const std::size_t n = std::fread(chunk, 1, sizeof(chunk), stream);
        if (n == 0) break;
        if (contents.size() + n > static_cast<std::size_t>(KAScale::kMaxFileBytes))
        {
            tooLarge = true;
            break;
        }
        contents.append(chunk, n);
    }
    const bool readError = std::ferror(stream) != 0;
    std::fclose(stream);
    if (tooLarge)
    {
        report("\"" + shown + "\" is larger than " + std::to_string(KAScale::kMaxFileBytes) +
               " bytes; scale not loaded");
        return FileRead::failed;
    }
    if (readError)
    {
        report("cannot read \"" + shown + "\"; scale not loaded");
        return FileRead::failed;
    }
    return FileRead::read;
}

// The process-wide scales folder; loads on any thread read it.
struct RootPath
{
    std::mutex lock;
    std::string folder;
};

RootPath& rootPath()
{
    static RootPath root;
    return root;
}

std::string_view view(const ka::Text& text)
{
    return std::string_view(text.getText(), static_cast<std::size_t>(text.lengthInBytes()));
}

} // namespace

KAScale::KAScale() : keyMap_{}, name_{}, description_{}, ratios_{}, noteRatio_{}, log2Pitch_{}
{
    setDefaults();
}

void KAScale::setDefaults()
{
    setDefaultScale();
    setDefaultMapping();
    recalcRatios();
}

void KAScale::setRootPath(const ka::Text& folder)
{
    RootPath& root = rootPath();
    const std::lock_guard<std::mutex> guard(root.lock);
    root.folder.assign(view(folder));
}

ka::Text KAScale::getRootPath()
{
    RootPath& root = rootPath();
    const std::lock_guard<std::mutex> guard(root.lock);
    return ka::Text(root.folder.data(), static_cast<int>(root.folder.size()));
}

ka::Text KAScale::getDefaultRootPath()
{
    const juce::File folder =
        ka::userApplicationDataFolder().getChildFile("Kestrow Audio").getChildFile("Scales");
    return ka::Text(folder.getFullPathName().toRawUTF8());
}

bool KAScale::loadFromRelativePath(ka::Text relativePath)
{
    return loadFromRelativePath(std::move(relativePath), getRootPath());
}

bool KAScale::loadFromRelativePath(ka::Text relativePath, const ka::Text& folder)
{
    const std::string_view name = view(relativePath);
    if (name.empty()) return false;
    if (const char* problem = nameProblem(name))
    {
        report("scale name \"" + printable(name) + "\" refused: " + problem);
        return false;
    }
    if (folder.lengthInBytes() == 0)
    {
        report("no scales folder is set; scale \"" + printable(name) + "\" not loaded");
        return false;
    }

    std::error_code error;
    const fs::path root = fs::canonical(pathFromUTF8(view(folder)), error);
    if (error || !fs::is_directory(root, error))
    {
        report("scales folder \"" + printable(view(folder)) + "\" is not a folder; scale \"" +
               printable(name) + "\" not loaded");
        return false;
    }

    fs::path scaleFile = root / pathFromUTF8(name);
    fs::path mapFile = scaleFile;
    scaleFile.replace_extension(".scl");
    mapFile.replace_extension(".kbm");

    std::string scaleText;
    switch (readFileInside(root, scaleFile, scaleText))
    {
    case FileRead::failed:
        return false;
    case FileRead::missing:
        if (scaleFile.stem() != kDefaultName)
            report("no scale file \"" + printable(utf8(scaleFile)) +
                   "\"; using the built-in 12-equal scale");
        setDefaults();
        return true;
    case FileRead::read:
        break;
    }

    std::string mapText;
    if (readFileInside(root, mapFile, mapText) == FileRead::failed) return false;

    if (!loadTexts(scaleText, mapText, printable(utf8(scaleFile)).c_str())) return false;
    setName(utf8(scaleFile.stem()));
    return true;
}

bool KAScale::loadFromString(std::string_view scaleText, std::string_view keyboardMapText)
{
    return loadTexts(scaleText, keyboardMapText, "scale text");
}

bool KAScale::loadTexts(std::string_view scaleText, std::string_view keyboardMapText,
                        const char* source)
{
    // Everything is built in a copy, so that a failure leaves this scale untouched.
    KAScale next(*this);
    if (!next.parseScaleText(scaleText))
    {
        report(std::string(source) + " holds no interval; scale left unchanged");
        return false;
    }
    if (!next.applyMapping(keyboardMapText, source)) return false;
    *this = next;
    return true;
}

bool KAScale::parseScaleText(std::string_view text)
{
    std::fill(std::begin(ratios_), std::end(ratios_), 0.0);
    ratios_[0] = 1.0;
    ratioCount_ = 1;

    int counted = 0;
    forEachLine(text,
                [this, &counted](std::string_view line)
                {
                    if (!line.empty() && line.front() == '!') return;
                    if (counted == 0)
                    {
                        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                        setDescription(line);
                    }
                    else if (counted > 1)
                    {
                        const double ratio = ratioFromLine(line);
                        if (ratio > 0.0) appendRatio(ratio);
                    }
                    // The second counted line, the number of intervals, is not needed: every line
                    // counts.
                    ++counted;
                });
    return ratioCount_ >= 2;
}

bool KAScale::applyMapping(std::string_view keyboardMapText, const char* source)
{
    if (!keyboardMapText.empty())
    {
        const int entries = loadMappingFromString(keyboardMapText);
        if (checkMapping(entries, source))
        {
            if (recalcRatios()) return true;
            report(std::string(source) +
                   ": keyboard map gives pitches out of range; using the default mapping");
        }
    }
    setDefaultMapping();
    if (recalcRatios()) return true;
    report(std::string(source) + ": intervals give pitches out of range; scale left unchanged");
    return false;
}

bool KAScale::checkMapping(int entriesRead, const char* source) const
{
    const std::string what = std::string(source) + ": keyboard map ";
    const char* const fallback = "; using the default mapping";
    if (entriesRead < kMinMapEntries || entriesRead > kMaxMapEntries)
    {
        report(what + "has " + std::to_string(entriesRead) + " entries, " +
               std::to_string(kMinMapEntries) + " to " + std::to_string(kMaxMapEntries) +
               " allowed" + fallback);
        return false;
    }
    if (middleNote_ < 0 || middleNote_ >= kNumNotes)
    {
        report(what + "middle key " + std::to_string(middleNote_) + " is outside 0 to 255" +
               fallback);
        return false;
    }
    if (referenceNote_ < 0 || referenceNote_ >= kNumNotes)
    {
        report(what + "reference key " + std::to_string(referenceNote_) + " is outside 0 to 255" +
               fallback);
        return false;
    }
    if (!(referenceFrequency_ > 0.0f) || !std::isfinite(referenceFrequency_))
    {
        report(what + "reference frequency " + std::to_string(referenceFrequency_) +
               " is not a positive frequency" + fallback);
        return false;
    }
    if (octaveDegree_ >= ratioCount_)
    {
        report(what + "octave degree " + std::to_string(octaveDegree_) +
               " is beyond the scale's last degree " + std::to_string(ratioCount_ - 1) + fallback);
        return false;
    }
    if (!(ratioForNote(referenceNote_) > 0.0))
    {
        report(what + "leaves its reference key " + std::to_string(referenceNote_) + " unmapped" +
               fallback);
        return false;
    }
    return true;
}

int KAScale::loadMappingFromString(std::string_view keyboardMapText)
{
    std::fill(std::begin(keyMap_), std::end(keyMap_), kEmptyKey);
    mapSize_ = 0;

    int lineIndex = 0;
    int entries = 0;
    forEachLine(keyboardMapText,
                [&](std::string_view raw)
                {
                    const std::string_view line = trimmed(raw);
                    // Blank lines carry nothing; a trailing one must not become a mapping entry.
                    if (line.empty() || line.front() == '!') return;
                    const char* p = line.data();
                    const char* const end = p + line.size();
                    int number = 0;
                    switch (lineIndex++)
                    {
                    case 0: // size of the map
                    case 1: // first key to retune
                    case 2: // last key to retune
                        break;
                    case 3:
                        middleNote_ = readInteger(p, end, number) ? number : 0;
                        break;
                    case 4:
                        referenceNote_ = readInteger(p, end, number) ? number : 0;
                        break;
                    case 5:
                    {
                        double frequency = 0.0;
                        bool hasPoint = false;
                        if (!readDecimal(p, end, frequency, hasPoint)) frequency = 0.0;
                        referenceFrequency_ = toFloat(frequency);
                        break;
                    }
                    case 6:
                        octaveDegree_ = readInteger(p, end, number) ? number : 0;
                        break;
                    default:
                        if (line.size() == 1 && (line.front() == 'x' || line.front() == 'X'))
                            appendKey(kUnmappedKey);
                        else
                            appendKey(readInteger(p, end, number) ? number : 0);
                        ++entries;
                        break;
                    }
                });
    appendKey(octaveDegree_);
    return entries;
}

void KAScale::setDefaultScale()
{
    std::fill(std::begin(ratios_), std::end(ratios_), 0.0);
    ratios_[0] = 1.0;
    ratioCount_ = 1;
    setName(kDefaultName);
    setDescription(kDefaultDescription);
    for (int i = 1; i <= 12; ++i) appendRatio(std::pow(2.0, i * 100.0 / 1200.0));
}

void KAScale::setDefaultMapping()
{
    std::fill(std::begin(keyMap_), std::end(keyMap_), kEmptyKey);
    mapSize_ = 0;
    middleNote_ = 69;
    referenceNote_ = 69;
    referenceFrequency_ = 440.0f;
    octaveDegree_ = ratioCount_ - 1;
    for (int i = 0; i < ratioCount_; ++i) appendKey(i);
}

bool KAScale::recalcRatios()
{
    const double reference = ratioForNote(referenceNote_);
    const double c = referenceFrequency_ / (reference * 440.0);
    if (!(reference > 0.0) || !std::isfinite(c) || !(c > 0.0)) return false;

    double ratios[kNumNotes];
    double pitches[kNumNotes];
    const double ln2 = std::log(2.0);
    for (int n = 0; n < kNumNotes; ++n)
    {
        const double ratio = ratioForNote(n) * c;
        if (!(ratio >= 0.0) || !std::isfinite(ratio)) return false;
        ratios[n] = ratio;
        pitches[n] = std::log(ratio) / ln2;
    }
    std::copy(std::begin(ratios), std::end(ratios), noteRatio_);
    std::copy(std::begin(pitches), std::end(pitches), log2Pitch_);
    return true;
}

double KAScale::ratioForNote(int note) const
{
    double period = 0.0;
    if (octaveDegree_ < 0)
        period = ratios_[0];
    else if (octaveDegree_ < ratioCount_)
        period = ratios_[octaveDegree_];

    // Keys in one repetition of the map: every entry but the closing octave degree.
    const std::int64_t keys = std::max(mapSize_ - 1, 1);
    const std::int64_t a = static_cast<std::int64_t>(note) - middleNote_;
    std::int64_t octaves = a / keys;
    if (a % keys != 0 && a < 0) --octaves;
    const std::int64_t key = a - octaves * keys;

    const int degree = keyMap_[key];
    double ratio = 0.0;
    if (degree < 0)
        ratio = 1.0;
    else if (degree < ratioCount_)
        ratio = ratios_[degree];

    const double repeat =
        octaves == 2 ? period * period : std::pow(period, static_cast<double>(octaves));
    return repeat * ratio;
}

float KAScale::noteToLogPitch(float note) const
{
    if (std::isnan(note)) return 0.0f;
    note = std::min(std::max(note, 0.0f), 255.0f);
    const int i = static_cast<int>(note);
    const float v = toFloat(noteRatio_[i]);
    float ratio = 1.0f;
    if (v > 0.0f)
    {
        // A ratio beyond single precision (extreme scales only) gives the note's own pitch.
        if (std::isinf(v)) return static_cast<float>(log2Pitch_[i]);
        ratio = v;
        if (i < kNumNotes - 1)
        {
            const float u = toFloat(noteRatio_[i + 1]);
            if (u > 0.0f && std::isfinite(u)) ratio = v + (note - static_cast<float>(i)) * (u - v);
        }
    }
    return std::log(ratio) / 0.6931472f;
}

float KAScale::quantizePitch(float pitch) const
{
    float best = 3.4028235e38f;
    float result = 1.0f;
    for (int i = 0; i < kNumNotes; ++i)
    {
        const float entry = static_cast<float>(log2Pitch_[i]);
        const float distance = std::fabs(entry - pitch);
        if (distance <= best)
        {
            best = distance;
            result = entry;
        }
    }
    return result;
}

float KAScale::quantizePitchBelow(float pitch) const
{
    for (int i = kNumNotes - 1; i >= 1; --i)
    {
        const float entry = static_cast<float>(log2Pitch_[i]);
        if (std::isfinite(entry) && pitch >= entry) return entry;
    }
    return 0.0f;
}

void KAScale::setName(std::string_view name)
{
    copyText(name_, kMaxTextBytes, name);
}

void KAScale::setDescription(std::string_view description)
{
    copyText(description_, kMaxTextBytes, description);
}

void KAScale::appendRatio(double ratio)
{
    if (ratioCount_ < kMaxRatios) ratios_[ratioCount_++] = ratio;
}

void KAScale::appendKey(int degree)
{
    if (mapSize_ < kMaxKeys) keyMap_[mapSize_++] = degree;
}
