// VelkoProcessor: the product's processor, and createPluginFilter, which makes it as a host does.
#pragma once

#include "plugin/PluginProcessor.h"

// The library processor with what is particular to Velko: its graph description, default patch,
// version and editor size.
class VelkoProcessor : public KAPluginProcessor
{
public:
    // The product's version as 0xMMmmpp, from the project's version in CMake.
    static constexpr int kVersionCode = VELKO_VERSION_CODE;
    static constexpr bool kHasEditor = true;
    // The editor lives above this library: the program that links it installs the function that
    // makes it. Without one, createEditor gives none.
    using EditorFactory = juce::AudioProcessorEditor* (*)(KAPluginProcessor*);
    static void setEditorFactory(EditorFactory factory);

    // The processor with Velko's default patch.
    VelkoProcessor();

    const juce::String getName() const override { return "Velko"; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return kHasEditor; }

    // The embedded default patch into the patch model (and the default environment into the
    // environment model). Members the patch model does not hold once initialised are ignored.
    void loadDefaultPatchState() override;
    void loadDefaultPatchAndEnvStates() override;
    Vec2 getDefaultEditorSize() const override { return Vec2(912.0f, 624.0f); }

protected:
    juce::String getPluginDescriptionText() const override;
};

// Makes a VelkoProcessor and loads its description, as the VST entry does; the caller owns it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
