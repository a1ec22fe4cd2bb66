#include "runner/run_suite.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include "c_stream.hpp"
#include "capture_internal.hpp"
#include "crash.hpp"
#include "executor.hpp"
#include "exit_status.hpp"
#include "failure_report.hpp"
#include "fork_server.hpp"
#include "isolated_child.hpp"
#include "isolation.hpp"
#include "settings/options.hpp"
#include "os/process.hpp"
#include "os/terminal.hpp"
#include "sanitizer.hpp"
#include "report/events.hpp"
#include "report/format_table.hpp"
#include "report/output.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "run_interruption.hpp"
#include "scheduler.hpp"
#include "selection.hpp"
#include "test_table.hpp"
#include "shared_fixture_internal.hpp"

namespace runner {
namespace {

// Writes one of the runner's fatal messages to standard error or, when that
// cannot take it (the process started without it), to standard output.
void write_fatal(std::string_view text) {
    for (std::FILE* stream : {runner_error_stream(), runner_output_stream()}) {
        if (write_flushed(stream, text)) return;
        std::clearerr(stream);
    }
}

[[noreturn]] void fail_run(std::string_view message) {
    write_fatal(format("error: {}\n", message));
    os::exit_now(failure_exit_status);
}

// A malformed setting fails the runner's own thread like a failed check.
[[noreturn]] void fail_setting(std::string_view message) {
    write_fatal(failure_report(message, std::source_location::current()));
    os::exit_now(failure_exit_status);
}

// The console formats show the notice at the head of the report, as it
// always was; in a document that programs read it would break the first
// line, so there it goes to standard error, as a line of its own.
void warn_logfile_deprecated(const report_format& report_format, output& report) {
    constexpr std::string_view notice = "warning: `--logfile` is deprecated";
    if (report_format.machine_readable) {
        write_runner_notice(std::string(notice) + "\n");
    } else {
        report.write(notice);
        report.flush();
    }
}

std::size_t concurrency(const run_options& options) {
    if (!options.test_threads) fail_setting(options.test_threads.error().message);
    return *options.test_threads;
}

std::uint64_t shuffle_seed(const run_options& options) {
    if (options.shuffle_seed) return *options.shuffle_seed;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives a negative count, which the unsigned cast below would
    // turn into a huge seed.
    if (since_epoch.count() < 0) fail_setting("Failed to get system time");
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void list_tests(const selection& selected, reporter& report) {
    listing_counts counts;
    report.listing_started();
    for (const test_case& test : selected.tests) {
        const listing_kind kind = test.bench ? listing_kind::benchmark : listing_kind::test;
        report.listing_entry(test, kind);
        // An ignored entry counts twice: once under its kind here and once in `ignored`.
        ++(kind == listing_kind::test ? counts.tests : counts.benchmarks);
        if (test.ignore) ++counts.ignored;
    }
    report.listing_finished(counts);
}

// Runs the selection; returns whether every test passed. `leaked_elsewhere`
// tells of leaks the sanitizer found in the run's worker.
bool run_selected(selection& selected, const run_options& options, reporter& report, std::size_t threads,
                  bool& leaked_elsewhere) {
    std::optional<std::uint64_t> seed;
    if (options.shuffle || options.shuffle_seed) {
        seed = shuffle_seed(options);
        shuffle_tests(selected.tests, *seed);
    }
    // A repeated run holds the selection once per round, in the same order.
    const std::size_t round_size = selected.tests.size();
    std::vector<test_case> rounds;
    rounds.reserve(round_size * options.repeat.rounds);
    for (std::size_t round = 0; round < options.repeat.rounds; ++round) {
        rounds.insert(rounds.end(), selected.tests.begin(), selected.tests.end());
    }
    const shared_tests tests = std::make_shared<const std::vector<test_case>>(std::move(rounds));

    run_summary summary;
    summary.total = tests->size();
    summary.filtered_out = selected.filtered_out;

    schedule plan;
    plan.concurrency = threads;
    plan.capture = !options.capture_off;
    plan.fail_fast = options.fail_fast;
    plan.show_output = options.show_output;
    plan.run_tests = options.run_tests;
    plan.run_benchmarks = options.run_benchmarks;
    plan.time = options.time ? &*options.time : nullptr;
    plan.isolation = options.isolation;
    // Under a debugger the tests run here, where its breakpoints are.
    if (plan.isolation && !plan.isolation->process_per_test && os::debugger_attached()) plan.isolation.reset();
    plan.retries = options.retries;
    plan.flaky_fails = options.flaky_fails;
    if (options.repeat.rounds > 1) plan.round_size = round_size;
    plan.until_failure = options.repeat.until_failure;
    if (plan.isolation) os::end_isolated_children_with_the_run();
    plan.executor = make_executor(plan.isolation, plan.capture);

    const auto start = std::chrono::steady_clock::now();
    report.run_started({tests->size(), seed});
    run_tests(tests, plan, report, summary);
    // The worker tears down the shared fixtures it made as it ends.
    shared_tear_down torn_down = plan.executor->finish();
    leaked_elsewhere = torn_down.leaked;
    // Shared fixtures are torn down once no test runs any more: not after a
    // stop at the first failure, which leaves the tests still running be.
    std::string tear_down_output;
    std::vector<std::string> not_torn_down;
    if (!(plan.fail_fast && !summary.succeeded())) {
        not_torn_down = tear_down_shared_fixtures(&tear_down_output);
        tear_down_output = torn_down.output + tear_down_output;
        not_torn_down.insert(not_torn_down.begin(), torn_down.failures.begin(), torn_down.failures.end());
    }
    summary.elapsed = std::chrono::steady_clock::now() - start;
    const bool succeeded = report.run_finished(summary);
    // After a crash, the process now dies of it; the premature exit file stays.
    crash_watch::end_of_run();
    // After an interruption, the process now ends by it; likewise.
    run_interruption::end_of_run();
    if (!not_torn_down.empty() && !tear_down_output.empty()) write_runner_notice(tear_down_output);
    for (const std::string& failure : not_torn_down) write_fatal(format("error: {}\n", failure));
    return succeeded && not_torn_down.empty();
}

// The premature exit file tells a test engine that the run has not ended
// normally yet: it exists from the start of the run until its normal end
// (pass or fail), so that a crash or a kill leaves it behind.
void remove_premature_exit_file(const std::optional<std::string>& path) {
    if (!path) return;
    std::error_code error;
    // With an error code, remove() does not throw, and a file that is already gone is no error.
    // The path's bytes are taken as UTF-8.
    std::filesystem::remove(std::filesystem::path(std::u8string(path->begin(), path->end())), error);
    if (error) fail_run(format("failed to remove premature exit file '{}': {}", *path, debug(error)));
}

// What every start of this executable does first.
void start_process() {
    os::prepare_process();
    set_backtrace_enabled(backtrace_wanted(process_env));
}

// The run that the arguments and settings ask for, or this process's part
// in another run's (a test's child, a worker).
void run_as_asked(const std::vector<std::string>& arguments, const test_table& table) {
    parse_result parsed = parse_command_line(arguments, process_env);
    if (auto* failure = std::get_if<parse_failure>(&parsed)) fail_run(failure->message);
    if (auto* failure = std::get_if<setting_failure>(&parsed)) fail_setting(failure->message);

    try {
        if (auto* help = std::get_if<help_request>(&parsed)) {
            stdout_output help_output(false);
            help_output.write(help->text);
            help_output.flush();
            return;
        }
        const run_options& options = std::get<run_options>(parsed);
        if (options.isolated_child) run_as_isolated_child(*options.isolated_child, table);
        if (options.worker) run_as_worker(*options.worker, table);
        // Out of process, the worker and each test's process are forked
        // from this process as it is now: one thread, its settings read,
        // nothing of the run begun yet. A child goes on as this executable
        // started again for it would (its settings then say what it is to
        // do), without the start.
        if (options.isolation && !options.list) {
            // (The table was checked before the fork.)
            index_names(table);
            os::start_fork_server([program = arguments.empty() ? std::string() : arguments.front(), &table] {
                start_process();
                run_as_asked({program}, table);
            });
        }
        // Creating it says that this executable runs one shard of the tests.
        if (options.shard_status_file) file_output("shard status file", *options.shard_status_file);
        if (options.premature_exit_file) file_output("premature exit file", *options.premature_exit_file);

        report_context context;
        context.show_output = options.show_output;
        context.time = options.time;
        context.color = options.color == color_choice::always ||
                        (options.color == color_choice::auto_ && !options.capture_off && os::stdout_is_terminal());
        std::FILE* report_stream = stdout;
        if (!options.list && !options.capture_off) {
            // Before the first report write: the report then goes where no
            // test can write.
            report_stream = install_output_capture();
        }
        stdout_output out(context.color, report_stream);
        if (options.logfile) warn_logfile_deprecated(*find_format(options.format), out);

        selection selected = select_tests(table, options);
        const std::size_t threads = options.list ? 1 : concurrency(options);
        context.concurrency = threads;
        report_files files;
        files.logfile = options.logfile;
        // A test engine's XML file reports runs; a listing has no JUnit form.
        if (!options.list) files.xml_file = options.xml_output_file;
        auto report = make_reporter(options.format, context, out, files);

        if (options.list) {
            list_tests(selected, *report);
            remove_premature_exit_file(options.premature_exit_file);
            return;
        }
        bool leaked_in_the_worker = false;
        bool succeeded = run_selected(selected, options, *report, threads, leaked_in_the_worker);
        // A run that fails ends the process before the sanitizer's own leak
        // check at exit would run: the run looks for leaks itself, and a
        // leak fails it, pass or fail.
        if (sanitizer::found_leaks() || leaked_in_the_worker) {
            write_runner_notice("error: the run leaked memory (see the sanitizer's report above)\n");
            succeeded = false;
        }
        remove_premature_exit_file(options.premature_exit_file);
        if (succeeded) return;
        os::exit_now(failure_exit_status);
    } catch (const output_error& error) {
        fail_run(std::string("io error when listing tests: ") + error.what());
    } catch (const fatal_runner_error& error) {
        fail_setting(error.what());
    } catch (const std::system_error& error) {
        fail_setting(format("failed to capture the standard streams: {}", debug(error.code())));
    }
}

}  // namespace

std::vector<std::string> process_arguments(int argc, char** argv) { return os::arguments(argc, argv); }

void run_suite(const std::vector<std::string>& arguments, test_table table) {
    start_process();
    if (const auto twice = duplicate_name(table)) fail_run(*twice);
    run_as_asked(arguments, table);
}

}  // namespace runner
