#include "handoff/path_compare.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using handoff::detail::component_kind;
using handoff::detail::path_style;
using handoff::detail::paths_equal;
using handoff::detail::prefix_kind;
using handoff::detail::reverse_components;

// Readable form of UTF-16 text for failure messages.
std::string printable(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        // Printable ASCII is kept, so the cast to char loses nothing. Control characters, DEL and
        // units above 0x7e are escaped, which keeps visually identical paths apart in a failure
        // message.
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xf];
        }
    }
    return out;
}

// The views point at string literals, which outlive the table. The expected result must hold in
// both orders, as the helper checks each row twice.
struct pair_case {
    std::u16string_view first;
    std::u16string_view second;
    bool equal;
};

// Both orders, so that an asymmetric comparison shows too.
template <class Char>
void expect_pair(std::basic_string_view<Char> first, std::basic_string_view<Char> second,
                 path_style style, bool equal) {
    EXPECT_EQ(paths_equal(first, second, style), equal);
    EXPECT_EQ(paths_equal(second, first, style), equal);
}

TEST(path_compare_windows, compares_components_by_their_kind_rules) {
    const pair_case cases[] = {
        // Examples of the contract.
        {u"C:/x/tarn.exe", u"c:/x/tarn.exe", true},
        {u"C:/x/tarn.exe", u"C:\\x\\tarn.exe", true},
        {u"C:/x/tarn.exe", u"C:/X/tarn.exe", false},
        {u"C:/x/tarn.exe", u"C:/x//tarn.exe", true},
        {u"C:/x/tarn.exe", u"C:/x/./tarn.exe", true},
        {u"C:/x/", u"C:/x", true},
        {u"C:/x/../y", u"C:/y", false},
        {u"./y", u"y", false},
        {u"C:y", u"C:/y", false},
        {u"//server/share", u"//server/share/", true},
        {u"", u"", true},
        // Disk: only A-Z and a-z are drive letters. "<c>:./x" equals
        // "<c>:x" exactly when "<c>:" is a disk prefix, the "." then being
        // an interior one.
        {u"A:./x", u"A:x", true},
        {u"Z:./x", u"Z:x", true},
        {u"a:./x", u"a:x", true},
        {u"z:./x", u"z:x", true},
        {u"@:./x", u"@:x", false},
        {u"[:./x", u"[:x", false},
        {u"`:./x", u"`:x", false},
        {u"{:./x", u"{:x", false},
        {u"0:./x", u"0:x", false},
        {u"9:./x", u"9:x", false},
        {u"Z:/x", u"z:/x", true},
        {u"@:/x", u"`:/x", false},  // one bit apart, as Z and z are
        {u"[:/x", u"{:/x", false},
        {u"C:", u"c:", true},
        {u"C:/x", u"D:/x", false},
        {u"C:./x", u"C:x", true},  // the leading "." counts only without a prefix
        // UNC: server and share exact, the root implied.
        {u"\\\\srv\\sh\\x", u"//srv/sh/x", true},
        {u"\\\\srv\\sh", u"\\\\srv\\sh\\", true},
        {u"\\\\srv\\sh\\x", u"\\\\srv\\SH\\x", false},
        {u"\\\\srv\\sh\\x", u"\\\\SRV\\sh\\x", false},
        {u"\\\\srv\\sh\\x", u"\\\\srv\\sh\\x\\y", false},
        // Device: name exact, the root implied; the bare prefix too.
        {u"\\\\.\\", u"//./", true},
        {u"\\\\.\\", u"\\\\.\\x", false},
        {u"\\\\.\\", u"\\\\", false},
        {u"\\\\.\\", u"\\\\.", false},
        {u"\\\\.\\pipe\\x", u"//./pipe/x", true},
        {u"\\\\.\\pipe", u"\\\\.\\pipe\\", true},
        {u"\\\\.\\pipe\\x", u"\\\\.\\PIPE\\x", false},
        {u"\\\\.\\pipe\\x", u"\\\\pipe\\x", false},
        // Verbatim: name exact, only the backslash separates, "." kept.
        {u"\\\\?\\vol\\x", u"\\\\?\\vol\\\\x\\", true},
        {u"\\\\?\\vol\\x", u"\\\\?\\VOL\\x", false},
        {u"\\\\?\\vol\\x", u"\\\\?\\vol\\.\\x", false},
        {u"\\\\?\\vol\\.\\x", u"\\\\?\\vol\\.\\\\x", true},
        // Verbatim UNC: server and share exact, no implied root.
        {u"\\\\?\\UNC\\srv\\sh\\x", u"\\\\?\\UNC\\srv\\sh\\\\x", true},
        {u"\\\\?\\UNC\\srv\\sh\\x", u"\\\\?\\UNC\\srv\\sh2\\x", false},
        {u"\\\\?\\UNC\\srv\\sh\\x", u"\\\\srv\\sh\\x", false},
        {u"\\\\?\\UNC\\srv\\sh", u"\\\\?\\UNC\\srv\\sh\\", false},
        // Verbatim disk: letter case ignored, never equal to the plain disk form.
        {u"\\\\?\\C:\\x", u"\\\\?\\c:\\x", true},
        {u"\\\\?\\C:\\x", u"C:\\x", false},
        {u"\\\\?\\C:\\x", u"\\\\?\\D:\\x", false},
        {u"\\\\?\\C:\\a/b", u"\\\\?\\C:\\a\\b", false},
        {u"\\\\?\\C:\\a/b", u"\\\\?\\C:\\a/b\\", true},
        // "//?/" is UNC on server "?"; so is any mix of separators there.
        {u"//?/C:/x", u"\\\\?\\C:\\x", false},
        {u"//?/C:/x", u"/\\?\\C:\\x", true},
        // Two separators that form no prefix are a root.
        {u"//server", u"/server", true},
        {u"//srv/", u"\\srv", true},
        // Leading "." and "..".
        {u".", u"./", true},
        {u".", u"", false},
        {u"./y", u".//y", true},
        {u"/./y", u"/y", true},
        {u"../y", u"..\\y\\", true},
        {u"x/..", u"x", false},
        // Units compare exactly: no case folding, no normalisation.
        {u"C:/caf\u00e9", u"C:/cafe\u0301", false},
        {u"C:/\u00e9", u"C:/\u00c9", false},
        {u"C:/x", u"C:/x/y", false},
        {u"x", u"/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.first) + " vs " + printable(c.second));
        expect_pair(c.first, c.second, path_style::windows, c.equal);
    }
}

TEST(path_compare_windows, unpaired_surrogates_compare_as_units) {
    const std::u16string lone_high(u"C:/a\xd800");
    const std::u16string other_high(u"C:/a\xd801");
    expect_pair<char16_t>(lone_high, lone_high + u"/", path_style::windows, true);
    expect_pair<char16_t>(lone_high, other_high, path_style::windows, false);
}

TEST(path_compare_posix, only_slash_separates_and_nothing_is_a_prefix) {
    struct narrow_case {
        std::string_view first;
        std::string_view second;
        bool equal;
    };
    const narrow_case cases[] = {
        {"/a/b", "/a//b/", true},     {"/a/./b", "/a/b", true},     {"./a", "a", false},
        {"./a", ".//a", true},        {"a\\b", "a/b", false},       {"//srv/sh", "/srv/sh", true},
        {"C:/x", "c:/x", false},      {"/a/../b", "/b", false},     {"", "", true},
        {"/", "//", true},            {"a", "/a", false},           {"/a/b", "/a/B", false},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + std::string(c.second));
        expect_pair(c.first, c.second, path_style::posix, c.equal);
    }
}

// The component sequence, last first, in a compact text form.
std::string describe(std::u16string_view text) {
    std::string out;
    reverse_components<char16_t> components(text, path_style::windows);
    while (const auto c = components.next()) {
        if (!out.empty()) out += ' ';
        switch (c->kind) {
            case component_kind::normal:
                out += "N(" + printable(c->name) + ")";
                break;
            case component_kind::root:
                out += "R";
                break;
            case component_kind::current_dir:
                out += ".";
                break;
            case component_kind::parent_dir:
                out += "..";
                break;
            case component_kind::prefix: {
                // Indexed by the numeric value of the prefix kind, so the order must match the
                // enumerators. Reordering them gives wrong labels, and adding one past the sixth
                // reads beyond the array.
                constexpr const char* kinds[] = {"verbatim", "verbatim_unc", "verbatim_disk",
                                                 "device",   "unc",          "disk"};
                // Name and share are both printed even when empty, hence "disk(C,)" with nothing
                // after the comma.
                out += std::string(kinds[static_cast<int>(c->prefix.kind)]) + "(" +
                       printable(c->prefix.name) + "," + printable(c->prefix.share) + ")";
                break;
            }
        }
    }
    return out;
}

TEST(path_compare_windows, splits_into_components_from_the_last) {
    const std::pair<std::u16string_view, std::string_view> cases[] = {
        {u"C:\\x\\..\\y", "N(y) .. N(x) R disk(C,)"},
        {u"C:y", "N(y) disk(C,)"},
        {u"./a/./b/", "N(b) N(a) ."},
        {u"//srv/sh", "R unc(srv,sh)"},
        {u"//./COM1/x", "N(x) R device(COM1,)"},
        {u"\\\\?\\UNC\\srv\\sh\\.\\a/b", "N(a/b) . R verbatim_unc(srv,sh)"},
        {u"\\\\?\\UNC\\srv", "verbatim_unc(srv,)"},
        {u"\\\\?\\UNC", "verbatim(UNC,)"},
        {u"\\\\?\\C:", "verbatim_disk(C,)"},
        {u"\\\\?\\C:x\\y", "N(y) R verbatim(C:x,)"},
        {u"//?/C:/x", "N(x) R unc(?,C:)"},
        {u"\\\\server\\", "N(server) R"},
        {u"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(describe(text), expected) << printable(text);
    }
}

}  // namespace
