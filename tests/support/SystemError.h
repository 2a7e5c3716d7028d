// The reason a system call just failed, as the system gives it, for a test's failure message.
#pragma once

#include <string>

namespace velko::test
{

// The calling thread's last error: its number and the system's text (GetLastError and
// FormatMessage on Windows, errno and strerror elsewhere). Read it right after the call that
// failed, before anything else can change it.
std::string lastSystemError();

} // namespace velko::test
