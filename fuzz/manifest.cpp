// The JSON reader and the manifest lookup on arbitrary text.
//
// The reader must agree with the library it wraps on which texts are JSON,
// add its two rules (a NUL byte, or anything but whitespace after the value,
// is an error; the latter with "trailing characters"), and locate every
// error. The lookup must agree with a navigation written with the library's
// own accessors, and point into the parsed value rather than copy.

#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "handoff/handoff.hpp"
#include "platform/json_reader.hpp"

namespace {

const platform::json_value* member(const platform::json_value& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const std::string* expected_install_path(const platform::json_value& manifest) {
    const platform::json_value* plugins = member(manifest, "plugins");
    const platform::json_value* records = plugins ? member(*plugins, "zun@nolak") : nullptr;
    if (records == nullptr || !records->is_array() || records->empty()) return nullptr;
    const platform::json_value* path = member(records->at(0), "installPath");
    if (path == nullptr || !path->is_string()) return nullptr;
    return &path->get_ref<const std::string&>();
}

// Whether the text starts with one complete value (whatever follows it).
bool starts_with_value(std::string_view text) {
    nlohmann::json ignored;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(ignored, false);
    return nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, false);
}

void check_lookup(const platform::json_value& manifest) {
    const auto got = handoff::extract_install_path(manifest);
    const std::string* expected = expected_install_path(manifest);
    FUZZ_CHECK(got.has_value() == (expected != nullptr), "lookup %s, navigation %s", got ? "present" : "absent",
               expected ? "present" : "absent");
    if (got) FUZZ_CHECK(got->data() == expected->data() && got->size() == expected->size(), "not a view into the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto parsed = platform::parse_json(text);
    const bool has_nul = text.find('\0') != std::string_view::npos;

    if (has_nul) {
        FUZZ_CHECK(!parsed.has_value(), "a text with a NUL byte was accepted");
    } else {
        FUZZ_CHECK(parsed.has_value() == nlohmann::json::accept(text), "reader %s, library %s",
                   parsed ? "accepts" : "rejects", parsed ? "rejects" : "accepts");
    }
    if (!parsed) {
        const platform::json_error& error = parsed.error();
        FUZZ_CHECK(!error.message.empty(), "an error without a message");
        FUZZ_CHECK(error.line >= 1 && error.column >= 1, "error '%s' at line %zu, column %zu", error.message.c_str(),
                   error.line, error.column);
        if (!has_nul && starts_with_value(text)) {
            FUZZ_CHECK(error.message == "trailing characters", "a value and more gave '%s'", error.message.c_str());
        }
        return 0;
    }

    check_lookup(*parsed);
    // What the reader gives back reads back the same, and looks up the same.
    const auto again = platform::parse_json(parsed->dump());
    FUZZ_CHECK(again.has_value() && *again == *parsed, "the dump of a parsed value does not read back");
    check_lookup(*again);
    return 0;
}
