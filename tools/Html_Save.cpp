// Unit Html: writing a node and its subtree in one of the three output formats, with the owner's
// case and quoting options. Deep trees are written without recursion.
#include <algorithm>
#include "tools/Html.h"
#include "tools/Html_Internal.h"

namespace qel {

// Collects the owner's output options once and builds the whole text in FOut. Each writer serves a
// single Write call, as in SaveToString, because Write moves FOut out at the end.
class THTMLWriter {
public:
    // With a null owner, the field defaults below stay in force: single lines, a step of 2, lower
    // case, always quoted, attributes without values allowed, and no spaces around "=".
    explicit THTMLWriter(const THTML* owner) {
        if (owner) {
            FFormat = owner->OutputFormat();
            FStep = owner->Indent();
            FTagCase = owner->CaseOfTags();
            FAttrCase = owner->CaseOfAttributes();
            FAlwaysQuote = owner->AlwaysQuote();
            FAttrWOVals = owner->AllowAttrsWOValues();
            FUseSpaces = owner->UseSpacesAsDelimiters();
        }
    }

    // Walks the tree with an explicit stack in place of recursion. Each frame remembers the index
    // of the next child to write. Open returns true only when children or an end tag follow, so
    // only those nodes are pushed. With childrenOnly, the root is neither opened nor closed, and
    // its frame is given indent - FStep so that its children land at indent. With indent 0 and
    // step 2, for example, the children are written at 0 rather than 2.
    std::string Write(const THTMLTag& root, int indent, bool childrenOnly) {
        struct Frame {
            const THTMLTag* node;
            int indent;
            size_t next;
        };
        std::vector<Frame> stack;
        if (childrenOnly)
            stack.push_back({&root, indent - FStep, 0});
        else if (Open(root, indent))
            stack.push_back({&root, indent, 0});
        while (!stack.empty()) {
            // f refers into the vector and is not used after the push_back below, which may move
            // the elements; the continue reads back() afresh.
            Frame& f = stack.back();
            if (f.next < f.node->FChildTags.size()) {
                // next is advanced before any push, so the parent resumes with the following child
                // once the child's frame is popped.
                const THTMLTag* c = f.node->FChildTags[f.next++];
                int ci = f.indent + FStep;
                if (Open(*c, ci)) stack.push_back({c, ci, 0});
                continue;
            }
            // In childrenOnly mode the root's frame is always the bottom one, so size 1 means the
            // root, whose end tag is skipped.
            if (!(childrenOnly && stack.size() == 1)) Close(*f.node, f.indent);
            stack.pop_back();
        }
        return std::move(FOut);
    }

private:
    bool Compact() const { return FFormat == ofCompact; }

    // Indentation stops growing at kMaxIndent blanks, so that a deeply nested page cannot make
    // the output grow with the square of its size.
    static constexpr int kMaxIndent = 255;

    // Lines end with CR LF. Indents of zero or below write no blanks, and anything above 255 is
    // cut to 255.
    void NewLine(int indent) {
        FOut.append("\r\n");
        if (indent > 0) FOut.append(size_t(std::min(indent, kMaxIndent)), ' ');
    }

    // Writes the node's opening (or all of a leaf); true when children and an end tag follow.
    bool Open(const THTMLTag& n, int indent) {
        // Text, comments and scripts are written whole here. They report true only when they have
        // children, and Close writes nothing for any kind but nkTag.
        switch (n.Kind()) {
        case THTMLTag::nkText:
            if (!Compact()) NewLine(indent);
            FOut.append(n.Content());
            return !n.FChildTags.empty();
        case THTMLTag::nkComment:
            // In single-line format a comment spans three lines, with its content one step deeper
            // than the markers.
            if (FFormat == ofSingleLines) {
                NewLine(indent);
                FOut.append("<!--");
                NewLine(indent + FStep);
                FOut.append(n.Content());
                NewLine(indent);
                FOut.append("-->");
            } else {
                if (!Compact()) NewLine(indent);
                FOut.append("<!--");
                FOut.append(n.Content());
                FOut.append("-->");
            }
            return !n.FChildTags.empty();
        case THTMLTag::nkScript:
            // Exactly as read: whitespace added here would grow the script on every round trip.
            FOut.append(n.Content());
            return !n.FChildTags.empty();
        case THTMLTag::nkTag:
            break;
        }
        if (!Compact()) NewLine(indent);
        FOut.push_back('<');
        FOut.append(THTML::ApplyCase(n.FTagName, FTagCase));
        WriteAttributes(n);
        FOut.push_back('>');
        // A standalone tag with no children ends here. Any other tag gets an end tag, even when it
        // is empty.
        return !n.FStandalone || !n.FChildTags.empty();
    }

    void Close(const THTMLTag& n, int indent) {
        if (n.Kind() != THTMLTag::nkTag) return;
        // When the last child is a script, the end tag follows the script's text directly, with no
        // line break.
        bool afterScript = !n.FChildTags.empty() && n.FChildTags.back()->Kind() == THTMLTag::nkScript;
        if (!Compact() && !afterScript) NewLine(indent);
        FOut.append("</");
        FOut.append(THTML::ApplyCase(n.FTagName, FTagCase));
        FOut.push_back('>');
    }

    void WriteAttributes(const THTMLTag& n) {
        // When the property text cannot be split into attributes, it is written unchanged after
        // one space; empty text adds nothing.
        if (!n.TryParseProperties()) {
            // Not splittable: the text as it was read.
            if (!n.FPropString.empty()) {
                FOut.push_back(' ');
                FOut.append(n.FPropString);
            }
            return;
        }
        const auto& al = *n.FAttrList;
        for (size_t i = 0; i < al.Attrs.size(); ++i) {
            FOut.push_back(' ');
            FOut.append(THTML::ApplyCase(al.Attrs[i], FAttrCase));
            const std::string& v = al.Values[i];
            // A valueless attribute stays a bare name when FAttrWOVals is set; otherwise it is
            // written as name="".
            bool noValue = v == kAttrWithoutValue;
            if (noValue && FAttrWOVals) continue;
            FOut.append(FUseSpaces ? " = " : "=");
            // A value that is already "" is written as is and not quoted again.
            if (noValue || v == "\"\"") {
                FOut.append("\"\"");  // the empty value
            } else if (FAlwaysQuote || v.find_first_of(" <>/\\:") != std::string::npos) {
                FOut.push_back('"');
                FOut.append(v);
                FOut.push_back('"');
            } else {
                FOut.append(v);
            }
        }
    }

    // Defaults that apply when the writer has no owner.
    TOutputFormat FFormat = ofSingleLines;
    int FStep = 2;
    TCase FTagCase = cLower, FAttrCase = cLower;
    bool FAlwaysQuote = true, FAttrWOVals = true, FUseSpaces = false;
    std::string FOut;
};

std::string THTMLTag::SaveToString(int Indent) const {
    THTMLWriter w(FOwner);
    // The owner's document node writes only its children, so the document node itself never shows
    // up in the text.
    bool isDocument = FOwner && FOwner->Document() == this;
    return w.Write(*this, Indent, isDocument);
}

void THTMLTag::SaveToStrings(platform::TStringList& Strings) const {
    Strings.SetText(SaveToString(0));
}

void THTMLTag::SaveToStream(platform::TStream& Stream) const {
    std::string s = SaveToString(0);
    // The stream receives the string's bytes with no terminator.
    Stream.WriteBuffer(s.data(), int64_t(s.size()));
}

void THTMLTag::SaveToFile(std::string_view FileName) const {
    platform::TFileStream fs(FileName, platform::fmCreate);
    SaveToStream(fs);
}

}  // namespace qel
