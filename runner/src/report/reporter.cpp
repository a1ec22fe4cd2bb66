#include "report/formats.hpp"

namespace runner {

std::unique_ptr<reporter> make_reporter(const report_context& context, output& out) {
    std::unique_ptr<reporter> report;
    switch (context.options->format) {
        case output_format::pretty: report = make_pretty_reporter(context, out); break;
        case output_format::terse: report = make_terse_reporter(context, out); break;
        case output_format::json: report = make_json_reporter(context, out); break;
        case output_format::junit: report = make_junit_reporter(context, out); break;
    }
    if (context.options->logfile) report = make_logfile_reporter(std::move(report), *context.options->logfile, context);
    return report;
}

}  // namespace runner
