/*
 * Builds markup in document_ while open_ stacks the unended names and in_start_tag_ tells whether
 * the last tag still lacks its bracket, so a child or text closes it first and an element without
 * either ends as `/>`.
 */
#include "report/xml_writer.hpp"

#include <cassert>
#include <utility>

#include "report/xml_text.hpp"
#include "runner/format.hpp"

namespace runner {

void xml_writer::start(xml_name name) {
    if (in_start_tag_) close_start_tag();
    document_ += format("<{}", name.text());
    open_.push_back(name.text());
    in_start_tag_ = true;
}

void xml_writer::attribute(xml_name name, std::string_view value) {
    assert(in_start_tag_);
    document_ += format(" {}=\"{}\"", name.text(), escape_xml_attribute(value));
}

void xml_writer::close_start_tag(gap before) {
    assert(in_start_tag_);
    if (before == gap::space) document_ += ' ';
    document_ += '>';
    in_start_tag_ = false;
}

void xml_writer::character_data(const captured_output& text) {
    if (in_start_tag_) close_start_tag();
    // The markup so far must reach the sink ahead of the text; document_ restarts empty, so take()
    // returns only what follows the last text.
    sink_.write(std::exchange(document_, {}));
    write_xml_character_data(sink_, text);
}

void xml_writer::end(gap before) {
    assert(!open_.empty());
    if (in_start_tag_) {
        if (before == gap::space) document_ += ' ';
        document_ += "/>";
        in_start_tag_ = false;
    } else {
        document_ += format("</{}>", open_.back());
    }
    open_.pop_back();
}

std::string xml_writer::take() {
    assert(open_.empty());
    return std::exchange(document_, {});
}

}  // namespace runner
