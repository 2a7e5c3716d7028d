// Interned names and the process-wide symbol table with its diagnostics.
#include "core/Symbol.h"
#include "core/SymbolTable.h"

#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace ka
{

// A null pointer or a negative length gives length 0, so bucketOf reads no bytes and the text
// lands in bucket 0. HashedText declares length before bucket, so bucketOf here already sees the
// clamped length.
HashedText::HashedText(const char* bytes_, int byteLength)
    : length(bytes_ == nullptr || byteLength < 0 ? 0 : byteLength),
      bucket(bucketOf(bytes_, length)), bytes(bytes_)
{
}

HashedText::HashedText(const char* nulTerminated)
    : HashedText(nulTerminated,
                 nulTerminated == nullptr ? 0 : static_cast<int>(std::strlen(nulTerminated)))
{
}

int HashedText::bucketOf(const char* bytes, int byteLength)
{
    std::uint32_t h = 0;
    // Worked example for "ab": i = 1 gives h = (0 + 98) * 31 = 3038; i = 0 gives h = (3038 + 97) *
    // 31 = 97185; 97185 & 0xFFF = 2977, so the text falls in bucket 2977.
    for (int i = byteLength - 1; i >= 0; --i)
    {
        // The byte's sign matters: bytes 0x80 to 0xFF count as -128 to -1.
        const auto b =
            static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(bytes[i])));
        h = (h + b) * 31u;
    }
    // Keeping the low 12 bits gives 0 to 4095, one value per bucket of kBuckets.
    return static_cast<int>(h & 0xFFFu);
}

// Each interning constructor adds the text when it is new; a text that cannot be stored gives ID
// 0, the empty symbol.
Symbol::Symbol(const char* nulTerminated) : id_(theSymbolTable().getSymbolID(nulTerminated)) {}

Symbol::Symbol(const char* bytes, int byteLength)
    : id_(theSymbolTable().getSymbolID(bytes, byteLength))
{
}

Symbol::Symbol(Text text) : id_(theSymbolTable().getSymbolID(text.getText(), text.lengthInBytes()))
{
}

Symbol Symbol::find(const char* nulTerminated)
{
    const int id = theSymbolTable().findSymbolID(HashedText(nulTerminated));
    // A missing text (-1) becomes ID 0, so an unknown text and the empty text both give isEmpty();
    // the private constructor takes the ID without touching the table.
    return Symbol(id < 0 ? 0 : id, true);
}

Symbol Symbol::find(const char* bytes, int byteLength)
{
    const int id = theSymbolTable().findSymbolID(HashedText(bytes, byteLength));
    return Symbol(id < 0 ? 0 : id, true);
}

const Text& Symbol::getText() const
{
    return theSymbolTable().getTextForID(id_);
}

bool Symbol::endsWith(Symbol other) const
{
    const Text& own = getText();
    const Text& tail = other.getText();
    const int n = tail.lengthInBytes();
    if (n == 0) return true;
    // Returning here when the tail is longer keeps the memcmp start from going before the first
    // byte. Example: "fooBar" ends with "Bar" because n = 3 and the compare starts at byte 3.
    if (own.lengthInBytes() < n) return false;
    return std::memcmp(own.getText() + own.lengthInBytes() - n, tail.getText(),
                       static_cast<size_t>(n)) == 0;
}

std::ostream& operator<<(std::ostream& out, Symbol symbol)
{
    return out << symbol.getText();
}

SymbolTable& theSymbolTable()
{
    // The table is made with new and never deleted; C++ runs a function-local static's
    // initialisation once, even when threads race to it.
    static SymbolTable* const table = new SymbolTable();
    return *table;
}

} // namespace ka

// One hash bucket: the IDs of its texts in order of addition, guarded by its mutex.
struct SymbolTable::Bucket
{
    mutable std::mutex lock;
    std::vector<int> ids;
};

namespace
{
// The first block holds 1 << 12 = 4096 texts, and each later block doubles that.
constexpr int kFirstBlockBits = 12;
// An empty text with static storage, so getTextForID can return a reference for an ID it does not
// hold.
const ka::Text kNoText;
} // namespace

SymbolTable::SymbolTable() : buckets_(new Bucket[ka::HashedText::kBuckets])
{
    clear();
}

SymbolTable::~SymbolTable()
{
    releaseBlocks();
}

void SymbolTable::locate(int id, int& block, int& index)
{
    // Block k starts at 4096 * (2^k - 1).
    const auto q = (static_cast<std::uint32_t>(id) >> kFirstBlockBits) + 1u;
    int k = 0;
    while ((q >> (k + 1)) != 0) ++k;
    block = k;
    index = id - static_cast<int>(((1u << k) - 1u) << kFirstBlockBits);
}

const ka::Text& SymbolTable::getTextForID(int id) const
{
    // The acquire load pairs with the release store at the end of append, so every ID below the
    // count has its block and text fully written.
    if (id < 0 || id >= nextID_.load(std::memory_order_acquire)) return kNoText;
    int block, index;
    locate(id, block, index);
    return blocks_[block].load(std::memory_order_acquire)[index];
}

int SymbolTable::getSymbolID(const char* bytes, int byteLength)
{
    return getSymbolID(ka::HashedText(bytes, byteLength));
}

int SymbolTable::getSymbolID(const char* nulTerminated)
{
    return getSymbolID(ka::HashedText(nulTerminated));
}

int SymbolTable::findInBucket(const Bucket& bucket, const ka::HashedText& text) const
{
    for (int id : bucket.ids)
    {
        const ka::Text& stored = getTextForID(id);
        // The length is compared before the bytes, so texts with embedded NULs match exactly.
        // memcmp is skipped for empty texts, whose bytes may be null.
        if (stored.lengthInBytes() == text.length &&
            (text.length == 0 ||
             std::memcmp(stored.getText(), text.bytes, static_cast<size_t>(text.length)) == 0))
            return id;
    }
    return -1;
}

int SymbolTable::findSymbolID(const ka::HashedText& text) const
{
    // kBuckets is a power of two, so masking with 4095 keeps the index inside buckets_.
    const Bucket& bucket = buckets_[text.bucket & (ka::HashedText::kBuckets - 1)];
    std::lock_guard<std::mutex> guard(bucket.lock);
    return findInBucket(bucket, text);
}

int SymbolTable::getSymbolID(const ka::HashedText& text)
{
    Bucket& bucket = buckets_[text.bucket & (ka::HashedText::kBuckets - 1)];
    std::lock_guard<std::mutex> guard(bucket.lock);
    // Search and append run under the same bucket lock, so two threads adding the same text cannot
    // both store it: the second finds the first's ID.
    if (const int found = findInBucket(bucket, text); found >= 0) return found;
    const int id = append(text);
    if (id < 0) return 0; // could not be stored: the empty symbol
    bucket.ids.push_back(id);
    return id;
}

int SymbolTable::append(const ka::HashedText& text)
{
    std::lock_guard<std::mutex> guard(appendLock_);
    const int id = nextID_.load(std::memory_order_relaxed);
    // Refusing INT32_MAX keeps nextID_ + 1 from overflowing.
    if (id == INT32_MAX) return -1;
    int block, index;
    locate(id, block, index);
    ka::Text* storage = blocks_[block].load(std::memory_order_relaxed);
    if (storage == nullptr)
    {
        // Block k holds 4096 << k texts. A failed nothrow allocation returns -1 with the table
        // unchanged.
        storage = new (std::nothrow) ka::Text[size_t{1} << (kFirstBlockBits + block)];
        if (storage == nullptr) return -1;
        blocks_[block].store(storage, std::memory_order_release);
    }
    // The bytes are copied into a local Text first. A copy that could not get memory comes back
    // empty, and its length mismatch is caught before the slot or the count changes.
    ka::Text stored(text.bytes, text.length);
    if (stored.lengthInBytes() != text.length) return -1; // no memory for the bytes
    storage[index].moveFrom(stored);
    // Publishing the count last makes the text visible to lock-free readers complete.
    nextID_.store(id + 1, std::memory_order_release);
    return id;
}

void SymbolTable::addEntry(const ka::HashedText& text)
{
    const int id = append(text);
    // No bucket lock and no search are taken here, unlike getSymbolID.
    if (id >= 0) buckets_[text.bucket & (ka::HashedText::kBuckets - 1)].ids.push_back(id);
}

void SymbolTable::releaseBlocks()
{
    // exchange sets each pointer to null, so releasing twice (clear, then the destructor) frees
    // nothing twice; delete[] of null does nothing.
    for (auto& block : blocks_) delete[] block.exchange(nullptr);
}

void SymbolTable::clear()
{
    // Resetting the count first makes getTextForID answer kNoText for every ID while the blocks
    // are freed.
    nextID_.store(0);
    releaseBlocks();
    for (int b = 0; b < ka::HashedText::kBuckets; ++b)
    {
        std::lock_guard<std::mutex> guard(buckets_[b].lock);
        buckets_[b].ids.clear();
    }
    // ID 0 is the empty text, which default-constructed symbols and failed lookups refer to.
    addEntry(ka::HashedText("", 0));
}

bool SymbolTable::audit()
{
    return audit(std::cout);
}

bool SymbolTable::audit(std::ostream& out)
{
    const int count = size();
    for (int i = 0; i < count; ++i)
    {
        const ka::Text& text = getTextForID(i);
        // The whole byte length is looked up, so texts holding a NUL byte audit correctly.
        const int j = getSymbolID(ka::HashedText(text.getText(), text.lengthInBytes()));
        if (j != i)
        {
            out << "SymbolTable: error in symbol table, line " << i << ":\n";
            out << "    ID " << i << " = " << text << ", ID B = " << j << "\n";
            return false;
        }
    }
    return true;
}

void SymbolTable::dump() const
{
    dump(std::cout);
}

void SymbolTable::dump(std::ostream& out) const
{
    const int count = size();
    out << std::string(57, '-') << "\n";
    out << count << " symbols:\n";
    for (int j = 0; j < count; ++j) out << "    ID " << j << " = " << getTextForID(j) << "\n";
    for (int b = 0; b < ka::HashedText::kBuckets; ++b)
    {
        std::vector<int> ids;
        {
            // A short lock for the copy, so a concurrent addition cannot move the array.
            std::lock_guard<std::mutex> guard(buckets_[b].lock);
            ids = buckets_[b].ids;
        }
        if (ids.empty()) continue;
        out << "#" << b << " ";
        // Each entry is printed as its ID followed by its text.
        for (int k : ids) out << k << " " << getTextForID(k) << " ";
        out << "\n";
    }
}
