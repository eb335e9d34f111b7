#include "service/PageText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "service/ServiceInterface.h"

namespace vxservice {

namespace {

// Elements whose content is never text for the reader.
bool IsDropped(const char* name)
{
    for (const char* dropped : {"script", "style", "head", "title", "noscript", "template"})
        if (std::strcmp(name, dropped) == 0)
            return true;
    return false;
}

// Elements that stand on lines of their own.
bool IsBlock(const char* name)
{
    for (const char* block : {"p",       "div",   "br",     "h1",     "h2",       "h3",         "h4",     "h5",
                              "h6",      "ul",    "ol",     "li",     "table",    "tr",         "hr",     "pre",
                              "section", "article", "header", "footer", "blockquote", "address", "center", "dl",
                              "dt",      "dd",    "form",   "body",   "html",     "main",       "nav",    "aside",
                              "figure",  "figcaption", "caption", "fieldset", "legend", "details", "summary"})
        if (std::strcmp(name, block) == 0)
            return true;
    return false;
}

class Writer {
public:
    // Runs of blanks (spaces, tabs, line ends in the source) become one
    // space; line breaks come only from the elements.
    void Text(const char* text)
    {
        for (const char* p = text; *p; ++p) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                m_blank = true;
                continue;
            }
            if (m_blank && !m_out.empty() && m_out.back() != '\n')
                m_out += ' ';
            m_blank = false;
            m_out += c;
        }
    }

    void LineBreak()
    {
        m_blank = false;
        if (!m_out.empty() && m_out.back() != '\n')
            m_out += '\n';
    }

    // Where a block element begins or ends.
    void Break() { LineBreak(); }

    std::string Result()
    {
        while (!m_out.empty() && m_out.back() == '\n')
            m_out.pop_back();
        return m_out;
    }

private:
    std::string m_out;
    bool m_blank = false;
};

// The parser passes bytes that are not UTF-8 through as they came: each
// becomes U+FFFD, so that the text is UTF-8 whatever the page held.
std::string ValidUtf8(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        size_t length = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (c < 0x80)
            length = 1, cp = c;
        else if ((c & 0xE0) == 0xC0)
            length = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            length = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            length = 4, cp = c & 0x07, min = 0x10000;
        bool good = length > 0 && i + length <= in.size();
        for (size_t k = 1; good && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(in[i + k]);
            good = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        good = good && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (good) {
            out.append(in, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Iterative, so that a page nested arbitrarily deep cannot exhaust the stack
// (the parser bounds its own depth as well).
void Walk(xmlNode* root, Writer& writer)
{
    xmlNode* node = root;
    while (node) {
        bool descend = false;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                writer.Text(reinterpret_cast<const char*>(node->content));
        } else if (node->type == XML_ELEMENT_NODE && node->name) {
            const char* name = reinterpret_cast<const char*>(node->name);
            if (!IsDropped(name)) {
                if (IsBlock(name))
                    writer.Break();
                else if (std::strcmp(name, "td") == 0 || std::strcmp(name, "th") == 0)
                    writer.Text(" ");
                descend = node->children != nullptr;
            }
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Up until there is a next sibling, ending each block on the way.
        while (node && node != root && !node->next) {
            node = node->parent;
            if (node && node->type == XML_ELEMENT_NODE && node->name &&
                IsBlock(reinterpret_cast<const char*>(node->name)))
                writer.Break();
        }
        if (!node || node == root)
            break;
        node = node->next;
    }
}

} // namespace

std::string PageText(const std::string& html)
{
    const size_t length = std::min(html.size(), KMaxPageTextInput);
    if (length == 0)
        return std::string();
    // UTF-8 whatever the page declares (the encoding given wins over its
    // meta element), as the window reads it; nothing fetched (NONET), no
    // complaint of the parser printed.
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(length), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc)
        return std::string();
    Writer writer;
    if (xmlNode* root = xmlDocGetRootElement(doc))
        Walk(root, writer);
    xmlFreeDoc(doc);
    return ValidUtf8(writer.Result());
}

} // namespace vxservice
