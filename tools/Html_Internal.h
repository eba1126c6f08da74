// Unit Html, inside: the unit's message texts, shared by its source files.
#pragma once
#include <string>
#include <string_view>

namespace qel::html_detail {

enum THtmlMsg {
    hmGtExpected,        // "<" inside a tag
    hmLtExpected,        // ">" outside a tag
    hmEndTagAttrs,       // %s: the end tag's text
    hmEndTagNoStart,     // %s: the end tag's name
    hmTwoEquals,         // %s: the attribute text
    hmEqualsNoName,      // %s: the attribute text
    hmCommentEnd,
    hmScriptEnd,
    hmAttrMissing,       // %s tag name, %s attribute name
    hmChildMissing,      // %s tag name, %s child name
};

// The message text (a format for Format where it takes arguments). The unit's texts have no
// number in the library's text table (ml), so they live here, in this one place.
std::string HtmlText(THtmlMsg m);

// Lower-case (ASCII) copy, for comparing names.
std::string LowerAscii(std::string_view s);

}  // namespace qel::html_detail
