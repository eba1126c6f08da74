// Unit Html: reading. The stream is scanned in windows of 256 bytes whose last 32 bytes are held
// back for the next window, so the scanner can always look 8 characters ahead. Tags are appended
// flat to the loaded node and folded into nesting when their end tags arrive.
#include <cstring>
#include <unordered_map>
#include "tools/Html.h"
#include "tools/Html_Internal.h"

namespace qel {

using platform::Format;
using namespace html_detail;

class THTMLLoader {
public:
    explicit THTMLLoader(THTMLTag& target) : FTarget(target) {
        // Tags already there and never closed may be closed by what is read now.
        for (size_t i = 0; i < FTarget.FChildTags.size(); ++i) {
            THTMLTag* c = FTarget.FChildTags[i];
            if (c->Kind() == THTMLTag::nkTag && c->FStandalone) PushOpen(c, i);
        }
    }

    void Run(platform::TStream& stream) {
        constexpr size_t kWindow = 256, kHold = 32;
        unsigned char win[kWindow];
        size_t have = Fill(stream, win, kWindow);
        for (;;) {
            bool full = have == kWindow;
            size_t process = full ? kWindow - kHold : have;
            FWin = win;
            FWinLen = have;
            for (size_t i = 0; i < process; ++i) {
                if (win[i] == 0) break;  // a NUL ends this window
                Step(i);
            }
            if (!full) break;
            std::memmove(win, win + kWindow - kHold, kHold);
            have = kHold + Fill(stream, win + kHold, kWindow - kHold);
        }
        if (FInComment) throw EHTMLException(HtmlText(hmCommentEnd));
        if (FInScript) throw EHTMLException(HtmlText(hmScriptEnd));
        // Text after the last ">" and an unfinished tag are dropped.
    }

private:
    struct OpenTag {
        THTMLTag* tag;
        size_t index;  // position in the target's child list
        std::string key;
    };

    static size_t Fill(platform::TStream& stream, unsigned char* p, size_t n) {
        size_t got = 0;
        while (got < n) {
            int64_t r = stream.Read(p + got, int64_t(n - got));
            if (r <= 0) break;
            got += size_t(r);
        }
        return got;
    }

    // The character k places after position i of the window, -1 past its end.
    int Ahead(size_t i, size_t k) const { return i + k < FWinLen ? FWin[i + k] : -1; }

    bool AheadIs(size_t i, std::string_view s, bool ignoreCase) const {
        for (size_t k = 0; k < s.size(); ++k) {
            int c = Ahead(i, k + 1);
            if (c < 0) return false;
            if (ignoreCase && c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
            if (c != (unsigned char)s[k]) return false;
        }
        return true;
    }

    void Step(size_t i) {
        char ch = char(FWin[i]);
        if (FSkip > 0) {
            --FSkip;
            return;
        }
        if (FInComment) {
            if (ch == '-' && AheadIs(i, "->", false)) {
                // The buffer starts with the "!--" of the opening.
                FTarget.CreateComment(FBuf.size() > 3 ? std::string_view(FBuf).substr(3) : "");
                FInComment = false;
                FSkip = 2;
                FBuf.clear();
            } else {
                FBuf.push_back(ch);
            }
            return;
        }
        if (FInScript) {
            if (ch == '<' && AheadIs(i, "/script>", true)) {
                FTarget.CreateScript(FBuf);
                FInScript = false;
                FInTag = true;  // "/script>" is read as an end tag
                FBuf.clear();
            } else {
                FBuf.push_back(ch);
            }
            return;
        }
        switch (ch) {
        case '\r':
            return;
        case '\t':
            FBuf.push_back(' ');
            return;
        case '\n':
            if (!FBuf.empty()) FBuf.push_back(' ');
            return;
        case '<':
            if (FInTag) throw EHTMLException(HtmlText(hmGtExpected));
            if (!FBuf.empty()) FTarget.CreateText(FBuf);
            if (AheadIs(i, "!--", false))
                FInComment = true;
            else
                FInTag = true;
            FBuf.clear();
            return;
        case '>':
            if (!FInTag) throw EHTMLException(HtmlText(hmLtExpected));
            FInTag = false;
            TagEnd();
            FBuf.clear();
            return;
        default:
            FBuf.push_back(ch);
        }
    }

    void TagEnd() {
        size_t blank = FBuf.find(' ');
        bool endTag = !FBuf.empty() && FBuf[0] == '/';
        if (blank == std::string::npos) {
            if (endTag)
                EndTag(std::string_view(FBuf).substr(1));
            else
                NewTag(FBuf, {});
        } else {
            if (endTag) throw EHTMLException(Format(HtmlText(hmEndTagAttrs), {FBuf}));
            NewTag(std::string_view(FBuf).substr(0, blank), std::string_view(FBuf).substr(blank + 1));
        }
    }

    void NewTag(std::string_view name, std::string_view props) {
        THTMLTag* t = FTarget.CreateTag(name, props);
        PushOpen(t, FTarget.FChildTags.size() - 1);
        if (platform::SameText(name, "script")) FInScript = true;
    }

    void PushOpen(THTMLTag* t, size_t index) {
        std::string key = LowerAscii(t->FTagName);
        ++FOpenCount[key];
        FOpen.push_back({t, index, std::move(key)});
    }

    // Closes the last open tag of that name: everything after it becomes its children.
    void EndTag(std::string_view name) {
        std::string key = LowerAscii(name);
        auto it = FOpenCount.find(key);
        if (it == FOpenCount.end() || it->second == 0) {
            if (FTarget.FOwner && !FTarget.FOwner->AutoCorrectErrors())
                throw EHTMLException(Format(HtmlText(hmEndTagNoStart), {name}));
            return;
        }
        // Every open tag above the one closed moves inside it, so each leaves the stack once.
        for (;;) {
            OpenTag o = std::move(FOpen.back());
            FOpen.pop_back();
            --FOpenCount[o.key];
            if (o.key != key) continue;
            auto& list = FTarget.FChildTags;
            THTMLTag* t = o.tag;
            for (size_t j = o.index + 1; j < list.size(); ++j) t->Adopt(list[j]);
            list.resize(o.index + 1);
            t->FStandalone = false;
            return;
        }
    }

    THTMLTag& FTarget;
    const unsigned char* FWin = nullptr;
    size_t FWinLen = 0;
    std::string FBuf;
    bool FInTag = false, FInComment = false, FInScript = false;
    int FSkip = 0;
    std::vector<OpenTag> FOpen;
    std::unordered_map<std::string, size_t> FOpenCount;
};

void THTMLTag::LoadFromStream(platform::TStream& Stream) {
    THTMLLoader loader(*this);
    loader.Run(Stream);
}

void THTMLTag::LoadFromString(std::string_view Text) {
    platform::TMemoryStream ms;
    ms.Data().assign(Text);
    LoadFromStream(ms);
}

void THTMLTag::LoadFromFile(std::string_view FileName) {
    platform::TFileStream fs(FileName, platform::fmOpenRead | platform::fmShareDenyNone);
    LoadFromStream(fs);
}

}  // namespace qel
