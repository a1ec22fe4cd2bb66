// The JSON-line and JUnit writers fed arbitrary names, notes and output
// bytes. Every JSON line is one object that a JSON library reads, carrying
// the texts lossily decoded and the times exactly; the XML document is one
// line of well-formed XML (checked by the reader below) whose test cases
// carry the names and the output, cleaned of what XML cannot hold.
//
// Input: a flags byte, then NUL-separated pieces, three per test: a control
// byte followed by the name, the captured output, the note.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "report/events.hpp"
#include "runner/text.hpp"

namespace {

using runner::result_kind;

// read_input picks an entry by index modulo the array's size, and check_json compares the printed
// time with exact equality. The values therefore stress the number writer: zero, the smallest
// positive double (5e-324), a huge one, and 0.1, which has no exact binary form.
constexpr std::array<double, 8> sample_times{0.0, 1e-9, 0.0123456, 2.0, 123456.789, 5e-324, 1e300, 0.1};

// ---- what XML can hold -------------------------------------------------

bool is_xml_char(std::uint32_t c) {
    // The gaps are deliberate: the control characters below 0x20 other than tab, line feed and
    // carriage return, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point at `at` of valid UTF-8, and its length.
std::uint32_t code_point(std::string_view text, std::size_t at, std::size_t& length) {
    // Nothing is checked here, so callers must pass valid UTF-8 with `at` on the first byte of a
    // character: xml_clean decodes first, and document() validates first. The length is at least
    // 1, so loops that advance by it end.
    const auto b0 = static_cast<unsigned char>(text[at]);
    length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    std::uint32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1Fu) : length == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    // Each continuation byte adds its low six bits. For E2 82 AC the lead byte leaves 0x2, the
    // second byte makes 0x82 and the third 0x20AC.
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
    return c;
}

// The inverse of code_point. U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3, and 0x80 | 0x29
// gives A9. Surrogates and values above 0x10FFFF are not rejected here; both callers pass only
// what is_xml_char admits, or U+FFFD.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Bytes as the XML document must carry them: decoded, and every character
// that XML 1.0 forbids replaced by U+FFFD.
std::string xml_clean(std::string_view bytes) {
    // Decoding has to come first, because code_point reads its continuation bytes without checks.
    const std::string text = runner::decode_utf8_lossy(bytes);
    std::string clean;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::uint32_t c = code_point(text, at, length);
        // Each forbidden character becomes exactly one U+FFFD: the bytes 'a', 0x01, 'b' come out
        // as 'a', U+FFFD, 'b'.
        append_utf8(clean, is_xml_char(c) ? c : 0xFFFD);
        at += length;
    }
    return clean;
}

// ---- a small well-formedness reader ------------------------------------

struct xml_element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // A vector of the type still being defined is allowed since C++17, provided the type is
    // complete before a member of the vector is used.
    std::vector<xml_element> children;
    // Character data before, between and after the children is appended to this one string, so its
    // position relative to them is not kept.
    std::string text;  // character data, CDATA and references resolved

    // A missing attribute gives nullptr, while one with an empty value gives a pointer to an empty
    // string. The pointer refers into this element and is valid only as long as its attributes
    // stay unchanged.
    const std::string* attribute(std::string_view key) const {
        for (const auto& [attribute_name, value] : attributes) {
            if (attribute_name == key) return &value;
        }
        return nullptr;
    }
};

// A recursive-descent reader with a single cursor, `at_`, that only moves forward, so one object
// reads one document. It keeps a view, so the text must outlive the reader; the elements it
// returns own copies of their strings.
class xml_reader {
public:
    explicit xml_reader(std::string_view text) : text_(text) {}

    // The root element of a one-line document: the declaration, one
    // element, one line break. Stops the fuzzer on anything else.
    xml_element document() {
        // This must precede the loop below, since code_point relies on valid UTF-8. With the whole
        // text checked up front, the parsing methods can work byte by byte.
        FUZZ_CHECK(fuzz::is_valid_utf8(text_), "the XML is not valid UTF-8");
        for (std::size_t at = 0; at < text_.size();) {
            std::size_t length = 0;
            const std::uint32_t c = code_point(text_, at, length);
            FUZZ_CHECK(is_xml_char(c), "the XML holds the forbidden character U+%04X", c);
            // A line feed is accepted only as the very last byte, and a carriage return nowhere.
            // Line breaks inside names or output must therefore appear as references.
            FUZZ_CHECK(c != '\r' && (c != '\n' || at + 1 == text_.size()), "the XML is not one line");
            at += length;
        }
        expect(R"(<?xml version="1.0" encoding="UTF-8"?>)");
        xml_element root = element();
        // The element's own parsing stops right after its end tag, so these two checks are what
        // rule out a second root or trailing text.
        expect("\n");
        FUZZ_CHECK(at_ == text_.size(), "text after the root element");
        return root;
    }

private:
    [[noreturn]] void malformed(const char* what) {
        // Prints at most 80 bytes from the cursor. `at_` never passes the end of the text, so the
        // subtraction cannot wrap.
        FUZZ_CHECK(false, "malformed XML at byte %zu (%s): %.*s", at_, what,
                   static_cast<int>(std::min<std::size_t>(80, text_.size() - at_)), text_.data() + at_);
        // Keeps the [[noreturn]] promise as far as the compiler can see, whatever the macro
        // expands to.
        std::abort();
    }

    // substr shortens the piece near the end of the text, so a truncated match compares unequal
    // instead of reading past the end.
    bool next_is(std::string_view piece) const { return text_.substr(at_, piece.size()) == piece; }

    void expect(std::string_view piece) {
        if (!next_is(piece)) malformed("expected text missing");
        at_ += piece.size();
    }

    // Only ASCII names are accepted, a narrower set than XML allows; an element or attribute name
    // outside it counts as malformed.
    static bool name_start(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }
    static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    std::string name() {
        if (at_ >= text_.size() || !name_start(text_[at_])) malformed("a name must start here");
        const std::size_t begin = at_;
        while (at_ < text_.size() && name_char(text_[at_])) ++at_;
        return std::string(text_.substr(begin, at_ - begin));
    }

    void skip_spaces() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }

    // "&...;" at the cursor, resolved.
    void reference(std::string& out) {
        expect("&");
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos) malformed("unterminated reference");
        const std::string_view body = text_.substr(at_, end - at_);
        // The cursor moves past the ';' before the body is resolved, so a failure below reports
        // the position after the reference.
        at_ = end + 1;
        // These five are the entities XML predefines. No others can be declared, because element()
        // rejects any "<!" that does not open a CDATA section.
        if (body == "amp") out += '&';
        else if (body == "lt") out += '<';
        else if (body == "gt") out += '>';
        else if (body == "quot") out += '"';
        else if (body == "apos") out += '\'';
        else if (body.size() > 1 && body[0] == '#') {
            const bool hex = body[1] == 'x';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            // Seven digits at most keep the sum within 32 bits: the largest, 0xFFFFFFF, is
            // 268435455. A bare "#x" leaves no digits and is rejected too.
            if (digits.empty() || digits.size() > 7) malformed("bad character reference");
            std::uint32_t c = 0;
            for (const char d : digits) {
                int value = -1;
                if (d >= '0' && d <= '9') value = d - '0';
                else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
                if (value < 0) malformed("bad digit in a character reference");
                // For "#x41" the value goes from 4 to 4 * 16 + 1 = 65, which is 'A'; for "#10" it
                // goes from 1 to 10, a line feed.
                c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
            }
            // The scan in document() sees only raw characters, so a forbidden one written as a
            // reference has to be caught here. The test also keeps append_utf8 within its valid
            // range.
            if (!is_xml_char(c)) malformed("reference to a forbidden character");
            append_utf8(out, c);
        } else {
            malformed("unknown entity");
        }
    }

    // Accepts only double quotes, although XML allows single ones as well. The value is returned
    // with its references resolved, ready to compare with xml_clean's result.
    std::string attribute_value() {
        expect("\"");
        std::string value;
        for (;;) {
            if (at_ >= text_.size()) malformed("unterminated attribute");
            const char c = text_[at_];
            if (c == '"') break;
            if (c == '<') malformed("'<' in an attribute");
            // XML parsers turn raw tabs and line breaks in attributes into spaces, so the text
            // would be altered on reading. Written as references they survive, and those go
            // through reference() below.
            if (c == '\t' || c == '\n' || c == '\r') malformed("a raw white-space control in an attribute");
            if (c == '&') {
                // reference() moves the cursor past the ';' itself, so this branch must not
                // advance it again.
                reference(value);
            } else {
                value += c;
                ++at_;
            }
        }
        ++at_;
        return value;
    }

    xml_element element() {
        // The root is level 1 and eight levels are allowed, which bounds the recursion. Both
        // successful returns decrement the count, so siblings do not add up.
        if (++depth_ > 8) malformed("nested too deep");
        expect("<");
        xml_element result;
        result.name = name();
        for (;;) {
            // Remembers where the previous name or value ended, to tell whether any space
            // followed. In `<a b="1"c="2">` the cursor has not moved when `c` is reached, so the
            // tag is rejected.
            const std::size_t before = at_;
            skip_spaces();
            if (next_is("/>")) {
                at_ += 2;
                --depth_;
                return result;
            }
            if (next_is(">")) {
                ++at_;
                break;
            }
            if (at_ == before) malformed("attributes need a space before them");
            std::string key = name();
            expect("=");
            std::string value = attribute_value();
            // Checked before the pair is stored, since XML forbids repeating an attribute and
            // attribute() would return only the first.
            if (result.attribute(key) != nullptr) malformed("a repeated attribute");
            result.attributes.emplace_back(std::move(key), std::move(value));
        }
        for (;;) {
            if (at_ >= text_.size()) malformed("unterminated element");
            // The order of these tests matters: "</", the CDATA opening, "<!" and "<?" all begin
            // with "<", so the plain "<" that starts a child has to come after them.
            if (next_is("</")) {
                at_ += 2;
                if (name() != result.name) malformed("end tag of another element");
                skip_spaces();
                expect(">");
                --depth_;
                return result;
            }
            if (next_is("<![CDATA[")) {
                at_ += 9;
                // A section ends at the first "]]>", and nothing inside it is resolved. Text
                // holding "]]>" must be split over two sections: `<![CDATA[a]]]]><![CDATA[>b]]>`
                // yields "a]]" and then ">b", which the appends join to "a]]>b".
                const std::size_t end = text_.find("]]>", at_);
                if (end == std::string_view::npos) malformed("unterminated CDATA section");
                result.text += text_.substr(at_, end - at_);
                at_ = end + 3;
            } else if (next_is("<!") || next_is("<?")) {
                malformed("markup that this document never holds");
            } else if (next_is("<")) {
                result.children.push_back(element());
            } else if (next_is("&")) {
                reference(result.text);
            } else {
                // XML forbids this sequence in plain character data, even outside any CDATA
                // section.
                if (next_is("]]>")) malformed("']]>' in character data");
                result.text += text_[at_++];
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

// ---- the run fed to both writers ----------------------------------------

struct fed_test {
    // The name, output and note are raw input bytes that need not be valid UTF-8; the checks
    // decode or clean them before comparing.
    std::string name;
    std::string output;
    std::string note;
    result_kind kind = result_kind::passed;
    runner::test_type type = runner::test_type::integration_test;
    bool ignore_message = false;
    bool timeout_notice = false;
    // Reaches the reports only when the run has timing on and the test is not ignored.
    double seconds = 0;
};

struct fed_run {
    bool show_output = false;
    bool timing = false;
    std::optional<std::uint64_t> seed;
    std::vector<fed_test> tests;
};

// Needs at least one byte, which the entry point ensures by returning early on empty input.
fed_run read_input(const std::uint8_t* data, std::size_t size) {
    fed_run run;
    const std::uint8_t flags = data[0];
    run.show_output = (flags & 1) != 0;
    run.timing = (flags & 2) != 0;
    // Bit 2 is set whenever this runs, so the seed lies just below the 64-bit maximum: flags of 4
    // give 18446744073709551611, which fits neither a signed 64-bit integer nor a double exactly.
    if ((flags & 4) != 0) run.seed = 0xFFFFFFFFFFFFFFFFull - flags;
    const std::vector<std::string> pieces = fuzz::split_at_nul(fuzz::as_text(data + 1, size - 1));
    // At most eight tests are read, and later pieces are dropped. A last group that is cut short
    // leaves the output or note empty.
    for (std::size_t i = 0; i < pieces.size() && run.tests.size() < 8; i += 3) {
        fed_test test;
        const std::string& head = pieces[i];
        // An empty piece still makes a test: control 0, an empty name and the kind `passed`.
        const unsigned control = head.empty() ? 0 : static_cast<unsigned char>(head[0]);
        test.name = head.empty() ? std::string() : head.substr(1);
        if (i + 1 < pieces.size()) test.output = pieces[i + 1];
        if (i + 2 < pieces.size()) test.note = pieces[i + 2];
        constexpr result_kind kinds[] = {result_kind::passed,  result_kind::failed,      result_kind::failed_with_note,
                                         result_kind::ignored, result_kind::time_failed, result_kind::measured};
        // All choices share the bits of one byte. Control 0x45 (69) gives kind 69 % 6 = 3,
        // ignored; type 11 % 4 = 3; an ignore message, as 0x40 is set; no timeout notice; and time
        // index 8 % 8 = 0.
        test.kind = kinds[control % 6];
        test.type = static_cast<runner::test_type>((control / 6) % 4);
        test.ignore_message = (control & 0x40) != 0;
        test.timeout_notice = (control & 0x80) != 0;
        test.seconds = sample_times[(control >> 3) % sample_times.size()];
        run.tests.push_back(std::move(test));
    }
    return run;
}

// Shared by the summary in feed and the expected count in check_junit, so both agree that a test
// failing on time is a failure.
bool failed_kind(result_kind kind) {
    return kind == result_kind::failed || kind == result_kind::failed_with_note || kind == result_kind::time_failed;
}

// Sends the run through `report`, as the scheduler would.
void feed(runner::reporter& report, const fed_run& run, const std::vector<runner::test_case>& records) {
    // The calls keep a fixed order: run start, then for each test its start, an optional notice
    // and its result, then the run end. `records[i]` must describe `run.tests[i]`, and check_json
    // depends on this order to find its lines.
    runner::run_summary summary;
    summary.total = run.tests.size();
    summary.filtered_out = 3;
    summary.elapsed = std::chrono::duration<double>(1.5);
    report.run_started({run.tests.size(), run.seed});
    for (std::size_t i = 0; i < run.tests.size(); ++i) {
        const fed_test& test = run.tests[i];
        report.test_started(records[i]);
        if (test.timeout_notice) report.test_running_long(records[i]);
        runner::completed_test done;
        // Points into `records`, which must therefore stay in place while the reporter may read
        // it.
        done.test = &records[i];
        done.result.kind = test.kind;
        done.result.note = test.note;
        if (run.timing && test.kind != result_kind::ignored) done.exec_time = std::chrono::duration<double>(test.seconds);
        // In two chunks, as a capture may hold it: the reports must join them.
        const std::size_t half = test.output.size() / 2;
        // The cut is made by bytes and may fall inside a character: a lone two-byte character is
        // split 1 and 1. The chunks must be joined before decoding, or each half would be decoded
        // as broken text.
        done.output = runner::captured_output({test.output.substr(0, half), test.output.substr(half)});
        report.test_finished(done);
        if (failed_kind(test.kind)) ++summary.failed;
        else if (test.kind == result_kind::ignored) ++summary.ignored;
        else if (test.kind == result_kind::measured) ++summary.measured;
        else ++summary.passed;
    }
    report.run_finished(summary);
}

void feed_listing(runner::reporter& report, const std::vector<runner::test_case>& records) {
    report.listing_started();
    runner::listing_counts counts;
    for (const runner::test_case& record : records) {
        report.listing_entry(record, record.bench ? runner::listing_kind::benchmark : runner::listing_kind::test);
        // The conditional yields a reference to one of the two counters, which is then
        // incremented. An ignored record is counted here and again as ignored.
        ++(record.bench ? counts.benchmarks : counts.tests);
        if (record.ignore) ++counts.ignored;
    }
    report.listing_finished(counts);
}

// Expected texts come from the runner's own decoder, so the comparisons test that the writers
// apply it to the right bytes.
std::string decoded(std::string_view bytes) { return runner::decode_utf8_lossy(bytes); }

// ---- the checks ------------------------------------------------------------

std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // The final line needs its line break too; without one the search finds nothing and the
        // check fails.
        FUZZ_CHECK(end != std::string::npos, "a JSON line without its line break");
        const std::string_view line = std::string_view(text).substr(start, end - start);
        FUZZ_CHECK(line.starts_with("{ ") && line.ends_with(" }"), "a JSON line not framed by '{ ' and ' }'");
        // The last argument turns exceptions off: a syntax error returns a discarded value, which
        // the next check reports together with the line.
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        FUZZ_CHECK(!value.is_discarded() && value.is_object(), "a JSON line that is no object: %.*s",
                   static_cast<int>(std::min<std::size_t>(200, line.size())), line.data());
        lines.push_back(std::move(value));
        start = end + 1;
    }
    return lines;
}

void check_json(const fed_run& run, const std::vector<runner::test_case>& records,
                const runner::report_context& context) {
    // The reporter is a temporary that is destroyed at the end of this statement, before the
    // output is read, while `out` outlives it.
    runner::string_output out;
    feed(*runner::make_reporter("json", context, out), run, records);
    const std::vector<nlohmann::json> lines = json_lines(out.text());
    std::size_t line = 1;  // after the run start
    for (const fed_test& test : run.tests) {
        FUZZ_CHECK(lines.at(line)["event"] == "started" && lines.at(line)["name"] == decoded(test.name),
                   "a start line without the decoded name");
        line += test.timeout_notice ? 2 : 1;
        const nlohmann::json& result = lines.at(line++);
        FUZZ_CHECK(result["name"] == decoded(test.name), "a result without the decoded name");
        // Output of a passed test appears only on request; for every other kind it appears
        // whenever it is not empty.
        const bool shown = !test.output.empty() && (test.kind != result_kind::passed || run.show_output);
        FUZZ_CHECK(result.contains("stdout") == shown, "stdout %s where it should %s",
                   result.contains("stdout") ? "shown" : "left out", shown ? "show" : "not");
        if (shown) FUZZ_CHECK(result["stdout"] == decoded(test.output), "stdout not the decoded output");
        if (test.kind == result_kind::failed_with_note) {
            FUZZ_CHECK(result["message"] == decoded(test.note), "the note is not the decoded note");
        }
        if (result.contains("exec_time")) {
            // Exact equality is intended: the printed digits must read back as the very same
            // double, so a writer that rounds fails here.
            FUZZ_CHECK(result["exec_time"].get<double>() == test.seconds, "exec_time %.17g does not read back as %.17g",
                       result["exec_time"].get<double>(), test.seconds);
        }
    }
    // After the loop `line` is the index of the run's closing line. Two tests without notices
    // leave it at 5, for 6 lines in all.
    FUZZ_CHECK(line + 1 == lines.size(), "%zu JSON lines for %zu tests", lines.size(), run.tests.size());

    runner::string_output listing;
    feed_listing(*runner::make_reporter("json", context, listing), records);
    const std::vector<nlohmann::json> entries = json_lines(listing.text());
    // The two extra lines are the listing's start and end, which is why the entries below begin at
    // index 1.
    FUZZ_CHECK(entries.size() == records.size() + 2, "a listing of %zu lines for %zu tests", entries.size(),
               records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const nlohmann::json& entry = entries[i + 1];
        FUZZ_CHECK(entry["name"] == decoded(records[i].name), "a listing entry without the decoded name");
        // The entry is expected to carry this key for a record without a message as well, holding
        // what an empty text decodes to.
        FUZZ_CHECK(entry["ignore_message"] == decoded(records[i].ignore_message.value_or("")),
                   "a listing entry without the decoded ignore message");
    }
}

void check_junit(const fed_run& run, const std::vector<runner::test_case>& records,
                 const runner::report_context& context) {
    runner::string_output out;
    feed(*runner::make_reporter("junit", context, out), run, records);
    const xml_element root = xml_reader(out.text()).document();
    FUZZ_CHECK(root.name == "testsuites" && root.children.size() == 1, "no single testsuite in testsuites");
    const xml_element& suite = root.children[0];
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::vector<const fed_test*> written;
    for (const fed_test& test : run.tests) {
        if (failed_kind(test.kind)) ++failed;
        // An ignored test is counted as skipped but gets no testcase, so `written` holds the tests
        // that are expected as elements, in run order.
        if (test.kind == result_kind::ignored) ++ignored;
        else written.push_back(&test);
    }
    FUZZ_CHECK(*suite.attribute("failures") == std::to_string(failed) &&
                   *suite.attribute("tests") == std::to_string(run.tests.size()) &&
                   *suite.attribute("skipped") == std::to_string(ignored),
               "testsuite counts are off");
    // The suite holds two more elements than results. They come after the testcases, as the loop
    // below matches child i with written result i.
    FUZZ_CHECK(suite.children.size() == written.size() + 2, "%zu elements for %zu written results",
               suite.children.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const fed_test& test = *written[i];
        const xml_element& element = suite.children[i];
        FUZZ_CHECK(element.name == "testcase", "a result that is no testcase");
        const std::string* name = element.attribute("name");
        const std::string* class_name = element.attribute("classname");
        FUZZ_CHECK(name != nullptr && class_name != nullptr && element.attribute("time") != nullptr,
                   "a testcase without name, classname or time");
        // Names are compared only for integration and unknown tests that are not measured. For the
        // rest, only the presence of the three attributes is checked.
        if (test.type == runner::test_type::integration_test && test.kind != result_kind::measured) {
            FUZZ_CHECK(*class_name == "integration" && *name == xml_clean(test.name),
                       "an integration test's names are off");
        }
        if (test.type == runner::test_type::unknown && test.kind != result_kind::measured) {
            FUZZ_CHECK(*class_name == "unknown" && *name == xml_clean(test.name), "an unknown test's names are off");
        }
        std::string system_out;
        bool has_system_out = false;
        for (const xml_element& child : element.children) {
            if (child.name == "system-out") {
                FUZZ_CHECK(!has_system_out, "two system-out elements in one testcase");
                has_system_out = true;
                system_out = child.text;
            }
            // A failure element is not required here; if one is present for a test with a note,
            // its message must be the cleaned note.
            if (child.name == "failure" && test.kind == result_kind::failed_with_note) {
                FUZZ_CHECK(child.attribute("message") != nullptr &&
                               *child.attribute("message") == xml_clean(test.note),
                           "the failure message is not the cleaned note");
            }
        }
        // Narrower than the JSON rule: a test that failed on time or was measured shows its output
        // in JSON but must have no system-out here.
        const bool shown = !test.output.empty() &&
                           (test.kind == result_kind::failed || test.kind == result_kind::failed_with_note ||
                            (test.kind == result_kind::passed && run.show_output));
        FUZZ_CHECK(has_system_out == shown, "system-out %s where it should %s", has_system_out ? "written" : "left out",
                   shown ? "be written" : "not");
        if (shown) FUZZ_CHECK(system_out == xml_clean(test.output), "system-out is not the cleaned output");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fed_run run = read_input(data, size);
    std::vector<runner::test_case> records;
    for (const fed_test& test : run.tests) {
        runner::test_case record;
        record.name = test.name;
        // The note also serves as the source path, and below as the ignore message, so arbitrary
        // bytes reach those fields too.
        record.source_path = test.note;
        // Set independently of `ignore`, so a test that runs can carry a message and an ignored
        // one can lack it.
        if (test.ignore_message) record.ignore_message = test.note;
        record.ignore = test.kind == result_kind::ignored;
        record.test_type = test.type;
        record.bench = test.kind == result_kind::measured;
        records.push_back(record);
    }
    runner::report_context context;
    context.show_output = run.show_output;
    context.concurrency = 2;
    // Both checks get the same run and records but build their own reporters and outputs, so
    // neither affects the other.
    check_json(run, records, context);
    check_junit(run, records, context);
    return 0;
}
