// The plug-in module's connection to the X server, which JUCE's wrapper opens when a host first
// creates an instance (its message thread sets up the windowing system at start).
#pragma once

namespace ka::vst
{

// Makes a lost connection to the X server (the server ended or went away) leave the host
// running: Xlib's default ends the whole process. Also stops JUCE's message loop from waiting
// on the dead connection. Does nothing without an open connection; safe to call again after
// every instance the host creates.
void keepHostAliveWhenXConnectionIsLost();

} // namespace ka::vst
