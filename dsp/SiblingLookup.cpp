// The lookup of a proc's partner by the prefix of its name.
#include "dsp/SiblingLookup.h"

#include "core/TextUtils.h"
#include "dsp/ContainerBase.h"
#include "dsp/Proc.h"

namespace ka
{

Path siblingPathFromName(Symbol name)
{
    const Text& text = name.getText();
    const int underscore = textUtils::findFirst(text, '_');
    return Path(underscore <= 0 ? Text() : textUtils::subText(text, 0, underscore));
}

KAProc* findSiblingByNamePrefix(const KAProc& proc, Path& path)
{
    path = siblingPathFromName(proc.getName());
    if (path.getCount() == 0 || path[0].isEmpty()) return nullptr;
    auto* container = dynamic_cast<KAContainerBase*>(proc.getContext());
    return container != nullptr ? container->getProc(path) : nullptr;
}

} // namespace ka
