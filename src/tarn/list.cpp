/*
 * Prints the registered listeners as an aligned table. The store's listing is turned into rows of
 * text cells, with a header row first, and the formatter measures all rows before it pads any.
 * Only the table goes to standard output; notices and errors go to standard error.
 */
#include <algorithm>
#include <array>

#include "tarn/commands.hpp"
#include "tarn/listeners.hpp"
#include "tarn/output.hpp"

namespace tarn {
namespace {

constexpr std::size_t column_count = 6;
using row = std::array<std::string, column_count>;

std::string format_table(const std::vector<row>& rows) {
    std::array<std::size_t, column_count> widths{};
    for (const auto& cells : rows) {
        for (std::size_t i = 0; i < column_count; ++i) widths[i] = std::max(widths[i], cells[i].size());
    }
    std::string text;
    for (const auto& cells : rows) {
        std::string line;
        for (std::size_t i = 0; i < column_count; ++i) {
            line += cells[i];
            // Two spaces separate columns: with "alpha" as the widest id, "ID" gets 5 - 2 + 2 = 5
            // spaces. The last column needs none.
            if (i + 1 < column_count) line.append(widths[i] - cells[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace

int run_list(const context& where) {
    if (!where.zun_home) return failed(no_store_message);
    const auto found = list_listeners(*where.zun_home);
    if (!found) return failed(found.error().message);
    // Reported before the check for an empty list, so skipped entries are named even when no
    // listener is left.
    for (const auto& skipped : found->skipped) report_error("skipped " + skipped);
    const auto& listeners = found->listeners;
    if (listeners.empty()) {
        write_err("No tarns.\n");
        return exit_ok;
    }
    std::vector<row> rows{{"ID", "PID", "STATE", "WAITING", "MODE", "STARTED"}};
    for (const auto& listener : listeners) {
        const auto& record = listener.record;
        // A missing record is tested first, because such a listener also has `live` false and
        // would pass for stale.
        rows.push_back({listener.id,
                        record && record->pid ? std::to_string(*record->pid) : "?",
                        !record ? "unreadable" : listener.live ? "live" : "stale",
                        std::to_string(listener.waiting),
                        record && !record->mode.empty() ? record->mode : "-",
                        record && !record->started.empty() ? record->started : "-"});
    }
    return write_out(format_table(rows)) ? exit_ok : exit_failure;
}

}  // namespace tarn
