#include "report/xml_writer.hpp"

#include <cassert>
#include <utility>

#include "report/xml_text.hpp"

namespace runner {

std::string xml_writer::declaration() { return R"(<?xml version="1.0" encoding="UTF-8"?>)"; }

void xml_writer::start(xml_name name) {
    if (in_start_tag_) close_start_tag();
    document_ += '<';
    document_ += name.text();
    open_.push_back(name.text());
    in_start_tag_ = true;
}

void xml_writer::attribute(xml_name name, std::string_view value) {
    assert(in_start_tag_);
    document_ += ' ';
    document_ += name.text();
    document_ += "=\"";
    document_ += escape_xml_attribute(value);
    document_ += '"';
}

void xml_writer::close_start_tag(gap before) {
    assert(in_start_tag_);
    if (before == gap::space) document_ += ' ';
    document_ += '>';
    in_start_tag_ = false;
}

void xml_writer::character_data(std::string_view text) {
    if (in_start_tag_) close_start_tag();
    document_ += xml_character_data(text);
}

void xml_writer::end(gap before) {
    assert(!open_.empty());
    if (in_start_tag_) {
        if (before == gap::space) document_ += ' ';
        document_ += "/>";
        in_start_tag_ = false;
    } else {
        document_ += "</";
        document_ += open_.back();
        document_ += '>';
    }
    open_.pop_back();
}

std::string xml_writer::take() {
    assert(open_.empty());
    return std::exchange(document_, {});
}

}  // namespace runner
