// Unit Html: a small, tolerant HTML reader and writer. THTML owns a document tree of THTMLTag nodes
// (tags, texts, comments, scripts); the download engine loads a fetched page and searches it.
//
// Choices of this implementation:
// - An end tag closes the last still-open tag of that name among the loaded node's children (a tag
//   closed before is not reopened), so nested tags of the same name nest correctly and a doubled
//   end tag counts as stray. Only tag nodes are closed, never text, comment or script nodes.
// - In an unquoted attribute value a "=" belongs to the value (href=page?id=3); only two equals
//   signs with nothing between them are refused.
// - A "<" inside a tag raises before anything is made of the tag text read so far.
// - A text that ends inside a comment or a script raises EHTMLException (a kind of Exception), so
//   callers that tolerate parse errors keep what was read up to there.
// - Deep trees are walked without recursion (searching, saving, freeing); indentation on output
//   stops growing at 255 blanks.
// - Saving never raises: a tag whose attribute text cannot be split is written with that raw
//   text; an empty value (stored as two double quotes) is written as "", and so is an attribute
//   without value when AllowAttrsWOValues is off.
// - A tag with children is always written with them and its end tag, even if it never saw one.
// - Script content is written exactly as stored, with its end tag directly after it, so a page
//   can be written and read again without the script changing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace qel {

class EHTMLException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

enum TOutputFormat { ofSingleLines, ofLinePerTag, ofCompact };
// cMixed: first letter upper, the rest lower; cOrgnl: as written.
enum TCase { cLower, cUpper, cMixed, cOrgnl };
enum TTagType { ttTag, ttText, ttComment };

// The value stored for an attribute written without "=": the one character ESC.
inline constexpr std::string_view kAttrWithoutValue = "\x1b";

class THTML;
class THTMLTag;

// What FindTag looks for; InitFindData gives the defaults.
struct TFindData {
    std::string TagName;          // tag name (ttTag) or content (ttText, ttComment); empty: any
    TTagType TagType = ttTag;
    bool CaseSensitive = false;   // for TagName
    bool CompleteMatch = true;    // for TagName: whole text, else TagName occurs inside
    bool ValueCaseSens = false;   // for Value
    bool ValueComplMatch = true;  // for Value
    std::string Attribute;        // attribute that must be present
    std::string Value;            // value the attribute (or, without Attribute, any one) must match
    bool Recursive = true;        // search the children too
    int32_t UserID = 0;           // free for the caller
};
void InitFindData(TFindData& fd);

// Called for each match; the match becomes FindTag's result only if ContSearch is set to false.
using TFindDataEvent = std::function<void(THTMLTag* Tag, TFindData& fd, bool& ContSearch)>;

// A node of the tree. Nodes are made by their parent (CreateTag ...) and own their children;
// deleting a node frees its children and takes it out of its parent's list.
class THTMLTag {
public:
    virtual ~THTMLTag();
    THTMLTag(const THTMLTag&) = delete;
    THTMLTag& operator=(const THTMLTag&) = delete;

    THTML* Owner() const { return FOwner; }
    THTMLTag* ParentTag() const { return FParentTag; }
    // Index in the parent's child list, -1 without a parent.
    int ParentIndex() const;
    // The name through the owner's CaseOfTags; RawTagName as stored.
    std::string TagName() const;
    const std::string& RawTagName() const { return FTagName; }
    // The attribute text after the tag name, as read.
    const std::string& PropString() const { return FPropString; }
    bool Standalone() const { return FStandalone; }
    void SetStandalone(bool v) { FStandalone = v; }
    bool IsText() const { return Kind() == nkText; }
    bool IsComment() const { return Kind() == nkComment; }
    bool IsScript() const { return Kind() == nkScript; }
    // The content of a text, comment or script node; empty for a tag.
    virtual std::string Content() const { return {}; }

    // Attributes (split from PropString on first use; a malformed list raises EHTMLException).
    int AttributesCount() const;
    std::string Attr(int i) const;  // through the owner's CaseOfAttributes
    const std::string& Value(int i) const;
    // The value of Name (case-insensitive); raises Exception when the tag has no such attribute.
    std::string GetAttribute(std::string_view Name) const;
    bool HasAttribute(std::string_view Name) const;
    void SetAttribute(std::string_view Name, std::string_view Value);
    void RemoveAttribute(std::string_view Name);
    void RemoveAllAttributes();

    int ChildCount() const { return int(FChildTags.size()); }
    THTMLTag* ChildTags(int i) const { return FChildTags.at(size_t(i)); }
    // First child whose name equals Name (case-insensitive); raises Exception when none.
    THTMLTag* GetChildTag(std::string_view Name) const;

    THTMLTag* CreateTag(std::string_view Name, std::string_view Props = {});
    THTMLTag* CreateText(std::string_view Text);
    THTMLTag* CreateComment(std::string_view Text);
    THTMLTag* CreateScript(std::string_view Text);
    THTMLTag* InsertTag(int Index, std::string_view Name, std::string_view Props = {});
    THTMLTag* InsertText(int Index, std::string_view Text);
    THTMLTag* InsertComment(int Index, std::string_view Text);
    THTMLTag* InsertScript(int Index, std::string_view Text);
    // Moves this node within its parent's list; the index is clamped to the list.
    void MoveTo(int Index);
    void MoveDelta(int Delta);
    void RemoveAllChildTags();

    // Depth-first search, a node before its children; null when nothing is found. Never raises
    // (an OnFindData handler may; it must not change the tree while the search runs).
    THTMLTag* FindTag(TFindData& fd);

    // Reading appends the nodes found to this node's children.
    void LoadFromString(std::string_view Text);
    void LoadFromStream(platform::TStream& Stream);
    void LoadFromFile(std::string_view FileName);
    // This node and its subtree (the document node: only its children), Indent blanks deep.
    std::string SaveToString(int Indent = 0) const;
    void SaveToStrings(platform::TStringList& Strings) const;
    void SaveToStream(platform::TStream& Stream) const;
    void SaveToFile(std::string_view FileName) const;

protected:
    enum TNodeKind { nkTag, nkText, nkComment, nkScript };
    THTMLTag(THTML* owner, std::string name, std::string props);
    virtual TNodeKind Kind() const { return nkTag; }

private:
    friend class THTML;
    friend class THTMLLoader;
    friend class THTMLWriter;

    void ParseProperties() const;
    bool TryParseProperties() const;
    int IndexOfAttr(std::string_view name) const;
    THTMLTag* Adopt(THTMLTag* child);
    void Detach();
    static void FreeTree(std::vector<THTMLTag*>&& nodes);

    THTML* FOwner;
    THTMLTag* FParentTag = nullptr;
    std::string FTagName;
    std::string FPropString;
    // Attribute names and values, split from FPropString when first needed.
    struct TAttrList {
        std::vector<std::string> Attrs, Values;
    };
    mutable std::unique_ptr<TAttrList> FAttrList;
    std::vector<THTMLTag*> FChildTags;
    bool FStandalone = true;
};

// Text node ("-Text-") and comment node ("!--"): the content in Text.
class THTMLText : public THTMLTag {
public:
    std::string Text;
    std::string Content() const override { return Text; }

protected:
    friend class THTMLTag;
    THTMLText(THTML* owner, std::string name, std::string text)
        : THTMLTag(owner, std::move(name), {}), Text(std::move(text)) {}
    TNodeKind Kind() const override { return nkText; }
};

class THTMLComment : public THTMLText {
protected:
    friend class THTMLTag;
    THTMLComment(THTML* owner, std::string text) : THTMLText(owner, "!--", std::move(text)) {}
    TNodeKind Kind() const override { return nkComment; }
};

// Script node ("-Script-"): the text between <script ...> and </script>, kept as it was.
class THTMLScript : public THTMLTag {
public:
    std::string ScriptContent;
    std::string Content() const override { return ScriptContent; }

protected:
    friend class THTMLTag;
    THTMLScript(THTML* owner, std::string text)
        : THTMLTag(owner, "-Script-", {}), ScriptContent(std::move(text)) {}
    TNodeKind Kind() const override { return nkScript; }
};

// The scanner component: owns the document node and the reading and writing options.
class THTML : public platform::TComponent {
public:
    explicit THTML(platform::TComponent* owner = nullptr);
    ~THTML() override;

    THTMLTag* Document() const { return FDocument; }
    TOutputFormat OutputFormat() const { return FOutputFormat; }
    void SetOutputFormat(TOutputFormat v) { FOutputFormat = v; }
    uint8_t Indent() const { return FIndent; }
    void SetIndent(uint8_t v) { FIndent = v; }
    TCase CaseOfTags() const { return FTagCase; }
    void SetCaseOfTags(TCase v) { FTagCase = v; }
    TCase CaseOfAttributes() const { return FAttrCase; }
    void SetCaseOfAttributes(TCase v) { FAttrCase = v; }
    bool AlwaysQuote() const { return FAlwaysQuote; }
    void SetAlwaysQuote(bool v) { FAlwaysQuote = v; }
    bool AllowAttrsWOValues() const { return FAttrWOVals; }
    void SetAllowAttrsWOValues(bool v) { FAttrWOVals = v; }
    bool UseSpacesAsDelimiters() const { return FUseSpaces; }
    void SetUseSpacesAsDelimiters(bool v) { FUseSpaces = v; }
    // Number of live nodes, the document node included.
    int32_t TagCount() const { return FTagCount; }
    const TFindDataEvent& OnFindData() const { return FOnFindData; }
    void SetOnFindData(TFindDataEvent e) { FOnFindData = std::move(e); }
    bool AutoCorrectErrors() const { return FAutoCorrect; }
    void SetAutoCorrectErrors(bool v) { FAutoCorrect = v; }

    // Shorthands for the same calls on Document.
    void LoadFromString(std::string_view Text) { FDocument->LoadFromString(Text); }
    void LoadFromStream(platform::TStream& Stream) { FDocument->LoadFromStream(Stream); }
    void LoadFromFile(std::string_view FileName) { FDocument->LoadFromFile(FileName); }
    std::string SaveToString() const { return FDocument->SaveToString(0); }
    void SaveToFile(std::string_view FileName) const { FDocument->SaveToFile(FileName); }
    THTMLTag* FindTag(TFindData& fd) { return FDocument->FindTag(fd); }
    // Frees every node below the document node.
    void Clear() { FDocument->RemoveAllChildTags(); }

    // A name written through a case option.
    static std::string ApplyCase(std::string_view s, TCase c);

private:
    friend class THTMLTag;
    THTMLTag* FDocument = nullptr;
    TOutputFormat FOutputFormat = ofSingleLines;
    uint8_t FIndent = 2;
    TCase FTagCase = cLower;
    TCase FAttrCase = cLower;
    bool FAlwaysQuote = true;
    bool FAttrWOVals = true;
    bool FUseSpaces = false;
    int32_t FTagCount = 0;
    TFindDataEvent FOnFindData;
    bool FAutoCorrect = true;
};

}  // namespace qel
