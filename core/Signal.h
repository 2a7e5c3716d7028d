// KASignal: the system's float array of up to three dimensions with a sample rate.
#pragma once

#include "core/ChangeCount.h"
#include "core/MathUtils.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// A block of floats of width x height x depth. Each dimension's storage is rounded up to a power
// of two, so element (x, y, z) lies at x + (y << widthBits) + (z << (widthBits + heightBits)).
// Up to 64 floats live inside the object; larger arrays live on the heap. Data is always 16-byte
// aligned and zeroed whenever the storage is made.
//
// Sizes may come from presets and host chunks, so they are checked: a negative dimension, or a
// total of more than kMaxSize floats, is refused. A refused size or a failed allocation leaves
// an empty signal (all dimensions 0, size 0, data null) on which every operation is a no-op;
// callers that need the storage compare getSize() with what they asked for.

class KASignal
{
public:
    static constexpr int kInlineSize = 64;
    static constexpr int kMaxSizeBits = 24;
    static constexpr int kMaxSize = 1 << kMaxSizeBits; // 16 Mi floats, 64 MiB

    // Width 0, height 1, depth 1: one element, 0.
    KASignal();
    // Zero-filled signal of the given dimensions.
    KASignal(int width, int height, int depth);
    // One row holding the values; the width is the list's length.
    KASignal(std::initializer_list<float> values);

    KASignal(const KASignal& other);
    KASignal(KASignal&& other) noexcept;
    KASignal& operator=(const KASignal& other);
    KASignal& operator=(KASignal&& other) noexcept;
    ~KASignal();

    // Returns the data pointer. Unchanged dimensions keep the contents; other dimensions make new
    // zeroed storage. Returns null (size 0) when the dimensions are refused or the heap block
    // cannot be had.
    float* setDims(int width, int height, int depth);

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getDepth() const { return depth_; }
    int getSize() const { return size_; }
    int getWidthBits() const { return widthBits_; }
    int getHeightBits() const { return heightBits_; }
    int getDepthBits() const { return depthBits_; }
    float getRate() const { return rate_; }
    void setRate(float rate) { rate_ = rate; }
    float* getData() { return data_; }
    const float* getData() const { return data_; }

    // Element access by the addressing rule above, without bounds checks.
    float& operator()(int x) { return data_[x]; }
    float operator()(int x) const { return data_[x]; }
    float& operator()(int x, int y) { return data_[x + y * (1 << widthBits_)]; }
    float operator()(int x, int y) const { return data_[x + y * (1 << widthBits_)]; }
    float& operator()(int x, int y, int z) { return data_[index(x, y, z)]; }
    float operator()(int x, int y, int z) const { return data_[index(x, y, z)]; }

    // 1 when the rate is -1 (not a time series); otherwise the height when there is more than one
    // row, else the width.
    int frameCount() const;

    // Whole-signal operations run over all size elements, the spare ones included.
    void fill(float value);
    void add(float value);
    void scale(float value);
    // Element-wise sum, product or copy over the first min(size, other size) elements; shape and
    // rate are untouched.
    void add(const KASignal& other);
    void multiply(const KASignal& other);
    // The one-vector case is inline: containers copy their published outputs every vector.
    void copyFrom(const KASignal& other)
    {
        unsettle();
        if (size_ == kInlineSize && other.size_ == kInlineSize)
        {
            // Two distinct one-vector signals never overlap: a fixed-size copy.
            if (data_ != other.data_)
                std::memcpy(data_, other.data_,
                            sizeof(float) * static_cast<std::size_t>(kInlineSize));
            return;
        }
        copyFromAnySize(other);
    }
    // Largest and smallest element; a NaN element never wins. An empty signal gives the start
    // values, -3.4028235e38 and +3.4028235e38.
    float getMax() const;
    float getMin() const;

    // Same dimensions and every element equal as floats (a NaN makes two signals unequal).
    bool operator==(const KASignal& other) const;
    bool operator!=(const KASignal& other) const { return !(*this == other); }

    // Smallest b with 2^b >= d (0 for d <= 1), or -1 when d exceeds kMaxSize.
    static int bitsForDimension(int d);

    // --- Settled signals ---
    // A signal that holds one value in all its elements, vector after vector, can say so, and
    // the procs that read it may then skip work whose result cannot have changed. Only a writer
    // the signal names as its sole writer marks it (a container's compile names one when no
    // other proc writes that buffer), and it clears the mark whenever it writes anything else.
    // Every write through the operations of this class (fill, add, copyFrom, new storage ...)
    // clears the mark too, so that a signal zeroed or rewritten from outside is never taken for
    // settled.
    //
    // A signal made by an engine reports every change of its mark to that engine's settled-change
    // count (see reportChangesTo), which the engine's runners watch before they pass a held proc
    // over.
    void setSoleWriter(const void* writer)
    {
        soleWriter_ = writer;
        unsettle();
    }
    const void* getSoleWriter() const { return soleWriter_; }
    bool isWrittenOnlyBy(const void* writer) const
    {
        return writer != nullptr && soleWriter_ == writer;
    }
    // Every element holds value (the writer has just written it so).
    void markSettled(float value)
    {
        if (!isSettledAt(value)) noteSettledChange();
        settledValue_ = value;
        settled_ = true;
    }
    void clearSettled() { unsettle(); }
    bool isSettled() const { return settled_; }
    // The value of a settled signal (meaningless when not settled).
    float getSettledValue() const { return settledValue_; }
    // Whether the signal is settled at exactly the bits of value.
    bool isSettledAt(float value) const
    {
        return settled_ && ka::bitsFromFloat(settledValue_) == ka::bitsFromFloat(value);
    }
    // Where changes of the mark are counted from now on: the settled-change count of the engine
    // whose container made the signal; null (the default) counts them nowhere. It belongs to this
    // object, not to its contents: copies and moves start without one, assignments keep it.
    void reportChangesTo(ka::ChangeCount* settledChanges) { settledChanges_ = settledChanges; }
    ka::ChangeCount* getChangeReport() const { return settledChanges_; }

private:
    void unsettle()
    {
        if (!settled_) return;
        settled_ = false;
        noteSettledChange();
    }
    void noteSettledChange()
    {
        if (settledChanges_ != nullptr) settledChanges_->note();
    }
    int index(int x, int y, int z) const
    {
        return x + y * (1 << widthBits_) + z * (1 << (widthBits_ + heightBits_));
    }
    // Frees the heap block and makes zeroed storage of 2^bits floats; empties on failure.
    bool makeStorage(int totalBits);
    void freeStorage();
    void becomeEmpty();
    void copyShapeFrom(const KASignal& other);
    void copyFromAnySize(const KASignal& other);

    float* data_;
    float* heap_; // null while the data lives in the inline area
    int32_t width_, height_, depth_;
    float rate_;
    int32_t size_;
    // Each at most kMaxSizeBits. Bytes, so that the count pointer fits beside them and the signal
    // stays five cache lines long: procs and pools keep signals in arrays.
    int8_t widthBits_, heightBits_, depthBits_;
    ka::ChangeCount* settledChanges_ = nullptr;
    alignas(16) float inline_[kInlineSize];
    const void* soleWriter_ = nullptr;
    float settledValue_ = 0.0f;
    bool settled_ = false;
};
