#include <stdexcept>
#include <vector>

#include "report/format_table.hpp"
#include "report/logfile.hpp"

namespace runner {
namespace {

// Sends every event to each listener in turn, then what the event wrote to
// the report's output on, so that an event's text goes out in one write
// where it fits; the run succeeded when the first listener (the report
// format) says so. `outputs` are files that listeners write to, kept open
// as long as the listeners.
class fanout_reporter final : public reporter {
public:
    fanout_reporter(std::vector<std::unique_ptr<reporter>> listeners, std::vector<std::unique_ptr<output>> outputs,
                    output& report)
        : outputs_(std::move(outputs)), listeners_(std::move(listeners)), report_(report) {}

    void run_started(const run_started_event& event) override { each(&reporter::run_started, event); }
    void test_started(const test_case& test) override { each(&reporter::test_started, test); }
    void test_running_long(const test_case& test) override { each(&reporter::test_running_long, test); }
    void test_finished(const completed_test& done) override { each(&reporter::test_finished, done); }
    bool run_finished(const run_summary& summary) override {
        const bool succeeded = listeners_.front()->run_finished(summary);
        for (std::size_t i = 1; i < listeners_.size(); ++i) listeners_[i]->run_finished(summary);
        report_.flush();
        return succeeded;
    }
    void listing_started() override { each(&reporter::listing_started); }
    void listing_entry(const test_case& test, listing_kind kind) override {
        each(&reporter::listing_entry, test, kind);
    }
    void listing_finished(const listing_counts& counts) override { each(&reporter::listing_finished, counts); }

private:
    template <class... Event, class... Args>
    void each(void (reporter::*event)(Event...), Args&&... args) {
        for (const auto& listener : listeners_) ((*listener).*event)(args...);
        report_.flush();
    }

    std::vector<std::unique_ptr<output>> outputs_;  // outlive the listeners that write to them
    std::vector<std::unique_ptr<reporter>> listeners_;
    output& report_;
};

}  // namespace

std::unique_ptr<reporter> make_reporter(std::string_view format, const report_context& context, output& out,
                                        const report_files& files) {
    const report_format* row = find_format(format);
    if (row == nullptr) throw std::invalid_argument("no report format " + std::string(format));
    std::vector<std::unique_ptr<reporter>> listeners;
    std::vector<std::unique_ptr<output>> outputs;
    listeners.push_back(row->make(context, out));
    if (files.logfile) listeners.push_back(make_logfile_reporter(*files.logfile));
    if (files.xml_file) {
        auto& file = outputs.emplace_back(std::make_unique<file_output>("XML output file", *files.xml_file));
        report_context file_context = context;
        file_context.color = false;
        listeners.push_back(find_format("junit")->make(file_context, *file));
    }
    return std::make_unique<fanout_reporter>(std::move(listeners), std::move(outputs), out);
}

}  // namespace runner
