// KAParamGroups: the named groups that a container's published parameters are sorted into.
#pragma once

#include "core/Symbol.h"
#include "core/Text.h"

#include <vector>

class KAPublishedParam;

// The group names of one container, in the order first named, and the group that parameters
// published now join. Group 0 is "null", which is never current unless a description names it.
class KAParamGroups
{
public:
    // Names ["null"], current -1.
    KAParamGroups();

    void clear();
    // Makes the group with that name current, appending the name when it is new.
    void setGroup(ka::Symbol name);
    // The parameter's group becomes the current one.
    void addParamToCurrentGroup(KAPublishedParam& param) const;

    const std::vector<ka::Text>& getNames() const { return names_; }
    int getCurrent() const { return current_; }

private:
    std::vector<ka::Text> names_;
    int current_;
};
