// The module's editor opened as a Windows host opens it: into a child of a window of the host's,
// drawn while the host pumps its messages, then closed. (Linux hosts hand it an X window: see
// VSTEditorTest.cpp.) The picture goes to the test artifacts for people to look at.
#if defined(_WIN32)

#include "HostedEffect.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <set>
#include <vector>

namespace
{

VstIntPtr editorHostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterSizeWindow:
        return 1;
    default:
        return 0;
    }
}

// Hands the host window's messages (the editor's painting and timers among them) on, and calls
// the editor's idle as hosts do, for the time given.
void pumpMessages(velko::test::HostedEffect& effect, std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        effect.dispatch(effEditIdle);
        Sleep(10);
    }
}

// The window's client area as the screen shows it.
juce::Image capture(HWND window, int width, int height)
{
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    SelectObject(memory, previous);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);

    juce::Image image(juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            image.setPixelAt(x, y, juce::Colour(p[2], p[1], p[0]));
        }
    return image;
}

TEST(VSTEditorWindows, OpensIntoTheHostsWindowAndDraws)
{
    velko::test::HostedEffect effect(editorHostCallback);
    ASSERT_NE(effect.get(), nullptr);
    ASSERT_NE(effect.get()->flags & effFlagsHasEditor, 0);
    effect.start(48000.0f, 512);

    ERect* rect = nullptr;
    effect.dispatch(effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    EXPECT_GT(width, 200);
    EXPECT_GT(height, 100);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VelkoTestHostWindow";
    RegisterClassW(&windowClass);
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND host = CreateWindowW(L"VelkoTestHostWindow", L"Velko", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              0, 0, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                              nullptr, windowClass.hInstance, nullptr);
    if (host == nullptr) GTEST_SKIP() << "no window could be made (no display?)";

    EXPECT_NE(effect.dispatch(effEditOpen, 0, 0, host), 0);
    pumpMessages(effect, std::chrono::milliseconds(3000));
    const juce::Image picture = capture(host, width, height);
    effect.dispatch(effEditClose);
    pumpMessages(effect, std::chrono::milliseconds(200));
    DestroyWindow(host);

    // Drawn: a blank or one-colour window has a handful of colours, the editor thousands.
    std::set<juce::uint32> colours;
    for (int y = 0; y < height; y += 3)
        for (int x = 0; x < width; x += 3) colours.insert(picture.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 50u);

    const juce::File file(VELKO_ARTIFACTS "/editor-under-windows.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(picture, out));
}

} // namespace

#endif
