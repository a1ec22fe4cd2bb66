#pragma once
// A one-line XML document built element by element. Element and attribute
// names are compile-time literals; attribute values and text go in only
// through calls that escape them, so no caller can write markup by mistake.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "captured_output.hpp"
#include "report/output.hpp"

namespace runner {

// The name of an element or attribute: a literal, checked as it compiles.
class xml_name {
public:
    template <std::size_t size>
    consteval xml_name(const char (&name)[size]) : text_(name, size - 1) {  // NOLINT: implicit by design
        if (text_.empty()) throw "an XML name is not empty";
        for (const char c : text_) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_' || c == '.' || c == ':';
            if (!allowed) throw "an XML name holds letters, digits and - _ . : only";
        }
    }
    std::string_view text() const noexcept { return text_; }

private:
    std::string_view text_;
};

class xml_writer {
public:
    // Character data, which may be large, goes straight to `sink` (what came
    // before it first); the rest is kept until take().
    explicit xml_writer(output& sink) : sink_(sink) {}

    // Whether a tag's closing bracket follows a space: `<a x="1" >`, `<a />`.
    enum class gap { none, space };

    // Opens an element inside the current one; its attributes come next.
    void start(xml_name name);
    // An attribute of the element just started; `value` is escaped.
    void attribute(xml_name name, std::string_view value);
    // Ends the start tag now, for a gap before its bracket; otherwise it
    // ends when content or the end of the element comes.
    void close_start_tag(gap before = gap::none);
    // Text content as character data (see xml_character_data).
    void character_data(const captured_output& text);
    // Ends the current element: `/>` (after the gap) when it has no content.
    void end(gap before = gap::none);

    // The document so far; every element must have ended.
    std::string take();

private:
    output& sink_;
    std::string document_;
    std::vector<std::string_view> open_;  // names of the elements not ended
    bool in_start_tag_ = false;
};

// An element of `xml` that starts with this object and ends when it goes out
// of scope, on every path. While an exception unwinds, the document is
// abandoned and nothing more is written.
class xml_element {
public:
    xml_element(xml_writer& xml, xml_name name) : xml_(xml) { xml_.start(name); }
    ~xml_element() {
        if (std::uncaught_exceptions() == exceptions_) xml_.end(end_gap_);
    }
    xml_element(const xml_element&) = delete;
    xml_element& operator=(const xml_element&) = delete;

    // The gap of the end tag when the element ends without content.
    void end_with(xml_writer::gap before) { end_gap_ = before; }

private:
    xml_writer& xml_;
    xml_writer::gap end_gap_ = xml_writer::gap::none;
    const int exceptions_ = std::uncaught_exceptions();
};

}  // namespace runner
