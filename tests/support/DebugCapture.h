// Captures what code under test writes to the process-wide debug stream, for exact comparison.
#pragma once

#include <string>

namespace velko::test
{

// While alive, collects the debug stream's text. Construction empties the stream and restores
// the calling thread's default number format, so earlier tests leave no trace; destruction
// empties it again.
class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Everything written since construction or the last take().
    std::string text() const;
    // As text(), then empties the stream.
    std::string take();
};

} // namespace velko::test
