// qel affix: lists, adds, extracts and deletes the affixes appended to any file (TExeAffix).
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "platform/Classes.h"
#include "platform/Prefix.h"
#include "tools/ExeAffix.h"
#include "tools/MultiLang.h"

namespace {

// This returns 2, the same status as Fail, so a caller cannot tell a wrong call from a failed
// action by the exit code.
int UsageError() {
    std::fprintf(stderr,
                 "Aufruf: qel affix list DATEI [MASKE]\n"
                 "        qel affix add DATEI NAME QUELLE [--store | --chunked] [--replace | --allow-duplicate]\n"
                 "        qel affix get DATEI NAME [ZIEL]\n"
                 "        qel affix delete DATEI NAME\n");
    return 2;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "qel affix: %s\n", text.c_str());
    return 2;
}

// Chunked is tested first, so a chunked affix reads "chunked" whatever its Compressed flag says.
const char* Kind(const qel::TAffixData& d) {
    if (d.Chunked) return "chunked";
    return d.Compressed ? "zlib" : "raw";
}

// a[0] is the subcommand and a[1] the file; the mask defaults to "*". The rows are collected first
// and written in one go, so an exception during enumeration leaves standard output empty.
int List(const std::vector<std::string>& a) {
    if (a.size() < 2 || a.size() > 3) return UsageError();
    qel::TExeAffix affix(nullptr, a[1], false);
    qel::TEnumAffixData e;
    affix.StartEnumAffixes(a.size() == 3 ? a[2] : "*", e);
    qel::TAffixData d;
    std::string out;
    while (affix.EnumAffix(e, d))
        out += d.Name + "\t" + std::to_string(d.Size) + "\t" + std::to_string(d.StoredSize) + "\t" + Kind(d) + "\t" +
               qel::DateTimeToText(d.Date) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int Add(const std::vector<std::string>& a) {
    if (a.size() < 4) return UsageError();
    // Without --store or --chunked the mode is stream, and the duplicate rule defaults to eadDeny.
    // Each group may be given once: `--store --chunked` or `--replace --replace` is a usage error.
    enum { stream, store, chunked } mode = stream;
    qel::TEADuplicates dup = qel::eadDeny;
    bool modeGiven = false, dupGiven = false;
    for (size_t i = 4; i < a.size(); ++i) {
        const std::string& o = a[i];
        if (o == "--store" || o == "--chunked") {
            if (modeGiven) return UsageError();
            modeGiven = true;
            mode = o == "--store" ? store : chunked;
        } else if (o == "--replace" || o == "--allow-duplicate") {
            if (dupGiven) return UsageError();
            dupGiven = true;
            dup = o == "--replace" ? qel::eadReplace : qel::eadAllow;
        } else {
            return UsageError();
        }
    }
    const std::string& file = a[1];
    const std::string& name = a[2];
    const std::string& source = a[3];
    // The source is read before the file is touched, so a missing source changes nothing.
    std::string data;
    // In chunked mode the source is not read here, because AddFile reads it from its path itself.
    if (mode != chunked) data = platform::ReadFileBytes(source);
    qel::TExeAffix affix(nullptr, file, true);
    affix.Duplicates = dup;
    // The early check runs only under eadDeny and only for a name without wildcards.
    if (dup == qel::eadDeny && name.find_first_of("*?") == std::string::npos && affix.AffixExists(name))
        return Fail("Das Affix " + name + " ist bereits vorhanden.");
    if (mode == chunked) {
        affix.AddFile(source, true, name);
        return 0;
    }
    if (data.size() > size_t(INT32_MAX)) return Fail("Die Datei " + source + " ist zu groß.");
    // The third argument is true for the default stream mode and false for --store.
    if (!affix.CreateAffix(name, data, mode == stream))
        return Fail("Das Affix " + name + " kann nicht angelegt werden.");
    return 0;
}

int Get(const std::vector<std::string>& a) {
    if (a.size() < 3 || a.size() > 4) return UsageError();
    qel::TExeAffix affix(nullptr, a[1], false);
    std::string data;
    if (!affix.ReadAffix(a[2], data)) return Fail(qel::ml().GetString(15052));
    if (a.size() == 4) {
        platform::WriteFileBytes(a[3], data);
    } else {
        // The flush is checked too, so data that only fails when it is flushed still gives status
        // 2.
        if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
            return Fail("Schreibfehler auf der Standardausgabe");
    }
    return 0;
}

int Delete(const std::vector<std::string>& a) {
    if (a.size() != 3) return UsageError();
    {
        // A file that does not exist or holds no affixes is reported, not created.
        qel::TExeAffix probe(nullptr, a[1], false);
    }
    // The probe was destroyed at the end of its block, before this writable instance opens the
    // same file.
    qel::TExeAffix affix(nullptr, a[1], true);
    if (!affix.DeleteAffix(a[2])) return Fail("Das Affix " + a[2] + " kann nicht gelöscht werden.");
    return 0;
}

int AffixCommand(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError();
    const std::string& sub = args[0];
    try {
        // Windows paths and relative paths go through the prefix's drive links: have them ready.
        // Host paths alone need no prefix (the build writes its container that way).
        std::vector<size_t> paths{1};
        if (sub == "add" || sub == "get") paths.push_back(3);
        for (size_t i : paths)
            if (i < args.size() && !args[i].empty() && args[i][0] != '/') {
                platform::EnsurePrefix();
                break;
            }
        if (sub == "list") return List(args);
        if (sub == "add") return Add(args);
        if (sub == "get") return Get(args);
        if (sub == "delete") return Delete(args);
    } catch (const std::exception& e) {
        // Any exception from the prefix setup or a subcommand becomes status 2 with its text.
        return Fail(e.what());
    }
    // An unknown subcommand reaches this point and gets the usage text.
    return UsageError();
}

}  // namespace

// The registrar is a static object, so "affix" is registered during static initialisation, before
// main dispatches.
QEL_COMMAND("affix", "affix list|add|get|delete DATEI ...", AffixCommand);
