#!/usr/bin/env python3
"""The help document as the build places it: beside tarvexcfg and in the stage.

Usage: help_test.py SOURCE COPY...

Each copy must be the source byte for byte, and the document must be well-formed
HTML5 (every element closed in order, nothing that a browser would silently
restructure), offer the anchors the program's pages open it at, resolve every
link inside itself, and hold no unfinished text.
"""
import re
import sys
import unittest
from html.parser import HTMLParser

# The anchors of the five tab pages.
PAGE_ANCHORS = ("quickstart", "compression", "urlfilters", "mimefilters", "advanced")

VOID = {"meta", "link", "br", "hr", "img", "input", "wbr", "col", "source"}
KNOWN = VOID | {
    "html", "head", "title", "style", "body", "header", "main", "nav", "section", "footer",
    "h1", "h2", "h3", "h4", "p", "ul", "ol", "li", "dl", "dt", "dd", "table", "thead", "tbody",
    "tr", "th", "td", "pre", "code", "kbd", "var", "samp", "strong", "em", "a", "sup", "sub",
    "span", "div", "caption",
}
# Elements a paragraph cannot hold: a browser would end the paragraph before them.
BLOCK = {"p", "div", "ul", "ol", "dl", "table", "pre", "h1", "h2", "h3", "h4", "header",
         "main", "nav", "section", "footer"}
# Where table parts may stand.
PARENTS = {"thead": {"table"}, "tbody": {"table"}, "tr": {"thead", "tbody"},
           "th": {"tr"}, "td": {"tr"}, "li": {"ul", "ol"}}
UNFINISHED = re.compile(r"\b(TODO|TBD|FIXME|XXX|lorem ipsum|placeholder)\b", re.IGNORECASE)


class Checker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []
        self.open = []
        self.ids = []
        self.links = []
        self.doctype = None
        self.lang = None
        self.charset = None
        self.title = ""
        self.text = []

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        where = "line %d" % self.getpos()[0]
        if tag not in KNOWN:
            self.problems.append("%s: unknown element <%s>" % (where, tag))
        if tag in BLOCK and "p" in self.open:
            self.problems.append("%s: <%s> inside <p>" % (where, tag))
        if tag in PARENTS and (not self.open or self.open[-1] not in PARENTS[tag]):
            self.problems.append("%s: <%s> outside %s" % (where, tag, sorted(PARENTS[tag])))
        if "id" in attributes:
            self.ids.append(attributes["id"])
        if tag == "a" and attributes.get("href", "").startswith("#"):
            self.links.append((where, attributes["href"][1:]))
        if tag == "html":
            self.lang = attributes.get("lang")
        if tag == "meta" and "charset" in attributes:
            self.charset = attributes["charset"]
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.problems.append("line %d: <%s/> is not a void element" % (self.getpos()[0], tag))
            self.open.pop()

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.problems.append("line %d: </%s> closes <%s>" % (
                self.getpos()[0], tag, self.open[-1] if self.open else "nothing"))
            return
        self.open.pop()

    def handle_data(self, data):
        if self.open and self.open[-1] == "title":
            self.title += data
        if "style" not in self.open:
            self.text.append(data)


def check(path):
    checker = Checker()
    with open(path, encoding="utf-8") as document:
        checker.feed(document.read())
    checker.close()
    return checker


class HelpDocument(unittest.TestCase):
    source = None
    copies = []

    def test_copies_are_the_document(self):
        with open(self.source, "rb") as document:
            expected = document.read()
        for copy in self.copies:
            with self.subTest(copy=copy), open(copy, "rb") as placed:
                self.assertEqual(placed.read(), expected)

    def test_is_well_formed_html5(self):
        checker = check(self.source)
        self.assertEqual(checker.problems, [])
        self.assertEqual(checker.open, [], "elements left open")
        self.assertEqual(checker.doctype.lower(), "doctype html")
        self.assertEqual(checker.lang, "en")
        self.assertEqual(checker.charset.lower(), "utf-8")
        self.assertTrue(checker.title.strip())

    def test_offers_the_page_anchors_and_resolves_its_links(self):
        checker = check(self.source)
        duplicates = sorted({i for i in checker.ids if checker.ids.count(i) > 1})
        self.assertEqual(duplicates, [])
        for anchor in PAGE_ANCHORS:
            self.assertIn(anchor, checker.ids)
        broken = [(where, target) for where, target in checker.links if target not in checker.ids]
        self.assertEqual(broken, [])

    def test_holds_no_unfinished_text(self):
        text = " ".join(check(self.source).text)
        self.assertEqual(UNFINISHED.findall(text), [])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    HelpDocument.source = sys.argv[1]
    HelpDocument.copies = sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
