// Parameter access through the proc information, and the declaration of class names.
#include "dsp/ProcInfo.h"

#include <cstring>

KAProperty KAProcInfoBase::getParamProperty(ka::Symbol name)
{
    if (hasVariableParams() && !paramNames_.contains(name))
    {
        if (paramNames_.findOrAppend(name) < 0) return KAProperty();
        store_.set(name, KAProperty(0.0f));
    }
    return store_.get(name);
}

void KAProcInfoBase::setParamProperty(ka::Symbol name, const KAProperty& value)
{
    if (hasVariableParams()) paramNames_.findOrAppend(name);
    store_.set(name, value);
}

namespace ka
{
namespace detail
{
void declareName(KANameList& list, bool& variable, const char* name)
{
    if (std::strcmp(name, "*") == 0)
    {
        variable = true;
        return;
    }
    variable = false;
    list.append(ka::Symbol(name));
}
} // namespace detail
} // namespace ka
