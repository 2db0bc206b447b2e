#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/session.h"

namespace telvora::platform {
namespace {

std::function<void()>* end_request = nullptr;
std::atomic_flag ending;

void RequestEnd() {
  if (!ending.test_and_set()) std::thread(*end_request).detach();
}

LRESULT CALLBACK SessionWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // nothing to save: every setting is written when it changes
    case WM_ENDSESSION:
      if (wparam != FALSE) {
        RequestEnd();
        // Windows ends the process as soon as this returns: give the end its
        // time (it ends the process itself well before).
        ::Sleep(5000);
      }
      return 0;
    case WM_CLOSE:
      RequestEnd();
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void OnEndRequest(std::function<void()> end) {
  end_request = new std::function<void()>(std::move(end));  // lives as long as the process
  std::thread([] {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &SessionWindow;
    type.hInstance = instance;
    type.lpszClassName = kSessionWindowClass;
    if (::RegisterClassExW(&type) == 0) return;
    // Top-level (session messages reach no message-only window) and never
    // shown; a tool window stays out of the task switcher even if it were.
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"Telvora Connector", WS_POPUP, 0, 0, 0,
                                    0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }).detach();
}

}  // namespace telvora::platform
