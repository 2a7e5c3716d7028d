// The table of interned texts behind ka::Symbol: 4096 hash buckets, each with its own mutex.
#pragma once

#include "core/Text.h"

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>

namespace ka
{

// The argument of a table lookup: bytes (not necessarily NUL-terminated), their length and
// the bucket their hash falls in.
struct HashedText
{
    static constexpr int kBuckets = 4096;

    HashedText(const char* bytes, int byteLength);
    explicit HashedText(const char* nulTerminated);

    // The bucket of a text: h = (h + byte) * 31 over the bytes from last to first, each byte
    // read as signed 8 bits, wrapping; the low 12 bits of h.
    static int bucketOf(const char* bytes, int byteLength);

    int length;
    int bucket;
    const char* bytes;
};

} // namespace ka

// The process-wide table of symbol texts (ka::theSymbolTable). Texts are stored in blocks that
// never move once handed out, so references from getTextForID stay valid while other threads
// add texts. Lookups in one bucket are serialised by its mutex; appending is serialised by one
// short table-wide lock; reading a text takes no lock.
class SymbolTable
{
public:
    SymbolTable();
    ~SymbolTable();
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // The ID of the text, adding it when it is new. Returns 0 (the empty text) if the text
    // cannot be stored.
    int getSymbolID(const ka::HashedText& text);
    int getSymbolID(const char* bytes, int byteLength);
    int getSymbolID(const char* nulTerminated);

    // The ID of the text when the table holds it, else -1; never adds. For names from outside
    // that are only being checked, which must not grow the table.
    int findSymbolID(const ka::HashedText& text) const;

    // The stored text of an ID; the empty text for an ID the table does not hold.
    const ka::Text& getTextForID(int id) const;

    // The number of stored texts, which is also the ID the next new text receives.
    int size() const { return nextID_.load(std::memory_order_acquire); }

    // Empties the table and adds the empty text as ID 0. Not safe while other threads use it.
    void clear();

    // Appends a text without searching; used by clear only.
    void addEntry(const ka::HashedText& text);

    // Checks that every stored text maps back to its own ID; reports the first mismatch.
    bool audit(std::ostream& out);
    bool audit();
    // Writes every ID with its text, then every non-empty bucket.
    void dump(std::ostream& out) const;
    void dump() const;

private:
    struct Bucket;
    static constexpr int kBlocks = 20;

    // Stores the text at the next ID under the append lock; returns the ID, or -1 without memory.
    int append(const ka::HashedText& text);
    static void locate(int id, int& block, int& index);
    // The ID of the text among the bucket's, or -1; the caller holds the bucket's lock.
    int findInBucket(const Bucket& bucket, const ka::HashedText& text) const;
    void releaseBlocks();

    std::unique_ptr<Bucket[]> buckets_;
    // Block k holds 4096 << k texts, so the blocks together cover every positive ID.
    std::atomic<ka::Text*> blocks_[kBlocks] = {};
    std::atomic<int> nextID_{0};
    std::mutex appendLock_;
};

namespace ka
{
// The process-wide symbol table, made on first use (safely from any thread). It is never
// destroyed, so symbols stay readable while other static objects are torn down.
SymbolTable& theSymbolTable();
} // namespace ka
