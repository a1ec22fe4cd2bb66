// The junit format: an XML test-suite document on one line, written when the
// run finishes (only the declaration goes out at run start). A listing is
// the pretty one.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/console_common.hpp"
#include "report/events.hpp"
#include "report/seconds_text.hpp"
#include "report/xml_writer.hpp"
#include "runner/format.hpp"
#include "test_table.hpp"

namespace runner {
namespace {

// Yields a view into the same storage, so the result lives only as long as the text behind it.
// Blank or empty input leaves early with an empty view; past that check a non-space character
// exists, so the second search can't fail.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The class name and the test name of a test case (views of its name).
std::pair<std::string_view, std::string_view> names_of(const test_case& test) {
    const std::string_view name = test.name;
    switch (test.test_type) {
        case test_type::integration_test: return {"integration", name};
        case test_type::unit_test: {
            // The class is the test's group; without one, the program's root module.
            const std::optional<std::string_view> group = group_of(name);
            if (!group) return {"root", name};
            return {*group, name.substr(group->size() + 2)};
        }
        case test_type::doc_test: {
            // "where - what"; a name without the separator keeps a fixed
            // class, and further separators stay in the test name.
            const std::size_t split = name.find(" - ");
            if (split == std::string_view::npos) return {"doc", trimmed(name)};
            return {trimmed(name.substr(0, split)), trimmed(name.substr(split + 3))};
        }
        case test_type::unknown: break;
    }
    return {"unknown", name};
}

class junit_reporter final : public reporter_base {
public:
    junit_reporter(const report_context& context, output& out) : context_(context), out_(out) {}

    void run_started(const run_started_event&) override { out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)"); }

    void test_finished(const completed_test& done) override {
        // Ignored tests get no testcase element and show up only in the skipped count. The result
        // is copied, but its `test` is still a pointer, so the test cases have to stay alive until
        // run_finished.
        if (done.result.kind != result_kind::ignored) results_.push_back(done);
    }

    bool run_finished(const run_summary& summary) override {
        xml_writer xml(out_);
        {
            xml_element suites(xml, "testsuites");
            xml_element suite(xml, "testsuite");
            xml.attribute("name", "test");
            xml.attribute("package", "test");
            xml.attribute("id", "0");
            xml.attribute("errors", "0");
            xml.attribute("failures", std::to_string(summary.failed));
            xml.attribute("tests", std::to_string(summary.total));
            xml.attribute("skipped", std::to_string(summary.ignored));
            xml.close_start_tag(xml_writer::gap::space);
            for (const completed_test& done : results_) write_test(xml, done);
            xml_element(xml, "system-out");
            xml_element(xml, "system-err");
        }
        out_.write(xml.take() + "\n");
        return summary.succeeded();
    }

    void listing_entry(const test_case& test, listing_kind kind) override { write_listing_entry(out_, test, kind); }
    void listing_finished(const listing_counts& counts) override { write_listing_counts(out_, counts); }

private:
    void write_test(xml_writer& xml, const completed_test& done) const {
        const auto [class_name, test_name] = names_of(*done.test);
        xml_element testcase(xml, "testcase");
        xml.attribute("classname", done.result.kind == result_kind::measured ? format("benchmark::{}", class_name)
                                                                             : std::string(class_name));
        xml.attribute("name", test_name);
        xml.attribute("time", done.exec_time ? format_seconds(done.exec_time->count()) : "0");
        switch (done.result.kind) {
            case result_kind::measured: testcase.end_with(xml_writer::gap::space); return;
            case result_kind::passed:
                if (flaky(done)) {
                    // As CI servers read a test that passed on a rerun: passed,
                    // with the failed tries (and their output) inside.
                    xml_element flaky_failure(xml, "flakyFailure");
                    xml.attribute("message", flaky_note(done));
                    xml.attribute("type", "assert");
                    if (!done.output.empty()) {
                        xml_element system_out(xml, "system-out");
                        xml.character_data(done.output);
                    }
                    return;
                }
                break;
            case result_kind::ignored: break;
            case result_kind::failed:
            case result_kind::failed_with_note: {
                xml_element failure(xml, "failure");
                if (done.result.kind == result_kind::failed_with_note) xml.attribute("message", done.result.note);
                xml.attribute("type", "assert");
                break;
            }
            case result_kind::time_failed: {
                xml_element failure(xml, "failure");
                xml.attribute("type", "timeout");
                return;
            }
        }
        if (!done.output.empty() && (done.result.kind != result_kind::passed || context_.show_output)) {
            xml_element system_out(xml, "system-out");
            xml.character_data(done.output);
        }
    }

    const report_context context_;  // a copy: the caller's may be a temporary
    output& out_;
    std::vector<completed_test> results_;  // arrival order
};

}  // namespace

std::unique_ptr<reporter> make_junit_reporter(const report_context& context, output& out) {
    return std::make_unique<junit_reporter>(context, out);
}

}  // namespace runner
