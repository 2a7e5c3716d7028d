// Microtonal tuning: pitches for note numbers, read from scale and keyboard-map text files.
#pragma once

#include "core/Text.h"

#include <string_view>
#include <type_traits>

// A tuning: for each of 256 note numbers, the frequency ratio to 440 Hz and its base-2
// logarithm (the pitch in octaves above A 440). It is read from the two text formats of the
// Scala tuning program, a scale (".scl": a description and a list of intervals) and an
// optional keyboard map (".kbm": the degree each key plays, the reference key and its
// frequency). Without files it is twelve-tone equal temperament with 440 Hz on note 69.
//
// A scale is a plain value without heap storage: a copy is a memory copy that never
// allocates, and every const member may be called from the audio thread. Loading reads files,
// parses and writes messages, so it belongs on another thread: load into a scale there and
// copy or swap the ready-made scale in. Every load either rebuilds the whole scale or, when
// it fails, returns false and leaves the scale exactly as it was.
class KAScale
{
public:
    static constexpr int kNumNotes = 256;
    // Ratios held, the unison included; further intervals are dropped.
    static constexpr int kMaxRatios = 256;
    // Key-map entries held.
    static constexpr int kMaxKeys = 256;
    // A key-map entry that plays the unison.
    static constexpr int kEmptyKey = -1;
    // A key-map entry for a key marked "x": it plays nothing.
    static constexpr int kUnmappedKey = 257;
    // Keyboard maps with fewer entries or more are replaced by the default mapping.
    static constexpr int kMinMapEntries = 1;
    static constexpr int kMaxMapEntries = 126;
    // Longest name or description kept, in bytes; longer ones are cut at a code point.
    static constexpr int kMaxTextBytes = 255;
    // Larger scale or keyboard-map files are refused.
    static constexpr long kMaxFileBytes = 1L << 20;

    // The default scale, mapping and tables (setDefaults).
    KAScale();

    // Twelve-tone equal temperament, name "12-equal", default mapping, fresh tables.
    void setDefaults();

    // The scales folder that loadFromRelativePath(path) resolves names below, for every scale
    // in the process. Empty until set. Safe to call from any thread.
    static void setRootPath(const ka::Text& folder);
    static ka::Text getRootPath();
    // The per-user scales folder: "Kestrow Audio/Scales" below the user's application-data
    // folder (on Linux "$HOME/.config").
    static ka::Text getDefaultRootPath();

    // Loads the scale named by a path relative to the scales folder: the file with the
    // extension ".scl" (in place of any extension the name has), and the keyboard map of the
    // same name with ".kbm" when there is one; the name becomes the file's name without
    // extension. When no such scale file exists the scale becomes the defaults, so the name
    // "12-equal" selects the built-in scale. Returns true when the scale was rebuilt.
    //
    // Returns false, writes a message to the debug stream and changes nothing when: the path
    // is absolute, has a ".." part, a control character or no file name; the folder is not
    // set or is not a folder; a file resolves outside the folder, is not a regular file,
    // cannot be read or is larger than kMaxFileBytes; or the scale text is unusable (see
    // loadFromString). An empty path asks for nothing: false, without a message.
    bool loadFromRelativePath(ka::Text relativePath);
    // As above, below the given folder instead of the process-wide one.
    bool loadFromRelativePath(ka::Text relativePath, const ka::Text& folder);

    // Rebuilds the scale from scale text and keyboard-map text (empty for the default
    // mapping); the name is kept. Returns false, writes a message and changes nothing when the
    // scale text holds no interval or its intervals give ratios beyond the double range.
    // A keyboard map that is unusable (entry count outside 1 to 126, a middle or reference key
    // outside 0 to 255, a reference frequency that is not positive, an octave degree beyond
    // the scale, an unmapped reference key, or ratios beyond the double range) is replaced by
    // the default mapping, with a message; the scale still loads and true is returned.
    bool loadFromString(std::string_view scaleText, std::string_view keyboardMapText);

    // Parses keyboard-map text into the mapping fields as it stands, without checks, and
    // returns the number of mapping entries read. loadFromString checks what it read.
    int loadMappingFromString(std::string_view keyboardMapText);

    // Ratios 1, 2^(1/12), ..., 2; name "12-equal" and its description.
    void setDefaultScale();
    // Every degree of the scale in order from note 69, 440 Hz on note 69, period the last
    // degree.
    void setDefaultMapping();
    // Recomputes the note tables from the ratios and the mapping. Returns false and keeps the
    // previous tables when the result would not be usable: a reference key whose ratio is not
    // positive, or any note ratio that is not finite.
    bool recalcRatios();

    // The note's frequency ratio relative to the degree of the map's middle key; 0 for a key
    // that plays nothing.
    double ratioForNote(int note) const;

    // The pitch of a possibly fractional note (0 to 255, clamped), interpolating the
    // frequency ratio linearly between neighbouring notes; 0 for NaN and for a key that plays
    // nothing. A note whose ratio is beyond single precision gives its table pitch.
    float noteToLogPitch(float note) const;
    // The table pitch nearest to the pitch; of two at the same distance, the higher note's.
    // A NaN pitch gives 1.
    float quantizePitch(float pitch) const;
    // The pitch of the highest note from 255 down to 1 whose pitch is at or below the pitch;
    // keys that play nothing are passed over. 0 when there is none.
    float quantizePitchBelow(float pitch) const;

    void setName(std::string_view name);
    void setDescription(std::string_view description);
    const char* getName() const { return name_; }
    const char* getDescription() const { return description_; }

    // Tables of kNumNotes entries: the frequency of each note over 440 Hz, and its log2
    // (-infinity for a key that plays nothing).
    const double* getNoteRatios() const { return noteRatio_; }
    const double* getLog2Pitches() const { return log2Pitch_; }

    // The scale's ratios: the unison first, then its intervals in file order.
    const double* getRatios() const { return ratios_; }
    int getRatioCount() const { return ratioCount_; }

    // The mapping: getMapSize() entries, the last of them the octave degree.
    const int* getKeyMap() const { return keyMap_; }
    int getMapSize() const { return mapSize_; }
    int getMiddleNote() const { return middleNote_; }
    int getReferenceNote() const { return referenceNote_; }
    float getReferenceFrequency() const { return referenceFrequency_; }
    int getOctaveDegree() const { return octaveDegree_; }

private:
    // Parses the scale text into the ratios and description; false when it holds no interval.
    bool parseScaleText(std::string_view text);
    // Installs the keyboard map (or the default mapping) and the tables; false when not even
    // the default mapping gives usable tables. source names the text in messages.
    bool applyMapping(std::string_view keyboardMapText, const char* source);
    // Whether the mapping read from a keyboard map can be used; writes why not.
    bool checkMapping(int entriesRead, const char* source) const;
    bool loadTexts(std::string_view scaleText, std::string_view keyboardMapText,
                   const char* source);
    void appendRatio(double ratio);
    void appendKey(int degree);

    int mapSize_ = 0;
    int middleNote_ = 69;
    int referenceNote_ = 69;
    float referenceFrequency_ = 440.0f;
    int octaveDegree_ = 12;
    int keyMap_[kMaxKeys];
    char name_[kMaxTextBytes + 1];
    char description_[kMaxTextBytes + 1];
    double ratios_[kMaxRatios];
    int ratioCount_ = 0;
    double noteRatio_[kNumNotes];
    double log2Pitch_[kNumNotes];
};

static_assert(std::is_trivially_copyable<KAScale>::value,
              "a scale must copy without allocating, for hand-over to the audio thread");
