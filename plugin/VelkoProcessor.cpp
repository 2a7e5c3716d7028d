// Velko's graph description, its default patch, and the processor factory.
#include "plugin/VelkoProcessor.h"

#include "resources/Resources.h"

#include <atomic>

namespace
{
// Atomic, so a factory stored on one thread is seen by createEditor on another; the release store
// pairs with the acquire load.
std::atomic<VelkoProcessor::EditorFactory> editorFactory{nullptr};
} // namespace

VelkoProcessor::VelkoProcessor()
{
    // The default patch bytes are handed over at construction, before either load below can read
    // them.
    getState().setDefaultState(velko::resources::defaultPatch,
                               static_cast<std::size_t>(velko::resources::defaultPatchSize));
}

void VelkoProcessor::loadDefaultPatchState()
{
    // The model lock keeps other holders of it from using the patch model while it is reloaded.
    const std::lock_guard<ModelLock> lock(getModelLock());
    getState().loadDefaultPatchState();
}

void VelkoProcessor::loadDefaultPatchAndEnvStates()
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    getState().loadDefaultPatchAndEnvStates();
}

void VelkoProcessor::setEditorFactory(EditorFactory factory)
{
    editorFactory.store(factory, std::memory_order_release);
}

juce::AudioProcessorEditor* VelkoProcessor::createEditor()
{
    const EditorFactory factory = editorFactory.load(std::memory_order_acquire);
    // The factory receives this processor as its KAPluginProcessor.
    return factory != nullptr ? factory(this) : nullptr;
}

juce::String VelkoProcessor::getPluginDescriptionText() const
{
    // Decoded with its explicit size, so the description needs no terminating zero.
    return juce::String::fromUTF8(velko::resources::graphDescription,
                                  velko::resources::graphDescriptionSize);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new VelkoProcessor();
    // The description is loaded before the host receives the processor.
    processor->loadPluginDescription();
    return processor;
}
