// KAPublishedParam: one parameter of a whole graph, with its range, curve and the proc
// parameters it addresses.
#pragma once

#include "core/Path.h"
#include "core/Property.h"
#include "core/Symbol.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

// A named value with a range and a linear or logarithmic curve that its container sends to one or
// more proc parameters. The root's published parameters are the host's parameters; the processor
// converts host positions (0 ... 1) with setValueFromNormalized and getValueAsNormalized.
//
// The range, addresses and flags are set while the graph is built. The value may then be set and
// read from any thread: the float slot is atomic; texts and signals are kept under a lock that the
// audio thread never needs (it reads the values the procs were given, not this one).
class KAPublishedParam
{
public:
    struct Address
    {
        ka::Path proc;
        ka::Symbol param;
    };

    static constexpr int kLinear = 0;
    static constexpr int kLog = 1;

    // The first address is (proc, param); a null type becomes "float". Value float 0, range 0 ...
    // 1, interval 0.01, zero threshold -131072, offset 0, default 0, automatable, linear, group -1.
    KAPublishedParam(const ka::Path& proc, ka::Symbol param, ka::Symbol alias, ka::Symbol type,
                     int index);
    KAPublishedParam(const KAPublishedParam&) = delete;
    KAPublishedParam& operator=(const KAPublishedParam&) = delete;

    void addAddress(const ka::Path& proc, ka::Symbol param);

    // Stores the range: flip = low > high; warp = log. With log and low exactly 0, low becomes the
    // interval and then, with zeroThreshold exactly 0, so does the threshold. The interval is
    // stored as given.
    void setRange(float low, float high, float interval, bool log, float zeroThreshold,
                  float offset);

    // A float is limited to the range (below low gives low, otherwise at most high) and stored as
    // 0 when its magnitude is at most the zero threshold; a text or signal is stored as it is; an
    // undefined property changes nothing.
    void setValueProperty(const KAProperty& value);
    // A copy of the value (not for the audio thread).
    KAProperty getValueProperty() const;
    // The float slot of the value, whatever the type. Lock-free.
    float getValue() const { return floatValue_.load(std::memory_order_acquire); }

    // Maps a host position onto the range, stores the result as a float (not limited) and
    // returns it; see the class comment for the curves.
    float setValueFromNormalized(float x);
    // The value as a host position (not limited to 0 ... 1).
    float getValueAsNormalized() const;
    // The two conversions alone, for any value or position, changing nothing.
    float valueForNormalized(float x) const;
    float normalizedForValue(float v) const;

    void setDefault(float value) { default_ = value; }
    float getDefault() const { return default_; }
    void setAutomatable(bool automatable) { automatable_ = automatable; }
    bool getAutomatable() const { return automatable_; }
    void setGroup(int group) { group_ = group; }
    int getGroup() const { return group_; }

    const std::vector<Address>& getAddresses() const { return addresses_; }
    ka::Symbol getAlias() const { return alias_; }
    ka::Symbol getType() const { return type_; }
    int getIndex() const { return index_; }
    float getRangeLow() const { return low_; }
    float getRangeHigh() const { return high_; }
    float getInterval() const { return interval_; }
    float getZeroThreshold() const { return zeroThreshold_; }
    float getOffset() const { return offset_; }
    bool getFlip() const { return flip_; }
    int getWarp() const { return warp_; }

private:
    // Below low gives low, otherwise at most high; NaN gives high.
    float limit(float v) const;

    std::vector<Address> addresses_;
    std::atomic<float> floatValue_{0.0f};
    std::atomic<int> valueType_{KAProperty::kFloat};
    mutable std::mutex valueLock_; // guards text_ and signal_
    ka::Text text_;
    KASignal signal_;
    ka::Symbol alias_;
    ka::Symbol type_;
    int index_;
    float low_ = 0.0f;
    float high_ = 1.0f;
    float interval_ = 0.01f;
    float zeroThreshold_ = -131072.0f;
    float offset_ = 0.0f;
    float default_ = 0.0f;
    bool flip_ = false;
    bool automatable_ = true;
    int warp_ = kLinear;
    int group_ = -1;
};
