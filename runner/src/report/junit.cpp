// The junit format: an XML test-suite document on one line, written when the
// run finishes (only the declaration goes out at run start). A listing is
// the pretty one.

#include <vector>

#include "report/console_common.hpp"
#include "report/formats.hpp"
#include "report/json_text.hpp"
#include "report/xml_text.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

// Stands for the program's root module: the class of a unit test whose name
// has no "::".
constexpr std::string_view root_class = "root";

struct case_names {
    std::string class_name;
    std::string test_name;
};

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

case_names names_of(const test_case& test) {
    const std::string_view name = test.name;
    switch (test.test_type) {
        case test_type::integration_test: return {"integration", std::string(name)};
        case test_type::unit_test: {
            const std::size_t split = name.rfind("::");
            if (split == std::string_view::npos) return {std::string(root_class), std::string(name)};
            return {std::string(name.substr(0, split)), std::string(name.substr(split + 2))};
        }
        case test_type::doc_test: {
            // "where - what"; a name without the separator keeps a fixed
            // class, and further separators stay in the test name.
            const std::size_t split = name.find(" - ");
            if (split == std::string_view::npos) return {"doc", std::string(trimmed(name))};
            return {std::string(trimmed(name.substr(0, split))), std::string(trimmed(name.substr(split + 3)))};
        }
        case test_type::unknown: break;
    }
    return {"unknown", std::string(name)};
}

class junit_reporter final : public reporter {
public:
    junit_reporter(const report_context& context, output& out) : context_(context), out_(out) {}

    void run_started(const run_started_event&) override { out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)"); }


    void test_finished(const completed_test& done) override {
        if (done.result.kind != result_kind::ignored) results_.push_back(done);
    }

    bool run_finished(const run_summary& summary) override {
        std::string document = "<testsuites>";
        document +=
            format(R"(<testsuite name="test" package="test" id="0" errors="0" failures="{}" tests="{}" skipped="{}" >)",
                   summary.failed, summary.total, summary.ignored);
        for (const completed_test& done : results_) document += test_element(done);
        document += "<system-out/><system-err/></testsuite></testsuites>\n";
        out_.write(document);
        return summary.succeeded();
    }

    void listing_entry(const test_case& test, listing_kind kind) override { write_listing_entry(out_, test, kind); }
    void listing_finished(const listing_counts& counts) override { write_listing_counts(out_, counts); }

private:
    std::string test_element(const completed_test& done) const {
        const case_names names = names_of(*done.test);
        const std::string class_name = escape_xml_attribute(names.class_name);
        const std::string test_name = escape_xml_attribute(names.test_name);
        const std::string time = done.exec_time ? format_seconds(done.exec_time->count()) : "0";
        if (done.result.kind == result_kind::measured) {
            return format(R"(<testcase classname="benchmark::{}" name="{}" time="{}" />)", class_name, test_name, time);
        }
        std::string element = format(R"(<testcase classname="{}" name="{}" time="{}")", class_name, test_name, time);
        const std::string system_out =
            done.output.empty() ? "" : "<system-out>" + xml_character_data(done.output.joined()) + "</system-out>";
        switch (done.result.kind) {
            case result_kind::passed:
                if (system_out.empty() || !context_.options->show_output) return element + "/>";
                return element + ">" + system_out + "</testcase>";
            case result_kind::failed: return element + R"(><failure type="assert"/>)" + system_out + "</testcase>";
            case result_kind::failed_with_note:
                return element +
                       format(R"(><failure message="{}" type="assert"/>)", escape_xml_attribute(done.result.note)) +
                       system_out + "</testcase>";
            case result_kind::time_failed: return element + R"(><failure type="timeout"/></testcase>)";
            case result_kind::ignored:
            case result_kind::measured: break;
        }
        return {};
    }

    const report_context& context_;
    output& out_;
    std::vector<completed_test> results_;  // arrival order
};

}  // namespace

std::unique_ptr<reporter> make_junit_reporter(const report_context& context, output& out) {
    return std::make_unique<junit_reporter>(context, out);
}

}  // namespace runner
