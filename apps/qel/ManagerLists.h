// The package manager's lists as the admin tool prints them: one row per line, the columns
// separated by tabs.
#pragma once
#include <cstdio>
#include <string>

#include "manager/ManagerWindow.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"

namespace qel {

// The installed list: name, display name, version, "Update verfügbar" text, folder.
inline void PrintInstalledList(const TForm8& m) {
    for (int i = 0; i < m.ListView2->ItemCount(); ++i) {
        TListItem* row = m.ListView2->Item(i);
        const size_t index = size_t(row->Data);
        std::string line = (index < m.InstPkgs.size() ? m.InstPkgs[index]->Name : std::string()) + "\t" + row->Caption;
        for (int k = 0; k < 3 && k < row->SubItems.Count(); ++k) line += "\t" + row->SubItems[k];
        std::printf("%s\n", line.c_str());
    }
}

// The found list in column order, with the first line of the description.
inline void PrintFoundList(const TForm8& m) {
    for (int i = 0; i < m.ListView1->ItemCount(); ++i) {
        TListItem* row = m.ListView1->Item(i);
        std::string line = row->Caption;
        for (int k = 0; k < 5 && k < row->SubItems.Count(); ++k) line += "\t" + row->SubItems[k];
        std::string description = row->SubItems.Count() > 5 ? row->SubItems[5] : std::string();
        auto lines = platform::SplitLines(description);
        line += "\t" + (lines.empty() ? std::string() : lines[0]);
        std::printf("%s\n", line.c_str());
    }
}

// A path given to the tool: a host path becomes the Windows path of the prefix.
// A relative path is taken from the current folder.
inline std::string ToolPathArgument(const std::string& arg) {
    try {
        return platform::ExpandWinPath(arg);
    } catch (const std::exception&) {
        return arg;
    }
}

}  // namespace qel
