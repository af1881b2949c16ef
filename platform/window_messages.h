#pragma once

#include <cstdint>

// Window messages, all posted to windows of the user-interface thread.
constexpr uint32_t WM_APP_BASE = 0x8000;
constexpr uint32_t WM_APP_SEARCH = WM_APP_BASE + 1;
constexpr uint32_t WM_APP_UPDATE_DONE = WM_APP_BASE + 2;
constexpr uint32_t WM_APP_UPDATE_STATUS = WM_APP_BASE + 4;
constexpr uint32_t WM_APP_UPDATE_RESULT = WM_APP_BASE + 5;
constexpr uint32_t WM_APP_UPDATE_PROCESSING = WM_APP_BASE + 6;
constexpr uint32_t WM_APP_IMPORT_STEP = WM_APP_BASE + 101;
// The platform's close message, posted by a worker to its dialog at its end.
constexpr uint32_t WM_APP_CLOSE = 0x0010;
