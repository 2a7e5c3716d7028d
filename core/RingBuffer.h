// Lock-free single-writer single-reader rings: the index block over caller-owned memory and a
// ring of floats that owns its storage.
#pragma once

#include "core/Signal.h"

#include <atomic>
#include <cstdint>

// The index block of a ring of elements of any size over memory its owner provides. The capacity
// is a power of two; the indices run modulo twice the capacity so that a full ring and an empty
// ring differ. One thread writes (and only it moves writeIndex), one thread reads (and only it
// moves readIndex). Each side publishes its index with a release store after the data it covers
// and reads the other side's index with an acquire load, so data is never seen before its index.
// No operation lets the writer overrun the reader or moves an index backwards.
class KARingBufferState
{
public:
    // An empty ring of capacity 0: nothing can be written or read until initialize().
    KARingBufferState();

    // -1 (and the block unchanged) when elementCount is not a power of two, is above 2^30, or the
    // element size is not positive, or data is null with a nonzero count. Otherwise sets the
    // capacity, element size and memory, empties the ring and returns 0. A count of 0 gives an
    // inert ring.
    int initialize(int elementSizeBytes, int elementCount, void* data);

    // Inline: a tap asks for the free space every vector, and mostly finds none while nobody
    // reads its ring.
    int getReadAvailable() const
    {
        const uint32_t w = static_cast<uint32_t>(writeIndex_.load(std::memory_order_acquire));
        const uint32_t r = static_cast<uint32_t>(readIndex_.load(std::memory_order_acquire));
        return static_cast<int>((w - r) & static_cast<uint32_t>(bigMask_));
    }
    int getWriteAvailable() const { return bufferSize_ - getReadAvailable(); }

    // Copies min(n, writeAvailable) elements in and returns that count.
    int write(const void* src, int n);
    // Copies min(n, readAvailable) elements out and returns that count.
    int read(void* dst, int n);
    // Reads like read(), then consumes only count - overlap elements, so that the last overlap
    // elements are delivered again by the next read. Never moves the read index backwards.
    int readWithOverlap(void* dst, int n, int overlap);
    // Overlap-add write for rings of floats: adds min(n, writeAvailable) floats of src into the
    // ring, zeroes the free slots after them (at most n - overlap) for the next frame to add onto,
    // and makes readable only the added floats but the last overlap, which stay open for the next
    // call. Returns the count added; 0 when the elements are not floats.
    int addWithOverlap(const float* src, int n, int overlap);

    // Up to n elements of free (write) or filled (read) space, as one or two regions across the
    // end of the buffer; the second is null and 0 when not needed. Returns the total.
    int getWriteRegions(int n, void** data1, int* size1, void** data2, int* size2);
    int getReadRegions(int n, void** data1, int* size1, void** data2, int* size2);
    // Publish n elements written or consumed through the regions; n is limited to the space
    // available. Return the new index.
    int advanceWriteIndex(int n);
    int advanceReadIndex(int n);
    // Empties the ring; only for a ring whose other side is idle.
    void flush();

    int getBufferSize() const { return bufferSize_; }
    int getElementSizeBytes() const { return elementSizeBytes_; }
    int getWriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }
    int getReadIndex() const { return readIndex_.load(std::memory_order_acquire); }
    void* getBuffer() const { return buffer_; }

private:
    // Copies count elements between the ring (from index on) and linear memory.
    void copyIn(uint32_t index, const char* src, int count);
    void copyOut(uint32_t index, char* dst, int count) const;
    void regions(uint32_t index, int count, void** data1, int* size1, void** data2,
                 int* size2) const;

    int32_t bufferSize_;
    std::atomic<int32_t> writeIndex_;
    std::atomic<int32_t> readIndex_;
    int32_t bigMask_;
    int32_t smallMask_;
    int32_t elementSizeBytes_;
    char* buffer_;
};

// A single-writer single-reader ring of floats that owns its storage, a KASignal of width equal
// to the capacity.
class KARingBuffer
{
public:
    // Storage is the default signal and the ring is empty; not usable until resize().
    KARingBuffer();
    KARingBuffer(const KARingBuffer&) = delete;
    KARingBuffer& operator=(const KARingBuffer&) = delete;

    // Capacity becomes the smallest power of two >= n (1 for n <= 1), zeroed and empty. Returns
    // the storage size, 0 when it could not be had (n above KASignal::kMaxSize, or out of memory),
    // in which case the ring stays empty and inert.
    int resize(int n);

    // These return 0 without touching the ring when n exceeds the storage size; otherwise they
    // do what the state's operations do.
    int write(const float* src, int n);
    int read(float* dst, int n);
    int readWithOverlap(float* dst, int n, int overlap);
    int addWithOverlap(const float* src, int n, int overlap);

    int getReadAvailable() const { return state_.getReadAvailable(); }
    int getWriteAvailable() const { return state_.getWriteAvailable(); }
    // Empties the ring; only while the other side is idle.
    void flush() { state_.flush(); }

    // The index block, for owners that run it over storage of their own.
    KARingBufferState& getState() { return state_; }
    const KARingBufferState& getState() const { return state_; }
    const KASignal& getStorage() const { return storage_; }

private:
    KARingBufferState state_;
    KASignal storage_;
};
