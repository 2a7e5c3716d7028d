// Checks that proc classes are registered under their names with their ports and parameters in
// declaration order: registrations live in static objects that a careless link can drop.
#pragma once

#include "core/Symbol.h"

#include <initializer_list>
#include <vector>

namespace velko::test
{

// One registered class: its name, inputs ("*" alone for variable inputs), outputs, parameters
// and which of its lists are variable.
struct ProcRegistration
{
    const char* name;
    std::vector<ka::Symbol> inputs;
    std::vector<ka::Symbol> outputs;
    std::vector<ka::Symbol> params;
    bool variableInputs = false;
    bool variableOutputs = false;
    bool variableParams = false;
};

std::vector<ka::Symbol> symbols(std::initializer_list<const char*> names);

// Fails the current test, naming them, when any of the classes is missing from the factory.
void expectAllRegistered(const std::vector<ProcRegistration>& registrations);

// Makes each class and compares its ports, parameters and variable flags with the table, and
// each port's index with its place in the table. A class whose parameters are variable has its
// parameter list left unchecked: it holds whatever names graphs have used so far.
void expectPortsInDeclarationOrder(const std::vector<ProcRegistration>& registrations);

} // namespace velko::test
