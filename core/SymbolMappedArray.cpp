// The standard-output messages of symbol-mapped arrays.
#include "core/SymbolMappedArray.h"

#include <cstdio>

namespace ka
{
namespace detail
{

void reportNoKeyList()
{
    std::fputs("SymbolMappedArray::operator[]: aiieee, no map!\n", stdout);
    std::fflush(stdout);
}

void reportOverflowFailure()
{
    std::fputs("SymbolMappedArray::operator[]: reallocate failed!\n", stdout);
    std::fflush(stdout);
}

} // namespace detail
} // namespace ka
