/*
 * Turns the calling thread's last system error into one line of text that names its number and,
 * where the system has one, its message.
 */
#include "support/SystemError.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace velko::test
{

std::string lastSystemError()
{
#if defined(_WIN32)
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // FormatMessage ends its text with a line break; stripping it keeps the message on one line
    // inside the parentheses.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
#else
    // errno is copied before strerror and the string building run, since those calls may change
    // it.
    const int code = errno;
    return "errno " + std::to_string(code) + " (" + std::strerror(code) + ")";
#endif
}

} // namespace velko::test
