#include "settings/command_line.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "runner/text.hpp"

namespace runner {
namespace {

parse_failure rejected(std::string message) { return {std::move(message)}; }

// Options without a long form (an empty long name) are never matched by
// "--NAME": "--=x" is an unknown option like any other.
const option_def* find_long(std::string_view name) {
    const auto found = std::ranges::find(option_table, name, &option_def::long_name);
    return name.empty() || found == option_table.end() ? nullptr : &*found;
}

const option_def* find_short(char name) {
    const auto found = std::ranges::find(option_table, name, &option_def::short_name);
    return found == option_table.end() ? nullptr : &*found;
}

// Bytes of the character at the start of `text`, so that an unknown short
// option is quoted whole: a well-formed UTF-8 sequence, or else one byte.
std::size_t character_length(std::string_view text) {
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text.front()));
    return length > 1 && valid_utf8_prefix(text.substr(0, length)) == length ? length : 1;
}

class splitter {
public:
    explicit splitter(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    std::variant<split_line, parse_failure> run() {
        bool options_ended = false;
        for (next_ = 1; next_ < arguments_.size();) {
            const std::string& argument = arguments_[next_++];
            std::optional<parse_failure> failure;
            if (options_ended || argument.size() < 2 || argument[0] != '-') {
                line_.filters.push_back(argument);
            } else if (argument == "--") {
                options_ended = true;
            } else if (argument[1] == '-') {
                failure = long_option(std::string_view(argument).substr(2));
            } else {
                failure = short_options(std::string_view(argument).substr(1));
            }
            if (failure) return *std::move(failure);
        }
        return std::move(line_);
    }

private:
    std::optional<parse_failure> long_option(std::string_view text) {
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const option_def* def = find_long(name);
        if (def == nullptr) return rejected("Unrecognized option: " + quoted(name));
        if (equals != std::string_view::npos) {
            if (!def->takes_argument()) return rejected("Option " + quoted(name) + " does not take an argument");
            return record(*def, std::string(text.substr(equals + 1)));
        }
        return def->takes_argument() ? record_next_argument(*def, name) : record(*def, {});
    }

    // "-hq" is -h and -q; an option with an argument takes the rest of the
    // text, or else the next argument.
    std::optional<parse_failure> short_options(std::string_view text) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const option_def* def = find_short(text[at]);
            if (def == nullptr) {
                return rejected("Unrecognized option: " + quoted(text.substr(at, character_length(text.substr(at)))));
            }
            if (!def->takes_argument()) {
                if (auto failure = record(*def, {})) return failure;
                continue;
            }
            const std::string_view rest = text.substr(at + 1);
            if (!rest.empty()) return record(*def, std::string(rest));
            return record_next_argument(*def, text.substr(at, 1));
        }
        return std::nullopt;
    }

    std::optional<parse_failure> record_next_argument(const option_def& def, std::string_view typed) {
        if (next_ >= arguments_.size()) return rejected("Argument to option " + quoted(typed) + " missing");
        return record(def, arguments_[next_++]);
    }

    std::optional<parse_failure> record(const option_def& def, std::string value) {
        auto& values = line_.given[static_cast<std::size_t>(def.id)];
        if (!values.empty() && !def.repeatable) {
            return rejected("Option " + quoted(def.name()) + " given more than once");
        }
        values.push_back(std::move(value));
        return std::nullopt;
    }

    const std::vector<std::string>& arguments_;
    std::size_t next_ = 1;
    split_line line_;
};

}  // namespace

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::variant<split_line, parse_failure> split_arguments(const std::vector<std::string>& arguments) {
    return splitter(arguments).run();
}

}  // namespace runner
