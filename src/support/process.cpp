#include "support/process.hpp"

namespace support {

command& command::env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
}

command& command::arg(std::string argument) {
    args_.push_back(std::move(argument));
    return *this;
}

}  // namespace support
