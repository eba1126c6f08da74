// Tests of the HTML tag scanner: trees from tricky input, the searches of the download engine,
// attributes, the output formats, the exceptions, and random bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include "support/TestSupport.h"
#include "tools/Html.h"

using namespace qel;

namespace {

// One line per node: depth-indented kind/name, attribute text or content; "/" marks a closed tag.
// The attributes as split (" name=value", " name" without value), or the raw text in braces.
std::string Attributes(THTMLTag* t) {
    std::string out;
    // AttributesCount and Attr throw EHTMLException when the attribute list is malformed, as in
    // the bad-list test. The assignment in the handler then replaces anything already appended
    // with the raw property text in braces.
    try {
        for (int i = 0; i < t->AttributesCount(); ++i) {
            out += " " + t->Attr(i);
            // A valueless attribute reports the kAttrWithoutValue marker and prints as a bare
            // name. An empty value such as e= prints as "e=" with nothing after it.
            if (t->Value(i) != kAttrWithoutValue) out += "=" + t->Value(i);
        }
    } catch (const EHTMLException&) {
        out = " {" + t->PropString() + "}";
    }
    return out;
}

// With `squeeze`, texts and comments are trimmed and blank texts left out (the blanks that the
// line formats add around nodes).
std::string Dump(THTMLTag* n, int depth = 0, bool squeeze = false) {
    std::string out;
    for (int i = 0; i < n->ChildCount(); ++i) {
        THTMLTag* c = n->ChildTags(i);
        // Trimming happens only when squeezing. Script bodies below use the untrimmed Content, so
        // they are always compared byte for byte.
        std::string content = squeeze ? platform::Trim(c->Content()) : c->Content();
        // Only blank text nodes are skipped. An empty comment still prints as C[].
        if (squeeze && c->IsText() && content.empty()) continue;
        out.append(size_t(depth) * 2, ' ');
        // Standalone() false means an end tag closed the tag, shown by the trailing " /".
        // RawTagName is used so the output does not depend on the case options.
        if (c->IsText())
            out += "T[" + content + "]";
        else if (c->IsComment())
            out += "C[" + content + "]";
        else if (c->IsScript())
            out += "S[" + c->Content() + "]";
        else
            out += c->RawTagName() + Attributes(c) + (c->Standalone() ? "" : " /");
        out += "\n";
        // This recursion follows the tree depth, so the 100000-level test walks its tree with a
        // loop instead of calling Dump.
        out += Dump(c, depth + 1, squeeze);
    }
    return out;
}

int CountNodes(THTMLTag* n) {
    // The count starts at 1 for the node itself and adds every descendant, using an explicit stack
    // so tree depth does not grow the call stack. The result is compared with TagCount, which
    // includes the Document root; a fresh THTML counts 1.
    int count = 1;
    std::vector<THTMLTag*> stack{n};
    while (!stack.empty()) {
        THTMLTag* t = stack.back();
        stack.pop_back();
        for (int i = 0; i < t->ChildCount(); ++i) {
            stack.push_back(t->ChildTags(i));
            ++count;
        }
    }
    return count;
}

std::string ErrorOf(const std::function<void()>& f) {
    // Returns the message of any platform::Exception thrown by f, or a text that can never equal
    // an expected message. Exceptions of other types propagate.
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.Message;
    }
    return "(no exception)";
}

}  // namespace

TEST(Html, EndTagsFoldTheFlatListIntoNesting) {
    THTML h;
    h.LoadFromString("<a href=x.zip>Download</a>");
    THTMLTag* doc = h.Document();
    ASSERT_EQ(doc->ChildCount(), 1);
    THTMLTag* a = doc->ChildTags(0);
    EXPECT_EQ(a->TagName(), "a");
    EXPECT_FALSE(a->Standalone());
    ASSERT_EQ(a->ChildCount(), 1);
    EXPECT_TRUE(a->ChildTags(0)->IsText());
    EXPECT_EQ(a->ChildTags(0)->Content(), "Download");
    EXPECT_EQ(a->GetAttribute("href"), "x.zip");
    EXPECT_EQ(a->ParentTag(), doc);
    // Document, the a tag and its text node make 3.
    EXPECT_EQ(h.TagCount(), 3);

    THTML h2;
    // br and li get no end tags, so they stay standalone. The text after each becomes a sibling
    // rather than a child, and the second li does not close the first.
    h2.LoadFromString("<HTML><Body><p>one<br>two</p><ul><li>x<li>y</ul></body></html>");
    EXPECT_EQ(Dump(h2.Document()),
              "HTML /\n"
              "  Body /\n"
              "    p /\n"
              "      T[one]\n"
              "      br\n"
              "      T[two]\n"
              "    ul /\n"
              "      li\n"
              "      T[x]\n"
              "      li\n"
              "      T[y]\n");
}

TEST(Html, SameNamedTagsNestAndDoubledEndTagsAreStray) {
    THTML h;
    // The first </div> closes the nearer div and the second the outer one. The second </b> has no
    // open b and is dropped under auto-correction, the default.
    h.LoadFromString("<div><div>x</div><p>y</p></div><b>z</b></b>");
    EXPECT_EQ(Dump(h.Document()),
              "div /\n"
              "  div /\n"
              "    T[x]\n"
              "  p /\n"
              "    T[y]\n"
              "b /\n"
              "  T[z]\n");

    THTML strict;
    // With auto-correction off, a stray end tag raises instead of being dropped.
    strict.SetAutoCorrectErrors(false);
    EXPECT_EQ(ErrorOf([&] { strict.LoadFromString("<b>z</b></b>"); }),
              "Abschließender Tag besitzt kein einleitendes Gegenstück: b");
    // Loading through the Document node appends to the same tree. </u> matches no open tag, so it
    // raises after <i> and q are already in place.
    EXPECT_EQ(ErrorOf([&] { strict.Document()->LoadFromString("<i>q</u>"); }),
              "Abschließender Tag besitzt kein einleitendes Gegenstück: u");
    // What was read before the error stays.
    EXPECT_EQ(Dump(strict.Document()), "b /\n  T[z]\ni\nT[q]\n");

    // Loading appends, and end tags may close tags of an earlier load.
    THTML two;
    // The form opened by the first load stays open, so the </form> in the second load folds input
    // into it.
    two.LoadFromString("<form>");
    two.LoadFromString("<input name=a></form>");
    EXPECT_EQ(Dump(two.Document()), "form /\n  input name=a\n");
}

TEST(Html, WhitespaceAndTextAtTheEnd) {
    THTML h;
    h.LoadFromString("\r\n<p>\n line\tone\r\n two\n</p>tail text");
    // CR dropped, TAB a blank, LF dropped at the start of a text else a blank; the text after
    // the last ">" is dropped.
    EXPECT_EQ(Dump(h.Document()), "p /\n  T[ line one  two ]\n");

    THTML unfinished;
    // The unfinished tag after the last '>' is dropped silently, unlike the malformed tags further
    // down, which raise.
    unfinished.LoadFromString("<p>x</p><a href=");
    EXPECT_EQ(Dump(unfinished.Document()), "p /\n  T[x]\n");
}

TEST(Html, CommentsKeepEverythingBetweenTheirMarkers) {
    THTML h;
    // The first comment runs to the first "-->" despite the '>' and "--" inside it. "<!---->" and
    // "<!-->" both give empty comments, and x after them is text.
    h.LoadFromString("<p><!-- a > b <c> -- d\r\n --><!----><!-->x</p>");
    EXPECT_EQ(Dump(h.Document()),
              "p /\n"
              "  C[ a > b <c> -- d\r\n ]\n"
              "  C[]\n"
              "  C[]\n"
              "  T[x]\n");

    THTML bad;
    // An unclosed comment raises even with auto-correction on, and the nodes read before it stay
    // in the tree.
    EXPECT_EQ(ErrorOf([&] { bad.LoadFromString("<p>keep</p><!-- never closed <a>"); }),
              "Ende des Kommentars fehlt");
    EXPECT_EQ(Dump(bad.Document()), "p /\n  T[keep]\n");
    // The unit's own class, so callers tolerating parse errors catch it.
    EXPECT_THROW(bad.LoadFromString("<!--"), EHTMLException);
}

TEST(Html, ScriptsRunUpToTheirEndTag) {
    THTML h;
    // The body runs past "</b>" and past "</script >", which has a blank before its '>'. So "<b>y"
    // ends up as script text, not as a tag.
    h.LoadFromString("<script>if (a<b) x=\"</b>\";\r\n\t</script ><b>y</SCRIPT><p>");
    ASSERT_GE(h.Document()->ChildCount(), 1);
    THTMLTag* s = h.Document()->ChildTags(0);
    EXPECT_EQ(s->RawTagName(), "script");
    ASSERT_EQ(s->ChildCount(), 1);
    ASSERT_TRUE(s->ChildTags(0)->IsScript());
    // Only "</script>" in any case ends it.
    EXPECT_EQ(s->ChildTags(0)->Content(), "if (a<b) x=\"</b>\";\r\n\t</script ><b>y");
    // The script element plus the p after it make 2 children.
    EXPECT_EQ(h.Document()->ChildCount(), 2);

    THTML h2;
    h2.LoadFromString("<script lang=js>y</SCRIPT><p>");
    // Attributes do not stop a tag from being read as a script. Its end tag closes the element, so
    // it shows " /", and p follows as a sibling.
    EXPECT_EQ(Dump(h2.Document()), "script lang=js /\n  S[y]\np\n");

    THTML bad;
    // "</scrip" does not end the script, so the load raises. The script element stays, with no
    // body node.
    EXPECT_EQ(ErrorOf([&] { bad.LoadFromString("<b>k</b><script>var s='</scrip"); }),
              "Ende des Scripts fehlt");
    EXPECT_EQ(Dump(bad.Document()), "b /\n  T[k]\nscript\n");
    EXPECT_THROW(bad.LoadFromString("<SCRIPT>"), EHTMLException);
}

TEST(Html, MalformedTagsRaiseTheUnitsException) {
    // message is the exact text expected; kept is the Dump of whatever was read before the error.
    struct Case {
        const char* text;
        const char* message;
        const char* kept;
    } cases[] = {
        {"<p>x</p><a <b>", "> erwartet", "p /\n  T[x]\n"},
        {"<p>x</p> 2 > 1", "< erwartet", "p /\n  T[x]\n"},
        {"<p>x</p></p class=a>", "Abschließender Tag darf keine Attribute besitzen: /p class=a",
         "p /\n  T[x]\n"},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh THTML, so the kept tree shows only what preceded the error.
        THTML h;
        try {
            h.LoadFromString(c.text);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const EHTMLException& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_EQ(Dump(h.Document()), c.kept) << c.text;
    }
}

TEST(Html, AttributesSplitWithMarkersForMissingAndEmptyValues) {
    THTML h;
    // There are no end tags, so all three p tags are document children. The open quote of z
    // reaches the end of the input.
    h.LoadFromString("<p attr><p a=\"\"><p  x = 1  checked y=\"two words\" z=\"open >");
    THTMLTag* p1 = h.Document()->ChildTags(0);
    ASSERT_EQ(p1->AttributesCount(), 1);
    EXPECT_EQ(p1->Attr(0), "attr");
    // Value returns the same marker as kAttrWithoutValue. This is distinct from the empty string
    // that e= gives further down.
    EXPECT_EQ(p1->Value(0), "\x1b");
    EXPECT_EQ(p1->GetAttribute("attr"), std::string(kAttrWithoutValue));
    // A quoted empty value keeps its two quote characters. The quotes around "two words" are
    // removed.
    EXPECT_EQ(h.Document()->ChildTags(1)->GetAttribute("a"), "\"\"");

    THTMLTag* p3 = h.Document()->ChildTags(2);
    ASSERT_EQ(p3->AttributesCount(), 4);
    // Attribute lookup ignores case: X finds x.
    EXPECT_EQ(p3->GetAttribute("X"), "1");
    EXPECT_EQ(p3->GetAttribute("checked"), "\x1b");
    EXPECT_EQ(p3->GetAttribute("y"), "two words");
    EXPECT_EQ(p3->GetAttribute("z"), "open ");  // an open quote takes the rest

    THTML more;
    // An unquoted value runs to the next blank, so '?', '=' and '&' stay inside the href.
    more.LoadFromString("<a HREF=page.php?id=3&x=y Target=_top e=>");
    THTMLTag* a = more.Document()->ChildTags(0);
    EXPECT_EQ(a->GetAttribute("href"), "page.php?id=3&x=y");
    EXPECT_EQ(a->GetAttribute("e"), "");
    EXPECT_EQ(a->Attr(1), "target");  // names read through CaseOfAttributes
    // The change applies to names already parsed, so Attr(0) now returns HREF as written.
    more.SetCaseOfAttributes(cOrgnl);
    EXPECT_EQ(a->Attr(0), "HREF");
    // A missing attribute raises, naming the tag and the attribute, rather than returning an empty
    // string.
    EXPECT_EQ(ErrorOf([&] { a->GetAttribute("alt"); }), "Tag a: Attribut alt nicht vorhanden");

    // The tag starts with href, target and e. Setting href replaces its value in place, alt is
    // appended as a fourth, and removing target leaves href, e, alt. Removing the absent name
    // "none" changes nothing, so the count is 3.
    a->SetAttribute("href", "other.zip");
    a->SetAttribute("alt", "Bild");
    a->RemoveAttribute("target");
    a->RemoveAttribute("none");
    EXPECT_EQ(a->AttributesCount(), 3);
    EXPECT_EQ(a->GetAttribute("HREF"), "other.zip");
    EXPECT_EQ(a->Attr(2), "alt");
    a->RemoveAllAttributes();
    EXPECT_EQ(a->AttributesCount(), 0);
}

TEST(Html, BadAttributeListsRaiseOnUseButNotInSearchOrSave) {
    THTML h;
    // The first two lists are stored as written. Their errors appear only when an attribute method
    // splits them.
    h.LoadFromString("<a x==1><a =1><a href=ok.zip>");
    THTMLTag* d = h.Document();
    EXPECT_EQ(ErrorOf([&] { d->ChildTags(0)->AttributesCount(); }),
              "Ungültige Tag-Attributes-Liste (zwei aufeinanderfolgende Gleichheitszeichen): x==1");
    EXPECT_EQ(ErrorOf([&] { d->ChildTags(1)->GetAttribute("x"); }),
              "Ungültige Tag-Attributes-Liste (Gleichheitszeichen ohne Attributsnamen): =1");
    EXPECT_THROW(d->ChildTags(0)->AttributesCount(), EHTMLException);  // every time

    // The search passes over the two broken lists without raising and finds the third a.
    TFindData fd;
    InitFindData(fd);
    fd.TagName = "a";
    fd.Attribute = "href";
    EXPECT_EQ(d->FindTag(fd), d->ChildTags(2));
    h.SetOutputFormat(ofCompact);
    // Broken lists are written back as read, while parsed values get quotes.
    EXPECT_EQ(h.SaveToString(), "<a x==1><a =1><a href=\"ok.zip\">");
    // Replacing the attributes is the way out.
    d->ChildTags(1)->RemoveAllAttributes();
    d->ChildTags(1)->SetAttribute("n", "v");
    EXPECT_EQ(d->ChildTags(1)->GetAttribute("n"), "v");
}

TEST(Html, FindTagServesTheDownloadEngineSearches) {
    THTML h;
    h.LoadFromString(
        "<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"5; URL=next.html\">"
        "<meta name=author content=x></head>"
        "<frameset><FRAME SRC=\"top.htm\"><frame name=x src=main.htm></frameset>"
        "<body><a name=anchor>t</a><p><A HREF=\"one.zip\">1</A></p>"
        "<!-- <a href=hidden.zip> --><a href=two.zip>2</a></body></html>");

    std::vector<std::string> found;
    // Each match reaches the handler with cont true. The handler only records and leaves cont
    // alone, so FindTag walks every match and ends with nullptr.
    h.SetOnFindData([&](THTMLTag* tag, TFindData& fd, bool& cont) {
        EXPECT_TRUE(cont);
        if (fd.UserID == 1) found.push_back(tag->GetAttribute("src"));
        if (fd.UserID == 2) {
            std::string c = tag->GetAttribute("content");
            // The text after ';' is taken from the content "5; URL=next.html", giving
            // "URL=next.html".
            found.push_back(platform::Trim(c.substr(c.find(';') + 1)));
        }
        if (fd.UserID == 3) found.push_back(tag->GetAttribute("href"));
    });
    struct Search {
        const char* tag;
        const char* attr;
        const char* value;
        int id;
    } searches[] = {{"frame", "src", "", 1}, {"meta", "http-equiv", "refresh", 2}, {"a", "href", "", 3}};
    for (const Search& s : searches) {
        TFindData fd;
        InitFindData(fd);
        fd.TagName = s.tag;
        fd.Attribute = s.attr;
        fd.Value = s.value;
        fd.UserID = s.id;
        EXPECT_EQ(h.FindTag(fd), nullptr);  // the handler collects and lets the search go on
    }
    // Results come in document order. The a without href and the link inside the comment are not
    // among them.
    EXPECT_EQ(found, (std::vector<std::string>{"top.htm", "main.htm", "URL=next.html", "one.zip",
                                               "two.zip"}));

    // A handler that stops at the second match makes it the result.
    int seen = 0;
    // cont turns false on the second call, which stops the walk and makes that tag the result.
    h.SetOnFindData([&](THTMLTag*, TFindData&, bool& cont) { cont = ++seen < 2; });
    TFindData fd;
    InitFindData(fd);
    fd.TagName = "A";
    fd.Attribute = "HREF";
    THTMLTag* second = h.FindTag(fd);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAttribute("href"), "two.zip");

    // Without a handler the first match is the result.
    h.SetOnFindData(nullptr);
    ASSERT_NE(h.FindTag(fd), nullptr);
    EXPECT_EQ(h.FindTag(fd)->GetAttribute("href"), "one.zip");
    // With CaseSensitive on, lower-case "a" matches only the raw "a" of two.zip, not the "A" of
    // one.zip.
    fd.TagName = "a";
    fd.CaseSensitive = true;  // the raw name as written
    ASSERT_NE(h.FindTag(fd), nullptr);
    EXPECT_EQ(h.FindTag(fd)->GetAttribute("href"), "two.zip");
}

TEST(Html, FindTagMatchRules) {
    THTML h;
    h.LoadFromString("<div id=Main><p class=\"Big Red\">Hello World</p><!-- Note --></div><p>");
    THTMLTag* d = h.Document();
    TFindData fd;
    InitFindData(fd);
    EXPECT_EQ(d->FindTag(fd), d);  // empty criteria match the node itself first

    fd.TagName = "p";
    THTMLTag* p = d->FindTag(fd);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ParentTag()->RawTagName(), "div");
    // A non-recursive search tests only the node itself. The document is not a p, although its
    // last child is one, while p matches itself.
    fd.Recursive = false;
    EXPECT_EQ(d->FindTag(fd), nullptr);
    EXPECT_EQ(p->FindTag(fd), p);
    fd.Recursive = true;

    // A value without attribute name: any attribute.
    InitFindData(fd);
    // The value is compared without case and in full by default. With ValueCaseSens the lower-case
    // text fails, and with ValueComplMatch off a substring such as "Red" is enough.
    fd.Value = "big red";
    EXPECT_EQ(d->FindTag(fd), p);
    fd.ValueCaseSens = true;
    EXPECT_EQ(d->FindTag(fd), nullptr);
    fd.Value = "Red";
    fd.ValueComplMatch = false;
    EXPECT_EQ(d->FindTag(fd), p);

    // Partial tag names.
    InitFindData(fd);
    // With CompleteMatch off the name only has to be a substring: "I" matches div without case,
    // but not once CaseSensitive is set.
    fd.TagName = "I";
    fd.CompleteMatch = false;
    EXPECT_EQ(d->FindTag(fd)->RawTagName(), "div");
    fd.CaseSensitive = true;
    EXPECT_EQ(d->FindTag(fd), nullptr);

    // Text and comment nodes by content.
    InitFindData(fd);
    // For text and comment types, TagName is matched against the node's content.
    fd.TagType = ttText;
    fd.TagName = "world";
    fd.CompleteMatch = false;
    THTMLTag* t = d->FindTag(fd);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Content(), "Hello World");
    fd.TagType = ttComment;
    fd.TagName = "note";
    ASSERT_NE(d->FindTag(fd), nullptr);
    EXPECT_TRUE(d->FindTag(fd)->IsComment());
    // Tag searches never return text or comments.
    InitFindData(fd);
    // The pseudo-name "-Text-" finds nothing in a tag search, whereas "-Script-" finds script
    // bodies in the saving test.
    fd.TagName = "-Text-";
    EXPECT_EQ(d->FindTag(fd), nullptr);
}

TEST(Html, TreeEditing) {
    THTML h;
    THTMLTag* d = h.Document();
    // A new THTML already holds the Document root, so the count starts at 1.
    EXPECT_EQ(d->RawTagName(), "Document");
    EXPECT_EQ(h.TagCount(), 1);
    THTMLTag* body = d->CreateTag("body");
    THTMLTag* a = body->CreateTag("a", "href=x");
    THTMLTag* b = body->CreateTag("b");
    THTMLTag* first = body->InsertText(0, "first");
    THTMLTag* c = body->InsertComment(99, "c");  // clamped to the end
    THTMLTag* s = body->InsertScript(-5, "s");  // clamped to the start
    // Order is now s, first, a, b, c: Document, body and five children make 7.
    EXPECT_EQ(h.TagCount(), 7);
    EXPECT_EQ(s->ParentIndex(), 0);
    EXPECT_EQ(first->ParentIndex(), 1);
    EXPECT_EQ(c->ParentIndex(), 4);
    // b moves from index 3 to 2, swapping with a. The later delta of 1000 is clamped so that b
    // ends last, at index 4, after c.
    b->MoveDelta(-1);
    EXPECT_EQ(b->ParentIndex(), 2);
    EXPECT_EQ(a->ParentIndex(), 3);
    b->MoveDelta(1000);
    EXPECT_EQ(b->ParentIndex(), 4);
    a->MoveTo(0);
    EXPECT_EQ(body->ChildTags(0), a);
    // GetChildTag finds a direct child by name, ignoring case.
    EXPECT_EQ(body->GetChildTag("B"), b);
    EXPECT_EQ(ErrorOf([&] { body->GetChildTag("i"); }), "Tag body: Untergeordneter Tag i nicht vorhanden");
    d->MoveTo(3);  // no parent: nothing happens
    EXPECT_EQ(d->ParentIndex(), -1);

    // i and its text raise the count to 9. Deleting b removes b, i and the text, leaving 6.
    b->CreateTag("i")->CreateText("deep");
    delete b;  // frees its subtree and leaves the parent's list
    EXPECT_EQ(h.TagCount(), 6);
    EXPECT_EQ(body->ChildCount(), 4);
    // Dropping body's four children leaves only Document and body.
    body->RemoveAllChildTags();
    EXPECT_EQ(body->ChildCount(), 0);
    EXPECT_EQ(h.TagCount(), 2);
    // Clear keeps the Document root, still reachable through d.
    h.Clear();
    EXPECT_EQ(h.TagCount(), 1);
    EXPECT_EQ(CountNodes(d), 1);
}

TEST(Html, SavingInTheThreeFormats) {
    const char* page = "<html><body class=main><p>Hi<br></p><!--c--></body></html>";
    THTML h;
    h.LoadFromString(page);
    // Compact output has no line breaks and quotes every value.
    h.SetOutputFormat(ofCompact);
    EXPECT_EQ(h.SaveToString(), "<html><body class=\"main\"><p>Hi<br></p><!--c--></body></html>");
    // The line formats put CRLF before each tag and indent two blanks per level by default.
    h.SetOutputFormat(ofLinePerTag);
    EXPECT_EQ(h.SaveToString(),
              "\r\n<html>\r\n  <body class=\"main\">\r\n    <p>\r\n      Hi\r\n      <br>\r\n"
              "    </p>\r\n    <!--c-->\r\n  </body>\r\n</html>");
    h.SetOutputFormat(ofSingleLines);
    // ofSingleLines also puts a comment's content on its own line between the markers.
    h.SetIndent(1);
    EXPECT_EQ(h.SaveToString(),
              "\r\n<html>\r\n <body class=\"main\">\r\n  <p>\r\n   Hi\r\n   <br>\r\n"
              "  </p>\r\n  <!--\r\n   c\r\n  -->\r\n </body>\r\n</html>");
    // A node below the document writes itself, at the indent given.
    THTMLTag* p = h.Document()->ChildTags(0)->ChildTags(0)->ChildTags(0);
    // The argument is the starting indent; children add the step of 1 set above.
    EXPECT_EQ(p->SaveToString(4), "\r\n    <p>\r\n     Hi\r\n     <br>\r\n    </p>");

    // Whatever the format, reading the output gives the same tree back; the line formats only
    // add blanks around texts and comments. Scripts come back unchanged.
    for (TOutputFormat f : {ofSingleLines, ofLinePerTag, ofCompact}) {
        THTML src;
        src.LoadFromString("<div a=1 b><script>x<y;\n</script><p>t<!-- k --></p><hr></div>");
        src.SetOutputFormat(f);
        THTML back;
        back.LoadFromString(src.SaveToString());
        // The squeezed dump ignores the blanks added by the line formats, while ofCompact must
        // reproduce the tree exactly.
        EXPECT_EQ(Dump(src.Document(), 0, f != ofCompact), Dump(back.Document(), 0, f != ofCompact));
        TFindData fd;
        InitFindData(fd);
        fd.TagName = "-Script-";
        ASSERT_NE(back.FindTag(fd), nullptr);
        EXPECT_EQ(back.FindTag(fd)->Content(), "x<y;\n");
    }
}

TEST(Html, SavingWithCaseAndQuotingOptions) {
    THTML h;
    h.LoadFromString("<A Href=x.zip TITLE=\"a b\" Nowrap e=\"\" Url=http://h/p><Br></A>");
    h.SetOutputFormat(ofCompact);
    EXPECT_EQ(h.SaveToString(),
              "<a href=\"x.zip\" title=\"a b\" nowrap e=\"\" url=\"http://h/p\"><br></a>");
    h.SetCaseOfTags(cUpper);
    h.SetCaseOfAttributes(cMixed);
    // Without AlwaysQuote, x.zip goes out bare, while the value with a blank, the empty value and
    // the URL keep their quotes.
    h.SetAlwaysQuote(false);
    EXPECT_EQ(h.SaveToString(),
              "<A Href=x.zip Title=\"a b\" Nowrap E=\"\" Url=\"http://h/p\"><BR></A>");
    h.SetCaseOfTags(cOrgnl);
    h.SetCaseOfAttributes(cOrgnl);
    h.SetUseSpacesAsDelimiters(true);
    // With valueless attributes disallowed, Nowrap is written with an empty quoted value, and
    // blanks surround each '='.
    h.SetAllowAttrsWOValues(false);
    EXPECT_EQ(h.SaveToString(),
              "<A Href = x.zip TITLE = \"a b\" Nowrap = \"\" e = \"\" Url = \"http://h/p\"><Br></A>");
    // TagName follows CaseOfTags: cOrgnl gives the raw A, and cMixed gives Br.
    EXPECT_EQ(h.Document()->ChildTags(0)->TagName(), "A");
    h.SetCaseOfTags(cMixed);
    EXPECT_EQ(h.Document()->ChildTags(0)->ChildTags(0)->TagName(), "Br");

    // A tree built in code is written with its children even without end tags seen.
    THTML built;
    built.SetOutputFormat(ofCompact);
    // Tags created in code are written with end tags, so ul and li are closed.
    THTMLTag* ul = built.Document()->CreateTag("ul");
    ul->CreateTag("li")->CreateText("one");
    EXPECT_EQ(built.SaveToString(), "<ul><li>one</li></ul>");
}

class HtmlFiles : public qeltest::ScratchPrefix {};

TEST_F(HtmlFiles, FilesStreamsAndStringLists) {
    std::string file = tmp + "/page.htm";
    qeltest::WriteFile(file, "<html><frameset><frame src=a.htm></frameset></html>");
    THTML h;
    h.LoadFromFile(file);
    TFindData fd;
    InitFindData(fd);
    fd.TagName = "frame";
    ASSERT_NE(h.FindTag(fd), nullptr);
    EXPECT_EQ(h.FindTag(fd)->GetAttribute("src"), "a.htm");

    h.SetOutputFormat(ofLinePerTag);
    std::string out = tmp + "/out.htm";
    h.SaveToFile(out);
    EXPECT_EQ(qeltest::ReadFile(out), h.SaveToString());
    platform::TStringList lines;
    h.Document()->SaveToStrings(lines);
    // The output starts with CRLF, so the first string is empty. html, frameset, frame, /frameset
    // and /html follow, putting frame at index 3 with four blanks.
    ASSERT_EQ(lines.Count(), 6);
    EXPECT_EQ(lines[3], "    <frame src=\"a.htm\">");

    platform::TMemoryStream ms;
    // html is the document's only child, so its stream output equals the whole document's output.
    h.Document()->ChildTags(0)->SaveToStream(ms);
    EXPECT_EQ(ms.DataString(), h.SaveToString());
    // A missing file raises platform::Exception, not the unit's EHTMLException.
    EXPECT_THROW(h.LoadFromFile(tmp + "/missing.htm"), platform::Exception);
}

// Look-ahead across the 256-byte windows: every end marker at every offset around a boundary.
TEST(Html, MarkersAcrossWindowBoundaries) {
    // Pads from 180 to 299 slide the comment and script markers across the 256-byte window edges.
    // There is no </p>, so p stays standalone.
    for (size_t pad = 180; pad < 300; ++pad) {
        std::string filler(pad, 'x');
        THTML h;
        h.LoadFromString("<p>" + filler + "<!--c-->" + filler + "<script>s" + filler +
                         "</script><b>end</b>");
        std::string expected = "p\nT[" + filler + "]\nC[c]\nT[" + filler +
                               "]\nscript /\n  S[s" + filler + "]\nb /\n  T[end]\n";
        ASSERT_EQ(Dump(h.Document()), expected) << pad;
    }
}

TEST(Html, NulEndsTheWindow) {
    // The rest of the first window after the NUL (up to its 224 processed bytes) is not read; the
    // held-back tail and the following windows are.
    std::string text = "<a>x</a>";
    text.push_back('\0');
    // The padding ends at offset 224, so <b>y</b> starts in the held-back tail. The '<' bytes
    // after the NUL would be malformed tags, yet no error and no node appears for them.
    text.append(224 - text.size(), '<');
    text.append("<b>y</b>");
    text.append(300, ' ');
    text.append("<i>");
    THTML h;
    h.LoadFromString(text);
    EXPECT_EQ(Dump(h.Document()), "a /\n  T[x]\nb /\n  T[y]\nT[" + std::string(300, ' ') + "]\ni\n");
}

TEST(Html, DeepTreesAreReadSearchedWrittenAndFreed) {
    const int depth = 100000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "<b>" : "<a>";
    text += "<x href=deep.zip>";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "</b>" : "</a>";
    {
        THTML h;
        h.LoadFromString(text);
        // Document, 100000 nested tags and x make depth + 2.
        EXPECT_EQ(h.TagCount(), depth + 2);
        THTMLTag* n = h.Document();
        int levels = 0;
        // The loop stops at x, the one standalone tag, counting one level per closed tag.
        while (n->ChildCount() == 1 && !n->ChildTags(0)->Standalone()) {
            n = n->ChildTags(0);
            ++levels;
        }
        EXPECT_EQ(levels, depth);
        TFindData fd;
        InitFindData(fd);
        fd.Attribute = "href";
        THTMLTag* x = h.FindTag(fd);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->RawTagName(), "x");
        h.SetOutputFormat(ofCompact);
        // The compact output equals the input except for quotes around the href value.
        EXPECT_EQ(h.SaveToString(), std::string(text).replace(text.find("deep.zip"), 8, "\"deep.zip\""));
        h.SetOutputFormat(ofSingleLines);
        // Indentation stops growing: the output stays proportional to the page.
        size_t size = h.SaveToString().size();
        EXPECT_GT(size, text.size());
        // The bound allows at most 270 bytes per level. With indentation growing unboundedly, the
        // output would grow with the square of the depth.
        EXPECT_LT(size, size_t(depth) * 2 * 270);
    }
}

// Any bytes: no crash, no hang, a consistent tree, and the tree can be searched and written.
TEST(Html, RandomBytes) {
    // A fixed seed makes every round repeat exactly.
    std::mt19937 rng(20240607);
    const std::string html = "<>/=\" !-abcsript SCRIPT\r\n\t";
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 700, ' ');
        bool raw = round % 3 == 0;
        // One round in three uses arbitrary bytes. The rest draw from markup characters, so tags,
        // comments and scripts actually form.
        for (char& c : text) c = raw ? char(rng() & 0xFF) : html[rng() % html.size()];
        THTML h;
        h.SetAutoCorrectErrors(round % 2 == 0);
        // Parse errors are allowed here; only the tree's consistency is checked.
        try {
            h.LoadFromString(text);
        } catch (const EHTMLException&) {
        }
        ASSERT_EQ(CountNodes(h.Document()), h.TagCount());
        TFindData fd;
        InitFindData(fd);
        fd.Attribute = "a";
        fd.Value = "b";
        fd.ValueComplMatch = false;
        h.FindTag(fd);
        for (TOutputFormat f : {ofSingleLines, ofLinePerTag, ofCompact}) {
            h.SetOutputFormat(f);
            std::string out = h.SaveToString();
            THTML again;
            try {
                // Reading back the output may itself raise. Only a crash or hang would fail the
                // round.
                again.LoadFromString(out);
            } catch (const EHTMLException&) {
            }
        }
        // Clear must leave just the Document root after any input.
        h.Clear();
        ASSERT_EQ(h.TagCount(), 1);
    }
}
