// Captures the process-wide debug stream for tests.
#include "support/DebugCapture.h"

#include "core/TextStream.h"

namespace velko::test
{

DebugCapture::DebugCapture()
{
    // The listener is dropped and the stream emptied before this capture starts collecting.
    debug().setListener(nullptr);
    debug().clear();
    KATextStream::resetFormat();
}

DebugCapture::~DebugCapture()
{
    // Cleared again so that what this capture saw does not reach the next one.
    debug().clear();
    KATextStream::resetFormat();
}

std::string DebugCapture::text() const
{
    return debug().getCollectedText();
}

std::string DebugCapture::take()
{
    return debug().takeCollectedText();
}

} // namespace velko::test
