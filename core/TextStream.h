// The process-wide debug text stream (debug()) and its listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

class KATextStream;

// Takes what is written to a text stream while attached, for display. The stream writes into
// the listener's own text, without any item limit.
class KATextStreamListener
{
public:
    virtual ~KATextStreamListener();

    // Called by the listener's owner: takes the collected text (takeCollectedText) and shows it.
    virtual void display() = 0;

protected:
    // Delivers what the stream still holds for this listener, then returns and empties the
    // listener's text. Safe while other threads write to the stream.
    std::string takeCollectedText();

private:
    friend class KATextStream;
    std::string collected_;
    KATextStream* stream_ = nullptr; // the stream this listener is attached to, if any
};

// A text stream that collects items in memory: each operator<< is one item. After 16384 items
// the collected text is discarded and replaced by a note that items were lost.
//
// Any thread may write. A thread that must not block or allocate (the audio thread) declares
// itself with AudioThreadScope: its items are formatted into a fixed buffer (at most
// kMaxAudioItemBytes bytes each, longer ones are cut) and handed over through a lock-free
// queue of kAudioQueueItems items, which the next writer or reader on another thread delivers.
// If the queue fills, the items that do not fit are lost and the note is written when the
// queue is next delivered. Other threads take a short lock for each item.
//
// Number formatting (precision, width, base) belongs to the writing thread and persists
// between items, as on a standard stream; a manipulator is an item of its own.
class KATextStream
{
public:
    static constexpr int kMaxItems = 16384;
    static constexpr int kMaxAudioItemBytes = 247;
    static constexpr int kAudioQueueItems = 1024;

    // Marks the current thread as one that must not block or allocate while it lives.
    class AudioThreadScope
    {
    public:
        AudioThreadScope();
        ~AudioThreadScope();
        AudioThreadScope(const AudioThreadScope&) = delete;
        AudioThreadScope& operator=(const AudioThreadScope&) = delete;
    };

    explicit KATextStream(const char* name);
    ~KATextStream();
    KATextStream(const KATextStream&) = delete;
    KATextStream& operator=(const KATextStream&) = delete;

    const std::string& getName() const { return name_; }

    KATextStream& operator<<(const char* text);
    KATextStream& operator<<(char* text);
    KATextStream& operator<<(std::ostream& (*manipulator)(std::ostream&));
    // Anything a standard stream can write: symbols, texts, paths, numbers, pointers,
    // manipulators such as std::setw and std::setprecision.
    template <typename T>
    KATextStream& operator<<(const T& item);

    // Empties the collected text (and any items still queued) and restarts the count.
    void clear();
    // Delivers queued audio-thread items into the collected text or to the listener.
    void flush();

    // The collected text, after a flush.
    std::string getCollectedText();
    // The collected text after a flush; the stream is then empty and its count restarted.
    std::string takeCollectedText();
    // The number of items counted since the collected text was last emptied.
    int getItemCount();

    // Attaches a listener (not owned), detaching any other; null detaches.
    void setListener(KATextStreamListener* listener);

    // Restores the calling thread's default formatting (precision 6, no width, decimal).
    static void resetFormat();

private:
    struct AudioQueue;
    friend class KATextStreamListener;

    std::ostream& beginItem();
    void endItem();
    void deliverLocked();
    void addItemLocked(const char* bytes, std::size_t length);
    void addItemLocked(const char* head, std::size_t headLength, const char* tail,
                       std::size_t tailLength);
    void detachLocked(KATextStreamListener* listener);

    std::string name_;
    std::atomic<bool> enabled_{true};
    std::mutex lock_;
    KATextStreamListener* listener_ = nullptr;
    std::string buffer_;
    int itemCount_ = 0;
    std::unique_ptr<AudioQueue> audioQueue_;
};

template <typename T>
KATextStream& KATextStream::operator<<(const T& item)
{
    if (!enabled_.load(std::memory_order_relaxed)) return *this;
    beginItem() << item;
    endItem();
    return *this;
}

// The process-wide debug stream, named "debug". It is never destroyed, so it can be written
// while other static objects are torn down at exit.
KATextStream& debug();
