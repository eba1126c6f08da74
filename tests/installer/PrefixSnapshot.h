// A snapshot of a prefix, to check that a run that stopped left it as it was: every entry of drive
// C: with its mode (and a file's content), and the registry's roots as exported, without the time
// of the last program start (which every start of a program writes).
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/RegFile.h"
#include "support/TestSupport.h"

namespace qeltest {

using TSnapshot = std::map<std::string, std::string>;

inline TSnapshot PrefixSnapshot(const std::string& root) {
    namespace fs = std::filesystem;
    TSnapshot s;
    const std::string base = root + "/drive_c";
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        lstat(it->path().c_str(), &st);
        std::string v = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) v += ":" + ReadFile(it->path().string());
        s[it->path().string().substr(base.size())] = v;
    }
    using platform::HKEY_CLASSES_ROOT, platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE, platform::HKEY_USERS;
    for (platform::HKEY r : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS}) {
        std::string text, kept;
        platform::RegExportText(r, "", text);
        for (size_t p = 0, e; p < text.size(); p = e) {
            e = std::min(text.find('\n', p), text.size() - 1) + 1;
            if (text.compare(p, 15, "\"LastExecution\"") != 0) kept += text.substr(p, e - p);
        }
        s["registry " + std::to_string(r)] = kept;
    }
    return s;
}

// The lines only one of the texts has ("-": only the first, "+": only the second).
inline std::string LineDiff(const std::string& a, const std::string& b) {
    auto lines = [](const std::string& t) {
        std::multiset<std::string> m;
        for (size_t p = 0, e; p < t.size(); p = e + 1) {
            e = std::min(t.find('\n', p), t.size());
            m.insert(t.substr(p, e - p));
        }
        return m;
    };
    const auto la = lines(a), lb = lines(b);
    std::string d;
    for (const auto& l : la)
        if (lb.count(l) < la.count(l)) d += "  - " + l + "\n";
    for (const auto& l : lb)
        if (la.count(l) < lb.count(l)) d += "  + " + l + "\n";
    return d;
}

// What changed from one snapshot to the other; empty when nothing did.
inline std::string SnapshotDiff(const TSnapshot& before, const TSnapshot& after) {
    std::string d;
    for (auto& [k, v] : before)
        if (!after.count(k)) d += "gone: " + k + "\n";
        else if (after.at(k) != v) d += "changed: " + k + "\n" + LineDiff(v, after.at(k));
    for (auto& [k, v] : after)
        if (!before.count(k)) d += "new: " + k + "\n";
    return d;
}

}  // namespace qeltest
