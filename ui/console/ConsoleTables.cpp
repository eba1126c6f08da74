// The console front-end's tables and hints.
//
// Choices made here:
// - A table shows the list's columns (the header, then one line per row); a column is as wide as
//   its widest cell, at most 60 characters (longer texts end in "..."); line breaks in cells show
//   as blanks. Cells the list has no column for (hidden data) are left out.
// - Tables are printed only when something changed since the last print of that form, and not
//   while every list of the form is empty.
#include "ui/console/ConsoleTables.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "skin/HintWindow.h"

namespace qel {

namespace {

constexpr size_t kMaxCell = 60;

std::string Cell(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (platform::Utf8Length(s) > kMaxCell) s = platform::Utf8Left(s, kMaxCell - 3) + "...";
    return s;
}

std::string Pad(const std::string& s, size_t width) {
    size_t n = platform::Utf8Length(s);
    return n >= width ? s : s + std::string(width - n, ' ');
}

std::string Table(TListView* lv) {
    const int cols = lv->ColumnCount();
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header;
    for (int k = 0; k < cols; ++k) header.push_back(Cell(lv->Column(k).Caption));
    rows.push_back(header);
    for (int i = 0; i < lv->ItemCount(); ++i) {
        TListItem* it = lv->Item(i);
        std::vector<std::string> r;
        for (int k = 0; k < cols; ++k) r.push_back(Cell(k == 0 ? it->Caption : k - 1 < it->SubItems.Count() ? it->SubItems[k - 1] : ""));
        rows.push_back(r);
    }
    std::vector<size_t> width(size_t(cols), 0);
    for (auto& r : rows)
        for (size_t k = 0; k < r.size(); ++k) width[k] = std::max(width[k], platform::Utf8Length(r[k]));
    std::string out;
    for (auto& r : rows) {
        std::string line;
        for (size_t k = 0; k < r.size(); ++k) line += (k ? " | " : "") + (k + 1 < r.size() ? Pad(r[k], width[k]) : r[k]);
        out += platform::TrimRight(line) + "\n";
    }
    return out;
}

std::map<const TForm*, std::string>& Printed() {
    static std::map<const TForm*, std::string> printed;
    return printed;
}

}  // namespace

std::string ConsoleTables(TForm* form) {
    std::string out;
    bool anyRow = false;
    for (TControl* c : form->AllControls()) {
        auto* lv = dynamic_cast<TListView*>(c);
        if (!lv || lv->ColumnCount() == 0) continue;
        anyRow = anyRow || lv->ItemCount() > 0;
        out += "[" + form->Name() + "] " + lv->Name() + "\n" + Table(lv);
    }
    return anyRow ? out : std::string();
}

void ConsoleShowChange(TControl* control) {
    if (!platform::IsMainThread()) return;  // forms belong to the UI thread
    auto* form = dynamic_cast<TForm*>(control);
    if (!form || !form->Showing()) return;
    std::string& last = Printed()[form];
    if (auto* hint = dynamic_cast<THintWindow*>(form)) {
        // Moved off the screen: hidden.
        std::string text = hint->Left() >= 2000 ? std::string() : hint->HintText();
        if (text != last && !text.empty())
            std::fprintf(stderr, "[Hinweis] %s\n", platform::StringReplaceAll(text, "\r\n", "\n").c_str());
        last = text;
        return;
    }
    std::string tables = ConsoleTables(form);
    if (tables.empty() || tables == last) return;
    last = tables;
    std::fwrite(tables.data(), 1, tables.size(), stderr);
}

}  // namespace qel
