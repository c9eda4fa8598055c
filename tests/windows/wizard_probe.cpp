// Reads and drives another program's wizard (the installer's) for the
// installer test, from inside the same Wine prefix:
//   kestrin_wizard_probe wait TITLE TEXT    waits (up to 60 s) until a visible
//       control of the top-level window TITLE (trailing spaces aside) shows TEXT (a part of its text),
//       then prints every visible control as "class<TAB>text", one a line;
//       ends with 1, printing what it last saw, if TEXT never shows
//   kestrin_wizard_probe click TITLE TEXT   presses the visible button whose
//       text, without its '&' marks, is TEXT
// Texts of another process's controls are read with WM_GETTEXT (GetWindowText
// reads only captions there). Line breaks in a text print as spaces.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Control {
    HWND window;
    std::wstring className;
    std::wstring text;
};

std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return L"";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             2000, &copied))
        return L"";
    text.resize(copied);
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    return text;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM out) {
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t className[128] = {};
    GetClassNameW(window, className, 128);
    reinterpret_cast<std::vector<Control>*>(out)->push_back({window, className, TextOf(window)});
    return TRUE;
}

struct Search {
    const std::wstring* title;
    HWND found;
};

// NSIS appends a page's caption to the title, a space for most pages.
std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
}

BOOL CALLBACK FindTopLevel(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (IsWindowVisible(window) && Trimmed(TextOf(window)) == *search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::vector<Control> ControlsOf(const std::wstring& title) {
    Search search{&title, nullptr};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    std::vector<Control> controls;
    if (search.found) EnumChildWindows(search.found, CollectChild, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

std::wstring WithoutMnemonics(const std::wstring& text) {
    std::wstring plain;
    for (wchar_t c : text)
        if (c != L'&') plain += c;
    return plain;
}

void Print(const std::vector<Control>& controls) {
    for (const Control& control : controls) {
        std::wstring line = control.className + L"\t" + control.text + L"\n";
        int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(size, '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), size, nullptr, nullptr);
        std::fputs(utf8.c_str(), stdout);
    }
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: kestrin_wizard_probe wait|click TITLE TEXT\n", stderr);
        return 2;
    }
    const std::wstring mode = argv[1], title = argv[2], text = argv[3];
    std::vector<Control> controls;
    for (int attempt = 0; attempt < 600; ++attempt, Sleep(100)) {
        controls = ControlsOf(title);
        for (const Control& control : controls) {
            if (mode == L"wait" && control.text.find(text) != std::wstring::npos) {
                Print(controls);
                return 0;
            }
            if (mode == L"click" && control.className == L"Button" && WithoutMnemonics(control.text) == text &&
                IsWindowEnabled(control.window)) {
                PostMessageW(control.window, BM_CLICK, 0, 0);
                return 0;
            }
        }
    }
    std::fputs("not found; the window showed:\n", stderr);
    Print(controls);
    return 1;
}
