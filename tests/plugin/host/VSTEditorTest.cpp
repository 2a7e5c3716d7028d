// The editor as a Linux host sees it: the editor flag and size, the editor opened into a window
// of the host's with the host pumping effEditIdle, a mouse drag reported as one edit, a size
// change asked of the host, repeated opening and closing while the audio thread renders, and
// screenshots of the window. These tests need an X display (scripts/run-tests starts a virtual
// one); without DISPLAY they skip.
#include "HostedEffect.h"
#include "support/UserFolder.h"
#include "tools/gallery/ScriptTable.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

// Before the X headers, whose macros (None, Bool) would clash with the test framework's names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <zlib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr float kSampleRate = 44100.0f;

// Everything the plug-in asked of the host, as "begin 17", "automate 17", "end 17",
// "size 1140x780".
struct HostRecord
{
    std::mutex lock;
    std::vector<std::string> events;

    void add(const std::string& e)
    {
        const std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    }
    std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // Whether the host heard the event since the last take.
    bool heard(const std::string& e)
    {
        const std::lock_guard<std::mutex> guard(lock);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};
HostRecord hostRecord;

VstIntPtr hostCallback(AEffect*, int opcode, int index, VstIntPtr value, void* ptr, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterCanDo:
        // Like every Linux host, this one resizes its window when the plug-in asks.
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0;
    case audioMasterAutomate:
        hostRecord.add("automate " + std::to_string(index));
        return 0;
    case audioMasterBeginEdit:
        hostRecord.add("begin " + std::to_string(index));
        return 1;
    case audioMasterEndEdit:
        hostRecord.add("end " + std::to_string(index));
        return 1;
    case audioMasterSizeWindow:
        hostRecord.add("size " + std::to_string(index) + "x" + std::to_string(value));
        return 1;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    default:
        return 0;
    }
}

class Instance : public velko::test::HostedEffect
{
public:
    Instance() : HostedEffect(hostCallback) {}
    std::pair<int, int> editorSize()
    {
        ERect* rect = nullptr;
        dispatch(effEditGetRect, 0, 0, &rect);
        if (rect == nullptr) return {0, 0};
        return {rect->right - rect->left, rect->bottom - rect->top};
    }
    int parameterIndex(const std::string& name)
    {
        for (int i = 0; i < get()->numParams; ++i)
        {
            char text[256] = {};
            dispatch(effGetParamName, i, 0, text);
            if (name == text) return i;
        }
        return -1;
    }
    // The chunk with "editor_bounds" set to (0, 0, width, height), loaded back.
    void loadChunkWithEditorSize(int width, int height)
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
        const std::size_t key = chunk.find("\"editor_bounds\"");
        ASSERT_NE(key, std::string::npos);
        const std::size_t open = chunk.find('[', chunk.find("\"data\"", key));
        const std::size_t close = chunk.find(']', open);
        ASSERT_NE(close, std::string::npos);
        chunk.replace(open + 1, close - open - 1,
                      "0, 0, " + std::to_string(width) + ", " + std::to_string(height));
        dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
    }
    void start(int blockSize) { HostedEffect::start(kSampleRate, blockSize); }
};

// The display's one pointer, held by a test that moves it and clicks with XTest (or that shows a
// large window): test programs that share the display (the two halves of this one among them)
// would otherwise move it under each other's drags and clicks, or cover each other's windows.
// A lock file per display, held until the test ends, in the temporary folder the programs share
// (scripts/run-tests gives its run one of its own, removed with it).
class PointerLock
{
public:
    PointerLock()
    {
        const char* display = std::getenv("DISPLAY");
        std::string name = display != nullptr ? display : "";
        for (char& c : name)
            if (c == '/' || c == ':') c = '_';
        std::error_code error;
        std::filesystem::path path = std::filesystem::temp_directory_path(error);
        if (error) path = "/tmp";
        path /= "velko-test-pointer" + name + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~PointerLock()
    {
        if (fd_ >= 0) close(fd_); // releases the lock
    }
    PointerLock(const PointerLock&) = delete;
    PointerLock& operator=(const PointerLock&) = delete;

private:
    int fd_ = -1;
};

// A connection to the display. An X server resets itself when its last client leaves (unless
// started with -noreset) and refuses connections while it does, as just after a test closed the
// last one: the connection waits that out.
Display* openDisplay()
{
    Display* d = XOpenDisplay(nullptr);
    for (int attempt = 0; d == nullptr && attempt < 50; ++attempt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d = XOpenDisplay(nullptr);
    }
    return d;
}

// The host's side of X: a top-level window that the editor opens into.
class HostWindow
{
public:
    // At the top left, or with inCorner at the bottom right of the screen, away from the
    // windows other tests running at the same time open at the top left.
    HostWindow(int width, int height, bool inCorner = false)
    {
        display_ = openDisplay();
        if (display_ == nullptr) return;
        previousHandler_ = XSetErrorHandler(&ignoreErrors);
        const int screen = DefaultScreen(display_);
        const int x = inCorner ? std::max(0, DisplayWidth(display_, screen) - width - 8) : 0;
        const int y = inCorner ? std::max(0, DisplayHeight(display_, screen) - height - 8) : 0;
        window_ =
            XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y,
                                static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                BlackPixel(display_, screen), BlackPixel(display_, screen));
        // No window manager places it elsewhere: the position is the one asked for.
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~HostWindow()
    {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    Display* display() const { return display_; }
    Window window() const { return window_; }
    void resize(int width, int height)
    {
        XResizeWindow(display_, window_, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XSync(display_, False);
    }
    // The pixels of the window, as a host's screenshot shows them, into a PNG file.
    bool writePng(const std::string& path, int width, int height);

private:
    static int ignoreErrors(Display*, XErrorEvent*) { return 0; }

    Display* display_ = nullptr;
    Window window_ = 0;
    XErrorHandler previousHandler_ = nullptr;
};

void appendChunk(std::vector<unsigned char>& png, const char* type,
                 const std::vector<unsigned char>& data)
{
    const auto be32 = [&](uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<unsigned char>(v >> s));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be32(
        static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// The pixels of any window of the display into a PNG file.
bool writeWindowPng(Display* display, Window window, const std::string& path, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>((width * 3 + 1) * height));
    for (int y = 0; y < height; ++y)
    {
        raw.push_back(0);
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            raw.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
            raw.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
            raw.push_back(static_cast<unsigned char>(p & 0xFF));
        }
    }
    XDestroyImage(image);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    for (uint32_t v : {static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<unsigned char>(v >> s));
    for (unsigned char b : {8, 2, 0, 0, 0}) header.push_back(b); // 8-bit RGB
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

bool HostWindow::writePng(const std::string& path, int width, int height)
{
    return writeWindowPng(display_, window_, path, width, height);
}

// One round of the host's user-interface loop: effEditIdle and the X queue.
void idleRound(Instance& instance, Display* display)
{
    instance.dispatch(effEditIdle);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The host's user-interface loop for the given time: the pace of a hand between its inputs, or
// the time in which something must not happen.
void pump(Instance& instance, Display* display, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) idleRound(instance, display);
}

// The host's user-interface loop until the editor has done what done asks, or for a few seconds;
// whether it has. The editor's timers, painting and input all run in the host's idle calls, which
// a loaded machine or a sanitizer slows down many times over; the wait ends as soon as it is done.
bool pumpUntil(Instance& instance, Display* display, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        idleRound(instance, display);
    }
    return true;
}

// Everything the host heard, in order, for a failure's message.
std::string heardList(const std::vector<std::string>& events)
{
    return "the host heard " + ::testing::PrintToString(events);
}

// Opens the editor into the host's window and lets it settle there, in front, as a host shows it.
void openInFront(Instance& instance, const HostWindow& host)
{
    instance.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(host.window()));
    pump(instance, host.display(), 400);
    XRaiseWindow(host.display(), host.window());
}

// Renders silence-free blocks until told to stop, as a host's audio thread does.
class AudioThread
{
public:
    explicit AudioThread(Instance& instance) : instance_(instance)
    {
        thread_ = std::thread(
            [this]
            {
                std::vector<float> left(128), right(128);
                float* outputs[2] = {left.data(), right.data()};
                AEffect* e = instance_.get();
                while (!stop_.load())
                {
                    e->processReplacing(e, nullptr, outputs, 128);
                    ++blocks_;
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
    }
    ~AudioThread()
    {
        stop_ = true;
        thread_.join();
    }
    int blocks() const { return blocks_.load(); }

private:
    Instance& instance_;
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
    std::thread thread_;
};

// Points DISPLAY back at the caller's display, which the host tests' environment set aside
// (every other host test runs against a display without a server); false when there is none.
bool haveDisplay()
{
    const char* d = std::getenv("VELKO_TEST_DISPLAY");
    if (d == nullptr || d[0] == 0) return false;
    setenv("DISPLAY", d, 1);
    return true;
}

std::string artifactsDir()
{
    // The test runs in build/tests; pictures for people go to build/test-artifacts.
    const std::string dir = "../test-artifacts";
    std::string command = "mkdir -p " + dir;
    if (std::system(command.c_str()) != 0) return ".";
    return dir;
}

// The size of the display's screen.
std::pair<int, int> screenSize()
{
    Display* d = openDisplay();
    if (d == nullptr) return {0, 0};
    const std::pair<int, int> size(DisplayWidth(d, DefaultScreen(d)),
                                   DisplayHeight(d, DefaultScreen(d)));
    XCloseDisplay(d);
    return size;
}

#define REQUIRE_DISPLAY()                                                                          \
    if (!haveDisplay()) GTEST_SKIP() << "no X display"

// The editor at its default size (48 pixels a grid unit), open in front in a host window at the
// bottom right of the screen, for the tests that work the filter cutoff dial.
struct CutoffDialEditor
{
    // The dial's centre in the editor: (13.7, 9.75) grid units. A click left of it, off the
    // centre, jumps the value to the pointer's angle.
    static constexpr int kCentreX = 658, kCentreY = 468, kOffCentreX = 640;

    // Fails the test when the plug-in, its parameter or the window is missing.
    void open()
    {
        ASSERT_NE(instance.get(), nullptr);
        cutoff = instance.parameterIndex("filter_cutoff");
        ASSERT_GE(cutoff, 0);
        host = std::make_unique<HostWindow>(912, 624, true);
        d = host->display();
        ASSERT_NE(d, nullptr);
        openInFront(instance, *host);
    }
    float value() { return instance.get()->getParameter(instance.get(), cutoff); }
    // The dial's centre on the screen.
    std::pair<int, int> centreOnScreen() const
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, host->window(), DefaultRootWindow(d), kCentreX, kCentreY, &x, &y,
                              &child);
        return {x, y};
    }
    // A hand presses the dial's centre and drags it down by dy pixels, the button still down,
    // until the dial has moved.
    void startDrag(int dy)
    {
        const float before = value();
        const auto [x, y] = centreOnScreen();
        XTestFakeMotionEvent(d, -1, x, y, 0);
        pump(instance, d, 60);
        XTestFakeButtonEvent(d, 1, True, 0);
        pump(instance, d, 60);
        XTestFakeMotionEvent(d, -1, x, y + dy, 0);
        pump(instance, d, 100);
        EXPECT_TRUE(pumpUntil(instance, d, [&] { return value() != before; }))
            << "the dial did not move";
    }
    // Takes what the host heard once the cutoff's edit has ended (the dial ends it a moment
    // after the release, on a timer of the message thread) and a while longer than that moment,
    // in which nothing may follow the end; expects an edit of it.
    void takeAnEdit(std::vector<std::string>& events)
    {
        const std::string end = "end " + std::to_string(cutoff);
        pumpUntil(instance, d, [&] { return hostRecord.heard(end); });
        pump(instance, d, 400);
        events = hostRecord.take();
        expectAnEdit(events);
    }
    // The host heard an edit of the cutoff: it begins first and ends last.
    void expectAnEdit(const std::vector<std::string>& events) const
    {
        ASSERT_FALSE(events.empty()) << "no edit";
        EXPECT_EQ(events.front(), "begin " + std::to_string(cutoff)) << heardList(events);
        EXPECT_EQ(events.back(), "end " + std::to_string(cutoff)) << heardList(events);
    }

    Instance instance;
    std::unique_ptr<HostWindow> host;
    Display* d = nullptr;
    int cutoff = -1;
};

} // namespace

TEST(VSTEditorTest, TheHostIsToldOfTheEditor)
{
    Instance instance;
    ASSERT_NE(instance.get(), nullptr);
    EXPECT_NE(instance.get()->flags & effFlagsHasEditor, 0);
}

TEST(VSTEditorTest, TheEditorSizeComesFromTheStoredBounds)
{
    REQUIRE_DISPLAY();
    Instance fresh;
    ASSERT_NE(fresh.get(), nullptr);
    EXPECT_EQ(fresh.editorSize(), std::make_pair(912, 624));

    // Every stored size is panel-shaped (19:13) between the corner handle's limits and shown
    // within the screen, with a tenth of it left for the host's frame (the virtual display of
    // the tests is 1920 x 1080; 1280 x 720 is checked too).
    const std::pair<int, int> screen = screenSize();
    const bool fullHD = screen == std::make_pair(1920, 1080);
    if (!fullHD && screen != std::make_pair(1280, 720)) GTEST_SKIP() << "another screen size";
    const struct
    {
        int w, h;
        std::pair<int, int> onFullHD, on720;
    } cases[] = {
        {1140, 780, {1140, 780}, {947, 648}},  {0, 0, {526, 360}, {526, 360}},
        {-5, -5, {526, 360}, {526, 360}},      {10, 10, {526, 360}, {526, 360}},
        {2000, 300, {1420, 972}, {947, 648}},  {100000, 100000, {1420, 972}, {947, 648}},
        {3800, 2600, {1420, 972}, {947, 648}}, {940, 643, {940, 643}, {940, 643}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Instance stored;
        stored.loadChunkWithEditorSize(c.w, c.h);
        EXPECT_EQ(stored.editorSize(), fullHD ? c.onFullHD : c.on720);
    }
}

TEST(VSTEditorTest, ADragOnADialIsOneEditOfItsParameter)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    CutoffDialEditor editor;
    ASSERT_NO_FATAL_FAILURE(editor.open());
    Instance& instance = editor.instance;
    Display* d = editor.d;
    hostRecord.take();
    const float before = editor.value();

    const auto [x, y] = editor.centreOnScreen();
    XTestFakeMotionEvent(d, -1, x, y, 0);
    pump(instance, d, 50);
    XTestFakeButtonEvent(d, 1, True, 0);
    pump(instance, d, 50);
    for (int step = 1; step <= 10; ++step)
    {
        XTestFakeMotionEvent(d, -1, x, y + 4 * step, 0); // down: the default is the top
        pump(instance, d, 20);
    }
    XTestFakeButtonEvent(d, 1, False, 0);

    std::vector<std::string> events;
    ASSERT_NO_FATAL_FAILURE(editor.takeAnEdit(events));
    int automations = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i)
    {
        EXPECT_EQ(events[i], "automate " + std::to_string(editor.cutoff))
            << "event " << i << ": " << heardList(events);
        ++automations;
    }
    EXPECT_GT(automations, 0) << heardList(events);
    EXPECT_LT(editor.value(), before);
    instance.dispatch(effEditClose);
}

TEST(VSTEditorTest, OpeningTellsTheHostNothingAndAStoredSizeResizesTheOpenWindow)
{
    REQUIRE_DISPLAY();
    Instance instance;
    ASSERT_NE(instance.get(), nullptr);
    HostWindow host(912, 624);
    ASSERT_NE(host.display(), nullptr);
    hostRecord.take();
    instance.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(host.window()));
    pump(instance, host.display(), 400);
    EXPECT_EQ(hostRecord.take(), std::vector<std::string>());

    instance.loadChunkWithEditorSize(940, 643); // within 1280 x 720 too
    // The editor's timer takes the stored size up; then a while for any second request.
    pumpUntil(instance, host.display(), [&] { return hostRecord.heard("size 940x643"); });
    pump(instance, host.display(), 400);
    std::vector<std::string> sizes;
    for (const std::string& e : hostRecord.take())
        if (e.rfind("size ", 0) == 0) sizes.push_back(e);
    EXPECT_EQ(sizes, std::vector<std::string>{"size 940x643"});
    EXPECT_EQ(instance.editorSize(), std::make_pair(940, 643));
    instance.dispatch(effEditClose);
}

TEST(VSTEditorTest, OpensAndClosesAgainAndAgainWhileRendering)
{
    REQUIRE_DISPLAY();
    Instance instance;
    ASSERT_NE(instance.get(), nullptr);
    instance.start(128);
    HostWindow host(912, 624);
    ASSERT_NE(host.display(), nullptr);
    AudioThread audio(instance);
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(instance.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(host.window())), 1);
        pump(instance, host.display(), 150 + 50 * (round % 3));
        instance.dispatch(effEditClose);
        pump(instance, host.display(), 20);
    }
    EXPECT_GT(audio.blocks(), 0);
}

// The window a host shows, at three sizes, for a person to look at.
TEST(VSTEditorTest, Screenshots)
{
    REQUIRE_DISPLAY();
    // Other windows on the display would show in the pictures.
    const PointerLock pointer;
    const std::string dir = artifactsDir();
    // The default, a chunk holding 0 x 0 (the smallest size), and the largest the screen holds.
    for (const auto& size :
         {std::make_pair(912, 624), std::make_pair(0, 0), std::make_pair(100000, 100000)})
    {
        SCOPED_TRACE(size.first);
        Instance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.loadChunkWithEditorSize(size.first, size.second);
        const auto editorSize = instance.editorSize();
        HostWindow host(editorSize.first, editorSize.second);
        ASSERT_NE(host.display(), nullptr);
        const Screen* screen = DefaultScreenOfDisplay(host.display());
        if (editorSize.first > screen->width || editorSize.second > screen->height)
        {
            std::cout << "screen too small for " << editorSize.first << "x" << editorSize.second
                      << "; no screenshot\n";
            continue;
        }
        instance.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(host.window()));
        pump(instance, host.display(), 700);
        // Named by the stored size and the size shown.
        const std::string path = dir + "/velko-editor-stored-" + std::to_string(size.first) + "x" +
                                 std::to_string(size.second) + "-shown-" +
                                 std::to_string(editorSize.first) + "x" +
                                 std::to_string(editorSize.second) + ".png";
        EXPECT_TRUE(host.writePng(path, editorSize.first, editorSize.second)) << path;
        instance.dispatch(effEditClose);
    }
}

namespace
{

// Whether a window belongs to this process (JUCE marks its windows with their process id), so
// that other test programs sharing the display leave the counts alone.
bool ownedByThisProcess(Display* d, Window w)
{
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    const bool ours =
        data != nullptr && count == 1 && format == 32 &&
        *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(getpid());
    if (data != nullptr) XFree(data);
    return ours;
}

// The mapped top-level windows of this process on the screen.
std::vector<Window> topLevelWindows(Display* d)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    XSync(d, False);
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return out;
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
            ownedByThisProcess(d, children[i]))
            out.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
    return out;
}

// Windows in now that were not in before.
std::vector<Window> newWindows(const std::vector<Window>& before, const std::vector<Window>& now)
{
    std::vector<Window> out;
    for (Window w : now)
        if (std::find(before.begin(), before.end(), w) == before.end()) out.push_back(w);
    return out;
}

int childCount(Display* d, Window w)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(d, False);
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return -1;
    if (children != nullptr) XFree(children);
    return static_cast<int>(count);
}

// A press and release of the button at a point of the host window, or of the screen when the
// window is the root.
void click(Instance& instance, Display* d, Window w, int x, int y, unsigned button = 1)
{
    int sx = x, sy = y;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &sx, &sy, &child);
    XTestFakeMotionEvent(d, -1, sx, sy, 0);
    pump(instance, d, 60);
    XTestFakeButtonEvent(d, button, True, 0);
    pump(instance, d, 60);
    XTestFakeButtonEvent(d, button, False, 0);
    pump(instance, d, 200);
}

std::pair<int, int> windowOrigin(Display* d, Window w)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y};
}

// At 912 x 624 a grid unit is 48 pixels: the preset menu's button spans units 7 to 12 of the
// header, and the menu's items are 16 pixels high below a 2-pixel border.
constexpr int kPresetButtonX = 456, kPresetButtonY = 24;
int menuItemY(int item)
{
    return 2 + 16 * item + 8;
}

} // namespace

// The host closes the editor, then the plug-in, while a window of the editor's is open: the
// preset menu, the chooser of "Save as..." or the alert of a failed "Save". Nothing of ours is
// left on screen or in the host's window, and closing the plug-in then is safe (the sanitizer
// build sees any use of the editor after it went).
TEST(VSTEditorTest, ClosingTheEditorClosesItsMenusChoosersAndAlerts)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    const struct
    {
        const char* name;
        int menuItem; // 0: the menu stays open
    } cases[] = {{"chooser", 3}, {"alert", 2}, {"menu", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // As a host does: the plug-in first, then the window it opens into, which outlives it.
        auto instance = std::make_unique<Instance>();
        ASSERT_NE(instance->get(), nullptr);
        HostWindow host(912, 624, true);
        ASSERT_NE(host.display(), nullptr);
        Display* d = host.display();
        if (std::string(c.name) == "alert")
        {
            // A preset name too long for its file: "Save" fails and says so.
            void* data = nullptr;
            const VstIntPtr size = instance->dispatch(effGetChunk, 0, 0, &data);
            std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
            const std::size_t key = chunk.find("\"preset\":");
            ASSERT_NE(key, std::string::npos);
            const std::size_t open = chunk.find('"', key + 9);
            const std::size_t close = chunk.find('"', open + 1);
            // A CJK name: the alert that says so draws it with glyphs, not boxes.
            std::string name;
            while (name.size() < 300) name += "\xe9\x9f\xb3\xe8\x89\xb2 Bass ";
            chunk.replace(open + 1, close - open - 1, name);
            instance->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
        }
        // The gallery's script table as preset files, for the chooser to list.
        std::vector<juce::File> scriptFiles;
        if (std::string(c.name) == "chooser")
        {
            const juce::File presets = velko::test::ScopedUserFolder::makerFolderIn(
                                           juce::File(juce::String(std::getenv("HOME"))))
                                           .getChildFile("Velko");
            for (const auto& row : velko::gallery::kScriptTexts)
            {
                scriptFiles.push_back(
                    presets.getChildFile(juce::String::fromUTF8(row.text) + ".kapreset"));
                ASSERT_TRUE(scriptFiles.back().replaceWithText("{}"));
            }
        }
        openInFront(*instance, host);
        const std::vector<Window> before = topLevelWindows(d);
        click(*instance, d, host.window(), kPresetButtonX, kPresetButtonY);
        pumpUntil(*instance, d, [&] { return !newWindows(before, topLevelWindows(d)).empty(); });
        const std::vector<Window> menus = newWindows(before, topLevelWindows(d));
        ASSERT_EQ(menus.size(), 1u) << "the preset menu opened";
        if (c.menuItem > 0)
        {
            XWindowAttributes a;
            XGetWindowAttributes(d, menus[0], &a);
            const auto origin = windowOrigin(d, menus[0]);
            click(*instance, d, DefaultRootWindow(d), origin.first + a.width / 2,
                  origin.second + menuItemY(c.menuItem - 1));
            // The menu closes and the window its item opens takes its place.
            pumpUntil(*instance, d,
                      [&]
                      {
                          const std::vector<Window> now = newWindows(before, topLevelWindows(d));
                          return now.size() == 1 && now[0] != menus[0];
                      });
            const std::vector<Window> opened = newWindows(before, topLevelWindows(d));
            ASSERT_EQ(opened.size(), 1u) << "the " << c.name << " opened";
            EXPECT_NE(opened[0], menus[0]);
            // For a person to look at: the window as the screen shows it.
            pump(*instance, d, 500);
            XWindowAttributes opening;
            XGetWindowAttributes(d, opened[0], &opening);
            const std::string path = artifactsDir() + "/host-" + c.name + ".png";
            EXPECT_TRUE(writeWindowPng(d, opened[0], path, opening.width, opening.height)) << path;
        }
        instance->dispatch(effEditClose);
        EXPECT_EQ(childCount(d, host.window()), 0) << "the editor left the host's window";
        pumpUntil(*instance, d, [&] { return newWindows(before, topLevelWindows(d)).empty(); });
        EXPECT_EQ(newWindows(before, topLevelWindows(d)), std::vector<Window>());
        instance.reset(); // effClose
        EXPECT_EQ(newWindows(before, topLevelWindows(d)), std::vector<Window>());
        for (const juce::File& file : scriptFiles) file.deleteFile();
    }
}

// With the preset menu open, a click on a dial closes the menu and does nothing else: the host
// hears no edit and the value stays. The next click edits as always.
TEST(VSTEditorTest, AClickThatClosesAMenuDoesNothingElse)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    CutoffDialEditor editor;
    ASSERT_NO_FATAL_FAILURE(editor.open());
    Instance& instance = editor.instance;
    Display* d = editor.d;
    const Window window = editor.host->window();
    const std::vector<Window> before = topLevelWindows(d);
    click(instance, d, window, kPresetButtonX, kPresetButtonY);
    pumpUntil(instance, d, [&] { return !newWindows(before, topLevelWindows(d)).empty(); });
    ASSERT_EQ(newWindows(before, topLevelWindows(d)).size(), 1u) << "the preset menu opened";
    hostRecord.take();
    const float value = editor.value();

    click(instance, d, window, CutoffDialEditor::kOffCentreX, CutoffDialEditor::kCentreY);
    pumpUntil(instance, d, [&] { return newWindows(before, topLevelWindows(d)).empty(); });
    EXPECT_EQ(newWindows(before, topLevelWindows(d)), std::vector<Window>()) << "menu closed";
    // A while in which an edit the click began would be heard, its end too.
    pump(instance, d, 600);
    EXPECT_EQ(hostRecord.take(), std::vector<std::string>());
    EXPECT_EQ(editor.value(), value);

    click(instance, d, window, CutoffDialEditor::kOffCentreX, CutoffDialEditor::kCentreY);
    std::vector<std::string> events;
    editor.takeAnEdit(events);
    instance.dispatch(effEditClose);
}

// One step of a drag on the corner handle is one new size, and the host hears of it once, with
// the size the editor then has. The release asks nothing more.
TEST(VSTEditorTest, ACornerHandleStepAsksTheHostForItsSizeOnce)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    Instance instance;
    ASSERT_NE(instance.get(), nullptr);
    HostWindow host(1200, 900, true);
    ASSERT_NE(host.display(), nullptr);
    Display* d = host.display();
    openInFront(instance, host);
    const auto start = instance.editorSize();
    ASSERT_EQ(start, std::make_pair(912, 624));
    hostRecord.take();

    // The handle is the editor's bottom right corner.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, host.window(), DefaultRootWindow(d), start.first - 6, start.second - 6,
                          &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    pump(instance, d, 60);
    XTestFakeButtonEvent(d, 1, True, 0);
    pump(instance, d, 60);
    XTestFakeMotionEvent(d, -1, x + 95, y + 65, 0);
    pumpUntil(instance, d, [&] { return instance.editorSize() != start; });
    pump(instance, d, 300);
    const auto grown = instance.editorSize();
    EXPECT_GT(grown.first, start.first);
    EXPECT_EQ(hostRecord.take(), std::vector<std::string>{"size " + std::to_string(grown.first) +
                                                          "x" + std::to_string(grown.second)});
    XTestFakeButtonEvent(d, 1, False, 0);
    pump(instance, d, 300);
    EXPECT_EQ(hostRecord.take(), std::vector<std::string>());
    EXPECT_EQ(instance.editorSize(), grown);
    instance.dispatch(effEditClose);
}

// The corner handle dragged from its place to the screen's far corner and on against its edge:
// the editor grows to its largest size, with room left for a host's frame, and stops there. The
// host hears each size once, growing, and the stored size is the size shown.
TEST(VSTEditorTest, ACornerDragPastTheScreenStopsAtTheLargestSize)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    const std::pair<int, int> screen = screenSize();
    std::pair<int, int> largest;
    if (screen == std::make_pair(1920, 1080))
        largest = {1420, 972};
    else if (screen == std::make_pair(1280, 720))
        largest = {947, 648};
    else
        GTEST_SKIP() << "another screen size";
    Instance instance;
    ASSERT_NE(instance.get(), nullptr);
    HostWindow host(screen.first, screen.second);
    ASSERT_NE(host.display(), nullptr);
    Display* d = host.display();
    openInFront(instance, host);
    const auto start = instance.editorSize();
    ASSERT_EQ(start, std::make_pair(912, 624));
    hostRecord.take();

    const int x = start.first - 6, y = start.second - 6;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    pump(instance, d, 60);
    XTestFakeButtonEvent(d, 1, True, 0);
    pump(instance, d, 60);
    // Past the screen's corner: the pointer stops at its edges while the hand goes on.
    const int steps = 40;
    for (int step = 1; step <= steps; ++step)
    {
        XTestFakeMotionEvent(d, -1, x + (screen.first + 200 - x) * step / steps,
                             y + (screen.second + 200 - y) * step / steps, 0);
        pump(instance, d, 40);
    }
    pump(instance, d, 300); // the environment timer's ticks
    // Along the screen's right edge, up and down again, as a hand that keeps pushing: the width
    // stays at its largest while the height the pointer asks for passes the largest.
    for (int step = 0; step <= 40; ++step)
    {
        const int up = step <= 20 ? step : 40 - step;
        XTestFakeMotionEvent(d, -1, screen.first + 200, screen.second - 1 - 8 * up, 0);
        pump(instance, d, 40);
    }
    pump(instance, d, 300);
    XTestFakeButtonEvent(d, 1, False, 0);
    pumpUntil(instance, d, [&] { return instance.editorSize() == largest; });
    pump(instance, d, 300);

    std::vector<std::pair<int, int>> sizes;
    for (const std::string& e : hostRecord.take())
    {
        int w = 0, h = 0;
        if (std::sscanf(e.c_str(), "size %dx%d", &w, &h) == 2) sizes.emplace_back(w, h);
    }
    ASSERT_FALSE(sizes.empty());
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        SCOPED_TRACE(std::to_string(sizes[i].first) + "x" + std::to_string(sizes[i].second));
        EXPECT_LE(sizes[i].first, largest.first);
        EXPECT_LE(sizes[i].second, largest.second);
        EXPECT_NEAR(sizes[i].first * 13.0 / 19.0, sizes[i].second, 1.0);
        if (i > 0)
        {
            EXPECT_NE(sizes[i], sizes[i - 1]) << "each size once";
            EXPECT_GE(sizes[i].first, sizes[i - 1].first) << "in order";
            EXPECT_GE(sizes[i].second, sizes[i - 1].second) << "in order";
        }
    }
    EXPECT_EQ(sizes.back(), largest);
    EXPECT_EQ(instance.editorSize(), largest);

    // The stored size is the one shown: a new instance with the chunk opens at it.
    void* data = nullptr;
    const VstIntPtr size = instance.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
    instance.dispatch(effEditClose);
    Instance reopened;
    reopened.dispatch(effSetChunk, 0, size, const_cast<char*>(chunk.data()));
    EXPECT_EQ(reopened.editorSize(), largest);
    const std::size_t key = chunk.find("\"editor_bounds\"");
    ASSERT_NE(key, std::string::npos);
    const std::size_t open = chunk.find('[', chunk.find("\"data\"", key));
    std::string stored;
    for (std::size_t i = open + 1; i < chunk.size() && chunk[i] != ']'; ++i)
        if (chunk[i] != ' ' && chunk[i] != '\n') stored += chunk[i];
    const std::string shown = std::to_string(largest.first) + "," + std::to_string(largest.second);
    EXPECT_EQ(stored.substr(stored.size() - std::min(stored.size(), shown.size())), shown)
        << stored;
}

// Some hosts hide the editor's window when their plug-in window is closed, and show it again
// later, instead of closing the editor: in the middle of a stroke on the cutoff dial, the host's
// window that holds the editor (or the editor's own window) is unmapped, the button comes up
// while it is hidden, and the pointer moves. The stroke ends where it was: its edit ends and the
// dial moves no more. Shown again, the first click edits the control clicked, the loop switch
// far above the dial, and the host hears that edit alone.
TEST(VSTEditorTest, AStrokeCutShortByHidingTheEditorEndsWhereItWas)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    // The loop switch: grid units (2.25, 2.5) to (3.25, 3) at 48 pixels a unit.
    constexpr int kLoopX = 132, kLoopY = 132;
    const struct
    {
        const char* name;
        bool editorWindow;    // the editor's own window, else the host's that holds it
        bool idleWhileHidden; // the host's idle calls go on while the editor is hidden
    } cases[] = {{"the host's window hidden", false, true},
                 {"the editor's window hidden", true, true},
                 {"the host's window hidden, and no idle calls meanwhile", false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CutoffDialEditor editor;
        ASSERT_NO_FATAL_FAILURE(editor.open());
        Instance& instance = editor.instance;
        Display* d = editor.d;
        const int loop = instance.parameterIndex("seq_loop");
        ASSERT_GE(loop, 0);
        const float looped = instance.get()->getParameter(instance.get(), loop);
        Window hidden = editor.host->window();
        if (c.editorWindow)
        {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            XQueryTree(d, hidden, &root, &parent, &children, &count);
            ASSERT_EQ(count, 1u);
            hidden = children[0];
            XFree(children);
        }
        hostRecord.take();

        editor.startDrag(10);
        const float cutShort = editor.value();
        const auto [x, y] = editor.centreOnScreen();
        // While hidden: the host's idle, or the host's own waiting.
        const auto whileHidden = [&](int milliseconds)
        {
            if (c.idleWhileHidden)
                pump(instance, d, milliseconds);
            else
            {
                XSync(d, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            }
        };
        XUnmapWindow(d, hidden);
        XSync(d, False);
        whileHidden(300);
        XTestFakeButtonEvent(d, 1, False, 0);
        whileHidden(100);
        XTestFakeMotionEvent(d, -1, x + 60, y - 300, 0);
        whileHidden(600);
        EXPECT_EQ(editor.value(), cutShort) << "the hidden dial moved";
        if (c.idleWhileHidden)
        {
            std::vector<std::string> events;
            ASSERT_NO_FATAL_FAILURE(editor.takeAnEdit(events));
        }

        XMapRaised(d, hidden);
        pump(instance, d, 400);
        click(instance, d, editor.host->window(), kLoopX, kLoopY);
        const std::string loopEnd = "end " + std::to_string(loop);
        const std::string cutoffEnd = "end " + std::to_string(editor.cutoff);
        pumpUntil(instance, d,
                  [&] {
                      return hostRecord.heard(loopEnd) &&
                             (c.idleWhileHidden || hostRecord.heard(cutoffEnd));
                  });
        pump(instance, d, 600);
        std::vector<std::string> events = hostRecord.take();
        if (!c.idleWhileHidden)
        {
            // The cut-short stroke's edit ends first, when the idle calls come again.
            const auto end = std::find(events.begin(), events.end(), cutoffEnd);
            ASSERT_NE(end, events.end()) << "the cut-short edit never ended; " << heardList(events);
            events.erase(events.begin(), end + 1);
        }
        EXPECT_EQ(editor.value(), cutShort) << "the dial moved on the click after";
        EXPECT_NE(instance.get()->getParameter(instance.get(), loop), looped)
            << "the click did not switch the loop";
        ASSERT_FALSE(events.empty());
        for (const std::string& e : events)
            EXPECT_EQ(e.substr(e.find(' ') + 1), std::to_string(loop))
                << e << "; " << heardList(events);
        EXPECT_EQ(events.front(), "begin " + std::to_string(loop)) << heardList(events);
        EXPECT_EQ(events.back(), loopEnd) << heardList(events);
        instance.dispatch(effEditClose);
    }
}

// The host closes the editor while the button is down on a dial (the release then reaches no
// window of the editor's). In the editor opened next, the first click on the dial edits it.
TEST(VSTEditorTest, TheFirstClickAfterAStrokeCutShortByClosingActs)
{
    REQUIRE_DISPLAY();
    const PointerLock pointer;
    CutoffDialEditor editor;
    ASSERT_NO_FATAL_FAILURE(editor.open());
    Instance& instance = editor.instance;
    Display* d = editor.d;
    editor.startDrag(8);
    instance.dispatch(effEditClose);
    pump(instance, d, 60);
    XTestFakeButtonEvent(d, 1, False, 0);
    pump(instance, d, 600);
    hostRecord.take();

    openInFront(instance, *editor.host);
    click(instance, d, editor.host->window(), CutoffDialEditor::kOffCentreX,
          CutoffDialEditor::kCentreY);
    std::vector<std::string> events;
    editor.takeAnEdit(events);
    instance.dispatch(effEditClose);
}

// A host that closes the plug-in without closing its editor first: the editor goes with it and
// nothing uses it afterwards (the sanitizer build sees any use), while it was drawing.
TEST(VSTEditorTest, ClosingThePluginWithItsEditorOpenIsSafe)
{
    REQUIRE_DISPLAY();
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        auto instance = std::make_unique<Instance>();
        ASSERT_NE(instance->get(), nullptr);
        HostWindow host(912, 624);
        ASSERT_NE(host.display(), nullptr);
        Display* d = host.display();
        instance->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(host.window()));
        pump(*instance, d, 100 + 50 * round);
        instance.reset(); // effClose alone
        EXPECT_EQ(childCount(d, host.window()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
