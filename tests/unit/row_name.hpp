#pragma once
// Names each case of a parameterised test after its table row, so that test
// lists (and CTest) show `suite.test/row_name` rather than a dump of the
// row's bytes. Every row type has a `name` member: a valid identifier.

#include <gtest/gtest.h>

#include <string>

struct row_name {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return std::string(row.param.name);
    }
};
