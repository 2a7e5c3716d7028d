// The product's patch-cord panel without the rest of the editor: the patcher strip with its 14
// ports and 31 output dials at their places on the grid, for pictures and tests.
#pragma once

#include "app/Outlet.h"
#include "app/Patcher.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace velko::gallery
{

// Where the ports sit (centres in grid units of the page) and their section colours (hue,
// saturation, brightness) and amplitude ranges.
struct PortPlace
{
    float cx, cy;
    float hue, saturation, brightness;
    float lo, hi; // lo == hi: the default range
};
inline const PortPlace kPorts[14] = {
    {0.25f, 4.5f, 0.97f, 0.7f, 0.85f, -2.0f, 2.0f}, {0.5f, 4.5f, 0.97f, 0.7f, 0.85f, 0, 0},
    {0.75f, 4.5f, 0.97f, 0.7f, 0.85f, 0, 0},        {1.0f, 4.5f, 0.97f, 0.7f, 0.85f, 0, 0.25f},
    {1.25f, 4.5f, 0.97f, 0.7f, 0.85f, 0, 0.25f},    {1.5f, 4.5f, 0.97f, 0.7f, 0.85f, 0, 0.25f},
    {1.75f, 4.5f, 0.97f, 0.7f, 0.85f, 0, 0.25f},    {5.5f, 4.5f, 0.54f, 0.55f, 0.95f, 0, 0},
    {6.0f, 4.5f, 0.54f, 0.55f, 0.95f, 0, 0},        {6.75f, 4.5f, 0.04f, 0.7f, 0.95f, 0, 0},
    {7.25f, 4.5f, 0.04f, 0.7f, 0.95f, 0, 0},        {9.5f, 4.5f, 0.05f, 0.1f, 0.8f, 0, 1},
    {13.75f, 4.5f, 0.09f, 0.45f, 0.85f, 0, 0},      {18.25f, 4.5f, 0.14f, 0.95f, 0.9f, 0, 0},
};

// The output dials' top-left corners (each 0.5 x 0.5 grid units of the page).
struct DialPlace
{
    float x, y;
};
inline const DialPlace kDials[31] = {
    {2.5f, 4.25f},   {3.75f, 4.25f}, {4.5f, 4.25f},   {8.125f, 4.25f}, {8.75f, 4.25f},
    {10.5f, 4.25f},  {11.5f, 4.25f}, {12.5f, 4.25f},  {15.0f, 4.25f},  {16.0f, 4.25f},
    {17.0f, 4.25f},  {0.5f, 7.25f},  {1.25f, 7.25f},  {2.0f, 7.25f},   {2.75f, 7.25f},
    {3.5f, 7.25f},   {4.0f, 7.25f},  {4.5f, 7.25f},   {5.0f, 7.25f},   {6.75f, 7.25f},
    {8.5f, 7.25f},   {9.25f, 7.25f}, {10.0f, 7.25f},  {10.75f, 7.25f}, {11.5f, 7.25f},
    {12.25f, 7.25f}, {13.5f, 7.25f}, {14.25f, 7.25f}, {15.0f, 7.25f},  {17.25f, 7.25f},
    {18.0f, 7.25f},
};

// The patcher needs of an output dial only its bounds, its enabled state and its properties;
// this stand-in draws a plain knob and the highlight the patcher gives it.
class StandInDial : public juce::Component, public KAWidget
{
public:
    explicit StandInDial(KAWidgetContainer* parent) : KAWidget(parent) { setComponent(this); }

    void paint(juce::Graphics& g) override
    {
        const auto r = getLocalBounds().toFloat().reduced(1.5f);
        g.setColour(juce::Colour(0xFF6F7A80));
        g.fillEllipse(r);
        g.setColour(juce::Colours::black.withAlpha(0.8f));
        g.drawEllipse(r, 1.0f);
        if (getFloatProperty(ka::Symbol("highlight")) > 0.0f)
        {
            const KASignal& c = getSignalProperty(ka::Symbol("highlight_color"));
            if (c.getWidth() >= 4) g.setColour(juce::Colour::fromFloatRGBA(c(0), c(1), c(2), c(3)));
            g.drawEllipse(r.reduced(2.0f), 2.0f);
        }
    }
};

// A page of 19 x 12 grid units holding the patcher at (0, 4.5, 19, 3), its ports and its dials,
// laid out as the editor lays them out: every widget, then the patcher.
class PatcherPanel : public KARootView
{
public:
    class Page : public juce::Component, public KAWidgetContainer
    {
    public:
        explicit Page(KARootView* root) : KAWidgetContainer(nullptr, root) { setComponent(this); }
    };

    PatcherPanel()
    {
        page.setLookAndFeel(&lookAndFeel);
        patcher = std::make_unique<KAPatcher>(&page);
        page.addWidget(patcher.get(), ka::Symbol("patcher"));
        patcher->setGridBounds(KARect(0.0f, 4.5f, 19.0f, 3.0f));
        patcher->setLayoutOrderFlag(true);
        patcher->setTargetProperty(ka::Symbol("patcher_matrix"));
        for (int i = 0; i < 14; ++i)
        {
            const PortPlace& p = kPorts[i];
            auto port = std::make_unique<KAOutlet>(&page);
            port->setColors(juce::Colour::fromHSV(p.hue, p.saturation, p.brightness, 1.0f));
            page.addWidget(port.get(), ka::Symbol());
            port->setGridBounds(KARect(p.cx - 0.125f, p.cy - 0.125f, 0.25f, 0.25f));
            if (p.lo != p.hi) port->setRange(p.lo, p.hi);
            port->setListener(patcher.get());
            patcher->addOutlet(port.get(), i + 1);
            outlets.push_back(std::move(port));
        }
        for (int o = 0; o < 31; ++o)
        {
            auto dial = std::make_unique<StandInDial>(&page);
            page.addWidget(dial.get(), ka::Symbol());
            dial->setGridBounds(KARect(kDials[o].x, kDials[o].y, 0.5f, 0.5f));
            patcher->addOutputDial(dial.get(), o + 1);
            dials.push_back(std::move(dial));
        }
    }
    ~PatcherPanel() override { page.setLookAndFeel(nullptr); }

    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return &page; }

    // Sizes the page for a grid unit and lays every widget out, the patcher last.
    void layout(int unit)
    {
        lookAndFeel.setGridUnitSize(static_cast<float>(unit));
        page.setBounds(0, 0, 19 * unit, 12 * unit);
        lookAndFeel.makeBackgroundImage(KARect(0, 0, 19.0f * unit, 12.0f * unit),
                                        KARect(0, 0, 19.0f * unit, 12.0f * unit));
        const auto place = [unit](KAWidget& w)
        {
            const KARect& r = w.getGridBounds();
            const float u = static_cast<float>(unit);
            w.setGridUnit(unit);
            w.resizeWidget(KARect(std::trunc(r.left() * u), std::trunc(r.top() * u),
                                  std::trunc(r.width() * u), std::trunc(r.height() * u)),
                           unit);
            if (juce::Component* c = w.getComponent()) c->setVisible(true);
        };
        for (auto& port : outlets)
            if (port != nullptr) place(*port);
        for (auto& dial : dials)
            if (dial != nullptr) place(*dial);
        place(*patcher);
    }

    // A page point (pixels) in the patcher's own coordinates, and the centres of the widgets.
    juce::Point<float> toPatcher(juce::Point<float> p) const
    {
        return p - patcher->getPosition().toFloat();
    }
    juce::Point<float> portCentre(int index) const
    {
        return outlets[static_cast<size_t>(index - 1)]->getBounds().toFloat().getCentre();
    }
    juce::Point<float> dialCentre(int index) const
    {
        return dials[static_cast<size_t>(index - 1)]->getBounds().toFloat().getCentre();
    }

    KALookAndFeel lookAndFeel;
    Page page{this};
    // Declared before the widgets, so that the widgets go first and the patcher meets missing
    // ports and dials on its way out, as it may in the editor.
    std::unique_ptr<KAPatcher> patcher;
    std::vector<std::unique_ptr<KAOutlet>> outlets;
    std::vector<std::unique_ptr<StandInDial>> dials;
};

} // namespace velko::gallery
