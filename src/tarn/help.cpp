/*
 * Builds the texts that explain the command line. help_text puts a title with the version in
 * front, inserts usage_text, and goes on with commands, files, hand-off and exit statuses. Both
 * only return strings; printing is left to the caller. The wording is written by hand, so a change
 * to the options, limits or statuses elsewhere does not reach it by itself.
 */
#include "tarn/cli.hpp"
#include "tarn/version.hpp"

namespace tarn {

// Kept apart from help_text so that the short synopsis can also be shown alone, while its wording
// exists only once.
std::string usage_text() {
    // The text ends with a line feed, so help_text needs to add just one more for the blank line
    // after it.
    return "Usage:\n"
           "  tarn poll <id> listen [--psyche] [--pulse-interval SECONDS] [--setup]\n"
           "  tarn send <id> <text>\n"
           "  tarn list\n"
           "  tarn whoami\n"
           "  tarn help\n";
}

// Several numbers here repeat constants and must be changed with them: 60 is
// default_pulse_interval, 86400 is max_pulse_interval in seconds, 64 is max_listener_id_length,
// and the statuses 0, 1, 2 and 64 are those of exit_status. The id rule restates
// listener_id_problem, and the environment names repeat the variables in handoff_step.hpp.
std::string help_text() {
    // The sum has to begin with a std::string, since two literals cannot be added with +.
    // Neighbouring literals without a + are joined by the compiler before the additions take
    // place.
    return std::string("tarn ") + std::string(version) +
           " - Carrier tarn messaging\n"
           "\n"
           "Listeners register under an id and poll their inbox; anyone can send them\n"
           "a message. Every message is delivered at least once, oldest first.\n"
           "\n" +
           usage_text() +
           "\n"
           "Commands:\n"
           "  poll <id> listen  Register as listener <id>, print the messages waiting for it\n"
           "                    and exit. With none waiting, wait until one arrives or the\n"
           "                    pulse interval passes; then print PULSE_TRIGGER and exit.\n"
           "                    A live listener of the same id makes it fail (DUPLICATE).\n"
           "      --pulse-interval SECONDS  how long to wait, 0 to 86400, decimals allowed\n"
           "                                (default 60)\n"
           "      --psyche                  register in psyche mode (shown by list)\n"
           "      --setup                   start afresh: set earlier messages aside in\n"
           "                                discarded/ instead of printing them\n"
           "  send <id> <text>  Put <text> in the inbox of listener <id> ('-' reads the text\n"
           "                    from standard input; '--' before a text that starts with\n"
           "                    '-'). The listener must be registered, not necessarily live.\n"
           "  list              Show registered listeners: id, pid, live or stale, waiting\n"
           "                    messages, mode. \"No tarns.\" (on stderr) when there are none.\n"
           "  whoami            Show version, this executable, pid, home, listener store and\n"
           "                    hand-off state.\n"
           "  help, -h, --help  Show this text. version, --version: show the version.\n"
           "\n"
           "A listener id is 1 to 64 of a-z 0-9 . _ -, starts with a letter or digit, does\n"
           "not end with '.', and is not a device name (con, prn, aux, nul, com0-9, lpt0-9),\n"
           "so that it names the same listener on every system.\n"
           "\n"
           "Poll output: per message a line \"MESSAGE <name> <bytes>\", the message's bytes,\n"
           "then a line feed. A message is removed once it has been printed; one whose\n"
           "poll fails or dies before that is offered again. Inbox entries that are not\n"
           "messages (other names, links, unreadable files) are moved to rejected/.\n"
           "\n"
           "Files: listeners live in $ZUN_HOME/tarnery/<id>/ (info.json, ready, lock,\n"
           "inbox/, rejected/, discarded/). ZUN_HOME defaults to <home>/.zun; the home is\n"
           "HOME, else USERPROFILE (USERPROFILE first on Windows).\n"
           "\n"
           "Hand-off: before any command tarn reads\n"
           "<home>/.vozaze/plugins/installed_plugins.json. When the install directory of\n"
           "zun@nolak holds another copy of tarn, that copy runs in its place with the same\n"
           "arguments, and tarn exits with its status. Environment:\n"
           "  ZUN_TRAMPOLINE_GUARD=1  never hand off (set for the copy it runs)\n"
           "  TARN_HANDOFF_CHILD=1    run as a hand-off child (the copy itself is not\n"
           "                          one): no duplicate check, and waiting messages\n"
           "                          are printed but left in the inbox\n"
           "  TARN_UNDER_WRAPPER=1    a poll with a hand-off pending prints\n"
           "                          HANDOFF_DEFER:<id> and exits 2, for the wrapper to\n"
           "                          restart it with the newer copy\n"
           "\n"
           "Exit status: 0 ok, 1 failure or duplicate listener, 2 poll deferred,\n"
           "64 usage error.\n";
}

}  // namespace tarn
