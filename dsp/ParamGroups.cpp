// Parameter groups by name.
#include "dsp/ParamGroups.h"

#include "dsp/PublishedParam.h"

// The constructor relies on clear() so a new object and a cleared one start from the same state.
KAParamGroups::KAParamGroups()
{
    clear();
}

void KAParamGroups::clear()
{
    // Current stays -1 until the first setGroup, so parameters added before then get group -1
    // rather than the "null" group.
    current_ = -1;
    names_.assign(1, ka::Text("null"));
}

void KAParamGroups::setGroup(ka::Symbol name)
{
    const ka::Text& text = name.getText();
    // A linear search by text reuses an existing index, so indices keep first-named order; after
    // clear(), setGroup("a") gives names ["null","a"] and current 1.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == text)
        {
            current_ = static_cast<int>(i);
            return;
        }
    names_.push_back(text);
    current_ = static_cast<int>(names_.size() - 1);
}

void KAParamGroups::addParamToCurrentGroup(KAPublishedParam& param) const
{
    param.setGroup(current_);
}
