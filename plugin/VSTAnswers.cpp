// The capability table a VST 2.4 host reads.
#include "plugin/VSTAnswers.h"

#include <cstring>

namespace ka
{

int vstCanDo(const char* query, bool supportsMPE)
{
    // A null query is answered before strcmp, which needs a real string.
    if (query == nullptr) return 0;
    struct Answer
    {
        const char* query;
        int answer;
    };
    static constexpr Answer kAnswers[] = {
        {"receiveVstEvents", 1},    {"receiveVstMidiEvent", 1},   {"receiveVstMidiEvents", 1},
        {"sendVstEvents", -1},      {"sendVstMidiEvent", -1},     {"sendVstMidiEvents", -1},
        {"receiveVstTimeInfo", 1},  {"conformsToWindowRules", 1}, {"bypass", 1},
        {"openCloseAnyThread", -1},
    };
    // Exact, case-sensitive matching in table order; "MPE" stays outside the table because its
    // answer depends on supportsMPE.
    for (const Answer& a : kAnswers)
        if (std::strcmp(query, a.query) == 0) return a.answer;
    if (std::strcmp(query, "MPE") == 0) return supportsMPE ? 1 : 0;
    return 0;
}

} // namespace ka
