// For tests only: the class name of the hidden window that receives the
// session's notifications on Windows, so that a test can find it and send it
// what the system would.
#pragma once

namespace kestrin::platform {

inline constexpr wchar_t kSessionSignalsWindowClass[] = L"KestrinSessionSignals";

}  // namespace kestrin::platform
