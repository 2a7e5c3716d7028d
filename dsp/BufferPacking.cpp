// First-fit packing of signal lifetimes into shared buffer groups.
#include "dsp/BufferPacking.h"

#include <cstddef>

namespace ka
{

BufferPacking packSignalBuffers(const std::vector<SignalLifetime>& signals)
{
    BufferPacking result;
    result.groupOf.assign(signals.size(), -1);
    // Each group's signals (indices into signals), in order of first use.
    std::vector<std::vector<std::size_t>> groups;

    for (std::size_t s = 0; s < signals.size(); ++s)
    {
        const SignalLifetime& sig = signals[s];
        const int height = sig.height < 1 ? 1 : sig.height;
        int placed = -1;
        if (height < 2)
        {
            for (std::size_t g = 0; g < groups.size() && placed < 0; ++g)
            {
                std::vector<std::size_t>& members = groups[g];
                if (result.groupHeights[g] >= 2) continue;
                if (members.empty())
                {
                    members.push_back(s);
                    placed = static_cast<int>(g);
                    break;
                }
                // The first member that starts after this signal ends.
                std::size_t next = 0;
                while (next < members.size() && signals[members[next]].first <= sig.last) ++next;
                // Never in front of the group's first signal.
                if (next == 0) continue;
                if (signals[members[next - 1]].last < sig.first)
                {
                    members.insert(members.begin() + static_cast<std::ptrdiff_t>(next), s);
                    placed = static_cast<int>(g);
                }
            }
        }
        if (placed < 0)
        {
            groups.push_back({s});
            result.groupHeights.push_back(height);
            placed = static_cast<int>(groups.size() - 1);
        }
        result.groupOf[s] = placed;
    }
    return result;
}

} // namespace ka
