// The Windows console behind the terminal interface. Keys come from ReadConsoleInputW with
// line input, echo and Ctrl-C processing off, and are turned into the bytes a terminal sends
// for them, so that one key decoder serves both systems. The view is drawn one of two ways:
// - with the same virtual-terminal sequences as on a POSIX terminal, written as they are, on
//   a console that takes ENABLE_VIRTUAL_TERMINAL_PROCESSING (Windows 10 and later);
// - through the console API elsewhere: on an older console, and under Wine, whose console
//   takes the mode but does not carry cursor moves into the terminal it runs in. The few
//   sequences the view writes (the alternate screen, the cursor hidden, clear, move, clear to
//   the end of the line) are then carried out with a screen buffer of its own
//   (CreateConsoleScreenBuffer, SetConsoleActiveScreenBuffer) and writes at a position.
// Ctrl-Break and closing the window arrive through the console control handler, which only
// sets a flag and wakes the wait (closing the window also gives the main thread a moment to
// put the console back before the system ends the process).
#include "view/terminal.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* ScreenTaken = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, no cursor
constexpr const char* ScreenBack = "\x1b[?25h\x1b[?1049l";  // the cursor and the first screen back
constexpr DWORD CloseGraceMilliseconds = 3000;  // the system allows 5 s after a close
constexpr int CloseSignal = SIGTERM;  // the stop that closing the window (or logging off) asks for
#ifdef SIGBREAK
constexpr int BreakSignal = SIGBREAK;
#else
constexpr int BreakSignal = 21;
#endif

HANDLE input = INVALID_HANDLE_VALUE;   // CONIN$, opened by enterTerminal
HANDLE output = INVALID_HANDLE_VALUE;  // CONOUT$
HANDLE wakeEvent = nullptr;
HANDLE screenBuffer = INVALID_HANDLE_VALUE;  // the console API's alternate screen, while shown
bool sequences = false;  // the console carries the sequences itself
SHORT row = 0, column = 0;  // where the console API writes next
DWORD savedInputMode = 0;
DWORD savedOutputMode = 0;
CONSOLE_CURSOR_INFO savedCursor = {};
bool entered = false;
bool onScreen = false;
int knownWidth = 0, knownHeight = 0;
std::atomic<bool> resized{false};
std::atomic<int> stopping{0};
std::atomic<bool> restored{false};  // set by leaveTerminal, read by a close event

bool isConsole(HANDLE handle) {
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

HANDLE openConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

void closeHandles() {
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (wakeEvent) CloseHandle(wakeEvent);
    input = output = INVALID_HANDLE_VALUE;
    wakeEvent = nullptr;
}

// UTF-8 to the console's own UTF-16, whatever its code page.
std::wstring wide(const char* data, size_t size) {
    int n = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return {};
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), text.data(), n);
    return text;
}

void writeStream(const char* data, size_t size) {
    std::wstring text = wide(data, size);
    const wchar_t* p = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(output, p, left, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

// The screen the console API draws on: the alternate one while shown.
HANDLE drawTarget() { return screenBuffer != INVALID_HANDLE_VALUE ? screenBuffer : output; }

SHORT bufferWidth(HANDLE target) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(target, &info) ? info.dwSize.X : 80;
}

// The alternate screen: a screen buffer of the window's size, shown instead of the first.
void showAlternateScreen(bool show) {
    if (show && screenBuffer == INVALID_HANDLE_VALUE) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(output, &info)) return;
        screenBuffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (screenBuffer == INVALID_HANDLE_VALUE) return;
        COORD size = {static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
                      static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
        SetConsoleScreenBufferSize(screenBuffer, size);
        SetConsoleActiveScreenBuffer(screenBuffer);
    } else if (!show && screenBuffer != INVALID_HANDLE_VALUE) {
        SetConsoleActiveScreenBuffer(output);
        CloseHandle(screenBuffer);
        screenBuffer = INVALID_HANDLE_VALUE;
    }
}

void showCursor(bool show) {
    CONSOLE_CURSOR_INFO cursor = savedCursor;
    if (cursor.dwSize == 0) cursor.dwSize = 25;
    cursor.bVisible = show ? TRUE : FALSE;
    SetConsoleCursorInfo(drawTarget(), &cursor);
}

// Spaces from the position to the end of its line (or of the screen).
void clearFrom(SHORT x, SHORT y, DWORD count) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(drawTarget(), L' ', count, COORD{x, y}, &done);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(drawTarget(), &info))
        FillConsoleOutputAttribute(drawTarget(), info.wAttributes, count, COORD{x, y}, &done);
}

void writeAt(const std::wstring& text) {
    SHORT width = bufferWidth(drawTarget());
    if (text.empty() || column >= width) return;
    DWORD count = std::min<DWORD>(static_cast<DWORD>(text.size()), static_cast<DWORD>(width - column));
    DWORD done = 0;
    WriteConsoleOutputCharacterW(drawTarget(), text.data(), count, COORD{column, row}, &done);
    column = static_cast<SHORT>(column + count);
}

// Carries out the view's sequences with the console API; plain text is written where the
// last move left off, "\r" and "\n" move as a terminal does.
void drawWithConsoleApi(const std::string& bytes) {
    size_t i = 0;
    std::string text;
    auto flush = [&] {
        writeAt(wide(text.data(), text.size()));
        text.clear();
    };
    while (i < bytes.size()) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            flush();
            column = 0;
            if (c == '\n') ++row;
            ++i;
            continue;
        }
        if (c != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
            text += c;
            ++i;
            continue;
        }
        flush();
        size_t end = i + 2;
        while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3f) ++end;
        if (end >= bytes.size()) break;
        std::string parameters = bytes.substr(i + 2, end - i - 2);
        char final = bytes[end];
        i = end + 1;
        if (parameters == "?1049" && (final == 'h' || final == 'l')) {
            showAlternateScreen(final == 'h');
        } else if (parameters == "?25" && (final == 'h' || final == 'l')) {
            showCursor(final == 'h');
        } else if (parameters == "2" && final == 'J') {
            CONSOLE_SCREEN_BUFFER_INFO info;
            if (GetConsoleScreenBufferInfo(drawTarget(), &info))
                clearFrom(0, 0, static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y));
            row = column = 0;
        } else if (final == 'H') {
            int r = 1, col = 1;
            std::sscanf(parameters.c_str(), "%d;%d", &r, &col);
            row = static_cast<SHORT>(std::max(r, 1) - 1);
            column = static_cast<SHORT>(std::max(col, 1) - 1);
        } else if (final == 'K' && parameters.empty()) {
            SHORT width = bufferWidth(drawTarget());
            if (column < width) clearFrom(column, row, static_cast<DWORD>(width - column));
        }
    }
    flush();
}

void writeBytes(const char* data, size_t size) {
    if (output == INVALID_HANDLE_VALUE || size == 0) return;
    if (sequences || !onScreen)
        writeStream(data, size);
    else
        drawWithConsoleApi(std::string(data, size));
}

// Wine's console takes ENABLE_VIRTUAL_TERMINAL_PROCESSING but does not carry the cursor
// moves into the terminal it runs in.
bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:  // only from GenerateConsoleCtrlEvent: the key itself is a key here
            stopping = SIGINT;
            SetEvent(wakeEvent);
            return TRUE;
        case CTRL_BREAK_EVENT:
            stopping = BreakSignal;
            SetEvent(wakeEvent);
            return TRUE;
        default: {  // the window closed, the user logging off, the system shutting down
            stopping = CloseSignal;
            SetEvent(wakeEvent);
            for (DWORD waited = 0; !restored && waited < CloseGraceMilliseconds; waited += 10)
                Sleep(10);
            return FALSE;  // the system ends the process
        }
    }
}

// The bytes a terminal sends for the key, appended (none for a key up, a lone modifier, or
// a key the player has no use for).
void appendKey(const KEY_EVENT_RECORD& key, std::string& bytes) {
    if (!key.bKeyDown) return;
    const char* sequence = nullptr;
    switch (key.wVirtualKeyCode) {
        case VK_UP: sequence = "\x1b[A"; break;
        case VK_DOWN: sequence = "\x1b[B"; break;
        case VK_RIGHT: sequence = "\x1b[C"; break;
        case VK_LEFT: sequence = "\x1b[D"; break;
        case VK_PRIOR: sequence = "\x1b[5~"; break;
        case VK_NEXT: sequence = "\x1b[6~"; break;
        case VK_HOME: sequence = "\x1b[H"; break;
        default: break;
    }
    std::string one;
    if (sequence) {
        one = sequence;
    } else {
        wchar_t c = key.uChar.UnicodeChar;
        // Ctrl-Z stops nothing on Windows: no key.
        if (c == 0 || c == 0x1a) return;
        char utf8[8];
        int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, utf8, sizeof utf8, nullptr, nullptr);
        if (n <= 0) return;
        one.assign(utf8, static_cast<size_t>(n));
    }
    for (WORD i = 0; i < (key.wRepeatCount ? key.wRepeatCount : 1); ++i) bytes += one;
}

void readSize(int& width, int& height) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (output != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(output, &info)) {
        width = info.srWindow.Right - info.srWindow.Left + 1;
        height = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (width > 0 && height > 0) return;
    }
    width = 80;
    height = 24;
}

// A size that changed since it was last read counts as a resize, whether or not the console
// sent its event.
void noticeSize() {
    int width, height;
    readSize(width, height);
    if (width != knownWidth || height != knownHeight) {
        knownWidth = width;
        knownHeight = height;
        resized = true;
    }
}

}  // namespace

bool isForegroundTerminal() {
    return isConsole(GetStdHandle(STD_INPUT_HANDLE)) && isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

// Every console can place its cursor: through the sequences or through the console API.
bool terminalHasCursor() { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool enterTerminal(bool screen) {
    if (entered) return true;
    input = openConsole(L"CONIN$");
    output = openConsole(L"CONOUT$");
    wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!isConsole(input) || !isConsole(output) || !wakeEvent ||
        !GetConsoleMode(input, &savedInputMode) || !GetConsoleMode(output, &savedOutputMode)) {
        closeHandles();
        return false;
    }
    GetConsoleCursorInfo(output, &savedCursor);
    // Keys one at a time, not echoed, Ctrl-C as a key; size changes as events. Quick edit
    // (selecting with the mouse) stays as it was.
    DWORD inputMode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS |
                      (savedInputMode & (ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE));
    DWORD outputMode = savedOutputMode | ENABLE_PROCESSED_OUTPUT;
    if (!SetConsoleMode(input, inputMode) || !SetConsoleMode(output, outputMode)) {
        SetConsoleMode(input, savedInputMode);
        SetConsoleMode(output, savedOutputMode);
        closeHandles();
        return false;
    }
    onScreen = screen;
    sequences = screen && !underWine() &&
                SetConsoleMode(output, outputMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    row = column = 0;
    entered = true;
    restored = false;
    stopping = 0;
    readSize(knownWidth, knownHeight);
    if (onScreen) writeBytes(ScreenTaken, std::strlen(ScreenTaken));
    SetConsoleCtrlHandler(onControl, TRUE);
    static bool atExit = std::atexit(leaveTerminal) == 0;
    (void)atExit;
    return true;
}

void leaveTerminal() {
    if (!entered) return;
    entered = false;
    if (onScreen) writeBytes(ScreenBack, std::strlen(ScreenBack));
    FlushConsoleInputBuffer(input);  // keys typed meanwhile do not reach the shell
    SetConsoleMode(input, savedInputMode);
    showAlternateScreen(false);  // the console API's screen, if the sequences did not
    SetConsoleMode(output, savedOutputMode);
    if (savedCursor.dwSize != 0) SetConsoleCursorInfo(output, &savedCursor);
    SetConsoleCtrlHandler(onControl, FALSE);
    restored = true;
}

std::string readTerminal(int timeoutMs) {
    std::string bytes;
    if (!entered) return bytes;
    noticeSize();
    if (!resized && !stopping) {
        HANDLE handles[2] = {input, wakeEvent};
        DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        DWORD which = WaitForMultipleObjects(2, handles, FALSE, wait);
        if (which != WAIT_OBJECT_0) return bytes;  // the wake event, the timeout, a failure
    }
    DWORD count = 0;
    while (GetNumberOfConsoleInputEvents(input, &count) && count > 0) {
        INPUT_RECORD records[64];
        DWORD read = 0;
        if (!ReadConsoleInputW(input, records, 64, &read) || read == 0) break;
        for (DWORD i = 0; i < read; ++i) {
            if (records[i].EventType == KEY_EVENT) appendKey(records[i].Event.KeyEvent, bytes);
            if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) noticeSize();
        }
    }
    return bytes;
}

void terminalSize(int& width, int& height) { readSize(width, height); }

bool takeResize() {
    noticeSize();
    return resized.exchange(false);
}

int stopSignal() { return stopping; }

bool takeSuspend() { return false; }  // no job control in the console

void suspendProcess() {}

void writeTerminal(const std::string& bytes) { writeBytes(bytes.data(), bytes.size()); }

void dieBySignal(int) {
    // As the console's own handler ends a program that does not take the event.
    std::fflush(nullptr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
