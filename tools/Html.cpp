// Unit Html: the node tree (creating, moving, freeing nodes), attributes, the search and the
// scanner component. Reading is in Html_Load.cpp, writing in Html_Save.cpp.
#include "tools/Html.h"

#include <algorithm>
#include "tools/Html_Internal.h"

namespace qel {

using platform::Exception;
using platform::Format;
using platform::SameText;
using namespace html_detail;

namespace html_detail {

// Returns a Format template for each message code; templates with %s expect their arguments in the
// order the callers pass them (tag name first, then attribute or child name), and a code outside
// the switch yields an empty template.
std::string HtmlText(THtmlMsg m) {
    switch (m) {
    case hmGtExpected: return "> erwartet";
    case hmLtExpected: return "< erwartet";
    case hmEndTagAttrs: return "Abschließender Tag darf keine Attribute besitzen: %s";
    case hmEndTagNoStart: return "Abschließender Tag besitzt kein einleitendes Gegenstück: %s";
    case hmTwoEquals:
        return "Ungültige Tag-Attributes-Liste (zwei aufeinanderfolgende Gleichheitszeichen): %s";
    case hmEqualsNoName:
        return "Ungültige Tag-Attributes-Liste (Gleichheitszeichen ohne Attributsnamen): %s";
    case hmCommentEnd: return "Ende des Kommentars fehlt";
    case hmScriptEnd: return "Ende des Scripts fehlt";
    case hmAttrMissing: return "Tag %s: Attribut %s nicht vorhanden";
    case hmChildMissing: return "Tag %s: Untergeordneter Tag %s nicht vorhanden";
    }
    return {};
}

// Lowers only the bytes 'A' to 'Z' and leaves every other byte as it is, so multibyte characters
// pass through unchanged and the result always has the length of the input.
std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

}  // namespace html_detail

void InitFindData(TFindData& fd) {
    // Value-initialises every field, so all text criteria are empty and all flags take the
    // defaults declared for TFindData.
    fd = TFindData{};
}

// ---- THTML ---------------------------------------------------------------------------------------

THTML::THTML(platform::TComponent* owner) : platform::TComponent(owner) {
    // The root node has no attributes; because it is built with this as owner, it counts in
    // FTagCount like every other node.
    FDocument = new THTMLTag(this, "Document", {});
}

THTML::~THTML() {
    // Deleting the root frees the whole tree through the node destructor.
    delete FDocument;
    FDocument = nullptr;
}

std::string THTML::ApplyCase(std::string_view s, TCase c) {
    switch (c) {
    case cLower: return platform::LowerCase(s);
    case cUpper: return platform::UpperCase(s);
    case cMixed: {
        std::string r = platform::LowerCase(s);
        // Only an ASCII first letter is raised, so "TABLE" becomes "Table" while a first byte that
        // is not a lowercase ASCII letter stays as it is.
        if (!r.empty() && r[0] >= 'a' && r[0] <= 'z') r[0] = char(r[0] - 'a' + 'A');
        return r;
    }
    case cOrgnl: break;
    }
    return std::string(s);
}

// ---- nodes ---------------------------------------------------------------------------------------

THTMLTag::THTMLTag(THTML* owner, std::string name, std::string props)
    : FOwner(owner), FTagName(std::move(name)), FPropString(std::move(props)) {
    // Each constructed node adds one to the owner's count and the destructor takes it off again,
    // so the count is the number of live nodes including the root.
    if (FOwner) ++FOwner->FTagCount;
}

THTMLTag::~THTMLTag() {
    // Children first (without recursion, trees can be deep), then out of the parent's list.
    std::vector<THTMLTag*> children;
    // The children are taken out before they are freed, so their destructors find an empty list
    // here and nothing iterates a list that is changing.
    children.swap(FChildTags);
    FreeTree(std::move(children));
    Detach();
    if (FOwner) --FOwner->FTagCount;
}

void THTMLTag::FreeTree(std::vector<THTMLTag*>&& nodes) {
    std::vector<THTMLTag*> pending(std::move(nodes));
    // The top-level nodes lose their parent first, so their destructors' Detach returns at once
    // instead of searching the list that was swapped out.
    for (THTMLTag* n : pending) n->FParentTag = nullptr;
    while (!pending.empty()) {
        THTMLTag* n = pending.back();
        pending.pop_back();
        for (THTMLTag* c : n->FChildTags) {
            c->FParentTag = nullptr;
            pending.push_back(c);
        }
        // With the children list cleared and the parent pointer null, the delete below does no
        // recursion and no list search; grandchildren are freed later from pending.
        n->FChildTags.clear();
        delete n;  // has neither parent nor children now
    }
}

void THTMLTag::Detach() {
    if (!FParentTag) return;
    auto& list = FParentTag->FChildTags;
    // Searches from the end; std::next(it).base() turns the reverse iterator into a forward one
    // that points at the same element. If this node is not in the list, only the parent pointer is
    // cleared.
    auto it = std::find(list.rbegin(), list.rend(), this);
    if (it != list.rend()) list.erase(std::next(it).base());
    FParentTag = nullptr;
}

THTMLTag* THTMLTag::Adopt(THTMLTag* child) {
    // Appends without detaching from any earlier parent; every caller in this file passes a node
    // it has just created.
    child->FParentTag = this;
    FChildTags.push_back(child);
    return child;
}

int THTMLTag::ParentIndex() const {
    if (!FParentTag) return -1;
    const auto& list = FParentTag->FChildTags;
    auto it = std::find(list.begin(), list.end(), this);
    // Linear search; -1 for a root or for a node missing from its parent's list.
    return it == list.end() ? -1 : int(it - list.begin());
}

std::string THTMLTag::TagName() const {
    // The case setting is applied only on output; FTagName keeps the text as given, and the
    // searches here compare against that stored text.
    return FOwner ? THTML::ApplyCase(FTagName, FOwner->CaseOfTags()) : FTagName;
}

THTMLTag* THTMLTag::CreateTag(std::string_view Name, std::string_view Props) {
    return Adopt(new THTMLTag(FOwner, std::string(Name), std::string(Props)));
}

THTMLTag* THTMLTag::CreateText(std::string_view Text) {
    return Adopt(new THTMLText(FOwner, "-Text-", std::string(Text)));
}

THTMLTag* THTMLTag::CreateComment(std::string_view Text) {
    return Adopt(new THTMLComment(FOwner, std::string(Text)));
}

THTMLTag* THTMLTag::CreateScript(std::string_view Text) {
    return Adopt(new THTMLScript(FOwner, std::string(Text)));
}

THTMLTag* THTMLTag::InsertTag(int Index, std::string_view Name, std::string_view Props) {
    // The new node is appended last and then moved, so an Index past the end leaves it last and a
    // negative Index puts it first; for example, with 3 children, Index 10 clamps to 3 and the
    // node stays where it is.
    THTMLTag* t = CreateTag(Name, Props);
    t->MoveTo(Index);
    return t;
}

THTMLTag* THTMLTag::InsertText(int Index, std::string_view Text) {
    THTMLTag* t = CreateText(Text);
    t->MoveTo(Index);
    return t;
}

THTMLTag* THTMLTag::InsertComment(int Index, std::string_view Text) {
    THTMLTag* t = CreateComment(Text);
    t->MoveTo(Index);
    return t;
}

THTMLTag* THTMLTag::InsertScript(int Index, std::string_view Text) {
    THTMLTag* t = CreateScript(Text);
    t->MoveTo(Index);
    return t;
}

void THTMLTag::MoveTo(int Index) {
    if (!FParentTag) return;
    auto& list = FParentTag->FChildTags;
    int from = ParentIndex();
    if (from < 0) return;
    // The target is clamped to the existing positions. Erasing first and then inserting gives the
    // final position: with [A,B,C], moving A to 2 yields [B,C] and then [B,C,A].
    int to = std::clamp(Index, 0, int(list.size()) - 1);
    if (to == from) return;
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, this);
}

void THTMLTag::MoveDelta(int Delta) {
    int from = ParentIndex();
    if (from < 0) return;
    // Clamp before adding so that extreme deltas cannot overflow.
    int64_t to = int64_t(from) + Delta;
    // The sum is formed in 64 bits; a negative result moves the node to the front, and MoveTo
    // clamps a large one to the last position. For example, from 1 with Delta -5 the sum is -4, so
    // the node goes to 0.
    MoveTo(int(std::clamp<int64_t>(to, 0, INT32_MAX)));
}

void THTMLTag::RemoveAllChildTags() {
    std::vector<THTMLTag*> children;
    children.swap(FChildTags);
    // Frees every descendant; the node itself and its place in its parent stay.
    FreeTree(std::move(children));
}

THTMLTag* THTMLTag::GetChildTag(std::string_view Name) const {
    // Looks only at direct children, compares the stored name without regard to case and returns
    // the first match.
    for (THTMLTag* c : FChildTags)
        if (SameText(c->FTagName, Name)) return c;
    throw Exception(Format(HtmlText(hmChildMissing), {FTagName, Name}));
}

// ---- attributes ----------------------------------------------------------------------------------

// Splits FPropString into names and values. Blanks separate; "=" joins a name and its value;
// double quotes group (an empty quoted value is kept as the two quote characters); a name
// without "=" gets the ESC marker as its value.
void THTMLTag::ParseProperties() const {
    // The split is cached in FAttrList; a failed split throws before the cache is set, so every
    // later access splits again and throws again.
    if (FAttrList) return;
    auto list = std::make_unique<TAttrList>();
    const std::string& s = FPropString;
    std::string token;
    bool afterEq = false;
    size_t i = 0;
    while (i < s.size()) {
        char ch = s[i];
        if (ch == ' ') {
            // A blank after "=" with nothing collected yet is skipped, so "a= b" gives a the value
            // b.
            if (afterEq) {
                if (!token.empty()) {
                    list->Values.push_back(std::move(token));
                    token.clear();
                    afterEq = false;
                }
            } else if (!token.empty()) {
                size_t j = s.find_first_not_of(' ', i);
                // A name followed by blanks and "=" keeps waiting for its value, so "a =b" splits
                // like "a=b".
                if (j != std::string::npos && s[j] == '=') {
                    i = j;  // the "=" is handled next, with the name still pending
                    continue;
                }
                list->Attrs.push_back(std::move(token));
                list->Values.emplace_back(kAttrWithoutValue);
                token.clear();
            }
            ++i;
        } else if (ch == '"') {
            size_t close = s.find('"', i + 1);
            if (close == std::string::npos) {
                // An unclosed quote takes the rest of the text as the token.
                token.append(s, i + 1, std::string::npos);
                i = s.size();
            } else {
                token.append(s, i + 1, close - i - 1);
                i = close + 1;
            }
            // Turning an empty quoted value into two quote characters gives a token that is not
            // empty, so the blank branch stores it instead of skipping it.
            if (token.empty()) token = "\"\"";
        } else if (ch == '=') {
            // "a==b" and "a= =b" throw here, while "a=b=c" keeps the second "=" inside the value.
            if (afterEq && token.empty())
                throw EHTMLException(Format(HtmlText(hmTwoEquals), {FPropString}));
            if (afterEq) {
                token.push_back(ch);  // part of an unquoted value such as page?id=3
            } else {
                if (token.empty())
                    throw EHTMLException(Format(HtmlText(hmEqualsNoName), {FPropString}));
                list->Attrs.push_back(std::move(token));
                token.clear();
                afterEq = true;
            }
            ++i;
        } else {
            token.push_back(ch);
            ++i;
        }
    }
    // Trace of `a = "x y" b`: a waits across its blanks for "=", takes the value x y, and b gets
    // the marker. A trailing "a=" gives an empty value. Attrs and Values stay equal in length.
    if (afterEq) {
        list->Values.push_back(std::move(token));
    } else if (!token.empty()) {
        list->Attrs.push_back(std::move(token));
        list->Values.emplace_back(kAttrWithoutValue);
    }
    FAttrList = std::move(list);
}

bool THTMLTag::TryParseProperties() const {
    try {
        ParseProperties();
        return true;
    } catch (const EHTMLException&) {
        return false;
    }
}

int THTMLTag::IndexOfAttr(std::string_view name) const {
    ParseProperties();
    const auto& attrs = FAttrList->Attrs;
    for (size_t i = 0; i < attrs.size(); ++i)
        if (SameText(attrs[i], name)) return int(i);
    return -1;
}

int THTMLTag::AttributesCount() const {
    ParseProperties();
    return int(FAttrList->Attrs.size());
}

std::string THTMLTag::Attr(int i) const {
    ParseProperties();
    // at() throws std::out_of_range for an index outside the list; the case setting changes only
    // the returned copy.
    const std::string& a = FAttrList->Attrs.at(size_t(i));
    return FOwner ? THTML::ApplyCase(a, FOwner->CaseOfAttributes()) : a;
}

const std::string& THTMLTag::Value(int i) const {
    ParseProperties();
    return FAttrList->Values.at(size_t(i));
}

std::string THTMLTag::GetAttribute(std::string_view Name) const {
    int i = IndexOfAttr(Name);
    if (i < 0) throw Exception(Format(HtmlText(hmAttrMissing), {FTagName, Name}));
    // An attribute given without "=" returns the marker value, not an empty string.
    return FAttrList->Values[size_t(i)];
}

bool THTMLTag::HasAttribute(std::string_view Name) const {
    return IndexOfAttr(Name) >= 0;
}

void THTMLTag::SetAttribute(std::string_view Name, std::string_view Value) {
    int i = IndexOfAttr(Name);
    if (i >= 0) {
        // An existing attribute keeps its position; a new one is added last.
        FAttrList->Values[size_t(i)] = std::string(Value);
    } else {
        FAttrList->Attrs.emplace_back(Name);
        FAttrList->Values.emplace_back(Value);
    }
}

void THTMLTag::RemoveAttribute(std::string_view Name) {
    int i = IndexOfAttr(Name);
    if (i < 0) return;
    FAttrList->Attrs.erase(FAttrList->Attrs.begin() + i);
    FAttrList->Values.erase(FAttrList->Values.begin() + i);
}

void THTMLTag::RemoveAllAttributes() {
    // Also the way out of an attribute text that cannot be split.
    FAttrList = std::make_unique<TAttrList>();
}

// ---- search --------------------------------------------------------------------------------------

namespace {

// Pattern p against text t: whole text or occurrence, with or without regard to case.
bool MatchText(const std::string& p, const std::string& t, bool caseSens, bool complete) {
    if (complete) return caseSens ? p == t : SameText(p, t);
    if (caseSens) return t.find(p) != std::string::npos;
    // Without complete matching an empty pattern always matches, since find of an empty string
    // returns 0.
    return LowerAscii(t).find(LowerAscii(p)) != std::string::npos;
}

}  // namespace

THTMLTag* THTMLTag::FindTag(TFindData& fd) {
    // The match test of one node.
    auto matches = [&fd](THTMLTag* n) -> bool {
        switch (fd.TagType) {
        case ttTag: {
            // Text and comment nodes never match a tag search; the name is compared with the
            // stored FTagName, not with the cased output.
            if (n->IsText() || n->IsComment()) return false;
            if (!fd.TagName.empty() &&
                !MatchText(fd.TagName, n->FTagName, fd.CaseSensitive, fd.CompleteMatch))
                return false;
            if (fd.Attribute.empty() && fd.Value.empty()) return true;
            // An attribute text that cannot be split counts as no attributes.
            if (!n->TryParseProperties()) return false;
            const TAttrList& al = *n->FAttrList;
            if (!fd.Attribute.empty()) {
                int i = n->IndexOfAttr(fd.Attribute);
                if (i < 0) return false;
                return fd.Value.empty() || MatchText(fd.Value, al.Values[size_t(i)],
                                                     fd.ValueCaseSens, fd.ValueComplMatch);
            }
            // A value given without an attribute name matches when any attribute's value matches.
            for (const std::string& v : al.Values)
                if (MatchText(fd.Value, v, fd.ValueCaseSens, fd.ValueComplMatch)) return true;
            return false;
        }
        case ttText:
        case ttComment: {
            bool kindOk = fd.TagType == ttText ? n->IsText() : n->IsComment();
            if (!kindOk) return false;
            // For text and comment searches, fd.TagName is matched against the node's content.
            return fd.TagName.empty() ||
                   MatchText(fd.TagName, n->Content(), fd.CaseSensitive, fd.CompleteMatch);
        }
        }
        return false;
    };
    // A match is the result unless the find event asks to go on.
    auto accept = [this, &fd](THTMLTag* n) -> bool {
        if (!FOwner || !FOwner->FOnFindData) return true;
        bool cont = true;
        FOwner->FOnFindData(n, fd, cont);
        // The handler must set the flag to false to accept the node; if it leaves it true, the
        // match is passed over and the search continues.
        return !cont;
    };

    if (matches(this) && accept(this)) return this;
    // Without Recursive only the start node itself is tested.
    if (!fd.Recursive) return nullptr;
    // Depth-first, a node before its children, with an explicit stack.
    struct Frame {
        THTMLTag* node;
        size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.node->FChildTags.size()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before push_back, because push_back can reallocate the stack and
        // leave f dangling.
        THTMLTag* c = f.node->FChildTags[f.next++];
        if (matches(c) && accept(c)) return c;
        if (fd.Recursive && !c->FChildTags.empty()) stack.push_back({c, 0});
    }
    return nullptr;
}

}  // namespace qel
