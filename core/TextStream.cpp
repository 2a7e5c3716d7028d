// The debug text stream: per-thread formatting, a short lock for ordinary threads and a
// lock-free hand-over queue for the audio thread.
#include "core/TextStream.h"

#include <cstring>

#include <pthread.h>

namespace
{

const char kFullNote[] =
    "\n******** debug stream full, some items after this will be lost! ********\n\n ";

// Collects the bytes of one item: a fixed array first, then (only where allocation is allowed)
// a growable spill for longer items. On the audio thread bytes beyond the array are dropped.
class ItemBuffer : public std::streambuf
{
public:
    static constexpr int kFixedBytes = KATextStream::kMaxAudioItemBytes;

    ItemBuffer() { setp(fixed_, fixed_ + kFixedBytes); }

    void begin(bool mayAllocate)
    {
        mayAllocate_ = mayAllocate;
        spill_.clear();
        setp(fixed_, fixed_ + kFixedBytes);
    }

    const std::string& spill() const { return spill_; }
    const char* fixedBytes() const { return pbase(); }
    std::size_t fixedLength() const { return static_cast<std::size_t>(pptr() - pbase()); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (!mayAllocate_) return c; // cut: the audio thread's items have a fixed size
        moveToSpill();
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const auto room = static_cast<std::streamsize>(epptr() - pptr());
        if (n <= room)
        {
            std::memcpy(pptr(), s, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
        }
        else if (!mayAllocate_)
        {
            std::memcpy(pptr(), s, static_cast<std::size_t>(room));
            pbump(static_cast<int>(room));
        }
        else
        {
            moveToSpill();
            spill_.append(s, static_cast<std::size_t>(n));
        }
        return n;
    }

private:
    void moveToSpill()
    {
        spill_.append(pbase(), fixedLength());
        setp(fixed_, fixed_ + kFixedBytes);
    }

    char fixed_[kFixedBytes];
    std::string spill_;
    bool mayAllocate_ = true;
};

// The formatting state of one thread: its item buffer, a stream over it, and whether the
// thread is inside an AudioThreadScope.
struct ThreadFormatter
{
    ThreadFormatter() : stream(&buffer), defaultFlags(stream.flags()) {}

    void reset()
    {
        stream.flags(defaultFlags);
        stream.precision(6);
        stream.width(0);
        stream.fill(' ');
        stream.clear();
    }

    ItemBuffer buffer;
    std::ostream stream;
    std::ios_base::fmtflags defaultFlags;
    int audioDepth = 0;
};

// Each thread's formatter lives on the heap, reached through a plain thread_local pointer and
// freed by a pthread key's destructor when the thread ends. A thread_local object with a
// destructor is not safe here: with MinGW-w64's emulated TLS the variable's storage can be
// freed before its destructor runs at thread exit. Key destructors run for threads the C
// library did not start too (a Windows host's own threads), and take no lock of ours.
thread_local ThreadFormatter* currentFormatter = nullptr;

void releaseFormatter(void* formatter)
{
    delete static_cast<ThreadFormatter*>(formatter);
    // A write later in this thread's exit (another key's destructor) makes a fresh formatter,
    // which the key's next destructor round frees, instead of using this one.
    currentFormatter = nullptr;
}

// The key exists from the first write until this library is unloaded: a key left behind would
// point the exits of threads still running at code that is gone.
class FormatterKey
{
public:
    FormatterKey() : valid_(pthread_key_create(&key_, releaseFormatter) == 0) {}
    ~FormatterKey()
    {
        if (valid_.exchange(false)) pthread_key_delete(key_);
    }
    FormatterKey(const FormatterKey&) = delete;
    FormatterKey& operator=(const FormatterKey&) = delete;

    // Hands the thread's formatter to the key, to be freed when the thread ends. Without the
    // key (none could be made, or it is already gone at process exit) the formatter stays
    // with the thread.
    void adopt(ThreadFormatter* formatter)
    {
        if (valid_.load()) pthread_setspecific(key_, formatter);
    }

private:
    pthread_key_t key_{};
    std::atomic<bool> valid_;
};

FormatterKey& formatterKey()
{
    static FormatterKey key;
    return key;
}

ThreadFormatter& threadFormatter()
{
    if (currentFormatter == nullptr)
    {
        auto* formatter = new ThreadFormatter();
        formatterKey().adopt(formatter);
        currentFormatter = formatter;
    }
    return *currentFormatter;
}

} // namespace

// A bounded multi-producer queue of fixed-size items: producers never block or allocate;
// the single consumer runs under the stream's lock.
struct KATextStream::AudioQueue
{
    struct Slot
    {
        std::atomic<std::size_t> sequence;
        std::uint8_t length;
        char text[kMaxAudioItemBytes];
    };
    static_assert((kAudioQueueItems & (kAudioQueueItems - 1)) == 0, "power of two");
    static_assert(kMaxAudioItemBytes < 256, "an item length fits one byte");

    AudioQueue()
    {
        for (std::size_t i = 0; i < kAudioQueueItems; ++i)
            slots[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(const char* bytes, std::size_t length)
    {
        std::size_t position = enqueuePosition.load(std::memory_order_relaxed);
        Slot* slot = nullptr;
        for (;;)
        {
            slot = &slots[position & (kAudioQueueItems - 1)];
            const std::size_t sequence = slot->sequence.load(std::memory_order_acquire);
            const auto difference =
                static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak(position, position + 1,
                                                          std::memory_order_relaxed))
                    break;
            }
            else if (difference < 0)
            {
                return false; // full
            }
            else
            {
                position = enqueuePosition.load(std::memory_order_relaxed);
            }
        }
        slot->length = static_cast<std::uint8_t>(length);
        std::memcpy(slot->text, bytes, length);
        slot->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // Hands the oldest item to take; false when none is ready.
    template <typename Take>
    bool pop(Take take)
    {
        Slot& slot = slots[dequeuePosition & (kAudioQueueItems - 1)];
        if (slot.sequence.load(std::memory_order_acquire) != dequeuePosition + 1) return false;
        take(slot.text, slot.length);
        slot.sequence.store(dequeuePosition + kAudioQueueItems, std::memory_order_release);
        ++dequeuePosition;
        return true;
    }

    Slot slots[kAudioQueueItems];
    std::atomic<std::size_t> enqueuePosition{0};
    std::size_t dequeuePosition = 0;
    std::atomic<std::uint32_t> lost{0};
};

KATextStreamListener::~KATextStreamListener()
{
    if (stream_ != nullptr)
    {
        std::lock_guard<std::mutex> guard(stream_->lock_);
        stream_->detachLocked(this);
    }
}

std::string KATextStreamListener::takeCollectedText()
{
    std::string text;
    if (stream_ != nullptr)
    {
        std::lock_guard<std::mutex> guard(stream_->lock_);
        stream_->deliverLocked();
        text.swap(collected_);
    }
    else
    {
        text.swap(collected_);
    }
    return text;
}

KATextStream::AudioThreadScope::AudioThreadScope()
{
    // Touching the formatter here makes its one-time set-up happen now, not at a write.
    ++threadFormatter().audioDepth;
}

KATextStream::AudioThreadScope::~AudioThreadScope()
{
    --threadFormatter().audioDepth;
}

KATextStream::KATextStream(const char* name)
    : name_(name != nullptr ? name : ""), audioQueue_(new AudioQueue())
{
}

KATextStream::~KATextStream()
{
    enabled_.store(false);
    std::lock_guard<std::mutex> guard(lock_);
    if (listener_ != nullptr) detachLocked(listener_);
    buffer_.clear();
}

KATextStream& KATextStream::operator<<(const char* text)
{
    if (!enabled_.load(std::memory_order_relaxed)) return *this;
    std::ostream& out = beginItem();
    if (text != nullptr) out << text;
    endItem();
    return *this;
}

KATextStream& KATextStream::operator<<(char* text)
{
    return *this << static_cast<const char*>(text);
}

KATextStream& KATextStream::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    if (!enabled_.load(std::memory_order_relaxed)) return *this;
    beginItem() << manipulator;
    endItem();
    return *this;
}

std::ostream& KATextStream::beginItem()
{
    ThreadFormatter& formatter = threadFormatter();
    formatter.buffer.begin(formatter.audioDepth == 0);
    return formatter.stream;
}

void KATextStream::endItem()
{
    ThreadFormatter& formatter = threadFormatter();
    formatter.stream.clear(); // a failed item must not silence the thread's later items
    const ItemBuffer& item = formatter.buffer;
    if (formatter.audioDepth > 0)
    {
        if (!audioQueue_->push(item.fixedBytes(), item.fixedLength()))
            audioQueue_->lost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    deliverLocked();
    addItemLocked(item.spill().data(), item.spill().size(), item.fixedBytes(), item.fixedLength());
}

void KATextStream::deliverLocked()
{
    while (audioQueue_->pop([this](const char* text, std::size_t length)
                            { addItemLocked(text, length); }))
    {
    }
    if (audioQueue_->lost.exchange(0, std::memory_order_relaxed) != 0)
    {
        // Items were lost before they could be handed over: say so where they would have gone.
        if (listener_ != nullptr)
            listener_->collected_.append(kFullNote);
        else
            buffer_.append(kFullNote);
    }
}

void KATextStream::addItemLocked(const char* bytes, std::size_t length)
{
    addItemLocked(bytes, length, nullptr, 0);
}

void KATextStream::addItemLocked(const char* head, std::size_t headLength, const char* tail,
                                 std::size_t tailLength)
{
    if (listener_ != nullptr)
    {
        listener_->collected_.append(head, headLength).append(tail, tailLength);
        return;
    }
    const int n = itemCount_++;
    if (n > kMaxItems - 1)
    {
        buffer_.clear();
        itemCount_ = 0;
        buffer_.append(kFullNote);
        return;
    }
    buffer_.append(head, headLength).append(tail, tailLength);
}

void KATextStream::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    while (audioQueue_->pop([](const char*, std::size_t) {}))
    {
    }
    audioQueue_->lost.store(0, std::memory_order_relaxed);
    buffer_.clear();
    itemCount_ = 0;
}

void KATextStream::flush()
{
    std::lock_guard<std::mutex> guard(lock_);
    deliverLocked();
}

std::string KATextStream::getCollectedText()
{
    std::lock_guard<std::mutex> guard(lock_);
    deliverLocked();
    return buffer_;
}

std::string KATextStream::takeCollectedText()
{
    std::lock_guard<std::mutex> guard(lock_);
    deliverLocked();
    std::string text;
    text.swap(buffer_);
    itemCount_ = 0;
    return text;
}

int KATextStream::getItemCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    deliverLocked();
    return itemCount_;
}

void KATextStream::setListener(KATextStreamListener* listener)
{
    if (listener != nullptr && listener->stream_ != nullptr && listener->stream_ != this)
        listener->stream_->setListener(nullptr);
    std::lock_guard<std::mutex> guard(lock_);
    // Items written before the change go where they were headed when written.
    deliverLocked();
    if (listener_ != nullptr && listener_ != listener) detachLocked(listener_);
    listener_ = listener;
    if (listener != nullptr) listener->stream_ = this;
}

void KATextStream::detachLocked(KATextStreamListener* listener)
{
    if (listener_ == listener) listener_ = nullptr;
    listener->stream_ = nullptr;
}

void KATextStream::resetFormat()
{
    threadFormatter().reset();
}

KATextStream& debug()
{
    static KATextStream* const stream = new KATextStream("debug");
    return *stream;
}
