// Text as a std::string, for comparisons in the text tests.
#pragma once

#include "core/Text.h"

#include <string>

namespace velko::test
{

inline std::string str(const ka::Text& t)
{
    return std::string(t.getText(), t.lengthInBytes());
}

} // namespace velko::test
