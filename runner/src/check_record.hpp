#pragma once
// The failures of the non-fatal checks (CHECK and friends) of one running
// test, and how a thread finds the record of its test.

#include <mutex>
#include <string>
#include <vector>

namespace runner::detail {

class check_record {
public:
    // Keeps the message of a failed check; false once the test has ended.
    bool add(std::string message);
    // Ends the record and gives every message it kept, in order.
    std::vector<std::string> close();

private:
    std::mutex mutex_;
    std::vector<std::string> failures_;
    bool closed_ = false;
};

// While alive, the non-fatal checks of the calling thread (a test's worker)
// record into `record`. A thread that joins the test's capture finds the
// record through the capture buffer instead.
class check_record_scope {
public:
    explicit check_record_scope(check_record& record);
    ~check_record_scope();
    check_record_scope(const check_record_scope&) = delete;
    check_record_scope& operator=(const check_record_scope&) = delete;

private:
    check_record* previous_;
};

}  // namespace runner::detail
