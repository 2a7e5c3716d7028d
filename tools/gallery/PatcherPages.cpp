// Gallery pages of the patch-cord editor: the patcher strip of the product's panel with the
// default patch's cords, one selected cord with its handles, and the message overlay.
#include "tools/gallery/Gallery.h"
#include "tools/gallery/PatcherPanel.h"

#include "plugin/VelkoProcessor.h"

#include <memory>

namespace
{

using velko::gallery::PatcherPanel;

// The page area around the patcher: the ports above its top edge and the dials below its
// bottom edge are part of the picture.
juce::Image paintStrip(PatcherPanel& panel, int unit)
{
    const juce::Rectangle<int> area(0, static_cast<int>(4.0f * unit), 19 * unit, 4 * unit);
    return panel.page.createComponentSnapshot(area, true, 1.0f);
}

// The amplitudes of a held chord on the ports, so that the dots show their frames.
void showAmplitudes(PatcherPanel& panel)
{
    const float levels[14] = {0.3f, 0.8f, 0.25f, 0.05f, 0.12f, 0.2f, 0.25f,
                              1.0f, 0.0f, 0.6f,  0.4f,  0.5f,  0.9f, 0.3f};
    for (size_t i = 0; i < panel.outlets.size(); ++i)
    {
        KASignal s(4, 1, 1);
        s(0) = levels[i];
        panel.outlets[i]->viewSignal(ka::Symbol("amplitude"), s, 4, 1);
    }
}

bool writePatcherPage(const juce::File& folder)
{
    constexpr int kUnit = 48;
    // The default patch's matrix, as the processor loads it.
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto* velko = dynamic_cast<VelkoProcessor*>(processor.get());
    if (velko == nullptr) return false;
    const KASignal matrix = velko->getSignalProperty(ka::Symbol("patcher_matrix"));

    PatcherPanel panel;
    panel.layout(kUnit);
    panel.patcher->setPropertyImmediate(ka::Symbol("matrix"), matrix);
    showAmplitudes(panel);
    bool ok = velko::gallery::writePng(paintStrip(panel, kUnit), folder, "patcher-default.png");

    // One cord selected (the first one from the topmost), with its handles and its glow, and
    // the message overlay.
    const auto& cords = panel.patcher->getCords();
    if (!cords.empty()) panel.patcher->setCordSelected(cords.front(), true);
    panel.patcher->showMessage("Cords follow the patch.", juce::Colour(0xFFFFC040), 0.0f);
    ok = velko::gallery::writePng(paintStrip(panel, kUnit), folder, "patcher-selected.png") && ok;

    juce::String text;
    text << "cords " << static_cast<int>(cords.size()) << "\n";
    for (const auto& c : cords) text << c->inputIndex << " -> " << c->outputIndex << "\n";
    return velko::gallery::writeText(text, folder, "patcher-cords.txt") && ok;
}

velko::gallery::Registration page{"patcher", writePatcherPage};

} // namespace
