// The editor's first paint: a new editor at a stored size, laid out and painted once, whole.
// Run without DISPLAY: on a display the editor would be fitted to the screen.
#include "app/VelkoEditor.h"
#include "plugin/VelkoProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace
{

// The per-user folders in a temporary folder, so that the processor finds no presets of the
// user's and writes none there.
struct TemporaryHome
{
    TemporaryHome()
    {
        folder = juce::File::createTempFile("velko-bench-home");
        folder.createDirectory();
        if (const char* home = std::getenv("HOME")) previous = home;
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        setenv("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
    juce::File folder;
    juce::String previous;
};

void firstPaint(benchmark::State& state, int width, int height)
{
    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto* velko = dynamic_cast<KAPluginProcessor*>(processor.get());
    if (velko == nullptr)
    {
        state.SkipWithError("no processor");
        return;
    }
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(createVelkoEditor(velko));
        editor->setSize(width, height);
        juce::Image image(juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g(image);
            editor->paintEntireComponent(g, true);
        }
        benchmark::DoNotOptimize(image.getPixelAt(width / 2, height / 2));
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

// The default size, and a large stored size: the whole height of a 3840 x 2160 screen.
void BM_EditorFirstPaintDefault(benchmark::State& state)
{
    firstPaint(state, 912, 624);
}
BENCHMARK(BM_EditorFirstPaintDefault)->Unit(benchmark::kMillisecond);

void BM_EditorFirstPaint3156x2160(benchmark::State& state)
{
    firstPaint(state, 3156, 2160);
}
BENCHMARK(BM_EditorFirstPaint3156x2160)->Unit(benchmark::kMillisecond);

// The largest size shown on a 3840 x 2160 screen: the editor is fitted to the screen less 10 %.
void BM_EditorFirstPaint2841x1944(benchmark::State& state)
{
    firstPaint(state, 2841, 1944);
}
BENCHMARK(BM_EditorFirstPaint2841x1944)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
