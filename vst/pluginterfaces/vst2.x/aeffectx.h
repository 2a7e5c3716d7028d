// The VST 2.4 ABI extensions under the path JUCE's wrapper includes: the free headers of fst-dev.
#pragma once
#include <pluginterfaces/fst/aeffectx.h>
