// The placeholder panel.
#include "widgets/Panel.h"

#include "core/MathUtils.h"

// Takes the panel itself as the component this widget manages and places.
KAPanel::KAPanel(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
}

void KAPanel::resizeWidget(const KARect& bounds, int)
{
    // Each float of the rectangle goes through ka::saturatingFloatToInt before setBounds; the grid
    // unit is not used.
    setBounds(ka::saturatingFloatToInt(bounds.x), ka::saturatingFloatToInt(bounds.y),
              ka::saturatingFloatToInt(bounds.z), ka::saturatingFloatToInt(bounds.w));
}
