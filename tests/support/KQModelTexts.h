// Texts for the kernel client model's calls in tests: entity numbers as texts, and text
// lists that own their texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KQKernelModel.h"

namespace kqtest {

inline std::string Num(int64_t number) {
    return std::to_string(number);
}

// A text list of entity numbers (and other texts) that owns its texts.
class List {
public:
    List(std::initializer_list<std::string> texts) : texts_(texts) {
        views_.assign(texts_.begin(), texts_.end());
    }
    explicit List(std::vector<std::string> texts) : texts_(std::move(texts)) {
        views_.assign(texts_.begin(), texts_.end());
    }
    operator kqmodel::Texts() const { return views_; }

private:
    std::vector<std::string> texts_;
    std::vector<std::string_view> views_;
};

} // namespace kqtest
