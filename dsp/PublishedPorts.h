// The records a container keeps of the inputs and outputs of its procs that it offers as its own.
#pragma once

#include "core/Symbol.h"

class KAProc;

// A container input port (index from 1) that feeds an input of a proc inside.
struct KAPublishedInput
{
    ka::Symbol alias;
    int index = 0;
    KAProc* proc = nullptr;
    int port = 0;
};

// A container output port (index from 1) that shows an output of a proc inside.
struct KAPublishedOutput
{
    ka::Symbol alias;
    int index = 0;
    KAProc* proc = nullptr;
    int port = 0;
};
