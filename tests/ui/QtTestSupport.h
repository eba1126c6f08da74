// What the tests of forms rendered by the Qt front-end under Qt's offscreen platform share: the
// plug-in loaded once with its test entry points, its description of a shown form parsed into one
// entry per widget, input sent through Qt's event path, and pumping the loop until something
// happened.
#pragma once
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "skin/Controls.h"
#include "support/TestSupport.h"
#include "ui/FrontEndLoader.h"

namespace qeltest::qt {

inline std::string PluginPath() { return BinDir() + "/libqel-qt.so"; }
inline bool PluginBuilt() { return std::filesystem::exists(PluginPath()); }

// The plug-in's entry points (null until Load found them).
struct EntryPoints {
    const char* (*describe)(void*) = nullptr;
    int (*input)(void*, const char*, const char*, const char*) = nullptr;
    int (*grab)(void*, const char*) = nullptr;
};
inline EntryPoints& Plugin() {
    static EntryPoints e;
    return e;
}

// Makes the Qt front-end the process's front-end on the offscreen platform (once) and finds its
// entry points; true when all is there. The first form made afterwards should be one that stays:
// closing the main form ends the loop.
inline bool Load() {
    static const bool loaded = [] {
        if (!PluginBuilt()) return false;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QEL_UI", "qt", 1);
        if (!qel::LoadFrontEnd()) return false;
        void* lib = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return false;
        EntryPoints& e = Plugin();
        e.describe = reinterpret_cast<decltype(e.describe)>(dlsym(lib, "qel_qt_describe"));
        e.input = reinterpret_cast<decltype(e.input)>(dlsym(lib, "qel_qt_input"));
        e.grab = reinterpret_cast<decltype(e.grab)>(dlsym(lib, "qel_qt_grab"));
        return e.describe && e.input && e.grab;
    }();
    return loaded;
}

// One line of the description: a widget ("window", a Qt class) or a list row ("row"), its depth
// and its key=value pairs (a row's cells as "0", "1", ...).
struct Widget {
    int depth = 0;
    std::string kind;
    std::map<std::string, std::string> props;
    std::string operator[](const std::string& k) const {
        auto it = props.find(k);
        return it == props.end() ? std::string() : it->second;
    }
    std::vector<int> Geometry() const {
        std::vector<int> g;
        const std::string s = (*this)["geometry"];
        for (size_t pos = 0; !s.empty() && pos <= s.size();) {
            const size_t comma = s.find(',', pos);
            g.push_back(std::stoi(s.substr(pos, comma - pos)));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        return g;
    }
};

// key=value, key="quoted \" value" or a bare "cell" after the kind, one widget a line.
inline std::vector<Widget> Parse(const std::string& text) {
    std::vector<Widget> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        Widget w;
        size_t i = line.find_first_not_of(' ');
        if (i == std::string::npos) continue;
        w.depth = int(i);
        const size_t sp = line.find(' ', i);
        w.kind = line.substr(i, sp - i);
        i = sp == std::string::npos ? line.size() : sp + 1;
        int cell = 0;
        while (i < line.size()) {
            std::string key;
            if (line[i] != '"') {
                const size_t eq = line.find('=', i);
                key = line.substr(i, eq - i);
                i = eq == std::string::npos ? line.size() : eq + 1;
            } else {
                key = std::to_string(cell++);
            }
            std::string value;
            if (i < line.size() && line[i] == '"') {
                for (++i; i < line.size() && line[i] != '"'; ++i) {
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        const char e = line[++i];
                        value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                    } else {
                        value += line[i];
                    }
                }
                ++i;  // the closing quote
            } else {
                const size_t next = line.find(' ', i);
                value = line.substr(i, next - i);
                i = next == std::string::npos ? line.size() : next;
            }
            w.props[key] = value;
            while (i < line.size() && line[i] == ' ') ++i;
        }
        out.push_back(w);
    }
    return out;
}

inline std::vector<Widget> Describe(qel::TForm* form) { return Parse(Plugin().describe(form)); }

// The widget of a control (not its window), nullptr when there is none.
inline const Widget* Find(const std::vector<Widget>& ws, const std::string& name) {
    for (const Widget& w : ws)
        if (w.kind != "window" && w.kind != "row" && w["name"] == name) return &w;
    return nullptr;
}
// The rows of a list shown below its widget.
inline std::vector<Widget> Rows(const std::vector<Widget>& ws, const std::string& name) {
    std::vector<Widget> rows;
    for (size_t i = 0; i < ws.size(); ++i)
        if (ws[i].kind != "row" && ws[i].kind != "window" && ws[i]["name"] == name)
            for (size_t k = i + 1; k < ws.size() && ws[k].kind == "row"; ++k) rows.push_back(ws[k]);
    return rows;
}
// A control's geometry in the model, as Geometry() gives the widget's.
inline std::vector<int> Rect(const qel::TControl* c) { return {c->Left(), c->Top(), c->Width(), c->Height()}; }

// Input through Qt's event path (the plug-in's actions: click, dblclick, move, type, key, select,
// activate, close); true when it was sent.
inline bool Input(qel::TForm* form, const std::string& control, const std::string& action, const std::string& arg = {}) {
    return Plugin().input(form, control.c_str(), action.c_str(), arg.c_str()) == 1;
}

// Pumps the platform loop (which waits through Qt) until `done`; false when it did not come
// within `ms` (a guard against a hang, not a measure).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::Application().HandleMessage(20);
    }
    return true;
}

// Runs `fn` on the platform loop every 20 ms until it returns true (it runs inside the nested
// loops of modal forms).
struct Poller {
    platform::HWND h = 0;
    std::function<bool()> fn;
    explicit Poller(std::function<bool()> f) : fn(std::move(f)) {
        h = platform::AllocateHWnd([this](uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
            if (msg == platform::WM_TIMER && fn && fn()) {
                platform::KillTimer(h, 1);
                fn = nullptr;
            }
            return 0;
        });
        platform::SetTimer(h, 1, 20);
    }
    ~Poller() { platform::DeallocateHWnd(h); }
};

}  // namespace qeltest::qt
