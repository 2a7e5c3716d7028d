// Gestures of a stroke over a row of elements.
#include "widgets/ElementGestures.h"

#include "core/TextUtils.h"
#include "widgets/Widget.h"

#include <algorithm>

void KAElementGestures::touch(int index)
{
    // A second touch of an element already in open_ sends nothing, so each element's gesture
    // begins at most once per stroke; the search is linear in the number of elements touched.
    if (std::find(open_.begin(), open_.end(), index) != open_.end()) return;
    open_.push_back(index);
    widget_.sendAction(ka::Symbol("begin_gesture"),
                       ka::textUtils::addFinalNumber(widget_.getTargetProperty(), index),
                       KAProperty::getNullProperty());
}

void KAElementGestures::endAll()
{
    // The list is moved out and open_ cleared (a moved-from vector's contents are unspecified), so
    // open_ is already empty when the first end_gesture goes out.
    const std::vector<int> open = std::move(open_);
    open_.clear();
    for (int index : open)
        widget_.sendAction(ka::Symbol("end_gesture"),
                           ka::textUtils::addFinalNumber(widget_.getTargetProperty(), index),
                           KAProperty::getNullProperty());
}
